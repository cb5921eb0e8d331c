// The InterfaceManager module: reserved for an on-screen interface; for now it prepares a
// blank window-size image and hands it to the ObjectManager.
#pragma once

#include "module.h"

class InterfaceManager : public virtual Module<InterfaceManager> {
public:
  InterfaceManager();

  // Stores a zeroed width x height image of 4 bytes per pixel, not uploaded, as the
  // ObjectManager's interfaceImage.
  void Init() override;
  void Update() override {}
  void Shutdown() override {}
};
