// Occlusion maps on CPU data: rectangles of boxes, map sizes and averaging, the pixel rule,
// the level choice, and the overlap and depth tests.
#include "occlusion_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

ScreenRect rect(float cx, float cy, float cz, float hx, float hy, float hz) {
  ScreenRect r;
  r.center = Vector(cx, cy, cz);
  r.half = Vector(hx, hy, hz);
  return r;
}

void fillLevel(OcclusionMaps& maps, int k, uint8_t value) {
  std::fill_n(maps.LevelBytes(k), OcclusionMaps::LevelWidth(k) * OcclusionMaps::LevelHeight(k),
              value);
}

void setPixel(OcclusionMaps& maps, int k, int x, int y, uint8_t value) {
  maps.LevelBytes(k)[y * OcclusionMaps::LevelWidth(k) + x] = value;
}

// Paints the 80 x 60 pixels under a rectangle opaque, as rendering an occluder would.
void paintOccluder(OcclusionMaps& maps, const ScreenRect& r) {
  for (int y = 0; y < kOcclusionHeight; ++y) {
    for (int x = 0; x < kOcclusionWidth; ++x) {
      if (x >= r.center.x - r.half.x && x + 1 <= r.center.x + r.half.x &&
          y >= r.center.y - r.half.y && y + 1 <= r.center.y + r.half.y) {
        setPixel(maps, 0, x, y, 255);
      }
    }
  }
}

// A camera at (0, 0, 10) looking down -z with the engine's perspective projection.
Matrix viewProjection() {
  return Matrix::Perspective(1.0471965f, 4.0f / 3.0f, 0.1f, 300.0f) *
         Matrix::Translation(0, 0, -10);
}

}  // namespace

TEST(OcclusionMaps, LevelsHaveTheirSizesAndDepthStartsFar) {
  OcclusionMaps maps;
  const int sizes[kOcclusionLevels][2] = {{80, 60}, {40, 30}, {20, 15}, {10, 7}, {5, 3}};
  for (int k = 0; k < kOcclusionLevels; ++k) {
    EXPECT_EQ(maps.levels[k].width, uint32_t(sizes[k][0])) << k;
    EXPECT_EQ(maps.levels[k].height, uint32_t(sizes[k][1])) << k;
    EXPECT_EQ(maps.levels[k].bytesPerPixel, 1u) << k;
  }
  maps.depth[17] = -0.5f;
  fillLevel(maps, 2, 9);
  maps.clear();
  EXPECT_TRUE(std::all_of(maps.depth.begin(), maps.depth.end(), [](float d) { return d == 1; }));
  EXPECT_EQ(maps.levels[2].pixel(3, 3), 0u);
}

TEST(OcclusionMaps, CoarserLevelsAverageTwoByTwoBlocksTruncated) {
  OcclusionMaps maps;
  // Block of level-0 pixels (0..1, 0..1) and what level 1 pixel (0, 0) becomes.
  struct Case {
    uint8_t a, b, c, d;
    uint32_t mean;
  } cases[] = {{255, 255, 255, 255, 255}, {255, 255, 255, 0, 191}, {1, 1, 1, 2, 1},
               {0, 0, 0, 3, 0},           {217, 216, 2, 0, 108},   {10, 20, 30, 40, 25}};
  for (const Case& c : cases) {
    maps.clear();
    setPixel(maps, 0, 0, 0, c.a);
    setPixel(maps, 0, 1, 0, c.b);
    setPixel(maps, 0, 0, 1, c.c);
    setPixel(maps, 0, 1, 1, c.d);
    maps.buildCoarserLevels();
    EXPECT_EQ(maps.levels[1].pixel(0, 0), c.mean);
    EXPECT_EQ(maps.levels[1].pixel(1, 0), 0u);
    EXPECT_EQ(maps.levels[2].pixel(0, 0), c.mean / 4);
  }
  // Each level comes from the one below: pixel (i, j) from columns 2i, 2i+1 and rows 2j, 2j+1.
  maps.clear();
  for (int y = 0; y < 4; ++y) {
    for (int x = 6; x < 8; ++x) setPixel(maps, 0, x, y + 8, 200);
  }
  maps.buildCoarserLevels();
  EXPECT_EQ(maps.levels[1].pixel(3, 4), 200u);
  EXPECT_EQ(maps.levels[1].pixel(3, 5), 200u);
  EXPECT_EQ(maps.levels[2].pixel(1, 2), 100u);
  EXPECT_EQ(maps.levels[3].pixel(0, 1), 25u);
}

TEST(OcclusionMaps, OddLevelsDropTheLastRow) {
  OcclusionMaps maps;
  // Level 2 has 15 rows; its row 14 (level 0 rows 56-59) has no place in level 3's 7 rows.
  for (int x = 0; x < kOcclusionWidth; ++x) {
    for (int y = 56; y < 60; ++y) setPixel(maps, 0, x, y, 255);
  }
  maps.buildCoarserLevels();
  EXPECT_EQ(maps.levels[2].pixel(0, 14), 255u);
  for (int y = 0; y < 7; ++y) EXPECT_EQ(maps.levels[3].pixel(0, y), 0u) << y;
}

TEST(OcclusionPixel, OpacityThresholds) {
  // A rectangle far to the lower left, so the partial rule does not apply to pixel (5, 5).
  const ScreenRect away = rect(1, 1, 0, 0.5f, 0.5f, 0);
  // A rectangle around the pixel, where the partial rule fails a partly opaque pixel.
  const ScreenRect around = rect(12, 12, 0, 8, 8, 0);
  struct Case {
    uint8_t value;
    uint8_t children;
    const ScreenRect* r;
    bool pass;
    const char* what;
  } cases[] = {
      {217, 0, &around, true, "217 is opaque whatever the children"},
      {255, 0, &around, true, "255 is opaque"},
      {2, 255, &away, false, "2 is clear whatever the children"},
      {0, 255, &away, false, "0 is clear"},
      {216, 255, &around, false, "216 inside the rectangle takes the partial rule"},
      {216, 255, &away, true, "216 outside it descends to opaque children"},
      {216, 216, &away, false, "216 descending to partial level-0 children"},
      {3, 255, &away, true, "3 is partly opaque and descends"},
  };
  for (const Case& c : cases) {
    OcclusionMaps maps;
    setPixel(maps, 1, 5, 5, c.value);
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) setPixel(maps, 0, 10 + dx, 10 + dy, c.children);
    }
    EXPECT_EQ(pixelTest(maps, 1, 5, 5, *c.r), c.pass) << c.what;
  }
  // At the finest level a partly opaque pixel has nothing to descend to.
  OcclusionMaps maps;
  setPixel(maps, 0, 5, 5, 216);
  EXPECT_FALSE(pixelTest(maps, 0, 5, 5, away));
  // Pixels outside the level are never opaque.
  fillLevel(maps, 4, 255);
  EXPECT_FALSE(pixelTest(maps, 4, 5, 0, away));
  EXPECT_FALSE(pixelTest(maps, 4, 0, 3, away));
}

TEST(OcclusionLevel, ChoiceFollowsTheRelativelySmallerSide) {
  struct Case {
    float w, h;
    int level;
  } cases[] = {
      {10, 4, 2},       // 4/60 <= 10/80: the height decides, floor(log2 4)
      {4, 10, 2},       // 10/60 > 4/80: the width decides
      {3, 3, 1},        // the width decides: floor(log2 3)
      {80, 60, 4},      // clamped to the coarsest level
      {0.5f, 0.5f, 0},  // below one pixel: the finest level
      {0, 0, 0},        // a rectangle with only depth extent
      {12, 20, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlapLevel(rect(40, 30, 0, c.w / 2, c.h / 2, 0.1f)), c.level)
        << c.w << " x " << c.h;
  }
}

TEST(OcclusionTests, NoOccludersMeansEveryOnScreenObjectIsVisible) {
  OcclusionMaps maps;
  maps.buildCoarserLevels();
  for (const ScreenRect& r : {rect(40, 30, 0.5f, 10, 2, 0.1f), rect(3, 3, 0, 1, 1, 0.1f),
                              rect(40, 30, 0.9f, 40, 30, 0.05f), rect(70, 50, 0, 0.2f, 0.2f, 0)}) {
    EXPECT_FALSE(overlapTest(maps, r)) << r.center.x << "," << r.center.y;
    EXPECT_FALSE(depthTest(maps, r));
  }
}

TEST(OcclusionTests, EmptyRectanglePassesBoth) {
  OcclusionMaps maps;
  const ScreenRect off = rect(240, 30, 0.5f, 0, 0, 0);
  EXPECT_TRUE(overlapTest(maps, off));
  EXPECT_TRUE(depthTest(maps, off));
}

TEST(OcclusionTests, OpaqueCoverAndDepthDecideTogether) {
  OcclusionMaps maps;
  const ScreenRect occluder = rect(40, 30, 0.5f, 20, 15, 0.01f);
  paintOccluder(maps, occluder);
  maps.buildCoarserLevels();
  maps.addOccluderDepth(rect(20, 15, 0.5f, 10, 7.5f, 0.01f));

  struct Case {
    ScreenRect r80;
    bool covered;
    float nearDepth;
    bool behind;
    const char* what;
  } cases[] = {
      {rect(40, 30, 0, 5, 2, 0), true, 0.6f, true, "small, inside, behind"},
      {rect(40, 24, 0, 7.9f, 7.9f, 0), true, 0.6f, true, "large, inside, behind"},
      {rect(40, 30, 0, 5, 2, 0), true, 0.4f, false, "inside but in front"},
      {rect(65, 30, 0, 5, 2, 0), false, 0.6f, false, "right of the occluder"},
      // The coarse pixels must reach the last finest pixel the rectangle touches (60).
      // Its cells past the occluder have nothing in front: not behind either.
      {rect(55, 30, 0, 5.5f, 2, 0), false, 0.6f, false, "one pixel past the occluder's edge"},
      {rect(10, 10, 0, 3, 3, 0), false, 0.6f, false, "beside the occluder"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlapTest(maps, c.r80), c.covered) << c.what;
    // The same box on the 40 x 30 depth buffer, starting at nearDepth.
    const ScreenRect r40 = rect(c.r80.center.x / 2, c.r80.center.y / 2, c.nearDepth + 0.05f,
                                c.r80.half.x / 2, c.r80.half.y / 2, 0.05f);
    EXPECT_EQ(depthTest(maps, r40), c.behind) << c.what;
  }
}

TEST(OcclusionDepth, OccludersKeepTheFarthestFarDepthPerCell) {
  OcclusionMaps maps;
  maps.addOccluderDepth(rect(10, 10, 0.5f, 2, 2, 0.1f));           // cells 8..11, far 0.6
  maps.addOccluderDepth(rect(11, 10, 0.8f, 2, 2, 0.1f));           // cells 9..12, far 0.9
  maps.addOccluderDepth(rect(10.5f, 10, 0.1f, 0.4f, 0.4f, 0.2f));  // cell 10..10, far 0.3
  EXPECT_FLOAT_EQ(maps.depth[10 * kDepthWidth + 8], 0.6f);
  EXPECT_FLOAT_EQ(maps.depth[10 * kDepthWidth + 12], 0.9f);
  EXPECT_FLOAT_EQ(maps.depth[10 * kDepthWidth + 10], 0.9f);  // the farthest of the three
  EXPECT_FLOAT_EQ(maps.depth[10 * kDepthWidth + 13], 1.0f);  // no occluder
  EXPECT_FLOAT_EQ(maps.depth[7 * kDepthWidth + 10], 1.0f);
  // A rectangle reaching past the buffer only touches the cells inside it.
  maps.addOccluderDepth(rect(39, 29, -0.5f, 5, 5, 0.1f));
  EXPECT_FLOAT_EQ(maps.depth[29 * kDepthWidth + 39], -0.4f);
  maps.clear();
  maps.addOccluderDepth(rect(10, 10, 0.5f, 2, 2, 0.1f));
  EXPECT_FLOAT_EQ(maps.depth[10 * kDepthWidth + 10], 0.6f);  // clear forgets the occluders
}

// An object is hidden only where the cover of every cell under it ends nearer than it begins:
// one near occluder over part of it says nothing about the rest.
TEST(OcclusionDepth, EveryCellUnderTheObjectMustBeNearer) {
  // The object: cells 10..19 x 10..19 on the depth buffer, from depth 0.5 on.
  const ScreenRect object = rect(15, 15, 0.55f, 5, 5, 0.05f);
  const ScreenRect nearPart = rect(12, 15, 0.1f, 2, 5, 0.05f);  // cells 10..13, far 0.15
  const ScreenRect nearRest = rect(17, 15, 0.1f, 3, 5, 0.05f);  // cells 14..19
  const ScreenRect nearAll = rect(15, 15, 0.1f, 6, 6, 0.05f);
  const ScreenRect farWall = rect(20, 15, 0.9f, 20, 15, 0.05f);  // every cell, behind it
  struct Case {
    std::vector<ScreenRect> occluders;
    bool hidden;
    const char* what;
  } cases[] = {
      {{nearAll}, true, "one near occluder over all of it"},
      {{nearPart, nearRest}, true, "two near occluders that share it out"},
      {{nearPart}, false, "a near occluder over part of it, nothing over the rest"},
      {{nearPart, farWall}, false, "a near occluder over part, a wall behind it over the rest"},
      // Whether the near one or the wall is what shows in a cell is not known: the wall behind
      // bounds them both.
      {{nearAll, farWall}, false, "a near occluder over all of it, and a wall behind it"},
      {{}, false, "no occluder"},
  };
  for (const Case& c : cases) {
    OcclusionMaps maps;
    for (const ScreenRect& r : c.occluders) maps.addOccluderDepth(r);
    EXPECT_EQ(depthTest(maps, object), c.hidden) << c.what;
  }
  // A rectangle with extent in depth only covers no cell: nothing shows it hidden.
  OcclusionMaps maps;
  maps.addOccluderDepth(nearAll);
  EXPECT_FALSE(depthTest(maps, rect(15, 15, 0.55f, 0, 0, 0.05f)));
}

// Levels 3 and 4 stand for only 56 and 48 of the finest map's 60 rows: an object reaching
// above them is tested where its top rows are.
TEST(OcclusionTests, TopRowsAreTestedAtEveryLevel) {
  struct Case {
    int clearFrom;  // level-0 rows from here up are transparent, the rest opaque
    float cy, hy;   // the object's rows, on the full width's middle 40 columns
    bool covered;
    const char* what;
  } cases[] = {
      {48, 40, 15, false, "top band clear from row 48, object up to row 55 (level 4)"},
      {56, 44, 15.5f, false, "rows 56-59 clear, object up to row 59.5 (level 4)"},
      {56, 51, 8.5f, false, "rows 56-59 clear, object up to row 59.5 (level 3)"},
      {60, 44, 15.5f, true, "everything opaque, object up to the top"},
      {48, 30, 15, true, "top band clear, object below it"},
  };
  for (const Case& c : cases) {
    OcclusionMaps maps;
    for (int y = 0; y < c.clearFrom; ++y) {
      for (int x = 0; x < kOcclusionWidth; ++x) setPixel(maps, 0, x, y, 255);
    }
    maps.buildCoarserLevels();
    EXPECT_EQ(overlapTest(maps, rect(40, c.cy, 0, 20, c.hy, 0)), c.covered) << c.what;
  }
}

// Level 0 from the occluders drawn at the picture's size: a map pixel is opaque only where
// every picture pixel under it is covered.
TEST(OcclusionMaps, CoverIsTheLeastOpaquePicturePixelUnderEachMapPixel) {
  std::vector<uint8_t> picture(800 * 600, 255);
  picture[456 * 800 + 123] = 0;  // one uncovered picture pixel: map pixel (12, 45)
  picture[9 * 800 + 799] = 128;  // a pixel covered in part: map pixel (79, 0)
  OcclusionMaps maps;
  maps.setCover(picture.data(), 800, 600);
  EXPECT_EQ(maps.levels[0].pixel(12, 45), 0u);
  EXPECT_EQ(maps.levels[0].pixel(79, 0), 128u);
  for (const auto& [x, y] : {std::pair{11, 45}, {13, 45}, {12, 44}, {12, 46}, {0, 0}, {79, 59}})
    EXPECT_EQ(maps.levels[0].pixel(x, y), 255u) << x << "," << y;
  // A picture of the map's own size is taken over as it is; one not a multiple of it takes
  // every picture pixel that overlaps a map pixel.
  std::vector<uint8_t> small(80 * 60, 255);
  small[7 * 80 + 3] = 9;
  maps.setCover(small.data(), 80, 60);
  EXPECT_EQ(maps.levels[0].pixel(3, 7), 9u);
  EXPECT_EQ(maps.levels[0].pixel(4, 7), 255u);
  std::vector<uint8_t> odd(85 * 61, 255);
  odd[1 * 85 + 84] = 0;  // overlaps map pixel (79, 0) and, across the row edge, (79, 1)
  maps.setCover(odd.data(), 85, 61);
  EXPECT_EQ(maps.levels[0].pixel(79, 0), 0u);
  EXPECT_EQ(maps.levels[0].pixel(79, 1), 0u);
  EXPECT_EQ(maps.levels[0].pixel(78, 0), 255u);
}

TEST(OcclusionRect, CornersProjectOntoTheMap) {
  const Matrix identity;
  struct Case {
    Vector boxCenter, boxHalf;
    Vector center, half;
    const char* what;
  } cases[] = {
      {Vector(0, 0, 0), Vector(0.5f, 0.5f, 0.5f), Vector(40, 30, 0), Vector(20, 15, 0.5f),
       "centred"},
      {Vector(1, 0, 0), Vector(0.5f, 0.5f, 0.5f), Vector(70, 30, 0), Vector(10, 15, 0.5f),
       "clamped at the right edge"},
      {Vector(-1, -1, 0.2f), Vector(0.5f, 0.5f, 0.1f), Vector(10, 7.5f, 0.2f),
       Vector(10, 7.5f, 0.1f), "clamped at the lower left"},
      {Vector(5, 0, 0), Vector(0.5f, 0.5f, 0.5f), Vector(240, 30, 0), Vector(0, 0, 0),
       "off the map: centre kept, no extent"},
  };
  for (const Case& c : cases) {
    const ScreenRect r = screenRect(c.boxCenter, c.boxHalf, identity, 80, 60);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(r.center[a], c.center[a], 1e-4f) << c.what << " axis " << a;
      EXPECT_NEAR(r.half[a], c.half[a], 1e-4f) << c.what << " axis " << a;
    }
  }
}

TEST(OcclusionRect, BoxesAtTheEyePlane) {
  const Matrix m = viewProjection();
  // Wholly behind the eye: nothing on the map.
  const ScreenRect behind = screenRect(Vector(0, 0, 20), Vector(1, 1, 1), m, 80, 60);
  EXPECT_TRUE(behind.Empty(1e-8f));
  // Around the eye: it covers the whole map at every depth, so it is never found hidden.
  const ScreenRect around = screenRect(Vector(0, 0, 10), Vector(1, 1, 1), m, 80, 60);
  EXPECT_FLOAT_EQ(around.half.x, 40);
  EXPECT_FLOAT_EQ(around.half.y, 30);
  EXPECT_FLOAT_EQ(around.center.z - around.half.z, -1);
  OcclusionMaps maps;
  fillLevel(maps, 0, 255);
  maps.buildCoarserLevels();
  maps.depth.fill(-0.9f);
  EXPECT_FALSE(depthTest(maps, screenRect(Vector(0, 0, 10), Vector(1, 1, 1), m, 40, 30)));
  // In front of the eye the rectangle is finite and centred.
  const ScreenRect ahead = screenRect(Vector(0, 0, 0), Vector(1, 1, 1), m, 80, 60);
  EXPECT_NEAR(ahead.center.x, 40, 1e-3f);
  EXPECT_NEAR(ahead.center.y, 30, 1e-3f);
  EXPECT_GT(ahead.half.x, 1);
  EXPECT_LT(ahead.half.x, 40);
}

// An object straight behind a large occluder, through the whole CPU path.
TEST(OcclusionTests, ObjectBehindALargeOccluderIsHidden) {
  const Matrix m = viewProjection();
  OcclusionMaps maps;
  const Vector wallHalf(6, 4, 0.5f);
  paintOccluder(maps, screenRect(Vector(), wallHalf, m, 80, 60));
  maps.buildCoarserLevels();
  maps.addOccluderDepth(screenRect(Vector(), wallHalf, m, 40, 30));

  const Matrix behindWall = m * Matrix::Translation(0.5f, 0.3f, -6);
  const Vector smallHalf(1, 1, 1);
  EXPECT_TRUE(overlapTest(maps, screenRect(Vector(), smallHalf, behindWall, 80, 60)));
  EXPECT_TRUE(depthTest(maps, screenRect(Vector(), smallHalf, behindWall, 40, 30)));

  const Matrix inFront = m * Matrix::Translation(0.5f, 0.3f, 4);
  EXPECT_FALSE(depthTest(maps, screenRect(Vector(), smallHalf, inFront, 40, 30)));
  const Matrix beside = m * Matrix::Translation(9, 0, -6);
  EXPECT_FALSE(overlapTest(maps, screenRect(Vector(), smallHalf, beside, 80, 60)));
}
