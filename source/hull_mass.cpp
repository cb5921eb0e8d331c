// Volume, centre of mass and inertia of a convex hull, and its principal axes.
#include "hull_mass.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scaled(const Vec3& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

struct Plane {
  Vec3 normal;  // unit, pointing out of the hull
  double offset;
};

// The convex outline (counter-clockwise about +normal) of points lying in one plane.
std::vector<Vec3> outlineInPlane(const std::vector<Vec3>& points, const Vec3& normal) {
  // Two axes in the plane, u x v = normal.
  const Vec3 helper = std::fabs(normal[0]) < 0.6 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 u = cross(helper, normal);
  u = scaled(u, 1 / length(u));
  const Vec3 v = cross(normal, u);
  struct Flat {
    double x, y;
    size_t index;
  };
  std::vector<Flat> flat;
  for (size_t i = 0; i < points.size(); ++i)
    flat.push_back({dot(points[i], u), dot(points[i], v), i});
  std::sort(flat.begin(), flat.end(),
            [](const Flat& a, const Flat& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  const auto turn = [](const Flat& o, const Flat& a, const Flat& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  // Andrew's monotone chain: the lower then the upper chain, points on an edge left out.
  std::vector<Flat> hull(2 * flat.size());
  size_t k = 0;
  for (size_t i = 0; i < flat.size(); ++i) {
    while (k >= 2 && turn(hull[k - 2], hull[k - 1], flat[i]) <= 0) --k;
    hull[k++] = flat[i];
  }
  for (size_t i = flat.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && turn(hull[k - 2], hull[k - 1], flat[i]) <= 0) --k;
    hull[k++] = flat[i];
  }
  std::vector<Vec3> outline;
  for (size_t i = 0; i + 1 < k; ++i) outline.push_back(points[hull[i].index]);
  return outline;
}

// The points farthest along directions spread evenly over the sphere (a Fibonacci lattice),
// each once: corners of the hull, few enough for the face search.
std::vector<Vector> extremePoints(const std::vector<Vector>& points) {
  std::vector<char> kept(points.size(), 0);
  for (int d = 0; d < kHullDirections; ++d) {
    const double y = 1 - (d + 0.5) * 2.0 / kHullDirections;
    const double r = std::sqrt(1 - y * y), turn = 2.399963229728653 * d;
    const Vec3 direction{r * std::cos(turn), y, r * std::sin(turn)};
    size_t best = 0;
    double reach = -1e300;
    for (size_t i = 0; i < points.size(); ++i) {
      const double along = dot(direction, Vec3{points[i].x, points[i].y, points[i].z});
      if (along > reach) reach = along, best = i;
    }
    kept[best] = 1;
  }
  std::vector<Vector> out;
  for (size_t i = 0; i < points.size(); ++i)
    if (kept[i]) out.push_back(points[i]);
  return out;
}

}  // namespace

SolidMass ConvexHullMass(const std::vector<Vector>& all) {
  SolidMass result;
  if (all.size() > kMostHullPoints) return ConvexHullMass(extremePoints(all));
  const std::vector<Vector>& input = all;
  const size_t n = input.size();
  if (n < 4) return result;
  // Relative to the points' mean, which lies inside the hull: every face and the mean make a
  // tetrahedron of positive volume.
  Vec3 mean{0, 0, 0};
  for (const Vector& p : input) mean = add(mean, Vec3{p.x, p.y, p.z});
  mean = scaled(mean, 1.0 / static_cast<double>(n));
  std::vector<Vec3> p;
  double extent = 0;
  for (const Vector& q : input) {
    p.push_back(sub(Vec3{q.x, q.y, q.z}, mean));
    extent = std::max(extent, length(p.back()));
  }
  if (!(extent > 0)) return result;
  const double tolerance = 1e-6 * extent;

  std::vector<Plane> faces;
  double volume = 0;
  Vec3 moment{0, 0, 0};
  Mat3 second{};
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      for (size_t k = j + 1; k < n; ++k) {
        Vec3 normal = cross(sub(p[j], p[i]), sub(p[k], p[i]));
        const double area = length(normal);
        if (area <= tolerance * extent) continue;
        normal = scaled(normal, 1 / area);
        double offset = dot(normal, p[i]);
        bool above = false, below = false;
        for (size_t m = 0; m < n && !(above && below); ++m) {
          const double d = dot(normal, p[m]) - offset;
          above |= d > tolerance;
          below |= d < -tolerance;
        }
        if (above && below) continue;
        if (above) normal = scaled(normal, -1), offset = -offset;
        bool known = false;
        for (const Plane& f : faces)
          known |= dot(f.normal, normal) > 1 - 1e-9 && std::fabs(f.offset - offset) <= tolerance;
        if (known) continue;
        faces.push_back({normal, offset});

        std::vector<Vec3> onFace;
        for (const Vec3& q : p)
          if (std::fabs(dot(normal, q) - offset) <= tolerance) onFace.push_back(q);
        const std::vector<Vec3> outline = outlineInPlane(onFace, normal);
        // Tetrahedra (0, a, b, c) over a fan of the outline: their volume, first moment and
        // second moment, the integral of x x^T = V / 20 (sum of v v^T + s s^T), s = a + b + c.
        for (size_t t = 1; t + 1 < outline.size(); ++t) {
          const Vec3 &a = outline[0], &b = outline[t], &c = outline[t + 1];
          const double v = dot(a, cross(b, c)) / 6;
          const Vec3 s = add(add(a, b), c);
          volume += v;
          moment = add(moment, scaled(s, v / 4));
          for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q)
              second[r][q] += v / 20 * (a[r] * a[q] + b[r] * b[q] + c[r] * c[q] + s[r] * s[q]);
        }
      }
  if (!(volume > tolerance * extent * extent)) return result;
  const Vec3 centre = scaled(moment, 1 / volume);
  result.volume = volume;
  const Vec3 world = add(centre, mean);
  result.centroid = Vector(static_cast<float>(world[0]), static_cast<float>(world[1]),
                           static_cast<float>(world[2]), 0);
  // The second moment about the centroid, then I = trace(C) 1 - C.
  Mat3 about{};
  double trace = 0;
  for (int r = 0; r < 3; ++r) {
    for (int q = 0; q < 3; ++q) about[r][q] = second[r][q] - volume * centre[r] * centre[q];
    trace += about[r][r];
  }
  for (int r = 0; r < 3; ++r)
    for (int q = 0; q < 3; ++q)
      result.inertia(r, q) = static_cast<float>((r == q ? trace : 0) - about[r][q]);
  result.inertia(3, 3) = 1;
  return result;
}

void PrincipalAxes(const Matrix& inertia, Matrix& rotation, Vector& moments) {
  Mat3 a{}, axes{};
  for (int r = 0; r < 3; ++r) {
    axes[r][r] = 1;
    for (int c = 0; c < 3; ++c) a[r][c] = 0.5 * (double(inertia(r, c)) + double(inertia(c, r)));
  }
  // Cyclic Jacobi rotations: each zeroes one off-diagonal pair; a few sweeps reach rounding.
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
    const double scale = std::fabs(a[0][0]) + std::fabs(a[1][1]) + std::fabs(a[2][2]);
    if (!(off > 1e-15 * scale)) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {  // a = J^T a J, columns p and q, then rows
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = axes[k][p], vkq = axes[k][q];
          axes[k][p] = c * vkp - s * vkq;
          axes[k][q] = s * vkp + c * vkq;
        }
      }
  }
  // A proper rotation: the third axis follows from the first two.
  const Vec3 x{axes[0][0], axes[1][0], axes[2][0]}, y{axes[0][1], axes[1][1], axes[2][1]};
  const Vec3 z = cross(x, y);
  rotation = Matrix::Identity();
  for (int r = 0; r < 3; ++r) {
    rotation(r, 0) = static_cast<float>(x[r]);
    rotation(r, 1) = static_cast<float>(y[r]);
    rotation(r, 2) = static_cast<float>(z[r]);
  }
  moments = Vector(static_cast<float>(a[0][0]), static_cast<float>(a[1][1]),
                   static_cast<float>(a[2][2]), 0);
}
