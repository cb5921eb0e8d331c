// The renderer: GL state, projection, shader programs, and the drawing of every frame.
#pragma once

#include "module.h"

class Graphics : public virtual Module<Graphics> {
public:
  Graphics();

  void Init() override;
  void Update() override;
  void Shutdown() override;
};
