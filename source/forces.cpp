// Gravity and spring forces.
#include "forces.h"

void GravityForce::apply(std::vector<RigidBody>& bodies, const BodyDirectory& directory,
                         double /*time*/) const {
  const unsigned index = body.Find(directory, obj);
  if (index == BodyDirectory::kNone) return;
  RigidBody& target = bodies[index];
  target.force += (g * target.mass) * dir;
}

void SpringForce::apply(std::vector<RigidBody>& bodies, const BodyDirectory& directory,
                        double /*time*/) const {
  const unsigned ia = bodyA.Find(directory, objA), ib = bodyB.Find(directory, objB);
  if (ia == BodyDirectory::kNone || ib == BodyDirectory::kNone) return;
  RigidBody& a = bodies[ia];
  RigidBody& b = bodies[ib];
  const Vector d = b.position - a.position;
  const float x = Length(d);
  // Coincident ends have no direction to push along: the spring rests rather than divide by 0.
  if (NanOrAtMost(x, 0)) return;
  const Vector n(d.x / x, d.y / x, d.z / x, d.w / x);
  const float stretch = x - restLength;
  a.force += (stiffness * stretch) * n;
  b.force += (-stiffness * stretch) * n;
}
