// The script layer's hot paths, each beside its baseline in the same process:
//   - a bound member call and a property get/set from Lua, against hand-written lua_CFunctions
//     doing the same work (check the userdata, read the argument, call, push);
//   - LuaCaller::CallGameUpdate against a raw lua_pcall of the same empty function;
//   - pb.encode / pb.decode of a 20-field message with nested and repeated fields, against
//     cjson.encode / cjson.decode of the equivalent table and JSON, and against libprotobuf's
//     generated SerializeToString / ParseFromString of the same message.
#include <lua.hpp>

#include <cstring>
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include "bench/RatioReporter.h"
#include "bridge/LuaCaller.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "lua/CJson.h"
#include "lua/Class.h"
#include "lua/State.h"
#include "lua/pb/Pb.h"
#include "test3.pb.h"

namespace {

// The Lua loops in Fixture spell this 1000 out as a literal, so the two must change together. It
// only scales the reported item count; the printed time still covers a whole batch.
constexpr int kCallsPerIteration = 1000;

// Add touches only total and the property benchmarks touch only value, so one Counter can serve
// both kinds without either disturbing the other.
struct Counter {
  int total = 0;
  int value = 0;
  int Add(int v) { return total += v; }
};

}  // namespace

// The counters live in a static fixture.
template <>
struct lua::Lifetime<Counter> : lua::OutlivesTheScripts {};

namespace {

// ---- the hand-written baseline --------------------------------------------------------------
// The member baseline is the fastest hand-written form: __index is the method table itself.
int RawAdd(lua_State* L) {
  // The userdata block holds a pointer to the Counter, not the Counter itself, hence the extra
  // dereference. luaL_checkudata raises a Lua error unless the metatable is the one registered
  // under this name, so the cast is reached only for blocks that Fixture filled.
  auto* c = *static_cast<Counter**>(luaL_checkudata(L, 1, "RawMethods"));
  const int v = static_cast<int>(luaL_checkinteger(L, 2));
  lua_pushinteger(L, c->Add(v));
  return 1;
}
// The property baseline: an __index / __newindex pair that knows its one field.
int RawIndex(lua_State* L) {
  auto* c = *static_cast<Counter**>(luaL_checkudata(L, 1, "RawCounter"));
  if (std::strcmp(luaL_checkstring(L, 2), "value") != 0) return luaL_error(L, "no such field");
  lua_pushinteger(L, c->value);
  return 1;
}
// Lua passes __newindex the object, the key and the new value as arguments 1 to 3, and expects no
// results back.
int RawNewIndex(lua_State* L) {
  auto* c = *static_cast<Counter**>(luaL_checkudata(L, 1, "RawCounter"));
  if (std::strcmp(luaL_checkstring(L, 2), "value") != 0) return luaL_error(L, "no such field");
  c->value = static_cast<int>(luaL_checkinteger(L, 3));
  return 0;
}

// Lua keeps the addresses of bound and raw, so a Fixture must stay where it was built. The
// function-local static in Calls gives it that fixed place.
class Fixture {
 public:
  Fixture() {
    lua_State* L = state.L();
    lua::Class<Counter>(state, "Bench.Counter")
        .Method("Add", &Counter::Add)
        .Property("value", &Counter::value);
    lua::Stack<Counter*>::Push(L, &bound);
    lua_setglobal(L, "bound");

    *static_cast<Counter**>(lua_newuserdata(L, sizeof(Counter*))) = &raw;
    // Creates the metatable under the name RawAdd checks and leaves it on the stack above the
    // userdata. The methods table and the function then go on top: the first setfield pops the
    // function into the methods table, the second pops that table into __index. Setting the
    // metatable and the global takes the last two, so the stack ends level.
    luaL_newmetatable(L, "RawMethods");
    lua_newtable(L);
    lua_pushcfunction(L, &RawAdd);
    lua_setfield(L, -2, "Add");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "rawm");

    *static_cast<Counter**>(lua_newuserdata(L, sizeof(Counter*))) = &raw;
    // This userdata points at the same raw counter but needs a metatable of its own, because here
    // __index is a function and not a table.
    luaL_newmetatable(L, "RawCounter");
    lua_pushcfunction(L, &RawIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &RawNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "raw");

    // The loops run inside Lua so that the cost of entering it from C++ is spread over 1000
    // rounds, and the local spares a global lookup in each. A property round is one get and one
    // set, so an item there is a pair of accesses.
    state.DoString(R"(
      function callBound() local o = bound for i = 1, 1000 do o:Add(1) end end
      function callRaw() local o = rawm for i = 1, 1000 do o:Add(1) end end
      function propBound() local o = bound for i = 1, 1000 do o.value = o.value + 1 end end
      function propRaw() local o = raw for i = 1, 1000 do o.value = o.value + 1 end end
    )");
  }
  lua::State state;
  Counter bound, raw;
};

Fixture& Calls() {
  static Fixture f;
  return f;
}

// The function is looked up once, outside the timed loop. With perIteration at 1000, 50 iterations
// count as 50,000 items.
void RunLua(benchmark::State& st, const char* fn, int perIteration) {
  lua::Function f = Calls().state.GetFunction(fn);
  for (auto _ : st) f.Call();
  st.SetItemsProcessed(st.iterations() * perIteration);
}

void Member_Bound(benchmark::State& st) {
  RunLua(st, "callBound", kCallsPerIteration);
}
void Member_HandWritten(benchmark::State& st) {
  RunLua(st, "callRaw", kCallsPerIteration);
}
void Property_Bound(benchmark::State& st) {
  RunLua(st, "propBound", kCallsPerIteration);
}
void Property_HandWritten(benchmark::State& st) {
  RunLua(st, "propRaw", kCallsPerIteration);
}

// ---- LuaCaller ----------------------------------------------------------------------------
struct CallerFixture {
  // The module has to be added before LuaCaller's Init, and Update read after it, since that
  // global exists only once the module's chunk has run.
  CallerFixture() {
    state.SetBundleMode(true);
    state.AddModule("Init", "function Update() end");
    engine::LogCapture quiet;
    LuaCaller::Instance().Init(&state);
    lua_getglobal(state.L(), "Update");
    // luaL_ref pops the function and returns an integer key, so the raw baseline fetches it
    // without looking up a global by name.
    ref = luaL_ref(state.L(), LUA_REGISTRYINDEX);
  }
  lua::State state;
  int ref = 0;
};

CallerFixture& Caller() {
  static CallerFixture f;
  return f;
}

void CallGameUpdate_LuaCaller(benchmark::State& st) {
  // Called only for its effect: the first call builds the fixture, which must happen before timing
  // starts.
  Caller();
  for (auto _ : st) LuaCaller::Instance().CallGameUpdate();
}

void CallGameUpdate_RawPcall(benchmark::State& st) {
  lua_State* L = Caller().state.L();
  const int ref = Caller().ref;
  for (auto _ : st) {
    // lua_pcall consumes the function, so it is pushed afresh each time. Success leaves nothing
    // behind; failure leaves one error value, popped below so that the stack cannot grow over many
    // iterations.
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    if (lua_pcall(L, 0, 0, 0) != 0) lua_pop(L, 1);
  }
}

// ---- pb -----------------------------------------------------------------------------------
const char kMessage[] = R"(
  msg = {
    f1 = 123456, f2 = 9007199254740, f3 = "the quick brown fox", f4 = true, f5 = 3.14159,
    f6 = 2.5, f7 = 4000000000, f8 = "SECOND", f9 = { x = 10, y = -20 },
    f10 = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 },
    f11 = { "alpha", "beta", "gamma", "delta" },
    f12 = { { x = 1, y = 2 }, { x = 3, y = 4 }, { x = 5, y = 6 }, { x = 7, y = 8 } },
    f13 = "jumps over the lazy dog", f14 = -42, f15 = -1234567890123, f16 = false,
    f17 = { id = 77, name = "player", kind = "FIRST", pos = { x = 1, y = 1 },
            scores = { 100, 200, 300 }, online = true, ratio = 0.5 },
    f18 = 65535, f19 = "end", f20 = 7,
  }
)";

// Binary mode keeps the schema's bytes unaltered. A file that cannot be opened yields an empty
// string, not an error.
std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct PbFixture {
  PbFixture() {
    lua_State* L = state.L();
    luaopen_pb(L);
    lua_pop(L, 1);
    lua::OpenCJson(L);
    const std::string schema = ReadAll(KEEL_BENCH_PB);
    // Pushed with its length because a binary schema may contain zero bytes.
    lua_pushlstring(L, schema.data(), schema.size());
    lua_setglobal(L, "schema");
    state.DoString(kMessage);
    // bytes and json are made once from the same msg, so the decoders work on equivalent input and
    // their preparation is not timed. Each function does 100 rounds, a number RunPb and the
    // libprotobuf loops repeat.
    state.DoString(R"(
      pb, cjson = require "pb", require "cjson"
      assert(pb.load(schema))
      bytes = pb.encode("t3.Bench", msg)
      json = cjson.encode(msg)
      function pbEncode() for i = 1, 100 do pb.encode("t3.Bench", msg) end end
      function pbDecode() for i = 1, 100 do pb.decode("t3.Bench", bytes) end end
      function jsonEncode() for i = 1, 100 do cjson.encode(msg) end end
      function jsonDecode() for i = 1, 100 do cjson.decode(json) end end
    )");
    lua_getglobal(L, "bytes");
    size_t n = 0;
    const char* b = lua_tolstring(L, -1, &n);
    wire.assign(b, n);
    lua_pop(L, 1);
    // Besides checking that libprotobuf accepts the encoding, this fills the message that
    // Encode_LibprotobufGenerated serializes, so both encoders work from the same content.
    if (!message.ParseFromString(wire)) throw std::runtime_error("libprotobuf refused our bytes");
  }
  lua::State state;
  std::string wire;
  t3::Bench message;
};

PbFixture& Pb() {
  static PbFixture f;
  return f;
}

void RunPb(benchmark::State& st, const char* fn) {
  lua::Function f = Pb().state.GetFunction(fn);
  for (auto _ : st) f.Call();
  st.SetItemsProcessed(st.iterations() * 100);
}
void Encode_Pb(benchmark::State& st) {
  RunPb(st, "pbEncode");
}
void Encode_CJson(benchmark::State& st) {
  RunPb(st, "jsonEncode");
}
void Decode_Pb(benchmark::State& st) {
  RunPb(st, "pbDecode");
}
void Decode_CJson(benchmark::State& st) {
  RunPb(st, "jsonDecode");
}
void Encode_LibprotobufGenerated(benchmark::State& st) {
  const t3::Bench& m = Pb().message;
  std::string out;
  for (auto _ : st) {
    // Ratios compare time per benchmark iteration, so this must do the same 100 rounds as
    // pbEncode. With 50 here the ratio would come out about twice as large.
    for (int i = 0; i < 100; ++i) {
      // clear keeps the string's capacity, so later rounds reuse the buffer.
      out.clear();
      m.SerializeToString(&out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  st.SetItemsProcessed(st.iterations() * 100);
}
void Decode_LibprotobufGenerated(benchmark::State& st) {
  const std::string& wire = Pb().wire;
  // One message is reused for every parse; ParseFromString clears it first, so repeated fields do
  // not pile up.
  t3::Bench m;
  for (auto _ : st) {
    for (int i = 0; i < 100; ++i) {
      m.ParseFromString(wire);
      benchmark::DoNotOptimize(&m);
    }
  }
  st.SetItemsProcessed(st.iterations() * 100);
}

// The registered names are the function names, and the rows in main must match them exactly. A row
// with one unknown name prints as not run; with two it is skipped silently.
BENCHMARK(Member_Bound);
BENCHMARK(Member_HandWritten);
BENCHMARK(Property_Bound);
BENCHMARK(Property_HandWritten);
BENCHMARK(CallGameUpdate_LuaCaller);
BENCHMARK(CallGameUpdate_RawPcall);
BENCHMARK(Encode_Pb);
BENCHMARK(Encode_CJson);
BENCHMARK(Encode_LibprotobufGenerated);
BENCHMARK(Decode_Pb);
BENCHMARK(Decode_CJson);
BENCHMARK(Decode_LibprotobufGenerated);

}  // namespace

int main(int argc, char** argv) {
  // Declared first so that it exists before any fixture, since those are built when a benchmark
  // first asks for them.
  engine::GameContext game;  // the benchmarks' game
  keel::bench::Initialize(&argc, argv);
  // Initialize has already removed the flags the library knows, so whatever remains is a mistake
  // and ends the program with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  keel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  using keel::bench::kRealTime;
  // Needs the values the reporter gathered during the run, so it comes after it. These rows
  // compare wall-clock time: 30 against a baseline of 20 gives 1.50x. Encode_Pb and Decode_Pb each
  // appear twice, with the same measurements set against two baselines.
  reporter.PrintRatios({{"Member_Bound", "Member_HandWritten", kRealTime},
                        {"Property_Bound", "Property_HandWritten", kRealTime},
                        {"CallGameUpdate_LuaCaller", "CallGameUpdate_RawPcall", kRealTime},
                        {"Encode_Pb", "Encode_CJson", kRealTime},
                        {"Decode_Pb", "Decode_CJson", kRealTime},
                        {"Encode_Pb", "Encode_LibprotobufGenerated", kRealTime},
                        {"Decode_Pb", "Decode_LibprotobufGenerated", kRealTime}});
  benchmark::Shutdown();
  return 0;
}
