// Immediate-mode drawing: what post-render code emits between Begin and End, kept as batches
// of the current frame for the software frame buffer (and tests) to read.
//
//   material->SetPass(0); Gl::SetMaterial(material);
//   Gl::Begin(GlMode::Lines); Gl::Color({1, 1, 1, 1}); Gl::Vertex(a); Gl::Vertex(b); Gl::End();
//
// In Lines mode each two consecutive vertices of a batch form one segment (a trailing odd
// vertex draws nothing). Vertices are in world space, seen by the camera being rendered
// (Camera::Current(), recorded with the batch). Batches of earlier frames are dropped when the
// next frame draws, and FrameBatches() hands out only those of the current frame.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/Math.h"

namespace engine {

class Camera;
class Material;

enum class GlMode : int { Lines = 1, LineStrip = 2, Triangles = 4, Quads = 7 };

struct GlVertex {
  Vector3 position;
  Color color;
};

struct GlBatch {
  GlMode mode = GlMode::Lines;
  std::vector<GlVertex> vertices;
  std::shared_ptr<Material> material;  // the one set when the batch began
  int pass = -1;                       // its active pass then
  std::weak_ptr<Camera> camera;        // Camera::Current() when the batch began
  Matrix4x4 matrix;                    // the model matrix when the batch began
  int64_t frame = 0;
  // Segments of a Lines batch, as pairs of vertex indices.
  size_t SegmentCount() const { return mode == GlMode::Lines ? vertices.size() / 2 : 0; }
};

class Gl {
 public:
  // InvalidOperationError when a batch is already open.
  static void Begin(GlMode mode);
  // InvalidOperationError when no batch is open.
  static void End();
  static void Vertex(Vector3 v);
  static void Vertex3(float x, float y, float z) { Vertex({x, y, z}); }
  // The colour of the vertices that follow (inside or outside a batch).
  static void Color(engine::Color c);
  static void SetMaterial(std::shared_ptr<Material> material);
  static void PushMatrix();
  static void PopMatrix();
  static void MultMatrix(const Matrix4x4& m);
  static void LoadIdentity();

  static bool InBatch();
  // The batches ended in the current frame, in order.
  static std::vector<GlBatch> FrameBatches();
};

}  // namespace engine
