// View matrix of the orbiting camera.
#include "camera.h"

#include <algorithm>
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

void FrameSphere(Camera& c, const Vector& centre, float radius, float aspect) {
  const float halfY = 0.5f * kViewFieldOfView;
  const float halfX = std::atan(std::tan(halfY) * (aspect > 0 ? aspect : 1.0f));
  const float half = std::min(halfX, halfY);
  c.focus = Vector(centre.x, centre.y, centre.z, 0);
  c.distance = 1.1f * std::max(radius, 0.5f) / std::sin(half);
  c.UpdateView();
}

void DollyCamera(Camera& c, float travel) {
  if (travel <= c.distance) {
    c.distance -= travel;
  } else {
    // Past the focus: the eye sits on it, and both go on forward.
    Vector forward = -c.InverseView().GetColumn(2);
    forward.w = 0;
    c.focus += (travel - c.distance) * forward;
    c.distance = 0;
  }
  c.UpdateView();
}
