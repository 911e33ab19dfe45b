#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/io/AtomicFile.h"
#include "engine/testing/TempDir.h"

namespace engine::io {
namespace {

namespace fs = std::filesystem;
using keel::testing::NamesIn;
using keel::testing::TempDir;

// The process's file creation mask, read without changing it.
unsigned Umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(IoAtomicFile, WritesReplaceTheWholeFileAndLeaveNothingBeside) {
  TempDir dir{"atomic"};
  const std::string path = dir / "data.bin";
  const std::string cases[] = {"first", "", std::string("\0\1\2\xFF", 4), std::string(3 << 20, 'x'),
                               "short again"};
  for (const std::string& bytes : cases) {
    WriteFileAtomically(path, bytes);
    EXPECT_EQ(dir.Read("data.bin"), bytes) << bytes.size() << " bytes";
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"data.bin"});
  }
  EXPECT_EQ(ModeOf(path), 0666 & ~Umask()) << "the usual permissions";
  WriteFileAtomically(path, "private", {.mode = 0600});
  EXPECT_EQ(ModeOf(path), 0600);
}

TEST(IoAtomicFile, FoldersAreMadeOnlyWhenAsked) {
  TempDir dir{"atomic"};
  const std::string path = dir / "a/b/c.txt";
  EXPECT_THROW(WriteFileAtomically(path, "x"), FileWriteError);
  EXPECT_FALSE(fs::exists(dir / "a"));
  WriteFileAtomically(path, "x", {.makeFolders = true});
  EXPECT_EQ(dir.Read("a/b/c.txt"), "x");
}

// A failed write raises an error naming the path and the reason, keeps the previous file and
// removes its temporary file.
TEST(IoAtomicFile, AFailedWriteNamesThePathAndKeepsThePreviousFile) {
  TempDir dir{"atomic"};
  dir.Write("previous.txt", "the previous content");
  dir.Write("blocker", "a file");
  fs::create_directories(dir / "folder/inside");
  // 250 bytes: a name of its own, but no room for the temporary file's suffix.
  const std::string longName(250, 'n');
  dir.Write(longName, "the previous content");
  struct Case {
    std::string path;
    bool makeFolders;
    std::string reason;
  } cases[] = {
      {dir / "folder", false, "Is a directory"},
      {dir / "blocker/sub/x.txt", true, "Not a directory"},
      {dir / "blocker/x.txt", false, "Not a directory"},
      {dir / "blocker/x.txt", true, "Not a directory"},
      {dir / "missing/x.txt", false, "No such file or directory"},
      {dir / longName, false, "File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      WriteFileAtomically(c.path, "new", {.makeFolders = c.makeFolders});
      ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write " + c.path + ": " + c.reason);
      const auto* write = dynamic_cast<const FileWriteError*>(&e);
      ASSERT_NE(write, nullptr);
      EXPECT_EQ(write->Path(), c.path);
      EXPECT_EQ(write->Reason(), c.reason);
    }
  }
  EXPECT_EQ(dir.Read(longName), "the previous content");
  EXPECT_EQ(NamesIn(dir.Path()),
            (std::vector<std::string>{"blocker", "folder", longName, "previous.txt"}));
  EXPECT_EQ(NamesIn(dir / "folder"), std::vector<std::string>{"inside"});
}

// In a child process: files may grow to 4 bytes, and the write that goes past them ends the
// process, as a kill in the middle of the write would.
void WriteWithFilesOfFourBytesAtMost(const std::string& path, const std::string& bytes) {
  const rlimit size{4, 4};
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::signal(SIGXFSZ, SIG_DFL);
  ::setrlimit(RLIMIT_FSIZE, &size);
  WriteFileAtomically(path, bytes);
  std::exit(0);
}

// A process killed in the middle of a write leaves its temporary file, and the cleanup of the
// next start recognises that name.
TEST(IoAtomicFile, AKilledWriteLeavesATemporaryThatTheCleanupRemoves) {
  TempDir dir{"atomic"};
  const std::string path = dir.Write("list.xml", "the list");
  // Forked, so that the child writes into this test's folder.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(WriteWithFilesOfFourBytesAtMost(path, "a list that is longer than four bytes"),
              ::testing::KilledBySignal(SIGXFSZ), "");
  GTEST_FLAG_SET(death_test_style, style);
  const std::vector<std::string> names = NamesIn(dir.Path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "list.xml");
  EXPECT_EQ(names[1].rfind("list.xml.tmp-", 0), 0u) << names[1];
  EXPECT_EQ(dir.Read("list.xml"), "the list");

  EXPECT_EQ(RemoveStaleTemporaries(path), 1);
  EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"list.xml"});
}

TEST(IoAtomicFile, OnlyTheTemporariesOfThatFileAreRemoved) {
  TempDir dir{"atomic"};
  dir.Write("list.xml", "the list");
  const std::vector<std::string> stale = {"list.xml.tmp-Ab12Cd", "list.xml.tmp-000000"};
  const std::vector<std::string> kept = {"list.xml.tmp-Ab12C",   "list.xml.tmp-Ab12Cd7",
                                         "list.xml.tmp-Ab.2Cd",  "other.xml.tmp-Ab12Cd",
                                         "xlist.xml.tmp-Ab12Cd", "list.xml.bak"};
  for (const auto& f : stale) dir.Write(f, "torn");
  for (const auto& f : kept) dir.Write(f, "mine");
  fs::create_directories(dir / "list.xml.tmp-Folder");

  EXPECT_EQ(RemoveStaleTemporaries(dir / "list.xml"), 2);
  for (const auto& f : stale) EXPECT_FALSE(fs::exists(dir / f)) << f;
  for (const auto& f : kept) EXPECT_EQ(dir.Read(f), "mine") << f;
  EXPECT_TRUE(fs::is_directory(dir / "list.xml.tmp-Folder"));
  EXPECT_EQ(dir.Read("list.xml"), "the list");
  EXPECT_EQ(RemoveStaleTemporaries(dir / "missing/list.xml"), 0);
}

}  // namespace
}  // namespace engine::io
