// Runs lua/tests/*.lua inside the engine, one test per file, one failure line per case.
#include <gtest/gtest.h>

#include "engine/core/Log.h"
#include "lua/testing/ScriptHarness.h"

namespace {

class Script : public ::testing::TestWithParam<std::string> {};

TEST_P(Script, CasesPass) {
  engine::LogCapture log;  // scripts log on purpose; keep the output readable
  const auto results = lua::testing::RunScriptFile(GetParam());
  ASSERT_FALSE(results.empty()) << GetParam() << " defines no Test.Case";
  for (const auto& r : results) {
    EXPECT_TRUE(r.passed) << r.name << ": " << r.message;
  }
}

std::string Name(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = info.param.substr(info.param.find_last_of('/') + 1);
  n = n.substr(0, n.find('.'));
  for (char& c : n) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(Lua, Script,
                         ::testing::ValuesIn(lua::testing::ScriptFiles(KEEL_LUA_TEST_DIR)), Name);

}  // namespace
