/*
 * Records immediate-mode drawing as batches. Begin snapshots the material, its pass, the camera,
 * the matrix and the frame number; Vertex appends to the open batch, End files it under done, and
 * FrameBatches copies out those of the current frame. The state belongs to the game, so colour,
 * material and matrix carry over from batch to batch and frame to frame.
 */
#include "engine/render/Gl.h"

#include <optional>

#include "engine/assets/Material.h"
#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/player/Time.h"
#include "engine/render/Camera.h"

namespace engine {
namespace {

struct GlState {
  std::optional<GlBatch> open;
  std::vector<GlBatch> done;
  engine::Color color{1, 1, 1, 1};
  std::shared_ptr<Material> material;
  Matrix4x4 matrix;
  std::vector<Matrix4x4> stack;
};

GlState& TheGl() {
  KEEL_ASSERT_MAIN_THREAD();
  return GameSlot<GlState>();
}

}  // namespace

void Gl::Begin(GlMode mode) {
  GlState& s = TheGl();
  if (s.open) throw InvalidOperationError("Gl.Begin called while a batch is open.");
  const int64_t frame = Time::frameCount();
  // Old batches are dropped here, so the list does not grow from frame to frame.
  std::erase_if(s.done, [frame](const GlBatch& b) { return b.frame != frame; });
  GlBatch b;
  b.mode = mode;
  b.material = s.material;
  b.pass = s.material ? s.material->ActivePass() : -1;
  if (Camera* cam = Camera::Current()) b.camera = As<Camera>(cam->shared_from_this());
  // Matrix changes made after this affect later batches only, whereas colour is taken at each
  // vertex.
  b.matrix = s.matrix;
  b.frame = frame;
  s.open = std::move(b);
}

void Gl::End() {
  GlState& s = TheGl();
  if (!s.open) throw InvalidOperationError("Gl.End called without Gl.Begin.");
  s.done.push_back(std::move(*s.open));
  // Moving out of an optional leaves it engaged, so it must be reset or the next Begin would
  // throw.
  s.open.reset();
}

void Gl::Vertex(Vector3 v) {
  GlState& s = TheGl();
  if (!s.open) return;  // outside a batch a vertex draws nothing, as on a real device
  s.open->vertices.push_back(GlVertex{v, s.color});
}

void Gl::Color(engine::Color c) {
  TheGl().color = c;
}
void Gl::SetMaterial(std::shared_ptr<Material> material) {
  TheGl().material = std::move(material);
}
void Gl::PushMatrix() {
  TheGl().stack.push_back(TheGl().matrix);
}

void Gl::PopMatrix() {
  GlState& s = TheGl();
  // A pop without a matching push keeps the current matrix.
  if (s.stack.empty()) return;
  s.matrix = s.stack.back();
  s.stack.pop_back();
}

void Gl::MultMatrix(const Matrix4x4& m) {
  TheGl().matrix = TheGl().matrix * m;
}
void Gl::LoadIdentity() {
  TheGl().matrix = Matrix4x4::Identity();
}
bool Gl::InBatch() {
  return TheGl().open.has_value();
}

std::vector<GlBatch> Gl::FrameBatches() {
  const int64_t frame = Time::frameCount();
  std::vector<GlBatch> out;
  for (const auto& b : TheGl().done) {
    // Still needed: in a frame that has begun no batch, the list holds those of an earlier one.
    if (b.frame == frame) out.push_back(b);
  }
  return out;
}

}  // namespace engine
