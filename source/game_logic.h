// The demonstration scene: set-up, joint-arm lines, render-mode key, camera control and dragging.
#pragma once

#include "module.h"

class GameLogic : public virtual Module<GameLogic> {
public:
  GameLogic();

  void Init() override;
  void Update() override;
  void Shutdown() override;
};
