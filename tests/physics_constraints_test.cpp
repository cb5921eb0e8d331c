// Contact, friction and ball-joint rows and the projected Gauss-Seidel solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "physics_fixture.h"

namespace {
// A unit cube resting on the ground slab (top face at y = 0, centre 5 below), touching it at
// the point under its centre.
Contact groundContact(const std::string& box, const Vector& boxPosition) {
  Contact c;
  c.nameA = Physics::kGroundName;
  c.nameB = box;
  c.normal = {0, 1, 0};
  c.pointB = boxPosition - Vector(0, 0.5f, 0);
  c.depth = std::max(0.0f, -c.pointB.y);
  c.pointA = c.pointB + c.depth * c.normal;
  return c;
}
}  // namespace

class ConstraintTest : public PhysicsWorldTest {
 protected:
  void addGround(float mass = 1e9f) { addBody(Physics::kGroundName, {0, -5, 0}, mass); }
};

TEST_F(ConstraintTest, BodyOnGroundSettlesAtItsOwnAllowanceAnywhereOnTheSlab) {
  // Only the cube's lever arm (0.5 to the point under its centre) counts: the ground's arm, 5
  // down and up to 70 sideways from the slab's centre, takes no part in the rows.
  const float allowance = 0.01f * 0.5f;
  const Vector places[] = {{0, 0.45f, 0}, {45, 0.45f, -45}, {-49, 0.45f, 30}};
  const std::string names[] = {"centre", "corner", "edge"};
  addGround();
  for (int k = 0; k < 3; ++k) {
    addBody(names[k], places[k]);
    addGravity(names[k]);
  }
  for (int i = 0; i < 600; ++i) {
    std::vector<Contact> contacts;
    for (const std::string& name : names) {
      const Contact c = groundContact(name, object(name).position);
      if (c.depth > 0) contacts.push_back(c);
    }
    step(contacts);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NEAR(groundContact(name, object(name).position).depth, allowance, 1e-4f);
    EXPECT_NEAR(comp(name).linearVelocity.y, 0, 1e-4f);
  }
  EXPECT_EQ(object(Physics::kGroundName).position, Vector(0, -5, 0));
  EXPECT_EQ(comp(Physics::kGroundName).linearVelocity, Vector());
}

TEST_F(ConstraintTest, ShallowContactDoesNotPull) {
  addGround();
  addBody("box", {0, 0.497f, 0});  // 0.003 deep: inside the allowance of 0.005
  const Contact c = groundContact("box", object("box").position);
  step({c});
  EXPECT_EQ(comp("box").linearVelocity, Vector());
  EXPECT_EQ(physics.Solver().Rows()[0].lambda, 0.0f);
}

TEST_F(ConstraintTest, GroundIsNeverMovedByAContact) {
  addGround(1);  // light enough to fly off if its half of the rows took part
  addBody("box", {0.3f, 0.2f, -0.1f}, 50);
  comp("box").linearVelocity = {2, -4, 1};
  const Contact c = groundContact("box", object("box").position);
  step({c});
  EXPECT_EQ(object(Physics::kGroundName).position, Vector(0, -5, 0));
  EXPECT_EQ(comp(Physics::kGroundName).linearVelocity, Vector());
  EXPECT_EQ(comp(Physics::kGroundName).angularVelocity, Vector());
  EXPECT_GT(comp("box").linearVelocity.y, 0.0f);
}

TEST_F(ConstraintTest, FrictionBoundsUseTheMeanMassOrTheMovableBodysOwn) {
  struct Case {
    float massA, massB;
    bool fixedA, fixedB;
    float bound;
  };
  const Case cases[] = {{1, 1, false, false, 1.0f},
                        {4, 4, false, false, 4.0f},
                        {2, 6, false, false, 4.0f},
                        {1e9f, 2, true, false, 2.0f},  // the ground's mass would give 5e8
                        {3, 1e9f, false, true, 3.0f}};
  for (const Case& c : cases) {
    RigidBody a, b;
    loadBody(a, {}, Quaternion(), {0, 0, 0}, {}, c.massA, Matrix());
    loadBody(b, {0, 1, 0}, Quaternion(), {3, -1, 4}, {}, c.massB, Matrix());
    FrictionConstraint friction;
    friction.normal = {0, 1, 0};
    friction.anchorA = {0, 0.5f, 0};
    friction.anchorB = {0, -0.5f, 0};
    friction.mu = 0.1f;
    friction.fixedA = c.fixedA;
    friction.fixedB = c.fixedB;
    const ConstraintRows rows = friction.solve(a, b);
    ASSERT_EQ(rows.Size(), 1u);
    EXPECT_FLOAT_EQ(rows.upper[0], c.bound);
    EXPECT_FLOAT_EQ(rows.lower[0], -c.bound);
    EXPECT_EQ(rows.bias[0], 0.0f);
    // The row measures sliding along the tangent (0.6, 0, 0.8).
    ExpectNear(rows.rows[0].linB, {0.6f, 0, 0.8f}, 1e-6f);
    ExpectNear(rows.rows[0].linA, {-0.6f, 0, -0.8f}, 1e-6f);
  }
}

TEST_F(ConstraintTest, FrictionWithoutSlidingChangesNothing) {
  addBody("a", {0, 0, 0}, 2);
  addBody("b", {0, 1, 0}, 2);
  comp("b").linearVelocity = {0, 3, 0};  // separating along the normal only
  Contact c;
  c.nameA = "a";
  c.nameB = "b";
  c.normal = {0, 1, 0};
  c.pointB = {0, 0.5f, 0};
  c.pointA = c.pointB;
  physics.pullBodies(objects);
  physics.stepWorld(0, kDt, {c});
  const auto& rows = physics.Solver().Rows();
  ASSERT_EQ(rows.size(), 2u);
  const auto& friction = rows[1];
  EXPECT_EQ(friction.J(ConstraintSolver::kLinA), Vector());
  EXPECT_EQ(friction.J(ConstraintSolver::kAngB), Vector());
  EXPECT_EQ(friction.lower, 0.0f);
  EXPECT_EQ(friction.upper, 0.0f);
  EXPECT_EQ(friction.lambda, 0.0f);
  EXPECT_EQ(body("a").linearVelocity, Vector());
  EXPECT_EQ(body("b").linearVelocity, Vector(0, 3, 0));
  EXPECT_EQ(body("a").angularVelocity, Vector());
}

TEST_F(ConstraintTest, BallJointClosesItsGapByBetaDt) {
  struct Case {
    const char* label;
    Vector positionB;
    Vector anchorA, anchorB;
    float massB;
    float tolerance;
  };
  const Case cases[] = {
      {"anchors at the centres", {0.4f, -0.3f, 0.2f}, {}, {}, 3, 1e-6f},
      {"the demo's arms, gap along the arm", {5.5f, 0, 0}, {2.5f, 0, 0}, {-2.5f, 0, 0}, 1, 1e-6f},
      // Turning the bodies closes the gap only to first order.
      {"gap across the arms", {5, 0.2f, 0}, {2.5f, 0, 0}, {-2.5f, 0, 0}, 1, 2e-3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string a = std::string(c.label) + "A", b = std::string(c.label) + "B";
    addBody(a, {0, 0, 0});
    addBody(b, c.positionB, c.massB);
    addJoint(a, b, c.anchorA, c.anchorB);
    auto gap = [&] {
      const GameObject &oa = object(a), &ob = object(b);
      return (oa.position + Rotate(oa.orientation, c.anchorA)) -
             (ob.position + Rotate(ob.orientation, c.anchorB));
    };
    const Vector before = gap();
    step();
    ExpectNear(gap(), before * 0.65f, c.tolerance * Length(before));
  }
}

TEST_F(ConstraintTest, CoincidentAnchorsGiveZeroBias) {
  addBody("a", {0, 0, 0});
  addBody("b", {5, 0, 0});
  addJoint("a", "b", {2.5f, 0, 0}, {-2.5f, 0, 0});
  step();
  const auto& rows = physics.Solver().Rows();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.bias, 0.0f);
    EXPECT_EQ(row.lower, -3000.0f);
    EXPECT_EQ(row.upper, 3000.0f);
  }
  EXPECT_EQ(comp("b").linearVelocity, Vector());
}

TEST_F(ConstraintTest, RowForcesStayWithinTheirBounds) {
  // A joint asked to close a huge gap, and a contact whose bodies already fly apart.
  addBody("a", {0, 0, 0}, 50);
  addBody("b", {300, 0, 0}, 50);
  addJoint("a", "b", {}, {});
  addBody("c", {0, 10, 0});
  addBody("d", {0, 10.9f, 0});
  comp("d").linearVelocity = {0, 20, 0};
  Contact c;
  c.nameA = "c";
  c.nameB = "d";
  c.normal = {0, 1, 0};
  c.depth = 0.1f;
  c.pointB = {0, 10.4f, 0};
  c.pointA = c.pointB + c.depth * c.normal;
  step({c});
  const auto& rows = physics.Solver().Rows();
  ASSERT_EQ(rows.size(), 5u);  // contact normal, its friction, then the joint's three rows
  EXPECT_EQ(rows[0].upper, 1e8f);
  EXPECT_EQ(rows[0].lambda, 0.0f) << "a contact never pulls";
  EXPECT_EQ(rows[2].lambda, -3000.0f) << "B is pulled towards A as hard as the joint may";
  for (const auto& row : rows) {
    EXPECT_LE(row.lambda, row.upper);
    EXPECT_GE(row.lambda, row.lower);
  }
  EXPECT_NEAR(comp("d").linearVelocity.y, 20, 1e-5f);
}

TEST_F(ConstraintTest, RowBetweenImmovableBodiesRestsAtItsLowerBound) {
  addBody("wall", {0, 0, 0}, 0);
  addBody("post", {2, 0, 0}, 0);
  addJoint("wall", "post", {}, {});
  step();
  for (const auto& row : physics.Solver().Rows()) {
    EXPECT_EQ(row.diag, 0.0f);
    EXPECT_EQ(row.lambda, row.lower);
  }
  EXPECT_EQ(object("post").position, Vector(2, 0, 0));
  EXPECT_EQ(comp("post").linearVelocity, Vector());
}

TEST_F(ConstraintTest, MissingBodiesSkipTheirRows) {
  addBody("here", {0, 0, 0});
  addJoint("here", "nowhere", {}, {});
  addJoint("nowhere", "here", {}, {});
  Contact c;
  c.nameA = "here";
  c.nameB = "nowhere";
  c.normal = {0, 1, 0};
  c.depth = 0.5f;
  step({c});
  EXPECT_TRUE(physics.Solver().Rows().empty());
  EXPECT_EQ(comp("here").linearVelocity, Vector());
}

// Rows are built in chunks of contacts at once; the contacts without a body are closed up
// afterwards, and the rows that remain keep the contacts' order.
TEST_F(ConstraintTest, RowsKeepTheContactOrderWhenSomeContactsHaveNoBody) {
  for (int k = 0; k < 10; ++k) addBody("b" + std::to_string(k), {float(3 * k), 0, 0});
  std::vector<Contact> contacts;
  std::vector<size_t> kept;
  for (size_t i = 0; i < 1000; ++i) {
    Contact c;
    c.nameA = "b" + std::to_string(i % 10);
    const bool missing = i % 7 == 3 || (i >= 512 && i < 768);  // one whole chunk of them too
    c.nameB = missing ? "nowhere" : "b" + std::to_string((i + 1) % 10);
    c.normal = Normalized(Vector(1, float(i), 0));
    c.depth = 0.01f;
    contacts.push_back(c);
    if (!missing) kept.push_back(i);
  }
  step(contacts);
  const auto rows = physics.Solver().Rows();
  ASSERT_EQ(rows.size(), 2 * kept.size());
  for (size_t k = 0; k < kept.size(); ++k) {
    const Contact& c = contacts[kept[k]];
    SCOPED_TRACE(testing::Message() << "contact " << kept[k]);
    EXPECT_EQ(rows[2 * k].bodyA, physics.bodyIndex(c.nameA));
    EXPECT_EQ(rows[2 * k].bodyB, physics.bodyIndex(c.nameB));
    EXPECT_EQ(rows[2 * k].J(ConstraintSolver::kLinB), c.normal);
    EXPECT_EQ(rows[2 * k + 1].bodyA, rows[2 * k].bodyA);
    EXPECT_EQ(rows[2 * k].upper, 1e8f);
  }
}

// Stacks that share only bodies the rows cannot move (the ground, a body without mass) are
// swept apart, on the job pool when there is one; a joint between two stacks makes them one,
// and joints between all of them one island too large to split, swept whole run by run. With
// many islands a few of them go to one task, their runs interleaved: stacks of unlike heights
// make islands of unlike lengths. Contacts naming the upper body first make each run wait for
// the one below through its second body. Whatever the split, every row ends with
// the force of plain sweeps over all rows in order.
struct SweepOrderCase {
  const char* name;
  int stacks;
  bool oneIsland;
  bool unlikeHeights;
  bool aboveFirst;
};

class SweepOrderTest : public ConstraintTest, public testing::WithParamInterface<SweepOrderCase> {};

TEST_P(SweepOrderTest, SweepsEndWithTheForcesOfSweepsInRowOrder) {
  const SweepOrderCase& setup = GetParam();
  const bool oneIsland = setup.oneIsland;
  addGround();
  addBody("anvil", {0, 10, 0}, 0);
  std::vector<Contact> contacts;
  const auto touch = [&](const std::string& below, const std::string& above, const Vector& at) {
    for (int c = 0; c < 12; ++c) {
      Contact contact;
      contact.nameA = below;
      contact.nameB = above;
      contact.normal = Normalized(Vector(0.05f * float(c % 3 - 1), 1, 0.05f * float(c % 4 - 1)));
      contact.pointB = at + Vector(0.1f * float(c % 4) - 0.15f, 0, 0.1f * float(c / 4) - 0.1f);
      contact.depth = 0.002f * float(c + 1);
      contact.pointA = contact.pointB + contact.depth * contact.normal;
      if (setup.aboveFirst) {
        std::swap(contact.nameA, contact.nameB);
        std::swap(contact.pointA, contact.pointB);
        contact.normal = -contact.normal;
      }
      contacts.push_back(contact);
    }
  };
  const auto height = [&](int k) { return setup.unlikeHeights ? 1 + k % 4 : 3; };
  const auto top = [&](int k) {
    return "s" + std::to_string(k) + "b" + std::to_string(height(k) - 1);
  };
  for (int k = 0; k < setup.stacks; ++k) {
    for (int l = 0; l < height(k); ++l) {
      BodySetup box;
      box.name = "s" + std::to_string(k) + "b" + std::to_string(l);
      box.position = {3.0f * float(k), 0.5f + float(l), 0};
      box.linearVelocity = {0.1f * float(k % 5), -0.2f * float(l + 1), 0.05f * float(l)};
      box.angularVelocity = {0, 0.1f * float(k % 3), 0};
      box.inertia = Matrix::Identity();
      addBody(box);
      const std::string below =
          l == 0 ? Physics::kGroundName : "s" + std::to_string(k) + "b" + std::to_string(l - 1);
      touch(below, box.name, box.position - Vector(0, 0.5f, 0));
    }
    touch(top(k), "anvil", {3.0f * float(k), float(height(k)), 0});
  }
  for (int k = 0; k < (oneIsland ? setup.stacks - 1 : 1); ++k)
    addJoint(top(k), top(k + 1), {1.5f, 0, 0}, {-1.5f, 0, 0});
  // Rows of a body with itself: both sides' terms go to its one accumulator, one after the
  // other, and no run of that body's is swept beside them.
  addJoint("s3b1", "s3b1", {0.2f, 0, 0}, {-0.1f, 0.3f, 0});
  step(contacts);

  const auto rows = physics.Solver().Rows();
  ASSERT_GT(rows.size(), 2048u);  // enough rows to be worth splitting
  std::vector<Vector> lin(physics.Bodies().size()), ang(physics.Bodies().size());
  std::vector<float> lambda(rows.size(), 0.0f);
  using S = ConstraintSolver;
  const auto value = [](const S::Row& row, const Vector& la, const Vector& aa, const Vector& lb,
                        const Vector& ab) {
    return Dot(row.J(S::kLinA), la) + Dot(row.J(S::kAngA), aa) + Dot(row.J(S::kLinB), lb) +
           Dot(row.J(S::kAngB), ab);
  };
  for (int sweep = 0; sweep < ConstraintSolver::kSweeps; ++sweep) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const ConstraintSolver::Row& row = rows[i];
      if (!(row.diag != 0)) {
        lambda[i] = row.lower;
        continue;
      }
      const unsigned a = row.bodyA, b = row.bodyB;
      const float delta = (row.eta - value(row, lin[a], ang[a], lin[b], ang[b])) / row.diag;
      const float old = lambda[i];
      lambda[i] = std::max(std::min(old + delta, row.upper), row.lower);
      const float applied = lambda[i] - old;
      lin[a] += applied * row.B(ConstraintSolver::kLinA);
      ang[a] += applied * row.B(ConstraintSolver::kAngA);
      lin[b] += applied * row.B(ConstraintSolver::kLinB);
      ang[b] += applied * row.B(ConstraintSolver::kAngB);
    }
  }
  size_t pushing = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].lambda, lambda[i]) << "row " << i;
    pushing += rows[i].lambda > 0;
  }
  EXPECT_GT(pushing, rows.size() / 4);  // the rows do work: the comparison is not of zeros
}

INSTANTIATE_TEST_SUITE_P(
    IslandsApartAndJoined, SweepOrderTest,
    testing::Values(SweepOrderCase{"Apart", 30, false, false, false},
                    SweepOrderCase{"Joined", 30, true, false, false},
                    SweepOrderCase{"JoinedAboveFirst", 30, true, false, true},
                    SweepOrderCase{"ManyIslandsAFewToATask", 300, false, false, false},
                    SweepOrderCase{"ManyIslandsOfUnlikeLengths", 300, false, true, false},
                    SweepOrderCase{"ManyIslandsAboveFirst", 300, false, true, true}),
    [](const testing::TestParamInfo<SweepOrderCase>& info) { return info.param.name; });

TEST_F(ConstraintTest, ContactBiasUsesDepthBeyondTheLeverArms) {
  addBody("a", {0, 0, 0});
  addBody("b", {0, 0.9f, 0});
  Contact c;
  c.nameA = "a";
  c.nameB = "b";
  c.normal = {0, 1, 0};
  c.depth = 0.1f;
  c.pointB = {0.3f, 0.4f, 0};
  c.pointA = c.pointB + c.depth * c.normal;
  step({c});
  const auto& row = physics.Solver().Rows()[0];
  const float beta = 0.7f / (2 * kDt);
  const float arms = Length(c.pointB - Vector(0, 0.9f, 0)) + Length(c.pointA);
  EXPECT_FLOAT_EQ(row.bias, beta * (0.1f - 0.01f * arms));
  ExpectNear(row.J(ConstraintSolver::kAngA), -Cross(c.pointA, c.normal), 1e-6f);
  ExpectNear(row.J(ConstraintSolver::kAngB), Cross(c.pointB - Vector(0, 0.9f, 0), c.normal), 1e-6f);
  // Equal masses, lever arms symmetric about the normal: the bodies separate at the target.
  const float separating = comp("b").linearVelocity.y - comp("a").linearVelocity.y;
  EXPECT_GT(separating, 0.0f);
}
