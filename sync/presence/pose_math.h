// Quaternion maths of the pose driver: rotators to quaternions, the Hamilton
// product, and turning a bone offset given in the actor's frame into a new
// component-space bone rotation.
//
// Offers: QuatOfRotator (angles reduced modulo 360 first), Multiply (x, y, z,
// w; Hamilton), Conjugate, Normalise (identity for a degenerate quaternion),
// OffsetRotation and ApplyOffset.
// Needs: the engine's plain value types (engine/layout.h) and its rotator
// formula (engine/objects.h).
// Threads: pure functions; any thread.
#pragma once

#include "engine/layout.h"

namespace bh::sync {

// The rotation of a rotator (degrees), each angle first reduced modulo 360.
engine::Quat QuatOfRotator(const engine::Rotator& rotation);
// a ⊗ b: the rotation b, then a.
engine::Quat Multiply(const engine::Quat& a, const engine::Quat& b);
engine::Quat Conjugate(const engine::Quat& q);
// Unit length; a quaternion whose squared length is at most 1e-12 becomes the identity.
engine::Quat Normalise(const engine::Quat& q);

// The offset rotator (given in the actor's frame) as a rotation in the mesh's
// frame, whose forward is yawOffset degrees from the actor's:
// normalise(Y ⊗ R ⊗ Y⁻¹) with Y the rotator (0, yawOffset, 0).
engine::Quat OffsetRotation(const engine::Rotator& offset, float yawOffset);
// The bone's new component-space rotation: normalise(offset ⊗ bone).
engine::Quat ApplyOffset(const engine::Quat& boneRotation, const engine::Rotator& offset, float yawOffset);

}  // namespace bh::sync
