/*
 * Exercises the table that maps a native function's name to a callable. Call packs its arguments
 * into Values, runs the registered function and converts the returned Value to the type asked for.
 * Names without a function, results of the wrong type and errors thrown by the function itself all
 * reach the caller as exceptions.
 */
#include <gtest/gtest.h>

#include "engine/core/Errors.h"
#include "engine/platform/NativePlugins.h"

namespace engine::plugins {
namespace {

class NativePluginsTest : public ::testing::Test {
 protected:
  // Registrations outlive the test body, and one of them refers to a local of its test, so the
  // table is emptied before the next test.
  void TearDown() override { Clear(); }
};

TEST_F(NativePluginsTest, AFunctionNoPluginProvidesFailsWithAMissingMethodError) {
  for (const char* name : {"InitIAPManager", "IsProductAvailable", "BuyProduct"}) {
    try {
      Call(name, "a", "b");
      // Reached when Call returns normally; without it, a call that didn't throw would pass
      // unnoticed.
      ADD_FAILURE() << name << " did not fail";
    } catch (const MissingMethodError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Method '") + name +
                    "' has no implementation: no native plug-in provides it");
      EXPECT_EQ(e.Function(), name);
    }
  }
}

TEST_F(NativePluginsTest, ARegisteredFunctionGetsItsArgumentsInOrderAndAnswersTyped) {
  Values seen;
  Register("BuyProduct", [&](const Values& args) {
    seen = args;
    return Value{};
  });
  Register("IsProductAvailable", [](const Values&) { return Value(true); });
  Register("Count", [](const Values&) { return Value(int64_t{3}); });
  Register("Name", [](const Values&) { return Value(std::string("gems")); });
  Call("BuyProduct", "gem_pack", std::string("order-1"), 2, 1.5, false, nullptr);
  // The arguments are normalised on the way in: the literal becomes a std::string, the int 2 an
  // int64_t, and nullptr the empty alternative.
  EXPECT_EQ(seen, (Values{std::string("gem_pack"), std::string("order-1"), int64_t{2}, 1.5, false,
                          std::monostate{}}));
  EXPECT_TRUE(Call<bool>("IsProductAvailable"));
  EXPECT_EQ(Call<int32_t>("Count"), 3);
  // A stored integer may be read as a double, but text is not converted to a bool or a number, as
  // the throws below show.
  EXPECT_EQ(Call<double>("Count"), 3.0);
  EXPECT_EQ(Call<std::string>("Name"), "gems");
  EXPECT_EQ(Call<std::string>("BuyProduct"), "");  // nothing reads as the empty text
  EXPECT_THROW(Call<bool>("Name"), InvalidOperationError);
  EXPECT_THROW(Call<int32_t>("Name"), InvalidOperationError);

  Unregister("IsProductAvailable");
  EXPECT_FALSE(Has("IsProductAvailable"));
  EXPECT_THROW(Call<bool>("IsProductAvailable"), MissingMethodError);
  EXPECT_THROW(Register("", [](const Values&) { return Value{}; }), ArgumentError);
  EXPECT_THROW(Register("X", nullptr), ArgumentNullError);
}

TEST_F(NativePluginsTest, WhatAFunctionThrowsReachesTheCaller) {
  Register("TestMsg", [](const Values&) -> Value { throw InvalidOperationError("store closed"); });
  EXPECT_THROW(
      {
        try {
          Call("TestMsg");
        } catch (const InvalidOperationError& e) {
          EXPECT_STREQ(e.what(), "store closed");
          // Rethrown so that EXPECT_THROW still sees the exception once its text has been checked.
          throw;
        }
      },
      InvalidOperationError);
}

}  // namespace
}  // namespace engine::plugins
