// What the fuzz targets feed each input to; the corpus replay test runs the same entries.
// Each returns the broken invariant in words, or the empty text.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "binary_io.h"
#include "collision_manager.h"
#include "collision_shapes.h"
#include "dotx_parser.h"
#include "event_manager.h"
#include "model_comp.h"
#include "model_files.h"
#include "object_manager.h"
#include "physics.h"
#include "primitives.h"
#include "scene_dump.h"
#include "scene_file.h"
#include "system.h"

namespace fuzz {

// Discards everything; Error's wait reads from an empty input and returns at once.
class Quiet {
 public:
  Quiet() : saved(std::cout.rdbuf(&sink)) {
    System::GetInstance().SetOutput(&null);
    System::GetInstance().SetInput(&empty);
  }
  ~Quiet() {
    std::cout.rdbuf(saved);
    System::GetInstance().SetOutput(&std::cout);
    System::GetInstance().SetInput(&std::cin);
  }

 private:
  class NullBuffer : public std::streambuf {
    int overflow(int c) override { return c == EOF ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  };
  NullBuffer sink;
  std::ostream null{&sink};
  std::istringstream empty;
  std::streambuf* saved;
};

// The bone lists form one tree from the root with every child index inside the list.
inline std::string checkBoneTree(const Skeleton& s) {
  if (s.bones.size() != s.boneAnimTracks.size()) return "bones and tracks differ in number";
  if (s.bones.empty()) return {};
  if (s.rootBone >= s.bones.size()) return "root outside the bones";
  std::vector<char> seen(s.bones.size(), 0);
  std::vector<uint32_t> open{s.rootBone};
  seen[s.rootBone] = 1;
  while (!open.empty()) {
    const uint32_t b = open.back();
    open.pop_back();
    for (uint32_t c : s.bones[b].children) {
      if (c >= s.bones.size()) return "child outside the bones";
      if (seen[c]) return "bone reached twice";
      seen[c] = 1;
      open.push_back(c);
    }
  }
  return {};
}

// What every converted model must satisfy: indices inside their lists and a bone tree.
inline std::string checkConverted(const DotXModel& model) {
  const Mesh& mesh = model.mesh;
  for (const Triangle& t : mesh.tris)
    for (uint32_t i : t.indices)
      if (i >= mesh.verts.size()) return "corner outside the vertices";
  for (const Vertex& v : mesh.verts) {
    if (v.numBones > 4) return "more than four influences";
    for (uint32_t k = 0; k < v.numBones; ++k)
      if (v.boneIndex[k] >= model.skeleton.bones.size()) return "influence outside the bones";
  }
  if (std::string tree = checkBoneTree(model.skeleton); !tree.empty()) return tree;
  return {};
}

inline std::string convertText(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const DotXModel model = convertDotX(text);
  const Mesh& mesh = model.mesh;
  if (std::string fault = checkConverted(model); !fault.empty()) return fault;
  // What was converted reads back the same size.
  std::stringstream meshFile, skeletonFile;
  WriteMesh(meshFile, mesh);
  WriteSkeleton(skeletonFile, model.skeleton);
  const Mesh meshBack = ReadMesh(meshFile);
  const Skeleton skeletonBack = ReadSkeleton(skeletonFile);
  if (!meshFile || !skeletonFile) return "a written file does not read back";
  if (meshBack.tris.size() != mesh.tris.size() ||
      skeletonBack.bones.size() != model.skeleton.bones.size())
    return "a written file reads back different";
  return {};
}

// Any encoding through the reader meshbake uses: the layout reader or the grammar reader,
// binary and compressed files included. headerIfMissing is put before inputs that do not
// start with a .x header, so that a fuzzer's mutations stay inside one encoding.
inline std::string convertAny(const uint8_t* data, size_t size,
                              std::string_view headerIfMissing = {}) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.compare(0, 4, "xof ") != 0) bytes.insert(0, headerIfMissing);
  const DotXModel model = convertModel(bytes, ConvertOptions());
  const Mesh& mesh = model.mesh;
  if (std::string fault = checkConverted(model); !fault.empty()) return fault;
  // The layout reader keeps the skeleton it built when the mesh frame held no mesh.
  if (!model.error.empty() && !model.exporterLayout &&
      (!mesh.verts.empty() || model.skeleton.bones.size() != 1))
    return "a failed conversion left more than the empty model";
  return {};
}

inline std::string readMeshFile(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const Mesh mesh = ReadMesh(in);
  FindMeshInconsistency(mesh);
  // No list holds more elements than the bytes could carry.
  if (mesh.verts.size() * 52 + mesh.tris.size() * 180 > size + 52 + 180)
    return "list larger than the file";
  return {};
}

inline std::string readSkeletonFile(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const Skeleton skeleton = ReadSkeleton(in);
  // A consistent tree is printed as --info prints it, whatever its depth.
  if (FindSkeletonInconsistency(skeleton, kMaxFileBones).empty()) {
    std::ostringstream tree;
    WriteBoneTree(tree, skeleton);
  }
  if (skeleton.bones.size() * 140 + skeleton.boneAnimTracks.size() * 8 > size + 140 + 8)
    return "list larger than the file";
  return {};
}

// One body of a scene as the scene builder makes it: mesh, mass and inertia of the solid at
// density 1 (or scaled to the given mass), its collision shape.
inline GameObject sceneBody(const SceneObject& o) {
  constexpr float kPi = 3.1415927f;
  GameObject obj;
  obj.name = o.name;
  obj.position = o.position;
  obj.orientation = o.orientation;
  ModelComp model;
  PhysicsComp body;
  body.mass = SceneShapeMass(o);
  const Vector& s = o.size;
  float xx = 0, yy = 0, zz = 0;
  if (o.shape == SceneShape::kSphere) {
    const float r = Length(s);
    model.mesh = makeSphere(12, 12, r);
    xx = yy = zz = (2.0f / 3.0f) * body.mass * r * r;
  } else if (o.shape == SceneShape::kCone) {
    const float r = s.x, h = 2 * s.y;
    model.mesh = makeCone(16, 8, r, 0, h);
    model.mesh.transformPositions(Matrix::RotationZYX(kPi, 0, 0));
    xx = zz = 0.1f * body.mass * h * h + 0.15f * body.mass * r * r;
    yy = 0.3f * body.mass * r * r;
  } else {
    const float w = 2 * s.x, h = 2 * s.y, d = 2 * s.z;
    model.mesh = makeBox(2, 2, 2, w, h, d);
    xx = body.mass * (h * h + d * d) / 12;
    yy = body.mass * (w * w + d * d) / 12;
    zz = body.mass * (w * w + h * h) / 12;
  }
  const float scale = o.mass ? *o.mass / body.mass : 1.0f;
  body.mass = o.mass.value_or(body.mass);
  body.inertia(0, 0) = xx * scale;
  body.inertia(1, 1) = yy * scale;
  body.inertia(2, 2) = zz * scale;
  if (o.motion != SceneMotion::kStatic) {
    body.linearVelocity = o.linearVelocity;
    body.angularVelocity = o.angularVelocity;
  }
  body.motion = o.motion == SceneMotion::kStatic      ? PhysicsComp::Motion::kStatic
                : o.motion == SceneMotion::kKinematic ? PhysicsComp::Motion::kKinematic
                                                      : PhysicsComp::Motion::kDynamic;
  obj.AttachComponent(model);
  obj.AttachComponent(body);
  CollisionComp shape;
  shape.groupMask |= 1;
  shape.collideMask |= 1;
  obj.AttachComponent(shape);
  CollisionManager::GetInstance().generateBoundingSphere(obj);
  CollisionManager::GetInstance().generateHull(obj);
  return obj;
}

// An accepted scene run for a second under each solver, collision included: every number of
// every dump stays finite.
inline std::string runScene(const SceneDescription& scene) {
  ObjectManager& objects = ObjectManager::GetInstance();
  CollisionManager& collision = CollisionManager::GetInstance();
  Event set("fuzz", "CollisionManager", "Set");
  set.SetParam("collisionOn", true);
  set.SetParam("doMultipleContacts", scene.multipleContacts);
  set.SetParam("pickOn", false);
  collision.HandleEvent(&set);
  for (const bool stable : {false, true}) {
    {
      std::lock_guard<std::mutex> guard(objects.lock);
      objects.objects.clear();
    }
    if (scene.ground) {
      GameObject ground;
      ground.name = "GROUND_PLANE";
      ground.position = Vector(0, -5, 0, 0);
      ModelComp model;
      model.mesh = makeBox(5, 5, 5, 100, 10, 100);
      ground.AttachComponent(model);
      PhysicsComp body;
      body.mass = 1e9f;
      ground.AttachComponent(body);
      CollisionComp shape;
      shape.groupMask |= 1;
      shape.collideMask |= 1;
      ground.AttachComponent(shape);
      collision.generateBoundingSphere(ground);
      collision.generateHull(ground);
      objects.AddObject(std::move(ground));
    }
    for (const SceneObject& o : scene.objects) objects.AddObject(sceneBody(o));
    Physics physics;
    physics.SetStableSolver(stable);
    for (const SceneObject& o : scene.objects) {
      if (o.gravity == 0 || o.motion != SceneMotion::kDynamic) continue;
      auto gravity = std::make_unique<GravityForce>();
      gravity->obj = o.name;
      gravity->g = o.gravity;
      physics.AddForce(std::move(gravity));
    }
    for (const SceneSpring& s : scene.springs) {
      auto spring = std::make_unique<SpringForce>();
      spring->objA = s.objA;
      spring->objB = s.objB;
      spring->restLength = s.restLength;
      spring->stiffness = s.stiffness;
      physics.AddForce(std::move(spring));
    }
    for (const SceneJoint& j : scene.joints) {
      auto joint = std::make_unique<BallJointConstraint>();
      joint->objA = j.objA;
      joint->objB = j.objB;
      joint->anchorA = j.anchorA;
      joint->anchorB = j.anchorB;
      physics.AddConstraint(std::move(joint));
    }
    for (int frame = 0; frame < 60; ++frame) {
      collision.Update();
      physics.pullBodies(objects);
      physics.stepWorld(frame / 60.0, 1 / 60.0f, collision.getContacts());
      physics.pushBodies(objects);
      EventManager::GetInstance().GetEvents("Graphics");
      if (frame % 20 != 19) continue;
      const std::string dump = DumpScene(objects);
      // A non-finite number is written as null; a name is quoted.
      if (dump.find(":null") != std::string::npos || dump.find(",null") != std::string::npos ||
          dump.find("[null") != std::string::npos) {
        std::lock_guard<std::mutex> guard(objects.lock);
        objects.objects.clear();
        return stable ? "a dump of the stable solver is not finite" : "a dump is not finite";
      }
    }
  }
  std::lock_guard<std::mutex> guard(objects.lock);
  objects.objects.clear();
  return {};
}

// A scene is either refused with one line naming the file, or fully valid.
inline std::string readSceneText(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto scene = ParseSceneText(text, "fuzz.json");
  if (!scene) {
    const std::string& error = scene.error().text;
    if (error.rfind("fuzz.json: ", 0) != 0) return "error does not name the file";
    if (error.find_first_of("\n\r") != std::string::npos) return "error is not one line";
    return {};
  }
  auto finite = [](const Vector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
  };
  std::set<std::string> names;
  if (scene->ground) names.insert("GROUND_PLANE");
  for (const SceneObject& o : scene->objects) {
    if (o.name.empty() || !names.insert(o.name).second) return "empty or repeated name";
    if (!finite(o.size) || !finite(o.position) || !finite(o.linearVelocity) ||
        !finite(o.angularVelocity) || !std::isfinite(o.gravity))
      return "a number is not finite";
    if (o.size.x < 0 || o.size.y < 0 || o.size.z < 0) return "negative size";
    if (o.mass && !(*o.mass > 0 && std::isfinite(*o.mass))) return "mass not above 0";
    if (std::fabs(o.orientation.Length() - 1) > 1e-5f) return "orientation not of unit length";
  }
  for (const SceneJoint& j : scene->joints)
    if (!names.count(j.objA) || !names.count(j.objB) || j.objA == j.objB)
      return "joint without its two objects";
  for (const SceneSpring& s : scene->springs)
    if (!names.count(s.objA) || !names.count(s.objB) || s.objA == s.objB || s.restLength < 0)
      return "spring without its two objects";
  // Scenes of many bodies cost the fuzzer more time than they find.
  if (scene->objects.size() > 16) return {};
  return runScene(*scene);
}

}  // namespace fuzz
