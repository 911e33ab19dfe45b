// World-space Euler angles of a transform (degrees; rotation applied Z, then X, then Y).
// Under parents without rotation these are the local angles themselves, unchanged; under
// rotated parents they are recovered from the combined rotation, so the same orientation may
// come back as other, equivalent angles.
#pragma once

#include "engine/core/Math.h"

namespace engine {

class Transform;

Vector3 WorldEulerAngles(const Transform& t);
void SetWorldEulerAngles(Transform& t, Vector3 euler);

}  // namespace engine
