// The mesh, key and bone records: defaults, de-duplication, skin weights, offset matrices.
#include "mesh.h"

#include <gtest/gtest.h>

#include <cmath>

#include "animation_stuff.h"
#include "skeleton.h"

// Checks the mesh, key and bone records in memory, with no files involved. Triangles refer to
// vertices by index, so the tests that need both add the vertices first, then use the index
// addTriangle returns to reach a triangle's corners. The operations change the records in place:
// weights and normals are scaled, positions are moved, and a bone derives its inverse matrix when
// its offset is set. Every test builds its own objects, so they can run in any order.
TEST(MeshRecords, FreshRecordsHaveTheirDefaults) {
  const Mesh mesh;
  EXPECT_TRUE(mesh.textured);
  EXPECT_TRUE(mesh.colored);
  EXPECT_TRUE(mesh.reservedFlagA);
  EXPECT_FALSE(mesh.reservedFlagB);
  EXPECT_EQ(mesh.textureId, 0xFFFFFFFFu);
  EXPECT_TRUE(mesh.name.empty());
  EXPECT_FALSE(mesh.buffersBuilt);
  EXPECT_EQ(mesh.skinWeightArray.size(), 1u);
  EXPECT_EQ(mesh.boneIndexArray.size(), 1u);

  // The key's rotation is the all-zero quaternion, not the identity.
  const AnimKey key;
  EXPECT_EQ(key.time, 0.0);
  EXPECT_EQ(key.trans, Vector(0, 0, 0, 0));
  EXPECT_EQ(key.rot, Quaternion(0, Vector(0, 0, 0, 0)));

  const Bone bone;
  EXPECT_EQ(bone.rot, Quaternion(0, Vector(0, 0, 0, 0)));
  EXPECT_TRUE(bone.animated);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(bone.offsetMatrix.m[i], Matrix().m[i]);
    EXPECT_EQ(bone.invOffsetMatrix.m[i], Matrix().m[i]);
  }

  const AnimFrame frame;
  EXPECT_EQ(frame.prevKey, -1);
  EXPECT_EQ(frame.nextKey, -1);

  const Vertex v(1, 2, 3);
  EXPECT_EQ(v.numBones, 0u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v.boneIndex[i], 0u);
    EXPECT_EQ(v.skinWeights[i], 0.0f);
  }
}

TEST(MeshRecords, AddTriangleKeepsOneCopyOfTheSameIndexOrder) {
  Mesh mesh;
  for (int i = 0; i < 3; ++i) mesh.addVertex(Vertex(float(i), 0, 0));
  const uint32_t first = mesh.addTriangle(0, 1, 2);
  // The repeated call hands back the stored triangle's index and adds nothing, so a caller must
  // not take the result for a new last entry.
  EXPECT_EQ(mesh.addTriangle(0, 1, 2), first);
  EXPECT_EQ(mesh.tris.size(), 1u);
  // A rotation of the same corners is another triangle.
  EXPECT_EQ(mesh.addTriangle(1, 2, 0), 1u);
  EXPECT_EQ(mesh.tris.size(), 2u);
  // Equality looks at the indices only: a triangle with other attributes is still found.
  Triangle painted(1, 2, 0);
  painted.colors[0][0] = 1;
  EXPECT_EQ(mesh.addTriangle(painted), 1u);
  EXPECT_EQ(mesh.tris.size(), 2u);
}

TEST(MeshRecords, NormalizeSkinWeights) {
  struct Case {
    float in[4];
    float out[4];
  };
  // Each weight is divided by the sum of the four: 0.2 + 0.6 = 0.8, so 0.2 becomes 0.25 and 0.6
  // becomes 0.75. A sum at or near 0 skips the division.
  const Case cases[] = {
      {{0.5f, 0.5f, 0.5f, 0.5f}, {0.25f, 0.25f, 0.25f, 0.25f}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}},                // nothing to scale: unchanged
      {{2e-8f, 0, 0, 0}, {2e-8f, 0, 0, 0}},        // nearly 0: unchanged
      {{0.2f, 0.6f, 0, 0}, {0.25f, 0.75f, 0, 0}},  // unused slots stay 0
      {{3, 0, 0, 0}, {1, 0, 0, 0}},
  };
  Mesh mesh;
  for (const Case& c : cases) {
    Vertex v;
    for (int i = 0; i < 4; ++i) v.skinWeights[i] = c.in[i];
    mesh.addVertex(v);
  }
  // One call handles the whole mesh. The check below pairs verts[k] with cases[k], which needs
  // addVertex to append every vertex in order, even though none was given a position.
  mesh.normalizeSkinWeights();
  for (size_t k = 0; k < std::size(cases); ++k)
    for (int i = 0; i < 4; ++i)
      EXPECT_FLOAT_EQ(mesh.verts[k].skinWeights[i], cases[k].out[i])
          << "case " << k << " slot " << i;
}

TEST(MeshRecords, CornerOperations) {
  Mesh mesh;
  mesh.addVertex(Vertex(0, 0, 0));
  mesh.addVertex(Vertex(2, 0, 0));
  mesh.addVertex(Vertex(0, 3, 0));
  const uint32_t t = mesh.addTriangle(0, 1, 2);
  // The edges (2, 0, 0) and (0, 3, 0) have the cross product (0, 0, 6), scaled to length 1. The
  // corner order sets the sign: 0, 2, 1 would point to -z.
  const Vector n = mesh.triNormal(t);
  EXPECT_FLOAT_EQ(n.z, 1);
  EXPECT_FLOAT_EQ(Length(n), 1);
  EXPECT_EQ(mesh.cornerPos(t, 2), Vector(0, 3, 0));

  // This vector has length 5, so it becomes (0, 3/5, 4/5).
  mesh.setCornerNormal(t, 1, Vector(0, 3, 4));
  mesh.setCornerNormal(t, 2, Vector(0, 0, 0));
  mesh.normalizeCornerNormals();
  EXPECT_FLOAT_EQ(mesh.tris[t].normals[1][1], 0.6f);
  EXPECT_FLOAT_EQ(mesh.tris[t].normals[1][2], 0.8f);
  // A zero normal has no direction: it stays zero instead of becoming a non-number.
  EXPECT_EQ(mesh.tris[t].normals[2][2], 0.0f);

  mesh.transformPositions(Matrix::Translation(1, 2, 3));
  EXPECT_EQ(mesh.cornerPos(t, 1), Vector(3, 2, 3));
  EXPECT_EQ(mesh.tris[t].normals[1][2], 0.8f);  // normals untouched
}

TEST(MeshRecords, SetOffsetMatrixStoresTheRigidInverse) {
  Bone bone;
  bone.setOffsetMatrix(Matrix::Translation(1, 2, 3));
  EXPECT_FLOAT_EQ(bone.invOffsetMatrix(0, 3), -1);
  EXPECT_FLOAT_EQ(bone.invOffsetMatrix(1, 3), -2);
  EXPECT_FLOAT_EQ(bone.invOffsetMatrix(2, 3), -3);
  EXPECT_FLOAT_EQ(bone.offsetMatrix(2, 3), 3);

  // With a rotation the inverse undoes the offset.
  const Quaternion q = Normalized(Quaternion(0.8f, Vector(0.1f, 0.5f, -0.3f)));
  bone.setOffsetMatrix(Matrix::FromQuatTrans(q, Vector(4, -5, 6)));
  // The inverse translation is the offset's, negated and turned by the inverse rotation. Negating
  // alone would pass the translation-only case above but fail here.
  const Matrix product = bone.invOffsetMatrix * bone.offsetMatrix;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(product(r, c), r == c ? 1 : 0, 1e-5) << r << "," << c;
}

TEST(MeshRecords, CopiesAreDeep) {
  Mesh mesh;
  mesh.addVertex(Vertex(1, 1, 1));
  mesh.skinWeightArray = {1, 2, 3};
  Mesh copy = mesh;
  // Shared storage would let these writes show through in the original.
  copy.verts[0].pos[0] = 9;
  copy.skinWeightArray[0] = 9;
  EXPECT_EQ(mesh.verts[0].pos[0], 1);
  EXPECT_EQ(mesh.skinWeightArray[0], 1);
}
