// Steering of the orbit camera by mouse and keys, shared by the demo and the model viewer:
// left drag turns, right drag zooms, W/A/S/D move the focus along the view.
#pragma once

#include "math3d.h"

class Camera;

// Where a drag started: the mouse, and the camera's angles and distance at that press.
struct OrbitGrip {
  Vector pressMouse;
  Vector anglesAtPress;
  float distanceAtPress = 0;
};

// One frame of steering from the InputManager's state: moveSpeed in units per second,
// zoomSpeed in units per unit of vertical mouse travel (the demo uses 5 for both; the viewer
// scales them to the model). Rebuilds the camera's view.
void SteerOrbitCamera(Camera& c, OrbitGrip& grip, float moveSpeed, float zoomSpeed, float dt);
