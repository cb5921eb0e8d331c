// The CPU half of the occlusion culling: rectangles, map averaging and the two tests.
#include "occlusion_maps.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kEmptyRect = 1e-8f;
// A corner this close to the eye plane, or behind it, has no screen position.
constexpr float kMinClipW = 1e-6f;
constexpr float kOpaque = 0.85f;
constexpr float kClear = 0.01f;

// Map indices from rectangle bounds, clamped so that no rectangle can reach past a map.
int clampIndex(float value, int limit) {
  if (NanOrAtMost(value, 0)) return 0;
  if (value >= static_cast<float>(limit)) return limit;
  return static_cast<int>(value);
}

struct CellRange {
  int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

CellRange depthCells(const ScreenRect& r) {
  return {clampIndex(std::floor(r.center.x - r.half.x), kDepthWidth),
          clampIndex(std::floor(r.center.y - r.half.y), kDepthHeight),
          clampIndex(std::ceil(r.center.x + r.half.x), kDepthWidth),
          clampIndex(std::ceil(r.center.y + r.half.y), kDepthHeight)};
}

}  // namespace

ScreenRect screenRect(const Vector& boxCenter, const Vector& boxHalfSize,
                      const Matrix& clipFromObject, int mapWidth, int mapHeight) {
  const float w = static_cast<float>(mapWidth);
  const float h = static_cast<float>(mapHeight);
  Vector lo(INFINITY, INFINITY, INFINITY);
  Vector hi(-INFINITY, -INFINITY, -INFINITY);
  int behind = 0;
  for (int i = 0; i < 8; ++i) {
    const Vector corner(boxCenter.x + ((i & 1) ? boxHalfSize.x : -boxHalfSize.x),
                        boxCenter.y + ((i & 2) ? boxHalfSize.y : -boxHalfSize.y),
                        boxCenter.z + ((i & 4) ? boxHalfSize.z : -boxHalfSize.z), 1);
    const Vector q = clipFromObject * corner;
    if (NanOrAtMost(q.w, kMinClipW)) {
      ++behind;
      continue;
    }
    const float inv = 1.0f / q.w;
    const Vector s((q.x * inv + 1) * w / 2, (q.y * inv + 1) * h / 2, q.z * inv);
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], s[a]);
      hi[a] = std::max(hi[a], s[a]);
    }
  }
  ScreenRect r;
  if (behind == 8) return r;  // wholly behind the eye: nothing of it is on the map
  if (behind > 0) {
    r.center = Vector(w / 2, h / 2, 0);
    r.half = Vector(w / 2, h / 2, 1);
    return r;
  }
  if (lo.x < w && hi.x >= 0 && lo.y < h && hi.y >= 0) {
    lo.x = std::max(lo.x, 0.0f);
    lo.y = std::max(lo.y, 0.0f);
    hi.x = std::min(hi.x, w);
    hi.y = std::min(hi.y, h);
    for (int a = 0; a < 3; ++a) {
      r.center[a] = (lo[a] + hi[a]) / 2;
      r.half[a] = (hi[a] - lo[a]) / 2;
    }
  } else {
    for (int a = 0; a < 3; ++a) r.center[a] = (lo[a] + hi[a]) / 2;
  }
  return r;
}

OcclusionMaps::OcclusionMaps() {
  for (int k = 0; k < kOcclusionLevels; ++k) {
    levels[k] = Texture(LevelWidth(k), LevelHeight(k), 1);
  }
  clear();
}

void OcclusionMaps::clear() {
  for (int k = 0; k < kOcclusionLevels; ++k) {
    std::fill_n(LevelBytes(k), LevelWidth(k) * LevelHeight(k), uint8_t{0});
  }
  depth.fill(1.0f);
  depthCovered.fill(0);
}

void OcclusionMaps::setCover(const uint8_t* image, int width, int height) {
  uint8_t* out = LevelBytes(0);
  for (int y = 0; y < kOcclusionHeight; ++y) {
    // The image rows that overlap map row y, rounded outwards.
    const int v0 = y * height / kOcclusionHeight;
    const int v1 = ((y + 1) * height + kOcclusionHeight - 1) / kOcclusionHeight;
    for (int x = 0; x < kOcclusionWidth; ++x) {
      const int u0 = x * width / kOcclusionWidth;
      const int u1 = ((x + 1) * width + kOcclusionWidth - 1) / kOcclusionWidth;
      uint8_t least = 255;
      for (int v = v0; v < v1; ++v) {
        const uint8_t* row = image + static_cast<size_t>(v) * static_cast<size_t>(width);
        least = std::min(least, *std::min_element(row + u0, row + u1));
      }
      out[y * kOcclusionWidth + x] = least;
    }
  }
}

void OcclusionMaps::addOccluderDepth(const ScreenRect& rect) {
  const CellRange c = depthCells(rect);
  const float farDepth = rect.center.z + rect.half.z;
  for (int y = c.y0; y < c.y1; ++y) {
    for (int x = c.x0; x < c.x1; ++x) {
      const int i = y * kDepthWidth + x;
      depth[i] = depthCovered[i] ? std::max(depth[i], farDepth) : farDepth;
      depthCovered[i] = 1;
    }
  }
}

void OcclusionMaps::buildCoarserLevels() {
  for (int k = 1; k < kOcclusionLevels; ++k) {
    const uint8_t* below = LevelBytes(k - 1);
    const int belowWidth = LevelWidth(k - 1);
    uint8_t* out = LevelBytes(k);
    const int width = LevelWidth(k);
    for (int j = 0; j < LevelHeight(k); ++j) {
      const uint8_t* row0 = below + (2 * j) * belowWidth;
      const uint8_t* row1 = row0 + belowWidth;
      for (int i = 0; i < width; ++i) {
        const float sum =
            static_cast<float>(row0[2 * i] + row0[2 * i + 1] + row1[2 * i] + row1[2 * i + 1]);
        out[j * width + i] = static_cast<uint8_t>(0.25f * sum);
      }
    }
  }
}

int overlapLevel(const ScreenRect& rect) {
  const float w = 2 * rect.half.x;
  const float h = 2 * rect.half.y;
  const float e = (h / kOcclusionHeight > w / kOcclusionWidth) ? w : h;
  // Clamped before the conversion: log2 of 0 is -infinity.
  const float d = std::clamp(std::floor(std::log(e) / std::log(2.0f)), 0.0f, 4.0f);
  return static_cast<int>(d);
}

bool pixelTest(const OcclusionMaps& maps, int k, int x, int y, const ScreenRect& rect) {
  if (k < 0 || k >= kOcclusionLevels || x < 0 || y < 0 || x >= OcclusionMaps::LevelWidth(k) ||
      y >= OcclusionMaps::LevelHeight(k)) {
    return false;
  }
  const float f = 1.0f / static_cast<float>(1 << k);
  const float t = static_cast<float>(maps.levels[k].pixel(x, y)) / 255.0f;
  if (t > kOpaque) return true;
  if (t < kClear) return false;
  if (t < kOpaque && x - f * rect.center.x < f * rect.half.x &&
      y - f * rect.center.y < f * rect.half.y) {
    return false;
  }
  if (k == 0) return false;
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      if (!pixelTest(maps, k - 1, 2 * x + dx, 2 * y + dy, rect)) return false;
    }
  }
  return true;
}

bool overlapTest(const OcclusionMaps& maps, const ScreenRect& rect) {
  if (rect.Empty(kEmptyRect)) return true;
  const float right = std::min(std::ceil(rect.center.x + rect.half.x), float(kOcclusionWidth));
  const float top = std::min(std::ceil(rect.center.y + rect.half.y), float(kOcclusionHeight));
  int d = overlapLevel(rect);
  // Levels 3 and 4 have too few rows to stand for the top of the finest map (7 x 8 = 56 and
  // 3 x 16 = 48 of its 60 rows): a rectangle reaching above them is tested at the coarsest
  // level that still has a pixel over each of its rows.
  while (d > 0 && top > static_cast<float>(OcclusionMaps::LevelHeight(d) << d)) --d;
  const float f = 1.0f / static_cast<float>(1 << d);
  const int width = OcclusionMaps::LevelWidth(d);
  const int height = OcclusionMaps::LevelHeight(d);
  const int x0 = clampIndex(std::floor(rect.center.x - rect.half.x) * f, width);
  const int y0 = clampIndex(std::floor(rect.center.y - rect.half.y) * f, height);
  // Rounded up, so that the coarse pixels cover every finest pixel that the rectangle touches:
  // rounding down would leave a visible right or top edge of the object untested.
  const int x1 = std::min(clampIndex(std::ceil(right * f), width + 1) - 1, width - 1);
  const int y1 = std::min(clampIndex(std::ceil(top * f), height + 1) - 1, height - 1);
  // A thin rectangle can fall between two coarse pixel edges; with no pixel tested nothing
  // has shown it covered.
  if (x1 < x0 || y1 < y0) return false;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      if (!pixelTest(maps, d, x, y, rect)) return false;
    }
  }
  return true;
}

bool depthTest(const OcclusionMaps& maps, const ScreenRect& rect) {
  if (Length(rect.half) < kEmptyRect) return true;
  const CellRange c = depthCells(rect);
  // No cell under it: nothing has shown it hidden.
  if (c.x1 <= c.x0 || c.y1 <= c.y0) return false;
  const float nearDepth = rect.center.z - rect.half.z;
  // Hidden only where the cover is nearer everywhere: one near cell says nothing about the
  // cells beside it, whose cover may lie behind the object (or be no cover at all).
  for (int y = c.y0; y < c.y1; ++y) {
    for (int x = c.x0; x < c.x1; ++x) {
      if (NanOrAtLeast(maps.depth[y * kDepthWidth + x], nearDepth)) return false;
    }
  }
  return true;
}
