// The shape builders and their shared texture-coordinate generator.
#include "primitives.h"

#include <cmath>

namespace {
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;

// Sines and cosines are taken in double precision and kept as single.
float sinf64(float a) { return static_cast<float>(std::sin(static_cast<double>(a))); }
float cosf64(float a) { return static_cast<float>(std::cos(static_cast<double>(a))); }

float clampUnit(float v) {
  // A non-number compares false here, so it falls through to the next test and ends as 0.
  if (v > 1) return 1;
  // Also catches a non-number from a zero bound.
  if (NanOrBelow(v, 0)) return 0;
  return v;
}

// Counts below these would index outside the vertex grids; such a request yields an empty
// mesh of the shape's name instead.
Mesh emptyMesh(const char* name) {
  Mesh mesh;
  mesh.name = name;
  return mesh;
}

// Tilts the generated coordinates a little about the first axis so that the axis-aligned
// faces do not all get degenerate colour ramps.
const Matrix& quickTexRotation() {
  static const Matrix rotation = Matrix::RotationXYZ(0, 0, -0.1f);
  return rotation;
}

// Direction in the x-z plane, measured from +z towards +x: angle 0 gives (0, 0, 1). makeCone
// places its ring vertices the same way, so this points outward at a vertex's angle.
Vector horizontal(float angle) { return {sinf64(angle), 0, cosf64(angle)}; }
}  // namespace

// The triangle is added first because its normal and corner positions are then read back through
// its index. The results are stored per corner, so triangles sharing a vertex can still differ
// there, and makeSphere and makeCone overwrite the flat normals afterwards.
uint32_t addQuickTexTri(Mesh& mesh, uint32_t a, uint32_t b, uint32_t c, const Vector& bounds) {
  const uint32_t t = mesh.addTriangle(a, b, c);
  const Vector n = mesh.triNormal(t);
  const Matrix& rotation = quickTexRotation();
  for (int i = 0; i < 3; ++i) {
    const Vector p = mesh.cornerPos(t, i);
    // Dividing by twice the bound maps -bound to +bound onto -0.5 to 0.5: with a bound of 2, x = 1
    // gives 0.25, or 0.75 after the offset below if the tilt is ignored. The y and z positions
    // trade places on the way in.
    Vector q =
        rotation * Vector(p.x / (2 * bounds.x), p.z / (2 * bounds.z), p.y / (2 * bounds.y), 0);
    // The tilt, or a position beyond the bounds, can push a component outside 0 to 1. All three
    // become the colour; the first two are also u and v.
    for (int k = 0; k < 3; ++k) q[k] = clampUnit(q[k] + 0.5f);
    mesh.setCornerNormal(t, i, n);
    mesh.setCornerTexCoord(t, i, q.x, q.y);
    mesh.setCornerColor(t, i, q);
  }
  return t;
}

// Rows and columns count vertices, not cells: a 3 x 4 grid has 2 x 3 cells and yields 12
// triangles, and fewer than two of either yields none. The grid must hold at least rows * cols
// entries.
void triangulateGrid(Mesh& mesh, const std::vector<uint32_t>& grid, int rows, int cols,
                     float size) {
  const Vector bounds(size, size, size);
  auto at = [&](int r, int k) { return grid[static_cast<size_t>(r) * cols + k]; };
  for (int r = 0; r + 1 < rows; ++r) {
    for (int k = 0; k + 1 < cols; ++k) {
      // Both triangles go round the cell in the same direction, so they face the same side. A
      // caller chooses that side by the way its rows and columns advance.
      addQuickTexTri(mesh, at(r, k), at(r + 1, k), at(r + 1, k + 1), bounds);
      addQuickTexTri(mesh, at(r + 1, k + 1), at(r, k + 1), at(r, k), bounds);
    }
  }
}

Mesh makeBox(int nx, int ny, int nz, float sx, float sy, float sz) {
  if (nx < 1 || ny < 1 || nz < 1) return emptyMesh("Box");
  Mesh mesh;
  mesh.name = "Box";
  const float dx = sx / nx, dy = sy / ny, dz = sz / nz;
  const float hx = sx / 2, hy = sy / 2, hz = sz / 2;

  // The wall ring: column c, level i at wall[c * levels + i].
  const int ringColumns = 2 * (nx + ny) + 1;
  const int levels = nz + 1;
  std::vector<uint32_t> wall(static_cast<size_t>(ringColumns) * levels);
  auto wallAt = [&](int c, int i) -> uint32_t& {
    return wall[static_cast<size_t>(c) * levels + i];
  };
  for (int i = 0; i <= nz; ++i) {
    const float z = i * dz - hz;
    // The ring runs counter-clockwise seen from +z: along y = -hy, then x = hx, y = hy and x =
    // -hx. Each side leaves its end corner to the next, so no corner is added twice. With nx = 2
    // and ny = 1 the sides own columns 0-1, 2, 3-4 and 5.
    for (int o = 0; o < nx; ++o) {
      wallAt(o, i) = mesh.addVertex(Vertex(o * dx - hx, -hy, z));
      wallAt(nx + ny + o, i) = mesh.addVertex(Vertex(hx - o * dx, hy, z));
    }
    for (int o = 0; o < ny; ++o) {
      wallAt(nx + o, i) = mesh.addVertex(Vertex(hx, o * dy - hy, z));
      wallAt(2 * nx + ny + o, i) = mesh.addVertex(Vertex(-hx, hy - o * dy, z));
    }
    // The closing column repeats the indices of column 0, so triangulateGrid can join the last
    // side to the first without wrapping.
    wallAt(2 * (nx + ny), i) = wallAt(0, i);
  }

  // Caps: (nx + 1) x (ny + 1) grids; interiors are new vertices, borders reuse the walls.
  const int capCols = ny + 1;
  std::vector<uint32_t> top(static_cast<size_t>(nx + 1) * capCols);
  std::vector<uint32_t> bottom(top.size());
  auto topAt = [&](int o, int j) -> uint32_t& { return top[static_cast<size_t>(o) * capCols + j]; };
  auto bottomAt = [&](int o, int j) -> uint32_t& {
    return bottom[static_cast<size_t>(o) * capCols + j];
  };
  // The bottom grid runs its y opposite to the top grid, so the same winding faces -z; the border
  // loops follow that reversal. With nx or ny of 1 the caps consist of wall vertices alone.
  for (int o = 1; o < nx; ++o) {
    for (int j = 1; j < ny; ++j) {
      topAt(o, j) = mesh.addVertex(Vertex(o * dx - hx, j * dy - hy, hz));
      bottomAt(o, j) = mesh.addVertex(Vertex(o * dx - hx, hy - j * dy, -hz));
    }
  }
  // The y = hy side was laid out towards -x, so it is read backwards: column 2 * nx + ny - o has
  // the x of column o. This loop also sets the cap corners, which is why the next one covers only
  // 1 to ny - 1.
  for (int o = 0; o <= nx; ++o) {
    topAt(o, 0) = wallAt(o, nz);
    topAt(o, ny) = wallAt(2 * nx + ny - o, nz);
    bottomAt(o, 0) = wallAt(2 * nx + ny - o, 0);
    bottomAt(o, ny) = wallAt(o, 0);
  }
  for (int j = 1; j < ny; ++j) {
    topAt(0, j) = wallAt(2 * (nx + ny) - j, nz);
    topAt(nx, j) = wallAt(nx + j, nz);
    bottomAt(0, j) = wallAt(2 * nx + ny + j, 0);
    bottomAt(nx, j) = wallAt(nx + ny - j, 0);
  }

  triangulateGrid(mesh, wall, ringColumns, levels, sx);
  triangulateGrid(mesh, top, nx + 1, capCols, sx);
  triangulateGrid(mesh, bottom, nx + 1, capCols, sx);
  mesh.normalizeCornerNormals();
  return mesh;
}

Mesh makeSphere(int slices, int stacks, float r) {
  if (slices < 1 || stacks < 2) return emptyMesh("Sphere");
  Mesh mesh;
  mesh.name = "Sphere";
  const float thetaStep = kTwoPi / slices;
  const float phiStep = kPi / stacks;
  const Vector bounds(r, r, r);

  const uint32_t north = mesh.addVertex(Vertex(0, r, 0));
  const uint32_t south = mesh.addVertex(Vertex(0, -r, 0));
  // Ring p (1 .. stacks - 1), slice s: vertex ring(p, s).
  for (int p = 1; p < stacks; ++p) {
    const float phi = p * phiStep;
    const float sinPhi = sinf64(phi), cosPhi = cosf64(phi);
    for (int s = 0; s < slices; ++s) {
      const float theta = s * thetaStep;
      mesh.addVertex(Vertex(r * sinPhi * cosf64(theta), r * cosPhi, r * sinPhi * sinf64(theta)));
    }
  }
  // The poles take indices 0 and 1 and the rings follow, so the formula depends on the order of
  // the addVertex calls above. With 8 slices, ring(2, 3) is 2 + 8 + 3 = 13.
  auto ring = [&](int p, int s) { return static_cast<uint32_t>(2 + (p - 1) * slices + s); };

  // Smooth shading: each corner's normal is its own position (normalised at the end).
  auto smooth = [&](uint32_t t) {
    for (int c = 0; c < 3; ++c) mesh.setCornerNormal(t, c, mesh.cornerPos(t, c));
  };
  const int last = stacks - 1;
  for (int s = 0; s < slices; ++s) {
    // The modulo joins the last slice to slice 0 without seam vertices. With two stacks, ring 1 is
    // also the last ring: both pole fans use it and the band loop below does not run.
    const int s1 = (s + 1) % slices;
    const uint32_t a = addQuickTexTri(mesh, ring(1, s1), ring(1, s), north, bounds);
    const uint32_t b = addQuickTexTri(mesh, ring(last, s), ring(last, s1), south, bounds);
    smooth(a);
    smooth(b);
  }
  for (int p = 1; p < last; ++p) {
    for (int s = 0; s < slices; ++s) {
      const int s1 = (s + 1) % slices;
      const uint32_t a = addQuickTexTri(mesh, ring(p, s1), ring(p + 1, s1), ring(p + 1, s), bounds);
      const uint32_t b = addQuickTexTri(mesh, ring(p + 1, s), ring(p, s), ring(p, s1), bounds);
      smooth(a);
      smooth(b);
    }
  }
  mesh.normalizeCornerNormals();
  return mesh;
}

Mesh makeCone(int slices, int stacks, float bottomRadius, float topRadius, float h) {
  if (slices < 1 || stacks < 1) return emptyMesh("Cone");
  Mesh mesh;
  mesh.name = "Cone";
  const float thetaStep = kTwoPi / slices;
  const float dR = (bottomRadius - topRadius) / stacks;
  const float dy = h / stacks;
  const Vector bounds(1.1f * bottomRadius, 1.1f * bottomRadius, h);
  const bool pointed = topRadius < 0.000001f;

  const uint32_t topCentre = mesh.addVertex(Vertex(0, h / 2, 0));
  const uint32_t bottomCentre = mesh.addVertex(Vertex(0, -h / 2, 0));
  // ring[k * slices + j]; a pointed cone's last ring is the apex (the top centre) throughout.
  std::vector<uint32_t> ring(static_cast<size_t>(stacks + 1) * slices);
  float radius = bottomRadius;
  float y = -h / 2;
  for (int k = 0; k <= stacks; ++k) {
    for (int j = 0; j < slices; ++j) {
      // Repeating one index across the last ring lets the side loop treat a pointed cone like any
      // other.
      if (pointed && k == stacks) {
        ring[static_cast<size_t>(k) * slices + j] = topCentre;
        continue;
      }
      const float theta = j * thetaStep;
      ring[static_cast<size_t>(k) * slices + j] =
          mesh.addVertex(Vertex(radius * sinf64(theta), y, radius * cosf64(theta)));
    }
    // Each ring is stepped from the one before: radii 2 to 0 in 4 stacks give 2, 1.5, 1, 0.5 and
    // then the apex. A wider top makes dR negative, so the radius grows.
    radius -= dR;
    y += dy;
  }
  auto at = [&](int k, int j) { return ring[static_cast<size_t>(k) * slices + j]; };

  for (int j = 0; j < slices; ++j) {
    const int j1 = (j + 1) % slices;
    if (!pointed) addQuickTexTri(mesh, topCentre, at(stacks, j), at(stacks, j1), bounds);
    addQuickTexTri(mesh, bottomCentre, at(0, j1), at(0, j), bounds);
  }
  // Side normals are horizontal, ignoring the slope; the apex band of a pointed cone keeps its
  // zero-area triangles, which get their normals only from here.
  for (int k = 0; k < stacks; ++k) {
    for (int j = 0; j < slices; ++j) {
      const int j1 = (j + 1) % slices;
      const uint32_t d = addQuickTexTri(mesh, at(k, j1), at(k + 1, j1), at(k + 1, j), bounds);
      const uint32_t e = addQuickTexTri(mesh, at(k + 1, j), at(k, j), at(k, j1), bounds);
      // The corners of d lie at angles j1, j1, j and those of e at j, j, j1; the normals must keep
      // that order.
      const Vector nj = horizontal(j * thetaStep);
      const Vector nj1 = horizontal(j1 * thetaStep);
      mesh.setCornerNormal(d, 0, nj1);
      mesh.setCornerNormal(d, 1, nj1);
      mesh.setCornerNormal(d, 2, nj);
      mesh.setCornerNormal(e, 0, nj);
      mesh.setCornerNormal(e, 1, nj);
      mesh.setCornerNormal(e, 2, nj1);
    }
  }
  mesh.normalizeCornerNormals();
  return mesh;
}

Mesh makeCylinder(int slices, float r, float h) {
  if (slices < 1) return emptyMesh("Cylinder");
  Mesh mesh;
  mesh.name = "Cylinder";
  const float thetaStep = kTwoPi / slices;
  const Vector bounds(r, r, h);

  const uint32_t topCentre = mesh.addVertex(Vertex(0, 0, h / 2));
  const uint32_t bottomCentre = mesh.addVertex(Vertex(0, 0, -h / 2));
  std::vector<uint32_t> bottom(slices), top(slices);
  for (int k = 0; k < slices; ++k) {
    const float theta = k * thetaStep;
    const float x = r * cosf64(theta), y = r * sinf64(theta);
    bottom[k] = mesh.addVertex(Vertex(x, y, -h / 2));
    top[k] = mesh.addVertex(Vertex(x, y, h / 2));
  }
  for (int k = 0; k < slices; ++k) {
    const int k1 = (k + 1) % slices;
    addQuickTexTri(mesh, topCentre, top[k], top[k1], bounds);
    addQuickTexTri(mesh, bottomCentre, bottom[k1], bottom[k], bounds);
  }
  for (int k = 0; k < slices; ++k) {
    const int k1 = (k + 1) % slices;
    // The walls reuse the rim vertices of the caps, yet the edge stays hard because each corner
    // keeps its own triangle's flat normal.
    addQuickTexTri(mesh, bottom[k1], top[k1], top[k], bounds);
    addQuickTexTri(mesh, top[k], bottom[k], bottom[k1], bounds);
  }
  mesh.normalizeCornerNormals();
  return mesh;
}

Mesh makeLattice(float width, float depth, int nx, int nz) {
  if (nx < 1 || nz < 1) return emptyMesh("Lattice");
  Mesh mesh;
  mesh.name = "Lattice";
  const float stepX = width / nx, stepZ = depth / nz;
  // Half extents spread x and z over the full 0 to 1 range before the tilt. The y bound only has
  // to be nonzero: every height is 0, and 0 / 0 is not a number.
  const Vector bounds(width / 2, 1, depth / 2);
  const int cols = nx + 1;
  float z = -depth / 2;
  for (int i = 0; i <= nz; ++i) {
    float x = -width / 2;
    for (int j = 0; j <= nx; ++j) {
      mesh.addVertex(Vertex(x, 0, z));
      x += stepX;
    }
    z += stepZ;
  }
  // Relies on the vertices having been added row by row: with nx = 3 there are 4 columns, so g(2,
  // 1) is 9.
  auto g = [&](int i, int j) { return static_cast<uint32_t>(i * cols + j); };
  for (int i = 0; i < nz; ++i) {
    for (int j = 0; j < nx; ++j) {
      addQuickTexTri(mesh, g(i, j), g(i + 1, j), g(i + 1, j + 1), bounds);
      addQuickTexTri(mesh, g(i + 1, j + 1), g(i, j + 1), g(i, j), bounds);
    }
  }
  return mesh;
}
