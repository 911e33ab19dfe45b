/*
 * Checks how package lists are read into an ordered dictionary and how changes are written back to
 * the local list in the persistent folder. Reading puts ordinary entries into the dictionary and
 * the version entry into resVersion, which keeps its value after the call. Writing works on a
 * document that is loaded once and then kept, so a test that replaces the file by hand needs
 * NextStart or ForgetLocalList before a write will see it. The XML is built as plain strings,
 * which lets tests feed in damaged or unusual text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/testing/TempDir.h"
#include "hotfix/LoadXmlTools.h"
#include "hotfix/PackageList.h"

namespace {

// Values are inserted without escaping, so a test can pass a character reference such as &#0;
// through to the XML parser. The type and tag defaults make an entry that is read; other values
// test the filter.
std::string Entry(const std::string& name, const std::string& md5, const std::string& size,
                  const std::string& type = "Android", const std::string& tag = "PackageInfo") {
  return "<" + tag + " ResourceType=\"" + type + "\" ResourceName=\"" + name + "\" ResourceMD5=\"" +
         md5 + "\" ResourceSize=\"" + size + "\"/>\n";
}

std::string List(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PackageConfig>\n" + body +
         "</PackageConfig>\n";
}

// Returns the names in the dictionary's own order, so comparing the result checks order as well as
// content.
std::vector<std::string> Keys(const XmlDictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

class LoadXmlToolsTest : public ::testing::Test {
 protected:
  // No PackageConfig.xml is created here: each test writes its own, and the tests of a missing
  // list rely on its absence.
  void SetUp() override {
    dir_.Write("pkg/assets/.keep", "");
    engine::Application::Configure(dir_ / "pkg", dir_ / "persistent");
  }
  // A new game on the same folders: nothing of the list is kept from the one before.
  void NextStart() {
    next_.reset();
    next_ = std::make_unique<engine::GameContext>();
    engine::Application::Configure(dir_ / "pkg", dir_ / "persistent");
  }

  std::string Local() const { return dir_ / "persistent/PackageConfig.xml"; }

  keel::testing::TempDir dir_{"xmltools"};
  // Declared after dir_, so it is destroyed first, while the folder still exists.
  std::unique_ptr<engine::GameContext> next_;
};

TEST_F(LoadXmlToolsTest, ReadsEntriesInDocumentOrderAndTheResourceVersion) {
  // The element name is ignored, so AnyName is read, but ResourceType must be exactly Android: the
  // entries with android and iOS are left out. ResVersion is no bundle and does not appear among
  // the keys.
  const std::string path = dir_.Write(
      "list.xml", List(Entry("ui/main", "aa", "100") + Entry("ResVersion", "10002", "0") +
                       Entry("lua/init.lua.bytes", "bb", "7", "Android", "AnyName") +
                       Entry("ignored", "cc", "1", "android") + Entry("ios/x", "dd", "1", "iOS")));
  const XmlDictionary d = LoadXmlTools::GetXmlInfo(path);
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"ui/main", "lua/init.lua.bytes"}));
  EXPECT_EQ(*d.Find("ui/main"), XmlClass("aa", "100"));
  EXPECT_EQ(*d.Find("lua/init.lua.bytes"), XmlClass("bb", "7"));
  EXPECT_EQ(LoadXmlTools::resVersion(), "10002");

  // The version entry is recognised by containing resversion in upper or lower case, even inside a
  // longer name. The value is taken from its ResourceMD5.
  for (const char* name : {"resversion", "RESVERSION", "my_ResVersion_tag"}) {
    SCOPED_TRACE(name);
    const std::string p = dir_.Write("v.xml", List(Entry(name, "v-" + std::string(name), "0")));
    EXPECT_TRUE(LoadXmlTools::GetXmlInfo(p).Empty());
    EXPECT_EQ(LoadXmlTools::resVersion(), "v-" + std::string(name));
  }
}

TEST_F(LoadXmlToolsTest, ADuplicateNameKeepsItsFirstPlaceWithTheLastDigest) {
  engine::LogCapture log;
  const std::string path = dir_.Write(
      "dup.xml", List(Entry("a", "d1", "1") + Entry("b", "x", "2") + Entry("a", "d2", "3")));
  const XmlDictionary d = LoadXmlTools::GetXmlInfo(path);
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*d.Find("a"), XmlClass("d2", "3"));
  std::vector<std::string> errors;
  // Only errors are compared, in the order logged: a notice, then the digest being replaced, then
  // the one replacing it. Other log lines may come between them.
  for (const auto& l : log.Lines()) {
    if (l.type == engine::LogType::Error) errors.push_back(l.message);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"wft 居然有一样的key", "old...... key...a   ||   d1",
                                              "new...... key...a   ||   d2"}));
}

TEST_F(LoadXmlToolsTest, MissingAttributesReadAsEmptyAndAMissingFileAsNoEntries) {
  const std::string path = dir_.Write(
      "partial.xml", List("<PackageInfo ResourceType=\"Android\" ResourceName=\"n\"/>\n"));
  EXPECT_EQ(*LoadXmlTools::GetXmlInfo(path).Find("n"), XmlClass("", ""));
  // A missing file is a normal state and gives an empty dictionary, whereas a file that exists but
  // is empty is refused in the next test.
  EXPECT_TRUE(LoadXmlTools::GetXmlInfo(dir_ / "nope.xml").Empty());
}

TEST_F(LoadXmlToolsTest, ListsThatAreNotPackageListsFailToRead) {
  // The first four are well-formed XML but hold something other than elements among the entries,
  // and the whole list is refused for it, good entries included. The rest fail earlier, at parsing
  // or at finding the root.
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"comment", List(Entry("a", "1", "1") + "<!-- note -->\n"), "a comment among the entries"},
      {"text", List("stray text" + Entry("a", "1", "1")), "a text among the entries"},
      {"pi", List("<?app hint?>\n"), "a processing instruction among the entries"},
      {"cdata", List("<![CDATA[x]]>"), "a CDATA section among the entries"},
      {"not xml", "<PackageConfig><PackageInfo", "is not valid XML"},
      {"no root", "<?xml version=\"1.0\"?>\n<Other/>\n", "has no PackageConfig element"},
      {"empty", "", "is not valid XML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Write("bad.xml", c.text);
    try {
      LoadXmlTools::GetXmlInfo(path);
      ADD_FAILURE() << "read without an error";
    } catch (const PackageListError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(LoadXmlToolsTest, NamesThatCouldLeaveTheBundleStoreAreSkippedWithAnError) {
  engine::LogCapture log;
  // A name is refused when it is empty, starts with a slash, contains a backslash or has a whole
  // segment equal to two dots. a/../b is refused too, although it would resolve to a place inside
  // the store.
  const std::vector<std::string> unsafe = {"/etc/passwd", "../../evil", "ui/../../x", "a\\b", "",
                                           "ui/..",       "..",         "a/../b"};
  // Dots inside a segment name a file like any other.
  const std::vector<std::string> safe = {"data/v1..2.txt", "a..b",      "..a/b", "a/b..",
                                         "ui/.../x",       "fine/name", "a/./b"};
  std::string body;
  for (const auto& n : unsafe) body += Entry(n, "1", "1");
  // Kept out of the unsafe list because the name the parser delivers need not equal this text. The
  // loop over the dictionary below covers it, whatever it was read as.
  body += Entry("a&#0;/../../b", "6", "1");
  for (const auto& n : safe) body += Entry(n, "7", "1");
  const XmlDictionary d = LoadXmlTools::GetXmlInfo(dir_.Write("unsafe.xml", List(body)));
  for (const auto& n : unsafe) {
    EXPECT_FALSE(IsSafeResourceName(n)) << n;
    EXPECT_FALSE(d.ContainsKey(n)) << n;
  }
  for (const auto& n : safe) {
    EXPECT_TRUE(IsSafeResourceName(n)) << n;
    EXPECT_TRUE(d.ContainsKey(n)) << n;
  }
  for (const auto& [name, v] : d) EXPECT_TRUE(IsSafeResourceName(name)) << name;
  // At least one error for each unsafe name; the extra entry with the character reference may add
  // another, so the count is not exact.
  EXPECT_GE(log.Count(engine::LogType::Error), unsafe.size());
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "refused the entry \"../../evil\""));
}

TEST_F(LoadXmlToolsTest, AnUnreadableLocalListIsReplacedByAnEmptyOneWithOneError) {
  const std::string good = List(Entry("a", "1", "1") + Entry("b", "2", "2"));
  const struct {
    const char* name;
    // The garbage case passes its length of 5 explicitly, because the text starts with a zero byte
    // and would otherwise end up empty.
    std::string bytes;
  } damaged[] = {
      {"torn", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"garbage", std::string("\0\xff\xfe<\x01", 5)},
      {"no root", "<?xml version=\"1.0\"?>\n<Other/>\n"},
      {"comment among the entries", List(Entry("a", "1", "1") + "<!-- x -->")},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    // Each round needs a new game, or the document kept from the round before would be used
    // instead of the damaged file.
    NextStart();
    dir_.Write("persistent/PackageConfig.xml", c.bytes);
    engine::LogCapture log;
    EXPECT_TRUE(LoadXmlTools::ReplaceUnreadableLocalList());
    EXPECT_EQ(log.Count(engine::LogType::Error), 1u);
    EXPECT_TRUE(log.Contains(engine::LogType::Error, "the local package list cannot be read"));
    EXPECT_TRUE(LoadXmlTools::GetXmlInfo(Local()).Empty());
    EXPECT_FALSE(LoadXmlTools::ReplaceUnreadableLocalList()) << "readable now";
    // The replacement must be usable for writing, and the result holds c alone: a from the damaged
    // text does not come back.
    LoadXmlTools::SetLocalXmlAttributeValue("c", "ResourceMD5", "d3,3");
    EXPECT_EQ(Keys(LoadXmlTools::GetXmlInfo(Local())), (std::vector<std::string>{"c"}));
  }
  // A readable list and a missing one are left as they are.
  NextStart();
  dir_.Write("persistent/PackageConfig.xml", good);
  EXPECT_FALSE(LoadXmlTools::ReplaceUnreadableLocalList());
  // Compared byte for byte, so a readable list is not even saved again in another format.
  EXPECT_EQ(dir_.Read(Local()), good);
  std::filesystem::remove(Local());
  EXPECT_FALSE(LoadXmlTools::ReplaceUnreadableLocalList());
  EXPECT_FALSE(std::filesystem::exists(Local()));
}

TEST_F(LoadXmlToolsTest, BytesReadAsTheSameFileWould) {
  const std::string text = List(Entry("a", "1", "10") + Entry("ResVersion", "7", "0"));
  const XmlDictionary fromFile = LoadXmlTools::GetXmlInfo(dir_.Write("l.xml", text));
  // The file read has already set the version to 7. Clearing it shows that reading from bytes sets
  // it by itself.
  LoadXmlTools::resVersion().clear();
  const XmlDictionary fromBytes = LoadXmlTools::ReadXmlInfo(text, "bytes");
  EXPECT_EQ(fromBytes.Entries(), fromFile.Entries());
  EXPECT_EQ(LoadXmlTools::resVersion(), "7");
  try {
    // The second argument only names the source, and the error has to quote it so that a bad reply
    // can be told from a bad file.
    LoadXmlTools::ReadXmlInfo("<PackageConfig>", "the reply");
    ADD_FAILURE() << "read without an error";
  } catch (const PackageListError& e) {
    EXPECT_NE(std::string(e.what()).find("package list the reply is not valid XML"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(LoadXmlToolsTest, WritingAppendsThenUpdatesInPlace) {
  dir_.Write("persistent/PackageConfig.xml",
             List(Entry("keep", "k", "1") + Entry("a", "old", "5", "android")));
  // The value is digest and size joined by a comma: d1,100 becomes ResourceMD5 d1 and ResourceSize
  // 100. No Android entry named a exists yet, so one is appended after keep.
  LoadXmlTools::SetLocalXmlAttributeValue("a", "ResourceMD5", "d1,100");
  XmlDictionary d = LoadXmlTools::GetXmlInfo(Local());
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"keep", "a"}));
  EXPECT_EQ(*d.Find("a"), XmlClass("d1", "100"));
  const std::string first = dir_.Read(Local());
  EXPECT_NE(first.find("<PackageInfo ResourceType=\"Android\" ResourceName=\"a\" "
                       "ResourceMD5=\"d1\" ResourceSize=\"100\""),
            std::string::npos)
      << first;
  // The lower-case "android" entry of the same name is no match and stays as it was.
  EXPECT_NE(first.find("ResourceMD5=\"old\""), std::string::npos) << first;

  LoadXmlTools::SetLocalXmlAttributeValue("a", "ResourceMD5", "d2,200");
  d = LoadXmlTools::GetXmlInfo(Local());
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"keep", "a"}));
  EXPECT_EQ(*d.Find("a"), XmlClass("d2", "200"));
  const std::string second = dir_.Read(Local());
  size_t count = 0;
  // Each search starts one character after the last hit, so every entry named a is counted once. A
  // second write that appended instead of updating would make it 3.
  for (size_t at = second.find("ResourceName=\"a\""); at != std::string::npos;
       at = second.find("ResourceName=\"a\"", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << "one Android entry and the untouched android one\n" << second;
}

TEST_F(LoadXmlToolsTest, LaterWritesReuseTheDocumentLoadedByTheFirst) {
  dir_.Write("persistent/PackageConfig.xml", List(Entry("x", "1", "1")));
  LoadXmlTools::SetLocalXmlAttributeValue("a", "ResourceMD5", "d1,1");
  // Replaced behind the tools' back: the next write still starts from the kept document.
  dir_.Write("persistent/PackageConfig.xml", List(Entry("other", "9", "9")));
  LoadXmlTools::SetLocalXmlAttributeValue("b", "ResourceMD5", "d2,2");
  // The save writes the whole kept document, so other, put into the file by hand, is lost while x
  // and a remain.
  const XmlDictionary d = LoadXmlTools::GetXmlInfo(Local());
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"x", "a", "b"}));
}

TEST_F(LoadXmlToolsTest, ABatchEndsAsOneWritePerRecord) {
  dir_.Write("persistent/PackageConfig.xml", List(Entry("x", "1", "1")));
  // Records are applied in order, as if written one by one: a is appended, x is updated in place,
  // then a is updated again, ending with a3 and size 3.
  LoadXmlTools::SetLocalXmlAttributeValues(
      {{"a", "ResourceMD5", "a1,1"}, {"x", "ResourceMD5", "x2,2"}, {"a", "ResourceMD5", "a3,3"}});
  const XmlDictionary d = LoadXmlTools::GetXmlInfo(Local());
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"x", "a"}));
  EXPECT_EQ(*d.Find("x"), XmlClass("x2", "2"));
  EXPECT_EQ(*d.Find("a"), XmlClass("a3", "3"));
  // A refused value changes nothing, not even the records before it.
  EXPECT_THROW(LoadXmlTools::SetLocalXmlAttributeValues(
                   {{"y", "ResourceMD5", "y,1"}, {"z", "ResourceMD5", "no-comma"}}),
               engine::ArgumentError);
  // The write is what makes the check meaningful: it saves the whole kept document, so a y left in
  // memory by the refused batch would reach the file now.
  LoadXmlTools::SetLocalXmlAttributeValue("w", "ResourceMD5", "w,1");
  EXPECT_FALSE(LoadXmlTools::GetXmlInfo(Local()).ContainsKey("y"));
  // Saves leave no temporary files behind.
  EXPECT_EQ(keel::testing::NamesIn(dir_ / "persistent"),
            std::vector<std::string>{"PackageConfig.xml"});
}

TEST_F(LoadXmlToolsTest, AnInstallRemovesWhatIsNoLongerListedAndRecordsItsVersion) {
  dir_.Write("persistent/PackageConfig.xml",
             List(Entry("gone", "g", "1") + Entry("keep", "k", "1") + Entry("gone", "g2", "1") +
                  Entry("gone", "x", "1", "iOS") + Entry("resVersion", "10001", "0")));
  EXPECT_EQ(LoadXmlTools::LocalVersion(), "10001");
  // Takes records to write, names to remove and the new version. Both Android entries named gone
  // must disappear; removing just the first would leave g2 behind.
  LoadXmlTools::UpdateLocalList({{{"new", "ResourceMD5", "n,2"}}, {"gone"}, "10002"});
  EXPECT_EQ(Keys(LoadXmlTools::GetXmlInfo(Local())), (std::vector<std::string>{"keep", "new"}));
  EXPECT_EQ(LoadXmlTools::LocalVersion(), "10002");
  const std::string text = dir_.Read(Local());
  EXPECT_NE(text.find("ResourceType=\"iOS\" ResourceName=\"gone\""), std::string::npos)
      << "another platform's entry is not this update's\n"
      << text;
  // The search is case-sensitive: the old entry is spelled resVersion, so finding ResVersion would
  // mean a second version entry was added.
  EXPECT_EQ(text.find("ResVersion"), std::string::npos) << "the entry there is reused\n" << text;
  // A list without a version entry gets one.
  NextStart();
  dir_.Write("persistent/PackageConfig.xml", List(Entry("keep", "k", "1")));
  EXPECT_EQ(LoadXmlTools::LocalVersion(), "");
  // With no records and no removals, only the version entry is added, and it must not show up
  // among the keys.
  LoadXmlTools::UpdateLocalList({{}, {}, "7"});
  EXPECT_EQ(LoadXmlTools::LocalVersion(), "7");
  EXPECT_EQ(Keys(LoadXmlTools::GetXmlInfo(Local())), (std::vector<std::string>{"keep"}));
  // A list replaced on purpose is read again by the next write.
  dir_.Write("persistent/PackageConfig.xml", List(Entry("other", "o", "1")));
  // Without this call the next write would save the kept document, bringing back keep and losing
  // other.
  LoadXmlTools::ForgetLocalList();
  LoadXmlTools::SetLocalXmlAttributeValue("b", "ResourceMD5", "b,1");
  EXPECT_EQ(Keys(LoadXmlTools::GetXmlInfo(Local())), (std::vector<std::string>{"other", "b"}));
}

TEST_F(LoadXmlToolsTest, WritesToAMissingLocalListDoNothing) {
  // The write neither fails nor creates a list, so a caller that needs one must make sure the file
  // exists first.
  LoadXmlTools::SetLocalXmlAttributeValue("a", "ResourceMD5", "d1,100");
  EXPECT_FALSE(std::filesystem::exists(Local()));
}

}  // namespace
