// Quaternion maths of the pose driver.
#include "sync/presence/pose_math.h"

#include <cmath>

#include "engine/objects.h"

namespace bh::sync {

using engine::Quat;
using engine::Rotator;

namespace {
// Non-finite angles become 0, so a NaN component still yields a finite quaternion; fmod keeps the
// sign, so -450 reduces to -90 and 720 to 0.
float Reduce(float degrees) { return std::isfinite(degrees) ? std::fmod(degrees, 360.0f) : 0.0f; }
}  // namespace

Quat QuatOfRotator(const Rotator& r) {
  return engine::QuatFromRotator(Rotator{Reduce(r.pitch), Reduce(r.yaw), Reduce(r.roll)});
}

Quat Multiply(const Quat& a, const Quat& b) {
  Quat q;
  q.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
  q.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
  q.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
  q.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
  return q;
}

Quat Conjugate(const Quat& q) { return Quat{-q.x, -q.y, -q.z, q.w}; }

Quat Normalise(const Quat& q) {
  float squared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  // Also catches NaN (a comparison with NaN is false).
  if (!(squared > 1e-12f) || !std::isfinite(squared)) return Quat{};
  float inverse = 1.0f / std::sqrt(squared);
  return Quat{q.x * inverse, q.y * inverse, q.z * inverse, q.w * inverse};
}

Quat OffsetRotation(const Rotator& offset, float yawOffset) {
  Quat y = QuatOfRotator(Rotator{0, yawOffset, 0});
  // Conjugating by the yaw rotation expresses the offset in a frame turned by yawOffset; the
  // conjugate serves as the inverse because QuatOfRotator gives a unit quaternion.
  return Normalise(Multiply(Multiply(y, QuatOfRotator(offset)), Conjugate(y)));
}

Quat ApplyOffset(const Quat& boneRotation, const Rotator& offset, float yawOffset) {
  // The offset is on the left, so it is applied after the bone's own rotation; normalising stops
  // rounding drift from accumulating.
  return Normalise(Multiply(OffsetRotation(offset, yawOffset), boneRotation));
}

}  // namespace bh::sync
