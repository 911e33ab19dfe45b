/*
 * Keeps a small Java VM in memory: classes described by ClassDef, their objects and static values,
 * and a bounded log of calls. A method call is logged first; then overloads are tried in
 * definition order, Fit converts the arguments, the body runs, and Export checks its result. A
 * failure on that path is noted in the log entry and normally leaves as a JavaException. Host
 * handles share a counted Ref to an Instance, while the device's own refs are uncounted. Reset
 * starts a new generation, after which methods can no longer be called on older objects.
 */
#include "engine/platform/JavaVm.h"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/platform/DesktopDevice.h"
#include "engine/platform/PlatformMessages.h"

namespace engine::java {

// The game's Java side: classes defined so far and the objects handed out, with the desktop
// device's classes from the start.
namespace {
// The pointer stays null until Get() first needs a VM, which lets Find() report that there is none
// without building one.
struct GameVm {
  std::unique_ptr<Vm> vm;
};
}  // namespace
namespace detail {

// Shared by the VM's class table and by the instances of the class, so an object keeps its methods
// even after the class is redefined or the table is cleared.
struct ClassEntry {
  ClassDef def;
  std::map<std::string, ClassDef::Field, std::less<>> statics;  // current values
  // The VM generation in which the class was defined; CheckFresh compares it with the current one.
  uint64_t generation;
};

// One Java object. Its address is the object's identity, which is what comparing two handles
// tests. The state is whatever the constructor body or the device supplied, and may be null.
struct Instance {
  std::shared_ptr<ClassEntry> cls;
  std::shared_ptr<void> state;
};

// One reference to a Java object. Host handles are counted; the device's own are not.
struct Ref {
  std::shared_ptr<Instance> instance;  // null once released
  bool counted = false;
  // Has a meaning for counted references alone; uncounted ones are made with 0.
  uint64_t generation = 0;

  Ref(std::shared_ptr<Instance> i, bool c, uint64_t g)
      : instance(std::move(i)), counted(c), generation(g) {}
  // Copying would let two destructors give back the same count. JavaObject copies share one Ref
  // through a shared_ptr instead.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Release(); }
  void Release();
};

// Gives the free functions here access to the private parts of JavaObject, Vm and ClassDef through
// one type, instead of naming each function a friend.
struct Access {
  static const std::shared_ptr<Ref>& RefOf(const JavaObject& o) { return o.ref_; }
  // The device's own references need no VM: the VM itself makes them while it is being set
  // up, before Vm::Get() can answer.
  static JavaObject Wrap(std::shared_ptr<Instance> instance, bool counted) {
    JavaObject o;
    // A null object gets no Ref at all, so it adds nothing to the count.
    if (!instance) return o;
    if (!counted) {
      o.ref_ = std::make_shared<Ref>(std::move(instance), false, 0);
      return o;
    }
    Vm& vm = Vm::Get();
    o.ref_ = std::make_shared<Ref>(std::move(instance), true, vm.generation_);
    // The count goes up once for a Ref, not for a JavaObject: copying a handle leaves it as it
    // was, and one Dispose() or the end of the last copy takes it down again.
    ++vm.liveHandles_;
    return o;
  }
  static void Release(Ref& ref) {
    // Release runs again from the destructor after a Dispose(); the empty instance marks the work
    // as done, so the count drops just once.
    if (!ref.instance) return;
    // A handle that outlives its game has no count left to give back.
    if (Vm* vm = ref.counted ? Vm::Find() : nullptr) {
      // Reset sets the count to zero and raises the generation. A handle made in generation 3 and
      // dropped in generation 4 must not lower the count of handles made since.
      if (ref.generation == vm->generation_ && vm->liveHandles_ > 0) --vm->liveHandles_;
    }
    ref.instance.reset();
  }
  static Vm& TheVm() { return Vm::Get(); }
  static std::map<std::string, std::shared_ptr<ClassEntry>, std::less<>>& Classes(Vm& vm) {
    return vm.classes_;
  }
  // Records are addressed by sequence number: older ones may be dropped while a call runs.
  static uint64_t AddRecord(Vm& vm, CallRecord r) {
    vm.calls_.push_back(std::move(r));
    if (vm.calls_.size() > Vm::kMaxRecords) {
      vm.calls_.pop_front();
      ++vm.recordBase_;
    }
    // With recordBase_ at 5 and three records held, their numbers are 5, 6 and 7, and this returns
    // 7. Dropping the oldest moves the base to 6 and leaves the other numbers valid.
    return vm.recordBase_ + vm.calls_.size() - 1;
  }
  static void SetRecordError(Vm& vm, uint64_t seq, const std::string& error) {
    // A body may itself make calls that push this record out, and then there is nothing to mark.
    // Testing against the base first keeps the unsigned subtraction from wrapping.
    if (seq >= vm.recordBase_ && seq - vm.recordBase_ < vm.calls_.size()) {
      vm.calls_[static_cast<size_t>(seq - vm.recordBase_)].error = error;
    }
  }
  static uint64_t Generation(const Vm& vm) { return vm.generation_; }
  static const std::vector<std::string>& Supers(const ClassDef& d) { return d.supers_; }
  static const std::vector<ClassDef::Member>& Constructors(const ClassDef& d) {
    return d.constructors_;
  }
  static const std::multimap<std::string, ClassDef::Member, std::less<>>& Methods(
      const ClassDef& d) {
    return d.methods_;
  }
  static const std::multimap<std::string, ClassDef::Member, std::less<>>& Statics(
      const ClassDef& d) {
    return d.statics_;
  }
};

void Ref::Release() {
  Access::Release(*this);
}

}  // namespace detail

namespace {

using detail::Access;
using detail::ClassEntry;
using detail::Instance;
using detail::Kind;

// ---- descriptors ---------------------------------------------------------------------------
std::string ClassDescriptor(std::string_view dotted) {
  // For example, android.app.Activity becomes Landroid/app/Activity; and a $ before an inner class
  // name stays as it is.
  std::string out = "L";
  for (char c : dotted) out += c == '.' ? '/' : c;
  out += ';';
  return out;
}

constexpr std::string_view kString = "Ljava/lang/String;";
constexpr std::string_view kObject = "Ljava/lang/Object;";
constexpr std::string_view kCharSequence = "Ljava/lang/CharSequence;";
constexpr std::string_view kStringArray = "[Ljava/lang/String;";

// Reads one type descriptor at `pos`; empty when malformed.
std::string_view NextDescriptor(std::string_view sig, size_t& pos) {
  // The brackets of an array belong to the descriptor, so [Ljava/lang/String; comes back whole. On
  // success pos stands just past the descriptor; after a failure it has no useful value.
  const size_t start = pos;
  while (pos < sig.size() && sig[pos] == '[') ++pos;
  if (pos >= sig.size()) return {};
  const char c = sig[pos];
  if (c == 'L') {
    const size_t end = sig.find(';', pos);
    // Refuses a class name with no closing semicolon, and an empty one.
    if (end == std::string_view::npos || end == pos + 1) return {};
    pos = end + 1;
  } else if (std::string_view("ZBCSIJFDV").find(c) != std::string_view::npos) {
    ++pos;
  } else {
    return {};
  }
  return sig.substr(start, pos - start);
}

// The views point into the parsed text, so that text must outlive the Signature. Dispatch parses
// the string stored in the class member, which the held class entry keeps alive.
struct Signature {
  std::vector<std::string_view> params;
  std::string_view result;
};

std::optional<Signature> ParseSignature(std::string_view sig) {
  if (sig.empty() || sig[0] != '(') return std::nullopt;
  Signature out;
  size_t pos = 1;
  while (pos < sig.size() && sig[pos] != ')') {
    auto d = NextDescriptor(sig, pos);
    // V is a valid descriptor to NextDescriptor because results need it, but a parameter cannot be
    // void.
    if (d.empty() || d == "V") return std::nullopt;
    out.params.push_back(d);
  }
  if (pos >= sig.size()) return std::nullopt;
  ++pos;
  out.result = NextDescriptor(sig, pos);
  // Text left over after the result, as in ()VV, makes the whole signature invalid.
  if (out.result.empty() || pos != sig.size()) return std::nullopt;
  return out;
}

// Runs when a member is defined. That is why the calls further down can dereference the result of
// ParseSignature without testing it.
void CheckSignature(const std::string& sig, const std::string& what) {
  if (!ParseSignature(sig))
    throw ArgumentError("malformed Java signature '" + sig + "' of " + what);
}

std::string KindDescriptor(Kind k) {
  switch (k) {
    case Kind::Void:
      return "V";
    case Kind::Boolean:
      return "Z";
    case Kind::Int:
      return "I";
    case Kind::Long:
      return "J";
    case Kind::Float:
      return "F";
    case Kind::Double:
      return "D";
    case Kind::String:
      return std::string(kString);
    case Kind::StringArray:
      return std::string(kStringArray);
    // The host asks for an object without naming its class, so the general Object type stands in
    // for it in messages.
    case Kind::Object:
      return std::string(kObject);
  }
  return "V";
}

// Used for error messages, not for matching. A null carries no type and is shown as Object.
std::string ValueDescriptor(const JavaValue& v) {
  struct Visitor {
    std::string operator()(std::nullptr_t) const { return std::string(kObject); }
    std::string operator()(bool) const { return "Z"; }
    std::string operator()(int32_t) const { return "I"; }
    std::string operator()(int64_t) const { return "J"; }
    std::string operator()(float) const { return "F"; }
    std::string operator()(double) const { return "D"; }
    std::string operator()(const std::string&) const { return std::string(kString); }
    std::string operator()(const StringArray&) const { return std::string(kStringArray); }
    std::string operator()(const JavaObject& o) const {
      return o.IsNull() ? std::string(kObject) : ClassDescriptor(o.ClassName());
    }
  };
  return std::visit(Visitor{}, v);
}

// Writes the signature the host asked for: Call<int32_t> with the arguments 5 and "x" gives
// (ILjava/lang/String;)I.
std::string CallerSignature(const Args& args, Kind result) {
  std::string s = "(";
  for (auto& a : args) s += ValueDescriptor(a);
  return s + ")" + KindDescriptor(result);
}

bool IsReference(std::string_view d) {
  return !d.empty() && (d[0] == 'L' || d[0] == '[');
}

// Compares with Object, the class's own name and the names passed to Extends. It does not go on to
// the ancestors of those, so a class must list them all itself.
bool IsKindOf(const ClassEntry& cls, std::string_view descriptor) {
  if (descriptor == kObject || descriptor == ClassDescriptor(cls.def.Name())) return true;
  for (auto& s : Access::Supers(cls.def)) {
    if (descriptor == ClassDescriptor(s)) return true;
  }
  return false;
}

// Null both for a handle that never held an object and for one released through another copy.
std::shared_ptr<Instance> InstanceOf(const JavaObject& o) {
  auto& ref = Access::RefOf(o);
  return ref ? ref->instance : nullptr;
}

// Java's widening of numbers: int to long, float or double; long to float or double; float
// to double.
template <class T>
std::optional<JavaValue> Widen(const JavaValue& v) {
  return std::visit(
      [](const auto& x) -> std::optional<JavaValue> {
        using X = std::decay_t<decltype(x)>;
        // Widening may lose precision, as it does in Java: the int 16777217 passed to a float
        // parameter arrives as 16777216. Narrowing is refused, and a bool or a text is not a
        // number here.
        constexpr bool fits = std::is_same_v<X, int32_t>   ? true
                              : std::is_same_v<X, int64_t> ? !std::is_same_v<T, int32_t>
                              : std::is_same_v<X, float>   ? std::is_floating_point_v<T>
                              : std::is_same_v<X, double>  ? std::is_same_v<T, double>
                                                           : false;
        // Must be decided at compile time, as the cast in this branch would not compile for a text
        // or an object.
        if constexpr (fits) {
          return JavaValue(std::in_place_type<T>, static_cast<T>(x));
        } else {
          return std::nullopt;
        }
      },
      v);
}

// `v` converted to the parameter type `d`, or nothing when it does not fit. Objects become
// the device's own references.
std::optional<JavaValue> Fit(const JavaValue& v, std::string_view d) {
  // Numbers do not stand in for booleans, nor booleans for numbers.
  if (d == "Z") {
    if (std::holds_alternative<bool>(v)) return v;
    return std::nullopt;
  }
  if (d == "I") return Widen<int32_t>(v);
  if (d == "J") return Widen<int64_t>(v);
  if (d == "F") return Widen<float>(v);
  if (d == "D") return Widen<double>(v);
  if (!IsReference(d)) return std::nullopt;  // byte, char, short: the host never passes them
  if (std::holds_alternative<std::nullptr_t>(v)) return v;
  if (std::holds_alternative<std::string>(v)) {
    if (d == kString || d == kCharSequence || d == kObject) return v;
    return std::nullopt;
  }
  if (std::holds_alternative<StringArray>(v)) {
    if (d == kStringArray || d == kObject) return v;
    return std::nullopt;
  }
  if (auto* o = std::get_if<JavaObject>(&v)) {
    auto inst = InstanceOf(*o);
    // A handle already released is passed on as a plain Java null, not refused.
    if (!inst) return JavaValue(std::in_place_type<std::nullptr_t>, nullptr);
    if (d[0] != 'L' || !IsKindOf(*inst->cls, d)) return std::nullopt;
    return JavaValue(std::in_place_type<JavaObject>, Access::Wrap(inst, false));
  }
  return std::nullopt;
}

// A request for an object accepts any class type but String, and no arrays. The other kinds need
// the exact descriptor: Call<int64_t> does not find a method declared ()I.
bool ResultFits(Kind asked, std::string_view declared) {
  if (asked == Kind::Object)
    return declared.size() > 1 && declared[0] == 'L' && declared != kString;
  return KindDescriptor(asked) == declared;
}

// The body's result as the declared type, exported to the host.
JavaValue Export(const JavaValue& result, std::string_view declared, const std::string& what) {
  if (declared == "V") return JavaValue(std::in_place_type<std::nullptr_t>, nullptr);
  // The body may return a narrower number than it declares: an int from a method declared ()J
  // reaches the host as a long. A value that cannot be converted is reported as a bad cast.
  auto fitted = Fit(result, declared);
  if (!fitted) {
    throw JavaException(
        "java.lang.ClassCastException",
        what + " returned " + DescribeValue(result) + " for " + std::string(declared));
  }
  // Fit has made an uncounted reference; the host gets a new counted one to the same object, which
  // it can release on its own.
  if (auto* o = std::get_if<JavaObject>(&*fitted)) {
    return JavaValue(std::in_place_type<JavaObject>, Access::Wrap(InstanceOf(*o), true));
  }
  return *fitted;
}

// The argument count must match exactly. One argument that does not fit rejects the whole
// overload, and the caller moves on to the next.
std::optional<Args> FitAll(const Args& args, const Signature& sig) {
  if (args.size() != sig.params.size()) return std::nullopt;
  Args out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    auto f = Fit(args[i], sig.params[i]);
    if (!f) return std::nullopt;
    out.push_back(std::move(*f));
  }
  return out;
}

// The record holds the device's own references to objects, not the host's handles: keeping a
// record must not keep a handle the host has let go of.
uint64_t Record(CallKind kind, std::string cls, std::string_view member, const Args& args) {
  Args kept = args;
  for (auto& a : kept) {
    // The handle is exchanged for an uncounted reference to the same object. A released one is
    // recorded as a null object.
    if (auto* o = std::get_if<JavaObject>(&a)) *o = Access::Wrap(InstanceOf(*o), false);
  }
  // The error starts out empty and stays so unless SetRecordError fills it in.
  return Access::AddRecord(Access::TheVm(),
                           {kind, std::move(cls), std::string(member), std::move(kept), {}});
}

// Runs `fn`, noting how it failed in the record; non-Java failures of a body become
// java.lang.RuntimeException, as an uncaught exception of a Java method would.
template <class F>
auto Recorded(uint64_t record, F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const JavaException& e) {
    // Java exceptions go on unchanged, so the host still sees the throwable's own name. This
    // clause comes before the general one so that they are not wrapped a second time.
    Access::SetRecordError(Access::TheVm(), record, e.what());
    throw;
  } catch (const std::exception& e) {
    // A std::runtime_error with the text "x" reaches the host as java.lang.RuntimeException: x.
    JavaException wrapped("java.lang.RuntimeException", e.what());
    Access::SetRecordError(Access::TheVm(), record, wrapped.what());
    throw wrapped;
  }
}

// Returns a shared pointer, not a reference, so the class stays alive if a body redefines it or
// resets the VM during the call.
std::shared_ptr<ClassEntry> FindClass(std::string_view name) {
  auto& classes = Access::Classes(Access::TheVm());
  auto it = classes.find(name);
  if (it == classes.end())
    throw JavaException("java.lang.ClassNotFoundException", std::string(name));
  return it->second;
}

// A reference kept across Reset still holds its old class, so calling it would run an earlier
// device's code; the differing generation stops that. Redefining a class keeps the generation, so
// objects of the earlier definition go on working with their old methods.
void CheckFresh(const Instance& inst, std::string_view member) {
  if (inst.cls->generation != Access::Generation(Access::TheVm())) {
    throw JavaException("java.lang.IllegalStateException",
                        "stale reference: '" + std::string(member) + "' called on a " +
                            inst.cls->def.Name() + " of an earlier Java VM");
  }
}

}  // namespace

// ---- ClassDef ------------------------------------------------------------------------------
ClassDef::ClassDef(std::string name) : name_(std::move(name)) {
  if (name_.empty()) throw ArgumentError("a Java class needs a name");
}

ClassDef& ClassDef::Extends(std::string name) {
  supers_.push_back(std::move(name));
  return *this;
}

ClassDef& ClassDef::Constructor(std::string signature, ConstructorBody body) {
  CheckSignature(signature, name_ + ".<init>");
  // The check above has thrown for a malformed signature, so there is a result to look at.
  if (!ParseSignature(signature)->result.starts_with("V")) {
    throw ArgumentError("a constructor of " + name_ + " must return V: " + signature);
  }
  constructors_.push_back({std::move(signature), {}, {}, std::move(body)});
  return *this;
}

ClassDef& ClassDef::Method(std::string name, std::string signature, MethodBody body) {
  CheckSignature(signature, name_ + "." + name);
  // A multimap keeps entries with equal keys in the order they were added, so overloads are tried
  // as defined. With (J)V added before (I)V, an int argument goes to the long version.
  methods_.emplace(std::move(name), Member{std::move(signature), std::move(body), {}, {}});
  return *this;
}

ClassDef& ClassDef::StaticMethod(std::string name, std::string signature, StaticBody body) {
  CheckSignature(signature, name_ + "." + name);
  statics_.emplace(std::move(name), Member{std::move(signature), {}, std::move(body), {}});
  return *this;
}

ClassDef& ClassDef::StaticField(std::string name, std::string descriptor, JavaValue initial) {
  size_t pos = 0;
  auto d = NextDescriptor(descriptor, pos);
  // One descriptor must fill the whole text, so II is refused as well as V.
  if (d.empty() || d == "V" || pos != descriptor.size()) {
    throw ArgumentError("malformed Java type '" + descriptor + "' of " + name_ + "." + name);
  }
  // The conversion is a test here and its result is dropped. The value is stored as given, and an
  // int set on a field of type J is widened when Export reads it.
  if (!std::holds_alternative<std::nullptr_t>(initial) && !Fit(initial, descriptor)) {
    throw ArgumentError("the initial value of " + name_ + "." + name + " is not a " + descriptor);
  }
  fields_[std::move(name)] = {std::move(descriptor), std::move(initial)};
  return *this;
}

// ---- Vm ------------------------------------------------------------------------------------

Vm* Vm::Find() {
  GameVm* slot = FindGameSlot<GameVm>();
  return slot ? slot->vm.get() : nullptr;
}

Vm& Vm::Get() {
  KEEL_ASSERT_MAIN_THREAD();
  GameVm& slot = GameSlot<GameVm>();
  if (!slot.vm) {
    // The pointer is stored before the device is installed, so a call to Get() made meanwhile
    // returns this VM and does not start another.
    slot.vm.reset(new Vm);
    InstallDesktopDevice(*slot.vm);
  }
  return *slot.vm;
}

void Vm::Define(ClassDef def) {
  auto entry = std::make_shared<ClassEntry>(ClassEntry{std::move(def), {}, generation_});
  for (auto& [name, field] : entry->def.fields_) {
    ClassDef::Field f = field;
    // The field gets an uncounted reference, so an object held by the VM does not show up as a
    // handle of the host.
    if (auto* o = std::get_if<JavaObject>(&f.value)) f.value = Access::Wrap(InstanceOf(*o), false);
    entry->statics.emplace(name, std::move(f));
  }
  auto& slot = classes_[entry->def.Name()];
  // A static field holding an object of its own class would keep the old class alive through
  // that object: the fields go with the class.
  if (slot) slot->statics.clear();
  // Objects made earlier keep the previous entry alive through their own pointer; new lookups by
  // name find this one.
  slot = std::move(entry);
}

bool Vm::HasClass(std::string_view name) const {
  return classes_.find(name) != classes_.end();
}

JavaObject Vm::NewObject(std::string_view className, std::shared_ptr<void> state) {
  auto it = classes_.find(className);
  if (it == classes_.end()) {
    throw JavaException("java.lang.ClassNotFoundException", std::string(className));
  }
  auto cls = it->second;
  // Uncounted, because the object is made for the device. The host gets a counted handle when a
  // call or a field read returns it.
  return Access::Wrap(std::make_shared<Instance>(Instance{std::move(cls), std::move(state)}),
                      false);
}

// The pointer has lost its type, so the caller must cast it back to the type the state was made
// with. Null for a null reference or an object without state.
std::shared_ptr<void> Vm::StateOf(const JavaObject& object) {
  auto inst = InstanceOf(object);
  return inst ? inst->state : nullptr;
}

// Matches the member name alone, whatever the class or the kind of call; constructors are found
// under <init>. The copies stay valid when the log drops its older records.
std::vector<CallRecord> Vm::CallsTo(std::string_view member) const {
  std::vector<CallRecord> out;
  for (auto& c : calls_) {
    if (c.member == member) out.push_back(c);
  }
  return out;
}

Vm::~Vm() {
  // Static fields may hold objects of their own class: let go of them so the classes can go.
  for (auto& [name, entry] : classes_) {
    entry->statics.clear();
    entry->def.fields_.clear();
  }
}

void Vm::Reset() {
  for (auto& [name, entry] : classes_) entry->statics.clear();
  classes_.clear();
  ClearCalls();
  // Older handles no longer give anything back, since their generation will not match, so the new
  // count has to start at zero.
  liveHandles_ = 0;
  // Must come before the device is installed: Define stamps classes with the current generation,
  // and with the old one objects from before the reset would pass as fresh.
  ++generation_;
  InstallDesktopDevice(*this);
}

// ---- JavaObject ----------------------------------------------------------------------------
bool JavaObject::IsNull() const {
  // The Ref may be missing, or present but emptied by a Dispose() on another copy.
  return !ref_ || !ref_->instance;
}

std::string JavaObject::ClassName() const {
  auto inst = InstanceOf(*this);
  return inst ? inst->cls->def.Name() : std::string();
}

void JavaObject::Dispose() {
  // Emptying the shared Ref is what makes the other copies null; the reset below just drops this
  // handle's own link to it.
  if (ref_) ref_->Release();
  ref_.reset();
}

bool JavaObject::operator==(const JavaObject& other) const {
  // Handles from separate calls are equal when they lead to the same object, and any two null
  // handles are equal.
  return InstanceOf(*this) == InstanceOf(other);
}

// ---- calls ---------------------------------------------------------------------------------
namespace detail {

JavaObject Construct(std::string_view className, std::vector<JavaValue> args) {
  PlatformMessages::AttachCurrent();
  // Logged before the class is looked up, so a failed attempt to construct an unknown class is in
  // the log too.
  const uint64_t rec = Record(CallKind::Construct, std::string(className), "<init>", args);
  return Recorded(rec, [&] {
    auto cls = FindClass(className);
    for (auto& m : Access::Constructors(cls->def)) {
      auto sig = ParseSignature(m.signature);
      auto fitted = FitAll(args, *sig);
      if (!fitted) continue;
      // A constructor defined without a body still makes an object, with null state.
      auto state = m.ctor ? m.ctor(*fitted) : nullptr;
      return Access::Wrap(std::make_shared<Instance>(Instance{cls, std::move(state)}), true);
    }
    throw JavaException("java.lang.NoSuchMethodError",
                        "no constructor with signature='" + CallerSignature(args, Kind::Void) +
                            "' in class " + ClassDescriptor(className));
  });
}

JavaValue CallMethod(const JavaObject& self, std::string_view method, std::vector<JavaValue> args,
                     Kind result) {
  PlatformMessages::AttachCurrent();
  auto inst = InstanceOf(self);
  const uint64_t rec =
      Record(CallKind::Method, inst ? inst->cls->def.Name() : std::string(), method, args);
  return Recorded(rec, [&]() -> JavaValue {
    if (!inst) {
      throw JavaException(
          "java.lang.NullPointerException",
          "Attempt to invoke method '" + std::string(method) + "' on a null object reference");
    }
    CheckFresh(*inst, method);
    const ClassDef& def = inst->cls->def;
    // Looks among the methods of the object's own class. Names given to Extends matter for type
    // checks and bring in no methods.
    auto [first, last] = Access::Methods(def).equal_range(method);
    // The first overload whose result type and arguments both fit is run; no closer match is
    // sought after it.
    for (auto it = first; it != last; ++it) {
      auto sig = ParseSignature(it->second.signature);
      if (!ResultFits(result, sig->result)) continue;
      auto fitted = FitAll(args, *sig);
      if (!fitted) continue;
      // The body receives itself as an uncounted reference, so running it does not change the
      // number of live handles.
      JavaObject own = Access::Wrap(inst, false);
      JavaValue r = it->second.method(own, *fitted);
      return Export(r, sig->result, def.Name() + "." + std::string(method));
    }
    throw JavaException("java.lang.NoSuchMethodError",
                        "no non-static method with name='" + std::string(method) + "' signature='" +
                            CallerSignature(args, result) + "' in class " +
                            ClassDescriptor(def.Name()));
  });
}

JavaValue CallStaticMethod(std::string_view className, std::string_view method,
                           std::vector<JavaValue> args, Kind result) {
  PlatformMessages::AttachCurrent();
  const uint64_t rec = Record(CallKind::StaticMethod, std::string(className), method, args);
  return Recorded(rec, [&]() -> JavaValue {
    // The class is found by name in the current VM at the time of the call, so there is no stale
    // reference to check for as with an object.
    auto cls = FindClass(className);
    auto [first, last] = Access::Statics(cls->def).equal_range(method);
    for (auto it = first; it != last; ++it) {
      auto sig = ParseSignature(it->second.signature);
      if (!ResultFits(result, sig->result)) continue;
      auto fitted = FitAll(args, *sig);
      if (!fitted) continue;
      JavaValue r = it->second.staticBody(*fitted);
      return Export(r, sig->result, std::string(className) + "." + std::string(method));
    }
    throw JavaException("java.lang.NoSuchMethodError",
                        "no static method with name='" + std::string(method) + "' signature='" +
                            CallerSignature(args, result) + "' in class " +
                            ClassDescriptor(className));
  });
}

JavaValue GetStaticField(std::string_view className, std::string_view field, Kind type) {
  PlatformMessages::AttachCurrent();
  const uint64_t rec = Record(CallKind::GetStatic, std::string(className), field, {});
  return Recorded(rec, [&]() -> JavaValue {
    auto cls = FindClass(className);
    auto it = cls->statics.find(field);
    // A missing field and one of another type give the same error. Reading does not choose by
    // widening: GetStatic<int64_t> does not find a field declared I.
    if (it == cls->statics.end() || type == Kind::Void ||
        !ResultFits(type, it->second.descriptor)) {
      throw JavaException("java.lang.NoSuchFieldError",
                          "no static field with name='" + std::string(field) + "' signature='" +
                              KindDescriptor(type) + "' in class " + ClassDescriptor(className));
    }
    // Each read of an object field makes a new counted handle, even when it leads to the same
    // object as before.
    return Export(it->second.value, it->second.descriptor,
                  std::string(className) + "." + std::string(field));
  });
}

void SetStaticField(std::string_view className, std::string_view field, JavaValue value) {
  PlatformMessages::AttachCurrent();
  const uint64_t rec = Record(CallKind::SetStatic, std::string(className), field, {value});
  Recorded(rec, [&] {
    auto cls = FindClass(className);
    auto it = cls->statics.find(field);
    std::optional<JavaValue> fitted;
    // Unlike reading, writing widens: the int 5 put into a field of type J is stored as the long
    // 5. An object is stored as an uncounted reference, so the field is independent of the host's
    // handle.
    if (it != cls->statics.end()) fitted = Fit(value, it->second.descriptor);
    if (!fitted) {
      throw JavaException("java.lang.NoSuchFieldError",
                          "no static field with name='" + std::string(field) + "' signature='" +
                              ValueDescriptor(value) + "' in class " + ClassDescriptor(className));
    }
    it->second.value = std::move(*fitted);
  });
}

}  // namespace detail
}  // namespace engine::java
