// Where two touching bodies meet, seen along the contact normal: each body's points nearest the
// other make a flat patch (a corner, an edge or a face, with each point's height along the
// normal), and the patches' overlap in the plane across the normal is where contacts may lie.
#pragma once

#include <vector>

namespace narrow {

// A place in the plane across the normal, with the height along the normal where it lies on
// a body's surface.
struct PlanePoint {
  float u, v, h;
};

// A convex patch in the plane: one point, a segment (two) or a polygon (three or more,
// anticlockwise), with heights at its corners.
class Patch {
 public:
  // The patch of the given points: their convex outline, points nearer each other than
  // tolerance taken as one (the one whose height is the lower when lowest, else the higher),
  // and an outline thinner than tolerance taken as a segment or a point.
  void build(const std::vector<PlanePoint>& points, float tolerance, bool lowest);
  const std::vector<PlanePoint>& corners() const { return outline; }
  // The height at a place: interpolated over the patch, from its nearest edge or corner for a
  // place outside it.
  float heightAt(float u, float v) const;
  // Whether a place lies on the patch, up to tolerance.
  bool contains(float u, float v, float tolerance) const;

 private:
  std::vector<PlanePoint> outline;
  std::vector<float> sides;  // of a polygon: the length of the side from each corner
  std::vector<PlanePoint> kept, sorted;
};

// Whether p lies to the left of o -> a by more than tolerance times its distance from o: twice
// the signed area of (o, a, p) against tolerance * |p - o|, as rounded in float with the
// correctly rounded length.
bool turnsPast(const PlanePoint& o, const PlanePoint& a, const PlanePoint& p, float tolerance);

// The places where two patches overlap: the corners of their common region (the corners of a
// polygon clipped by the other's sides, a segment's part within a polygon, the crossing of two
// segments). Patches that miss each other give one place instead: where a polygon is nearest
// a smaller patch, or the middle of the closest places of two patches alike.
void patchOverlap(const Patch& a, const Patch& b, float tolerance, std::vector<PlanePoint>& out,
                  std::vector<PlanePoint>& scratch);

// The place of a convex region (given by its corners in order) nearest (u, v): (u, v) itself
// when it lies inside.
PlanePoint nearestPlace(const std::vector<PlanePoint>& region, float u, float v);

}  // namespace narrow
