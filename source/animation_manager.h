// The AnimationManager module: once per frame, advances every model's clocks (or its curve
// follower), rebuilds the skeleton pose and the skinning palette, under the scene lock.
#pragma once

#include "module.h"

class GameObject;

class AnimationManager : public virtual Module<AnimationManager> {
 public:
  AnimationManager();

  void Init() override;
  void Update() override;
  void Shutdown() override;

  // One object's step with the given frame time; the caller holds the scene lock.
  static void animateObject(GameObject& object, double frameTime);
};
