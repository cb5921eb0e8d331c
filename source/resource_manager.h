// GL buffers and attribute arrays of meshes.
#pragma once

#include "module.h"

class ResourceManager : public virtual Module<ResourceManager> {
public:
  ResourceManager();

  void Init() override;
  void Update() override;
  void Shutdown() override;
};
