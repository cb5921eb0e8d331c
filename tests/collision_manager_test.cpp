// The CollisionManager module: its switches and the "Set" event, publication of contacts and
// picks, the debug line per contact, and the pick test against the ray.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "collision_fixtures.h"
#include "event_manager.h"
#include "primitives.h"
#include "test_support.h"

using namespace collision_test;

namespace {

// Fetching takes the events out of the "Graphics" inbox, so each call returns only what was drawn
// since the last one, and events from other senders are dropped with it. Tests rely on this to
// count the lines of a single update.
std::vector<Event> debugLines() {
  std::vector<Event> lines;
  for (Event& e : EventManager::GetInstance().GetEvents("Graphics")) {
    if (e.sender == "CollisionManager" && e.name == "DebugDraw") lines.push_back(e);
  }
  return lines;
}

}  // namespace

// The module is a singleton that outlives each test, so the fixture clears its inbox, its
// published lists and its main switches around every test. A test that changes another switch,
// such as cullHeight or cellGrid, puts it back itself.
class CollisionManagerTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // Other suites use the same module: start from an empty inbox and nothing published.
    manager.DiscardEvents();
    // This has to follow the base SetUp, as it relies on the scene being empty, and it also leaves
    // collisionOn true and pickOn false, the state in which the tests start.
    publishNothing();
    manager.doMultipleContacts = false;
    manager.setPickRay(PickRay());
  }
  void TearDown() override {
    SceneTest::TearDown();
    publishNothing();
  }
  // One update of the empty scene with every switch on replaces what is published.
  void publishNothing() {
    // Both switches must be on here: an update with one of them off leaves that list as it was,
    // and contacts or picks of an earlier test would stay published.
    manager.collisionOn = true;
    manager.pickOn = true;
    manager.Update();
    manager.pickOn = false;
    // The result is thrown away on purpose; the call empties the inbox of lines that earlier
    // updates sent.
    debugLines();
  }
  CollisionManager& manager = CollisionManager::GetInstance();
};

TEST_F(CollisionManagerTest, InitSetsTheSwitchesAndRegisters) {
  CapturedLog log;
  // Each switch starts at the opposite of what Init should give it, so that the checks below fail
  // if Init leaves one untouched.
  manager.pickOn = true;
  manager.collisionOn = false;
  manager.doMultipleContacts = true;
  manager.Init();
  EXPECT_FALSE(manager.pickOn);
  EXPECT_TRUE(manager.collisionOn);
  EXPECT_FALSE(manager.doMultipleContacts);
  const auto clients = EventManager::GetInstance().ClientNames();
  EXPECT_NE(std::find(clients.begin(), clients.end(), "CollisionManager"), clients.end());
  manager.Shutdown();
  EXPECT_EQ(log.Text(), "");
}

// Each row starts from pickOn false, collisionOn true and multiple false, and lists all three
// switches as they should be afterwards. The second row, for example, carries collisionOn = false
// and expects false, false, false: only the middle one has changed.
TEST_F(CollisionManagerTest, SetChangesOnlyTheSwitchesItCarries) {
  struct Case {
    const char* eventName;
    const char* key;
    bool value;
    bool pickOn, collisionOn, multiple;
  };
  const Case cases[] = {
      {"Set", "pickOn", true, true, true, false},
      {"Set", "collisionOn", false, false, false, false},
      {"Set", "doMultipleContacts", true, false, true, true},
      {"Reset", "pickOn", true, false, true, false},  // another name is ignored
      {"Set", "unknown", true, false, true, false},
  };
  for (const Case& c : cases) {
    manager.pickOn = false;
    manager.collisionOn = true;
    manager.doMultipleContacts = false;
    Event e("GameLogic", "CollisionManager", c.eventName);
    e.SetParam(c.key, c.value);
    // The handler is called directly, without the inbox; the next test covers the way through
    // SendEvent and Update.
    manager.HandleEvent(&e);
    EXPECT_EQ(manager.pickOn, c.pickOn) << c.key;
    EXPECT_EQ(manager.collisionOn, c.collisionOn) << c.key;
    EXPECT_EQ(manager.doMultipleContacts, c.multiple) << c.key;
  }
}

TEST_F(CollisionManagerTest, SetEventReachesTheModuleThroughItsUpdate) {
  Event e("GameLogic", "CollisionManager", "Set");
  e.SetParam("pickOn", true);
  // Sending only queues the event. The switch changes when the module's own Update reads its
  // inbox.
  EventManager::GetInstance().SendEvent(e);
  manager.Update();
  EXPECT_TRUE(manager.pickOn);
  EXPECT_TRUE(manager.collisionOn);
  EXPECT_FALSE(manager.doMultipleContacts);
}

TEST_F(CollisionManagerTest, PublishesContactsWithOneDebugLineEach) {
  add(shapedObject("A", cubeMesh(0.5f), Vector(0, 0, 0)));
  // The cubes have half-size 0.5, so A ends at y = 0.5 and B begins at 0.9 - 0.5 = 0.4. The
  // overlap of 0.1 is the depth expected below, while "far" touches neither.
  add(shapedObject("B", cubeMesh(0.5f), Vector(0, 0.9f, 0)));
  add(shapedObject("far", cubeMesh(0.5f), Vector(9, 0, 0)));
  EXPECT_TRUE(manager.getContacts().empty());
  manager.Update();
  const auto contacts = manager.getContacts();
  ASSERT_EQ(contacts.size(), 1u);
  const auto lines = debugLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "Graphics");
  EXPECT_EQ(lines[0].GetParam<std::string>("type"), "contact");
  EXPECT_EQ(lines[0].GetParam<Vector>("color"), Vector(0, 0.75f, 0.75f, 1));
  EXPECT_EQ(lines[0].GetParam<Vector>("pointA"), contacts[0].pointA);
  EXPECT_EQ(lines[0].GetParam<Vector>("pointB"), contacts[0].pointB);
  EXPECT_NEAR(contacts[0].depth, 0.1f, 1e-5f);

  manager.doMultipleContacts = true;
  manager.Update();
  // Two aligned cubes meet in a whole square face, which gives one contact at each of its four
  // corners instead of a single one for the pair.
  EXPECT_EQ(manager.getContacts().size(), 4u);
  EXPECT_EQ(debugLines().size(), 4u);
}

TEST_F(CollisionManagerTest, CollisionOffFreezesThePublishedContacts) {
  add(shapedObject("A", cubeMesh(0.5f), Vector(0, 0, 0)));
  add(shapedObject("B", cubeMesh(0.5f), Vector(0, 0.9f, 0)));
  manager.Update();
  const auto before = manager.getContacts();
  ASSERT_EQ(before.size(), 1u);

  // With the switch off the old contact must survive although its cause is gone: at y = 5, B's
  // underside is at 4.5, far above A's top at 0.5.
  manager.collisionOn = false;
  {
    std::lock_guard<std::mutex> hold(ObjectManager::GetInstance().lock);
    object("B").position.y = 5;
  }
  for (int i = 0; i < 3; ++i) manager.Update();
  const auto frozen = manager.getContacts();
  ASSERT_EQ(frozen.size(), 1u);
  EXPECT_EQ(frozen[0].pointB, before[0].pointB);
  EXPECT_EQ(debugLines().size(), 1u);  // only the first update drew

  manager.collisionOn = true;
  manager.Update();
  EXPECT_TRUE(manager.getContacts().empty());
}

TEST_F(CollisionManagerTest, PickHitsEverySphereOnTheRayWithItsNearRoot) {
  add(shapedObject("near", cubeMesh(0.5f), Vector(0, 0, 0)));
  add(shapedObject("farther", cubeMesh(0.5f), Vector(0, 0, -5)));
  add(shapedObject("behind", cubeMesh(0.5f), Vector(0, 0, 20)));
  add(shapedObject("aside", cubeMesh(0.5f), Vector(3, 0, 0)));
  GameObject hidden = shapedObject("hidden", cubeMesh(0.5f), Vector(0, 0, -2));
  // "hidden" and "unready" both lie right on the ray, so nothing but their flags can keep them out
  // of the picks.
  shapeOf(hidden).pickable = false;
  add(std::move(hidden));
  GameObject unready = shapedObject("unready", cubeMesh(0.5f), Vector(0, 0, -3));
  shapeOf(unready).sphereReady = false;
  add(std::move(unready));

  manager.pickOn = true;
  // Picking has to work with collision detection off, as the two switches are independent.
  manager.collisionOn = false;
  // A ray is given as direction first, then origin: this one starts at z = 10 and looks towards
  // negative z.
  manager.setPickRay({Vector(0, 0, -1), Vector(0, 0, 10)});
  manager.Update();
  auto hits = manager.getPicks();
  ASSERT_EQ(hits.size(), 3u);
  // Sorting by t makes the check independent of the order in which the picks are published.
  std::sort(hits.begin(), hits.end(), [](const PickHit& a, const PickHit& b) { return a.t < b.t; });
  // The bounding sphere of a cube of half-size 0.5 reaches its corners: sqrt(3 * 0.25), about
  // 0.866. The near root is the distance to the centre less this radius, so "near" is hit at about
  // 9.134.
  const float r = std::sqrt(0.75f);
  // The ray counts as a whole line: a sphere behind the origin is reported too, with a negative t.
  // "behind" lies 10 units back, so its smaller root is -10 - r. A user of the picks who wants
  // only what is in front must look at the sign.
  const std::pair<const char*, float> want[] = {
      {"behind", -10 - r}, {"near", 10 - r}, {"farther", 15 - r}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(hits[i].objectName, want[i].first);
    EXPECT_NEAR(hits[i].t, want[i].second, 1e-4f);
    expectNear(hits[i].point, Vector(0, 0, 10 - hits[i].t), 1e-4f);
  }
  expectNear(hits[2].objectPosition, Vector(0, 0, -5));
}

TEST_F(CollisionManagerTest, GrazingRayTakesTheSingleRoot) {
  GameObject ball = shapedObject("ball", cubeMesh(0.5f), Vector(0, 0, 0));
  // The ray runs along y = 1 and so just touches a sphere of radius 1. With the origin at x = -4
  // the quadratic is t² - 8t + 16 = 0, whose discriminant is exactly 0 and whose one root is 4.
  shapeOf(ball).radius = 1;
  add(std::move(ball));
  manager.pickOn = true;
  manager.setPickRay({Vector(1, 0, 0), Vector(-4, 1, 0)});
  manager.Update();
  const auto hits = manager.getPicks();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].t, 4, 1e-4f);
  expectNear(hits[0].point, Vector(0, 1, 0), 1e-4f);
}

TEST_F(CollisionManagerTest, PicksNeedARayAndFreezeWhenPickingStops) {
  add(shapedObject("near", cubeMesh(0.5f), Vector(0, 0, 0)));
  manager.pickOn = true;
  manager.Update();  // no ray handed over yet: nothing, and no 0/0
  EXPECT_TRUE(manager.getPicks().empty());

  manager.setPickRay({Vector(0, 0, -1), Vector(0, 0, 10)});
  manager.Update();
  ASSERT_EQ(manager.getPicks().size(), 1u);

  manager.pickOn = false;
  // This ray would miss the cube, so a pick that is still published shows that the list was kept
  // and not worked out again.
  manager.setPickRay({Vector(0, 1, 0), Vector(50, 0, 0)});
  manager.Update();
  ASSERT_EQ(manager.getPicks().size(), 1u);
  EXPECT_EQ(manager.getPicks()[0].objectName, "near");
}

TEST_F(CollisionManagerTest, HeightCullKeepsEveryContactOfAStackedScene) {
  // Towers of slightly turned cubes, each sunk a little into the one below, next to each
  // other so that neighbouring towers pair in the sweep as well.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> jitter(-0.03f, 0.03f);
  const Mesh cube = makeBox(2, 2, 2, 1, 1, 1);
  add(shapedObject("GROUND_PLANE", boxMesh(6, 0.5f, 6), Vector(0, -0.5f, 0)));
  // The index runs through three columns in x, three in z and four levels. For k = 14 that is x =
  // 2.4, z = 1.2 and level 1, at y = 1.45, each before jitter.
  for (int k = 0; k < 36; ++k) {
    const Vector at(1.2f * (k % 3) + jitter(rng), 0.48f + 0.97f * (k / 9) + jitter(rng),
                    1.2f * ((k / 3) % 3) + jitter(rng));
    // The cosine and the sine take separate random angles, so the quaternion is not of unit length
    // until it is normalised when the object is made.
    const Quaternion turn(std::cos(jitter(rng)),
                          Normalized(Vector(jitter(rng), 1, jitter(rng))) * std::sin(jitter(rng)));
    add(shapedObject(numbered("c", k), cube, at, Normalized(turn)));
  }
  std::vector<Contact> lists[2];
  size_t pairTests[2];
  // The flag doubles as the index: entry 0 holds the run without the cull and entry 1 the run with
  // it. Nothing moves in between, so both runs see the same scene.
  for (const bool cull : {false, true}) {
    manager.cullHeight = cull;
    manager.doMultipleContacts = true;
    manager.Update();
    lists[cull] = manager.getContacts();
    pairTests[cull] = manager.lastPairTests();
  }
  manager.cullHeight = true;
  EXPECT_LT(pairTests[1], pairTests[0]);
  ASSERT_EQ(lists[0].size(), lists[1].size());
  EXPECT_GT(lists[1].size(), 36u);
  // Exact comparison is meant: the cull may save pair tests, as checked above, but must not change
  // the order of the contacts or a single bit of them.
  for (size_t i = 0; i < lists[0].size(); ++i) {
    EXPECT_EQ(lists[0][i].nameA, lists[1][i].nameA);
    EXPECT_EQ(lists[0][i].nameB, lists[1][i].nameB);
    EXPECT_EQ(lists[0][i].pointB, lists[1][i].pointB);
    EXPECT_EQ(lists[0][i].depth, lists[1][i].depth);
  }
}

TEST_F(CollisionManagerTest, UpdateFindsWhatThePlainPassFindsFrameAfterFrame) {
  // Enough cubes for several chunks of the sweep and of the pair tests, nudged every frame;
  // names that sort before all others join in the third frame. The plain pass: the record
  // search, then every pair tested in turn with a cache of its own.
  manager.Reset();
  manager.cullHeight = false;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> jitter(-0.04f, 0.04f);
  const Mesh cube = makeBox(2, 2, 2, 1, 1, 1);
  const auto turned = [&] {
    // A real part of 1 with components of at most 0.04 gives a small turn once normalised: at most
    // about 0.14 radians, or 8 degrees.
    return Normalized(Quaternion(1, Vector(jitter(rng), jitter(rng), jitter(rng))));
  };
  std::vector<std::string> names;
  const auto addCube = [&](std::string name, const Vector& at) {
    add(shapedObject(name, cube, at, turned()));
    names.push_back(std::move(name));
  };
  // Two layers of ten by ten unit cubes, 0.97 apart, overlap their neighbours by about 0.03 along
  // each axis. Cube 137, for example, stands at (6.79, 0.97, 2.91).
  for (int k = 0; k < 200; ++k)
    addCube(numbered("c", k), Vector(0.97f * (k % 10), 0.97f * (k / 100), 0.97f * ((k / 10) % 10)));
  ObjectManager& scene = ObjectManager::GetInstance();
  // Declared outside the loop so that its cache lives from frame to frame, as the module's does.
  NarrowPhase plain;
  for (int frame = 0; frame < 4; ++frame) {
    if (frame == 2) {
      for (int k = 0; k < 5; ++k) addCube(numbered("a", k), Vector(0.97f * k + 0.3f, 0.5f, 2.2f));
    }
    for (const std::string& name : names) {
      GameObject& obj = object(name);
      // Position nudges add up over the frames, while each orientation is drawn afresh. Both
      // passes below run after the nudge and so see the same poses.
      obj.position = obj.position + Vector(jitter(rng), jitter(rng), jitter(rng));
      obj.orientation = turned();
    }
    // Frames 1 and 3 ask for several contacts per pair and frames 0 and 2 for one, so the caches
    // also meet a change of mode.
    const bool multiple = frame % 2 == 1;
    manager.doMultipleContacts = multiple;
    manager.Update();
    const std::vector<Contact> got = manager.getContacts();
    std::vector<Event> lines = debugLines();
    std::reverse(lines.begin(), lines.end());  // a fetch gives the newest first

    std::vector<Contact> want;
    for (const PairRecord& record : findPairs(scene)) {
      for (const std::string& other : record.others)
        plain.testPair(object(record.name), object(other), multiple, want);
    }
    // Guards the test itself: with few pairs the work might not be split into chunks, and the
    // comparison would prove little.
    EXPECT_GT(manager.lastPairTests(), 500u);
    for (const Event& line : lines) {
      std::vector<std::string> keys;
      for (const auto& [key, value] : line.params) keys.emplace_back(key);
      // The order of the parameters is checked as well as their names.
      ASSERT_EQ(keys, (std::vector<std::string>{"type", "color", "pointA", "pointB"}));
      ASSERT_EQ(line.GetParam<std::string>("type"), "contact");
      ASSERT_EQ(line.GetParam<Vector>("color"), Vector(0, 0.75f, 0.75f, 1));
      ASSERT_FALSE(line.delayed || line.persistent);
    }
    ASSERT_EQ(got.size(), want.size()) << "frame " << frame;
    ASSERT_EQ(lines.size(), got.size()) << "frame " << frame;
    // Contacts are matched by index and compared exactly, so splitting the work must neither
    // reorder the list nor change a result.
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << frame << ", contact " << i);
      EXPECT_EQ(got[i].nameA, want[i].nameA);
      EXPECT_EQ(got[i].nameB, want[i].nameB);
      EXPECT_EQ(got[i].depth, want[i].depth);
      EXPECT_EQ(got[i].pointA, want[i].pointA);
      EXPECT_EQ(got[i].pointB, want[i].pointB);
      EXPECT_EQ(got[i].normal, want[i].normal);
      EXPECT_EQ(lines[i].GetParam<Vector>("pointA"), got[i].pointA);
      EXPECT_EQ(lines[i].GetParam<Vector>("pointB"), got[i].pointB);
    }
  }
  manager.cullHeight = true;
}

TEST_F(CollisionManagerTest, ContactsCarryTheSerialsOfTheObjectsTheyName) {
  // A tower and a turned neighbour leaning on it, with the sweep and with the grid, one contact
  // and several per pair.
  const Mesh cube = makeBox(2, 2, 2, 1, 1, 1);
  add(shapedObject("GROUND_PLANE", boxMesh(6, 0.5f, 6), Vector(0, -0.5f, 0)));
  for (int k = 0; k < 5; ++k)
    add(shapedObject(numbered("c", k), cube, Vector(0, 0.49f + 0.98f * k, 0)));
  // Turned by 0.6, the cube reaches 0.5 * (cos 0.6 + sin 0.6), about 0.695, along x. It therefore
  // extends to x = 0.405, inside the tower's face at 0.5, and between y = 0.1 and 1.1 it meets the
  // two lowest cubes but not the ground.
  add(shapedObject("leaning", cube, Vector(1.1f, 0.6f, 0), aboutY(0.6f)));
  for (const bool grid : {false, true})
    for (const bool multiple : {false, true}) {
      SCOPED_TRACE(testing::Message() << "grid " << grid << ", multiple " << multiple);
      manager.cellGrid = grid;
      manager.doMultipleContacts = multiple;
      manager.Update();
      const std::vector<Contact> contacts = manager.getContacts();
      // The tower has five touching pairs, counting the ground, and the leaning cube adds two.
      // That makes seven even with a single contact per pair.
      EXPECT_GT(contacts.size(), 6u);
      for (const Contact& c : contacts) {
        EXPECT_NE(c.serialA, Contact::kNoSerial);
        EXPECT_EQ(c.serialA, object(c.nameA).serial) << c.nameA;
        EXPECT_EQ(c.serialB, object(c.nameB).serial) << c.nameB;
      }
    }
  manager.cellGrid = false;
}

// With reduced hulls, pairs at rest take their contacts from the pair cache from the second
// update on, whichever thread tested them; a moved cube's pairs are tested afresh.
TEST_F(CollisionManagerTest, PairsAtRestReuseTheirContactsAndAMovedCubesPairsDoNot) {
  const Mesh cube = makeBox(2, 2, 2, 1, 1, 1);
  add(shapedObject("GROUND_PLANE", boxMesh(20, 0.5f, 20), Vector(0, -0.5f, 0)));
  const auto name = [](int tower, int level) {
    return numbered("tower", tower) + numbered("_", level);
  };
  for (int t = 0; t < 8; ++t)
    for (int k = 0; k < 10; ++k)
      add(shapedObject(name(t, k), cube, Vector(1.5f * t, 0.49f + 0.98f * k, 0)));
  manager.reducedHulls = true;
  manager.doMultipleContacts = true;
  // Runs one update and checks how many pairs touch and how many of them came from the cache, then
  // hands back the contacts.
  const auto update = [&](size_t touching, size_t reused) {
    manager.Update();
    const CollisionStats stats = manager.getStats();
    EXPECT_EQ(stats.touchingPairs, touching);
    EXPECT_EQ(stats.reusedPairs, reused);
    return manager.getContacts();
  };
  // Eight towers of ten cubes give ten pairs each, one with the ground and nine between cubes: 80
  // in all, with four contacts each. The towers are 1.5 apart, so they do not touch one another.
  // Nothing can be reused in the first update.
  const std::vector<Contact> first = update(80, 0);
  EXPECT_EQ(first.size(), 320u);
  const std::vector<Contact> again = update(80, 80);
  ASSERT_EQ(again.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    expectNear(again[i].pointB, first[i].pointB);
    EXPECT_NEAR(again[i].depth, first[i].depth, 1e-5f);
  }
  // Neighbours overlap by 0.02, so a lift of 0.005 keeps the cube touching both. Only its two
  // pairs are tested again, which leaves 78 reused, and the contact count stays the same.
  object(name(3, 5)).position.y += 0.005f;
  EXPECT_EQ(update(80, 78).size(), first.size());
  manager.reducedHulls = false;
}

// A frame whose pairs are partly reused and partly tested afresh lists them in the same order as
// one that tests them all, with the tested pairs' contacts the same to the bit; spheres, which
// are always tested, mixed in among them.
TEST_F(CollisionManagerTest, ReusedAndTestedPairsKeepTheirPlacesInTheList) {
  const Mesh cube = makeBox(2, 2, 2, 1, 1, 1);
  add(shapedObject("GROUND_PLANE", boxMesh(20, 0.5f, 20), Vector(0, -0.5f, 0)));
  const auto name = [](int tower, int level) {
    return numbered("tower", tower) + numbered("_", level);
  };
  for (int t = 0; t < 6; ++t)
    for (int k = 0; k < 6; ++k)
      add(shapedObject(name(t, k), cube, Vector(1.5f * t, 0.49f + 0.98f * k, 0)));
  for (int t = 0; t < 6; ++t) {
    GameObject ball = shapedObject(numbered("ball", t), makeSphere(12, 12, 0.5f), Vector());
    // The mesh alone is a hull; this radius, together with the trueSpheres switch, is what has the
    // ball tested as a sphere.
    shapeOf(ball).sphereRadius = 0.5f;
    // The ball sinks 0.01 into the ground and ends at z = 0.9, clear of the tower's face at 0.5,
    // so it touches only the ground.
    ball.position = Vector(1.5f * t, 0.49f, 1.4f);
    add(ball);
  }
  const auto stable = [&] {
    manager.reducedHulls = true;
    manager.trueSpheres = true;
    manager.doMultipleContacts = true;
  };
  stable();
  manager.Update();
  // Every other tower's cubes from the third up moved: their pairs are tested again.
  std::vector<std::string> moved;
  // Levels 2 to 5 of towers 0, 2 and 4 move, which affects four pairs in each: 12 of the 36 cube
  // pairs are tested again and 24 can be reused.
  for (int t = 0; t < 6; t += 2)
    for (int k = 2; k < 6; ++k) {
      object(name(t, k)).position.x += 0.004f;
      moved.push_back(name(t, k));
    }
  manager.Update();
  const CollisionStats stats = manager.getStats();
  EXPECT_GT(stats.reusedPairs, 0u);
  EXPECT_LT(stats.reusedPairs, stats.touchingPairs);
  const std::vector<Contact> mixed = manager.getContacts();

  manager.Reset();  // no pair cache: every pair tested
  // The switches are set again after the Reset so that both lists come from the same settings. The
  // objects have not moved since the mixed update.
  stable();
  manager.Update();
  EXPECT_EQ(manager.getStats().reusedPairs, 0u);
  const std::vector<Contact> tested = manager.getContacts();

  ASSERT_EQ(mixed.size(), tested.size());
  const auto isMoved = [&](const std::string& n) {
    return std::find(moved.begin(), moved.end(), n) != moved.end();
  };
  size_t balls = 0;
  for (size_t i = 0; i < mixed.size(); ++i) {
    const Contact& m = mixed[i];
    const Contact& t = tested[i];
    SCOPED_TRACE(testing::Message() << i << ": " << t.nameA << " " << t.nameB);
    ASSERT_EQ(m.nameA, t.nameA);
    ASSERT_EQ(m.nameB, t.nameB);
    EXPECT_EQ(m.serialA, t.serialA);
    EXPECT_EQ(m.serialB, t.serialB);
    // The pairs that were tested in both updates: those with a moved cube or a ball. rfind with
    // position 0 matches only at the start of the name.
    const bool fresh = isMoved(t.nameA) || isMoved(t.nameB) || t.nameA.rfind("ball", 0) == 0 ||
                       t.nameB.rfind("ball", 0) == 0;
    balls += t.nameA.rfind("ball", 0) == 0 || t.nameB.rfind("ball", 0) == 0;
    if (fresh) {
      EXPECT_EQ(m.pointA, t.pointA);
      EXPECT_EQ(m.pointB, t.pointB);
      EXPECT_EQ(m.normal, t.normal);
      EXPECT_EQ(m.depth, t.depth);
    } else {
      // A reused contact comes from an earlier test, so it may differ from a fresh one in the last
      // digits and is compared with a tolerance.
      expectNear(m.pointB, t.pointB);
      expectNear(m.normal, t.normal);
      EXPECT_NEAR(m.depth, t.depth, 1e-5f);
    }
  }
  EXPECT_GE(balls, 6u);

  // The pairs of a cube taken away move every later contact to another place in the list, whose
  // names were another pair's two updates ago: each contact still names its own objects.
  object(name(0, 0)).position.z += 5;
  manager.Update();
  manager.Update();
  const std::vector<Contact> shifted = manager.getContacts();
  EXPECT_LT(shifted.size(), tested.size());
  for (const Contact& c : shifted) {
    EXPECT_EQ(c.serialA, object(c.nameA).serial) << c.nameA;
    EXPECT_EQ(c.serialB, object(c.nameB).serial) << c.nameB;
  }
  // SetUp does not restore these two switches, so they would carry over into later tests.
  manager.reducedHulls = false;
  manager.trueSpheres = false;
}
