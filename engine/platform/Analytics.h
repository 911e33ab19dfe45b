// The analytics SDK, which lies outside the host: an interface with the SDK's calls, and the
// sinks that stand in for it. The default sink appends each call as one JSON line to
// persistent + "/analytics.jsonl" and does nothing else (no network); tests install a
// RecordingSink. Both write a call the same way:
//
//   {"call":"setUser","args":["u-17",1,2,30,"Ann"]}
//
// with the arguments in the order of the call, enumerations as their numbers (values outside
// the listed ones pass unchanged) and null properties as null. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::analytics {

enum class UserType : int32_t { Anonymous = 0, Registered = 1 };
enum class UserSex : int32_t { Male = 0, Female = 1, Unknown = 2 };

class Sdk {
 public:
  virtual ~Sdk() = default;
  virtual void OnStart(const std::string& appId, const std::string& channel,
                       const std::string& version, bool requestPermissions) = 0;
  virtual void SetUser(const std::string& userId, UserType type, UserSex sex, int32_t age,
                       const std::string& name) = 0;
  virtual void SetLevel(int32_t level) = 0;
  virtual void SetServer(const std::string& server) = 0;
  virtual void OnResume() = 0;
  virtual void OnStop() = 0;
  virtual void SetHost(const std::string& host) = 0;
  virtual void SetCustomEventHost(const std::string& host) = 0;
  // `properties`: an object with text keys, or null.
  virtual void OnEvent(const std::string& eventCode, const nlohmann::json* properties) = 0;
};

// Turns every call into one JSON text; Emit decides where it goes.
class JsonCallSink : public Sdk {
 public:
  void OnStart(const std::string& appId, const std::string& channel, const std::string& version,
               bool requestPermissions) override;
  void SetUser(const std::string& userId, UserType type, UserSex sex, int32_t age,
               const std::string& name) override;
  void SetLevel(int32_t level) override;
  void SetServer(const std::string& server) override;
  void OnResume() override;
  void OnStop() override;
  void SetHost(const std::string& host) override;
  void SetCustomEventHost(const std::string& host) override;
  void OnEvent(const std::string& eventCode, const nlohmann::json* properties) override;

 protected:
  // One call as compact JSON, without a line break.
  virtual void Emit(const std::string& line) = 0;

 private:
  void Send(const char* call, const nlohmann::json& args);
};

// The default: appends each call as a line to a file. A write that fails is a logged warning
// (analytics never stops the game).
class JsonLinesSink : public JsonCallSink {
 public:
  // An empty path means persistent + "/analytics.jsonl", read at each call.
  explicit JsonLinesSink(std::string path = {});
  // The file the next call goes to; "" while the application has no persistent folder.
  std::string Path() const;

 protected:
  void Emit(const std::string& line) override;

 private:
  std::string path_;
};

// Keeps the lines in memory (tests).
class RecordingSink : public JsonCallSink {
 public:
  const std::vector<std::string>& Lines() const { return lines_; }
  void Clear() { lines_.clear(); }

 protected:
  void Emit(const std::string& line) override { lines_.push_back(line); }

 private:
  std::vector<std::string> lines_;
};

// The SDK the host talks to: a JsonLinesSink unless another one is installed.
Sdk& Current();
// Installs `sdk` (null: the default again); returns the one it replaces.
std::shared_ptr<Sdk> Install(std::shared_ptr<Sdk> sdk);

}  // namespace engine::analytics
