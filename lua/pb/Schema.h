// The schema behind the `pb` module: the loaded FileDescriptorProtos, the libprotobuf pool
// built from them, and a flat runtime view of every message and enum that encode and decode
// walk directly (no dynamic message in between).
//
// libprotobuf refuses to put a different file under a name it has already built, and refuses
// two files that define the same type. Scripts, however, reload schemas freely. So the schema
// keeps the file protos, lets a reloaded file (same name) replace the old one and a file that
// redefines a type push out the file that defined it before, and rebuilds the whole pool on
// each load or clear. Unknown imports are allowed (their types are empty placeholders), as a
// script may load files in any order.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <google/protobuf/descriptor.pb.h>

namespace lua::pb {

enum class Kind : uint8_t {
  Double,
  Float,
  Int64,
  Uint64,
  Int32,
  Fixed64,
  Fixed32,
  Bool,
  String,
  Group,
  Message,
  Bytes,
  Uint32,
  Enum,
  Sfixed32,
  Sfixed64,
  Sint32,
  Sint64
};

struct MessageInfo;
struct EnumInfo;

struct FieldInfo {
  std::string name;
  int nameRef = 0;  // index of the interned name in the schema's Lua name table
  int number = 0;
  Kind kind = Kind::Int32;
  bool repeated = false;
  bool packed = false;
  bool isMap = false;
  bool required = false;
  bool hasPresence = false;  // proto2 optional, proto3 optional, oneof members, messages
  int oneof = -1;            // index into MessageInfo::oneofs
  const MessageInfo* message = nullptr;  // message, group and map entry fields
  const EnumInfo* enumType = nullptr;
  std::string typeName;  // ".pkg.Type" for messages and enums, else the scalar's name
  // Declared default (proto2 [default = ...]); hasDefault false means the type's zero.
  bool hasDefault = false;
  double defaultNumber = 0;
  int64_t defaultInt = 0;
  uint64_t defaultUint = 0;
  bool defaultBool = false;
  std::string defaultString;  // strings, bytes, and the enum value's name
  int defaultEnum = 0;
};

struct Oneof {
  std::string name;
  int nameRef = 0;
  std::vector<int> members;  // indexes into MessageInfo::fields
};

struct MessageInfo {
  std::string fullName;  // ".pkg.Msg"
  std::string name;      // "Msg"
  bool proto3 = false;
  bool mapEntry = false;
  bool placeholder = false;
  std::vector<FieldInfo> fields;  // in field-number order
  std::vector<Oneof> oneofs;
  std::vector<int16_t> byNumberSmall;  // field number -> index + 1, for numbers < 256
  std::unordered_map<int, int> byNumberLarge;

  const FieldInfo* Find(int number) const {
    if (number >= 0 && number < static_cast<int>(byNumberSmall.size())) {
      const int i = byNumberSmall[static_cast<size_t>(number)];
      return i ? &fields[static_cast<size_t>(i - 1)] : nullptr;
    }
    auto it = byNumberLarge.find(number);
    return it == byNumberLarge.end() ? nullptr : &fields[static_cast<size_t>(it->second)];
  }
  const FieldInfo* FindByName(const std::string& n) const {
    for (const auto& f : fields) {
      if (f.name == n) return &f;
    }
    return nullptr;
  }
};

struct EnumValue {
  std::string name;
  int nameRef = 0;
  int number = 0;
};

struct EnumInfo {
  std::string fullName;
  std::string name;
  std::vector<EnumValue> values;  // declaration order; values[0] is the default
  std::unordered_map<std::string, int> byName;
  std::unordered_map<int, int> byNumber;  // number -> index of its first name
  const EnumValue* Find(int number) const {
    auto it = byNumber.find(number);
    return it == byNumber.end() ? nullptr : &values[static_cast<size_t>(it->second)];
  }
};

class Schema {
 public:
  // Adds the files of a serialized FileDescriptorSet and rebuilds. On failure nothing changes
  // and `error` says why.
  bool Load(const std::string& bytes, std::string& error);
  // Forgets everything.
  void Clear();
  // Hides a type (or one field of it) until the next Clear().
  void ClearType(const std::string& type);
  void ClearField(const std::string& type, const std::string& field);

  // ".pkg.Msg" or "pkg.Msg".
  const MessageInfo* FindMessage(std::string_view name) const;
  const EnumInfo* FindEnum(std::string_view name) const;
  const std::map<std::string, std::unique_ptr<MessageInfo>>& Messages() const { return messages_; }
  const std::map<std::string, std::unique_ptr<EnumInfo>>& Enums() const { return enums_; }

  // Every string encode/decode pushes (field, oneof and enum value names), in order of their
  // nameRef; the Lua side interns them once per rebuild.
  const std::vector<std::string>& Names() const { return names_; }
  int Generation() const { return generation_; }

  // Number of encodes/decodes running (a hook may load or clear while one walks the old
  // tables: those are then retired, not freed, until a rebuild with nothing running).
  int busy = 0;

 private:
  bool Rebuild(std::vector<google::protobuf::FileDescriptorProto> files, std::string& error);
  int Intern(const std::string& s);

  std::vector<google::protobuf::FileDescriptorProto> files_;
  std::set<std::string> hiddenTypes_;
  std::set<std::pair<std::string, std::string>> hiddenFields_;
  std::map<std::string, std::unique_ptr<MessageInfo>> messages_;
  std::map<std::string, std::unique_ptr<EnumInfo>> enums_;
  std::vector<std::unique_ptr<MessageInfo>> retired_;
  std::vector<std::unique_ptr<EnumInfo>> retiredEnums_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, int> nameIndex_;
  int generation_ = 0;
};

}  // namespace lua::pb
