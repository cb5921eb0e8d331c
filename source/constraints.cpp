// Ball joint and friction rows and the projected Gauss-Seidel solver.
#include "constraints.h"

#include <algorithm>
#include <cmath>

#include "engine_assert.h"

namespace {
const Vector kAxes[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

// Row i of the cross-product matrix of r: Dot(skewRow(r, i), w) is component i of r x w.
Vector skewRow(const Vector& r, int i) {
  switch (i) {
    case 0:
      return {0, -r.z, r.y, 0};
    case 1:
      return {r.z, 0, -r.x, 0};
    default:
      return {-r.y, r.x, 0, 0};
  }
}

Vector divided(const Vector& v, float s) { return {v.x / s, v.y / s, v.z / s, v.w / s}; }

// The library's matrix-vector product, term for term, but visible to the optimiser in the
// per-row loops.
inline Vector times(const Matrix& a, const Vector& v) {
  Vector r;
  for (int row = 0; row < 4; ++row)
    r[row] = a(row, 0) * v.x + a(row, 1) * v.y + a(row, 2) * v.z + a(row, 3) * v.w;
  return r;
}

float rowValue(const JacobianRow& j, const Vector& linA, const Vector& angA, const Vector& linB,
               const Vector& angB) {
  return Dot(j.linA, linA) + Dot(j.angA, angA) + Dot(j.linB, linB) + Dot(j.angB, angB);
}
}  // namespace

// Row i holds the anchors together along world axis e_i, with rA, rB the rotated anchors:
//   J_i = [-e_i, [rA]x_i, e_i, -[rB]x_i],  J_i v = e_i . (vB + wB x rB - vA - wA x rA),
//   bias_i = e_i . ((pA + rA) - (pB + rB)).
ConstraintRows BallJointConstraint::solve(const RigidBody& bodyA, const RigidBody& bodyB) const {
  const Vector rA = Rotate(bodyA.orientation, anchorA);
  const Vector rB = Rotate(bodyB.orientation, anchorB);
  const Vector e = (bodyA.position + rA) - (bodyB.position + rB);
  ConstraintRows out(3);
  for (int i = 0; i < 3; ++i) {
    JacobianRow& row = out.rows[i];
    row.linA = -kAxes[i];
    row.angA = skewRow(rA, i);
    row.linB = kAxes[i];
    row.angB = -skewRow(rB, i);
    out.lower[i] = -3000;
    out.upper[i] = 3000;
    out.bias[i] = e[i];
  }
  return out;
}

void FrictionConstraint::solveRow(const RigidBody& bodyA, const RigidBody& bodyB, JacobianRow& row,
                                  float& lower, float& upper) const {
  row = JacobianRow();
  lower = 0;
  upper = 0;
  const Vector v = bodyB.linearVelocity - bodyA.linearVelocity;
  const Vector vt = v - Dot(normal, v) * normal;
  const float speed = Length(vt);
  if (NanOrAtMost(speed, 1e-8f)) return;
  // Along the sliding direction t = vt / |vt|:  J = [-t, -(rA x t), t, rB x t],
  // bounded by +-mu m g with the pair's weight m g standing in for the normal force.
  const Vector t = divided(vt, speed);
  row.linA = -t;
  row.angA = Cross(-anchorA, t);
  row.linB = t;
  row.angB = Cross(anchorB, t);
  // The normal force is not known while the rows are built: the pair's mean weight stands in,
  // or the movable body's own weight against an immovable one (the ground's 1e9 would make
  // friction unlimited).
  const float m =
      fixedA != fixedB ? (fixedA ? bodyB.mass : bodyA.mass) : (bodyA.mass + bodyB.mass) * 0.5f;
  lower = -mu * m * 10;
  upper = mu * m * 10;
}

ConstraintRows FrictionConstraint::solve(const RigidBody& bodyA, const RigidBody& bodyB) const {
  ConstraintRows out(1);
  solveRow(bodyA, bodyB, out.rows[0], out.lower[0], out.upper[0]);
  return out;
}

void ConstraintSolver::AddRow(unsigned bodyA, unsigned bodyB, const JacobianRow& j, float bias,
                              float lower, float upper) {
  Row& row = rows.emplace_back();
  row.j = j;
  row.bodyA = bodyA;
  row.bodyB = bodyB;
  row.bias = bias;
  row.lower = lower;
  row.upper = upper;
}

void ConstraintSolver::Solve(std::vector<RigidBody>& bodies, float dt) {
  ENGINE_ASSERT(dt > 0);
  const size_t n = bodies.size();
  vLin.resize(n);
  vAng.resize(n);
  aLin.assign(n, Vector());
  aAng.assign(n, Vector());
  for (size_t k = 0; k < n; ++k) {
    const RigidBody& body = bodies[k];
    // The velocity each body would reach from its own forces, per unit of time.
    vLin[k] = divided(body.linearVelocity, dt) + body.inverseMass * body.force;
    vAng[k] = divided(body.angularVelocity, dt) + times(body.inverseInertiaWorld, body.torque);
  }

  // Per row, with u = v / dt + M^-1 f (the velocities over dt plus the own forces' push):
  //   eta = bias / dt - J u,   B = M^-1 J^T,   d = J B = J M^-1 J^T.
  for (Row& row : rows) {
    const unsigned a = row.bodyA, b = row.bodyB;
    ENGINE_ASSERT(a < n && b < n);
    const JacobianRow& j = row.j;
    row.eta = row.bias / dt - (Dot(j.linB, vLin[b]) + Dot(j.linA, vLin[a])) -
              (Dot(j.angA, vAng[a]) + Dot(j.angB, vAng[b]));
    row.b.linA = bodies[a].inverseMass * j.linA;
    row.b.angA = times(bodies[a].inverseInertiaWorld, j.angA);
    row.b.linB = bodies[b].inverseMass * j.linB;
    row.b.angB = times(bodies[b].inverseInertiaWorld, j.angB);
    row.lambda = 0;
    row.diag = rowValue(j, row.b.linA, row.b.angA, row.b.linB, row.b.angB);
  }

  // Projected Gauss-Seidel on J B lambda = eta, with a = B lambda the accumulated acceleration:
  //   lambda' = clamp(lambda + (eta - J a) / d, lower, upper);  a += (lambda' - lambda) B.
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    for (Row& row : rows) {
      // A row that cannot move its bodies would divide by zero: it rests at its lower bound.
      if (NanOrZero(row.diag)) {
        row.lambda = row.lower;
        continue;
      }
      const unsigned a = row.bodyA, b = row.bodyB;
      const float delta =
          (row.eta - rowValue(row.j, aLin[a], aAng[a], aLin[b], aAng[b])) / row.diag;
      const float old = row.lambda;
      row.lambda = std::max(std::min(old + delta, row.upper), row.lower);
      ENGINE_ASSERT(std::isfinite(row.lambda));
      const float applied = row.lambda - old;
      aLin[a] += applied * row.b.linA;
      aAng[a] += applied * row.b.angA;
      aLin[b] += applied * row.b.linB;
      aAng[b] += applied * row.b.angB;
    }
  }

  for (size_t k = 0; k < n; ++k) {
    bodies[k].linearVelocity += dt * aLin[k];
    bodies[k].angularVelocity += dt * aAng[k];
  }
}
