#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "engine/testing/TempDir.h"
#include "hotfix/FileMd5.h"
#include "hotfix/UpdateThread.h"
#include "util/Utils.h"

namespace {

using hotfix::FileMd5;
using hotfix::UpdateThread;

std::string PieceBytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + (i >> 9));
  return s;
}

std::string Md5Of(const std::string& bytes) {
  return Utils::GetMd5(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Writes `bytes` from `at` in pieces of `piece`, as a web worker hands a body over.
void WriteInPieces(FileMd5& d, uint64_t at, const std::string& bytes, size_t piece) {
  for (size_t i = 0; i < bytes.size(); i += piece) {
    d.Write(at + i, std::string_view(bytes).substr(i, piece));
  }
}

TEST(FileMd5, ALaneHashesTheSameDigestAsTheWriterWouldForSmallAndLargeFiles) {
  auto lane = std::make_shared<UpdateThread>();
  for (const size_t size : {size_t{0}, size_t{8192}, size_t{3u << 20}}) {
    SCOPED_TRACE(size);
    const std::string file = PieceBytes(size, 'a');
    auto inPlace = std::make_shared<FileMd5>();
    auto onLane = std::make_shared<FileMd5>();
    onLane->HashOn(lane);
    WriteInPieces(*inPlace, 0, file, 16384);
    WriteInPieces(*onLane, 0, file, 16384);
    EXPECT_EQ(onLane->Covered(), size);
    EXPECT_EQ(inPlace->Hex(), Md5Of(file));
    EXPECT_EQ(onLane->Hex(), Md5Of(file));
    // Asked halfway, the digest goes on afterwards.
    WriteInPieces(*onLane, size, "tail", 2);
    EXPECT_EQ(onLane->Hex(), Md5Of(file + "tail"));
  }
}

TEST(FileMd5, ALaneDigestStartsOverLosesTrackAndOutlivesItsLaneAsTheWritersDoes) {
  const std::string first = PieceBytes(1u << 20, 'x');
  const std::string second = PieceBytes(600000, 'y');
  auto lane = std::make_shared<UpdateThread>();
  auto d = std::make_shared<FileMd5>();
  d->HashOn(lane);

  // A whole reply sent again from byte 0 starts the digest over.
  WriteInPieces(*d, 0, first, 65536);
  WriteInPieces(*d, 0, second, 65536);
  EXPECT_EQ(d->Hex(), Md5Of(second));

  // A piece anywhere but where the digest stands loses it.
  d->Write(second.size() + 10, "gap");
  EXPECT_TRUE(d->Lost());
  EXPECT_EQ(d->Hex(), "");
  d->Reset();
  EXPECT_FALSE(d->Lost());

  // Pieces given to a lane that goes before it got to them are still in the digest.
  WriteInPieces(*d, 0, first, 65536);
  lane.reset();
  WriteInPieces(*d, first.size(), second, 65536);
  EXPECT_EQ(d->Hex(), Md5Of(first + second));

  // A digest no shared_ptr owns hashes in place.
  FileMd5 plain;
  plain.HashOn(std::make_shared<UpdateThread>());
  WriteInPieces(plain, 0, first, 65536);
  EXPECT_EQ(plain.Hex(), Md5Of(first));
}

TEST(FileMd5, PrimeReadsWhatAnEarlierRunLeftThenGoesOnWithTheLane) {
  keel::testing::TempDir dir("file-md5");
  const std::string bytes = PieceBytes(700000, 'p');
  dir.Write("part.ab", bytes.substr(0, 300000));
  auto lane = std::make_shared<UpdateThread>();
  auto d = std::make_shared<FileMd5>();
  d->HashOn(lane);
  ASSERT_TRUE(d->Prime(dir / "part.ab", 300000));
  EXPECT_EQ(d->Covered(), 300000u);
  WriteInPieces(*d, 300000, bytes.substr(300000), 16384);
  EXPECT_EQ(d->Hex(), Md5Of(bytes));
  EXPECT_FALSE(d->Prime(dir / "missing.ab", 10));
  EXPECT_TRUE(d->Lost());
}

}  // namespace
