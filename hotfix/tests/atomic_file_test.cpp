/*
 * Checks that clearing leftovers beside a file removes only names made of that file's name,
 * ".tmp-" and six letters or digits, and returns how many it removed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/testing/TempDir.h"
#include "hotfix/AtomicFile.h"

namespace {

TEST(AtomicFile, OnlyTheTemporariesOfThatFileAreRemoved) {
  keel::testing::TempDir dir{"atomic"};
  dir.Write("list.xml", "the list");
  const std::vector<std::string> stale = {"list.xml.tmp-Ab12Cd", "list.xml.tmp-000000"};
  // Each name misses the pattern in one way, such as five characters, seven, or a dot among the
  // six.
  const std::vector<std::string> kept = {"list.xml.tmp-Ab12C",   "list.xml.tmp-Ab12Cd7",
                                         "list.xml.tmp-Ab.2Cd",  "other.xml.tmp-Ab12Cd",
                                         "xlist.xml.tmp-Ab12Cd", "list.xml.bak"};
  for (const auto& f : stale) dir.Write(f, "torn");
  for (const auto& f : kept) dir.Write(f, "mine");
  // "Folder" has six letters, so only being a directory spares it.
  std::filesystem::create_directories(dir / "list.xml.tmp-Folder");

  EXPECT_EQ(RemoveStaleTemporaries(dir / "list.xml"), 2);
  for (const auto& f : stale) EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
  for (const auto& f : kept) EXPECT_EQ(dir.Read(f), "mine") << f;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "list.xml.tmp-Folder"));
  EXPECT_EQ(dir.Read("list.xml"), "the list");
  EXPECT_EQ(RemoveStaleTemporaries(dir / "missing/list.xml"), 0);
}

}  // namespace
