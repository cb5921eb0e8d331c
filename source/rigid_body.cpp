// Body records, the name directory and the integration of one body.
#include "rigid_body.h"

unsigned BodyDirectory::Insert(const std::string& name) {
  const auto [it, added] = byName.try_emplace(name, static_cast<unsigned>(byIndex.size()));
  if (added) byIndex.push_back(name);
  return it->second;
}

void loadBody(RigidBody& body, const Vector& position, const Quaternion& orientation,
              const Vector& linearVelocity, const Vector& angularVelocity, float mass,
              const Matrix& inertia) {
  body.position = position;
  body.orientation = orientation;
  body.angularVelocity = angularVelocity;
  body.linearVelocity = linearVelocity;
  body.mass = mass;
  body.inertia = inertia;
  deriveBody(body);
}

void deriveBody(RigidBody& body) {
  body.force = Vector();
  body.torque = Vector();
  const bool movable = body.mass > 0;
  body.inverseMass = movable ? 1.0f / body.mass : 0.0f;
  body.previousOrientation = body.orientation;
  body.previousPosition = body.position;
  body.previousAngularVelocity = body.angularVelocity;
  body.previousLinearVelocity = body.linearVelocity;

  // Only the diagonal is inverted: the tensors built here are diagonal in the body frame.
  const Matrix& inertia = body.inertia;
  Matrix inverse = inertia;
  for (int i = 0; i < 3; ++i) {
    const float d = inertia(i, i);
    inverse(i, i) = (movable && d != 0) ? 1.0f / d : 0.0f;
  }
  if (!movable) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) inverse(r, c) = 0;
  }
  // The world-frame inverse from the body frame's: I_world^-1 = R I^-1 R^T.
  const Matrix rotation = Matrix::FromQuaternion(body.orientation);
  Matrix rotationT = rotation;
  rotationT.Transpose();
  body.inverseInertiaWorld = rotation * inverse * rotationT;
}

Matrix worldInertia(const RigidBody& body) {
  const Matrix rotation = Matrix::FromQuaternion(body.orientation);
  Matrix rotationT = rotation;
  rotationT.Transpose();
  return rotation * body.inertia * rotationT;
}

// v += dt f / m;  w += dt I_world^-1 tau;  both scaled by (1 - damping dt);
// x += dt v;  q += (dt / 2) (0, w) q.
void integrateBody(RigidBody& body, float dt, float damping, bool useInertia) {
  body.linearVelocity += (body.inverseMass * dt) * body.force;
  const float s = 1 - damping * dt;
  body.linearVelocity = s * body.linearVelocity;
  if (useInertia)
    body.angularVelocity += (dt * body.inverseInertiaWorld) * body.torque;
  else
    body.angularVelocity += dt * body.torque;
  body.angularVelocity = s * body.angularVelocity;
  body.position += dt * body.linearVelocity;
  const float half = 0.5f * dt;
  const Quaternion spin(0, half * body.angularVelocity);
  body.orientation = body.orientation + spin * body.orientation;
}
