// Vector sets, bounding spheres, welded hulls and the reports of the shape generators.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "collision_fixtures.h"
#include "primitives.h"
#include "test_support.h"

using namespace collision_test;

TEST(VectorSet, RejectsOnlyCityBlockNearDuplicates) {
  struct Case {
    Vector held, candidate;
    bool contained;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0.2f, 0.2f, 0.09f}, true},  // city-block 0.49 < 0.5
      {{0, 0, 0}, {0.2f, 0.2f, 0.1f}, false},  // exactly 0.5 is not closer than 0.5
      {{0, 0, 0}, {0.3f, 0.3f, 0}, false},     // Euclidean 0.42, city-block 0.6
      {{1, 0, 0}, {-1, 0, 0}, false},          // a vector and its negation differ
      {{1, 0, 0, 0}, {1, 0, 0, 9}, true},      // w takes no part
  };
  for (const Case& c : cases) {
    VectorSet set(0.5f);
    set.add(c.held);
    EXPECT_EQ(set.contains(c.candidate), c.contained) << c.candidate;
    set.add(c.candidate);
    EXPECT_EQ(set.items.size(), c.contained ? 1u : 2u);
  }
}

TEST(VectorSet, KeepsFirstOfCloseValuesSoOrderMatters) {
  VectorSet forward(0.5f), backward(0.5f);
  const std::vector<Vector> chain = {{0, 0, 0}, {0.3f, 0, 0}, {0.6f, 0, 0}};
  forward.addAll(chain);
  backward.addAll({chain[1], chain[0], chain[2]});
  // 0 then 0.6 survive going forward; starting from 0.3 swallows both neighbours.
  ASSERT_EQ(forward.items.size(), 2u);
  EXPECT_EQ(forward.items[1].x, 0.6f);
  ASSERT_EQ(backward.items.size(), 1u);
  EXPECT_EQ(backward.items[0].x, 0.3f);
}

TEST(CollisionComp, FreshComponentTakesNoRoomAndCloneCopiesEverything) {
  CollisionComp fresh;
  EXPECT_EQ(fresh.componentName, "CollisionComp");
  EXPECT_FALSE(fresh.sphereReady);
  EXPECT_EQ(fresh.radius, 0.0f);
  EXPECT_TRUE(fresh.pickable);
  EXPECT_EQ(fresh.groupMask, 0u);
  EXPECT_EQ(fresh.collideMask, 0u);
  EXPECT_EQ(fresh.edgeDirections.tolerance, 1e-8f);

  GameObject obj = shapedObject("a", cubeMesh(1), Vector());
  const CollisionComp& original = shapeOf(obj);
  const auto copy = original.Clone();
  const auto* clone = dynamic_cast<const CollisionComp*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->radius, original.radius);
  EXPECT_EQ(clone->hullPoints.size(), original.hullPoints.size());
  EXPECT_EQ(clone->edgeDirections.items.size(), original.edgeDirections.items.size());
  EXPECT_EQ(clone->faceNormals.tolerance, 0.5f);
  EXPECT_EQ(clone->groupMask, 1u);
}

TEST(BoundingSphere, CubeCentreAndRadiusFollowTheScale) {
  for (const float scale : {1.0f, 2.0f, 0.5f}) {
    GameObject obj = shapedObject("cube", cubeMesh(1), Vector(), Quaternion(), scale);
    const CollisionComp& shape = shapeOf(obj);
    EXPECT_TRUE(shape.sphereReady);
    expectNear(shape.center, Vector());
    EXPECT_NEAR(shape.radius, scale * std::sqrt(3.0f), 1e-5f);
    ASSERT_EQ(shape.hullPoints.size(), 8u);
    for (const Vector& p : shape.hullPoints) {
      for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(std::fabs(p[k]), scale);
    }
  }
}

TEST(BoundingSphere, OffCentreMeshScalesTheCentreToo) {
  Mesh mesh = cubeMesh(1);
  for (Vertex& v : mesh.verts) v.pos[1] += 3;
  GameObject obj = shapedObject("raised", mesh, Vector(), Quaternion(), 2);
  expectNear(shapeOf(obj).center, Vector(0, 6, 0));
  EXPECT_NEAR(shapeOf(obj).radius, 2 * std::sqrt(3.0f), 1e-5f);
}

TEST(Hull, BoxDirectionsAreTheAxesAndTheFaceDiagonals) {
  GameObject obj = shapedObject("box", boxMesh(1, 2, 3), Vector());
  const CollisionComp& shape = shapeOf(obj);
  EXPECT_EQ(shape.faceNormals.tolerance, 0.5f);
  ASSERT_EQ(shape.faceNormals.items.size(), 6u);
  for (const Vector& axis : {Vector(1, 0, 0), Vector(-1, 0, 0), Vector(0, 1, 0), Vector(0, -1, 0),
                             Vector(0, 0, 1), Vector(0, 0, -1)}) {
    EXPECT_TRUE(std::any_of(shape.faceNormals.items.begin(), shape.faceNormals.items.end(),
                            [&](const Vector& n) { return Length(n - axis) < 1e-6f; }))
        << axis;
  }
  const auto& edges = shape.edgeDirections.items;
  auto hasEdge = [&](const Vector& d) {
    return std::any_of(edges.begin(), edges.end(),
                       [&](const Vector& e) { return Length(e - d) < 1e-6f; });
  };
  for (int k = 0; k < 3; ++k) {
    Vector axis;
    axis[k] = 1;
    EXPECT_TRUE(hasEdge(axis)) << axis;
    EXPECT_TRUE(hasEdge(-axis)) << -axis;
  }
  // The diagonal shared by the two triangles of the +z face, in both directions.
  const Vector diagonal = Normalized(Vector(2, 4, 0));
  const Vector other = Normalized(Vector(2, -4, 0));
  EXPECT_TRUE(hasEdge(diagonal) || hasEdge(other));
  EXPECT_TRUE(hasEdge(-diagonal) || hasEdge(-other));
  for (const Vector& e : edges) EXPECT_NEAR(Length(e), 1, 1e-6f);
}

TEST(Hull, VerticesCloserThanTheWeldToleranceMergeIntoTheFirst) {
  Mesh mesh = cubeMesh(1);
  // radius is sqrt(3), the weld tolerance about 0.69 in city-block distance.
  mesh.verts.emplace_back(0.8f, 0.8f, 0.9f);  // 0.5 from corner (1, 1, 1): merged
  mesh.verts.emplace_back(0.0f, 0.0f, 1.0f);  // 2 from every corner: kept
  // Both extra vertices move the centre and radius a little; the weld keeps the first
  // vertex of each cluster, so the corners come out unchanged and in vertex order.
  GameObject obj = shapedObject("welded", mesh, Vector());
  const auto& points = shapeOf(obj).hullPoints;
  ASSERT_EQ(points.size(), 9u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(points[i].x, mesh.verts[i].pos[0]);
    EXPECT_EQ(points[i].z, mesh.verts[i].pos[2]);
  }
  expectNear(points[8], Vector(0, 0, 1));
}

// The weld tolerance follows the bounding radius, which on a long thin slab spans its
// thickness; its corners must survive all the same, while curved meshes are still thinned.
TEST(Hull, EveryCornerOfAFlatFacedBodySurvivesTheWeld) {
  struct Case {
    const char* label;
    Mesh mesh;
    Vector half;
  };
  const Case cases[] = {
      {"slab 100 x 10 x 100", makeBox(5, 5, 5, 100, 10, 100), {50, 5, 50}},
      {"box 3 x 1 x 1", makeBox(2, 2, 2, 3, 1, 1), {1.5f, 0.5f, 0.5f}},
      {"cube", makeBox(2, 2, 2, 1, 1, 1), {0.5f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GameObject obj = shapedObject("body", c.mesh, Vector());
    const auto& points = shapeOf(obj).hullPoints;
    for (int k = 0; k < 8; ++k) {
      const Vector corner(k & 1 ? c.half.x : -c.half.x, k & 2 ? c.half.y : -c.half.y,
                          k & 4 ? c.half.z : -c.half.z);
      const bool kept = std::any_of(points.begin(), points.end(), [&](const Vector& p) {
        return p.x == corner.x && p.y == corner.y && p.z == corner.z;
      });
      EXPECT_TRUE(kept) << corner;
    }
  }
  const Mesh sphere = makeSphere(12, 12, 2);
  GameObject ball = shapedObject("ball", sphere, Vector());
  EXPECT_LT(shapeOf(ball).hullPoints.size(), sphere.verts.size() * 6 / 10);  // 68 of 134
}

TEST(Hull, GeneratesAMissingSphereFirstAndWeldsWithItsRadius) {
  // Scaled by 10 the extra vertex lies 5 from a corner: within 0.4 of the radius (about 17)
  // only if the radius exists before the weld; a tolerance of 0 would keep all 9 points.
  Mesh mesh = cubeMesh(1);
  mesh.verts.emplace_back(1.0f, 1.0f, 0.5f);  // 0.5 from (1, 1, 1) before scaling
  GameObject obj;
  obj.name = "late";
  ModelComp model;
  model.mesh = mesh;
  model.scale = 10;
  obj.AttachComponent(model);
  obj.AttachComponent(CollisionComp());
  CollisionManager::GetInstance().generateHull(obj);
  const CollisionComp& shape = shapeOf(obj);
  EXPECT_TRUE(shape.sphereReady);
  EXPECT_GT(shape.radius, 10.0f);
  EXPECT_EQ(shape.hullPoints.size(), 8u);
}

TEST(Hull, MeshNamingAMissingVertexIsSkippedNotRead) {
  Mesh mesh = cubeMesh(1);
  mesh.tris.emplace_back(0, 1, 99);
  GameObject obj = shapedObject("broken", mesh, Vector());
  EXPECT_EQ(shapeOf(obj).faceNormals.items.size(), 6u);
  EXPECT_EQ(shapeOf(obj).hullPoints.size(), 8u);
}

TEST(Hull, EmptyMeshGivesAnEmptyShape) {
  GameObject obj = shapedObject("empty", Mesh(), Vector());
  const CollisionComp& shape = shapeOf(obj);
  EXPECT_EQ(shape.radius, 0.0f);
  EXPECT_TRUE(shape.hullPoints.empty());
  EXPECT_FALSE(std::isnan(shape.center.x));
}

TEST(ShapeReports, MissingComponentsAreReportedAndNothingChanges) {
  struct Case {
    bool hull, withModel, withShape;
    const char* text;
  };
  const Case cases[] = {
      {false, false, true,
       "WARNING: collision_manager.cpp:189 No model to generate bounding sphere from!\n"},
      {false, true, false,
       "WARNING: collision_manager.cpp:192 No collision component on this GameObject!\n"},
      {false, false, false,
       "WARNING: collision_manager.cpp:189 No model to generate bounding sphere from!\n"},
      {true, false, true,
       "WARNING: collision_manager.cpp:243 No model to generate bounding sphere from!\n"},
      {true, true, false,
       "WARNING: collision_manager.cpp:246 No collision component on this GameObject!\n"},
      {true, false, false,
       "WARNING: collision_manager.cpp:243 No model to generate bounding sphere from!\n"},
  };
  for (const Case& c : cases) {
    GameObject obj;
    obj.name = "bare";
    if (c.withModel) {
      ModelComp model;
      model.mesh = cubeMesh(1);
      obj.AttachComponent(model);
    }
    if (c.withShape) obj.AttachComponent(CollisionComp());
    CapturedLog log;
    if (c.hull) {
      CollisionManager::GetInstance().generateHull(obj);
    } else {
      CollisionManager::GetInstance().generateBoundingSphere(obj);
    }
    // The message carries its own line end and the log adds one more.
    EXPECT_EQ(log.Text(), std::string(c.text) + "\n");
    if (c.withShape) {
      EXPECT_FALSE(shapeOf(obj).sphereReady);
      EXPECT_TRUE(shapeOf(obj).hullPoints.empty());
    }
  }
}
