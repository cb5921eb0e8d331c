// Procedural shapes: boxes, cones, spheres, cylinders and lattices, each a finished mesh with
// per-corner normals, colours and texture coordinates, centred on the origin.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh.h"

// Segment and slice counts must be at least 1 (a sphere needs 2 stacks); below that the
// result is an empty mesh of the shape's name.

// Side walls wrap around z, caps face +-z.
Mesh makeBox(int nx, int ny, int nz, float sx, float sy, float sz);
// Stands along y; pointed (apex, no top cap) when the top radius is below 1e-6.
Mesh makeCone(int slices, int stacks, float bottomRadius, float topRadius, float height);
// Poles on the y axis; smooth normals along the positions. Needs at least 2 stacks.
Mesh makeSphere(int slices, int stacks, float radius);
// Axis along z; flat normals.
Mesh makeCylinder(int slices, float radius, float height);
// In the x-z plane at y = 0, every triangle facing +y.
Mesh makeLattice(float width, float depth, int nx, int nz);

// Adds triangle (a, b, c) with its flat normal and texture coordinates and colours generated
// from the corner positions scaled by the bounds; returns the triangle's index.
uint32_t addQuickTexTri(Mesh& mesh, uint32_t a, uint32_t b, uint32_t c, const Vector& bounds);
// Covers a rows x cols grid of vertex indices (row-major) with two triangles per cell.
void triangulateGrid(Mesh& mesh, const std::vector<uint32_t>& grid, int rows, int cols, float size);
