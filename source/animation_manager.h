// Advances every model's skeleton and writes its skinning palette.
#pragma once

#include "module.h"

class AnimationManager : public virtual Module<AnimationManager> {
public:
  AnimationManager();

  void Init() override;
  void Update() override;
  void Shutdown() override;
};
