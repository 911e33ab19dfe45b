/*
 * Exercises the Java bridge against an in-process Vm, where classes are C++ definitions with
 * JNI-style signatures. The tests register a probe class, make calls through JavaClass and
 * JavaObject, and look at the result, the error text or the Vm's record of calls. A method is
 * matched by name, argument types and requested result type; a refusal comes back as a
 * JavaException with Java's wording. The record and the count of live handles are state of the Vm,
 * shared by the handles it gives out.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/core/Errors.h"
#include "engine/core/Settings.h"
#include "engine/platform/DesktopDevice.h"
#include "engine/platform/Java.h"
#include "engine/platform/JavaVm.h"
#include "engine/platform/PlatformMessages.h"
#include "engine/platform/PlatformSettings.h"

namespace engine::java {
namespace {

constexpr char kProbe[] = "com.example.Probe";

// A class whose methods show what they were given.
ClassDef ProbeClass() {
  ClassDef c(kProbe);
  c.Extends("android.content.Context")
      .Constructor("()V", [](const Args&) { return std::make_shared<int>(7); })
      .Constructor("(I)V",
                   [](const Args& a) { return std::make_shared<int>(std::get<int32_t>(a[0])); })
      .Method(
          "state", "()I",
          [](const JavaObject& self, const Args&) -> JavaValue { return *Vm::StateOf<int>(self); })
      .Method("describe", "(JDLjava/lang/String;[Ljava/lang/String;)Ljava/lang/String;",
              [](const JavaObject&, const Args& a) -> JavaValue {
                // A Java null arrives as nullptr_t in the variant, so the String is tested before
                // std::get, which would throw on it. Example: 5, 1.5, null and {x, y} give
                // "5|1.500000|null|x,y,", with a comma after the last element too.
                std::string s = std::to_string(std::get<int64_t>(a[0])) + "|" +
                                std::to_string(std::get<double>(a[1])) + "|";
                s += std::holds_alternative<std::nullptr_t>(a[2]) ? "null"
                                                                  : std::get<std::string>(a[2]);
                s += "|";
                if (auto* arr = std::get_if<StringArray>(&a[3])) {
                  for (auto& x : *arr) s += x + ",";
                } else {
                  s += "null";
                }
                return s;
              })
      .Method(
          "twice", "(I)I",
          [](const JavaObject&, const Args& a) -> JavaValue { return std::get<int32_t>(a[0]) * 2; })
      .Method("twice", "(Ljava/lang/String;)Ljava/lang/String;",
              [](const JavaObject&, const Args& a) -> JavaValue {
                return std::get<std::string>(a[0]) + std::get<std::string>(a[0]);
              })
      .Method("isContext", "(Landroid/content/Context;)Z",
              [](const JavaObject&, const Args& a) -> JavaValue {
                return !std::holds_alternative<std::nullptr_t>(a[0]);
              })
      .Method("fail", "()V",
              [](const JavaObject&, const Args&) -> JavaValue {
                // A JavaException keeps its class and text; the runtime_error of the next method
                // reaches the caller as java.lang.RuntimeException.
                throw JavaException("java.lang.IllegalStateException", "not now");
              })
      .Method("crash", "()V",
              [](const JavaObject&, const Args&) -> JavaValue { throw std::runtime_error("boom"); })
      .Method("self", "()Lcom/example/Probe;",
              [](const JavaObject& self, const Args&) -> JavaValue { return self; })
      .StaticMethod("version", "()Ljava/lang/String;",
                    [](const Args&) -> JavaValue { return std::string("1.2"); })
      .StaticField("count", "I", JavaValue(std::in_place_type<int32_t>, 3))
      .StaticField("holder", "Ljava/lang/Object;",
                   JavaValue(std::in_place_type<std::nullptr_t>, nullptr));
  return c;
}

class JavaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefinePlatformSettings();
    Vm::Get().Define(ProbeClass());
  }
  // Returns the text of the JavaException that fn throws, or an empty string if it throws nothing.
  // Exceptions of other types pass through and fail the test.
  static std::string ErrorOf(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const JavaException& e) {
      return e.what();
    }
    return "";
  }
  // Reset works on this same object, so the reference can still be used after it.
  Vm& vm = Vm::Get();
};

TEST_F(JavaTest, PlayerClassHandsOutTheActivityWhichAnswersTheHostsQuestions) {
  Settings::Set("java.status_bar_height", "48");
  JavaClass player(kPlayerClass);
  auto activity = player.GetStatic<JavaObject>(kCurrentActivity);
  ASSERT_FALSE(activity.IsNull());
  EXPECT_EQ(activity.ClassName(), kActivityClass);
  EXPECT_EQ(activity, player.GetStatic<JavaObject>(kCurrentActivity));  // the same activity
  EXPECT_EQ(activity.Call<int32_t>("getStatusBarHeight"), 48);
  EXPECT_EQ(activity.Call<std::string>("GetObbPath"), "");
  // The setting is read at the time of the call, so the same activity gives a new answer from here
  // on.
  Settings::Set("java.obb_path", "/sdcard/Android/obb/main.obb");
  EXPECT_EQ(activity.Call<std::string>("GetObbPath"), "/sdcard/Android/obb/main.obb");
  activity.Call("unZipObb", std::string("/sdcard/Android/obb/main.obb"), "/data/files");

  // Every call is recorded, in order, with its arguments.
  const auto& calls = vm.Calls();
  // Two static reads, one getStatusBarHeight, two GetObbPath and one unZipObb make six; class
  // lookups and comparisons of handles are not recorded.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].kind, CallKind::GetStatic);
  EXPECT_EQ(calls[0].className, kPlayerClass);
  EXPECT_EQ(calls[0].member, kCurrentActivity);
  EXPECT_EQ(calls[2].kind, CallKind::Method);
  EXPECT_EQ(calls[2].className, kActivityClass);
  EXPECT_EQ(calls[2].member, "getStatusBarHeight");
  EXPECT_EQ(calls[5].member, "unZipObb");
  EXPECT_EQ(calls[5].args,
            (Args{std::string("/sdcard/Android/obb/main.obb"), std::string("/data/files")}));
  EXPECT_EQ(calls[5].error, "");
}

TEST_F(JavaTest, MethodsAreFoundByNameArgumentTypesAndTheResultAskedFor) {
  auto probe = JavaObject::New(kProbe);
  // The constructor without arguments stores 7, the one taking an int stores its argument.
  EXPECT_EQ(probe.Call<int32_t>("state"), 7);
  EXPECT_EQ(JavaObject::New(kProbe, 41).Call<int32_t>("state"), 41);
  // Overloads by argument type.
  EXPECT_EQ(probe.Call<int32_t>("twice", 21), 42);
  EXPECT_EQ(probe.Call<std::string>("twice", "ab"), "abab");
  // Widening (int to long, float to double), null for a String, a String[].
  EXPECT_EQ(probe.Call<std::string>("describe", 5, 1.5f, nullptr, StringArray{"x", "y"}),
            "5|1.500000|null|x,y,");
  // 1 << 40 does not fit an int, so the result shows that the long arrives whole; a null array
  // prints as null.
  EXPECT_EQ(probe.Call<std::string>("describe", int64_t{1} << 40, 2.0, "t", nullptr),
            std::to_string(int64_t{1} << 40) + "|2.000000|t|null");
  // An object fits a parameter of a type it extends.
  auto activity = JavaClass(kPlayerClass).GetStatic<JavaObject>(kCurrentActivity);
  EXPECT_TRUE(probe.Call<bool>("isContext", activity));
  EXPECT_TRUE(probe.Call<bool>("isContext", probe));
  // Null fits an object parameter too, so the method runs and returns false.
  EXPECT_FALSE(probe.Call<bool>("isContext", nullptr));
  EXPECT_EQ(JavaClass(kProbe).CallStatic<std::string>("version"), "1.2");
  EXPECT_EQ(probe.Call<JavaObject>("self"), probe);
}

TEST_F(JavaTest, WhatJavaRefusesComesBackAsAJavaExceptionOfTheCall) {
  auto probe = JavaObject::New(kProbe);
  // The probe passes as the scanner's context because it extends Context; the scanner itself does
  // not, which one case below relies on.
  auto scanner = JavaObject::New(kMediaScannerClass, probe, nullptr);
  // The signature in an error is built from the C++ argument types and the result asked for, so it
  // describes the call and not the declared method: int64_t{2} becomes J, and Call without a type
  // asks for V. The functions refer to probe and scanner, which outlive the loop.
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {"unknown class", [] { JavaClass("com.example.Missing"); },
       "java.lang.ClassNotFoundException: com.example.Missing"},
      {"unknown method", [&] { probe.Call("nothing"); },
       "java.lang.NoSuchMethodError: no non-static method with name='nothing' signature='()V' in "
       "class Lcom/example/Probe;"},
      {"result type not declared", [&] { probe.Call<std::string>("state"); },
       "java.lang.NoSuchMethodError: no non-static method with name='state' "
       "signature='()Ljava/lang/String;' in class Lcom/example/Probe;"},
      {"no narrowing of long to int", [&] { probe.Call<int32_t>("twice", int64_t{2}); },
       "java.lang.NoSuchMethodError: no non-static method with name='twice' signature='(J)I' in "
       "class Lcom/example/Probe;"},
      {"object of an unrelated type", [&] { probe.Call<bool>("isContext", scanner); },
       "java.lang.NoSuchMethodError: no non-static method with name='isContext' "
       "signature='(Landroid/media/MediaScannerConnection;)Z' in class Lcom/example/Probe;"},
      {"unknown static", [&] { JavaClass(kProbe).CallStatic("nothing", 1); },
       "java.lang.NoSuchMethodError: no static method with name='nothing' signature='(I)V' in "
       "class Lcom/example/Probe;"},
      {"no such constructor", [&] { JavaObject::New(kProbe, "x"); },
       "java.lang.NoSuchMethodError: no constructor with signature='(Ljava/lang/String;)V' in "
       "class Lcom/example/Probe;"},
      {"exception thrown by the method", [&] { probe.Call("fail"); },
       "java.lang.IllegalStateException: not now"},
      {"any other failure of the method", [&] { probe.Call("crash"); },
       "java.lang.RuntimeException: boom"},
      {"call on null", [] { JavaObject().Call("login"); },
       "java.lang.NullPointerException: Attempt to invoke method 'login' on a null object "
       "reference"},
      {"field of another type", [] { JavaClass(kProbe).GetStatic<std::string>("count"); },
       "java.lang.NoSuchFieldError: no static field with name='count' "
       "signature='Ljava/lang/String;' "
       "in class Lcom/example/Probe;"},
      {"unknown field", [] { JavaClass(kProbe).GetStatic<int32_t>("nothing"); },
       "java.lang.NoSuchFieldError: no static field with name='nothing' signature='I' in class "
       "Lcom/example/Probe;"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With the record emptied, back() below can only be a call of this case.
    vm.ClearCalls();
    EXPECT_EQ(ErrorOf(c.call), c.error);
    // The failed call is recorded with its error (a class lookup is no call).
    if (!vm.Calls().empty()) {
      EXPECT_EQ(vm.Calls().back().error, c.error);
    }
  }
}

TEST_F(JavaTest, StaticFieldsReadAndWrite) {
  JavaClass probeClass(kProbe);
  EXPECT_EQ(probeClass.GetStatic<int32_t>("count"), 3);
  probeClass.SetStatic("count", 9);
  EXPECT_EQ(probeClass.GetStatic<int32_t>("count"), 9);
  EXPECT_TRUE(probeClass.GetStatic<JavaObject>("holder").IsNull());
  {
    auto probe = JavaObject::New(kProbe, 5);
    probeClass.SetStatic("holder", probe);
  }  // the host lets go of its handle; the field keeps the object
  EXPECT_EQ(probeClass.GetStatic<JavaObject>("holder").Call<int32_t>("state"), 5);
  // A text does not match the field's type I; the write is refused and the value 9 stays.
  EXPECT_NE(ErrorOf([&] { probeClass.SetStatic("count", "nine"); }), "");
  EXPECT_EQ(probeClass.GetStatic<int32_t>("count"), 9);
}

TEST_F(JavaTest, HandlesAreCountedUntilReleasedAndGoStaleWithTheirVm) {
  EXPECT_EQ(vm.LiveHandles(), 0u);
  auto activity = JavaClass(kPlayerClass).GetStatic<JavaObject>(kCurrentActivity);
  auto copy = activity;
  EXPECT_EQ(vm.LiveHandles(), 1u);  // copies share one reference
  {
    auto scanner = JavaObject::New(kMediaScannerClass, activity, nullptr);
    // Another GetStatic gives a reference of its own even to the same object, so activity, scanner
    // and passed count as three.
    auto passed = JavaClass(kPlayerClass).GetStatic<JavaObject>(kCurrentActivity);
    EXPECT_EQ(vm.LiveHandles(), 3u);
    JavaObject::New(kMediaScannerClass, passed, nullptr);  // a result nobody keeps
    EXPECT_EQ(vm.LiveHandles(), 3u);
  }
  // Handles passed as arguments are not kept by the call record.
  EXPECT_EQ(vm.LiveHandles(), 1u);
  // The record can still name the argument after its handle is gone, and it compares equal to
  // another handle of the same object.
  EXPECT_EQ(std::get<JavaObject>(vm.Calls().back().args[0]), activity);
  activity.Dispose();
  EXPECT_TRUE(activity.IsNull());
  EXPECT_TRUE(copy.IsNull());  // released for every copy
  EXPECT_EQ(vm.LiveHandles(), 0u);
  EXPECT_EQ(ErrorOf([&] { copy.Call<int32_t>("getStatusBarHeight"); }),
            "java.lang.NullPointerException: Attempt to invoke method 'getStatusBarHeight' on a "
            "null object reference");

  auto old = JavaClass(kPlayerClass).GetStatic<JavaObject>(kCurrentActivity);
  // Reset makes earlier handles stale rather than null: the error below speaks of an earlier VM
  // instead of a null reference.
  vm.Reset();
  EXPECT_EQ(vm.LiveHandles(), 0u);
  EXPECT_EQ(ErrorOf([&] { old.Call<int32_t>("getStatusBarHeight"); }),
            "java.lang.IllegalStateException: stale reference: 'getStatusBarHeight' called on a "
            "com.keel.player.KeelActivity of an earlier Java VM");
  old = JavaObject();  // releasing a stale handle leaves the new VM's count alone
  EXPECT_EQ(vm.LiveHandles(), 0u);
}

TEST_F(JavaTest, MediaScanRequestOfTheScreenshotBridge) {
  auto activity = JavaClass(kPlayerClass).GetStatic<JavaObject>(kCurrentActivity);
  auto scanner = JavaObject::New(kMediaScannerClass, activity, nullptr);
  JavaClass(kMediaScannerClass)
      .CallStatic("scanFile", activity, StringArray{"/sdcard/Pictures/a.png"}, nullptr, nullptr);
  // CallsTo picks records by member name, so the scanner's constructor is not among them.
  auto scans = vm.CallsTo("scanFile");
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].kind, CallKind::StaticMethod);
  ASSERT_EQ(scans[0].args.size(), 4u);
  EXPECT_EQ(std::get<JavaObject>(scans[0].args[0]), activity);
  EXPECT_EQ(std::get<StringArray>(scans[0].args[1]), StringArray{"/sdcard/Pictures/a.png"});
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(scans[0].args[2]));
  // Java's own refusals: no context, no paths.
  EXPECT_EQ(ErrorOf([] { JavaObject::New(kMediaScannerClass, nullptr, nullptr); }),
            "java.lang.NullPointerException: MediaScannerConnection: null context");
  // Null fits the array parameter, so the method is found and refuses the call itself; there is no
  // NoSuchMethodError.
  EXPECT_EQ(
      ErrorOf([&] {
        JavaClass(kMediaScannerClass).CallStatic("scanFile", activity, nullptr, nullptr, nullptr);
      }),
      "java.lang.NullPointerException: scanFile: null context or paths");
}

TEST_F(JavaTest, TheRecordKeepsTheLatestCalls) {
  auto probe = JavaObject::New(kProbe);
  // Drops the constructor call, so the record holds only the loop's calls.
  vm.ClearCalls();
  for (size_t i = 0; i < Vm::kMaxRecords + 5; ++i)
    probe.Call<int32_t>("twice", static_cast<int32_t>(i));
  // The arguments run from 0 to kMaxRecords + 4; the five oldest, 0 to 4, fall out, leaving 5 in
  // front.
  ASSERT_EQ(vm.Calls().size(), Vm::kMaxRecords);
  EXPECT_EQ(vm.Calls().front().args, Args{int32_t{5}});
  EXPECT_EQ(vm.Calls().back().args, Args{static_cast<int32_t>(Vm::kMaxRecords + 4)});
  // A failed call takes a place in the full record as a successful one does.
  EXPECT_THROW(probe.Call("fail"), JavaException);
  EXPECT_EQ(vm.Calls().back().error, "java.lang.IllegalStateException: not now");
}

TEST_F(JavaTest, MalformedDefinitionsAreRefused) {
  // The refusals come from the definition itself, before any call, so empty functions will do. In
  // order: no result type, void as a parameter, a class name without its semicolon, a constructor
  // that returns something, a value that is not an int, an empty class name.
  EXPECT_THROW(ClassDef("x").Method("m", "()", {}), ArgumentError);
  EXPECT_THROW(ClassDef("x").Method("m", "(V)V", {}), ArgumentError);
  EXPECT_THROW(ClassDef("x").Method("m", "(Lfoo)V", {}), ArgumentError);
  EXPECT_THROW(ClassDef("x").Constructor("()I", {}), ArgumentError);
  EXPECT_THROW(ClassDef("x").StaticField("f", "I", std::string("text")), ArgumentError);
  EXPECT_THROW(ClassDef(""), ArgumentError);
  // Accepted: an int[][], a String[] and a long as parameters, with a boolean[] as the result.
  EXPECT_NO_THROW(ClassDef("x").Method("m", "([[I[Ljava/lang/String;J)[Z", {}));
}

}  // namespace
}  // namespace engine::java
