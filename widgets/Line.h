// Plain and dashed polylines that the scripts draw in the city scene. A Line registers a
// drawing routine with the one DrawLines component, on the city's line camera, which draws
// every registered line in white in one batch of segments after that camera has rendered.
// A registered line stays drawn (and alive) until Clear(), whether or not the script keeps it.
//
// Lines are drawn in the order they were first registered (a line that registers again keeps
// its place), so the batch is the same every frame: a dashed segment that ends on an odd
// vertex pairs it with the first vertex of the next line, always the same one.
//
// A dash far shorter than its segment would emit a vertex per dash, every frame, without
// bound (a dash of 0.0001 along 100 units is a million vertices). Such a segment is split into
// kMaxDashesPerSegment equal dashes and gaps instead, and the line says so once in the log;
// dashes that short are finer than any screen shows.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/core/Math.h"
#include "engine/scene/Component.h"

namespace engine {
class Material;
}

namespace Helper {

enum class LineType : int { Normal = 0, Dashed = 1 };

using Points = std::shared_ptr<std::vector<engine::Vector3>>;

class Line : public std::enable_shared_from_this<Line> {
 public:
  // The most dashes and gaps (together) that one segment is split into.
  static constexpr size_t kMaxDashesPerSegment = 4096;

  // Normal, through the shared default points (0,0,0) and (1,0,0), length 1.
  static std::shared_ptr<Line> Create();
  static std::shared_ptr<Line> Create(LineType type, Points points, float length);
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Each re-registers only when the value differs (points: a different array; the contents of
  // the same array are read afresh every frame).
  void SetType(LineType type);
  void SetPoints(Points points);
  void SetLength(float length);
  float GetLength() const { return _length; }
  LineType GetType() const { return _type; }
  const Points& GetPoints() const { return _points; }
  void Clear();

  // The batch vertices of this line's routine, as DrawLines emits them.
  void EmitNormal() const;
  void EmitDashed();

 private:
  Line() = default;
  void Register();

  static Points DefaultPoints();

  LineType _type = LineType::Normal;
  Points _points;
  float _length = 1;
  float _drawLength = 1;      // the last dash length that was accepted
  bool _warnedShort = false;  // the capped dashes of this length have been logged
  engine::Vector3 _dir;
  engine::Vector3 _next;
  engine::Vector3 _cur;
};

class DrawLines : public engine::Component {
  KEEL_OBJECT(DrawLines, engine::Component)

 public:
  // The current game's one instance, added to "City/Cameras/LineCamera" on first use.
  // InvalidOperationError when that object does not exist.
  static DrawLines& Instance();
  // The instance if there is a live one.
  static DrawLines* Existing();

  void Draw(const std::shared_ptr<Line>& line, std::function<void()> lineDesc);
  void Clear(const Line* line);
  void Clear();
  size_t Count() const { return _lines2Draw.size(); }
  bool IsRegistered(const Line* line) const { return _index.count(line) > 0; }
  const std::shared_ptr<engine::Material>& LineMaterial() const { return _mat; }

  void OnPostRender() override;
  void OnDestroy() override;

 private:
  struct Entry {
    std::shared_ptr<Line> line;
    std::function<void()> routine;
  };
  std::shared_ptr<engine::Material> _mat;
  std::list<Entry> _lines2Draw;  // in registration order
  std::unordered_map<const Line*, std::list<Entry>::iterator> _index;
};

}  // namespace Helper
