// The mouse drag: grabbing the nearest published pick and pulling it towards the mouse.
#include "mouse_drag.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "camera.h"
#include "object_manager.h"
#include "rigid_body.h"

PickRay MouseRay(const Camera& camera, const Matrix& inverseProjection, const Vector& mouse) {
  const Matrix m = camera.InverseView() * inverseProjection;
  Vector nearPoint = m * Vector(mouse.x, mouse.y, 0, 1);
  Vector farPoint = m * Vector(mouse.x, mouse.y, 1, 1);
  nearPoint *= 1.0f / nearPoint.w;
  farPoint *= 1.0f / farPoint.w;
  PickRay ray;
  ray.direction = Normalized(farPoint - nearPoint);
  ray.origin = nearPoint;
  return ray;
}

bool IntersectPlane(const PickRay& ray, const DragPlane& plane, Vector& hit) {
  const float a = Dot(plane.normal, ray.direction);
  if (std::fabs(a) <= 1e-8f) return false;
  const float t = Dot(plane.normal, plane.point - ray.origin) / a;
  if (t <= -1e-8f) return false;
  hit = ray.origin + t * ray.direction;
  return true;
}

void MouseDrag::updateDrag(bool buttonDown, const Vector& mouse, float dt) {
  if (buttonDown) {
    if (!dragging)
      grab();
    else
      pull(dt);
  } else {
    dragging = false;
  }

  ObjectManager& scene = ObjectManager::GetInstance();
  ray = MouseRay(scene.camera, scene.inverseProjection, mouse);
  const uint64_t serial = CollisionManager::GetInstance().setPickRay(ray);
  if (firstRaySerial == 0) firstRaySerial = serial;
  viewDirection = scene.camera.view.GetRow(2);
  viewDirection.w = 0;
}

void MouseDrag::leaveDragMode() {
  dragging = false;
  firstRaySerial = 0;
}

void MouseDrag::grab() {
  uint64_t raySerial = 0;
  std::vector<PickHit> hits = CollisionManager::GetInstance().getPicks(raySerial);
  // Hits found with a ray from before this stretch of picking mode lie under wherever the
  // mouse was then, not under it now.
  if (firstRaySerial == 0 || raySerial < firstRaySerial) return;
  // The pick test also reports spheres behind the eye (negative t) and ones that hold it;
  // neither is what the user clicked on, so only hits in front of the eye are candidates.
  std::erase_if(hits, [](const PickHit& h) { return NanOrBelow(h.t, 0); });
  if (hits.empty()) return;
  std::stable_sort(hits.begin(), hits.end(),
                   [](const PickHit& a, const PickHit& b) { return a.t < b.t; });
  grabbed = hits.front();
  plane.normal = viewDirection;
  plane.point = grabbed.point;
  dragging = true;
}

void MouseDrag::pull(float dt) {
  Vector hit;
  if (!IntersectPlane(ray, plane, hit)) return;
  Vector target = hit + (grabbed.objectPosition - grabbed.point);
  target.w = 0;

  ObjectManager& scene = ObjectManager::GetInstance();
  std::lock_guard<std::mutex> guard(scene.lock);
  const auto found = scene.objects.find(grabbed.objectName);
  if (found == scene.objects.end()) return;
  GameObject& obj = found->second;
  PhysicsComp* body = obj.FindComponent<PhysicsComp>("PhysicsComp");
  if (usePhysics && body) {
    const Vector v = body->linearVelocity;
    body->linearVelocity = v + (kStiffness * dt) * (target - obj.position) - (kDamping * dt) * v;
  } else {
    obj.position = target;
  }
}
