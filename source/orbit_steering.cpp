// Orbit camera steering: a drag across the whole window turns 6 radians; dragging down pulls
// the eye back.
#include "orbit_steering.h"

#include <algorithm>

#include "camera.h"
#include "input_manager.h"

void SteerOrbitCamera(Camera& c, OrbitGrip& grip, float moveSpeed, float zoomSpeed, float dt) {
  InputManager& input = InputManager::GetInstance();
  const Vector m = input.GetMousePos();
  if (input.IsKeyDown(InputManager::kMouseLeft)) {
    if (input.WasPressed(InputManager::kMouseLeft)) {
      grip.pressMouse = m;
      grip.anglesAtPress = Vector(c.yaw, c.pitch, 0, 0);
    }
    c.yaw = grip.anglesAtPress.x - (m - grip.pressMouse).x * 3.0f;
    c.pitch = grip.anglesAtPress.y - (m - grip.pressMouse).y * 3.0f;
  }
  if (input.IsKeyDown(InputManager::kMouseRight)) {
    if (input.WasPressed(InputManager::kMouseRight)) {
      grip.pressMouse = m;
      grip.distanceAtPress = c.distance;
    }
    c.distance = grip.distanceAtPress - (m - grip.pressMouse).y * zoomSpeed;
  }

  // A notch of the wheel moves the eye a tenth of the way to the focus, never less than a
  // notch of the right-button zoom would.
  if (const float wheel = input.TakeWheel(); wheel != 0) {
    const float notch = std::max(0.1f * zoomSpeed, 0.1f * c.distance);
    DollyCamera(c, wheel * notch);
  }

  const Matrix v = c.InverseView();
  const float step = moveSpeed * dt;
  if (input.IsKeyDown('A')) c.focus += v * Vector(-step, 0, 0, 0);
  if (input.IsKeyDown('D')) c.focus += v * Vector(step, 0, 0, 0);
  if (input.IsKeyDown('W')) c.focus += v * Vector(0, 0, -step, 0);
  if (input.IsKeyDown('S')) c.focus += v * Vector(0, 0, step, 0);
  c.UpdateView();
}
