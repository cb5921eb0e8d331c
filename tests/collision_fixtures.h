// Small scenes for the collision tests: box meshes, objects carrying a model and a collision
// shape, and a scene that is emptied around each test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "collision_manager.h"
#include "collision_shapes.h"
#include "game_object.h"
#include "mesh.h"
#include "model_comp.h"
#include "object_manager.h"

namespace collision_test {

// A box with half-extents (hx, hy, hz) about the origin: 8 corners, 12 outward triangles,
// each face split along one diagonal.
inline Mesh boxMesh(float hx, float hy, float hz) {
  Mesh mesh;
  for (int i = 0; i < 8; ++i) {
    mesh.verts.emplace_back(i & 1 ? hx : -hx, i & 2 ? hy : -hy, i & 4 ? hz : -hz);
  }
  // Corners of each face in cyclic order; the winding is fixed below to face outwards.
  const uint32_t faces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
  const Vector outward[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  auto pos = [&](uint32_t i) {
    return Vector(mesh.verts[i].pos[0], mesh.verts[i].pos[1], mesh.verts[i].pos[2]);
  };
  for (int f = 0; f < 6; ++f) {
    uint32_t q[4] = {faces[f][0], faces[f][1], faces[f][2], faces[f][3]};
    if (Dot(Cross(pos(q[1]) - pos(q[0]), pos(q[2]) - pos(q[0])), outward[f]) < 0) {
      std::swap(q[1], q[3]);
    }
    mesh.tris.emplace_back(q[0], q[1], q[2]);
    mesh.tris.emplace_back(q[0], q[2], q[3]);
  }
  return mesh;
}

inline Mesh cubeMesh(float half) { return boxMesh(half, half, half); }

// An object with a model and a collision shape generated from it, masks on bit 0.
inline GameObject shapedObject(const std::string& name, const Mesh& mesh, const Vector& position,
                               const Quaternion& orientation = Quaternion(), float scale = 1) {
  GameObject obj;
  obj.name = name;
  obj.position = position;
  obj.orientation = orientation;
  ModelComp model;
  model.mesh = mesh;
  model.scale = scale;
  obj.AttachComponent(model);
  CollisionComp shape;
  shape.groupMask = 1;
  shape.collideMask = 1;
  obj.AttachComponent(shape);
  CollisionManager::GetInstance().generateHull(obj);
  return obj;
}

// prefix followed by k in decimal.
inline std::string numbered(const char* prefix, int k) {
  std::string name = prefix;
  name += std::to_string(k);
  return name;
}

inline CollisionComp& shapeOf(GameObject& obj) {
  return *obj.GetComponentAs<CollisionComp>("CollisionComp");
}

inline Quaternion aboutY(float angle) {
  return Quaternion(std::cos(angle / 2), Vector(0, std::sin(angle / 2), 0));
}

inline void expectNear(const Vector& got, const Vector& want, float tol = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// Leaves the shared scene empty before and after each test.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    ObjectManager& scene = ObjectManager::GetInstance();
    std::lock_guard<std::mutex> hold(scene.lock);
    scene.objects.clear();
  }
  static void add(GameObject obj) { ObjectManager::GetInstance().AddObject(std::move(obj)); }
  static GameObject& object(const std::string& name) {
    return ObjectManager::GetInstance().GetObject(name);
  }
};

}  // namespace collision_test
