/*
 * Checks that a registry runs its registration functions in the order they were added, each once,
 * and reports a failure under the failing entry's name; order matters because a derived class
 * needs its base first.
 */
#include "lua/ExportRegistry.h"

#include <gtest/gtest.h>

#include "engine/core/Errors.h"
#include "lua/Class.h"
#include "lua/State.h"

namespace {

struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};

// The registration functions are plain function pointers and can capture nothing, so they log
// through this. It must be set before they run.
std::vector<std::string>* gOrder = nullptr;

void RegisterBase(lua::State& s) {
  gOrder->push_back("base");
  lua::Class<Base>(s, "Reg.Base");
}
void RegisterDerived(lua::State& s) {
  gOrder->push_back("derived");
  lua::Class<Derived, Base>(s, "Reg.Derived").Constructor<>();
}

TEST(ExportRegistry, RunsEachFunctionOnceInOrderAndNamesTheOneThatFails) {
  std::vector<std::string> order;
  gOrder = &order;
  lua::ExportRegistry registry;
  registry.Add("base", &RegisterBase);
  registry.Add("derived", &RegisterDerived);
  registry.Add("base again", &RegisterBase);  // the same function is listed once
  EXPECT_EQ(registry.Names(), (std::vector<std::string>{"base", "derived"}));
  lua::State s;
  registry.RegisterAll(s);
  EXPECT_EQ(order, (std::vector<std::string>{"base", "derived"}));
  s.DoString("assert(Reg.Derived.New())");

  // Listed the wrong way round, the derived class finds no base.
  lua::ExportRegistry wrong;
  wrong.Add("derived", &RegisterDerived);
  lua::State fresh;
  try {
    wrong.RegisterAll(fresh);
    FAIL();
  } catch (const engine::InvalidOperationError& e) {
    EXPECT_NE(std::string(e.what()).find("registering the derived exports failed"),
              std::string::npos)
        << e.what();
  }
  // The vector it points to is about to go out of scope.
  gOrder = nullptr;
}

}  // namespace
