/*
 * Tests the file and directory helpers of Utils on real files in a temporary folder. Directory
 * iteration has no fixed order, so results are compared as sorted lists of relative paths, and
 * order is checked only where it is part of the contract. Directory arguments of the copy and
 * category helpers end in a slash, and the last test counts that slash when it says how much of a
 * path to cut. Creating what exists and deleting what is gone are expected to pass without an
 * error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "engine/testing/TempDir.h"
#include "util/Utils.h"

namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
 protected:
  keel::testing::TempDir dir{"utilfiles"};
  std::string P(const std::string& rel) const { return dir / rel; }

  // Every file under `root`, relative to it, sorted.
  static std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // Only regular files are listed, so a comparison through Tree says nothing about empty
      // directories.
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Files, CreateAndDeleteAreQuietWhenThereIsNothingToDo) {
  Utils::CreateDirectory(P("a/b/c"));
  Utils::CreateDirectory(P("a/b/c"));
  EXPECT_TRUE(fs::is_directory(P("a/b/c")));

  dir.Write("a/f.txt", "keep me");
  // The file already has content, and creating it again must not truncate it.
  Utils::CreateFile(P("a/f.txt"));
  EXPECT_EQ(dir.Read("a/f.txt"), "keep me");
  Utils::CreateFile(P("a/new.txt"));
  EXPECT_TRUE(fs::is_regular_file(P("a/new.txt")));
  EXPECT_EQ(fs::file_size(P("a/new.txt")), 0u);

  Utils::DeleteFile(P("a/new.txt"));
  Utils::DeleteFile(P("a/new.txt"));
  EXPECT_FALSE(fs::exists(P("a/new.txt")));
  // A missing directory is accepted with either flag value; the flag matters only for one that has
  // content.
  Utils::DeleteDirectory(P("nowhere"), true);
  Utils::DeleteDirectory(P("nowhere"), false);
}

TEST_F(Files, DeleteDirectoryWithoutFlagRequiresAnEmptyDirectory) {
  dir.Write("full/x.txt", "x");
  EXPECT_THROW(Utils::DeleteDirectory(P("full"), false), fs::filesystem_error);
  // The refused delete must fail before it removes anything.
  EXPECT_TRUE(fs::exists(P("full/x.txt")));
  Utils::DeleteDirectory(P("full"), true);
  EXPECT_FALSE(fs::exists(P("full")));
  Utils::CreateDirectory(P("empty"));
  Utils::DeleteDirectory(P("empty"), false);
  EXPECT_FALSE(fs::exists(P("empty")));
}

TEST_F(Files, CopyFilesTakesOnlyTheTopLevelAndOverwrites) {
  dir.Write("src/a.txt", "new a");
  dir.Write("src/b.bin", "b");
  dir.Write("src/sub/c.txt", "c");
  dir.Write("dest/a.txt", "old a, longer than the new one");
  Utils::CopyFiles(P("src/"), P("dest/"));
  // src/sub/c.txt must be absent: this copy does not descend into subdirectories.
  EXPECT_EQ(Tree(P("dest")), (std::vector<std::string>{"a.txt", "b.bin"}));
  EXPECT_EQ(dir.Read("dest/a.txt"), "new a");
  Utils::CopyFiles(P("src/"), P("fresh/deep/"));  // the destination is created
  EXPECT_EQ(Tree(P("fresh/deep")), (std::vector<std::string>{"a.txt", "b.bin"}));
  // A missing source raises an error instead of passing as an empty copy.
  EXPECT_THROW(Utils::CopyFiles(P("missing/"), P("d2/")), fs::filesystem_error);
}

TEST_F(Files, CopyDirectoryRecursesAndPrefixSuffixRenamesFilesAtEveryDepth) {
  dir.Write("src/top.txt", "t");
  dir.Write("src/sub/f.txt", "f");
  dir.Write("src/sub/deeper/g", "g");
  Utils::CopyDirectory(P("src/"), P("copy/"));
  EXPECT_EQ(Tree(P("copy")), (std::vector<std::string>{"sub/deeper/g", "sub/f.txt", "top.txt"}));
  EXPECT_EQ(dir.Read("copy/sub/deeper/g"), "g");

  // Prefix and suffix go around the whole file name, extension included, so top.txt becomes
  // p_top.txt.bak. Directory names stay as they are: sub/deeper/g becomes sub/deeper/p_g.bak.
  Utils::CopyDirectoryAndReplaceWithPrefixSuffix(P("src/"), P("renamed/"), "p_", ".bak");
  EXPECT_EQ(Tree(P("renamed")),
            (std::vector<std::string>{"p_top.txt.bak", "sub/deeper/p_g.bak", "sub/p_f.txt.bak"}));
  EXPECT_EQ(dir.Read("renamed/sub/p_f.txt.bak"), "f");
}

TEST_F(Files, CategoryListsRelativePathsCutAtTheSuffixWithoutMetaFiles) {
  dir.Write("res/a/x.ab", "");
  // Cut at ".ab" this name would give a second "a/x", so the single "a/x" expected below shows
  // that it was left out.
  dir.Write("res/a/x.ab.meta", "");
  dir.Write("res/.ab", "");        // suffix at position 0: written uncut
  dir.Write("res/b/y.ab.ab", "");  // cut at the last occurrence
  dir.Write("res/b/z.txt", "");    // no suffix: written as is
  dir.Write("res/b/c/w.ab", "");
  dir.Write("res/top.meta", "");
  dir.Write("out/category.txt", "stale content that must go");
  Utils::WriteCategory(P("res/"), P("out/category.txt"), ".ab");

  std::istringstream lines(dir.Read("out/category.txt"));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // Sorts a copy for the content check; got keeps the written order for the position checks below.
  std::vector<std::string> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{".ab", "a/x", "b/c/w", "b/y.ab", "b/z.txt"}));
  // A directory's files come before the files of its subdirectories.
  auto at = [&](const std::string& s) {
    return std::find(got.begin(), got.end(), s) - got.begin();
  };
  EXPECT_LT(at(".ab"), at("a/x"));
  // The order of b/y.ab and b/z.txt between themselves is left open, since both are files of one
  // directory.
  EXPECT_LT(at("b/y.ab"), at("b/c/w"));
  EXPECT_LT(at("b/z.txt"), at("b/c/w"));
}

TEST_F(Files, FoldersCategoryWithoutAWriterDoesNothing) {
  dir.Write("res/a.ab", "");
  // A null writer must be tolerated even though the folder holds a file to list.
  Utils::WriteFoldersCategory(nullptr, P("res/"), ".ab", 0);
  std::ostringstream sw;
  // The last argument is the number of leading characters to drop. With the length of the root and
  // its slash, the full path shrinks to "a.ab", and the cut at the suffix leaves "a".
  Utils::WriteFoldersCategory(&sw, P("res/"), ".ab", static_cast<int>(P("res/").size()));
  EXPECT_EQ(sw.str(), "a\n");
}

}  // namespace
