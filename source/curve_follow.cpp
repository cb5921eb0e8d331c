// Curve evaluation, the arc-length table, and moving and orienting a curve follower.
#include "curve_follow.h"

#include <algorithm>
#include <cmath>

#include "engine_assert.h"

namespace {
// Arc-length table resolution: entries per segment, and chords measuring each entry. Within
// an entry the parameter runs linearly, so the follower's true speed there varies with the
// curve's parametric speed across the entry; 512 entries keep that within a fraction of a
// percent even for segments whose control points bunch up at one end.
constexpr int kEntriesPerSegment = 512;
constexpr int kChordsPerEntry = 4;

// Into [0, period] by repeated subtraction and addition in single precision (a value equal
// to the period stays). A value many periods away is reduced first so the loops stay short;
// a non-number becomes 0 rather than spinning forever or poisoning the state.
float wrapSingle(float x, float period) {
  if (!std::isfinite(x)) return 0;
  if (std::fabs(x) > 1024 * period) x = std::fmod(x, period);
  while (x > period) x -= period;
  while (x < 0) x += period;
  return x;
}
}  // namespace

CurveFollowComp::CurveFollowComp(std::vector<Vector> points, const SpeedProfile& profile)
    : CurveFollowComp() {
  controlPoints = std::move(points);
  speedProfile = profile;

  const size_t segments = controlPoints.size() / 4;
  struct Piece {
    float paramStart, paramLength, length;
  };
  std::vector<Piece> pieces;
  pieces.reserve(segments * kEntriesPerSegment);
  double total = 0;
  for (size_t s = 0; s < segments; ++s) {
    // Measured on the segment's own parameter: consecutive segments need not meet, and a
    // jump between them is not travelled.
    for (int e = 0; e < kEntriesPerSegment; ++e) {
      double length = 0;
      Vector prev = segmentPoint(s, float(e) / kEntriesPerSegment);
      for (int c = 1; c <= kChordsPerEntry; ++c) {
        const float t = (e + float(c) / kChordsPerEntry) / kEntriesPerSegment;
        const Vector next = segmentPoint(s, t);
        length += Length(next - prev);
        prev = next;
      }
      const float u0 = (s + float(e) / kEntriesPerSegment) / segments;
      const float u1 = (s + float(e + 1) / kEntriesPerSegment) / segments;
      pieces.push_back({u0, u1 - u0, float(length)});
      total += length;
    }
  }
  if (total <= 0) return;  // nothing to travel: loopLength stays 0 and the follower stands

  double fraction = 0;
  for (const Piece& p : pieces) {
    // A piece without length cannot be reached by any fraction; keeping it would divide by 0.
    if (p.length <= 0) continue;
    const double share = p.length / total;
    arcTable.push_back({p.paramStart, p.paramLength, float(fraction), float(share)});
    fraction += share;
  }
  // The position lookup searches the table by fraction.
  ENGINE_ASSERT(std::is_sorted(
                    arcTable.begin(), arcTable.end(),
                    [](const ArcEntry& a, const ArcEntry& b) { return a.fracStart < b.fracStart; }),
                "the arc table out of the order of its fractions");
  curveLength = float(total);
  loopLength = float(total);
  curvePosition = paramPosition();
  updateTransform();
}

Vector CurveFollowComp::segmentPoint(size_t segment, float t) const {
  const Vector* p = &controlPoints[segment * 4];
  const float t2 = t * t, t3 = t2 * t;
  return p[0] * (3 * t2 - t3 - 3 * t + 1) + p[1] * (3 * t3 - 6 * t2 + 3 * t) +
         p[2] * (3 * t2 - 3 * t3) + p[3] * t3;
}

Vector CurveFollowComp::curvePoint(float u) const {
  const size_t n = controlPoints.size() / 4;
  if (n == 0) return {};
  // Outside [0, 1] the segment index would leave the control points.
  if (NanOrBelow(u, 0)) u = 0;
  if (u > 1) u = 1;
  const float x = u * n;
  float a = std::floor(x);
  if (a > float(n - 1)) a = float(n - 1);
  return segmentPoint(size_t(a), x - a);
}

float CurveFollowComp::paramPosition() const {
  if (arcTable.empty() || loopLength <= 0) return curvePosition;
  const float f = travelled / loopLength;
  int lo = 0, hi = int(arcTable.size()) - 1;
  int mid = (lo + hi) / 2;
  while (lo != hi) {
    if (hi - lo == 1) {
      lo = (arcTable[lo].fracStart <= f && f < arcTable[hi].fracStart) ? lo : hi;
      break;
    }
    if (f >= arcTable[mid].fracStart)
      lo = mid;
    else
      hi = mid - 1;
    mid = (lo + hi) / 2;
  }
  const ArcEntry& e = arcTable[lo];
  const float u = e.fracLength > 0 ? e.paramStart + e.paramLength * (f - e.fracStart) / e.fracLength
                                   : e.paramStart;
  return wrapSingle(u * curveLength, curveLength);
}

void CurveFollowComp::advance(float d) {
  if (loopLength <= 0) return;
  travelled = wrapSingle(travelled + d, loopLength);
  curvePosition = paramPosition();
}

void CurveFollowComp::updateTransform() {
  if (curveLength <= 0 || curvePosition < 0 || loopLength <= 0 || travelled < 0) return;
  float u = curvePosition / curveLength;
  if (u > 1)
    u = 0.9985f;
  else if (u < 0)
    u = 0;
  Vector p0, p1;
  if (u < 0.998f) {
    p0 = curvePoint(u);
    p1 = curvePoint(u + 0.001f);
  } else {
    p0 = curvePoint(u - 0.001f);
    p1 = curvePoint(u);
  }
  transform.t = p0;
  // Without a direction (coincident points) or going straight up or down there is no frame
  // to build; the follower moves but keeps its last facing instead of turning into
  // non-numbers.
  const Vector delta = p0 - p1;
  if (Length(delta) == 0) return;
  const Vector back = Normalized(delta);
  const Vector sideRaw = Cross(back, Vector(0, 1, 0));
  if (Length(sideRaw) < 1e-6f) return;
  const Vector side = Normalized(sideRaw);
  const Vector up = Cross(side, back);
  Matrix rotation;
  rotation.SetColumn(0, side);
  rotation.SetColumn(1, up);
  rotation.SetColumn(2, -back);
  transform.q = QuatVec(rotation).q;
}

float CurveFollowComp::speedAt(float p) const {
  const float rampEnd = speedProfile.rampEnd, plateauEnd = speedProfile.plateauEnd;
  const float peak = speedProfile.peak;
  // A ramp of zero width is only its end point, where the speed is 0: no 0 / 0.
  if (p >= 0 && p <= rampEnd) return rampEnd > 0 ? p * peak / rampEnd : 0;
  if (p > rampEnd && p < plateauEnd) return peak;
  if (p >= plateauEnd && p <= 1) return plateauEnd < 1 ? (1 - p) * peak / (1 - plateauEnd) : 0;
  return 0;
}

float CurveFollowComp::currentSpeed() const {
  return curveLength > 0 ? speedAt(curvePosition / curveLength) : speedAt(0);
}
