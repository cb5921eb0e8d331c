// Contacts and picking on the collision thread.
#pragma once

#include "module.h"

class CollisionManager : public virtual Module<CollisionManager> {
public:
  CollisionManager();

  void Init() override;
  void Update() override;
  void Shutdown() override;
};
