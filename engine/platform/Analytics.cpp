/*
 * Records analytics calls as lines of JSON appended to a file, unless another Sdk has been
 * installed in the game's slot. The JsonCallSink methods pack their arguments by position into an
 * array, Send wraps it with the call's name, and Emit puts out the finished line. Current and
 * Install reach the slot through Installed(), which asserts the main thread.
 */
#include "engine/platform/Analytics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"

namespace engine::analytics {
namespace {

// The game's analytics SDK: the JSON-lines file sink until something else is installed.
struct InstalledSdk {
  std::shared_ptr<Sdk> sdk = std::make_shared<JsonLinesSink>();
};

std::shared_ptr<Sdk>& Installed() {
  KEEL_ASSERT_MAIN_THREAD();
  return GameSlot<InstalledSdk>().sdk;
}

}  // namespace

// `call` is pasted in unescaped, so it must hold no quote or backslash; `args` is escaped by dump,
// whose indent of -1 keeps everything on one line. SetLevel(5) gives
// {"call":"setLevel","args":[5]}.
void JsonCallSink::Send(const char* call, const nlohmann::json& args) {
  // The call's name first, for whoever reads the file. Texts from the scripts may hold bytes
  // that are not UTF-8; they are replaced rather than failing the call.
  Emit(std::string("{\"call\":\"") + call +
       "\",\"args\":" + args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}");
}

void JsonCallSink::OnStart(const std::string& appId, const std::string& channel,
                           const std::string& version, bool requestPermissions) {
  Send("onStart", nlohmann::json::array({appId, channel, version, requestPermissions}));
}

void JsonCallSink::SetUser(const std::string& userId, UserType type, UserSex sex, int32_t age,
                           const std::string& name) {
  // The enums are written as numbers, so renumbering them changes what the recorded lines mean.
  Send("setUser", nlohmann::json::array(
                      {userId, static_cast<int32_t>(type), static_cast<int32_t>(sex), age, name}));
}

void JsonCallSink::SetLevel(int32_t level) {
  Send("setLevel", nlohmann::json::array({level}));
}
void JsonCallSink::SetServer(const std::string& server) {
  Send("setServer", nlohmann::json::array({server}));
}
void JsonCallSink::OnResume() {
  Send("onResume", nlohmann::json::array());
}
void JsonCallSink::OnStop() {
  Send("onStop", nlohmann::json::array());
}
void JsonCallSink::SetHost(const std::string& host) {
  Send("setHost", nlohmann::json::array({host}));
}
void JsonCallSink::SetCustomEventHost(const std::string& host) {
  Send("setCustomEventHost", nlohmann::json::array({host}));
}

void JsonCallSink::OnEvent(const std::string& eventCode, const nlohmann::json* properties) {
  nlohmann::json args = nlohmann::json::array();
  args.push_back(eventCode);
  // Missing properties become a JSON null, so the array keeps two elements: ["login",null].
  args.push_back(properties ? *properties : nlohmann::json(nullptr));
  Send("onEvent", args);
}

JsonLinesSink::JsonLinesSink(std::string path) : path_(std::move(path)) {}

// Worked out anew for each line, so a sink built before Application is configured starts writing
// once it is. Empty means there is nowhere to write.
std::string JsonLinesSink::Path() const {
  if (!path_.empty()) return path_;
  if (!Application::IsConfigured()) return {};
  return Application::PersistentDataPath() + "/analytics.jsonl";
}

void JsonLinesSink::Emit(const std::string& line) {
  const std::string path = Path();
  if (path.empty()) {
    Log::Warning("analytics: no persistent folder, call dropped");
    return;
  }
  // One write of the whole line to an append-only descriptor: lines never interleave or tear.
  const std::string out = line + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    Log::Warning("analytics: cannot open " + path + ": " + std::strerror(errno));
    return;
  }
  const ssize_t n = ::write(fd, out.data(), out.size());
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(out.size())) {
    Log::Warning("analytics: cannot write " + path + ": " +
                 (n < 0 ? std::strerror(err) : "short write"));
  }
}

// The reference is good only while something owns that Sdk; Install may drop the last owner.
Sdk& Current() {
  return *Installed();
}

// Null puts a fresh JsonLinesSink in place, so Current always has an object to return. The caller
// gets the previous Sdk and can install it again later.
std::shared_ptr<Sdk> Install(std::shared_ptr<Sdk> sdk) {
  auto previous = Installed();
  Installed() = sdk ? std::move(sdk) : std::make_shared<JsonLinesSink>();
  return previous;
}

}  // namespace engine::analytics
