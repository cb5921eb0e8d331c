// Keys, mouse buttons and the mouse position.
#pragma once

#include "module.h"

class InputManager : public virtual Module<InputManager> {
public:
  InputManager();

  void Init() override;
  void Update() override;
  void Shutdown() override;
};
