/*
 * Turns the option values of the command line into rules and picks the rule that a request falls
 * under. Parse splits each value with SplitPath, checks it and appends a rule; For walks the list
 * in that order and returns the first match. The list has no lock, so Parse must be done before
 * requests on several threads call For; only the count of used failures changes after that, and it
 * is atomic.
 */
#include "app/serve/ServeRules.h"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace keel::app {
namespace {

bool ParseNumber(const std::string& text, uint64_t& out) {
  // The whole text must be digits: "12x" stops at the 'x' and "-1" at its sign, so both are
  // refused, as is a number too large for 64 bits.
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && at == end;
}

// "PATH=VALUE" (or "PATH" when the value is optional) into the rule's path; "" or the reason.
std::string SplitPath(const std::string& flag, const std::string& arg, bool valueRequired,
                      ServeRule& rule, std::string& value) {
  // The first '=' splits, so a value may hold further ones but a path cannot.
  const size_t eq = arg.find('=');
  std::string path = arg.substr(0, eq);
  if (eq == std::string::npos) {
    if (valueRequired) return flag + " " + arg + ": expected PATH=VALUE";
  } else {
    value = arg.substr(eq + 1);
  }
  if (path.empty() || path == "*") return flag + " " + arg + ": no path";
  if (path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() == '*') {
    rule.prefix = true;
    path.pop_back();
  }
  rule.path = path;
  return "";
}

}  // namespace

bool ServeRule::Matches(const std::string& requestPath) const {
  // A request path shorter than the prefix compares unequal.
  return prefix ? requestPath.compare(0, path.size(), path) == 0 : requestPath == path;
}

std::string ServeRule::Describe() const {
  const std::string where = path + (prefix ? "*" : "");
  switch (kind) {
    case Kind::Lag:
      return "lag " + where + " from " + file;
    case Kind::Stall:
      return "stall " + where + " after " + std::to_string(bytes) + " bytes";
    case Kind::Fail:
      return "fail " + where + " with " + std::to_string(status) +
             (times ? ", " + std::to_string(times) + (times == 1 ? " time" : " times") : "");
  }
  return "";
}

std::string ServeRules::Parse(const std::vector<std::string>& lag,
                              const std::vector<std::string>& stall,
                              const std::vector<std::string>& fail) {
  rules.clear();
  for (const std::string& arg : fail) {
    ServeRule r;
    r.kind = ServeRule::Kind::Fail;
    std::string value;
    if (std::string why = SplitPath("--fail", arg, true, r, value); !why.empty()) return why;
    std::string status = value;
    if (const size_t colon = value.find(':'); colon != std::string::npos) {
      status = value.substr(0, colon);
      // "503:2" gives status 503 and times 2. A count of 0 is refused because times 0 means no
      // limit.
      if (!ParseNumber(value.substr(colon + 1), r.times) || r.times == 0) {
        return "--fail " + arg + ": the count after ':' is not a number above 0";
      }
    }
    uint64_t code = 0;
    if (!ParseNumber(status, code) || code < 400 || code > 599) {
      return "--fail " + arg + ": the status is not a number from 400 to 599";
    }
    r.status = static_cast<int>(code);
    rules.push_back(std::move(r));
  }
  for (const std::string& arg : stall) {
    ServeRule r;
    r.kind = ServeRule::Kind::Stall;
    std::string value;
    if (std::string why = SplitPath("--stall", arg, false, r, value); !why.empty()) return why;
    // Without '=' the value is empty, which ParseNumber refuses, so bytes keeps its 0; "/x=" is an
    // error.
    if (arg.find('=') != std::string::npos && !ParseNumber(value, r.bytes)) {
      return "--stall " + arg + ": the bytes before the stall are not a number";
    }
    rules.push_back(std::move(r));
  }
  for (const std::string& arg : lag) {
    ServeRule r;
    r.kind = ServeRule::Kind::Lag;
    if (std::string why = SplitPath("--lag", arg, true, r, r.file); !why.empty()) return why;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(r.file, ec)) {
      return "--lag " + arg + ": " + r.file + " is not a file";
    }
    // Made absolute so that a later change of the working directory does not matter.
    r.file = std::filesystem::absolute(r.file, ec).string();
    rules.push_back(std::move(r));
  }
  return "";
}

const ServeRule* ServeRules::For(const std::string& path) const {
  for (const ServeRule& r : rules) {
    if (!r.Matches(path)) continue;
    if (r.kind == ServeRule::Kind::Fail && r.times) {
      // Taken only while some are left, so that two requests at once never both take the last.
      uint64_t used = r.used->load();
      bool taken = false;
      // A failed exchange reloads `used`, so the limit is tested afresh. With times 2, requests
      // move it from 0 to 1 to 2, and the third takes nothing.
      while (used < r.times && !(taken = r.used->compare_exchange_weak(used, used + 1))) {
      }
      // A spent failure steps aside for later rules that match the path.
      if (!taken) continue;
    }
    return &r;
  }
  return nullptr;
}

}  // namespace keel::app
