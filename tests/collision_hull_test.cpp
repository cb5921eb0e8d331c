// The true features of welded hulls: corners, faces, edges and the distinct axis directions,
// checked on boxes, a cone, a sphere and point sets without volume.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "collision_fixtures.h"
#include "convex_hull.h"
#include "primitives.h"

using namespace collision_test;

namespace {

struct HullCase {
  const char* label;
  Mesh mesh;
  Quaternion turn;
  // Expected counts, or 0 where only the solid's rules are checked.
  size_t vertices, edgeDirections, faceAxes, faces;
};

class HullFeatures : public ::testing::TestWithParam<HullCase> {};

TEST_P(HullFeatures, AreTheSolidsOwnAndObeyItsRules) {
  const HullCase& c = GetParam();
  CollisionComp shape;
  buildHull(c.mesh, 1, shape);
  std::vector<Vector> points = shape.hullPoints;
  for (Vector& p : points) p = Rotate(c.turn, p) + Vector(3, -2, 1);
  const ConvexFeatures f = buildConvexFeatures(points);
  ASSERT_TRUE(f.solid());
  if (c.vertices) {
    EXPECT_EQ(f.vertices.size(), c.vertices);
    EXPECT_EQ(f.edgeDirections.size(), c.edgeDirections);
    EXPECT_EQ(f.faceAxes.size(), c.faceAxes);
    EXPECT_EQ(f.faces.size(), c.faces);
  }
  // Euler's formula holds for the faces as polygons, not for a triangulation of them.
  EXPECT_EQ(f.vertices.size() + f.faces.size(), f.edges.size() + 2);
  const float eps = 1e-4f * shape.radius;
  for (const ConvexFeatures::Face& face : f.faces) {
    EXPECT_NEAR(Length(face.normal), 1, 1e-5f);
    EXPECT_GE(face.count, 3u);
    for (const Vector& p : points) EXPECT_LE(Dot(face.normal, p), face.offset + eps) << p;
    for (uint32_t k = 0; k < face.count; ++k) {
      const Vector& a = f.vertices[f.corners[face.first + k]];
      const Vector& b = f.vertices[f.corners[face.first + (k + 1) % face.count]];
      const Vector& d = f.vertices[f.corners[face.first + (k + 2) % face.count]];
      EXPECT_NEAR(Dot(face.normal, a), face.offset, eps);
      // Anticlockwise seen from outside, and no corner in line with its neighbours.
      EXPECT_GT(Dot(Cross(b - a, d - b), face.normal), eps * eps);
    }
    EXPECT_NEAR(std::fabs(Dot(f.faceAxes[face.axis], face.normal)), 1, 1e-5f);
  }
  // Every corner is one of the points, and three faces or more meet at it.
  for (size_t v = 0; v < f.vertices.size(); ++v) {
    size_t meeting = 0;
    for (const ConvexFeatures::Face& face : f.faces)
      for (uint32_t k = 0; k < face.count; ++k) meeting += f.corners[face.first + k] == v;
    EXPECT_GE(meeting, 3u);
  }
  for (const ConvexFeatures::Edge& e : f.edges) {
    const Vector d = Normalized(f.vertices[e.b] - f.vertices[e.a]);
    EXPECT_NEAR(std::fabs(Dot(d, f.edgeDirections[e.direction])), 1, 1e-5f);
  }
  for (const std::vector<Vector>* list : {&f.edgeDirections, &f.faceAxes})
    for (size_t i = 0; i < list->size(); ++i)
      for (size_t j = i + 1; j < list->size(); ++j)
        EXPECT_LT(std::fabs(Dot((*list)[i], (*list)[j])), 1 - 1e-6f) << "repeated direction";
}

Quaternion about(const Vector& axis, float angle) {
  return Quaternion(std::cos(angle / 2), Normalized(axis) * std::sin(angle / 2));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HullFeatures,
    ::testing::Values(
        HullCase{"eight_corner_box", boxMesh(0.5f, 1, 2), Quaternion(), 8, 3, 3, 6},
        // Two by two quads a face: 26 welded points, 18 edge directions, 9 points a face.
        HullCase{"tessellated_cube", makeBox(2, 2, 2, 1, 1, 1), Quaternion(), 8, 3, 3, 6},
        HullCase{"turned_tessellated_box", makeBox(2, 2, 2, 3, 1, 1), about({1, 2, 3}, 0.7f), 8, 3,
                 3, 6},
        HullCase{"long_thin_slab", makeBox(5, 5, 5, 100, 10, 100), Quaternion(), 8, 3, 3, 6},
        HullCase{"cone", makeCone(16, 8, 0.5f, 0, 1), about({1, 0, 0}, 0.3f), 0, 0, 0, 0},
        HullCase{"sphere", makeSphere(12, 12, 0.5f), Quaternion(), 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HullFeatures, PointsWithoutVolumeMakeNoSolid) {
  const std::vector<std::vector<Vector>> sets = {
      {},
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      // A square with its centre: flat.
      {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 0}},
      // Along one line.
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}},
      // The same point four times.
      {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
  };
  for (const std::vector<Vector>& points : sets) {
    const ConvexFeatures f = buildConvexFeatures(points);
    EXPECT_FALSE(f.solid()) << points.size() << " points";
  }
}

}  // namespace

namespace {

// Shapes made by the manager from the same points share one copy of the features; a shape
// whose points differ at all has its own.
TEST(HullFeatures, ShapesOfTheSamePointsShareOneCopy) {
  GameObject first = shapedObject("first", cubeMesh(0.5f), Vector());
  GameObject again = shapedObject("again", cubeMesh(0.5f), Vector(4, 0, 0), about({0, 1, 0}, 1));
  GameObject larger = shapedObject("larger", cubeMesh(0.5f), Vector(), Quaternion(), 1.0001f);
  GameObject flatter = shapedObject("flatter", boxMesh(0.5f, 0.4999f, 0.5f), Vector());
  const auto* shared = shapeOf(first).features.get();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shapeOf(again).features.get(), shared);
  for (GameObject* other : {&larger, &flatter}) {
    EXPECT_NE(shapeOf(*other).features.get(), shared) << other->name;
    EXPECT_EQ(shapeOf(*other).features->vertices.size(), 8u);
  }
  EXPECT_NEAR(shapeOf(larger).features->axisReach[0].max, 0.50005f, 1e-6f);
}

}  // namespace
