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
