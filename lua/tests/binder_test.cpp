/*
 * Exercises the binding layer between C++ and Lua end to end: C++ types are registered on a
 * lua::State, short scripts run against them, and results come back through Lua globals. Run turns
 * a script failure into its message and Str reads a global as text, so success and failure are
 * both compared as strings. The fixture registers three basic types before each test; the tests
 * then add further classes, or reopen Game.Shop to add members, before running the scripts that
 * use them. The lifetime counters are process-wide, so they are set to zero before they are
 * measured. Several tests read the registrations back through lua::ListExports.
 */
#include <gtest/gtest.h>
#include <lua.hpp>

#include <map>
#include <new>

#include "engine/core/Errors.h"
#include "engine/scene/Members.h"
#include "lua/Catalogue.h"
#include "lua/Class.h"

namespace {

// Number of Vec objects now alive, temporaries and copies included, so an exact count also proves
// that no extra copy was left behind.
int gAlive = 0;

struct Vec {
  float x = 0, y = 0;
  Vec() { ++gAlive; }
  Vec(float x_, float y_) : x(x_), y(y_) { ++gAlive; }
  // Declaring this copy constructor also suppresses the implicit move constructor, so a moved Vec
  // is counted here too. Without it the destructor would subtract for objects that were never
  // added.
  Vec(const Vec& o) : x(o.x), y(o.y) { ++gAlive; }
  ~Vec() { --gAlive; }
  // Assignment begins and ends no object, so it leaves gAlive alone.
  Vec& operator=(const Vec&) = default;
  bool operator==(const Vec& o) const { return x == o.x && y == o.y; }
  float Length2() const { return x * x + y * y; }
  Vec Scaled(float s) const { return {x * s, y * s}; }
  void Set(float a, float b) {
    x = a;
    y = b;
  }
};

enum class Mode { Single = 0, Additive = 1 };

// Overloads and defaults: which one ran is in `last`.
struct Shop {
  // The Buy and Load bodies return the assignment expression: the script receives a copy of the
  // text while `last` keeps it for reading as a property.
  std::string last;
  std::string Buy(int n) { return last = "int:" + std::to_string(n); }
  std::string Buy(const std::string& item) { return last = "string:" + item; }
  std::string Buy(const std::string& item, int n) {
    return last = "string,int:" + item + "," + std::to_string(n);
  }
  std::string Load(const std::string& name, bool async, int priority) {
    return last = name + (async ? ":async:" : ":sync:") + std::to_string(priority);
  }
  // An exception with a message, which must reach the script unchanged.
  void Fail(const std::string& why) { throw engine::ArgumentNullError(why); }
  // An int has no what(), so the boundary has to supply a text of its own.
  void FailOdd() { throw 42; }
  static int Twice(int v) { return v * 2; }
  // Shared by all states in the process and not reset by the fixture: write it before relying on
  // its value.
  static inline int counter = 7;
};

// Counts destructor runs, so that a local in a C++ frame shows whether an error passing through
// that frame unwound it.
struct Guarded {
  static inline int destroyed = 0;
  ~Guarded() { ++destroyed; }
};

struct Base {
  virtual ~Base() = default;
  int baseValue = 10;
  // Virtual, so the binding made from &Base::Who still answers "derived" for a Derived object.
  virtual std::string Who() const { return "base"; }
  std::string BaseOnly() const { return "base only"; }
};
struct Derived : Base {
  std::string Who() const override { return "derived"; }
  // Reads the base's field, so a script's write through the base property shows up here: 20 gives
  // 21.
  int Extra() const { return baseValue + 1; }
};

class Thing : public engine::Object {
  KEEL_OBJECT(Thing, engine::Object)
 public:
  explicit Thing(std::string name) : Object(std::move(name)) {}
  int Hits() const { return hits_; }
  void Hit() { ++hits_; }

 private:
  int hits_ = 0;
};
// Handed to Lua through a pointer to engine::Object, to show that scripts see the run-time class
// and not the pointer's type.
class Special : public Thing {
  KEEL_OBJECT(Special, Thing)
 public:
  using Thing::Thing;
  std::string Power() const { return "special"; }
};

// Members described once, as a component's are for documents and scripts together; `readings`
// is for scripts to read only.
struct Meter {
  int level = 0;
  std::string caption;
  int readings = 0;
};
struct PressureMeter : Meter {
  float limit = 0;
};
// Pointers to members of Meter also apply to classes derived from it, which is what lets
// PressureMeter reuse this list.
constexpr auto kMeterMembers = engine::Members(
    engine::Member("level", &Meter::level), engine::Member("caption", &Meter::caption),
    engine::Member("readings", &Meter::readings, engine::ScriptAccess::ReadOnly));

// An object owned by C++ alone, as a world owns its scenes: alive while its desk lists it, each
// with a serial number that is never given twice.
struct Ticket {
  // Keyed by address. A lookup compares pointer values without reading the object, so it can be
  // asked about a ticket that is already freed.
  static inline std::map<const Ticket*, uint64_t> desk;
  static inline uint64_t nextSerial = 1;
  uint64_t serial;
  int seat;
  // The serial is set in the initializer list, so it is ready when the desk entry is written.
  explicit Ticket(int s) : serial(nextSerial++), seat(s) { desk[this] = serial; }
  ~Ticket() { desk.erase(this); }
  // An implicit copy would carry the other ticket's serial and have no desk entry of its own.
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
};

}  // namespace

// A specialization has to stand in a namespace that encloses the template, so the unnamed
// namespace is closed around it. It also has to come before the first use of lua::Class<Ticket>.
template <>
struct lua::Lifetime<Ticket> {
  // Reads the ticket itself, so it may be called only while the ticket is alive.
  static uint64_t Stamp(const Ticket& t) { return t.serial; }
  // `t` may dangle, so only its address is used. If a ticket with serial 1 is replaced by one with
  // serial 2 at the same address, the lookup succeeds but 2 differs from the stamp 1, and the old
  // borrow counts as gone.
  static bool Alive(const Ticket* t, uint64_t stamp) {
    auto it = Ticket::desk.find(t);
    return it != Ticket::desk.end() && it->second == stamp;
  }
};

namespace {

class BinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset before the state is filled, so each test counts only its own Vec objects.
    gAlive = 0;
    // Defaults fill parameters from the right, so New(3) uses the second constructor and gives (3,
    // 0). The data members x and y can be written, while length2 comes from a const getter and is
    // read-only. In the lambdas the first parameter is the object itself.
    lua::Class<Vec>(s, "Geo.Vec")
        .Constructor<>()
        .Constructor<float, float>(lua::Defaults(0.0f))
        .Property("x", &Vec::x)
        .Property("y", &Vec::y)
        .Property("length2", &Vec::Length2)
        .Method("Scaled", &Vec::Scaled)
        .Method("Set", &Vec::Set)
        .Method("Plus", [](const Vec& a, const Vec& b) { return Vec(a.x + b.x, a.y + b.y); })
        .Meta("__add", [](const Vec& a, const Vec& b) { return Vec(a.x + b.x, a.y + b.y); })
        .ToString([](const Vec& v) {
          // Casting to int drops the decimals, so the tests can compare short exact texts.
          return "(" + std::to_string(int(v.x)) + ", " + std::to_string(int(v.y)) + ")";
        });
    // The casts pick one Buy each, since the bare name is ambiguous. The order in which they are
    // added is the order in which their signatures are listed later. Load's last two parameters
    // have defaults, and `version` has a getter but no setter.
    lua::Class<Shop>(s, "Game.Shop")
        .Constructor<>()
        .Method("Buy", static_cast<std::string (Shop::*)(int)>(&Shop::Buy))
        .Method("Buy", static_cast<std::string (Shop::*)(const std::string&)>(&Shop::Buy))
        .Method("Buy", static_cast<std::string (Shop::*)(const std::string&, int)>(&Shop::Buy))
        .Method("Load", &Shop::Load, lua::Defaults(false, 5))
        .Method("Fail", &Shop::Fail)
        .Method("FailOdd", &Shop::FailOdd)
        .Property("last", &Shop::last)
        .Static("Twice", &Shop::Twice)
        .StaticProperty(
            "counter", [] { return Shop::counter; }, [](int v) { Shop::counter = v; })
        .StaticProperty("version", [] { return std::string("1.0"); })
        .Constant("MAX_COUNT", 99);
    lua::Enum<Mode>(s, "Game.Mode").Value("Single", Mode::Single).Value("Additive", Mode::Additive);
  }

  // Runs `code`; returns "" or the error message.
  std::string Run(const std::string& code) {
    // Only lua::Error is turned into text; an exception of another type leaves Run and fails the
    // test.
    try {
      s.DoString(code);
      return "";
    } catch (const lua::Error& e) {
      return e.Message();
    }
  }
  // Reads a global as text and leaves the Lua stack as it was. Nil becomes "nil" and numbers are
  // converted. A boolean or a table would raise a Lua error with no protected call around it, so
  // the scripts wrap such values in tostring.
  std::string Str(const char* global) {
    lua_getglobal(s.L(), global);
    // The text is copied before the pop, because Lua's pointer is good only while the value stays
    // reachable.
    std::string v = lua_isnil(s.L(), -1) ? "nil" : luaL_checkstring(s.L(), -1);
    lua_pop(s.L(), 1);
    return v;
  }

  // A fixture member outlives the locals of a test body. Functions registered with references to
  // such locals must therefore not be called after the body ends.
  lua::State s;
};

TEST_F(BinderTest, CallsChooseOverloadsAndDefaults) {
  // With a single candidate the error names the faulty argument, as for Load and Twice. With
  // several overloads or constructors it names only the function, as for Buy and New. Self is not
  // counted: in Load('ui', 1) the number is argument 2.
  struct Case {
    const char* call;
    const char* result;  // the returned text, or the error message
  } cases[] = {
      {"shop:Buy(3)", "int:3"},
      {"shop:Buy('sword')", "string:sword"},
      {"shop:Buy('sword', 2)", "string,int:sword,2"},
      {"shop:Buy(true)", "invalid arguments to method: Game.Shop.Buy"},
      {"shop:Buy('a', 'b')", "invalid arguments to method: Game.Shop.Buy"},
      {"shop:Load('ui')", "ui:sync:5"},
      {"shop:Load('ui', true)", "ui:async:5"},
      {"shop:Load('ui', true, 1)", "ui:async:1"},
      {"shop:Load()", "wrong number of arguments to 'Game.Shop.Load' (1 to 3 expected, got 0)"},
      {"shop:Load('ui', 1)", "bad argument #2 to 'Game.Shop.Load' (boolean expected, got number)"},
      {"shop:Load('ui', true, 1.5e300)",
       "bad argument #3 to 'Game.Shop.Load' (number out of range)"},
      {"shop.Load(42, 'ui')", "bad self to 'Game.Shop.Load' (Game.Shop expected, got number)"},
      {"Game.Shop.Twice(21)", "42"},
      {"Game.Shop.Twice('x')",
       "bad argument #1 to 'Game.Shop.Twice' (number expected, got string)"},
      {"Game.Shop.version", "1.0"},
      {"Game.Shop.MAX_COUNT", "99"},
      {"Game.Mode.Additive", "1"},
      {"Game.Mode.Sideways", "enum Game.Mode has no value 'Sideways'"},
      {"shop.nothing", "field or property 'nothing' does not exist on Game.Shop"},
      {"Geo.Vec.New(1, 2, 3)", "invalid arguments to ctor method: Geo.Vec.New"},
      {"Geo.Vec.New('1')", "invalid arguments to ctor method: Geo.Vec.New"},
      {"tostring(Geo.Vec.New(3))", "(3, 0)"},
      {"tostring(Geo.Vec.New(3, 4):Scaled(2))", "(6, 8)"},
      {"Geo.Vec.New(3, 4).length2", "25"},
      {"tostring(Geo.Vec.New(1, 1) + Geo.Vec.New(2, 3))", "(3, 4)"},
      {"tostring(Geo.Vec.New(1, 1):Plus(Geo.Vec.New(2, 3)))", "(3, 4)"},
      {"tostring(Geo.Vec.New(1, 2) == Geo.Vec.New(1, 2))", "true"},
      {"tostring(Geo.Vec.New(1, 2) == Geo.Vec.New(2, 1))", "false"},
  };
  // A global, because each case runs as its own chunk and would not see a local.
  ASSERT_EQ(Run("shop = Game.Shop.New()"), "");
  // Taken as the baseline, so a slot left on the stack by a call, successful or failed, is caught
  // by the case that left it.
  const int top = lua_gettop(s.L());
  for (const auto& c : cases) {
    // The first case becomes "result = tostring(shop:Buy(3))".
    const std::string code = std::string("result = tostring(") + c.call + ")";
    const std::string err = Run(code);
    // After a failure the global still holds the previous case's value, so the error text is used
    // instead.
    const std::string got = err.empty() ? Str("result") : err;
    // Errors carry the chunk position of the script line that called.
    EXPECT_NE(got.find(c.result), std::string::npos) << c.call << " -> " << got;
    EXPECT_EQ(lua_gettop(s.L()), top);
  }
}

TEST_F(BinderTest, PropertiesReadWriteAndRefuse) {
  // `v` stays a global for the refusals below. Set receives x = 5, just written, and y = 2 + 1.
  EXPECT_EQ(Run("v = Geo.Vec.New(1, 2) v.x = 5 v:Set(v.x, v.y + 1) r = v.x .. ',' .. v.y"), "");
  EXPECT_EQ(Str("r"), "5,3");
  EXPECT_NE(Run("v.length2 = 3").find("property 'length2' of Geo.Vec is read-only"),
            std::string::npos);
  EXPECT_NE(Run("v.z = 3").find("field or property 'z' does not exist on Geo.Vec"),
            std::string::npos);
  // A property write reports the assigned value as argument 1, under the property's full name.
  EXPECT_NE(Run("v.x = 'a'").find("bad argument #1 to 'Geo.Vec.x' (number expected, got string)"),
            std::string::npos);
  // The write is checked from both sides: the script reads it back and the C++ static holds it.
  EXPECT_EQ(Run("Game.Shop.counter = 12 c = Game.Shop.counter"), "");
  EXPECT_EQ(Shop::counter, 12);
  EXPECT_NE(Run("Game.Shop.version = '2'").find("property 'version' of Game.Shop is read-only"),
            std::string::npos);
  EXPECT_NE(Run("Game.Mode.Single = 3").find("enum Game.Mode is read-only"), std::string::npos);
}

TEST_F(BinderTest, MemberListsBecomePropertiesThatRefuseWritesToReadOnlyMembers) {
  lua::Class<Meter>(s, "Geo.Meter").Constructor<>().Properties(kMeterMembers);
  // A base's list serves a class that does not bind the base.
  lua::Class<PressureMeter>(s, "Geo.PressureMeter")
      .Constructor<>()
      .Properties(kMeterMembers)
      .Property("limit", &PressureMeter::limit);
  // Writes through two of the listed members and reads all three; `readings` was never set and is
  // still 0.
  EXPECT_EQ(Run("m = Geo.Meter.New() m.level = 3 m.caption = 'bar' "
                "r = m.level .. m.caption .. m.readings"),
            "");
  EXPECT_EQ(Str("r"), "3bar0");
  EXPECT_NE(Run("m.readings = 1").find("property 'readings' of Geo.Meter is read-only"),
            std::string::npos);
  EXPECT_NE(Run("m.level = 'x'")
                .find("bad argument #1 to 'Geo.Meter.level' (number expected, got string)"),
            std::string::npos);
  // Members from the list and one bound directly work side by side on the same object.
  EXPECT_EQ(Run("p = Geo.PressureMeter.New() p.level = 4 p.limit = 2.5 "
                "r = p.level .. ',' .. p.limit .. ',' .. p.readings"),
            "");
  EXPECT_EQ(Str("r"), "4,2.5,0");
  EXPECT_NE(Run("p.readings = 1").find("property 'readings' of Geo.PressureMeter is read-only"),
            std::string::npos);

  // The export list must agree with what the scripts saw: `readings` has a getter and no setter.
  const lua::Exports exports = lua::ListExports(s);
  using V = std::vector<std::string>;
  for (const auto& c : exports.classes) {
    if (c.name == "Geo.Meter") {
      // Sorted by name, not in the order of kMeterMembers.
      EXPECT_EQ(c.getters, (V{"caption", "level", "readings"}));
      EXPECT_EQ(c.setters, (V{"caption", "level"}));
    } else if (c.name == "Geo.PressureMeter") {
      EXPECT_EQ(c.getters, (V{"caption", "level", "limit", "readings"}));
      EXPECT_EQ(c.setters, (V{"caption", "level", "limit"}));
    }
  }
}

TEST_F(BinderTest, OwnedValuesDieWithTheirUserdata) {
  // The local table keeps all 50 reachable during the loop, so a collection midway cannot lower
  // the count. When the chunk ends, only `keep` still refers to one of them.
  EXPECT_EQ(Run("local t = {} for i = 1, 50 do t[i] = Geo.Vec.New(i, i) end keep = t[1]"), "");
  EXPECT_EQ(gAlive, 50);
  // Collects the other 49 and runs their destructors.
  s.FullGc();
  EXPECT_EQ(gAlive, 1);
  EXPECT_EQ(Run("keep = nil"), "");
  s.FullGc();
  EXPECT_EQ(gAlive, 0);
  // Still reachable from a global, so only closing the state can release this one.
  EXPECT_EQ(Run("held = Geo.Vec.New(1, 1)"), "");
  s.Dispose();  // closing the state runs the remaining finalizers
  EXPECT_EQ(gAlive, 0);
}

TEST_F(BinderTest, CppExceptionsBecomeScriptErrorsWithTheirMessage) {
  EXPECT_EQ(Run("shop = Game.Shop.New()"), "");
  // pcall receives the function taken with a dot, so shop is passed by hand as self. The error is
  // the bare message, with no chunk position in front.
  EXPECT_EQ(Run("ok, err = pcall(shop.Fail, shop, 'Message cannot be null.')"), "");
  EXPECT_EQ(Str("err"), "Message cannot be null.");
  // Not a std::exception: still stopped at the boundary, never unwound through Lua.
  EXPECT_EQ(Run("ok2, err2 = pcall(shop.FailOdd, shop)"), "");
  // A find result of 0 means the text starts with these words.
  EXPECT_EQ(Str("err2").find("C++ exception"), 0u) << Str("err2");
  // The state goes on working.
  EXPECT_EQ(Run("r = shop:Buy(1)"), "");
  EXPECT_EQ(Str("r"), "int:1");
}

TEST_F(BinderTest, ScriptErrorThroughCppFrameRunsDestructors) {
  Guarded::destroyed = 0;
  // Run receives the callback converted to a std::function and RunRaw receives it as a
  // lua::Function; an error must unwind both frames in the same way.
  lua::Class<Guarded>(s, "Game.Guarded")
      .Static("Run",
              [](const std::function<void()>& fn) {
                Guarded local;
                fn();  // the script error comes back as lua::Error and goes up through `local`
              })
      .Static("RunRaw", [](lua::Function fn) {
        Guarded local;
        fn.Call();
      });
  // Level 0 keeps error() from adding a position, so the message can be compared whole.
  EXPECT_EQ(Run("ok, err = pcall(Game.Guarded.Run, function() error('deep', 0) end)"), "");
  EXPECT_EQ(Str("err"), "deep");
  // Exactly one: the local was destroyed, and only once.
  EXPECT_EQ(Guarded::destroyed, 1);
  EXPECT_EQ(Run("ok, err = pcall(Game.Guarded.RunRaw, function() error('deeper', 0) end)"), "");
  EXPECT_EQ(Str("err"), "deeper");
  // The counter is not reset between the two calls, so the second adds to the first.
  EXPECT_EQ(Guarded::destroyed, 2);
}

TEST_F(BinderTest, LuaErrorUnwindingThroughRawCFrame) {
  Guarded::destroyed = 0;
  // Raw hands over the lua_State itself, with no argument conversion.
  lua::Class<Guarded>(s, "Game.Guarded")
      .Raw(
          "Raw",
          [](lua_State* L) -> int {
            // Destroyed only if Lua raises errors by real stack unwinding. With a plain longjmp
            // the destructor would not be run and the count below would stay 0.
            Guarded local;
            // This check can raise too, and it does so with `local` already built.
            luaL_checktype(L, 1, LUA_TFUNCTION);
            lua_call(L, 0, 0);  // an unprotected call: the error unwinds through this frame
            return 0;
          },
          true);
  EXPECT_EQ(Run("ok, err = pcall(Game.Guarded.Raw, function() error('raw', 0) end)"), "");
  EXPECT_EQ(Str("err"), "raw");
  EXPECT_EQ(Guarded::destroyed, 1);
}

TEST_F(BinderTest, CallbacksHoldLuaFunctions) {
  // Local to the body and so destroyed before the fixture's state, which matters because a wrapped
  // script function refers into that state's registry.
  std::function<int(int)> held;
  // Opening a registered class again adds to it; the members from the fixture stay.
  lua::Class<Shop>(s, "Game.Shop").Static("Hold", [&held](std::function<int(int)> fn) {
    held = std::move(fn);
  });
  lua::Class<Shop>(s, "Game.Shop").Static("MakeAdder", [](int n) {
    // `n` is captured by value, since the returned function outlives this call.
    return std::function<int(int)>([n](int v) { return v + n; });
  });
  // The callback carries `base` as an upvalue, which must live on after the chunk has ended.
  EXPECT_EQ(Run("local base = 10 Game.Shop.Hold(function(v) return v + base end)"), "");
  s.FullGc();  // the registry reference keeps the closure
  ASSERT_TRUE(held);
  // Called from C++ with no script running: 5 + 10.
  EXPECT_EQ(held(5), 15);
  // Replaces the first callback. Its error has no script to go to and reaches the C++ caller as
  // lua::Error.
  EXPECT_EQ(Run("Game.Shop.Hold(function(v) error('cb failed', 0) end)"), "");
  try {
    held(1);
    // Reached only if no exception was thrown.
    FAIL();
  } catch (const lua::Error& e) {
    EXPECT_EQ(e.Message(), "cb failed");
  }
  // Nil converts to an empty std::function, which is how a script clears a callback.
  EXPECT_EQ(Run("Game.Shop.Hold(nil)"), "");
  EXPECT_FALSE(held);
  // The other direction: a C++ function becomes callable from the script, and 4 + 3 gives 7.
  EXPECT_EQ(Run("add3 = Game.Shop.MakeAdder(3) r = add3(4)"), "");
  EXPECT_EQ(Str("r"), "7");
}

TEST_F(BinderTest, ListsAndByteArrays) {
  // A vector of int or string becomes a list object, while a vector of uint8_t travels as a Lua
  // string.
  lua::Class<Shop>(s, "Game.Shop")
      .Static("Names",
              [] {
                return std::vector<std::string>{"a", "b", "c"};
              })
      .Static("Sum",
              [](const std::vector<int>& v) {
                int total = 0;
                for (int x : v) total += x;
                return total;
              })
      .Static("Bytes",
              [] {
                // The leading zero shows that the length is kept and the bytes are not cut at a
                // terminator.
                return std::vector<uint8_t>{0, 255, 'A'};
              })
      .Static("ByteCount", [](const std::vector<uint8_t>& b) { return b.size(); });
  // List indices start at 0. The text is Count 3, l[0] "a", l[2] "c" and #l 3.
  EXPECT_EQ(Run("l = Game.Shop.Names() r = l.Count .. l[0] .. l[2] .. #l"), "");
  EXPECT_EQ(Str("r"), "3ac3");
  // ToTable makes a plain Lua table, which table.concat needs.
  EXPECT_EQ(Run("l[1] = 'z' l:Add('d') t = l:ToTable() r = table.concat(t, ',')"), "");
  EXPECT_EQ(Str("r"), "a,z,c,d");
  // With four elements the last valid index is 3.
  EXPECT_NE(Run("x = l[4]").find("index 4 is out of range (Count = 4)"), std::string::npos);
  EXPECT_NE(Run("l[0] = 5").find("string expected, got number"), std::string::npos);
  // A plain Lua table is accepted where C++ expects a vector.
  EXPECT_EQ(Run("r = Game.Shop.Sum({1, 2, 3})"), "");
  EXPECT_EQ(Str("r"), "6");
  // The element is counted from 1, as in the Lua table the script passed.
  EXPECT_NE(Run("Game.Shop.Sum({1, 'x'})").find("element 2 has the wrong type"), std::string::npos);
  // A shared list is the host's vector itself; passing it back to C++ copies its elements.
  auto shared = std::make_shared<std::vector<int>>(std::vector<int>{5, 6});
  lua::Class<Shop>(s, "Game.Shop").Static("Shared", [shared] {
    return lua::SharedList<int>{shared};
  });
  // {5, 6} becomes {5, 6, 7} and then {4, 6, 7}, so the sum is 17 and Count is 3.
  EXPECT_EQ(
      Run("sl = Game.Shop.Shared() sl:Add(7) sl[0] = 4 r = Game.Shop.Sum(sl) .. ':' .. sl.Count"),
      "");
  EXPECT_EQ(Str("r"), "17:3");
  EXPECT_EQ(*shared, (std::vector<int>{4, 6, 7}));
  // A change made in C++ is seen through the `sl` that the script already holds, at its new index
  // 3.
  shared->push_back(1);
  EXPECT_EQ(Run("r = sl.Count .. ':' .. sl[3]"), "");
  EXPECT_EQ(Str("r"), "4:1");
  EXPECT_EQ(Run("b = Game.Shop.Bytes() r = #b .. ':' .. b:byte(2) .. b:sub(3)"), "");
  EXPECT_EQ(Str("r"), "3:255A");
  // The doubled backslashes leave the escapes to Lua, which builds a string of four bytes starting
  // with zero.
  EXPECT_EQ(Run("r = Game.Shop.ByteCount('\\0\\1\\2\\3')"), "");
  EXPECT_EQ(Str("r"), "4");
}

TEST_F(BinderTest, InheritanceSeesBaseMembers) {
  // The base comes first: registering a derived class needs its base to be registered already.
  lua::Class<Base>(s, "Geo.Base").Property("baseValue", &Base::baseValue).Method("Who", &Base::Who);
  lua::Class<Derived, Base>(s, "Geo.Derived").Constructor<>().Method("Extra", &Derived::Extra);
  // Added to the base after the derived class exists: still found.
  lua::Class<Base>(s, "Geo.Base").Method("BaseOnly", &Base::BaseOnly);
  lua::Class<Base>(s, "Geo.Base").Static("Describe", [](const Base& b) { return b.Who(); });
  // Who gives "derived" through the virtual call, baseValue 20, Extra 21, then BaseOnly, and
  // Describe accepts the derived object as a Base and gives "derived" again.
  EXPECT_EQ(Run("d = Geo.Derived.New() d.baseValue = 20 "
                "r = d:Who() .. d.baseValue .. d:Extra() .. d:BaseOnly() .. Geo.Base.Describe(d)"),
            "");
  EXPECT_EQ(Str("r"), "derived2021base onlyderived");
  // Called with a dot, so any value can be passed as self; the class of the userdata is checked,
  // not just that it is one.
  EXPECT_NE(Run("Geo.Derived.Extra(Geo.Vec.New())").find("Geo.Derived expected, got Geo.Vec"),
            std::string::npos);
}

TEST_F(BinderTest, EngineObjectsAreSharedAndReadAbsentWhenDestroyed) {
  // Registered from the root down, so that each class finds its base.
  lua::Class<engine::Object>(s, "Engine.Object").Property("name", &engine::Object::Name);
  lua::Class<Thing, engine::Object>(s, "Game.Thing")
      .Property("hits", &Thing::Hits)
      .Method("Hit", &Thing::Hit);
  lua::Class<Special, Thing>(s, "Game.Special").Method("Power", &Special::Power);
  auto thing = std::make_shared<Thing>("crate");
  // Held as a pointer to the root class on purpose.
  std::shared_ptr<engine::Object> special = std::make_shared<Special>("gem");
  lua::Class<Shop>(s, "Game.Shop")
      .Static("Thing", [thing] { return thing; })
      .Static("Special", [special] { return special; })  // as Object: seen as Game.Special
      .Static("Hits", [](Thing* t) { return t ? t->Hits() : -1; });
  // `a` and `b` are one and the same userdata, so the hit made through `a` is read through `b`.
  // Each further call to Special gives an object that still knows its own methods.
  EXPECT_EQ(Run("sp = Game.Shop.Special() a = Game.Shop.Thing() b = Game.Shop.Thing() a:Hit() "
                "r = tostring(rawequal(a, b)) .. b.hits .. a.name .. tostring(a) "
                ".. Game.Shop.Special():Power() .. Game.Shop.Special().hits"),
            "");
  EXPECT_EQ(Str("r"), "true1cratecrate (Game.Thing)special0");
  EXPECT_EQ(thing->Hits(), 1);

  // The shared_ptr still holds the memory; only the engine's destroyed state changes.
  thing->Destroy();
  // A destroyed object reads as null in `a`, comes back as nil when returned again, and arrives in
  // C++ as a null pointer, which gives -1. The other object is untouched.
  EXPECT_EQ(Run("r = tostring(Engine.IsNull(a)) .. tostring(Engine.IsNull(Game.Shop.Special())) "
                ".. tostring(Game.Shop.Thing()) .. Game.Shop.Hits(a) .. tostring(a)"),
            "");
  EXPECT_EQ(Str("r"), "truefalsenil-1null");
  EXPECT_NE(Run("a:Hit()").find("bad self to 'Game.Thing.Hit' (Game.Thing has been destroyed)"),
            std::string::npos);
  special->Destroy();
  // Distinct userdata, both absent: equal, like two null references.
  EXPECT_EQ(Run("r = tostring(a == sp) .. tostring(rawequal(a, sp))"), "");
  EXPECT_EQ(Str("r"), "truefalse");
}

TEST_F(BinderTest, BorrowedObjectsReadAbsentOnceTheirOwnerFreedThem) {
  // The same storage for the first and the second ticket: a stale borrow must not take the new
  // object at its old address for its own.
  alignas(Ticket) unsigned char storage[sizeof(Ticket)];
  // Built by placement new, so each ticket is ended by an explicit destructor call and never by
  // delete.
  Ticket* first = new (storage) Ticket(7);
  lua::Class<Ticket>(s, "Game.Ticket")
      .Property("seat", [](const Ticket& t) { return t.seat; })
      .ToString([](const Ticket& t) { return "seat " + std::to_string(t.seat); });
  // Captured by reference below, so one registered function returns whichever ticket is current.
  Ticket* current = first;
  lua::Class<Shop>(s, "Game.Shop")
      .Static("Current", [&current] { return current; })
      .Static("Seat", [](const Ticket* t) { return t ? t->seat : -1; });
  // While the ticket lives, the borrow reads its seat, is not null, and equals a second borrow of
  // the same ticket.
  EXPECT_EQ(Run("kept = Game.Shop.Current() r = kept.seat .. tostring(kept) .. "
                "tostring(Engine.IsNull(kept)) .. tostring(kept == Game.Shop.Current())"),
            "");
  EXPECT_EQ(Str("r"), "7seat 7falsetrue");

  // Removes the desk entry but leaves the storage, ready for the next ticket.
  first->~Ticket();
  current = new (storage) Ticket(9);
  // The case is only worth testing if the address really is the same.
  ASSERT_EQ(static_cast<void*>(current), static_cast<void*>(first));
  // `kept` is null, prints "null" and arrives in C++ as a null pointer, giving -1, while `now`
  // reads seat 9. The two are unequal despite the shared address.
  EXPECT_EQ(Run("now = Game.Shop.Current() r = tostring(Engine.IsNull(kept)) .. tostring(kept) .. "
                "Game.Shop.Seat(kept) .. now.seat .. tostring(kept == now)"),
            "");
  EXPECT_EQ(Str("r"), "truenull-19false");
  EXPECT_NE(Run("return kept.seat").find("Game.Ticket has been destroyed"), std::string::npos);

  current->~Ticket();
  // A null pointer is returned to the script as plain nil.
  current = nullptr;
  // Two gone borrows are equal, like two null references.
  EXPECT_EQ(Run("r = tostring(Engine.IsNull(now)) .. tostring(now == kept) .. "
                "tostring(Game.Shop.Current())"),
            "");
  EXPECT_EQ(Str("r"), "truetruenil");
}

TEST_F(BinderTest, ListsEveryClassAndEnumWithItsMembers) {
  lua::Class<Base>(s, "Geo.Base").Property("baseValue", &Base::baseValue).Method("Who", &Base::Who);
  lua::Class<Derived, Base>(s, "Geo.Derived").Constructor<>().Method("Extra", &Derived::Extra);
  lua::Class<Base>(s, "Geo.Base").Method("BaseOnly", &Base::BaseOnly);  // after Derived
  const lua::Exports exports = lua::ListExports(s);
  std::vector<std::string> names;
  for (const auto& c : exports.classes) names.push_back(c.name);
  // Classes are sorted by name; the fixed indices used below rest on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Game.Shop", "Geo.Base", "Geo.Derived", "Geo.Vec"}));
  using V = std::vector<std::string>;
  const lua::ExportedClass& vec = exports.classes[3];
  EXPECT_EQ(vec.methods, (V{"Plus", "Scaled", "Set"}));
  EXPECT_EQ(vec.getters, (V{"length2", "x", "y"}));
  EXPECT_EQ(vec.setters, (V{"x", "y"}));
  EXPECT_EQ(vec.statics, (V{"New"}));
  // `__eq` is listed although the fixture adds only `__add` and the text conversion.
  EXPECT_EQ(vec.metamethods, (V{"__add", "__eq", "__tostring"}));
  EXPECT_FALSE(vec.engineObject);
  const lua::ExportedClass& shop = exports.classes[0];
  EXPECT_EQ(shop.statics, (V{"New", "Twice"}));
  EXPECT_EQ(shop.staticGetters, (V{"counter", "version"}));
  EXPECT_EQ(shop.staticSetters, (V{"counter"}));
  EXPECT_EQ(shop.constants, (V{"MAX_COUNT"}));
  const lua::ExportedClass& derived = exports.classes[2];
  EXPECT_EQ(derived.base, "Geo.Base");
  // The derived class lists inherited methods too, including the one added to the base later.
  EXPECT_EQ(derived.methods, (V{"BaseOnly", "Extra", "Who"}));
  EXPECT_EQ(derived.getters, (V{"baseValue"}));
  ASSERT_EQ(exports.enums.size(), 1u);
  EXPECT_EQ(exports.enums[0].name, "Game.Mode");
  // Sorted by name rather than by value, with the values given as doubles.
  EXPECT_EQ(exports.enums[0].values,
            (std::vector<std::pair<std::string, double>>{{"Additive", 1}, {"Single", 0}}));
  // A disposed state has nothing to list and is refused with an exception.
  s.Dispose();
  EXPECT_THROW(lua::ListExports(s), engine::InvalidOperationError);
}

TEST_F(BinderTest, CallsNestedWithoutEndFailAsAScriptError) {
  lua::Class<Shop>(s, "Game.Shop").Static("Call", [](std::function<void()> f) {
    if (f) f();
  });
  // A callback that hands itself back to the host: each level is a host call and a script call.
  EXPECT_NE(Run("n = 0 local call = Game.Shop.Call "
                "local function again() n = n + 1 call(again) end again()")
                .find("C stack overflow"),
            std::string::npos);
  // `n` is the depth reached. A range is accepted instead of one exact limit, and `n` is also the
  // assertion's message, so a failure shows it.
  EXPECT_EQ(Run("assert(n > 150 and n <= 201, n)"), "");
  // The count unwound with the error: as deep as before works again.
  EXPECT_EQ(Run("local left = 150 local call = Game.Shop.Call "
                "local function down() left = left - 1 if left > 0 then call(down) end end down()"),
            "");
}

TEST_F(BinderTest, UnregisteredClassIsAClearError) {
  struct Unknown {};
  // Registering the function succeeds; the unknown result type is reported only when a script
  // calls it.
  lua::Class<Shop>(s, "Game.Shop").Static("Unknown", [] { return Unknown{}; });
  EXPECT_NE(Run("Game.Shop.Unknown()").find("is not registered with the scripts"),
            std::string::npos);
}

TEST_F(BinderTest, RegistrationOrderAndNames) {
  struct Orphan : Base {};
  // Base is not registered in this state. The inner parentheses keep the macro from splitting its
  // argument at the template comma.
  EXPECT_THROW((lua::Class<Orphan, Base>(s, "Geo.Orphan")), engine::InvalidOperationError);
  // Puts a number where the next class name needs a table.
  s.DoString("Geo.Value = 1");
  EXPECT_THROW((lua::Class<Base>(s, "Geo.Value.Inner")), engine::InvalidOperationError);
}

}  // namespace

namespace {
// A value with a conversion of its own, as a subsystem writes one for a view of its data.
struct Token {
  int id = 0;
};
}  // namespace

template <>
struct lua::Stack<Token> {
  // The type name shown in signatures, which lets Token appear there as a plain integer.
  static std::string ScriptType(lua_State*) { return "integer"; }
  static void Push(lua_State* L, const Token& t) { lua_pushinteger(L, t.id); }
};

namespace {

// Bound for the sake of its signatures; the test calls none of these methods.
struct Squad {
  std::vector<int> ids;
  Mode mode = Mode::Single;
  std::vector<int> Ids() const { return ids; }
  void Each(const std::function<bool(int, const std::string&)>&) {}
  Mode Current() const { return mode; }
};

TEST_F(BinderTest, SignaturesAreTheBindersOwnTypes) {
  // Covers a list, a callback, an enum, a pointer, an optional, a raw function and a type with its
  // own conversion.
  lua::Class<Squad>(s, "Game.Squad")
      .Constructor<>()
      .Method("Ids", &Squad::Ids)
      .Method("Each", &Squad::Each)
      .Method("Current", &Squad::Current)
      .Method("Nearest", [](Squad&, const Vec*) -> std::optional<Vec> { return std::nullopt; })
      .Raw("Log", [](lua_State*) { return 0; })
      .Method("Token", [](Squad&) { return Token{3}; });
  const lua::Exports exports = lua::ListExports(s);
  // Holds pointers into `exports`, which must stay alive and unchanged while they are used.
  std::map<std::string, const lua::ExportedClass*> byName;
  for (const auto& c : exports.classes) byName[c.name] = &c;
  // Indexing the map with a missing name would insert a null pointer, so presence is checked
  // before anything is dereferenced.
  ASSERT_TRUE(byName.count("Game.Shop") && byName.count("Geo.Vec") && byName.count("Game.Squad"));
  using P = std::vector<std::string>;

  const lua::ExportedClass& shop = *byName["Game.Shop"];
  const auto& buy = shop.methodSignatures.at("Buy");
  ASSERT_EQ(buy.size(), 3u);  // overloads in the order added
  EXPECT_EQ(buy[0].params, P{"integer"});
  EXPECT_EQ(buy[1].params, P{"string"});
  EXPECT_EQ(buy[2].params, (P{"string", "integer"}));
  EXPECT_EQ(buy[2].result, "string");
  const auto& load = shop.methodSignatures.at("Load").at(0);
  EXPECT_EQ(load.params, (P{"string", "boolean", "integer"}));
  EXPECT_EQ(load.optional, 2);  // two defaults
  // A void function has an empty result type.
  EXPECT_EQ(shop.methodSignatures.at("Fail").at(0).result, "");
  EXPECT_EQ(shop.staticSignatures.at("Twice").at(0).params, P{"integer"});
  EXPECT_EQ(shop.staticSignatures.at("New").at(0).result, "Game.Shop");
  EXPECT_EQ(shop.propertyTypes.at("last"), "string");
  EXPECT_EQ(shop.staticPropertyTypes.at("counter"), "integer");
  EXPECT_EQ(shop.staticPropertyTypes.at("version"), "string");
  EXPECT_EQ(shop.constantTypes.at("MAX_COUNT"), "number");

  const lua::ExportedClass& vec = *byName["Geo.Vec"];
  // One entry for each constructor; the second has one default, so one of its two parameters is
  // optional.
  const auto& ctors = vec.staticSignatures.at("New");
  ASSERT_EQ(ctors.size(), 2u);
  EXPECT_EQ(ctors[1].params, (P{"number", "number"}));
  EXPECT_EQ(ctors[1].optional, 1);
  // A free function bound as a method: its first parameter is the object, not listed.
  EXPECT_EQ(vec.methodSignatures.at("Plus").at(0).params, P{"Geo.Vec"});
  EXPECT_EQ(vec.methodSignatures.at("Plus").at(0).result, "Geo.Vec");
  EXPECT_EQ(vec.propertyTypes.at("length2"), "number");
  EXPECT_EQ(vec.propertyTypes.at("x"), "number");

  const lua::ExportedClass& squad = *byName["Game.Squad"];
  EXPECT_EQ(squad.methodSignatures.at("Ids").at(0).result, "List<integer>");
  // C++ function types carry no parameter names, so the listing numbers them.
  EXPECT_EQ(squad.methodSignatures.at("Each").at(0).params,
            P{"fun(a1: integer, a2: string): boolean"});
  EXPECT_EQ(squad.methodSignatures.at("Current").at(0).result, "Game.Mode");
  // A pointer may be null, so its type is marked with a question mark, as is an optional result.
  EXPECT_EQ(squad.methodSignatures.at("Nearest").at(0).params, P{"Geo.Vec?"});
  EXPECT_EQ(squad.methodSignatures.at("Nearest").at(0).result, "Geo.Vec?");
  // A raw function has no C++ signature to read, so it is listed as taking any arguments.
  EXPECT_TRUE(squad.methodSignatures.at("Log").at(0).variadic);
  EXPECT_EQ(squad.methodSignatures.at("Token").at(0).result, "integer");
}

TEST_F(BinderTest, ClassAndEnumTablesAnswerPairsWithTheirMembers) {
  // The order of pairs is unspecified, so the names are sorted before they are compared.
  EXPECT_EQ(Run("names = {} for k, v in pairs(Game.Shop) do names[#names + 1] = k .. '=' .. "
                "type(v) end table.sort(names) r = table.concat(names, ',')"),
            "");
  // Methods, statics, constants and static properties appear; the instance property `last` does
  // not.
  EXPECT_EQ(Str("r"),
            "Buy=function,Fail=function,FailOdd=function,Load=function,MAX_COUNT=number,"
            "New=function,Twice=function,counter=number,version=string");
  // Plain tables and tables with other metatables are walked as before.
  EXPECT_EQ(Run("n = 0 for k in pairs({a = 1, b = 2}) do n = n + 1 end r = tostring(n)"), "");
  EXPECT_EQ(Str("r"), "2");
  // Only the table's own key is walked, not the one behind __index.
  EXPECT_EQ(Run("n = 0 for k in pairs(setmetatable({a = 1}, {__index = {b = 2}})) do n = n + 1 "
                "end r = tostring(n)"),
            "");
  EXPECT_EQ(Str("r"), "1");
  // An enum's table lists its values.
  EXPECT_EQ(Run("names = {} for k, v in pairs(Game.Mode) do names[#names + 1] = k .. '=' .. v "
                "end table.sort(names) r = table.concat(names, ',')"),
            "");
  EXPECT_EQ(Str("r"), "Additive=1,Single=0");
  EXPECT_NE(Run("for k in pairs(nil) do end")
                .find("bad argument #1 to 'pairs' (table expected, got nil)"),
            std::string::npos);
}

}  // namespace

namespace {

TEST(ScriptSideFunctions, AreListedByParameterNameAndOnlyTheHostsOwn) {
  // A state of its own, since this test needs Start, which the fixture does not call.
  lua::State st;
  st.Start();  // installs the frame runtime: Engine.Timer, Engine.UpdateEvent, ...
  lua::Class<Base>(st, "Engine.Base").Method("Who", &Base::Who);
  // The leading "@" marks the chunk name as a file name, so these functions have a source of their
  // own. They sit inside Engine to show that the place alone does not get them listed.
  st.DoString("Engine.Mine = {} function Engine.Mine.Go(a) end function Engine.Helper(x) end",
              "@user.lua");
  const lua::Exports exports = lua::ListExports(st);
  std::map<std::string, const lua::ScriptFunction*> byName;
  for (const auto& f : exports.functions) byName[f.name] = &f;
  // Presence is asserted first, because a missing name would yield a null pointer below.
  ASSERT_TRUE(byName.count("Engine.Timer.New"));
  EXPECT_EQ(byName["Engine.Timer.New"]->params,
            (std::vector<std::string>{"fn", "duration", "loops", "unscaled"}));
  EXPECT_FALSE(byName["Engine.Timer.New"]->method);
  // A colon in the name marks a method, and self is left out of its parameters.
  ASSERT_TRUE(byName.count("Engine.Timer:Start"));  // its first parameter is self
  EXPECT_TRUE(byName["Engine.Timer:Start"]->params.empty());
  ASSERT_TRUE(byName.count("Engine.UpdateEvent:Add"));  // through the object's metatable
  ASSERT_TRUE(byName.count("Engine.IsNull"));
  EXPECT_TRUE(byName["Engine.IsNull"]->variadic);  // a C function: any arguments
  // Scripts' own functions are theirs to document; class tables are listed as classes.
  EXPECT_FALSE(byName.count("Engine.Mine.Go"));
  EXPECT_FALSE(byName.count("Engine.Helper"));
  EXPECT_FALSE(byName.count("Engine.Base.Who"));
  EXPECT_FALSE(byName.count("Engine.Base:Who"));
}

}  // namespace
