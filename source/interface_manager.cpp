// InterfaceManager: the blank interface image.
#include "interface_manager.h"

#include <algorithm>
#include <memory>

#include "object_manager.h"
#include "system.h"
#include "texture.h"

InterfaceManager::InterfaceManager() : Module<InterfaceManager>("InterfaceManager") {}

void InterfaceManager::Init() {
  const System& system = System::GetInstance();
  // A window that reports a negative size gets an empty image rather than a huge one.
  const auto side = [](int n) { return static_cast<uint32_t>(std::max(n, 0)); };
  auto image = std::make_shared<Texture>(side(system.width), side(system.height), 4u);
  std::fill(image->data.begin(), image->data.end(), uint8_t{0});
  ObjectManager::GetInstance().interfaceImage = std::move(image);
}
