/*
 * Checks that a package behaves the same whether its content lies in a folder or in a zip archive,
 * and that damaged archives and unusual entry names are handled. The parameterized tests write
 * kContent to disk, open the form under test and compare the answers with kContent. The other
 * tests build archives of their own and change their bytes or entry names. A failure appears as a
 * null package or an empty result, with the reason in an error string that the caller may leave
 * out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/io/AppPackage.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Zip.h"

namespace engine {
namespace {

using keel::testing::TempDir;
using keel::testing::ZipEntry;

// The empty file matters: reading it must give a present but empty value, unlike a missing file. A
// new entry under assets or scenes also has to go into the lists expected by ReadsExistsAndLists.
const std::vector<ZipEntry> kContent = {
    {"assets/emoji.txt", "smile\nfrown\n"},
    {"assets/hotfix/TipsLabel.txt", "tip one\ntip two"},
    {"Resources/ui/button.json", "{\"w\":10}"},
    {"scenes/first.json", "{}"},
    {"assets/empty.bin", ""},
};

enum class Form { Folder, Zip };

// The same content as a folder and as a zip file: both forms must behave alike.
class PackageForms : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    for (const auto& e : kContent) dir_.Write("pkg/" + e.name, e.bytes);
    // Lies beside pkg, so in the folder form "../secret.txt" names a file that exists, and an
    // empty result cannot come from its absence.
    dir_.Write("secret.txt", "outside the package");
    if (GetParam() == Form::Folder) {
      path_ = dir_ / "pkg";
    } else {
      path_ = dir_ / "game.apk";
      keel::testing::WriteZip(path_, kContent);
    }
    std::string error;
    pkg_ = AppPackage::Open(path_, &error);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use pkg_
    // without a null check.
    ASSERT_NE(pkg_, nullptr) << error;
  }
  TempDir dir_{"keel-pkg"};
  std::string path_;
  std::shared_ptr<AppPackage> pkg_;
};

TEST_P(PackageForms, ReadsExistsAndLists) {
  EXPECT_EQ(pkg_->IsZip(), GetParam() == Form::Zip);
  EXPECT_EQ(pkg_->Path(), path_);
  for (const auto& e : kContent) {
    auto bytes = pkg_->Read(e.name);
    ASSERT_TRUE(bytes) << e.name;
    EXPECT_EQ(*bytes, e.bytes) << e.name;
    EXPECT_TRUE(pkg_->Exists(e.name)) << e.name;
  }
  // Equivalent spellings of one path.
  EXPECT_EQ(pkg_->Read("assets//./emoji.txt").value_or("?"), "smile\nfrown\n");
  EXPECT_FALSE(pkg_->Exists("assets"));  // a folder is no file
  EXPECT_FALSE(pkg_->Exists("assets/nothing.txt"));
  std::string error;
  EXPECT_FALSE(pkg_->Read("assets/nothing.txt", &error));
  EXPECT_NE(error.find("assets/nothing.txt"), std::string::npos) << error;

  // Listing goes into subfolders and returns full package paths in sorted order, not in the order
  // of kContent: "emoji" precedes "empty" because "o" sorts before "p", and hotfix follows both.
  // The prefix works with a trailing slash, as here, or without one, as below.
  EXPECT_EQ(pkg_->List("assets/"), (std::vector<std::string>{"assets/emoji.txt", "assets/empty.bin",
                                                             "assets/hotfix/TipsLabel.txt"}));
  EXPECT_EQ(pkg_->List("scenes"), (std::vector<std::string>{"scenes/first.json"}));
  EXPECT_EQ(pkg_->List().size(), kContent.size());
}

TEST_P(PackageForms, RefusesPathsThatLeaveThePackage) {
  // Covers climbing out directly and through a folder, an absolute path and an empty one. In
  // "assets/../../secret.txt" one step down is followed by two up, which ends beside the package.
  const char* refused[] = {"../secret.txt",
                           "assets/../../secret.txt",
                           "..",
                           "/etc/passwd",
                           "",
                           "assets/./../../secret.txt"};
  for (const char* p : refused) {
    std::string error;
    EXPECT_FALSE(pkg_->Read(p, &error)) << p;
    // The wording shows that the path itself was turned down, not looked up and missed.
    EXPECT_NE(error.find("refused package path"), std::string::npos) << p << ": " << error;
    EXPECT_FALSE(pkg_->Exists(p)) << p;
  }
  EXPECT_TRUE(pkg_->List("../").empty());
  EXPECT_TRUE(pkg_->List("/").empty());
  // Even a ".." that would stay inside is refused: package paths never need one.
  EXPECT_FALSE(pkg_->Read("assets/hotfix/../emoji.txt"));
}

// The lambda supplies the last part of the test name, as in
// Io/PackageForms.ReadsExistsAndLists/Zip.
INSTANTIATE_TEST_SUITE_P(Io, PackageForms, ::testing::Values(Form::Folder, Form::Zip),
                         [](const auto& info) {
                           return info.param == Form::Folder ? "Folder" : "Zip";
                         });

TEST(IoPackage, DamagedArchivesAreClearErrors) {
  TempDir dir("keel-pkg");
  const std::string good = dir / "good.zip";
  keel::testing::WriteZip(good, kContent);
  const std::string whole = keel::testing::ReadFile(good);
  // A zip keeps its directory and end record at the end of the file. The first half and the file
  // cut by 10 bytes lose the end record or part of it; the last half loses the leading bytes from
  // which the recorded offsets count.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage", "this is not an archive at all, just text"},
      {"empty", ""},
      {"first half", whole.substr(0, whole.size() / 2)},
      {"last half", whole.substr(whole.size() / 2)},
      {"lost end record", whole.substr(0, whole.size() - 10)},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write(std::string(c.name) + ".apk", c.bytes);
    std::string error;
    EXPECT_EQ(AppPackage::Open(path, &error), nullptr) << c.name;
    EXPECT_NE(error.find("cannot open application package " + path), std::string::npos)
        << c.name << ": " << error;
  }
  std::string error;
  EXPECT_EQ(AppPackage::Open(dir / "missing.apk", &error), nullptr);
  EXPECT_NE(error.find("not found"), std::string::npos) << error;
}

TEST(IoPackage, DamagedEntryDataFailsThatReadOnly) {
  TempDir dir("keel-pkg");
  const std::string path = dir / "game.apk";
  // Stored without compression, the 4096 equal bytes appear unchanged in the archive, so find can
  // locate them. Overwriting one byte keeps the file's length and all offsets, which is why Open
  // still succeeds below and only the read fails.
  const std::string payload(4096, 'P');
  keel::testing::WriteZip(path,
                          {{"assets/a.bin", payload, /*stored=*/true}, {"assets/b.txt", "fine"}});
  std::string bytes = keel::testing::ReadFile(path);
  const size_t at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] = 'X';  // the directory is intact, the checksum of a.bin no longer matches
  keel::testing::WriteFile(path, bytes);

  std::string error;
  auto pkg = AppPackage::Open(path, &error);
  ASSERT_NE(pkg, nullptr) << error;
  EXPECT_FALSE(pkg->Read("assets/a.bin", &error));
  EXPECT_NE(error.find("assets/a.bin"), std::string::npos) << error;
  EXPECT_EQ(pkg->Read("assets/b.txt").value_or("?"), "fine");
}

TEST(IoPackage, CraftedEntryNamesAreNeitherListedNorRead) {
  TempDir dir("keel-pkg");
  const std::string path = dir / "evil.zip";
  keel::testing::WriteZip(path, {{"../escape.txt", "x"}, {"assets/ok.txt", "ok"}});
  auto pkg = AppPackage::Open(path);
  ASSERT_NE(pkg, nullptr);
  // The archive still opens: the entry that points outside is left out, and its neighbour remains.
  EXPECT_EQ(pkg->List(), std::vector<std::string>{"assets/ok.txt"});
  EXPECT_FALSE(pkg->Read("../escape.txt"));
}

}  // namespace
}  // namespace engine
