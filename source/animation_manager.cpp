// The AnimationManager module: per-frame clocks, curve followers and skeleton poses.
#include "animation_manager.h"

#include <mutex>

#include "curve_follow.h"
#include "ik.h"
#include "model_comp.h"
#include "object_manager.h"
#include "system.h"

AnimationManager::AnimationManager() : Module<AnimationManager>("AnimationManager") {}

void AnimationManager::Init() { RegisterAsClient(); }

void AnimationManager::Shutdown() { UnregisterAsClient(); }

void AnimationManager::animateObject(GameObject& object, double frameTime) {
  if (!object.HasComponent("ModelComp")) return;
  ModelComp* model = object.GetComponentAs<ModelComp>("ModelComp");
  if (!model) return;
  CurveFollowComp* follower = object.HasComponent("CurveFollowComp")
                                  ? object.GetComponentAs<CurveFollowComp>("CurveFollowComp")
                                  : nullptr;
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
  if (object.HasComponent("IKComp")) runInverseKinematics(object, ObjectManager::GetInstance());
}

void AnimationManager::Update() {
  ProcessEvents();
  const double frameTime = System::GetInstance().frameTime;
  ObjectManager& scene = ObjectManager::GetInstance();
  std::lock_guard<std::mutex> guard(scene.lock);
  for (auto& entry : scene.objects) animateObject(entry.second, frameTime);
}
