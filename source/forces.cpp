// Gravity and spring forces.
#include "forces.h"

void GravityForce::apply(std::vector<RigidBody>& bodies, const BodyDirectory& directory,
                         double /*time*/) const {
  if (!directory.Contains(obj)) return;
  RigidBody& body = bodies[directory.IndexOf(obj)];
  body.force += (g * body.mass) * dir;
}

void SpringForce::apply(std::vector<RigidBody>& bodies, const BodyDirectory& directory,
                        double /*time*/) const {
  if (!directory.Contains(objA) || !directory.Contains(objB)) return;
  RigidBody& a = bodies[directory.IndexOf(objA)];
  RigidBody& b = bodies[directory.IndexOf(objB)];
  const Vector d = b.position - a.position;
  const float x = Length(d);
  // Coincident ends have no direction to push along: the spring rests rather than divide by 0.
  if (NanOrAtMost(x, 0)) return;
  const Vector n(d.x / x, d.y / x, d.z / x, d.w / x);
  const float stretch = x - restLength;
  a.force += (stiffness * stretch) * n;
  b.force += (-stiffness * stretch) * n;
}
