// Hierarchical occlusion maps and the depth estimation buffer on the CPU side: screen
// rectangles of occlusion boxes, the averaged coarser levels, and the overlap and depth tests.
#pragma once

#include <array>
#include <cstdint>

#include "math3d.h"
#include "texture.h"

constexpr int kOcclusionLevels = 5;
constexpr int kOcclusionWidth = 80;  // finest map
constexpr int kOcclusionHeight = 60;
constexpr int kDepthWidth = 40;  // depth estimation buffer
constexpr int kDepthHeight = 30;
constexpr int kDepthCells = kDepthWidth * kDepthHeight;

// A box's extent on a map: x and y in pixels of that map, z in normalised device depth.
struct ScreenRect {
  Vector center;
  Vector half;

  // A zero rectangle: the box lies wholly off the map (or behind the eye).
  bool Empty(float limit) const { return Length(half) <= limit; }
};

// The rectangle that the eight corners of the box (boxCenter +- boxHalfSize, in the object's
// frame) cover on a map of mapWidth x mapHeight pixels; clipFromObject is projection x view x
// the object's rigid transform. A box partly behind the eye plane cannot be projected and
// covers the whole map at every depth; a box wholly behind it is off the map.
ScreenRect screenRect(const Vector& boxCenter, const Vector& boxHalfSize,
                      const Matrix& clipFromObject, int mapWidth, int mapHeight);

// The five levels (level k is (80 >> k) x (60 >> k), one byte per pixel, 0 transparent to 255
// opaque) and the 40 x 30 buffer of the occluders' far depth per cell. Kept between frames so
// that the culling allocates nothing per frame.
struct OcclusionMaps {
  OcclusionMaps();

  // Every depth cell back to 1 (farthest) with no occluder; the map pixels are cleared to 0.
  void clear();
  // Level 0 from the occluders rendered into a width x height image (rows from the bottom,
  // at least 80 x 60): each map pixel is the least opaque of the image pixels it overlaps, so
  // that it is opaque only where all of them are covered.
  void setCover(const uint8_t* image, int width, int height);
  // Enters an occluder's far depth into the cells under its 40 x 30 rectangle. A cell keeps the
  // farthest of the far depths entered into it: which of the occluders over a cell is the one
  // seen at a given point of it is not known, and a rectangle may reach past its occluder's
  // outline, so only the farthest is a bound for all of them. Cells with no occluder stay 1.
  void addOccluderDepth(const ScreenRect& rect);
  // Levels 1 to 4 from level 0: each pixel the truncated mean of its 2 x 2 block below.
  void buildCoarserLevels();

  static int LevelWidth(int k) { return kOcclusionWidth >> k; }
  static int LevelHeight(int k) { return kOcclusionHeight >> k; }
  uint8_t* LevelBytes(int k) { return levels[k].data.data(); }
  const uint8_t* LevelBytes(int k) const { return levels[k].data.data(); }

  std::array<Texture, kOcclusionLevels> levels;
  std::array<float, kDepthCells> depth;           // cell (x, y) at y * 40 + x; -1 near ... 1 far
  std::array<uint8_t, kDepthCells> depthCovered;  // an occluder has entered the cell
};

// The level whose pixels match the size of an object's 80 x 60 rectangle.
int overlapLevel(const ScreenRect& rect);
// Whether pixel (x, y) of level k counts as opaque for the object of the given 80 x 60
// rectangle, descending through partly opaque pixels.
bool pixelTest(const OcclusionMaps& maps, int k, int x, int y, const ScreenRect& rect);
// True when the object's 80 x 60 rectangle is covered by opaque occlusion pixels (or is empty).
bool overlapTest(const OcclusionMaps& maps, const ScreenRect& rect);
// True when in every cell under the object's 40 x 30 rectangle the occluders end nearer than
// the object begins (or the rectangle is empty).
bool depthTest(const OcclusionMaps& maps, const ScreenRect& rect);
