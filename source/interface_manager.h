// The window-size interface image.
#pragma once

#include "module.h"

class InterfaceManager : public virtual Module<InterfaceManager> {
public:
  InterfaceManager();

  void Init() override;
  void Update() override;
  void Shutdown() override;
};
