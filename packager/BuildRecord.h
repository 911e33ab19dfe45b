// The build record: for every output of the last build, the digest of what it was made from
// and the digest of its bytes, so that the next build rewrites only what changed.
//
// OUT/.keelpack is the record of the last build that finished: JSON, the outputs by name with
// the build's platform and format version. It is written once, when a build ends. While a
// build runs, every output it writes is appended to OUT/.keelpack-journal as one line, the
// moment the file is in place, so an interrupted build loses nothing: the next one reads the
// record and replays the journal over it. The journal's first line names the record it
// extends (the MD5 of the record's bytes, with the platform and format version), so a journal
// left behind by a build that did finish (stopped between writing its record and removing the
// journal) no longer matches and is ignored. A line cut short by a kill does not parse and is
// skipped; the record knows less, which costs a rebuild of that output, never a wrong one.
//
// Why not rewrite the whole record after each output: that made a build of n outputs
// serialise and copy n records of up to n entries, quadratic in the size of the content
// (minutes for a game's tens of thousands of assets). A journal line costs the same at ten
// outputs as at thirty thousand, and the record is serialised once per build.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace packager {

class BuildRecord {
 public:
  struct Output {
    std::string input;   // digest of everything the bytes are made from
    std::string output;  // digest of the bytes
    bool operator==(const Output&) const = default;
  };

  // What the last build of `platform` with format `formatVersion` left in `out`. A missing,
  // damaged or foreign record (another platform or format) is an empty one: it costs a full
  // rebuild, nothing else.
  static BuildRecord Load(const std::filesystem::path& out, const std::string& platform,
                          int formatVersion);

  BuildRecord(BuildRecord&& other) noexcept;
  BuildRecord& operator=(BuildRecord&&) = delete;
  BuildRecord(const BuildRecord&) = delete;
  ~BuildRecord();

  // What the last build recorded for `name`; null when it knew nothing of it.
  const Output* Previous(const std::string& name) const;

  // Records `name` as this build leaves it. `written`: the build has just put a new file in
  // place, which goes to the journal at once. Raises std::runtime_error when the journal
  // cannot be written.
  void Record(const std::string& name, Output output, bool written);

  // The outputs the last build recorded and this one did not, by name.
  std::vector<std::string> Gone() const;

  // Writes the record of this build (exactly the outputs recorded) and ends the journal; the
  // last call of a build. Raises std::runtime_error when the record cannot be written.
  void Commit();

 private:
  BuildRecord(std::filesystem::path out, std::string platform, int formatVersion);
  void Append(const std::string& line);
  void CloseJournal();

  std::filesystem::path recordFile_;
  std::filesystem::path journalFile_;
  std::string platform_;
  int formatVersion_;
  std::string journalHeader_;      // the first line a journal extending the record must have
  bool journalContinues_ = false;  // the journal on disk extends the record: append to it
  int journal_ = -1;               // open once this build has written its first output
  std::map<std::string, Output> previous_;
  std::map<std::string, Output> next_;
};

}  // namespace packager
