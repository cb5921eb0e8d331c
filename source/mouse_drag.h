// Dragging a picked body with the mouse: the mouse ray, the plane facing the camera through
// the grabbed point, and the pull towards the mouse point in that plane.
#pragma once

#include <cstdint>

#include "collision_manager.h"
#include "math3d.h"

class Camera;

struct DragPlane {
  Vector normal;
  Vector point;
};

// The ray under the mouse (normalised device coordinates) from the near to the far side of
// the view volume, in world space.
PickRay MouseRay(const Camera& camera, const Matrix& inverseProjection, const Vector& mouse);

// Where the ray meets the plane; false when it runs parallel to the plane or meets it behind
// its origin.
bool IntersectPlane(const PickRay& ray, const DragPlane& plane, Vector& hit);

class MouseDrag {
 public:
  // Spring of the pull on a simulated body: per second, per unit of offset and of velocity.
  static constexpr float kStiffness = 100.0f;
  static constexpr float kDamping = 10.0f;

  // One frame of the drag, on the main thread. buttonDown: the first mouse button is held;
  // mouse: its position in normalised device coordinates; dt: the smoothed frame time.
  // Grabbing and pulling use the ray and view direction of the previous call, then both
  // are replaced and the ray is handed to the collision thread for its next pick pass.
  void updateDrag(bool buttonDown, const Vector& mouse, float dt);
  // GameLogic leaves picking mode: a drag in progress ends, and the rays handed over so far are
  // stale (the pick ray stands still while the camera moves), so the next grab waits for a
  // pick pass with a ray of the next stretch of picking mode.
  void leaveDragMode();

  bool dragging = false;
  bool usePhysics = false;
  Vector viewDirection;
  DragPlane plane;
  PickHit grabbed;
  PickRay ray;

 private:
  // Number of the first ray handed over in this stretch of picking mode; 0: none yet.
  uint64_t firstRaySerial = 0;

  void grab();
  void pull(float dt);
};
