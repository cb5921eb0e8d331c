// InterfaceManager: the blank interface image and the control panel's place in the frame.
#include "interface_manager.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "graphics.h"
#include "input_manager.h"
#include "object_manager.h"
#include "panel.h"
#include "program_options.h"
#include "system.h"
#include "texture.h"

InterfaceManager::InterfaceManager() : Module<InterfaceManager>("InterfaceManager") {}

InterfaceManager::~InterfaceManager() = default;

namespace {
// The blank interface image of the window's size.
void makeInterfaceImage() {
  const System& system = System::GetInstance();
  // A window that reports a negative size gets an empty image rather than a huge one.
  const auto side = [](int n) { return static_cast<uint32_t>(std::max(n, 0)); };
  auto image = std::make_shared<Texture>(side(system.width), side(system.height), 4u);
  std::fill(image->data.begin(), image->data.end(), uint8_t{0});
  ObjectManager& scene = ObjectManager::GetInstance();
  std::lock_guard<std::mutex> guard(scene.lock);
  scene.interfaceImage = std::move(image);
}
}  // namespace

void InterfaceManager::Init() {
  makeInterfaceImage();
  const System& system = System::GetInstance();

  if (!system.Window() || !panelContent) return;
  panel = std::make_unique<ControlPanel>(system.Window(), std::move(panelContent));
  // The panel's frame starts where the InputManager reads the mouse, so both decide on the
  // same state whether a press belongs to the panel.
  InputManager::GetInstance().interfaceCapture = [this] { return panel->BeginFrame(); };
  Graphics::GetInstance().overlay = [this] { panel->Draw(); };
}

void InterfaceManager::SetPanelContent(std::unique_ptr<PanelContent> content) {
  panelContent = std::move(content);
}

bool InterfaceManager::PanelShown() const { return panel && panel->visible; }

void InterfaceManager::Update() {
  // The image follows the window's size.
  const System& system = System::GetInstance();
  const auto& image = ObjectManager::GetInstance().interfaceImage;
  if (!image || static_cast<int>(image->width) != system.width ||
      static_cast<int>(image->height) != system.height)
    makeInterfaceImage();
  if (!panel) return;
  if (InputManager::GetInstance().WasPressed(InputManager::kKeyF1))
    panel->visible = !panel->visible;
  panel->Sample();
  panel->Build();
}

void InterfaceManager::Shutdown() {
  if (!panel) return;
  InputManager::GetInstance().interfaceCapture = nullptr;
  Graphics::GetInstance().overlay = nullptr;
  if (RunOptions().verbose && panel->shownFrames > 0) {
    const double perFrame = 1000.0 / static_cast<double>(panel->shownFrames);
    char text[160];
    std::snprintf(text, sizeof text,
                  "InterfaceManager: panel ms per shown frame: build %.3f draw %.3f (%ld frames)",
                  panel->buildSeconds * perFrame, panel->drawSeconds * perFrame,
                  panel->shownFrames);
    System::GetInstance().Log(text);
  }
  panel.reset();
}
