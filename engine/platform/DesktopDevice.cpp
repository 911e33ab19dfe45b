/*
 * Builds the Java classes a phone would supply and gives them to a VM: the activity, the media
 * scanner, and the player class whose static field holds the activity object. Method bodies that
 * answer from settings read them at the time of the call. The login, logout, back and pay requests
 * return void at once and, while emulation is on, also schedule a message to SDKControl, so the
 * reply is not a return value. The VM matches host calls against the signatures written here, so
 * changing a descriptor makes the matching call fail with NoSuchMethodError.
 */
#include "engine/platform/DesktopDevice.h"

#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/platform/JavaVm.h"
#include "engine/platform/PlatformMessages.h"
#include "engine/platform/PlatformSettings.h"

namespace engine::java {
namespace {

constexpr char kString[] = "Ljava/lang/String;";

JavaValue Void() {
  return JavaValue(std::in_place_type<std::nullptr_t>, nullptr);
}

// Gives an empty text for an argument that is null or not a text; an index past the end throws
// from at(). The reference points into args or at a static, so it must not outlive args.
const std::string& Text(const Args& args, size_t i) {
  static const std::string empty;
  auto* s = std::get_if<std::string>(&args.at(i));
  return s ? *s : empty;
}

// A token that looks like a channel's: opaque, and different at every login.
struct TokenSource {
  std::mt19937_64 rng{std::random_device{}()};
};

std::string MadeUpToken() {
  std::mt19937_64& rng = GameSlot<TokenSource>().rng;
  // The text needs 37 bytes: 4 for the prefix, 32 hex digits and the closing zero.
  char buf[40];
  std::snprintf(buf, sizeof buf, "emu-%016llx%016llx", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng()));
  return buf;
}

bool Emulating() {
  return ChannelEmulationSetting().Bool();
}

void Answer(const char* request, const char* message, std::string arg = {}) {
  // The delay is read when the request is made, so a changed setting applies from the next request
  // on.
  const double delay = ChannelEmulationDelaySetting().Double();
  Log::Info(std::string("channel emulation: ") + request + " answers " + message + " to " +
            kSdkObject);
  PlatformMessages::PostAfter(delay, kSdkObject, message, std::move(arg));
}

JavaValue Emulated(const char* request, const char* message) {
  if (Emulating()) Answer(request, message);
  return Void();
}

ClassDef Activity() {
  ClassDef c(kActivityClass);
  // The VM does not look up ancestors of ancestors, so Context has to be named here for the
  // activity to fit a Context parameter such as that of scanFile.
  c.Extends("android.app.Activity")
      .Extends("android.content.ContextWrapper")
      .Extends("android.content.Context")
      .Method("getStatusBarHeight", "()I",
              [](const JavaObject&, const Args&) -> JavaValue {
                const int64_t h = StatusBarHeightSetting().Int();
                // The setting is 64 bits wide but the method returns a Java int: 2147483648 or -1
                // throws here instead of reaching the cast below.
                if (h < 0 || h > std::numeric_limits<int32_t>::max()) {
                  throw JavaException("java.lang.IllegalStateException",
                                      "status bar height out of range: " + std::to_string(h));
                }
                return JavaValue(std::in_place_type<int32_t>, static_cast<int32_t>(h));
              })
      .Method("GetObbPath", std::string("()") + kString,
              [](const JavaObject&, const Args&) -> JavaValue { return ObbPathSetting().Str(); })
      .Method("unZipObb", std::string("(") + kString + kString + ")V",
              [](const JavaObject&, const Args& a) -> JavaValue {
                // Null fits a String parameter, so it gets as far as this body. Both indexes
                // exist, as the VM has already matched the argument count.
                if (std::holds_alternative<std::nullptr_t>(a[0]) ||
                    std::holds_alternative<std::nullptr_t>(a[1])) {
                  throw JavaException("java.lang.NullPointerException", "unZipObb: null path");
                }
                return Void();
              })
      .Method("login", "()V",
              [](const JavaObject&, const Args&) {
                if (Emulating()) Answer("login", "OnLoginSuccess", MadeUpToken());
                return Void();
              })
      .Method(
          "ToLoginOut7", "()V",
          [](const JavaObject&, const Args&) { return Emulated("ToLoginOut7", "OnXiao7Loginout"); })
      .Method("onBackPressed", "()V",
              [](const JavaObject&, const Args&) {
                return Emulated("onBackPressed", "OnXiao7ExitSuccess");
              })
      .Method("pay", std::string("(") + kString + kString + kString + kString + kString + ")V",
              [](const JavaObject&, const Args& a) -> JavaValue {
                if (Emulating()) {
                  // The arguments are order id, url, sum, description and ext, hence indexes 0, 2
                  // and 4. A null among them becomes an empty text.
                  nlohmann::json result = {{"orderId", Text(a, 0)},
                                           {"sum", Text(a, 2)},
                                           {"ext", Text(a, 4)},
                                           {"status", "success"}};
                  Answer("pay", "ProvideContent", result.dump());
                }
                return Void();
              })
      .Method("RoleChange", std::string("(") + kString + ")V",
              [](const JavaObject&, const Args&) { return Void(); });
  return c;
}

ClassDef MediaScanner() {
  ClassDef c(kMediaScannerClass);
  c.Constructor(
       "(Landroid/content/Context;"
       "Landroid/media/MediaScannerConnection$MediaScannerConnectionClient;)V",
       [](const Args& a) -> std::shared_ptr<void> {
         if (std::holds_alternative<std::nullptr_t>(a[0])) {
           throw JavaException("java.lang.NullPointerException",
                               "MediaScannerConnection: null context");
         }
         return nullptr;
       })
      .StaticMethod("scanFile",
                    "(Landroid/content/Context;[Ljava/lang/String;[Ljava/lang/String;"
                    "Landroid/media/MediaScannerConnection$OnScanCompletedListener;)V",
                    [](const Args& a) -> JavaValue {
                      if (std::holds_alternative<std::nullptr_t>(a[0]) ||
                          std::holds_alternative<std::nullptr_t>(a[1])) {
                        throw JavaException("java.lang.NullPointerException",
                                            "scanFile: null context or paths");
                      }
                      return Void();
                    });
  return c;
}

}  // namespace

void InstallDesktopDevice(Vm& vm) {
  vm.Define(Activity());
  vm.Define(MediaScanner());
  // The activity's class must be defined by now, since NewObject looks it up by name and throws
  // when it is absent.
  JavaObject activity = vm.NewObject(kActivityClass);
  vm.Define(ClassDef(kPlayerClass)
                .StaticField(kCurrentActivity, "Landroid/app/Activity;",
                             JavaValue(std::in_place_type<JavaObject>, activity)));
}

}  // namespace engine::java
