// CurveFollowComp: a game object travelling along a chain of cubic Bezier segments with a
// trapezoidal speed profile, facing along the curve.
#pragma once

#include <memory>
#include <vector>

#include "game_object.h"
#include "math3d.h"

// Speed over the curve parameter p: a ramp from 0 up to peak at rampEnd, a plateau up to
// plateauEnd, and a ramp back down to 0 at p = 1.
struct SpeedProfile {
  float rampEnd = 0;
  float plateauEnd = 1;
  float peak = 0;
};

// One piece of the map from the travelled fraction of the loop to the curve parameter.
struct ArcEntry {
  float paramStart = 0;
  float paramLength = 0;
  float fracStart = 0;
  float fracLength = 0;
};

class CurveFollowComp : public Component {
 public:
  CurveFollowComp() : Component("CurveFollowComp") {}
  // Measures the curve's arc length and builds arcTable, curveLength and loopLength from it,
  // so that travelled is a distance along the curve; the follower starts at its beginning.
  CurveFollowComp(std::vector<Vector> points, const SpeedProfile& profile);
  CurveFollowComp(const CurveFollowComp&) = default;
  CurveFollowComp& operator=(const CurveFollowComp&) = default;

  std::unique_ptr<Component> Clone() const override {
    return std::make_unique<CurveFollowComp>(*this);
  }

  // Point at parameter u in [0, 1]; the origin without a whole segment.
  Vector curvePoint(float u) const;
  // curvePosition as it follows from travelled through arcTable.
  float paramPosition() const;
  void advance(float d);
  void updateTransform();
  float speedAt(float p) const;
  // The profile's speed at the follower's place: the per-frame speed factor's input.
  float currentSpeed() const;

  std::vector<Vector> controlPoints;  // four per segment; segments do not share points
  SpeedProfile speedProfile;
  std::vector<ArcEntry> arcTable;  // sorted by fracStart
  QuatVec transform;
  float curvePosition = 0;  // curve parameter times curveLength
  float curveLength = 0;
  float travelled = 0;   // in [0, loopLength]
  float loopLength = 0;  // the follower stands still while this is not positive

 private:
  Vector segmentPoint(size_t segment, float t) const;
};
