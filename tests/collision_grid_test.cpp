// The grid of cells: every overlapping pair of boxes once, as a search of all pairs finds them;
// the broad phase's pairs from it those of the boxes it holds while a few of them move; and the
// collision update's pairs from it touching where the sweep's do, frame after frame.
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
    // A box over dozens of cells in a table of few buckets: some of its cells share one.
    {"a box over many cells among small ones",
     [] {
       std::vector<AxisBox> boxes = scatter(12, 3, 0.5f, 0.5f, 5);
       boxes.push_back(boxAt(0.3f, 0.2f, 0.1f, 2.2f, 2.2f, 2.2f));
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

TEST_P(BoxGridTest, CellByCellFindsEveryOverlappingPairOnce) {
  const std::vector<AxisBox> boxes = GetParam().make();
  BoxGrid grid;
  grid.build(boxes.data(), boxes.size());
  std::vector<std::pair<uint32_t, uint32_t>> found;
  for (size_t c = 0; c < grid.pairChunks(); ++c) grid.pairsOfChunk(c, found);
  std::multiset<std::pair<uint32_t, uint32_t>> got;
  for (const auto& [i, j] : found) got.emplace(std::min(i, j), std::max(i, j));
  // The large boxes are met by every other box instead.
  const std::vector<uint32_t>& large = grid.largeBoxes();
  const auto isLarge = [&](uint32_t i) { return std::count(large.begin(), large.end(), i) > 0; };
  std::multiset<std::pair<uint32_t, uint32_t>> want;
  for (uint32_t i = 0; i < boxes.size(); ++i)
    for (uint32_t j = i + 1; j < boxes.size(); ++j)
      if (!isLarge(i) && !isLarge(j) && boxesOverlap(boxes[i], boxes[j])) want.emplace(i, j);
  EXPECT_EQ(got, want);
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

// A grid kept through moves must give every query what a search of all pairs gives: boxes
// nudged within their cells, boxes that jump across the scene, boxes that grow too large for
// the cells and shrink back, and corners that stop being numbers and come back.
struct MoveKind {
  const char* name;
  // How many boxes move in a round, of 300.
  int moving;
  std::function<AxisBox(const AxisBox&, std::mt19937&)> move;
};

AxisBox shifted(const AxisBox& b, float dx, float dy, float dz) {
  return {{b.min[0] + dx, b.min[1] + dy, b.min[2] + dz},
          {b.max[0] + dx, b.max[1] + dy, b.max[2] + dz}};
}

const MoveKind kMoveKinds[] = {
    {"a few nudged", 5,
     [](const AxisBox& b, std::mt19937& rng) {
       std::uniform_real_distribution<float> d(-0.05f, 0.05f);
       return shifted(b, d(rng), d(rng), d(rng));
     }},
    {"many jump across the scene", 60,
     [](const AxisBox& b, std::mt19937& rng) {
       std::uniform_real_distribution<float> d(-6, 6);
       return shifted(b, d(rng), d(rng), d(rng));
     }},
    {"some grow past the cells and shrink back", 8,
     [](const AxisBox& b, std::mt19937& rng) {
       const float grow = std::uniform_int_distribution<int>(0, 1)(rng) ? 9.0f : 0.2f;
       const float cx = 0.5f * (b.min[0] + b.max[0]), cy = 0.5f * (b.min[1] + b.max[1]),
                   cz = 0.5f * (b.min[2] + b.max[2]);
       return boxAt(cx, cy, cz, grow * 0.5f, 0.4f, grow * 0.5f);
     }},
    {"corners lost and found", 6,
     [](const AxisBox& b, std::mt19937& rng) {
       if (std::uniform_int_distribution<int>(0, 2)(rng) == 0)
         return boxAt(std::numeric_limits<float>::quiet_NaN(), 0, 0, 1, 1, 1);
       std::uniform_real_distribution<float> at(-6, 6);
       return std::isnan(b.min[0]) ? boxAt(at(rng), at(rng), at(rng), 0.4f, 0.4f, 0.4f) : b;
     }},
};

class KeptGridTest : public ::testing::TestWithParam<MoveKind> {};

TEST_P(KeptGridTest, QueriesAfterMovesFindWhatASearchOfAllPairsFinds) {
  std::mt19937 rng(5);
  std::vector<AxisBox> boxes = scatter(300, 6, 0.2f, 0.6f, 6);
  boxes.push_back(boxAt(0, -7, 0, 40, 0.5f, 40));  // a floor, large from the start
  BoxGrid grid;
  grid.build(boxes.data(), boxes.size());
  std::uniform_int_distribution<uint32_t> pick(0, static_cast<uint32_t>(boxes.size() - 1));
  size_t pairs = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::vector<uint32_t> moved;
    for (int k = 0; k < GetParam().moving; ++k) {
      const uint32_t i = pick(rng);
      boxes[i] = GetParam().move(boxes[i], rng);
      moved.push_back(i);  // some twice
    }
    grid.moved(moved.data(), moved.size());
    for (uint32_t i = 0; i < boxes.size(); ++i) {
      std::vector<uint32_t> want;
      for (uint32_t j = 0; j < boxes.size(); ++j)
        if (j != i && boxesOverlap(boxes[i], boxes[j])) want.push_back(j);
      std::vector<uint32_t> got;
      grid.overlapsOf(i, got);
      ASSERT_EQ(got, want) << "box " << i;
      pairs += want.size();
    }
  }
  EXPECT_GT(pairs, boxes.size());  // dense enough to mean something
}

INSTANTIATE_TEST_SUITE_P(Moves, KeptGridTest, ::testing::ValuesIn(kMoveKinds),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// Scenes run through the collision update with the sweep and with the grid: the pairs with a
// contact are the same, but for those whose hulls are apart.
struct BodyScene {
  const char* name;
  // Adds the bodies; then called once per frame to move them (frame 0 first).
  std::function<void(std::mt19937&)> build;
  std::function<void(int, std::mt19937&)> move;
  int frames;
  bool trueSpheres;
  bool fewerTests;  // the grid must test fewer pairs than the sweep
};

Quaternion tilted(std::mt19937& rng, float most) {
  std::uniform_real_distribution<float> turn(-most, most);
  return Normalized(Quaternion(1, Vector(turn(rng), turn(rng), turn(rng))));
}

void addCube(const std::string& name, const Vector& at, const Quaternion& turn = Quaternion(),
             float half = 0.5f) {
  ObjectManager::GetInstance().AddObject(shapedObject(name, cubeMesh(half), at, turn));
}

void nudgeAll(float step, float turn, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-step, step);
  ObjectManager& scene = ObjectManager::GetInstance();
  for (auto& [name, obj] : scene.objects) {
    if (name == "GROUND_PLANE") continue;
    obj.position += Vector(d(rng), d(rng), d(rng));
    if (turn > 0) obj.orientation = Normalized(obj.orientation * tilted(rng, turn));
  }
}

const BodyScene kBodyScenes[] = {
    {"towers on a slab",
     [](std::mt19937& rng) {
       ObjectManager::GetInstance().AddObject(
           shapedObject("GROUND_PLANE", boxMesh(20, 0.5f, 20), Vector(0, -0.5f, 0)));
       for (int k = 0; k < 150; ++k)
         addCube(numbered("c", k),
                 Vector(1.5f * (k % 5), 0.495f + 0.99f * (k / 25), 1.5f * ((k / 5) % 5)),
                 tilted(rng, 0.01f));
     },
     [](int, std::mt19937& rng) { nudgeAll(0.004f, 0.002f, rng); }, 4, false, true},
    {"a random pile with a beam longer than the cells",
     [](std::mt19937& rng) {
       std::uniform_real_distribution<float> at(-2.5f, 2.5f);
       for (int k = 0; k < 120; ++k)
         addCube(numbered("p", k), Vector(at(rng), 0.6f * at(rng), at(rng)), tilted(rng, 1.5f));
       ObjectManager::GetInstance().AddObject(
           shapedObject("beam", boxMesh(9, 0.3f, 0.3f), Vector(0, 0.2f, 0.1f), tilted(rng, 0.3f)));
     },
     [](int, std::mt19937& rng) { nudgeAll(0.05f, 0.2f, rng); }, 3, false, false},
    {"bodies far apart",
     [](std::mt19937&) {
       for (int k = 0; k < 40; ++k)
         addCube(numbered("f", k), Vector(10.0f * (k % 7), 10.0f * (k / 7), -3.0f * k));
     },
     [](int, std::mt19937& rng) { nudgeAll(0.5f, 0.5f, rng); }, 3, false, false},
    {"pairs that close slowly beyond the margin",
     // Two rows of cubes 0.3 apart, drawn together by 0.02 a frame: they must be found when they
     // meet, however long their boxes were kept.
     [](std::mt19937&) {
       for (int k = 0; k < 20; ++k) {
         addCube(numbered("l", k), Vector(1.1f * k, 0, 0));
         addCube(numbered("r", k), Vector(1.1f * k, 0, 1.3f));
       }
     },
     [](int frame, std::mt19937&) {
       if (frame == 0) return;
       for (auto& [name, obj] : ObjectManager::GetInstance().objects)
         obj.position.z += name[0] == 'l' ? 0.01f : -0.01f;
     },
     18, false, false},
    {"cubes that turn in place",
     [](std::mt19937&) {
       for (int k = 0; k < 30; ++k)
         addCube(numbered("t", k), Vector(1.12f * (k % 6), 0, 1.12f * (k / 6)));
     },
     [](int frame, std::mt19937&) {
       const float angle = 0.1f * frame;
       for (auto& [name, obj] : ObjectManager::GetInstance().objects)
         obj.orientation = Quaternion(std::cos(angle / 2), Vector(0, std::sin(angle / 2), 0));
     },
     9, false, false},
    {"a cube passing through a crowd at rest",
     [](std::mt19937&) {
       for (int k = 0; k < 240; ++k)
         addCube(numbered("r", k), Vector(1.3f * (k % 12), 1.3f * (k / 48), 1.3f * ((k / 12) % 4)));
       addCube("glider", Vector(-2, 0.65f, 0.65f), Quaternion(), 0.45f);
     },
     [](int, std::mt19937&) {
       ObjectManager::GetInstance().GetObject("glider").position.x += 0.37f;
     },
     44, false, false},
    // Six slices: the hull reaches 0.43 along z, the sphere 0.5.
    {"spheres that meet as spheres before their hulls do",
     [](std::mt19937&) {
       for (int k = 0; k < 12; ++k) {
         GameObject ball =
             shapedObject(numbered("s", k), makeSphere(6, 4, 0.5f), Vector(0, 0, 0.98f * k));
         shapeOf(ball).sphereRadius = 0.5f;
         ObjectManager::GetInstance().AddObject(std::move(ball));
       }
     },
     [](int, std::mt19937&) {}, 1, true, false},
};

// The box along the world axes around the object's hull (and its sphere, when it has one).
AxisBox worldBox(const GameObject& o) {
  const CollisionComp& shape = *o.GetComponentAs<CollisionComp>("CollisionComp");
  AxisBox box = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
  const auto take = [&](const Vector& p) {
    const float c[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k)
      box.min[k] = std::min(box.min[k], c[k]), box.max[k] = std::max(box.max[k], c[k]);
  };
  for (const Vector& h : shape.hullPoints) take(Rotate(o.orientation, h) + o.position);
  const float r = shape.sphereRadius;
  const Vector c = Rotate(o.orientation, shape.center) + o.position;
  if (r > 0) {
    take(c - Vector(r, r, r, 0));
    take(c + Vector(r, r, r, 0));
  }
  return box;
}

// Hulls whose boxes are apart cannot touch: the pair test may still report a contact for some
// (it tests a chosen set of axes, and may keep a near pair's contacts from the frame before),
// and the grid, which never hands them over, is then right to differ.
bool apartInBoxes(const std::string& a, const std::string& b) {
  ObjectManager& scene = ObjectManager::GetInstance();
  const AxisBox x = worldBox(scene.GetObject(a)), y = worldBox(scene.GetObject(b));
  for (int k = 0; k < 3; ++k)
    if (x.max[k] < y.min[k] || y.max[k] < x.min[k]) return true;
  return false;
}

class GridPairsTest : public SceneTest, public ::testing::WithParamInterface<BodyScene> {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    manager.Reset();
    manager.pickOn = false;
    manager.drawContacts = false;
  }
  void TearDown() override {
    SceneTest::TearDown();
    manager.Reset();
  }
  // The pairs with a contact, each named smaller first.
  std::set<std::pair<std::string, std::string>> touching(bool grid) {
    manager.cellGrid = grid;
    manager.Update();
    std::set<std::pair<std::string, std::string>> pairs;
    for (const Contact& c : manager.getContacts())
      pairs.emplace(std::min(c.nameA, c.nameB), std::max(c.nameA, c.nameB));
    return pairs;
  }
  CollisionManager& manager = CollisionManager::GetInstance();
};

TEST_P(GridPairsTest, TouchThereAndOnlyThereTheSweepsPairsTouch) {
  const BodyScene& scene = GetParam();
  std::mt19937 rng(9);
  scene.build(rng);
  manager.trueSpheres = scene.trueSpheres;
  size_t touchingSeen = 0;
  for (int frame = 0; frame < scene.frames; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    scene.move(frame, rng);
    const auto swept = touching(false);
    const size_t sweepTests = manager.lastPairTests();
    const auto gridded = touching(true);
    for (const auto& p : swept)
      if (!gridded.count(p) && !apartInBoxes(p.first, p.second))
        ADD_FAILURE() << "missed " << p.first << " " << p.second;
    for (const auto& p : gridded)
      if (!swept.count(p)) ADD_FAILURE() << "extra " << p.first << " " << p.second;
    EXPECT_LE(manager.lastPairTests(), sweepTests);
    if (scene.fewerTests) {
      EXPECT_LT(2 * manager.lastPairTests(), sweepTests);
    }
    touchingSeen += swept.size();
  }
  if (std::string(scene.name) != "bodies far apart") {
    EXPECT_GT(touchingSeen, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, GridPairsTest, ::testing::ValuesIn(kBodyScenes),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

class GridKeptTest : public SceneTest {};

// The broad phase's pairs, as entry places along x.
std::set<std::pair<uint32_t, uint32_t>> gridPairs(const BroadPhase& broad) {
  std::set<std::pair<uint32_t, uint32_t>> got;
  for (uint32_t i = 0; i < broad.entries().size(); ++i)
    for (const uint32_t* j = broad.partnersBegin(i); j != broad.partnersEnd(i); ++j)
      got.emplace(i, *j);
  return got;
}

// The pairs the grid must give for the boxes it holds, by a search of all pairs: those the sweep
// would find (each from the entry before along x, apart along none of the three axes) whose
// boxes overlap.
std::set<std::pair<uint32_t, uint32_t>> heldBoxPairs(const BroadPhase& broad) {
  const auto& entries = broad.entries();
  const auto apart = [](float aMin, float aMax, float bMin, float bMax) {
    return !(std::max(aMin, bMin) < std::min(aMax, bMax));
  };
  std::set<std::pair<uint32_t, uint32_t>> want;
  for (uint32_t i = 0; i < entries.size(); ++i)
    for (uint32_t j = i + 1; j < entries.size(); ++j) {
      const BroadPhase::Entry &p = entries[i], &q = entries[j];
      if (!boxesOverlap(broad.fatBox(i), broad.fatBox(j)) ||
          apart(p.xMin, p.xMax, q.xMin, q.xMax) || apart(p.zMin, p.zMax, q.zMin, q.zMax) ||
          apart(p.yMin, p.yMax, q.yMin, q.yMax))
        continue;
      want.emplace(i, j);
    }
  return want;
}

TEST_F(GridKeptTest, PairsAreThoseOfTheBoxesHeldWhileFewOfThemMove) {
  // A crowd at rest in one layer, wide enough for many chunks of entries, with one cube that
  // glides along a row and one that jumps farther than its box reaches, both along z so that
  // the entries keep their order along x: the chunks whose overlaps the grid keeps must still
  // give every pair whose boxes overlap now, and no other.
  for (int k = 0; k < 640; ++k)
    addCube(numbered("r", k), Vector(1.3f * (k % 32), 0, 1.3f * (k / 32)));
  addCube("glider", Vector(30.4f, 0, -2), Quaternion(), 0.45f);
  addCube("jumper", Vector(13.4f, 0, -2), Quaternion(), 0.45f);
  // Lands on a beam first along x, whose entry is far from the jumper's among the chunks.
  ObjectManager::GetInstance().AddObject(
      shapedObject("beam", boxMesh(20, 0.3f, 0.3f), Vector(19, 0, -2 + 2.3f * 13)));
  ObjectManager& scene = ObjectManager::GetInstance();
  BroadPhase broad;
  broad.setCellGrid(true);
  size_t jumperPairs = 0, beamPairs = 0;
  for (int frame = 0; frame < 14; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    object("glider").position.z += 0.37f;
    object("jumper").position.z += 2.3f;
    broad.run(scene, true);
    const auto& entries = broad.entries();
    const auto want = heldBoxPairs(broad);
    for (const auto& [i, j] : want) {
      const BroadPhase::Entry &p = entries[i], &q = entries[j];
      jumperPairs += p.object->name == "jumper" || q.object->name == "jumper";
      beamPairs += p.object->name == "beam" && q.object->name == "jumper";
    }
    EXPECT_EQ(gridPairs(broad), want);
  }
  EXPECT_GT(jumperPairs, 5u);
  EXPECT_EQ(beamPairs, 1u);
}

TEST_F(GridKeptTest, PairsStayThoseOfTheHeldBoxesAsBodiesMoveComeAndGo) {
  // Frames of random moves, a few bodies or many (the grid kept, or built again), while bodies
  // join the scene and leave it: the pairs must always be those of the boxes held.
  std::mt19937 rng(3);
  ObjectManager& scene = ObjectManager::GetInstance();
  scene.AddObject(shapedObject("GROUND_PLANE", boxMesh(20, 0.5f, 20), Vector(0, -1, 0)));
  for (int k = 0; k < 300; ++k)
    addCube(numbered("c", k), Vector(1.05f * (k % 15), 1.02f * (k / 75), 1.05f * ((k / 15) % 5)));
  BroadPhase broad;
  broad.setCellGrid(true);
  std::uniform_int_distribution<int> which(0, 299);
  std::uniform_real_distribution<float> step(-0.08f, 0.08f), jump(-3, 3);
  int added = 0;
  size_t pairs = 0;
  for (int frame = 0; frame < 24; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    const int moving = frame % 6 == 5 ? 120 : 1 + frame % 4;
    for (int k = 0; k < moving; ++k) {
      const auto found = scene.objects.find(numbered("c", which(rng)));
      if (found == scene.objects.end()) continue;
      GameObject& o = found->second;
      const bool far = k % 3 == 0;
      o.position += Vector(far ? jump(rng) : step(rng), far ? 0 : step(rng), step(rng));
      o.orientation = Normalized(o.orientation * tilted(rng, 0.1f));
    }
    if (frame % 7 == 3) addCube(numbered("n", added++), Vector(jump(rng), 0.5f, jump(rng)));
    if (frame % 7 == 6) scene.objects.erase(numbered("c", which(rng)));
    broad.run(scene, true);
    const auto want = heldBoxPairs(broad);
    EXPECT_EQ(gridPairs(broad), want);
    pairs += want.size();
  }
  EXPECT_GT(pairs, 24u * 300);
}

TEST_F(GridKeptTest, BodiesWhosePoseIsNotANumberLeaveTheOthersPairsAlone) {
  // Bodies whose pose went bad, among many at rest and a few that move, for some frames and
  // then back in place: every body keeps its entry, the others stay in order along x, and the
  // pairs of bodies with good poses are those of the boxes held.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int k = 0; k < 120; ++k)
    addCube(numbered("c", k), Vector(1.05f * (k % 12), 1.02f * (k / 60), 1.05f * ((k / 12) % 5)));
  ObjectManager& scene = ObjectManager::GetInstance();
  BroadPhase broad;
  broad.setCellGrid(true);
  for (int frame = 0; frame < 12; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    for (const int k : {7, 30, 31, 77}) {
      GameObject& o = object(numbered("c", k));
      o.position.x = frame >= 3 && frame < 8 ? nan : 1.05f * (k % 12);
    }
    object("c50").position.z += 0.2f;
    broad.run(scene, true);
    const auto& entries = broad.entries();
    ASSERT_EQ(entries.size(), 120u);
    std::vector<float> xs;
    for (const BroadPhase::Entry& e : entries)
      if (!std::isnan(e.xMin)) xs.push_back(e.xMin);
    EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
    const auto good = [&](uint32_t i) { return !std::isnan(entries[i].pose.t.x); };
    std::set<std::pair<uint32_t, uint32_t>> got, want;
    for (const auto& p : gridPairs(broad))
      if (good(p.first) && good(p.second)) got.insert(p);
    for (const auto& p : heldBoxPairs(broad))
      if (good(p.first) && good(p.second)) want.insert(p);
    EXPECT_EQ(got, want);
  }
}

TEST_F(GridKeptTest, AShapeMadeAgainInPlaceIsBoxedAgain) {
  addCube("a", Vector(0, 0, 0));
  addCube("b", Vector(1.2f, 0, 0));
  ObjectManager& scene = ObjectManager::GetInstance();
  BroadPhase broad;
  broad.setCellGrid(true);
  broad.run(scene, true);
  EXPECT_EQ(broad.partnersEnd(0) - broad.partnersBegin(0), 0);
  // b's hull made again half as large again, as generating it from a larger model would.
  CollisionComp& shape = shapeOf(object("b"));
  std::vector<Vector> grown;
  for (const Vector& p : shape.hullPoints) grown.push_back(1.5f * p);
  shape.hullPoints = std::move(grown);
  shape.radius *= 1.5f;
  broad.run(scene, true);
  ASSERT_EQ(broad.partnersEnd(0) - broad.partnersBegin(0), 1);
}

}  // namespace
