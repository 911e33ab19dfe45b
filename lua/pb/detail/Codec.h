// The codec of the `pb` module: two small recursive walkers over the runtime schema
// (Schema.h), one from Lua tables to the wire format and one back.
//
// Design: the walkers go straight from the descriptors' flat view to Lua tables, with no
// dynamic message in between, so a decode allocates only the tables the script gets. They push
// field names from an interned name table kept on the stack for the whole call (`names`), so
// no field name is hashed per call. Errors are Lua errors raised inside the walk; both walkers
// own nothing but their depth counter, so unwinding through them loses nothing.
#pragma once

#include <cstdint>
#include <string>

#include "lua/pb/detail/Runtime.h"

namespace lua::pb {

struct Encoder {
  lua_State* L;
  PbState& st;
  int names;
  std::string& out;
  int depth = 0;

  // Writes the message in the table at idx (its fields, no tag or length).
  void Message(const MessageInfo& m, int idx);

 private:
  // Whether the scalar at idx is its type's zero (implicit-presence fields skip it).
  bool IsZero(int idx, const FieldInfo& f) const;
  // Writes the value of a scalar (no tag).
  void Scalar(int idx, const FieldInfo& f);
  // The number at idx as an enum value.
  int32_t CheckEnumNumber(int idx, const FieldInfo& f);
  // Writes a sub-message as a length-delimited value.
  void Nested(int idx, const FieldInfo& f);
  void Value(int idx, const FieldInfo& f);
  void Repeated(int idx, const FieldInfo& f);
  void Map(int idx, const FieldInfo& f);
  // Puts the length of what follows the one-byte placeholder at lenAt into its place.
  void EndLength(size_t lenAt);
};

// The fields a decode has set in a table it made itself, so that filling in the defaults needs
// no lookup per field. Messages of more than 64 fields fall back to looking up.
struct Seen {
  uint64_t bits = 0;
  bool tracking = true;
  void Mark(size_t i) { bits |= i < 64 ? (uint64_t{1} << i) : 0; }
  bool Has(size_t i) const { return i < 64 && ((bits >> i) & 1); }
};

struct Decoder {
  lua_State* L;
  PbState& st;
  int names;
  const char* base;
  int depth = 0;

  // Decodes into the table at idx; `fresh`: the table was made by this decode (so absent fields
  // are known without looking), and gets its defaults here, before any hook sees it.
  void Message(const MessageInfo& m, const char* p, const char* end, int idx, bool fresh);
  // A table sized for the message's fields (and a oneof's name), so that filling it never
  // rehashes.
  void NewTable(const MessageInfo& m) {
    lua_createtable(L, 0, static_cast<int>(m.fields.size() + m.oneofs.size()));
  }
  // Pushes the default of a scalar field.
  void PushDefault(const FieldInfo& f);
  // Pushes the (cached) table of the message's scalar defaults.
  void PushDefaultsTable(const MessageInfo& m);

 private:
  int Offset(const char* p) const { return static_cast<int>(p - base) + 1; }
  void PushName(int ref) { lua_rawgeti(L, names, ref); }
  DefaultsMode ModeFor(const MessageInfo& m) const;
  void PushEnum(const FieldInfo& f, int64_t v);
  bool GetsScalarDefault(const MessageInfo& m, const FieldInfo& f) const;
  // Fills the absent-field values the options ask for into the table at idx. With `seen` (a
  // table this decode made), the fields not marked are known to be absent.
  void Defaults(const MessageInfo& m, int idx, int chain, const Seen* seen = nullptr);
  [[noreturn]] void Mismatch(const FieldInfo& f, const char* at, int wire);
  uint64_t Varint(const char*& p, const char* end);
  struct Tag {
    int number;
    int wire;
  };
  // Reads a tag; a Lua error unless its field number is one a schema can declare (1 to
  // 2^29 - 1; a larger one would otherwise alias a small one once narrowed to int) and its wire
  // type one of the six.
  Tag ReadTag(const char*& p, const char* end);
  // Reads one scalar of field f at p and pushes it.
  void ReadScalar(const FieldInfo& f, const char*& p, const char* end);
  // Reads a length prefix at p; returns the end of the value and moves p to its start.
  const char* Bytes(const char*& p, const char* end);
  // Pushes the value of field f (non-repeated view: one element).
  void ReadValue(const FieldInfo& f, int wire, const char* tagEnd, const char*& p, const char* end,
                 int existing);
  void Append(int array) { lua_rawseti(L, array, static_cast<int>(lua_objlen(L, array)) + 1); }
  // Pushes a new table for the repeated or map field f, with the metatable scripts gave such
  // containers.
  void NewContainer(const FieldInfo& f);
  // Pushes the array (or map) of field f in table idx, making it when absent.
  int ArrayOf(const FieldInfo& f, int idx, bool mayExist = true);
  void MapEntry(const FieldInfo& f, const char* p, const char* end, int idx);
  const char* Skip(int wire, const char* tagAt, const char* p, const char* end, int number);
  // Decodes fields until `end`, or (groups) until the matching end tag; returns where it stopped.
  const char* Fields(const MessageInfo& m, const char* p, const char* end, int idx, int group,
                     Seen* seen);
  const char* GroupBody(const MessageInfo& m, const char* p, const char* end, int idx, int number,
                        Seen& seen);
  // Records which member of a oneof is set, clearing the member set before it.
  void SetOneof(const MessageInfo& m, const FieldInfo& f, int idx);
};

}  // namespace lua::pb
