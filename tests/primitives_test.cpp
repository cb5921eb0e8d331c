// The shape builders: counts, outward winding, generated attributes and repeatability.
#include "primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace {

struct ShapeCase {
  std::string label;
  std::function<Mesh()> build;
  size_t verts;
  size_t tris;
  size_t zeroArea;  // triangles whose corners collapse (a pointed cone's apex band)
  size_t facingUp;  // flat triangles whose every corner normal is +y (a cone's top cap, a box's +y
                    // wall)
  const char* name;
  bool planeUp;  // a flat lattice: every face points along +y instead of away from the centre
};

std::ostream& operator<<(std::ostream& os, const ShapeCase& c) { return os << c.label; }

bool zeroAreaTriangle(const Mesh& mesh, uint32_t t) {
  const Vector p0 = mesh.cornerPos(t, 0);
  return Length(Cross(mesh.cornerPos(t, 1) - p0, mesh.cornerPos(t, 2) - p0)) < 1e-7f;
}

Vector centroid(const Mesh& mesh, uint32_t t) {
  return (mesh.cornerPos(t, 0) + mesh.cornerPos(t, 1) + mesh.cornerPos(t, 2)) * (1.0f / 3);
}

class Shapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shapes, CountsWindingAndAttributes) {
  const ShapeCase& c = GetParam();
  const Mesh mesh = c.build();
  EXPECT_EQ(mesh.name, c.name);
  EXPECT_EQ(mesh.verts.size(), c.verts);
  EXPECT_EQ(mesh.tris.size(), c.tris);

  size_t zeroArea = 0, flatTop = 0;
  for (uint32_t t = 0; t < mesh.tris.size(); ++t) {
    const Triangle& tri = mesh.tris[t];
    for (uint32_t index : tri.indices) ASSERT_LT(index, mesh.verts.size());
    bool allUp = true;
    for (int k = 0; k < 3; ++k) {
      const float* n = tri.normals[k];
      EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1, 1e-5)
          << "triangle " << t << " corner " << k;
      allUp = allUp && n[1] > 0.99999f;
      for (int i = 0; i < 2; ++i) {
        EXPECT_GE(tri.texCoords[k][i], 0);
        EXPECT_LE(tri.texCoords[k][i], 1);
      }
      for (int i = 0; i < 3; ++i) {
        EXPECT_GE(tri.colors[k][i], 0);
        EXPECT_LE(tri.colors[k][i], 1);
      }
    }
    if (allUp) ++flatTop;
    if (zeroAreaTriangle(mesh, t)) {
      ++zeroArea;
      continue;
    }
    const Vector n = mesh.triNormal(t);
    if (c.planeUp) {
      EXPECT_NEAR(n.y, 1, 1e-6) << "triangle " << t;
    } else {
      EXPECT_GT(Dot(n, centroid(mesh, t)), 0) << "triangle " << t << " faces inward";
    }
  }
  EXPECT_EQ(zeroArea, c.zeroArea);
  if (!c.planeUp) {
    EXPECT_EQ(flatTop, c.facingUp);
  }
}

TEST_P(Shapes, BuildingTwiceGivesIdenticalMeshes) {
  const Mesh a = GetParam().build(), b = GetParam().build();
  ASSERT_EQ(a.verts.size(), b.verts.size());
  ASSERT_EQ(a.tris.size(), b.tris.size());
  EXPECT_EQ(std::memcmp(a.verts.data(), b.verts.data(), a.verts.size() * sizeof(Vertex)), 0);
  EXPECT_EQ(std::memcmp(a.tris.data(), b.tris.data(), a.tris.size() * sizeof(Triangle)), 0);
}

// Counts follow the builders' closed forms. Facing +y: a box's wall y = +sy/2 (nx * nz cells
// of two triangles), the one side face of a ten-slice cylinder centred on 90 degrees, a
// truncated cone's top cap; a pointed cone has no top cap at all.
INSTANTIATE_TEST_SUITE_P(
    Builders, Shapes,
    ::testing::Values(
        ShapeCase{"UnitBox", [] { return makeBox(1, 1, 1, 1, 1, 1); }, 8, 12, 0, 2, "Box", false},
        ShapeCase{"GroundSlab", [] { return makeBox(5, 5, 5, 100, 10, 100); }, 152, 300, 0, 50,
                  "Box", false},
        ShapeCase{"UnevenBox", [] { return makeBox(3, 1, 2, 6, 1, 3); }, 2 * 4 * 3 + 2 * 2 * 0,
                  4 * 4 * 2 + 4 * 3 * 1, 0, 12, "Box", false},
        ShapeCase{"Sphere", [] { return makeSphere(12, 12, 2); }, 134, 264, 0, 0, "Sphere", false},
        ShapeCase{"SphereTwoStacks", [] { return makeSphere(5, 2, 1); }, 7, 10, 0, 0, "Sphere",
                  false},
        ShapeCase{"PointedCone", [] { return makeCone(16, 8, 1.5f, 0, 4); }, 130, 272, 16, 0,
                  "Cone", false},
        ShapeCase{"TruncatedCone", [] { return makeCone(16, 8, 1, 0.5f, 2); }, 146, 288, 0, 16,
                  "Cone", false},
        ShapeCase{"Cylinder", [] { return makeCylinder(10, 1, 3); }, 22, 40, 0, 2, "Cylinder",
                  false},
        ShapeCase{"Lattice", [] { return makeLattice(4, 6, 3, 2); }, 12, 12, 0, 0, "Lattice",
                  true}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.label; });

TEST(ShapeLimits, CountsBelowTheMinimumGiveEmptyMeshes) {
  const struct {
    Mesh mesh;
    const char* name;
  } cases[] = {
      {makeBox(0, 1, 1, 1, 1, 1), "Box"},   {makeBox(1, 1, -2, 1, 1, 1), "Box"},
      {makeSphere(12, 1, 1), "Sphere"},     {makeSphere(0, 12, 1), "Sphere"},
      {makeCone(16, 0, 1, 0, 1), "Cone"},   {makeCylinder(0, 1, 1), "Cylinder"},
      {makeLattice(1, 1, 2, 0), "Lattice"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mesh.name, c.name);
    EXPECT_TRUE(c.mesh.verts.empty()) << c.name;
    EXPECT_TRUE(c.mesh.tris.empty()) << c.name;
  }
}

TEST(ShapeLimits, ZeroSizeStillGivesCoordinatesInRange) {
  // A zero box size divides the generated coordinates by zero; they still land in [0, 1].
  const Mesh flat = makeBox(1, 1, 1, 0, 1, 1);
  for (const Triangle& tri : flat.tris)
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 2; ++i) {
        EXPECT_GE(tri.texCoords[k][i], 0);
        EXPECT_LE(tri.texCoords[k][i], 1);
      }
}

TEST(ShapeNormals, UnitBoxNormalsAreOutwardAxes) {
  const Mesh box = makeBox(1, 1, 1, 1, 1, 1);
  for (uint32_t t = 0; t < box.tris.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      const float* n = box.tris[t].normals[k];
      int axis = -1;
      for (int i = 0; i < 3; ++i)
        if (std::fabs(n[i]) > 0.5f) axis = i;
      ASSERT_GE(axis, 0);
      EXPECT_FLOAT_EQ(std::fabs(n[axis]), 1);
      // Every corner of the face lies on the side the normal points to.
      EXPECT_FLOAT_EQ(box.cornerPos(t, k)[axis], 0.5f * n[axis]) << "triangle " << t;
    }
  }
}

TEST(ShapeNormals, SphereNormalsFollowPositions) {
  const Mesh sphere = makeSphere(12, 12, 2);
  for (uint32_t t = 0; t < sphere.tris.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      const Vector dir = Normalized(sphere.cornerPos(t, k));
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(sphere.tris[t].normals[k][i], dir[i], 1e-6);
    }
  }
}

TEST(ShapeNormals, ConeSidesAreHorizontalAndTheApexBandKeepsItsDegenerateTriangles) {
  const Mesh cone = makeCone(16, 8, 1.5f, 0, 4);
  size_t sideCorners = 0;
  for (uint32_t t = 0; t < cone.tris.size(); ++t) {
    const bool bottomCap = cone.tris[t].normals[0][1] < -0.99999f;
    if (bottomCap) continue;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(cone.tris[t].normals[k][1], 0.0f);
    sideCorners += 3;
  }
  EXPECT_EQ(sideCorners, 3u * 2 * 16 * 8);
}

TEST(ShapeAttributes, LatticeCentreGetsMidTextureAndGrey) {
  const Mesh lattice = makeLattice(3, 5, 2, 2);
  const uint32_t centre = 4;
  ASSERT_EQ(lattice.verts[centre].pos[0], 0);
  ASSERT_EQ(lattice.verts[centre].pos[2], 0);
  size_t uses = 0;
  for (const Triangle& tri : lattice.tris) {
    for (int k = 0; k < 3; ++k) {
      if (tri.indices[k] != centre) continue;
      ++uses;
      EXPECT_FLOAT_EQ(tri.texCoords[k][0], 0.5f);
      EXPECT_FLOAT_EQ(tri.texCoords[k][1], 0.5f);
      for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(tri.colors[k][i], 0.5f);
    }
  }
  EXPECT_EQ(uses, 6u);
}

TEST(ShapeAttributes, QuickTextureTiltsAboutTheFirstAxisAndClamps) {
  // One corner at (1, 1, 1) with bounds (1, 1, 1): (0.5, 0.5, 0.5) tilted by -0.1 rad about the
  // first axis, then shifted by 0.5 and clamped at 1.
  Mesh mesh;
  mesh.addVertex(Vertex(1, 1, 1));
  mesh.addVertex(Vertex(0, 0, 0));
  mesh.addVertex(Vertex(0, 0.2f, 0));
  addQuickTexTri(mesh, 0, 1, 2, Vector(1, 1, 1));
  const float q1 = 0.5f * std::cos(0.1f) + 0.5f * std::sin(0.1f);
  const float q2 = 0.5f * std::cos(0.1f) - 0.5f * std::sin(0.1f);
  EXPECT_FLOAT_EQ(mesh.tris[0].texCoords[0][0], 1);
  EXPECT_FLOAT_EQ(mesh.tris[0].texCoords[0][1], std::min(1.0f, q1 + 0.5f));
  EXPECT_NEAR(mesh.tris[0].colors[0][2], q2 + 0.5f, 1e-6);
  // The second coordinate comes from z, the third from y: the corner (0, 0.2, 0) has its
  // y in the colour's blue and only the tilt's share of it in v.
  EXPECT_NEAR(mesh.tris[0].colors[2][2], 0.1f * std::cos(0.1f) + 0.5f, 1e-6);
  EXPECT_NEAR(mesh.tris[0].texCoords[2][1], 0.1f * std::sin(0.1f) + 0.5f, 1e-6);
}

}  // namespace
