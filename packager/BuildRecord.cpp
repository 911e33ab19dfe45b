#include "engine/io/AtomicFile.h"
#include "packager/BuildRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "packager/FileRead.h"
#include "util/Utils.h"

namespace packager {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kRecordName = ".keelpack";
constexpr const char* kJournalName = ".keelpack-journal";
constexpr const char* kJournalMark = "keelpack journal";

std::string DigestOf(const std::string& bytes) {
  return Utils::GetMd5(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Reads a record without making a document of it: as a document, a record of 30,000 outputs
// is some 100,000 allocations, parsed to be thrown away. Only the places a record has are
// read; anything else is passed over, and an entry without both digests is no entry.
class RecordReader {
 public:
  std::map<std::string, BuildRecord::Output> bundles;
  std::optional<std::string> platform;
  std::optional<int64_t> version;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t v) {
    if (AtTop("version")) version = v;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (AtTop("version") && v <= static_cast<uint64_t>(INT64_MAX)) {
      version = static_cast<int64_t>(v);
    }
    return true;
  }
  bool number_float(json::number_float_t, const std::string&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool string(std::string& s) {
    if (AtTop("platform")) {
      platform = std::move(s);
    } else if (InEntry()) {
      if (keys_[3] == "input") entry_.input = std::move(s), hasInput_ = true;
      if (keys_[3] == "output") entry_.output = std::move(s), hasOutput_ = true;
    }
    return true;
  }
  bool start_object(size_t) { return Open(true); }
  bool start_array(size_t) { return Open(false); }
  bool key(std::string& k) {
    if (depth_ < kDepth) keys_[depth_] = std::move(k);
    return true;
  }
  bool end_object() {
    if (InEntry() && hasInput_ && hasOutput_) bundles[keys_[2]] = std::move(entry_);
    return Close();
  }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Containers are counted from 1 (the record itself); levels beyond the entries' fields
  // are only counted.
  static constexpr int kDepth = 4;

  bool Open(bool isObject) {
    ++depth_;
    if (depth_ < kDepth) {
      objects_[depth_] = isObject;
      keys_[depth_].clear();
    }
    if (depth_ == 3) {
      entry_ = {};
      hasInput_ = hasOutput_ = false;
    }
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  bool AtTop(const char* key) const { return depth_ == 1 && objects_[1] && keys_[1] == key; }
  // Directly inside an entry: record -> "bundles" -> name -> field.
  bool InEntry() const {
    return depth_ == 3 && objects_[1] && objects_[2] && objects_[3] && keys_[1] == "bundles";
  }

  int depth_ = 0;
  bool objects_[kDepth] = {};
  std::string keys_[kDepth];
  BuildRecord::Output entry_;
  bool hasInput_ = false;
  bool hasOutput_ = false;
};

// A string as JSON writes it. Names and digests are nearly always plain, which is written as
// it stands; anything else goes through the JSON library, which escapes it and refuses what
// is not UTF-8.
void AppendQuoted(std::string& out, const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
      out += json(s).dump();
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}

}  // namespace

BuildRecord::BuildRecord(fs::path out, std::string platform, int formatVersion)
    : recordFile_(out / kRecordName),
      journalFile_(out / kJournalName),
      platform_(std::move(platform)),
      formatVersion_(formatVersion) {}

BuildRecord::BuildRecord(BuildRecord&& other) noexcept
    : recordFile_(std::move(other.recordFile_)),
      journalFile_(std::move(other.journalFile_)),
      platform_(std::move(other.platform_)),
      formatVersion_(other.formatVersion_),
      journalHeader_(std::move(other.journalHeader_)),
      journalContinues_(other.journalContinues_),
      journal_(other.journal_),
      previous_(std::move(other.previous_)),
      next_(std::move(other.next_)) {
  other.journal_ = -1;
}

BuildRecord::~BuildRecord() {
  CloseJournal();
}

BuildRecord BuildRecord::Load(const fs::path& out, const std::string& platform, int formatVersion) {
  BuildRecord r(out, platform, formatVersion);
  const std::optional<std::string> bytes = ReadFileIfAny(r.recordFile_);
  if (bytes) {
    RecordReader reader;
    if (json::sax_parse(bytes->begin(), bytes->end(), &reader) && reader.platform == platform &&
        reader.version == formatVersion) {
      r.previous_ = std::move(reader.bundles);
    }
  }
  r.journalHeader_ =
      json::array({kJournalMark, bytes ? DigestOf(*bytes) : "", platform, formatVersion}).dump() +
      "\n";

  // A journal extending this very record: the outputs an interrupted build wrote after it.
  const std::optional<std::string> journal = ReadFileIfAny(r.journalFile_);
  if (journal && journal->compare(0, r.journalHeader_.size(), r.journalHeader_) == 0) {
    r.journalContinues_ = true;
    size_t at = r.journalHeader_.size();
    while (at < journal->size()) {
      size_t end = journal->find('\n', at);
      if (end == std::string::npos) end = journal->size();
      const json line =
          json::parse(journal->begin() + static_cast<std::ptrdiff_t>(at),
                      journal->begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
      if (line.is_array() && line.size() == 3 && line[0].is_string() && line[1].is_string() &&
          line[2].is_string()) {
        r.previous_[line[0].get<std::string>()] = {line[1].get<std::string>(),
                                                   line[2].get<std::string>()};
      }
      at = end + 1;
    }
  }
  return r;
}

const BuildRecord::Output* BuildRecord::Previous(const std::string& name) const {
  auto it = previous_.find(name);
  return it == previous_.end() ? nullptr : &it->second;
}

void BuildRecord::Record(const std::string& name, Output output, bool written) {
  if (written) Append(json::array({name, output.input, output.output}).dump() + "\n");
  next_[name] = std::move(output);
}

std::vector<std::string> BuildRecord::Gone() const {
  std::vector<std::string> gone;
  for (const auto& [name, o] : previous_) {
    if (!next_.count(name)) gone.push_back(name);
  }
  return gone;
}

void BuildRecord::Append(const std::string& line) {
  if (journal_ < 0) {
    std::error_code ec;
    fs::create_directories(journalFile_.parent_path(), ec);
    // Appending to a journal that still extends the record keeps what the interrupted build
    // knew; anything else starts over from the header.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (journalContinues_ ? O_APPEND : O_TRUNC);
    journal_ = ::open(journalFile_.c_str(), flags, 0644);
    if (journal_ < 0) {
      throw std::runtime_error("cannot write " + journalFile_.string() + ": " +
                               std::strerror(errno));
    }
    // After a line cut short, a fresh line; the cut one stays unreadable, as it should.
    Append(journalContinues_ ? "\n" : journalHeader_);
  }
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(journal_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw std::runtime_error("cannot write " + journalFile_.string() + ": " +
                               std::strerror(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void BuildRecord::CloseJournal() {
  if (journal_ >= 0) ::close(journal_);
  journal_ = -1;
}

void BuildRecord::Commit() {
  // The layout of the JSON library's dump with an indent of one, which earlier builds wrote:
  // the record of an unchanged build stays byte for byte what it was.
  std::string text = "{\n \"bundles\": ";
  if (next_.empty()) {
    text += "{}";
  } else {
    text.reserve(next_.size() * (3 * 64 + 40));
    text += "{\n";
    size_t left = next_.size();
    for (const auto& [name, o] : next_) {
      text += "  ";
      AppendQuoted(text, name);
      text += ": {\n   \"input\": ";
      AppendQuoted(text, o.input);
      text += ",\n   \"output\": ";
      AppendQuoted(text, o.output);
      text += --left ? "\n  },\n" : "\n  }\n";
    }
    text += " }";
  }
  text += ",\n \"platform\": ";
  AppendQuoted(text, platform_);
  text += ",\n \"version\": " + std::to_string(formatVersion_) + "\n}";
  engine::io::WriteFileAtomically(recordFile_, text, {.makeFolders = true, .durable = false});
  // Spent: it extends the record just replaced, so even left behind it would be ignored.
  CloseJournal();
  std::error_code ec;
  fs::remove(journalFile_, ec);
}

}  // namespace packager
