// The InterfaceManager module: the blank window-size interface image it hands to the
// ObjectManager, and the program's control panel drawn over the frame.
#pragma once

#include <memory>

#include "module.h"

class ControlPanel;
class PanelContent;

class InterfaceManager : public virtual Module<InterfaceManager> {
 public:
  InterfaceManager();
  ~InterfaceManager() override;

  // Stores a zeroed width x height image of 4 bytes per pixel, not uploaded, as the
  // ObjectManager's interfaceImage. With a window and a panel content, starts the panel and
  // hooks it into the InputManager (the input it takes) and Graphics (drawn last).
  void Init() override;
  // F1 shows or hides the panel; builds the panel's frame.
  void Update() override;
  // Unhooks and ends the panel.
  void Shutdown() override;

  // The program's panel, given before Init; without one (or without a window) there is none.
  void SetPanelContent(std::unique_ptr<PanelContent> content);
  bool PanelShown() const;

 private:
  std::unique_ptr<PanelContent> panelContent;
  std::unique_ptr<ControlPanel> panel;
};
