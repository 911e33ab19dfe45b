// Tweens of the common targets: canvas group and graphic alpha, local positions and scale.
// Each dies with its target.
#pragma once

#include <memory>

#include "engine/anim/Tween.h"
#include "engine/core/Math.h"

namespace engine {

class CanvasGroup;
class Graphic;
class Transform;

namespace tweens {

std::shared_ptr<Tween> Fade(const std::shared_ptr<CanvasGroup>& group, float to, float duration);
std::shared_ptr<Tween> Fade(const std::shared_ptr<Graphic>& graphic, float to, float duration);
std::shared_ptr<Tween> LocalMoveX(const std::shared_ptr<Transform>& t, float to, float duration);
std::shared_ptr<Tween> LocalMoveY(const std::shared_ptr<Transform>& t, float to, float duration);
std::shared_ptr<Tween> LocalMoveZ(const std::shared_ptr<Transform>& t, float to, float duration);
// Moves all three axes together.
std::shared_ptr<Sequence> LocalMove(const std::shared_ptr<Transform>& t, Vector3 to,
                                    float duration);
std::shared_ptr<Sequence> Scale(const std::shared_ptr<Transform>& t, Vector3 to, float duration);

}  // namespace tweens
}  // namespace engine
