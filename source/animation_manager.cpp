// The AnimationManager module: per-frame clocks, curve followers and skeleton poses.
#include "animation_manager.h"

#include <mutex>
#include <string>

#include "curve_follow.h"
#include "ik.h"
#include "model_comp.h"
#include "object_manager.h"
#include "system.h"

AnimationManager::AnimationManager() : Module<AnimationManager>("AnimationManager") {}

void AnimationManager::Init() { RegisterAsClient(); }

void AnimationManager::Shutdown() { UnregisterAsClient(); }

namespace {
// Every object is visited every frame, and holds a few components: one walk over them,
// comparing names, finds all three, where a lookup of each would hash its name.
const std::string kModelKey = "ModelComp";
const std::string kFollowKey = "CurveFollowComp";
const std::string kIKKey = "IKComp";
}  // namespace

void AnimationManager::animateObject(GameObject& object, double frameTime) {
  ModelComp* model = nullptr;
  CurveFollowComp* follower = nullptr;
  bool hasIK = false;
  for (const auto& [key, component] : object.componentList) {
    if (key == kModelKey)
      model = ComponentAs<ModelComp>(component.get());
    else if (key == kFollowKey)
      follower = ComponentAs<CurveFollowComp>(component.get());
    else if (key == kIKKey)
      hasIK = true;
  }
  if (!model) return;
  if (follower) {
    // The base speed 0.1 keeps a follower moving where the profile is 0; the animation plays
    // in step with the distance covered.
    const double factor = double(follower->currentSpeed()) * double(0.7f) + 0.1;
    const double d = frameTime * factor;
    follower->advance(float(d));
    follower->updateTransform();
    model->skeleton.advanceTime(d * 18);
  } else if (model->animate) {
    model->skeleton.advanceTime(frameTime);
  }
  model->skeleton.updatePose();
  if (hasIK) {
    runInverseKinematics(object, ObjectManager::GetInstance());
  }
}

void AnimationManager::Update() {
  ProcessEvents();
  const double frameTime = System::GetInstance().frameTime;
  ObjectManager& scene = ObjectManager::GetInstance();
  std::lock_guard<std::mutex> guard(scene.lock);
  for (auto& entry : scene.objects) animateObject(entry.second, frameTime);
}
