// The showcase scene put into the ObjectManager: the skinned bender, the curve walker, the
// reaching arm with its draggable target, and the occluder row; and the key H.
#include <cmath>
#include <string>

#include "curve_follow.h"
#include "game_logic.h"
#include "graphics.h"
#include "input_manager.h"
#include "model_comp.h"
#include "object_manager.h"
#include "primitives.h"
#include "resource_manager.h"
#include "showcase_scene.h"

namespace showcase {

namespace {

void addModelObject(const std::string& name, const Vector& position, ModelComp model,
                    const Component* extra, const Component* extra2) {
  GameObject obj;
  obj.name = name;
  obj.position = position;
  ResourceManager::GetInstance().buildBuffers(model.mesh);
  obj.AttachComponent(model);
  if (extra) obj.AttachComponent(*extra);
  if (extra2) obj.AttachComponent(*extra2);
  ObjectManager::GetInstance().AddObject(std::move(obj));
}

ModelComp plainModel(Mesh mesh) {
  ModelComp model;
  model.mesh = std::move(mesh);
  model.mesh.textured = false;
  model.mesh.colored = true;
  return model;
}

// A skinned tube of `bones` segments with a swing that loops every period seconds.
ModelComp benderModel(float radius, float length, int bones, const Vector& tint, float amplitude,
                      double period) {
  ModelComp model;
  model.skeleton = makeChainSkeleton("root", "seg", bones, length / bones, false);
  addBendTracks(model.skeleton, bones, Vector(0, 0, 1), amplitude, period, period / 4);
  model.mesh =
      makeSkinnedTube(radius, length, 16, 8 * bones, bones, 1, 0.35f * length / bones, tint);
  return model;
}

void sendGravity(GameLogic& logic, const std::string& name) {
  Event force = logic.CreateEvent("Physics", "AddForce");
  force.SetParam("type", "GravityForce");
  force.SetParam("obj", name);
  force.SetParam("g", 10.0f);
  logic.SendEvent(force);
}

}  // namespace

void AddOccluderRow() {
  // Three walls facing the camera, each hiding an object behind it; one object stands in
  // front of the middle wall (covered on screen but nearer), two stand in the open, and
  // one is far behind the camera.
  const float wallX[3] = {3.0f, 8.0f, 13.0f};
  for (int i = 0; i < 3; ++i) {
    ModelComp wall = plainModel(makeBox(2, 2, 2, 4, 4, 0.5f));
    const OcclusionComp box = occlusionBoxOf(wall.mesh, true);
    addModelObject("wall" + std::to_string(i), Vector(wallX[i], 2, -4), wall, &box, nullptr);

    ModelComp hidden = plainModel(makeBox(2, 2, 2, 1.2f, 1.2f, 1.2f));
    const OcclusionComp hiddenBox = occlusionBoxOf(hidden.mesh, false);
    // Seen from the camera (x = 2, z = 21) each hidden box lies straight behind its wall.
    const float hiddenX = 2 + (wallX[i] - 2) * 1.2f;
    addModelObject("hidden" + std::to_string(i), Vector(hiddenX, 0.6f, -9), hidden, &hiddenBox,
                   nullptr);
  }
  struct Free {
    const char* name;
    Vector position;
    bool sphere;
  } others[] = {{"front0", Vector(8, 1.8f, -2), true},
                {"open0", Vector(17, 0.8f, 1), true},
                {"open1", Vector(6, 0.5f, 2), false},
                {"behindCamera", Vector(1, 2, 60), false}};
  for (const Free& f : others) {
    ModelComp m = plainModel(f.sphere ? makeSphere(12, 12, 0.6f) : makeBox(2, 2, 2, 1, 1, 1));
    const OcclusionComp box = occlusionBoxOf(m.mesh, false);
    addModelObject(f.name, f.position, m, &box, nullptr);
  }
}

void BuildShowcaseScene(GameLogic& logic) {
  Event set = logic.CreateEvent("CollisionManager", "Set");
  set.SetParam("collisionOn", true);
  set.SetParam("pickOn", true);
  set.SetParam("doMultipleContacts", true);
  logic.SendEvent(set);
  logic.CreateGroundPlane();

  ObjectManager& scene = ObjectManager::GetInstance();
  Camera& camera = scene.camera;
  camera.focus = Vector(2, 1.5f, 0);
  camera.yaw = 0;
  camera.pitch = 0.32f;
  camera.distance = 22;
  camera.UpdateView();

  // The skinned bender: four bones swinging about z, one after the other.
  addModelObject(kBender, Vector(-10, 0, -1),
                 benderModel(0.6f, 5, 4, Vector(0.9f, 0.55f, 0.2f), 0.45f, 4.0), nullptr, nullptr);

  // The walker: a smaller bender that swings once per unit of distance on a closed loop.
  const std::vector<Vector> loop = loopControlPoints(Vector(-5, 0, 7), 3);
  CurveFollowComp follower(loop, SpeedProfile{0.2f, 0.8f, 4.0f});
  addModelObject(kWalker, Vector(),
                 benderModel(0.3f, 1.8f, 3, Vector(0.3f, 0.8f, 0.9f), 0.5f, 18.0), &follower,
                 nullptr);
  Curve path;
  path.colour = Vector(1, 0.2f, 1, 1);
  for (int i = 0; i <= 96; ++i) path.points.push_back(follower.curvePoint(i / 96.0f));
  scene.curves[kWalkerPath] = path;

  // The arm: three links and a tip reaching for a ball the user can drag (space, then the
  // left mouse button). The ball falls under gravity and rests on the ground.
  ModelComp arm;
  arm.skeleton = makeChainSkeleton("armBase", "arm", 3, 1.5f, true);
  for (Bone& b : arm.skeleton.bones) b.animated = false;
  arm.mesh = makeSkinnedTube(0.25f, 4.5f, 12, 18, 3, 1, 0.3f, Vector(0.85f, 0.85f, 0.3f));
  const IKComp reach = makeReachingChain(arm.skeleton, "armBase", kArmTarget, 1.3f);
  addModelObject(kArm, Vector(-3, 0, 1), arm, &reach, nullptr);
  logic.CreateObject(kArmTarget, Vector(-0.5f, 3, 1), Vector(0.5f, 0, 0), GameLogic::kSphere,
                     Quaternion());
  sendGravity(logic, kArmTarget);

  AddOccluderRow();

  logic.drag.usePhysics = true;
}

void UpdateShowcaseKeys(GameLogic& logic) {
  if (!InputManager::GetInstance().WasPressed(kKeyH)) return;
  // The interface switches the view too: toggle what Graphics shows, not a copy of it.
  Event set = logic.CreateEvent("Graphics", "Set");
  set.SetParam("doHOMDraw", !Graphics::GetInstance().doHOMDraw);
  logic.SendEvent(set);
}

}  // namespace showcase
