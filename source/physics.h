// Rigid-body simulation on the physics thread.
#pragma once

#include "module.h"

class Physics : public virtual Module<Physics> {
public:
  Physics();

  void Init() override;
  void Update() override;
  void Shutdown() override;
};
