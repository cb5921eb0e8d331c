// The scene camera: a focus point, distance, pitch and yaw turned into a view matrix.
#pragma once

#include "math3d.h"

class Camera {
 public:
  // Keeps pitch just inside the poles and distance positive, then rebuilds view.
  void UpdateView();
  // Eye to world: columns 0, 1, 2 are the eye's right, up and backward directions.
  Matrix InverseView() const;

  int mode = 1;  // 1: the eye orbits focus at distance; 0: the eye sits at focus
  Vector focus;
  float distance = 0;
  float pitch = 0;
  float yaw = 0;
  Matrix view;
};

// The view's vertical field of view (radians), shared by the projection and the framing.
constexpr float kViewFieldOfView = 1.0471965f;  // 60 degrees

// Turns the eye, from where it looks now, to a sphere of that centre and radius and backs it
// off until the sphere fills the view of that aspect (width / height) with a margin.
void FrameSphere(Camera& c, const Vector& centre, float radius, float aspect);
// Moves the eye along its view by `travel` (positive: forward): the orbit distance shrinks,
// and once the eye reaches the focus the focus moves with it.
void DollyCamera(Camera& c, float travel);
