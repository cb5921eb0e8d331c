// Colouring of groups of rows: no movable body twice in a colour, every group in exactly one
// colour and in its order, the same colours every time, and an overflow for groups that find
// every colour taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "row_colours.h"

namespace {
struct Groups {
  std::vector<uint8_t> movable;
  std::vector<uint32_t> start{0};
  std::vector<unsigned> bodies;
  void add(std::initializer_list<unsigned> touched) {
    bodies.insert(bodies.end(), touched);
    start.push_back(static_cast<uint32_t>(bodies.size()));
  }
  size_t count() const { return start.size() - 1; }
};

// Checks every property of a colouring of g; returns the groups of each colour.
std::vector<std::vector<uint32_t>> checkColouring(const RowColours& colours, const Groups& g) {
  std::vector<std::vector<uint32_t>> byColour;
  std::vector<int> seen(g.count(), 0);
  EXPECT_EQ(colours.Order().size(), g.count());
  for (uint32_t c = 0; c < colours.Count(); ++c) {
    SCOPED_TRACE("colour " + std::to_string(c));
    EXPECT_LT(colours.Begin(c), colours.End(c)) << "a colour in use holds a group";
    std::vector<uint32_t>& list = byColour.emplace_back();
    std::set<unsigned> taken;
    for (uint32_t i = colours.Begin(c); i < colours.End(c); ++i) {
      const uint32_t group = colours.Order()[i];
      list.push_back(group);
      ++seen[group];
      EXPECT_EQ(colours.ColourOf(group), c);
      if (i > colours.Begin(c)) {
        EXPECT_LT(colours.Order()[i - 1], group) << "groups out of order";
      }
      if (colours.IsOverflow(c)) continue;
      std::set<unsigned> mine;
      for (uint32_t k = g.start[group]; k < g.start[group + 1]; ++k)
        if (g.movable[g.bodies[k]]) mine.insert(g.bodies[k]);
      for (unsigned body : mine) EXPECT_TRUE(taken.insert(body).second) << "body " << body;
    }
  }
  for (size_t k = 0; k < g.count(); ++k) EXPECT_EQ(seen[k], 1) << "group " << k;
  return byColour;
}

// Body 0 is the ground: immovable, under every tower. Towers of four on it, each pair of
// neighbours a group; first fit in this order gives two colours per tower.
TEST(RowColoursTest, TowersOnTheGroundTakeTwoColours) {
  Groups g;
  g.movable.assign(1 + 3 * 4, 1);
  g.movable[0] = 0;
  for (unsigned tower = 0; tower < 3; ++tower) {
    const unsigned base = 1 + 4 * tower;
    g.add({0, base});
    for (unsigned level = 1; level < 4; ++level) g.add({base + level - 1, base + level});
  }
  RowColours colours;
  colours.Colour(g.movable, g.start, g.bodies);
  const auto byColour = checkColouring(colours, g);
  ASSERT_EQ(colours.Count(), 2u);
  EXPECT_EQ(byColour[0], (std::vector<uint32_t>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(byColour[1], (std::vector<uint32_t>{1, 3, 5, 7, 9, 11}));
}

// A group of many bodies (a chain's joints solved as one) keeps every one of them out of its
// colour; groups that move no body at all share one colour.
TEST(RowColoursTest, WideGroupsAndGroupsOfImmovableBodies) {
  Groups g;
  g.movable = {0, 1, 1, 1, 1, 0};
  g.add({1, 2, 2, 3, 3, 4});  // the chain
  g.add({0, 5});              // moves nothing
  g.add({4, 0});              // on the chain's end
  g.add({5, 0});
  g.add({0, 1});
  RowColours colours;
  colours.Colour(g.movable, g.start, g.bodies);
  const auto byColour = checkColouring(colours, g);
  ASSERT_EQ(colours.Count(), 2u);
  EXPECT_EQ(byColour[0], (std::vector<uint32_t>{0, 1, 3}));
  EXPECT_EQ(byColour[1], (std::vector<uint32_t>{2, 4}));
}

// Random graphs with some immovable bodies: the properties hold, the colouring is the same
// when made again (after another one, so nothing of that is left over), and within the bound
// of first fit (a group's colour is below the number of groups it meets before it).
TEST(RowColoursTest, RandomGraphsKeepEveryPropertyAndColourTheSameAgain) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Groups g;
    const unsigned bodies = 5 + random() % 60;
    for (unsigned k = 0; k < bodies; ++k) g.movable.push_back(random() % 5 != 0);
    const unsigned groups = random() % 300;
    for (unsigned k = 0; k < groups; ++k) {
      if (random() % 10 == 0)
        g.add({unsigned(random() % bodies), unsigned(random() % bodies),
               unsigned(random() % bodies)});
      else
        g.add({unsigned(random() % bodies), unsigned(random() % bodies)});
    }
    RowColours colours, other;
    colours.Colour(g.movable, g.start, g.bodies);
    checkColouring(colours, g);
    for (uint32_t k = 0; k < g.count(); ++k) {
      uint32_t met = 0;
      for (uint32_t e = 0; e < k; ++e) {
        bool shares = false;
        for (uint32_t i = g.start[k]; i < g.start[k + 1]; ++i)
          for (uint32_t j = g.start[e]; j < g.start[e + 1]; ++j)
            shares = shares || (g.bodies[i] == g.bodies[j] && g.movable[g.bodies[i]]);
        met += shares;
      }
      EXPECT_LE(colours.ColourOf(k), std::min(met, RowColours::kColours)) << "group " << k;
    }
    const std::vector<uint32_t> order = colours.Order();
    std::vector<uint32_t> of;
    for (uint32_t k = 0; k < g.count(); ++k) of.push_back(colours.ColourOf(k));

    Groups small;
    small.movable = {1, 1};
    small.add({0, 1});
    small.add({1, 0});
    colours.Colour(small.movable, small.start, small.bodies);
    EXPECT_EQ(colours.Count(), 2u);
    colours.Colour(g.movable, g.start, g.bodies);
    EXPECT_EQ(colours.Order(), order);
    for (uint32_t k = 0; k < g.count(); ++k) EXPECT_EQ(colours.ColourOf(k), of[k]);
    other.Colour(g.movable, g.start, g.bodies);
    EXPECT_EQ(other.Order(), order);
  }
}

// One body under more groups than there are colours: the first kColours take a colour each,
// the rest go to the overflow, in their order, which is the last colour.
TEST(RowColoursTest, GroupsBeyondTheLastColourOverflow) {
  Groups g;
  g.movable = {1, 0};
  const uint32_t many = RowColours::kColours + 5;
  for (uint32_t k = 0; k < many; ++k) g.add({0, 1});
  g.add({1, 1});  // moves nothing: still the first colour
  RowColours colours;
  colours.Colour(g.movable, g.start, g.bodies);
  const auto byColour = checkColouring(colours, g);
  ASSERT_EQ(colours.Count(), RowColours::kColours + 1);
  EXPECT_TRUE(colours.IsOverflow(RowColours::kColours));
  EXPECT_FALSE(colours.IsOverflow(RowColours::kColours - 1));
  EXPECT_EQ(byColour[0], (std::vector<uint32_t>{0, many}));
  EXPECT_EQ(byColour.back(),
            (std::vector<uint32_t>{many - 5, many - 4, many - 3, many - 2, many - 1}));

  RowColours none;
  none.Colour({1}, {0}, {});
  EXPECT_EQ(none.Count(), 0u);
  EXPECT_TRUE(none.Order().empty());
}
}  // namespace
