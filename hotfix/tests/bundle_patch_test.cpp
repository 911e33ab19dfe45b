/*
 * Tests the patch code and the download rate without a server. The patch tests build a patch from
 * an old and a new bundle, write source and patch to a temporary folder, and apply them there; an
 * empty string from ApplyPatch means success, and other text gives the reason. The rate tests pass
 * in their own time points, so they neither sleep nor depend on the machine's speed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/testing/Noise.h"
#include "engine/testing/TempDir.h"
#include "hotfix/BundlePatch.h"
#include "hotfix/TransferRate.h"
#include "util/Utils.h"

namespace {

using keel::testing::TempDir;

std::string PatchedMd5(const std::string& bytes) {
  return Utils::GetMd5(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The initialiser of `to` reads `from`, so `from` must stay declared first. The replacement is 20
// bytes long, like what it replaces, and the insertion adds 16, so `to` has 300016 bytes and
// everything after byte 200000 is shifted.
struct Versions {
  std::string from = keel::testing::Noise(300000, 1);
  std::string to = [this] {
    std::string t = from;
    t.replace(150000, 20, "a changed line of it");
    return t.insert(200000, "and a line more\n");
  }();
};

TEST(BundlePatch, AppliedToItsSourceItRebuildsTheNewVersionExactly) {
  TempDir dir("bundle-patch");
  const Versions v;
  const std::string patch = hotfix::MakePatch(v.from, v.to);
  EXPECT_LT(patch.size(), 2000u) << "a few bytes changed in 300 KB";
  dir.Write("old.ab", v.from);
  dir.Write("p.patch", patch);
  EXPECT_EQ(hotfix::ApplyPatch(dir / "old.ab", dir / "p.patch", dir / "new.ab", v.to.size(),
                               PatchedMd5(v.to)),
            "");
  EXPECT_TRUE(dir.Read("new.ab") == v.to);
}

// Each case spoils one input and leaves the others right. An empty `why` matches any reason, so
// for those cases only the check for a non-empty answer counts.
TEST(BundlePatch, AnythingThatDoesNotRebuildTheListedBundleLeavesNoFile) {
  TempDir dir("bundle-patch-bad");
  const Versions v;
  const std::string patch = hotfix::MakePatch(v.from, v.to);
  std::string flipped = patch;
  flipped[flipped.size() / 2] ^= 0x20;
  std::string otherSource = v.from;
  // One bit differs and the length stays the same, so the size cannot give the wrong source away.
  otherSource[1000] ^= 1;
  struct Case {
    const char* what;
    std::string source, patch;
    uint64_t size;
    std::string md5;
    const char* why;  // a part of the reason given
  } cases[] = {
      {"a byte of the patch changed", v.from, flipped, v.to.size(), PatchedMd5(v.to), ""},
      {"the patch cut short", v.from, patch.substr(0, patch.size() - 7), v.to.size(),
       PatchedMd5(v.to), ""},
      {"bytes after the patch", v.from, patch + "xyz", v.to.size(), PatchedMd5(v.to),
       "after its frame"},
      {"another source", otherSource, patch, v.to.size(), PatchedMd5(v.to), "MD5"},
      {"the list wants fewer bytes", v.from, patch, v.to.size() - 1, PatchedMd5(v.to), "more than"},
      {"the list wants more bytes", v.from, patch, v.to.size() + 1, PatchedMd5(v.to), "bytes"},
      {"the list wants another digest", v.from, patch, v.to.size(), PatchedMd5("other"), "MD5"},
      {"not a patch at all", v.from, "<html>404</html>", v.to.size(), PatchedMd5(v.to), "decode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("old.ab", c.source);
    dir.Write("p.patch", c.patch);
    const std::string why =
        hotfix::ApplyPatch(dir / "old.ab", dir / "p.patch", dir / "new.ab", c.size, c.md5);
    EXPECT_NE(why, "");
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    // The folder is shared by the cases, so a file left by one would also show up in the next.
    EXPECT_FALSE(std::filesystem::exists(dir / "new.ab"));
  }
}

TEST(BundlePatch, AMissingSourceOrPatchIsReportedByName) {
  TempDir dir("bundle-patch-missing");
  const Versions v;
  dir.Write("p.patch", hotfix::MakePatch(v.from, v.to));
  dir.Write("old.ab", v.from);
  const std::string noSource = hotfix::ApplyPatch(dir / "gone.ab", dir / "p.patch", dir / "new.ab",
                                                  v.to.size(), PatchedMd5(v.to));
  EXPECT_NE(noSource.find("gone.ab"), std::string::npos) << noSource;
  const std::string noPatch = hotfix::ApplyPatch(dir / "old.ab", dir / "gone.patch", dir / "new.ab",
                                                 v.to.size(), PatchedMd5(v.to));
  EXPECT_NE(noPatch.find("gone.patch"), std::string::npos) << noPatch;
  EXPECT_FALSE(std::filesystem::exists(dir / "new.ab"));
}

TEST(TransferRate, FollowsTheLastSecondsAndEstimatesTheRest) {
  using namespace std::chrono_literals;
  // The window is two seconds. The sample at 5 s is therefore measured against the one at 3 s:
  // 20000 bytes in 2 s give 10000 per second.
  hotfix::TransferRate rate(2);
  const auto t0 = hotfix::TransferRate::Clock::time_point{} + 100s;
  rate.Add(t0, 0);
  EXPECT_EQ(rate.BytesPerSecond(), 0) << "one sample is no rate";
  // A negative time stands for "not known"; TimeText turns it into an empty text.
  EXPECT_LT(rate.SecondsFor(100), 0);
  rate.Add(t0 + 50ms, 5000);
  EXPECT_EQ(rate.BytesPerSecond(), 0) << "a twentieth of a second is too short to tell";
  rate.Add(t0 + 1s, 100000);
  EXPECT_DOUBLE_EQ(rate.BytesPerSecond(), 100000);
  EXPECT_DOUBLE_EQ(rate.SecondsFor(250000), 2.5);
  // The network slows down: after the window only the slow part counts.
  rate.Add(t0 + 3s, 120000);
  rate.Add(t0 + 5s, 140000);
  EXPECT_DOUBLE_EQ(rate.BytesPerSecond(), 10000);
  // A download that starts over (fewer bytes done) starts the rate over.
  rate.Add(t0 + 6s, 10);
  EXPECT_EQ(rate.BytesPerSecond(), 0);
}

// Part seconds round up, so 0.2 shows as 1 and not as finished. From an hour on the seconds are
// dropped (3720 s is 1 hour 02 minutes), and hours do not roll over into days: 90000 s is 25
// hours.
TEST(TransferRate, TimeLeftAsTheScreenShowsIt) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{-1, ""},           {0, "0秒"},          {0.2, "1秒"},
               {59, "59秒"},       {60, "1分00秒"},     {185, "3分05秒"},
               {3599, "59分59秒"}, {3720, "1小时02分"}, {90000, "25小时00分"}};
  for (const auto& c : cases) {
    EXPECT_EQ(hotfix::TransferRate::TimeText(c.seconds), c.text) << c.seconds;
  }
}

}  // namespace
