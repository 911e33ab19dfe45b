/*
 * Checks camera projection, the choice of the main camera, line batches drawn after a camera has
 * rendered, and world angles under rotated parents. Tests build scene objects in code and mostly
 * compare results directly; those about drawing also run frames of the fixture's player and then
 * read the batches recorded in the last one. Line drawing goes through state shared by the whole
 * Gl interface, so a batch must be begun, filled and ended in that order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/assets/Material.h"
#include "engine/assets/Shader.h"
#include "engine/core/Errors.h"
#include "engine/render/Camera.h"
#include "engine/render/Gl.h"
#include "engine/render/Renderer.h"
#include "engine/render/Rotation.h"
#include "engine/scene/Transform.h"
#include "engine/tests/UiTestSupport.h"

namespace engine {
namespace {

using testing_support::UiTest;

class Cameras : public UiTest {};

// The default tolerance is wide because it serves pixel coordinates in the hundreds, computed in
// float, as well as angles in degrees. Callers comparing unit vectors pass a tighter one.
void ExpectNear(Vector3 a, Vector3 b, float eps = 1e-2f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

TEST_F(Cameras, OrthographicAndPerspectiveProjectToPixels) {
  auto ortho = SceneObject::Create("Ortho")->AddComponent<Camera>();
  ortho->orthographic = true;
  ortho->orthographicSize = 5;
  ortho->GetTransform().SetPosition({0, 0, -10});
  auto persp = SceneObject::Create("Persp")->AddComponent<Camera>();
  persp->fieldOfView = 60;
  // Half of the 60 degree vertical field of view. At depth 10 the top edge of the view lies 10 *
  // t30 above the axis, and the right edge at that height times the aspect of 0.5625.
  const float t30 = std::tan(30.0f * 3.14159265f / 180.0f);
  auto turned = SceneObject::Create("Turned")->AddComponent<Camera>();
  // No size is set here, so the case that expects 2.8125 units to reach the right edge also pins
  // the default orthographic size: 2.8125 / 0.5625 = 5.
  turned->orthographic = true;
  turned->GetTransform().SetLocalEulerAngles({0, 90, 0});  // looks along +x
  auto half = SceneObject::Create("Half")->AddComponent<Camera>();
  half->orthographic = true;
  // The viewport is the right half of the screen, pixels 540 to 1080, so its centre falls at x =
  // 810.
  half->rect = {0.5f, 0, 0.5f, 1};

  // Screen 1080 x 1920: aspect 0.5625, half width 2.8125 units at size 5.
  struct Case {
    Camera* cam;
    // Both directions are checked from one pair, which works because screen.z carries the depth
    // along the view axis. A camera at z = -10 sees a point at z = 3 at depth 13.
    Vector3 world, screen;
  } cases[] = {
      {ortho.get(), {0, 0, 0}, {540, 960, 10}},
      {ortho.get(), {2.8125f, 5, 0}, {1080, 1920, 10}},
      {ortho.get(), {-1.40625f, -2.5f, 3}, {270, 480, 13}},
      {persp.get(), {0, 0, 10}, {540, 960, 10}},
      {persp.get(), {10 * t30 * 0.5625f, 10 * t30, 10}, {1080, 1920, 10}},
      {persp.get(), {0, -5 * t30, 5}, {540, 0, 5}},
      {turned.get(), {10, 0, 0}, {540, 960, 10}},
      {turned.get(), {10, 0, -2.8125f}, {1080, 960, 10}},  // +x looking, right is -z
      {half.get(), {0, 0, 1}, {810, 960, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cam->Name());
    ExpectNear(c.cam->WorldToScreenPoint(c.world), c.screen);
    ExpectNear(c.cam->ScreenToWorldPoint(c.screen), c.world);
  }
  Ray r = persp->ScreenPointToRay({540, 960});
  ExpectNear(r.direction, {0, 0, 1}, 1e-5f);
}

TEST_F(Cameras, MainIsTheEnabledCameraTaggedMainCamera) {
  auto a = SceneObject::Create("A")->AddComponent<Camera>();
  EXPECT_EQ(Camera::Main(), nullptr);
  auto b = SceneObject::Create("B");
  b->SetTag("MainCamera");
  auto cb = b->AddComponent<Camera>();
  EXPECT_EQ(Camera::Main(), cb.get());
  cb->SetEnabled(false);
  EXPECT_EQ(Camera::Main(), nullptr);
  // The untagged camera was created first but has the greater depth, so finding the other at index
  // 0 shows that depth decides the order, not creation.
  a->depth = 5;
  cb->SetEnabled(true);
  cb->depth = -1;
  auto all = Camera::AllCameras();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], cb.get()) << "by depth";
}

// Draws one white segment per frame after its camera has rendered.
class LineDrawer : public Component {
  KEEL_OBJECT(LineDrawer, Component)
 public:
  int calls = 0;
  const Camera* seen = nullptr;
  void OnPostRender() override {
    ++calls;
    // Kept for the test to read later, since the current camera is null again once the post-render
    // step is over.
    seen = Camera::Current();
    Gl::Begin(GlMode::Lines);
    Gl::Color({1, 1, 1, 1});
    Gl::Vertex({0, 0, 0});
    Gl::Vertex({1, 2, 3});
    Gl::End();
  }
};

TEST_F(Cameras, PostRenderRunsOnEnabledCameraObjectsAndRecordsLineBatches) {
  auto o = SceneObject::Create("LineCamera");
  auto cam = o->AddComponent<Camera>();
  auto drawer = o->AddComponent<LineDrawer>();
  auto elsewhere = SceneObject::Create("NoCamera")->AddComponent<LineDrawer>();
  auto mat = std::make_shared<Material>(Shader::Find("Helper/DrawLines"));
  ASSERT_TRUE(mat->SetPass(0));
  // Set once before the frames run. The batch of the second frame still carries it, so the
  // material holds from one frame to the next.
  Gl::SetMaterial(mat);

  player.RunFrames(2);
  EXPECT_EQ(drawer->calls, 2);
  EXPECT_EQ(elsewhere->calls, 0) << "only objects with a camera get the post-render step";
  EXPECT_EQ(drawer->seen, cam.get());
  EXPECT_EQ(Camera::Current(), nullptr) << "outside the post-render step";
  auto batches = Gl::FrameBatches();
  ASSERT_EQ(batches.size(), 1u) << "the previous frame's batch is gone";
  EXPECT_EQ(batches[0].SegmentCount(), 1u);
  EXPECT_EQ(batches[0].vertices[1].position, (Vector3{1, 2, 3}));
  EXPECT_EQ(batches[0].vertices[0].color, (Color{1, 1, 1, 1}));
  EXPECT_EQ(batches[0].camera.lock(), cam);
  EXPECT_EQ(batches[0].material, mat);
  EXPECT_EQ(batches[0].pass, 0);

  cam->SetEnabled(false);
  player.RunFrames(1);
  EXPECT_EQ(drawer->calls, 2);
  EXPECT_TRUE(Gl::FrameBatches().empty());
  cam->SetEnabled(true);
  player.RunFrames(1);
  EXPECT_EQ(drawer->calls, 3);
}

TEST_F(Cameras, GlRefusesUnbalancedBatches) {
  EXPECT_THROW(Gl::End(), InvalidOperationError);
  Gl::Begin(GlMode::Lines);
  // The refused Begin leaves the open batch intact: the vertex and the End below still belong to
  // it.
  EXPECT_THROW(Gl::Begin(GlMode::Lines), InvalidOperationError);
  Gl::Vertex({1, 0, 0});
  Gl::End();
  EXPECT_FALSE(Gl::InBatch());
  EXPECT_EQ(Gl::FrameBatches().back().SegmentCount(), 0u) << "an odd vertex draws nothing";
}

TEST_F(Cameras, WorldEulerAnglesUnderRotatedParents) {
  auto parent = SceneObject::Create("P");
  parent->GetTransform().SetLocalEulerAngles({0, 90, 0});
  auto child = SceneObject::Create("C");
  child->GetTransform().SetParent(&parent->GetTransform(), false);
  child->GetTransform().SetLocalEulerAngles({0, 30, 0});
  ExpectNear(WorldEulerAngles(child->GetTransform()), {0, 120, 0});
  // Setting world angles has to take the parent's turn out: 200 - 90 leaves 110 about y, while the
  // 10 about x is unchanged.
  SetWorldEulerAngles(child->GetTransform(), {10, 200, 0});
  ExpectNear(WorldEulerAngles(child->GetTransform()), {10, 200, 0});
  ExpectNear(child->GetTransform().LocalEulerAngles(), {10, 110, 0});
  auto root = SceneObject::Create("R");
  SetWorldEulerAngles(root->GetTransform(), {10, 130, 0});
  // Compared exactly, not with a tolerance, so a root must store the angles it was given instead
  // of recomputing them from a rotation.
  EXPECT_EQ(root->GetTransform().LocalEulerAngles(), (Vector3{10, 130, 0}))
      << "roots keep angles as given";
}

}  // namespace
}  // namespace engine
