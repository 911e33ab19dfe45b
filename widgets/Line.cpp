/*
 * Draws polylines as vertices sent to the graphics layer after a camera has rendered. A Line
 * checks its points and length, then registers a routine with the game's one DrawLines component,
 * which is added to the line camera at first need. After rendering, that component opens a single
 * batch and runs the routines in turn. A setter that changes a value registers the line again,
 * which replaces its routine.
 */
#include "widgets/Line.h"

#include <fmt/format.h>

#include <iterator>

#include "engine/assets/Material.h"
#include "engine/assets/Shader.h"
#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/render/Gl.h"
#include "engine/scene/SceneObject.h"

namespace Helper {
namespace {

float Distance(engine::Vector3 a, engine::Vector3 b) {
  return (a - b).Length();
}

}  // namespace

namespace {
// The game's line drawer (a component of its line camera), once one was made.
struct Drawer {
  std::weak_ptr<DrawLines> _instance;
};
}  // namespace

Points Line::DefaultPoints() {
  // A list of its own for every line: points may be changed in place.
  return std::make_shared<std::vector<engine::Vector3>>(
      std::vector<engine::Vector3>{{0, 0, 0}, {1, 0, 0}});
}

std::shared_ptr<Line> Line::Create() {
  return Create(LineType::Normal, DefaultPoints(), 1);
}

std::shared_ptr<Line> Line::Create(LineType type, Points points, float length) {
  std::shared_ptr<Line> line(new Line());
  line->_type = type;
  // A null list becomes an empty one, so the other methods can dereference `_points` unchecked.
  // Register then refuses the empty list with a log entry, but the caller still gets the line.
  line->_points = points ? std::move(points) : std::make_shared<std::vector<engine::Vector3>>();
  line->_length = length;
  // Register calls shared_from_this, so it can run only once a shared_ptr owns the line, not from
  // the constructor.
  line->Register();
  return line;
}

void Line::SetType(LineType type) {
  if (type == _type) return;
  _type = type;
  Register();
}

void Line::SetPoints(Points points) {
  if (!points) points = std::make_shared<std::vector<engine::Vector3>>();
  // Compares the pointers, not the contents. Editing the same list in place needs no new
  // registration, because the routines read the points each time they draw.
  if (points == _points) return;
  _points = std::move(points);
  Register();
}

void Line::SetLength(float length) {
  if (length == _length) return;
  _length = length;
  Register();
}

void Line::Clear() {
  // Uses Existing rather than Instance, so that clearing a line neither creates a drawer nor
  // throws when the camera is missing.
  if (DrawLines* d = DrawLines::Existing()) d->Clear(this);
}

void Line::Register() {
  // A refusal leaves the drawer untouched, so a routine registered earlier stays. If the list has
  // shrunk below two points, that routine's loop simply emits nothing.
  if (_points->size() < 2) {
    engine::Log::Error("Points' length can't less than 2!");
    return;
  }
  if (_type == LineType::Dashed && _length <= 0) {
    engine::Log::Error("Length can't less than 0 in dashed mode!");
    return;
  }
  std::function<void()> routine;
  // The routine holds the line weakly, so it does not keep the line alive and draws nothing once
  // the line is gone.
  std::weak_ptr<Line> self = shared_from_this();
  if (_type == LineType::Normal) {
    routine = [self] {
      if (auto l = self.lock()) l->EmitNormal();
    };
  } else if (_type == LineType::Dashed) {
    _drawLength = _length;
    // Each new registration allows the short-dash warning to be logged once more; otherwise it
    // would repeat on every draw.
    _warnedShort = false;
    routine = [self] {
      if (auto l = self.lock()) l->EmitDashed();
    };
  } else {
    return;
  }
  DrawLines::Instance().Draw(shared_from_this(), std::move(routine));
}

void Line::EmitNormal() const {
  const auto& p = *_points;
  // Lines mode joins vertices in pairs, so inner points are sent twice: A, B, C becomes A B, B C.
  // Writing `i + 1 < size` avoids the unsigned underflow of `size - 1` on an empty list.
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    engine::Gl::Vertex(p[i]);
    engine::Gl::Vertex(p[i + 1]);
  }
}

void Line::EmitDashed() {
  // A length that was refused after registration does not stop the line: it keeps drawing
  // with the last accepted one, and the walk along a segment always advances.
  if (_length > 0) _drawLength = _length;
  const auto& p = *_points;
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    const engine::Vector3 a = p[i], b = p[i + 1];
    const float segment = Distance(b, a);
    float len = _drawLength;
    // Lengthens very short dashes so that the number of vertices per segment stays bounded.
    const float shortest = segment / static_cast<float>(kMaxDashesPerSegment);
    if (len < shortest) {
      if (!_warnedShort) {
        _warnedShort = true;
        engine::Log::Warning(fmt::format(
            "Line: dash length {} is too short for a segment of {}: split into {} dashes and gaps",
            len, segment, kMaxDashesPerSegment));
      }
      len = shortest;
    }
    _cur = a;
    // A segment of zero length gets a zero direction instead of a division by zero, and the loop
    // below does not run for it.
    _dir = segment > 0 ? (b - a) * (1.0f / segment) : engine::Vector3{0, 0, 0};
    engine::Gl::Vertex(_cur);
    _next = _cur + _dir * len;
    // Each step ends a dash or a gap. A segment of 5 with length 2 sends points at 0, 2, 4 and
    // finally 5: dashes 0 to 2 and 4 to 5, with a gap between.
    while (Distance(_next, a) < segment) {
      engine::Gl::Vertex(_next);
      _cur = _next;
      _next = _next + _dir * len;
      if (_next == _cur) break;  // too short a dash to move at this distance
    }
    engine::Gl::Vertex(b);
  }
}

DrawLines& DrawLines::Instance() {
  std::weak_ptr<DrawLines>& _instance = engine::GameSlot<Drawer>()._instance;
  // A drawer that has expired or been destroyed is replaced by a new one, which starts without the
  // lines registered on the old one.
  if (auto d = _instance.lock(); engine::Alive(d)) return *d;
  auto camera = engine::SceneObject::Find("City/Cameras/LineCamera");
  if (!camera)
    throw engine::InvalidOperationError(
        "City/Cameras/LineCamera not found: lines cannot be drawn.");
  auto d = camera->AddComponent<DrawLines>();
  _instance = d;
  return *d;
}

DrawLines* DrawLines::Existing() {
  Drawer* drawer = engine::FindGameSlot<Drawer>();
  auto d = drawer ? drawer->_instance.lock() : nullptr;
  return engine::Alive(d) ? d.get() : nullptr;
}

void DrawLines::Draw(const std::shared_ptr<Line>& line, std::function<void()> lineDesc) {
  if (!line) return;
  // The index maps a line to an iterator into the batch, so replacing and clearing need no search.
  // The batch container must keep iterators valid when other entries are added or erased.
  if (auto it = _index.find(line.get()); it != _index.end()) {
    it->second->routine = std::move(lineDesc);  // keeps its place in the batch
    return;
  }
  _lines2Draw.push_back(Entry{line, std::move(lineDesc)});
  _index.emplace(line.get(), std::prev(_lines2Draw.end()));
}

void DrawLines::Clear(const Line* line) {
  auto it = _index.find(line);
  if (it == _index.end()) return;
  // The batch entry goes first, because its iterator is stored in the index entry erased next.
  _lines2Draw.erase(it->second);
  _index.erase(it);
}
void DrawLines::Clear() {
  _index.clear();
  _lines2Draw.clear();
}

void DrawLines::OnDestroy() {
  Clear();
}

void DrawLines::OnPostRender() {
  if (_lines2Draw.empty()) return;
  // The material is made at the first draw that has lines and then reused, so a missing shader
  // shows up only at that point.
  if (!_mat) {
    auto shader = engine::Shader::Find("Helper/DrawLines");
    if (!shader) throw engine::InvalidOperationError("shader Helper/DrawLines not found");
    _mat = std::make_shared<engine::Material>(shader);
    _mat->SetHideFlags(engine::HideFlags::HideAndDontSave);
  }
  _mat->SetPass(0);
  engine::Gl::SetMaterial(_mat);
  engine::Gl::Begin(engine::GlMode::Lines);
  engine::Gl::Color({1, 1, 1, 1});
  // A routine may clear lines: walk a copy.
  const std::vector<Entry> lines(_lines2Draw.begin(), _lines2Draw.end());
  // The batch must be closed even when a routine throws; the exception then carries on to the
  // caller.
  try {
    for (const auto& entry : lines) {
      if (entry.routine) entry.routine();
    }
  } catch (...) {
    engine::Gl::End();
    throw;
  }
  engine::Gl::End();
}

}  // namespace Helper
