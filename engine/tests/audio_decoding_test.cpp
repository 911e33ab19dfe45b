/*
 * Feeds WAV and Ogg Vorbis files to DecodeAudio and compares the 16-bit interleaved samples, the
 * channel count and the rate that come out. A good file gives a sample object, possibly with no
 * frames in it; a damaged or unsupported one gives null samples and an error text saying why.
 * Small WAV files are assembled in memory, while the Ogg cases start from stored tones that are
 * cut or altered where needed. The last tests follow the same results through AudioClip, first
 * decoded directly and then loaded asynchronously from a bundle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/AudioClip.h"
#include "engine/audio/AudioDecoding.h"
#include "engine/core/Log.h"
#include "engine/player/Player.h"
#include "engine/tests/AssetFixtures.h"
#include "engine/tests/AudioFixtures.h"

namespace engine {
namespace {

using namespace testaudio;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}
// Appends the values just as they lie in memory, which matches the little-endian order of WAV data
// on a little-endian host.
template <class T>
std::string Raw(std::initializer_list<T> values) {
  std::string s;
  for (T v : values) s.append(reinterpret_cast<const char*>(&v), sizeof v);
  return s;
}
// Puts a 16-bit value in the top of a 24-bit sample and 0x7F in the low byte, so 7 becomes
// 0x00077F. The low byte must vanish in decoding; a decoder that took the wrong bytes would not
// give 7 back.
std::string Pcm24(std::initializer_list<int> values16) {
  std::string s;
  for (int v : values16) PutLe(s, (static_cast<uint32_t>(static_cast<int16_t>(v)) << 8) | 0x7F, 3);
  return s;
}
std::string Pcm32(std::initializer_list<int> values16) {
  std::string s;
  // The same idea in 32 bits: 5 becomes 0x00051234, and the lower half must not show in the
  // result.
  for (int v : values16)
    PutLe(s, (static_cast<uint32_t>(static_cast<int16_t>(v)) << 16) | 0x1234, 4);
  return s;
}

TEST(AudioDecoding, WavSampleFormatsBecomeSixteenBitSamples) {
  const float nan = std::nanf("");
  // 8-bit samples are centred on 128 and scaled by 256: 192 gives 64 * 256 = 16384 and 0 gives
  // -32768. Floats are clamped to -1..1, scaled by 32767 and rounded: 0.5 gives 16383.5, so 16384,
  // and -1 gives -32767. With format 0xFFFE the actual format is the last argument of WavFile.
  // Three 16-bit values in stereo make one whole frame, so the third is dropped.
  const struct {
    const char* what;
    std::string file;
    int channels;
    int rate;
    std::vector<int16_t> expect;
  } cases[] = {
      {"pcm8 is unsigned",
       WavFile(1, 1, 8000, 8, Bytes({128, 192, 64, 255, 0})),
       1,
       8000,
       {0, 16384, -16384, 32512, -32768}},
      {"pcm16 stereo keeps left then right",
       WavFile(1, 2, 44100, 16, Raw<int16_t>({1, -2, 300, -400})),
       2,
       44100,
       {1, -2, 300, -400}},
      {"pcm24 keeps the top 16 bits",
       WavFile(1, 1, 48000, 24, Pcm24({7, -7, 32767, -32768})),
       1,
       48000,
       {7, -7, 32767, -32768}},
      {"pcm32 keeps the top 16 bits",
       WavFile(1, 1, 48000, 32, Pcm32({5, -5, 12345})),
       1,
       48000,
       {5, -5, 12345}},
      {"float32, clamped, NaN silent",
       WavFile(3, 1, 16000, 32, Raw<float>({0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -3.0f, nan})),
       1,
       16000,
       {0, 16384, -16384, 32767, -32767, 32767, -32767, 0}},
      {"float64", WavFile(3, 1, 22050, 64, Raw<double>({0.25, -1.0})), 1, 22050, {8192, -32767}},
      {"extensible pcm16",
       WavFile(0xFFFE, 2, 32000, 16, Raw<int16_t>({9, 8, 7, 6}), 1),
       2,
       32000,
       {9, 8, 7, 6}},
      {"extensible float",
       WavFile(0xFFFE, 1, 32000, 32, Raw<float>({-0.5f}), 3),
       1,
       32000,
       {-16384}},
      {"a partial last frame is dropped",
       WavFile(1, 2, 8000, 16, Raw<int16_t>({1, 2, 3})),
       2,
       8000,
       {1, 2}},
      {"no samples", WavFile(1, 1, 8000, 16, ""), 1, 8000, {}},
  };
  for (const auto& c : cases) {
    const DecodedAudio d = DecodeAudio(c.file);
    // Checked even for the file without samples: an empty sound is a valid result with an empty
    // vector, not a failure.
    ASSERT_NE(d.samples, nullptr) << c.what << ": " << d.error;
    EXPECT_EQ(d.samples->channels, c.channels) << c.what;
    EXPECT_EQ(d.samples->frequency, c.rate) << c.what;
    EXPECT_EQ(d.samples->interleaved, c.expect) << c.what;
  }
}

TEST(AudioDecoding, WavChunksBeforeTheFormatAndUnpatchedSizesAreRead) {
  std::string listFirst = WavFile(1, 1, 8000, 16, Raw<int16_t>({11, 12}));
  // Offset 12 is just behind "RIFF", the size and "WAVE", where the first chunk begins. The
  // inserted chunk declares 3 bytes but takes 4, because RIFF pads chunks to an even length; a
  // reader that ignored the padding would miss the chunk after it.
  listFirst.insert(12, std::string("LIST\x03\x00\x00\x00"
                                   "abc\x00",
                                   12));
  std::string unpatched = WavFile(1, 1, 8000, 16, Raw<int16_t>({21, 22, 23}));
  // The size field follows the 4 letters of the chunk name.
  const size_t dataSize = unpatched.find("data") + 4;
  unpatched.replace(dataSize, 4, "\xFF\xFF\xFF\xFF");  // runs past the end
  const struct {
    const char* what;
    std::string file;
    std::vector<int16_t> expect;
  } cases[] = {{"list chunk first", listFirst, {11, 12}},
               {"data size past the end", unpatched, {21, 22, 23}}};
  for (const auto& c : cases) {
    const DecodedAudio d = DecodeAudio(c.file);
    ASSERT_NE(d.samples, nullptr) << c.what << ": " << d.error;
    EXPECT_EQ(d.samples->interleaved, c.expect) << c.what;
  }
}

// Root of the mean square difference between the decoded channel and the tone it was made of,
// as a share of the tone's own root mean square.
double RelativeError(const AudioSamples& s, int channel, double amplitude, double hz) {
  double diff = 0, power = 0;
  for (long long n = 0; n < s.Frames(); ++n) {
    const double want = Tone(amplitude, hz, s.frequency, n);
    // Frames are interleaved, so frame 3 of channel 1 in a stereo sound is at 3 * 2 + 1 = 7.
    // Dividing by 32767 undoes the decoder's scale for floats.
    const double got = s.interleaved[static_cast<size_t>(n * s.channels + channel)] / 32767.0;
    diff += (got - want) * (got - want);
    power += want * want;
  }
  // A tone decoded at half its loudness would give 0.5, and silence 1. With no frames this is 0 /
  // 0, a NaN, which fails the caller's comparison.
  return std::sqrt(diff / power);
}

TEST(AudioDecoding, OggVorbisDecodesToTheToneItWasEncodedFrom) {
  // The frame counts are the lengths times the rates: 6 s * 22050 = 132300 and 0.2 s * 44100 =
  // 8820. Different tones on the stereo channels let a swap show up.
  const struct {
    const char* file;
    int channels;
    int rate;
    long long frames;
    std::vector<std::pair<double, double>> tones;  // amplitude, frequency per channel
  } cases[] = {
      {"tone-mono-22050.ogg", 1, 22050, 132300, {{0.5, 440}}},
      {"tone-stereo-44100.ogg", 2, 44100, 8820, {{0.5, 440}, {0.25, 1000}}},
  };
  for (const auto& c : cases) {
    const DecodedAudio d = DecodeAudio(DataFile(c.file));
    ASSERT_NE(d.samples, nullptr) << c.file << ": " << d.error;
    EXPECT_EQ(d.samples->channels, c.channels) << c.file;
    EXPECT_EQ(d.samples->frequency, c.rate) << c.file;
    EXPECT_EQ(d.samples->Frames(), c.frames) << c.file;
    for (int ch = 0; ch < c.channels; ++ch) {
      const auto [amplitude, hz] = c.tones[static_cast<size_t>(ch)];
      // Vorbis is lossy; a swapped channel, a wrong rate or a shifted start is off by ~100%.
      EXPECT_LT(RelativeError(*d.samples, ch, amplitude, hz), 0.05) << c.file << " channel " << ch;
    }
  }
}

TEST(AudioDecoding, AnOggFileCutInItsLastPageKeepsItsWholePages) {
  const std::string whole = DataFile("tone-mono-22050.ogg");
  const DecodedAudio full = DecodeAudio(whole);
  // Dropping 20 bytes leaves the last page incomplete, so its frames are lost, but the file must
  // still decode.
  const DecodedAudio cut = DecodeAudio(whole.substr(0, whole.size() - 20));
  ASSERT_NE(full.samples, nullptr);
  ASSERT_NE(cut.samples, nullptr) << cut.error;
  EXPECT_GT(cut.samples->Frames(), 0);
  EXPECT_LT(cut.samples->Frames(), full.samples->Frames());
  const auto& a = full.samples->interleaved;
  const auto& b = cut.samples->interleaved;
  // This form of std::equal compares as many samples as the cut file has, which makes it a check
  // for a common start.
  EXPECT_TRUE(std::equal(b.begin(), b.end(), a.begin())) << "the cut file is the whole one's start";
}

// `ogg` with byte `at` of the first packet starting with `marker` replaced, pages re-signed.
std::string Altered(std::string ogg, const std::string& marker, size_t at, char to) {
  // The offset counts from the start of the marker, whose first byte is the packet type. A missing
  // marker throws, as the case would otherwise test an unchanged file.
  const size_t p = ogg.find(marker);
  if (p == std::string::npos) throw std::runtime_error("no " + marker);
  ogg[p + at] = to;
  // Without new checksums the decoder would stop at the page check and not reach the altered
  // packet.
  ResignOggPages(ogg);
  return ogg;
}

TEST(AudioDecoding, DamagedFilesGiveTheirReason) {
  const std::string ogg = DataFile("tone-mono-22050.ogg");
  std::string flipped = ogg;
  // The checksums are left alone here, unlike in the re-signed cases, because the mismatch itself
  // is the expected reason.
  flipped[flipped.size() - 30] ^= 0x10;  // inside the last page: its checksum no longer fits
  std::string badPage = ogg;
  // The search starts at 4 to pass over the first page's own "OggS" at 0. The page it finds starts
  // at byte 58, the position named in the expected message.
  badPage.replace(ogg.find("OggS", 4), 4, "OggX");
  std::string badPacket = ogg;  // the last page's first packet made no audio packet, re-signed
  const size_t last = ogg.rfind("OggS");
  // An Ogg page header has 27 bytes, the last of which counts the segment table entries that
  // follow; the page's data starts after both. In 0xFF the lowest bit of the packet is set, which
  // marks it as not audio in Vorbis.
  badPacket[last + 27 + static_cast<unsigned char>(ogg[last + 26])] = '\xFF';
  ResignOggPages(badPacket);
  std::string wav12 = WavFile(1, 1, 8000, 16, Raw<int16_t>({1}));
  // In this layout the format chunk's data starts at byte 20, which puts the frame size at 32 and
  // the bits per sample at 34, low byte first.
  wav12[34] = 12;  // bits per sample
  std::string shortAlign = WavFile(1, 2, 8000, 16, Raw<int16_t>({1, 2}));
  // Two channels of 2 bytes need a frame of 4.
  shortAlign[32] = 2;  // a frame of 2 bytes for two 16-bit channels
  // The format chunk claims 0x40 = 64 bytes, but only the 16 added below are there.
  std::string fmtPastEnd("RIFF\x20\x00\x00\x00WAVEfmt \x40\x00\x00\x00", 20);
  fmtPastEnd += std::string(16, '\x01');
  // Each reason is only a part of the expected message. The extensible case must report the inner
  // format 2, not 0xFFFE. Cutting a WAV at 36 keeps 12 bytes of file header, 8 of chunk header and
  // 16 of format, so the data chunk is gone.
  const struct {
    const char* what;
    std::string file;
    const char* reason;
  } cases[] = {
      {"empty", "", "not a WAV or Ogg Vorbis file"},
      {"mp3", "ID3\x03\x00\x00\x00\x00\x00\x00", "not a WAV or Ogg Vorbis file"},
      {"adpcm wav", WavFile(2, 1, 8000, 4, "ab"),
       "compressed WAV data (format 2) is not supported"},
      {"extensible adpcm", WavFile(0xFFFE, 1, 8000, 16, "ab", 2),
       "compressed WAV data (format 2) is not supported"},
      {"12-bit wav", wav12, "12-bit PCM WAV data is not supported"},
      {"frame size that does not fit", shortAlign, "damaged WAV format chunk (a sample frame of 2"},
      {"zero channels", WavFile(1, 0, 8000, 16, "ab"), "damaged WAV format chunk"},
      {"format chunk past the end", fmtPastEnd, "damaged WAV format chunk"},
      {"no format chunk", std::string("RIFF\x0c\x00\x00\x00WAVEdata\x00\x00\x00\x00", 20),
       "WAV data before its format chunk"},
      {"no data chunk", WavFile(1, 1, 8000, 16, "").substr(0, 36), "WAV file without a data chunk"},
      {"ogg page checksum", flipped, "(checksum mismatch)"},
      {"ogg page without its capture pattern", badPage, "damaged Ogg page at byte 58"},
      {"ogg header only", std::string("OggS\0\x02", 6), "damaged Ogg page"},
      {"ogg not vorbis", Altered(ogg, "\x01vorbis", 2, 'X'), "Ogg stream is not Vorbis audio"},
      {"damaged setup header", Altered(ogg, "\x05vorbis", 7, '\x7F'),
       "damaged Vorbis setup header"},
      {"audio that stops decoding", badPacket,
       "damaged Vorbis audio: it decodes to 132224 of 132300"},
  };
  for (const auto& c : cases) {
    const DecodedAudio d = DecodeAudio(c.file);
    EXPECT_EQ(d.samples, nullptr) << c.what;
    EXPECT_NE(d.error.find(c.reason), std::string::npos) << c.what << ": " << d.error;
  }
}

TEST(AudioDecoding, ClipsKeepTheirSoundAndLogWhyOneCannotBeRead) {
  auto clip = AudioClip::Decode("Tone", DataFile("tone-stereo-44100.ogg"));
  ASSERT_NE(clip, nullptr);
  // Samples counts frames, not single values: 8820 for a stereo clip of 0.2 s at 44100 Hz.
  EXPECT_EQ(clip->Samples(), 8820);
  EXPECT_EQ(clip->Channels(), 2);
  EXPECT_EQ(clip->Frequency(), 44100);
  EXPECT_FLOAT_EQ(clip->Length(), 0.2f);
  ASSERT_NE(clip->Data(), nullptr);
  EXPECT_EQ(clip->Data()->Frames(), 8820);
  clip->Destroy();
  EXPECT_EQ(clip->Data(), nullptr) << "a destroyed clip lets its sound go";
  // The length outlives the sound data, so it cannot be derived from Data after Destroy.
  EXPECT_EQ(clip->Samples(), 8820);

  LogCapture log;
  EXPECT_EQ(AudioClip::Decode("Bad", WavFile(2, 1, 8000, 4, "ab")), nullptr);
  EXPECT_TRUE(log.Contains(LogType::Error, "Audio clip 'Bad' cannot be read: compressed WAV data"));
}

TEST(AudioDecoding, AClipLoadedAsynchronouslyArrivesDecodedFromTheWorker) {
  Player player;
  auto bundle = AssetBundle::LoadFromMemory(
      testassets::Zip({{"Tone.ogg", DataFile("tone-mono-22050.ogg"), "Sounds/Tone.ogg"},
                       {"Bad.wav", WavFile(2, 1, 8000, 4, "ab"), "Sounds/Bad.wav"}}));
  ASSERT_NE(bundle, nullptr);
  auto tone = bundle->LoadAssetAsync("Tone", AudioClip::StaticType());
  auto bad = bundle->LoadAssetAsync("Bad", AudioClip::StaticType());
  // Both requests have to finish, including the one that fails: it ends as done with a null asset.
  // The assets are read only after this wait.
  ASSERT_TRUE(RunFramesUntil(player, [&] { return tone->IsDone() && bad->IsDone(); }));
  auto clip = As<AudioClip>(tone->asset());
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(clip->Data(), nullptr);
  EXPECT_EQ(clip->Data()->Frames(), 132300);
  EXPECT_EQ(bad->asset(), nullptr);
}

}  // namespace
}  // namespace engine
