// Persistent forces that add to the bodies' force accumulators once per step.
#pragma once

#include <string>
#include <vector>

#include "math3d.h"
#include "rigid_body.h"

class Force {
 public:
  virtual ~Force() = default;
  // Adds to the force accumulators of the bodies the force names; bodies not in the directory
  // are skipped, so a force on an object that has no body yet is inert until it gets one.
  virtual void apply(std::vector<RigidBody>& bodies, const BodyDirectory& directory,
                     double time) const = 0;
};

// A uniform field: the body is accelerated by g times the length of dir, whatever its mass.
class GravityForce : public Force {
 public:
  void apply(std::vector<RigidBody>& bodies, const BodyDirectory& directory,
             double time) const override;

  std::string obj;
  float g = 9.8f;
  Vector dir{0, -1, 0, 0};  // not normalised on purpose: its length scales the field

 private:
  BodyRef body;
};

// A linear spring between two centres of mass: no torque, no damping.
class SpringForce : public Force {
 public:
  void apply(std::vector<RigidBody>& bodies, const BodyDirectory& directory,
             double time) const override;

  std::string objA;
  std::string objB;
  float restLength = 0;
  float stiffness = 0;

 private:
  BodyRef bodyA, bodyB;
};
