/*
 * Checks how a server's package list becomes a download: which names count as changed, how many
 * bytes they add up to and which sizes are refused. The lists are built in memory with Dic; only
 * the last test uses real files, because a store path lets CompareLists check what is already on
 * disk. A refused size is thrown as PackageListError rather than skipped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/testing/TempDir.h"
#include "hotfix/ListComparison.h"
#include "hotfix/PackageList.h"
#include "util/Utils.h"

namespace {

// Takes a vector rather than a map because the tests check names in server order, and a map would
// sort them.
XmlDictionary Dic(const std::vector<std::pair<std::string, XmlClass>>& entries) {
  XmlDictionary d;
  for (const auto& [k, v] : entries) d.Set(k, v);
  return d;
}

TEST(ListComparison, ASizeIsAWholeNumberOfBytesUpToOneTebibyte) {
  // The text is read as a number first and then checked, so 1e3 and surrounding blanks are
  // accepted. The upper limit is inclusive: 1099511627776 passes and 1099511627777 is refused
  // below.
  const struct {
    const char* text;
    uint64_t bytes;
  } taken[] = {
      {"0", 0}, {"8192", 8192}, {" 100 ", 100}, {"1e3", 1000}, {"1099511627776", 1ull << 40}};
  for (const auto& c : taken) EXPECT_EQ(ParseBundleSize("a", c.text), c.bytes) << c.text;

  // The reason separates text that parses but is no valid size, such as 12.5 or a one with 300
  // zeros, from text that is no number at all.
  const struct {
    std::string text;
    const char* why;
  } refused[] = {
      {"-1", "not a whole number of bytes"},
      {"12.5", "not a whole number of bytes"},
      {"1099511627777", "not a whole number of bytes"},
      {"1" + std::string(300, '0'), "not a whole number of bytes"},
      {"abc", "not a number"},
      {"", "not a number"},
      {"nan", "not a number"},
      {"inf", "not a number"},
      {"12 kB", "not a number"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    try {
      ParseBundleSize("ui/main", c.text);
      ADD_FAILURE() << "taken";
    } catch (const PackageListError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("ui/main"), std::string::npos) << what;
      EXPECT_NE(what.find(c.why), std::string::npos) << what;
      // Quoting the 301-digit text in full would break this limit.
      EXPECT_LT(what.size(), 200u) << "the text is quoted cut short";
    }
  }
}

TEST(ListComparison, ChangedEntriesInServerOrderWithTheirSizesSummed) {
  // The size x of gone would be refused if it were parsed, so this also shows that local sizes are
  // not read.
  const XmlDictionary local =
      Dic({{"same", {"s", "1"}}, {"old", {"o1", "2"}}, {"gone", {"g", "x"}}});
  // The digest of same matches, so its odd size is never parsed. new and old count, giving 100 +
  // 20 = 120.
  const XmlDictionary server =
      Dic({{"new", {"n", "100"}}, {"same", {"s", "not looked at"}}, {"old", {"o2", "20"}}});
  const hotfix::ListChanges c = hotfix::CompareLists(local, server, false, "");
  EXPECT_EQ(c.names, (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(c.bytes, 120);
  EXPECT_TRUE(c.inStore.empty());

  // Everything to download: every entry counts, and every size is checked.
  EXPECT_THROW(hotfix::CompareLists(local, server, true, ""), PackageListError);
  const hotfix::ListChanges all =
      hotfix::CompareLists(local, Dic({{"same", {"s", "5"}}, {"new", {"n", "7"}}}), true, "");
  EXPECT_EQ(all.names, (std::vector<std::string>{"same", "new"}));
  EXPECT_EQ(all.bytes, 12);

  // One refused size refuses the list, wherever it stands.
  EXPECT_THROW(hotfix::CompareLists({}, Dic({{"a", {"1", "5"}}, {"b", {"2", "-5"}}}), false, ""),
               PackageListError);
}

TEST(ListComparison, WithAStoreWhatItHoldsAsListedIsNoChange) {
  keel::testing::TempDir dir{"compare"};
  const std::string store = dir / "store/";
  const std::string a = "bytes of a", b = "bytes of b", c = "bytes of c";
  dir.Write("store/ui/a.ab", a);
  dir.Write("store/ui/b.ab", b + " changed");  // other digest
  dir.Write("store/c.ab", c);                  // listed with another size below
  const std::string md5a = Utils::GetMd5(dir / "store/ui/a.ab");
  const std::string md5c = Utils::GetMd5(dir / "store/c.ab");
  // ui/a matches in digest and size. c has the right digest, but its 10 bytes are listed as 999,
  // so it still counts as a change, as does missing, which has no file.
  const XmlDictionary server = Dic({{"ui/a", {md5a, std::to_string(a.size())}},
                                    {"ui/b", {"0123456789abcdef0123456789abcdef", "10"}},
                                    {"c", {md5c, "999"}},
                                    {"missing", {md5a, std::to_string(a.size())}}});
  const hotfix::ListChanges changes = hotfix::CompareLists({}, server, false, store);
  EXPECT_EQ(changes.names, (std::vector<std::string>{"ui/b", "c", "missing"}));
  ASSERT_EQ(changes.inStore.size(), 1u);
  EXPECT_EQ(changes.inStore[0].resourceName, "ui/a");
  EXPECT_EQ(changes.inStore[0].attributeName, "ResourceMD5");
  // Digest and size joined by a comma is the form SetLocalXmlAttributeValues takes, so these
  // records can go straight into the local list.
  EXPECT_EQ(changes.inStore[0].attributeValue, md5a + "," + std::to_string(a.size()));
  // The listed sizes are summed, not those on disk: 10 + 999 + 10 = 1019. ui/a adds nothing
  // because it need not be downloaded.
  EXPECT_EQ(changes.bytes, 10 + 999 + a.size());

  // Without a store, or when everything is to be downloaded, the store is not looked at.
  EXPECT_EQ(hotfix::CompareLists({}, server, false, "").names.size(), 4u);
  EXPECT_TRUE(hotfix::CompareLists({}, server, true, store).inStore.empty());
}

}  // namespace
