// Incremental convex hull of a small point set, its coplanar triangles merged into polygon faces.
#include "convex_hull.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

// Turns a set of points into the corners, polygon faces, edges and axes of its convex hull, and
// shares the result between equal sets. The builder starts from a tetrahedron and adds the
// remaining points one by one, each replacing the triangles it sees with a fan to their rim.
// Replaced triangles stay in the list, flagged, so the indices in the edge map stay valid. The
// survivors are grouped by normal, each group is reduced to a ring of corners, and edges, axes and
// reaches are read off the rings.
struct Triangle {
  uint32_t v[3];
  Vector normal;
  float offset;
  bool alive;
};

// Direction matters: edge 1 to 2 gives 0x100000002 and 2 to 1 gives 0x200000001, so the triangles
// on either side of an edge have separate entries.
uint64_t edgeKey(uint32_t a, uint32_t b) { return (uint64_t{a} << 32) | b; }

// The index of a direction parallel or opposite to d within the list, added when missing.
uint32_t directionIndex(std::vector<Vector>& list, const Vector& d) {
  // For unit vectors this allows about 0.08 degrees between directions. A cube's six normals thus
  // leave three axes.
  constexpr float kParallel = 1 - 1e-6f;
  for (uint32_t i = 0; i < list.size(); ++i)
    if (std::fabs(Dot(list[i], d)) > kParallel) return i;
  list.push_back(d);
  return static_cast<uint32_t>(list.size() - 1);
}

class HullBuilder {
 public:
  explicit HullBuilder(const std::vector<Vector>& points) : p(points) {}

  bool run() {
    if (p.size() < 4) return false;
    Vector low = p[0], high = p[0];
    for (const Vector& q : p) {
      low = {std::min(low.x, q.x), std::min(low.y, q.y), std::min(low.z, q.z)};
      high = {std::max(high.x, q.x), std::max(high.y, q.y), std::max(high.z, q.z)};
    }
    const Vector extent = high - low;
    eps = 1e-5f * std::sqrt(Dot(extent, extent));
    // Written as a negation so that a NaN tolerance fails as well as a zero one, which coinciding
    // points give.
    if (!(eps > 0)) return false;
    uint32_t s[4];
    if (!startSimplex(s)) return false;
    for (uint32_t i = 0; i < p.size(); ++i) {
      if (i != s[0] && i != s[1] && i != s[2] && i != s[3]) addPoint(i);
    }
    return true;
  }

  std::vector<Triangle> triangles;
  float eps = 0;

 private:
  // Four points spanning a volume: extreme along x, the farthest from it, the farthest from
  // their line, the farthest from their plane.
  bool startSimplex(uint32_t s[4]) {
    // Ties on x go to the smaller y, then z, so the start is a true corner and not a point inside
    // an extreme face.
    s[0] = 0;
    for (uint32_t i = 1; i < p.size(); ++i) {
      const Vector& q = p[i];
      const Vector& b = p[s[0]];
      if (q.x < b.x || (q.x == b.x && (q.y < b.y || (q.y == b.y && q.z < b.z)))) s[0] = i;
    }
    const auto farthest = [&](auto measure) {
      uint32_t best = 0;
      float most = -1;
      for (uint32_t i = 0; i < p.size(); ++i) {
        const float m = measure(p[i]);
        if (m > most) most = m, best = i;
      }
      return std::pair{best, most};
    };
    const Vector a = p[s[0]];
    const auto [i1, d1] = farthest([&](const Vector& q) { return Length(q - a); });
    if (!(d1 > eps)) return false;
    s[1] = i1;
    const Vector ab = Normalized(p[i1] - a);
    // With ab of unit length, the length of the cross product is the distance from the line
    // through a.
    const auto [i2, d2] = farthest([&](const Vector& q) { return Length(Cross(q - a, ab)); });
    if (!(d2 > eps)) return false;
    s[2] = i2;
    const Vector n = Normalized(Cross(p[i1] - a, p[i2] - a));
    const auto [i3, d3] = farthest([&](const Vector& q) { return std::fabs(Dot(q - a, n)); });
    if (!(d3 > eps)) return false;
    s[3] = i3;
    // Wound so that every face of the tetrahedron faces away from the fourth point.
    if (Dot(p[i3] - a, n) > 0) std::swap(s[1], s[2]);
    // The four windings use each directed edge exactly once, as edgeOwner needs: the first
    // triangle has s0 to s1, the second s1 to s0.
    addTriangle(s[0], s[1], s[2]);
    addTriangle(s[0], s[3], s[1]);
    addTriangle(s[1], s[3], s[2]);
    addTriangle(s[2], s[3], s[0]);
    return true;
  }

  void addTriangle(uint32_t a, uint32_t b, uint32_t c) {
    Vector n = Cross(p[b] - p[a], p[c] - p[a]);
    const float length = Length(n);
    n = length > 0 ? n * (1 / length) : Vector();
    const auto index = static_cast<uint32_t>(triangles.size());
    triangles.push_back({{a, b, c}, n, Dot(n, p[a]), true});
    edgeOwner[edgeKey(a, b)] = index;
    edgeOwner[edgeKey(b, c)] = index;
    edgeOwner[edgeKey(c, a)] = index;
  }

  void addPoint(uint32_t i) {
    const Vector& q = p[i];
    visible.clear();
    for (uint32_t t = 0; t < triangles.size(); ++t) {
      const Triangle& tri = triangles[t];
      // A point within eps of a plane does not see that triangle, so points lying on a face add
      // nothing.
      if (tri.alive && Dot(tri.normal, q) - tri.offset > eps) visible.push_back(t);
    }
    if (visible.empty()) return;
    // All are flagged before the horizon is sought; otherwise an edge between two visible
    // triangles would pass for part of the rim.
    for (uint32_t t : visible) triangles[t].alive = false;
    // The horizon: edges of visible triangles whose neighbour across stays.
    horizon.clear();
    for (uint32_t t : visible) {
      const Triangle& tri = triangles[t];
      for (int k = 0; k < 3; ++k) {
        const uint32_t a = tri.v[k], b = tri.v[(k + 1) % 3];
        const auto across = edgeOwner.find(edgeKey(b, a));
        if (across != edgeOwner.end() && triangles[across->second].alive)
          horizon.emplace_back(a, b);
      }
    }
    // The old edges must go before the fan is added: a new triangle takes over the same directed
    // rim edge, and erasing later would remove its entry.
    for (uint32_t t : visible) {
      const Triangle& tri = triangles[t];
      for (int k = 0; k < 3; ++k) edgeOwner.erase(edgeKey(tri.v[k], tri.v[(k + 1) % 3]));
    }
    // Keeping the rim edge's direction a to b gives the new triangle the winding that matches the
    // surviving neighbour's b to a.
    for (const auto& [a, b] : horizon) addTriangle(a, b, i);
  }

  const std::vector<Vector>& p;
  std::unordered_map<uint64_t, uint32_t> edgeOwner;  // directed edge -> its triangle
  std::vector<uint32_t> visible;
  std::vector<std::pair<uint32_t, uint32_t>> horizon;
};

// The corners of points lying in one plane, anticlockwise about the normal; points on the
// outline between two corners are left out.
std::vector<uint32_t> outline(const std::vector<Vector>& p, std::vector<uint32_t> members,
                              const Vector& normal, float eps) {
  // The helper axis must not be parallel to the normal, or the cross product below would vanish.
  const Vector helper = std::fabs(normal.x) < 0.6f ? Vector(1, 0, 0) : Vector(0, 1, 0);
  const Vector u = Normalized(Cross(helper, normal));
  // This order makes u, v and the normal right-handed, so a left turn in (u, v) is anticlockwise
  // about the normal.
  const Vector v = Cross(normal, u);
  struct Flat {
    float u, v;
    uint32_t index;
  };
  std::vector<Flat> flat;
  for (uint32_t m : members) flat.push_back({Dot(p[m], u), Dot(p[m], v), m});
  std::sort(flat.begin(), flat.end(),
            [](const Flat& a, const Flat& b) { return a.u != b.u ? a.u < b.u : a.v < b.v; });
  const auto turnsLeft = [&](const Flat& o, const Flat& a, const Flat& b) {
    const float cross = (a.u - o.u) * (b.v - o.v) - (a.v - o.v) * (b.u - o.u);
    // The cross product is the length of o to b times the distance of a from that line, so a stays
    // only when it lies more than eps outside. For o (0,0), b (2,0), a at (1,-0.5) gives 1 and
    // stays, while (1,0) gives 0 and goes.
    return cross > eps * std::hypot(b.u - o.u, b.v - o.v);
  };
  std::vector<Flat> hull;
  for (const Flat& f : flat) {
    while (hull.size() >= 2 && !turnsLeft(hull[hull.size() - 2], hull.back(), f)) hull.pop_back();
    hull.push_back(f);
  }
  // Keeps the way back from popping the finished lower chain: with two points in it, popping
  // starts at three.
  const size_t lower = hull.size() + 1;
  for (size_t i = flat.size() - 1; i-- > 0;) {
    while (hull.size() >= lower && !turnsLeft(hull[hull.size() - 2], hull.back(), flat[i]))
      hull.pop_back();
    hull.push_back(flat[i]);
  }
  // The way back ends on the starting point, which is already first in the ring.
  hull.pop_back();
  std::vector<uint32_t> out;
  for (const Flat& f : hull) out.push_back(f.index);
  return out;
}

}  // namespace

ConvexFeatures buildConvexFeatures(const std::vector<Vector>& points) {
  ConvexFeatures out;
  HullBuilder hull(points);
  if (!hull.run()) return out;

  // Triangles with one outward normal lie in one face: a convex solid has one face a normal.
  constexpr float kSameNormal = 1 - 1e-5f;
  struct Group {
    Vector normal;  // of its first triangle
    std::vector<uint32_t> members;
  };
  std::vector<Group> groups;
  for (const Triangle& t : hull.triangles) {
    // A sliver left without a normal adds no face.
    if (!t.alive || !(Dot(t.normal, t.normal) > 0.5f)) continue;
    // Comparing with the group's first normal, not its latest, keeps a chain of slightly turned
    // triangles from drifting into one face.
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return Dot(g.normal, t.normal) > kSameNormal;
    });
    if (group == groups.end()) {
      groups.push_back({t.normal, {}});
      group = groups.end() - 1;
    }
    for (uint32_t v : t.v)
      if (std::find(group->members.begin(), group->members.end(), v) == group->members.end())
        group->members.push_back(v);
  }

  // Maps an input point to its place in out.vertices, ~0u until a ring uses it. Faces thus share
  // corners, and points on no ring are not copied.
  std::vector<uint32_t> vertexOf(points.size(), ~0u);
  for (const Group& g : groups) {
    const std::vector<uint32_t> ring = outline(points, g.members, g.normal, hull.eps);
    if (ring.size() < 3) continue;
    // Newell's normal of the polygon: the face's own, not one triangle's.
    Vector n;
    // The sum is twice the area along the normal: the unit square at z = 1, taken anticlockwise
    // from above, gives (0, 0, 2).
    for (size_t k = 0; k < ring.size(); ++k) {
      const Vector& a = points[ring[k]];
      const Vector& b = points[ring[(k + 1) % ring.size()]];
      n += Cross(a, b);
    }
    n = Normalized(n);
    ConvexFeatures::Face face;
    face.normal = n;
    face.first = static_cast<uint32_t>(out.corners.size());
    face.count = static_cast<uint32_t>(ring.size());
    face.offset = -INFINITY;
    for (uint32_t index : ring) {
      if (vertexOf[index] == ~0u) {
        vertexOf[index] = static_cast<uint32_t>(out.vertices.size());
        out.vertices.push_back(points[index]);
      }
      out.corners.push_back(vertexOf[index]);
      // The largest value is taken so that no corner of a slightly uneven face lies beyond its
      // plane.
      face.offset = std::max(face.offset, Dot(n, points[index]));
    }
    // Opposite faces share an axis, so the stored axis may point against this face's normal.
    face.axis = directionIndex(out.faceAxes, n);
    out.faces.push_back(face);
  }

  for (const ConvexFeatures::Face& f : out.faces) {
    for (uint32_t k = 0; k < f.count; ++k) {
      const uint32_t a = out.corners[f.first + k];
      const uint32_t b = out.corners[f.first + (k + 1) % f.count];
      // Neighbouring faces run along their common edge in opposite directions, so both orders are
      // compared.
      const bool seen = std::any_of(out.edges.begin(), out.edges.end(), [&](const auto& e) {
        return (e.a == a && e.b == b) || (e.a == b && e.b == a);
      });
      if (seen) continue;
      const Vector d = Normalized(out.vertices[b] - out.vertices[a]);
      out.edges.push_back({a, b, directionIndex(out.edgeDirections, d)});
    }
  }
  out.measureReach();
  return out;
}

void ConvexFeatures::measureReach() {
  axisReach.clear();
  // Entries follow the order of faceAxes, so a face's axis index serves both lists. Without
  // vertices there must be no axes either, since the body reads vertices[0].
  for (const Vector& axis : faceAxes) {
    Reach r{Dot(vertices[0], axis), Dot(vertices[0], axis)};
    for (const Vector& v : vertices) {
      r.min = std::min(r.min, Dot(v, axis));
      r.max = std::max(r.max, Dot(v, axis));
    }
    axisReach.push_back(r);
  }
}

std::shared_ptr<const ConvexFeatures> SharedHulls::featuresOf(const std::vector<Vector>& points) {
  uint64_t hash = 1469598103934665603ull;
  for (const Vector& p : points) {
    uint32_t words[3];
    std::memcpy(words, &p.x, sizeof words);
    for (uint32_t w : words) hash = (hash ^ w) * 1099511628211ull;
  }
  // The hash only picks the bucket; this comparison decides. It is bitwise, so 0 and -0 count as
  // different points.
  const auto same = [&](const std::vector<Vector>& other) {
    return other.size() == points.size() &&
           std::memcmp(other.data(), points.data(), points.size() * sizeof(Vector)) == 0;
  };
  // Held through the build too, so threads asking for the same new points build them once, while
  // other callers wait.
  std::lock_guard<std::mutex> hold(lock);
  std::vector<Entry>& entries = byHash[hash];
  for (const Entry& e : entries)
    if (same(e.points)) return e.features;
  entries.push_back({points, std::make_shared<const ConvexFeatures>(buildConvexFeatures(points))});
  return entries.back().features;
}

void SharedHulls::clear() {
  std::lock_guard<std::mutex> hold(lock);
  // Features already handed out live on through their shared pointers; a later request for the
  // same points builds a new copy.
  byHash.clear();
}
