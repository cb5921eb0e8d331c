// The demo's view at start, for window tests that point at bodies: its camera, the mouse ray
// through a window pixel, and the pixel at which a world point appears (800 x 600).
#pragma once

#include "camera.h"
#include "math3d.h"

namespace demo_view {

inline Camera startCamera() {
  Camera camera;
  camera.focus = Vector(5.3574f, 2.1208f, 1.2421f, 0);
  camera.yaw = 1.4625f;
  camera.UpdateView();
  return camera;
}

struct Ray {
  Vector origin, direction;
};

inline Ray pixelRay(int x, int y) {
  const Camera camera = startCamera();
  const Matrix m =
      camera.InverseView() * Matrix::InversePerspective(1.0471965f, 800.0f / 600.0f, 0.1f, 300.0f);
  const float mx = 2 * (x + 0.5f) / 800 - 1, my = 1 - 2 * (y + 0.5f) / 600;
  Vector n = m * Vector(mx, my, 0, 1), f = m * Vector(mx, my, 1, 1);
  n *= 1 / n.w;
  f *= 1 / f.w;
  return {n, Normalized(f - n)};
}

inline void worldToPixel(const Vector& point, int& x, int& y) {
  const Matrix m =
      Matrix::Perspective(1.0471965f, 800.0f / 600.0f, 0.1f, 300.0f) * startCamera().view;
  Vector clip = m * Vector(point.x, point.y, point.z, 1);
  clip *= 1 / clip.w;
  x = static_cast<int>((clip.x + 1) / 2 * 800);
  y = static_cast<int>((1 - clip.y) / 2 * 600);
}

}  // namespace demo_view
