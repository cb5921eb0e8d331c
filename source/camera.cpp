// View matrix of the orbiting camera.
#include "camera.h"

#include <cmath>

namespace {
// pi/2 in single precision, and the float just inside it so the view never looks straight
// along the up axis (the cross product with it would vanish).
constexpr float kPole = 1.5707963705f;
constexpr float kInsidePole = 1.5707962513f;
constexpr float kMinDistance = 1e-7f;
}  // namespace

void Camera::UpdateView() {
  if (pitch < -kPole) pitch = -kInsidePole;
  if (pitch > kPole) pitch = kInsidePole;
  if (distance < kMinDistance) distance = kMinDistance;

  const Vector e(std::cos(pitch) * std::sin(yaw), std::sin(pitch), std::cos(yaw) * std::cos(pitch),
                 0);
  const Vector f = -e;
  const Vector right = Normalized(Cross(f, Vector(0, 1, 0, 0)));
  const Vector up = Cross(right, f);

  view = Matrix::Zero();
  view.SetRow(0, right);
  view.SetRow(1, up);
  view.SetRow(2, e);

  const Vector eye = mode == 0 ? focus : distance * e + focus;
  const Vector t(-Dot(right, eye), -Dot(up, eye), -Dot(e, eye), 0);
  view.SetColumn(3, t);
  view.SetRow(3, Vector(0, 0, 0, 1));
}

Matrix Camera::InverseView() const {
  Matrix inverse = view;
  inverse.InverseRigid();
  return inverse;
}
