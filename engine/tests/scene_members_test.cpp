/*
 * Checks that lists of member pointers, declared once with Members, can register a component's
 * fields for scene documents. The fixture registers PressureDial from two such lists with a single
 * field between them. The tests then look at the resulting field table, load and save a scene
 * through it, and provoke a type error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/player/Player.h"
#include "engine/scene/Fields.h"
#include "engine/scene/Members.h"
#include "engine/scene/Scene.h"
#include "engine/scene/TypeRegistry.h"

namespace engine {
namespace {

// A base that is not registered itself, as a graphic is not: its registered subclasses carry its
// fields.
class Dial : public Component {
  KEEL_OBJECT(Dial, Component)
 public:
  int level = 0;
  std::string caption;
};
// Its registration also covers the members inherited from Dial, so a document gives them in the
// same "fields" object as its own.
class PressureDial : public Dial {
  KEEL_OBJECT(PressureDial, Dial)
 public:
  float limit = 0;
  int readings = 0;
  std::shared_ptr<SceneObject> needle;  // documents only
};

constexpr auto kDialMembers =
    Members(Member("level", &Dial::level), Member("caption", &Dial::caption));
// ReadOnly restricts scripts and not documents: readings is still loaded as 9 and written back.
constexpr auto kPressureDialMembers =
    Members(Member("limit", &PressureDial::limit),
            Member("readings", &PressureDial::readings, ScriptAccess::ReadOnly));

// Boiler refers to Needle, which is listed after it, so a reference can't be resolved until the
// later objects exist.
const char* kDialScene = R"({
  "name": "Dials",
  "objects": [
    {"name": "Boiler", "components": [{"type": "PressureDial", "fields": {
       "level": 3, "caption": "bar", "limit": 2.5, "readings": 9, "needle": {"$ref": "Needle"}}}]},
    {"name": "Needle"}
  ]
})";

class MemberListFields : public ::testing::Test {
 protected:
  // The order of these calls is the field order: level and caption from the first list, then
  // needle, then limit and readings. The first list holds pointers to Dial members, yet they are
  // registered for PressureDial.
  void SetUp() override {
    TypeRegistry::Register<PressureDial>("PressureDial")
        .Fields(kDialMembers)
        .Field("needle", &PressureDial::needle)
        .Fields(kPressureDialMembers);
  }
  Player player;
};

TEST_F(MemberListFields, EachListedMemberIsAFieldInTheOrderListed) {
  const TypeEntry* e = TypeRegistry::Find("PressureDial");
  ASSERT_NE(e, nullptr);
  std::vector<std::string> names;
  for (const FieldInfo& f : e->fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"level", "caption", "needle", "limit", "readings"}));
}

TEST_F(MemberListFields, DocumentsReadAndWriteEveryListedMemberEvenOnesScriptsOnlyRead) {
  Scene* s = SceneManager::LoadSceneFromText("Dials", kDialScene);
  ASSERT_NE(s, nullptr);
  auto dial = SceneObject::Find("Boiler")->GetComponent<PressureDial>();
  ASSERT_TRUE(dial);
  EXPECT_EQ(dial->level, 3) << "a base's member, set through the derived type";
  EXPECT_EQ(dial->caption, "bar");
  // 2.5 is exact in binary, so the float can be compared for equality here and after saving.
  EXPECT_EQ(dial->limit, 2.5f);
  EXPECT_EQ(dial->readings, 9);
  EXPECT_EQ(dial->needle, SceneObject::Find("Needle"));

  const nlohmann::json saved = nlohmann::json::parse(SceneManager::SaveSceneToText(*s));
  const nlohmann::json& fields = saved["objects"][0]["components"][0]["fields"];
  EXPECT_EQ(fields["level"], 3);
  EXPECT_EQ(fields["caption"], "bar");
  EXPECT_EQ(fields["limit"], 2.5);
  EXPECT_EQ(fields["readings"], 9);
  // An object reference is saved as a path to the object, not as a copy of it.
  EXPECT_EQ(fields["needle"]["$ref"], "Needle");
}

// caption is declared in Dial, but the error names it by the registered type, the one a document's
// author wrote. The load returns null as well as logging.
TEST_F(MemberListFields, AListedMemberOfTheWrongTypeNamesItsField) {
  LogCapture log;
  EXPECT_EQ(SceneManager::LoadSceneFromText(
                "Bad", R"({"objects": [{"name": "X", "components": [{"type": "PressureDial",
                          "fields": {"caption": 5}}]}]})"),
            nullptr);
  EXPECT_TRUE(log.Contains(LogType::Error, "PressureDial.caption")) << "the base's member";
}

}  // namespace
}  // namespace engine
