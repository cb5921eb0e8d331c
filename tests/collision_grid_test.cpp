// The grid of cells: every overlapping pair of boxes once, as a search of all pairs finds them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <utility>

#include "box_grid.h"
#include "collision_fixtures.h"
#include "event_manager.h"
#include "primitives.h"

using namespace collision_test;

namespace {

AxisBox boxAt(float x, float y, float z, float hx, float hy, float hz) {
  return {{x - hx, y - hy, z - hz}, {x + hx, y + hy, z + hz}};
}

struct BoxScene {
  const char* name;
  std::function<std::vector<AxisBox>()> make;
};

std::vector<AxisBox> scatter(int count, float spread, float smallest, float largest,
                             unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> at(-spread, spread), size(smallest, largest);
  std::vector<AxisBox> boxes;
  for (int i = 0; i < count; ++i)
    boxes.push_back(boxAt(at(rng), at(rng), at(rng), size(rng), size(rng), size(rng)));
  return boxes;
}

const BoxScene kBoxScenes[] = {
    {"none", [] { return std::vector<AxisBox>{}; }},
    {"one", [] { return std::vector<AxisBox>{boxAt(0, 0, 0, 1, 1, 1)}; }},
    {"dense small boxes", [] { return scatter(400, 6, 0.2f, 0.8f, 1); }},
    {"sizes from a pebble to a hall", [] { return scatter(300, 20, 0.01f, 12, 2); }},
    {"a floor under small boxes",
     [] {
       std::vector<AxisBox> boxes = scatter(200, 5, 0.3f, 0.6f, 3);
       boxes.insert(boxes.begin() + 50, boxAt(0, -5, 0, 80, 0.5f, 80));
       return boxes;
     }},
    {"faces that only touch, and boxes alike",
     [] {
       std::vector<AxisBox> boxes;
       for (int i = 0; i < 6; ++i) boxes.push_back(boxAt(float(i), 0, 0, 0.5f, 0.5f, 0.5f));
       boxes.push_back(boxAt(2, 0, 0, 0.5f, 0.5f, 0.5f));
       boxes.push_back(boxAt(2, 1, 0, 0.5f, 0.5f, 0.5f));
       return boxes;
     }},
    {"corners not finite or far out",
     [] {
       const float nan = std::numeric_limits<float>::quiet_NaN();
       const float inf = std::numeric_limits<float>::infinity();
       std::vector<AxisBox> boxes = scatter(60, 3, 0.3f, 1, 4);
       boxes.push_back(boxAt(nan, 0, 0, 1, 1, 1));
       boxes.push_back({{-inf, -1, -1}, {inf, 1, 1}});
       boxes.push_back(boxAt(1e30f, 0, 0, 1e25f, 1, 1));
       boxes.push_back(boxAt(1e30f, 0.5f, 0, 1e25f, 1, 1));
       boxes.push_back(boxAt(-3e7f, 0, 0, 1, 1, 1));
       boxes.push_back(boxAt(-3e7f, 0, 0.5f, 1, 1, 1));
       return boxes;
     }},
};

class BoxGridTest : public ::testing::TestWithParam<BoxScene> {};

TEST_P(BoxGridTest, FindsEveryOverlapOnceInAscendingOrder) {
  const std::vector<AxisBox> boxes = GetParam().make();
  BoxGrid grid;
  grid.build(boxes.data(), boxes.size());
  size_t pairs = 0;
  for (uint32_t i = 0; i < boxes.size(); ++i) {
    std::vector<uint32_t> want;
    for (uint32_t j = 0; j < boxes.size(); ++j)
      if (j != i && boxesOverlap(boxes[i], boxes[j])) want.push_back(j);
    std::vector<uint32_t> got = {7u};  // what the list held stays in front
    grid.overlapsOf(i, got);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 7u);
    got.erase(got.begin());
    EXPECT_EQ(got, want) << "box " << i;
    pairs += want.size();
  }
  if (boxes.size() > 100) {
    EXPECT_GT(pairs, boxes.size() / 2);  // dense enough to mean something
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, BoxGridTest, ::testing::ValuesIn(kBoxScenes),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(BoxGrid, BoxesThatOnlyTouchDoNotOverlap) {
  const AxisBox a = boxAt(0, 0, 0, 1, 1, 1);
  EXPECT_FALSE(boxesOverlap(a, boxAt(2, 0, 0, 1, 1, 1)));
  EXPECT_TRUE(boxesOverlap(a, boxAt(1.999f, 0, 0, 1, 1, 1)));
  EXPECT_FALSE(boxesOverlap(a, boxAt(1, 1, 2.001f, 1, 1, 1)));
  EXPECT_TRUE(boxesOverlap(a, boxAt(0, 0, 0, 0.1f, 0.1f, 0.1f)));
}

}  // namespace
