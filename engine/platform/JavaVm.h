// The Java VM behind engine/platform/Java.h: the classes of the device, written in C++, and
// the record of every call the host made into them.
//
// A class is defined once with its members and their Java signatures:
//
//   vm.Define(ClassDef("com.example.Greeter")
//       .Extends("android.content.Context")
//       .Constructor("()V", [](const Args&) { return std::shared_ptr<void>(); })
//       .Method("greet", "(Ljava/lang/String;)Ljava/lang/String;",
//               [](const JavaObject&, const Args& a) -> JavaValue {
//                 return "hello " + std::get<std::string>(a[0]);
//               }));
//
// Bodies get their arguments already converted to the parameter types (an int passed for a
// long parameter arrives as int64_t; null stays null) and return a value of the declared
// result type (ignored for "V"). A body raises a Java exception by throwing JavaException;
// any other exception reaches the host as java.lang.RuntimeException.
//
// Bodies never see the host's handles: objects reach them as the device's own references, so
// a body may keep one (a listener, a context) after the host has released its handle.
//
// Handles the host holds are counted (LiveHandles), so that tests can see that the host
// released what it asked for. Objects the device keeps for itself (the activity behind the
// player class's static field) are not handles. Reset() starts a new VM generation: handles
// from before become stale, and using one fails with a JavaException instead of reaching an
// object of the old device. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/Java.h"

namespace engine::java {

namespace detail {
struct ClassEntry;
}

using Args = std::vector<JavaValue>;
using MethodBody = std::function<JavaValue(const JavaObject& self, const Args& args)>;
using StaticBody = std::function<JavaValue(const Args& args)>;
// Makes the state of a new instance (any C++ value the instance methods read with StateOf).
using ConstructorBody = std::function<std::shared_ptr<void>(const Args& args)>;

class ClassDef {
 public:
  // `name` in Java's dotted form ("android.media.MediaScannerConnection").
  explicit ClassDef(std::string name);

  // A class or interface its objects can be passed as (java.lang.Object is implied).
  ClassDef& Extends(std::string name);
  ClassDef& Constructor(std::string signature, ConstructorBody body);
  ClassDef& Method(std::string name, std::string signature, MethodBody body);
  ClassDef& StaticMethod(std::string name, std::string signature, StaticBody body);
  // `descriptor` is the field's Java type ("I", "Landroid/app/Activity;").
  ClassDef& StaticField(std::string name, std::string descriptor, JavaValue initial);

  const std::string& Name() const { return name_; }

 private:
  friend class Vm;
  friend struct detail::ClassEntry;
  friend struct detail::Access;
  struct Member {
    std::string signature;
    MethodBody method;      // instance methods
    StaticBody staticBody;  // static methods
    ConstructorBody ctor;   // constructors
  };
  struct Field {
    std::string descriptor;
    JavaValue value;
  };
  std::string name_;
  std::vector<std::string> supers_;
  std::vector<Member> constructors_;
  std::multimap<std::string, Member, std::less<>> methods_;
  std::multimap<std::string, Member, std::less<>> statics_;
  std::map<std::string, Field, std::less<>> fields_;
};

enum class CallKind { Construct, Method, StaticMethod, GetStatic, SetStatic };

struct CallRecord {
  CallKind kind;
  std::string className;
  std::string member;  // method or field name; "<init>" for constructors
  Args args;           // as the host passed them (SetStatic: the new value)
  std::string error;   // what() of the JavaException the call ended with; "" on success
};

class Vm {
 public:
  // The current game's VM, with the desktop device installed on first use; it ends with its game.
  static Vm& Get();
  ~Vm();
  // The current game's VM if it has one, else null (never makes one).
  static Vm* Find();

  // Adds a class, or replaces the one of that name (its static fields start again).
  void Define(ClassDef def);
  bool HasClass(std::string_view name) const;

  // An object the device makes for itself, e.g. the activity it hands out through a static
  // field. Not a host handle: it is not counted.
  JavaObject NewObject(std::string_view className, std::shared_ptr<void> state = {});
  // The state an instance was made with (null for a null object). The device knows the
  // C++ type of its own classes' states.
  static std::shared_ptr<void> StateOf(const JavaObject& object);
  template <class T>
  static std::shared_ptr<T> StateOf(const JavaObject& object) {
    return std::static_pointer_cast<T>(StateOf(object));
  }

  // The calls the host made, in order, failed ones included: the last kMaxRecords of them,
  // so that a long desktop run does not grow without bound.
  static constexpr size_t kMaxRecords = 10000;
  const std::deque<CallRecord>& Calls() const { return calls_; }
  // The calls of one method or field name.
  std::vector<CallRecord> CallsTo(std::string_view member) const;
  void ClearCalls() {
    recordBase_ += calls_.size();
    calls_.clear();
  }

  // Handles the host holds and has not released.
  size_t LiveHandles() const { return liveHandles_; }

  // Forgets every class, object and record, then installs the desktop device again (tests).
  // Platform messages already posted stay queued.
  void Reset();

  uint64_t Generation() const { return generation_; }

 private:
  friend struct detail::Access;
  Vm() = default;

  std::map<std::string, std::shared_ptr<detail::ClassEntry>, std::less<>> classes_;
  std::deque<CallRecord> calls_;
  uint64_t recordBase_ = 0;  // sequence number of calls_.front()
  size_t liveHandles_ = 0;
  uint64_t generation_ = 1;
};

}  // namespace engine::java
