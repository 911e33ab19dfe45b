/*
 * Turns serialized descriptor sets into flat message and enum tables that hold no pointers into
 * libprotobuf. Load merges incoming files into a copy of the kept list, and Rebuild compiles that
 * list in a temporary pool, copies out what is needed and swaps the result in only after
 * everything has built. Hidden types and fields are remembered separately and applied again on
 * each rebuild. Replaced tables are freed or retired depending on the busy count, and every
 * successful change raises the generation so that caches keyed on it are refreshed.
 */
#include "lua/pb/Schema.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>

#include <algorithm>
#include <functional>

namespace lua::pb {
namespace gp = google::protobuf;

namespace {

// Keeps the first error only, since later ones are often just consequences of it.
class Collector : public gp::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element, const gp::Message*,
                ErrorLocation, const std::string& message) override {
    if (text.empty()) text = filename + ": " + (element.empty() ? "" : element + ": ") + message;
  }
  std::string text;
};

// Built by appending: GCC 12 at -O3 warns (falsely) about "." + std::string.
std::string Dotted(std::string_view full) {
  std::string out;
  out.reserve(full.size() + 1);
  out.push_back('.');
  out.append(full);
  return out;
}
// The tables are keyed by names with a leading dot, so both accepted spellings are brought to that
// form before a lookup.
std::string Absolute(std::string_view name) {
  return !name.empty() && name[0] == '.' ? std::string(name) : Dotted(name);
}

// Every type full name defined by a file, nested ones included.
void DefinedNames(const gp::FileDescriptorProto& f, std::set<std::string>& out) {
  // Names here carry no leading dot, which is fine because they are compared only with each other.
  // Package game with message A holding enum E yields "game.A" and "game.A.E".
  const std::string prefix = f.package().empty() ? "" : f.package() + ".";
  std::function<void(const gp::DescriptorProto&, const std::string&)> walk =
      [&](const gp::DescriptorProto& m, const std::string& scope) {
        const std::string name = scope + m.name();
        out.insert(name);
        for (const auto& n : m.nested_type()) walk(n, name + ".");
        for (const auto& e : m.enum_type()) out.insert(name + "." + e.name());
      };
  for (const auto& m : f.message_type()) walk(m, prefix);
  for (const auto& e : f.enum_type()) out.insert(prefix + e.name());
}

// Relies on Kind listing the types in the same order as libprotobuf, whose numbering starts at 1:
// TYPE_DOUBLE is 1 and becomes 0, TYPE_SINT64 is 18 and becomes 17. Reordering Kind would break
// this cast.
Kind KindOf(gp::FieldDescriptor::Type t) {
  return static_cast<Kind>(static_cast<int>(t) - 1);
}

}  // namespace

// Returns a 1-based position to suit Lua tables: the first name gets 1. A repeated name gets its
// earlier number, so fields and enum values with equal names share one entry.
int Schema::Intern(const std::string& s) {
  auto [it, added] = nameIndex_.emplace(s, static_cast<int>(names_.size()) + 1);
  if (added) names_.push_back(s);
  return it->second;
}

bool Schema::Load(const std::string& bytes, std::string& error) {
  gp::FileDescriptorSet set;
  if (!set.ParseFromString(bytes)) {
    error = "malformed FileDescriptorSet";
    return false;
  }
  // Work goes on in a copy, so a failed rebuild leaves files_ as it was.
  std::vector<gp::FileDescriptorProto> files = files_;
  // Files are merged one at a time, so a later file in the same set can also push out an earlier
  // one.
  for (const auto& incoming : set.file()) {
    std::set<std::string> defined;
    DefinedNames(incoming, defined);
    // The same file again replaces it; another file that defined one of its types goes.
    std::erase_if(files, [&](const gp::FileDescriptorProto& old) {
      if (old.name() == incoming.name()) return true;
      std::set<std::string> oldNames;
      DefinedNames(old, oldNames);
      for (const auto& n : oldNames) {
        if (defined.count(n)) return true;
      }
      return false;
    });
    files.push_back(incoming);
  }
  return Rebuild(std::move(files), error);
}

void Schema::Clear() {
  std::string ignored;
  // The hidden sets must be emptied before Rebuild, which reads them. With no files, neither of
  // its failure returns can be reached, so the error text is ignored.
  hiddenTypes_.clear();
  hiddenFields_.clear();
  Rebuild({}, ignored);
}

void Schema::ClearType(const std::string& type) {
  const std::string name = Absolute(type);
  // Recorded even if the type is not loaded, so a later Load hides it as well.
  hiddenTypes_.insert(name);
  if (auto it = messages_.find(name); it != messages_.end()) {
    // The object is retired rather than freed even when nothing is running, because fields of
    // other messages may still point at it. Moving the unique_ptr does not change its address.
    retired_.push_back(std::move(it->second));
    messages_.erase(it);
  }
  if (auto it = enums_.find(name); it != enums_.end()) {
    retiredEnums_.push_back(std::move(it->second));
    enums_.erase(it);
  }
  ++generation_;  // lookups cached per generation must not find it any more
}

// Needs a full rebuild, unlike ClearType, because field positions are stored in the number lookups
// and the oneof member lists.
void Schema::ClearField(const std::string& type, const std::string& field) {
  const std::string name = Absolute(type);
  hiddenFields_.insert({name, field});
  std::string ignored;
  Rebuild(files_, ignored);
}

// Returns null for an unknown or hidden name, and may return a placeholder for a type from an
// unresolved import. The pointer must not be kept across a schema change made while busy is zero.
const MessageInfo* Schema::FindMessage(std::string_view name) const {
  const std::string key = Absolute(name);
  auto it = messages_.find(key);
  return it == messages_.end() ? nullptr : it->second.get();
}

const EnumInfo* Schema::FindEnum(std::string_view name) const {
  const std::string key = Absolute(name);
  auto it = enums_.find(key);
  return it == enums_.end() ? nullptr : it->second.get();
}

// Both failure returns come before any member is modified, which is what lets Load promise that a
// failure changes nothing.
bool Schema::Rebuild(std::vector<gp::FileDescriptorProto> files, std::string& error) {
  gp::SimpleDescriptorDatabase db;
  for (const auto& f : files) {
    if (!db.Add(f)) {
      error = "cannot add " + f.name();
      return false;
    }
  }
  Collector collector;
  // The pool reads from db, so db is declared first and destroyed last. Files are built on demand
  // with their imports, so their order in the list does not matter.
  gp::DescriptorPool pool(&db, &collector);
  pool.AllowUnknownDependencies();
  std::vector<const gp::FileDescriptor*> built;
  for (const auto& f : files) {
    const gp::FileDescriptor* fd = pool.FindFileByName(f.name());
    if (!fd) {
      error = collector.text.empty() ? "cannot build " + f.name() : collector.text;
      return false;
    }
    built.push_back(fd);
  }

  std::map<std::string, std::unique_ptr<MessageInfo>> messages;
  std::map<std::string, std::unique_ptr<EnumInfo>> enums;
  // Cleared only once nothing can return false any more. nameRefs are numbered afresh, so those
  // from the previous tables no longer apply.
  names_.clear();
  nameIndex_.clear();

  std::function<void(const gp::EnumDescriptor*)> addEnum = [&](const gp::EnumDescriptor* e) {
    auto info = std::make_unique<EnumInfo>();
    info->fullName = Dotted(e->full_name());
    info->name = e->name();
    for (int i = 0; i < e->value_count(); ++i) {
      const auto* v = e->value(i);
      info->values.push_back({v->name(), Intern(v->name()), v->number()});
      info->byName.emplace(v->name(), v->number());
      // emplace keeps the first entry, so with aliases A = 1 and B = 1 the number 1 maps to A,
      // while both names stay in byName.
      info->byNumber.emplace(v->number(), i);
    }
    enums[info->fullName] = std::move(info);
  };
  std::vector<const gp::Descriptor*> all;
  std::function<void(const gp::Descriptor*)> collect = [&](const gp::Descriptor* m) {
    all.push_back(m);
    // Map entry messages are nested types too, so this recursion also picks up the ones
    // libprotobuf generates for map fields.
    for (int i = 0; i < m->nested_type_count(); ++i) collect(m->nested_type(i));
    for (int i = 0; i < m->enum_type_count(); ++i) addEnum(m->enum_type(i));
  };
  for (const auto* fd : built) {
    for (int i = 0; i < fd->message_type_count(); ++i) collect(fd->message_type(i));
    for (int i = 0; i < fd->enum_type_count(); ++i) addEnum(fd->enum_type(i));
  }
  // Two passes: every message exists before fields point at them.
  for (const auto* m : all) {
    auto info = std::make_unique<MessageInfo>();
    info->fullName = Dotted(m->full_name());
    info->name = m->name();
    info->proto3 = m->file()->syntax() == gp::FileDescriptor::SYNTAX_PROTO3;
    info->mapEntry = m->options().map_entry();
    messages[info->fullName] = std::move(info);
  }
  // Returns the entry for a message type, creating an empty one if the type was not among the
  // built files. The pointer stays good as the map grows, because each MessageInfo has its own
  // heap allocation.
  auto placeholder = [&](const gp::Descriptor* d) -> MessageInfo* {
    const std::string name = Dotted(d->full_name());
    auto& slot = messages[name];
    if (!slot) {
      slot = std::make_unique<MessageInfo>();
      slot->fullName = name;
      slot->name = d->name();
      slot->placeholder = true;
    }
    return slot.get();
  };
  for (const auto* m : all) {
    MessageInfo& info = *messages[Dotted(m->full_name())];
    for (int i = 0; i < m->oneof_decl_count(); ++i) {
      const auto* o = m->oneof_decl(i);
      // A proto3 optional field sits in a synthetic oneof of its own; it is not something the
      // schema declared, so it is skipped.
      if (o->is_synthetic()) continue;
      info.oneofs.push_back({o->name(), Intern(o->name()), {}});
    }
    std::vector<const gp::FieldDescriptor*> fields;
    for (int i = 0; i < m->field_count(); ++i) {
      // Filtering comes before any index is assigned, so a hidden field leaves no gap in fields or
      // in the oneof member lists.
      if (hiddenFields_.count({info.fullName, m->field(i)->name()})) continue;
      fields.push_back(m->field(i));
    }
    std::sort(fields.begin(), fields.end(),
              [](auto* a, auto* b) { return a->number() < b->number(); });
    for (const auto* fd : fields) {
      FieldInfo f;
      f.name = fd->name();
      f.nameRef = Intern(fd->name());
      f.number = fd->number();
      f.kind = KindOf(fd->type());
      f.repeated = fd->is_repeated();
      f.packed = fd->is_packed();
      f.isMap = fd->is_map();
      f.required = fd->is_required();
      f.hasPresence = fd->has_presence();
      if (const auto* o = fd->real_containing_oneof()) {
        // Counts the real oneofs before this one, to match the positions in info.oneofs, where
        // synthetic ones were left out.
        int index = 0;
        for (int k = 0; k < o->index(); ++k) {
          if (!m->oneof_decl(k)->is_synthetic()) ++index;
        }
        f.oneof = index;
      }
      if (fd->message_type()) {
        f.message = placeholder(fd->message_type());
        f.typeName = Dotted(fd->message_type()->full_name());
      } else if (fd->enum_type()) {
        f.typeName = Dotted(fd->enum_type()->full_name());
      } else {
        f.typeName = fd->type_name();
      }
      // True only for a default written in the schema; otherwise the default members keep their
      // zero values.
      if (fd->has_default_value()) {
        f.hasDefault = true;
        switch (fd->cpp_type()) {
          case gp::FieldDescriptor::CPPTYPE_INT32:
            f.defaultInt = fd->default_value_int32();
            break;
          case gp::FieldDescriptor::CPPTYPE_INT64:
            f.defaultInt = fd->default_value_int64();
            break;
          case gp::FieldDescriptor::CPPTYPE_UINT32:
            f.defaultUint = fd->default_value_uint32();
            break;
          case gp::FieldDescriptor::CPPTYPE_UINT64:
            f.defaultUint = fd->default_value_uint64();
            break;
          case gp::FieldDescriptor::CPPTYPE_DOUBLE:
            f.defaultNumber = fd->default_value_double();
            break;
          case gp::FieldDescriptor::CPPTYPE_FLOAT:
            f.defaultNumber = fd->default_value_float();
            break;
          case gp::FieldDescriptor::CPPTYPE_BOOL:
            f.defaultBool = fd->default_value_bool();
            break;
          case gp::FieldDescriptor::CPPTYPE_STRING:
            f.defaultString = fd->default_value_string();
            break;
          case gp::FieldDescriptor::CPPTYPE_ENUM:
            // Both number and name are kept, so the default can be given either way.
            f.defaultEnum = fd->default_value_enum()->number();
            f.defaultString = fd->default_value_enum()->name();
            break;
          default:
            break;
        }
      }
      const int index = static_cast<int>(info.fields.size());
      if (f.oneof >= 0) info.oneofs[static_cast<size_t>(f.oneof)].members.push_back(index);
      // Small numbers use a direct table where 0 means no field, hence index + 1. If the first
      // field has number 5, the table grows to six slots and slot 5 holds 1. Larger numbers go to
      // the hash map, which stores the plain index.
      if (f.number < 256) {
        if (info.byNumberSmall.size() <= static_cast<size_t>(f.number)) {
          info.byNumberSmall.resize(static_cast<size_t>(f.number) + 1, 0);
        }
        info.byNumberSmall[static_cast<size_t>(f.number)] = static_cast<int16_t>(index + 1);
      } else {
        info.byNumberLarge[f.number] = index;
      }
      info.fields.push_back(std::move(f));
    }
  }
  // Enums are resolved by name after all are known (placeholders of unknown imports stay null:
  // such fields read and write numbers).
  for (auto& [name, info] : messages) {
    // Runs before hidden types are taken out of enums, so a field of a hidden enum still gets its
    // pointer.
    for (auto& f : info->fields) {
      if (f.kind == Kind::Enum) {
        auto it = enums.find(f.typeName);
        f.enumType = it == enums.end() ? nullptr : it->second.get();
      }
    }
  }
  // While an encode or decode is running, the old tables must outlive it, so ownership moves to
  // the retired lists. Otherwise earlier retirees are freed here, and the current tables go when
  // messages_ and enums_ are overwritten below.
  if (busy > 0) {
    for (auto& [n, m] : messages_) retired_.push_back(std::move(m));
    for (auto& [n, e] : enums_) retiredEnums_.push_back(std::move(e));
  } else {
    retired_.clear();
    retiredEnums_.clear();
  }
  // A hidden type loses its name but stays alive for the fields that use it.
  for (const auto& hidden : hiddenTypes_) {
    // Must come after the retired lists are cleared above, or these objects would be freed while
    // the new fields still point at them.
    if (auto it = messages.find(hidden); it != messages.end()) {
      retired_.push_back(std::move(it->second));
      messages.erase(it);
    }
    if (auto it = enums.find(hidden); it != enums.end()) {
      retiredEnums_.push_back(std::move(it->second));
      enums.erase(it);
    }
  }
  messages_ = std::move(messages);
  enums_ = std::move(enums);
  files_ = std::move(files);
  // Tells PushNames and CheckMessage that their cached tables belong to an older schema.
  ++generation_;
  return true;
}

}  // namespace lua::pb
