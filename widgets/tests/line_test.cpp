/*
 * Checks what lines put into a frame by running the player and reading back the recorded batches,
 * mostly as a flat list of x coordinates. Creating a line, or changing it with a setter, registers
 * it with the one DrawLines instance on the LineCamera, and each later frame draws what is
 * registered there. Registration outlives the test's pointers, so tests that need a fresh start
 * clear the line or the whole instance first. Refused values are followed through the log as well
 * as through the vertices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/assets/Material.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/render/Camera.h"
#include "engine/render/Gl.h"
#include "widgets/Line.h"
#include "widgets/tests/WidgetTestSupport.h"

namespace {

using Helper::Line;
using Helper::LineType;
using widgets_test::MakeChild;
using widgets_test::WidgetTest;

// The camera path City/Cameras/LineCamera has to exist before a test creates its first line, as
// that first registration throws without it. Building it in the constructor puts it ahead of each
// test body.
class Lines : public WidgetTest {
 protected:
  Lines() {
    auto city = engine::SceneObject::Create("City");
    auto cameras = MakeChild("Cameras", *city, false);
    lineCamera = MakeChild("LineCamera", *cameras, false);
    lineCamera->AddComponent<engine::Camera>();
  }
  // The x coordinates the last frame's line batch emitted.
  std::vector<float> EmittedX() {
    // Each call advances the player by one frame, so the result shows the state of the lines now
    // and not what an earlier frame drew. Vertices of several batches would be joined in batch
    // order.
    player.RunFrames(1);
    std::vector<float> xs;
    for (const auto& b : engine::Gl::FrameBatches()) {
      for (const auto& v : b.vertices) xs.push_back(v.position.x);
    }
    return xs;
  }
  // The points are held through a shared pointer, so a line and a test can hold the same array and
  // see each other's changes to it.
  static Helper::Points Pts(std::vector<engine::Vector3> p) {
    return std::make_shared<std::vector<engine::Vector3>>(std::move(p));
  }
  std::shared_ptr<engine::SceneObject> lineCamera;
};

// A dashed segment gives one vertex at each multiple of the length and one at its end: length 3
// over 10 units gives 0, 3, 6, 9 and then 10. A normal line gives two vertices a segment, so the
// inner point 1 appears twice.
TEST_F(Lines, NormalAndDashedLinesEmitTheirSegments) {
  struct Case {
    LineType type;
    std::vector<engine::Vector3> points;
    float length;
    std::vector<float> xs;
  } cases[] = {
      {LineType::Normal, {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}, 1, {0, 1, 1, 3}},  // two segments
      {LineType::Dashed, {{0, 0, 0}, {10, 0, 0}}, 2, {0, 2, 4, 6, 8, 10}},
      {LineType::Dashed, {{0, 0, 0}, {10, 0, 0}}, 3, {0, 3, 6, 9, 10}},
      {LineType::Dashed,
       {{0, 0, 0}, {4, 0, 0}, {4, 0, 0}},
       3,
       {0, 3, 4, 4, 4}},  // a zero-length segment
  };
  for (const auto& c : cases) {
    auto line = Line::Create(c.type, Pts(c.points), c.length);
    EXPECT_EQ(EmittedX(), c.xs);
    // Letting the pointer go does not unregister the line, so without this the next case would
    // also read this case's vertices.
    line->Clear();
  }
  EXPECT_TRUE(EmittedX().empty()) << "no line, no batch";
}

TEST_F(Lines, AllLinesShareOneWhiteBatchWithTheLineMaterial) {
  auto a = Line::Create();  // the default points (0,0,0) - (1,0,0)
  auto b = Line::Create(LineType::Normal, Pts({{5, 0, 0}, {6, 0, 0}}), 1);
  player.RunFrames(1);
  auto batches = engine::Gl::FrameBatches();
  // Stops the test here if nothing was drawn, since the lines below index the first batch.
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].vertices.size(), 4u);
  for (const auto& v : batches[0].vertices) EXPECT_EQ(v.color, (engine::Color{1, 1, 1, 1}));
  ASSERT_TRUE(batches[0].material);
  EXPECT_EQ(batches[0].material->GetShader()->Name(), "Helper/DrawLines");
  EXPECT_EQ(batches[0].material->GetHideFlags(), engine::HideFlags::HideAndDontSave);
  EXPECT_EQ(batches[0].pass, 0);
  EXPECT_EQ(lineCamera->GetComponents<Helper::DrawLines>().size(), 1u) << "one instance";

  a.reset();  // a registered line lives on without the script
  EXPECT_EQ(Helper::DrawLines::Instance().Count(), 2u);
  Helper::DrawLines::Instance().Clear();
  EXPECT_TRUE(EmittedX().empty());
}

TEST_F(Lines, RefusalsAreLoggedAndKeepTheEarlierRoutine) {
  engine::LogCapture log;
  // A length of 0 is refused like a negative one. The object is still created, but no routine is
  // registered, so the frame stays empty.
  auto dashed0 = Line::Create(LineType::Dashed, Pts({{0, 0, 0}, {1, 0, 0}}), 0);
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "Length can't less than 0 in dashed mode!"));
  EXPECT_TRUE(EmittedX().empty());

  // The length 2 has no effect on a normal line, but it is kept and decides the dashes once the
  // line turns dashed below.
  auto line = Line::Create(LineType::Normal, Pts({{0, 0, 0}, {10, 0, 0}}), 2);
  log.Clear();
  // The setter stores the new array before it is refused. The routine registered earlier reads the
  // line's current points, and one point makes no segment.
  line->SetPoints(Pts({{1, 1, 1}}));
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "Points' length can't less than 2!"));
  EXPECT_TRUE(Helper::DrawLines::Instance().IsRegistered(line.get())) << "the old routine stays";
  EXPECT_TRUE(EmittedX().empty()) << "and reads the one-point array: nothing to draw";

  line->SetType(LineType::Dashed);  // points are still one: refused
  // The refused SetType still stored its type, so this call registers a dashed line with the
  // length 2 given at creation: 0, 2, 4 and so on to 10.
  line->SetPoints(Pts({{0, 0, 0}, {10, 0, 0}}));
  EXPECT_EQ(EmittedX(), (std::vector<float>{0, 2, 4, 6, 8, 10}));
  log.Clear();
  // The line stores -1, as GetLength shows, while the registered routine goes on with its own
  // length of 2. Points are read afresh at drawing, the length is not.
  line->SetLength(-1);
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "Length can't less than 0 in dashed mode!"));
  EXPECT_EQ(line->GetLength(), -1);
  EXPECT_EQ(EmittedX(), (std::vector<float>{0, 2, 4, 6, 8, 10}))
      << "drawn with the last accepted length";
  line->SetLength(5);
  EXPECT_EQ(EmittedX(), (std::vector<float>{0, 5, 10}));

  log.Clear();
  line->SetType(LineType::Dashed);  // unchanged: nothing happens
  EXPECT_EQ(log.Lines().size(), 0u);
  auto same = line->GetPoints();
  (*same)[1] = {20, 0, 0};  // the same array, changed in place: read afresh
  line->SetPoints(same);
  EXPECT_EQ(EmittedX(), (std::vector<float>{0, 5, 10, 15, 20}));
}

TEST_F(Lines, TinyDashesFarAwayStillEnd) {
  // Floats near 1e8 are 8 apart, so 1e8 + 1 rounds back to 1e8. A loop that added the dash length
  // to the position would never advance, which makes returning from the frame the real check here.
  auto line = Line::Create(LineType::Dashed, Pts({{1e8f, 0, 0}, {1e8f + 64, 0, 0}}), 1);
  EXPECT_FALSE(EmittedX().empty());
}

TEST_F(Lines, LinesAreDrawnInRegistrationOrder) {
  // Lines whose addresses fall in the opposite order to their registration: the batch must
  // follow the registration, whatever the allocator did.
  std::vector<std::shared_ptr<Line>> lines;
  for (int i = 0; i < 6; ++i) {
    lines.push_back(Line::Create(LineType::Normal, Pts({{0, 0, 0}, {1, 0, 0}}), 1));
  }
  // Comparing shared pointers compares addresses, so this puts the highest address first. Clear
  // then drops the registrations made at creation, and the SetPoints calls below register the
  // lines again in this sorted order.
  std::sort(lines.begin(), lines.end(), std::greater<>());
  Helper::DrawLines::Instance().Clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    const float x = static_cast<float>(10 * i);
    lines[i]->SetPoints(Pts({{x, 0, 0}, {x + 1, 0, 0}}));
  }
  EXPECT_EQ(EmittedX(), (std::vector<float>{0, 1, 10, 11, 20, 21, 30, 31, 40, 41, 50, 51}));

  // A line that registers again keeps its place; one cleared and registered again goes last.
  lines[0]->SetType(LineType::Dashed);
  lines[1]->Clear();
  lines[1]->SetPoints(Pts({{100, 0, 0}, {101, 0, 0}}));
  // The first line is now dashed with length 1 over a single unit, which still gives 0 and 1. Its
  // vertices are unchanged, so the comparison tests its place alone.
  EXPECT_EQ(EmittedX(), (std::vector<float>{0, 1, 20, 21, 30, 31, 40, 41, 50, 51, 100, 101}));

  // So an odd dashed line's last vertex pairs with the first vertex of the line registered
  // after it, every frame the same.
  Helper::DrawLines::Instance().Clear();
  auto odd = Line::Create(LineType::Dashed, Pts({{0, 0, 0}, {10, 0, 0}}), 3);  // 0 3 6 9 10
  auto next = Line::Create(LineType::Normal, Pts({{20, 0, 0}, {21, 0, 0}}), 1);
  for (int frame = 0; frame < 2; ++frame) {
    player.RunFrames(1);
    const auto batches = engine::Gl::FrameBatches();
    ASSERT_EQ(batches.size(), 1u);
    // Five vertices from the dashed line and two from the normal one, so indices 4 and 5 form the
    // pair that joins the two lines.
    ASSERT_EQ(batches[0].vertices.size(), 7u);
    EXPECT_EQ(batches[0].vertices[4].position.x, 10);
    EXPECT_EQ(batches[0].vertices[5].position.x, 20);
  }
}

TEST_F(Lines, TinyDashesAreBoundedPerSegmentAndWarnedOnce) {
  engine::LogCapture log;
  // At this length 100 units would need a million dashes, so the cap applies. The second segment
  // of 50 units is over the cap too, which lets the test split the batch in half.
  auto line = Line::Create(LineType::Dashed, Pts({{0, 0, 0}, {100, 0, 0}, {100, 50, 0}}), 0.0001f);
  EXPECT_TRUE(log.Lines().empty()) << "the length itself is a valid one";
  for (int frame = 0; frame < 2; ++frame) {
    player.RunFrames(1);
    const auto batches = engine::Gl::FrameBatches();
    ASSERT_EQ(batches.size(), 1u);
    const auto& v = batches[0].vertices;
    ASSERT_LE(v.size(), 2 * (Line::kMaxDashesPerSegment + 2));
    ASSERT_GE(v.size(), 2 * Line::kMaxDashesPerSegment);
    // The first segment's boundaries (half the batch: both segments are capped alike) stay
    // evenly spaced along it, from end to end.
    const size_t first = v.size() / 2;
    EXPECT_EQ(v.front().position, (engine::Vector3{0, 0, 0}));
    EXPECT_EQ(v[first - 1].position, (engine::Vector3{100, 0, 0}));
    for (size_t i = 1; i < first; ++i) {
      // With 4096 parts the step is about 0.0244, so the tolerance of 0.001 would still reveal a
      // skipped or doubled boundary.
      ASSERT_NEAR(v[i].position.x - v[i - 1].position.x, 100.0f / Line::kMaxDashesPerSegment,
                  1e-3f);
    }
  }
  std::vector<std::string> warnings;
  for (const auto& l : log.Lines()) warnings.push_back(l.message);
  // Two capped segments drawn over two frames give four chances to warn, and the one message names
  // the first segment's length of 100.
  ASSERT_EQ(warnings.size(), 1u) << "once, not every frame";
  EXPECT_EQ(log.Lines()[0].type, engine::LogType::Warning);
  EXPECT_EQ(warnings[0],
            "Line: dash length 0.0001 is too short for a segment of 100: split into 4096 dashes "
            "and gaps");

  log.Clear();
  line->SetLength(2);  // a sensible length again: exact dashes, no warning
  // 100 / 2 makes 50 steps and 51 boundaries, and 50 / 2 makes 25 steps and 26 boundaries.
  EXPECT_EQ(EmittedX().size(), 51u + 26u);
  EXPECT_TRUE(log.Lines().empty());
}

// A plain TEST, because the fixture's constructor would supply the camera whose absence is tested.
TEST(LinesWithoutCamera, TheFirstRegistrationFails) {
  engine::Player player;
  EXPECT_THROW(Line::Create(), engine::InvalidOperationError);
}

}  // namespace
