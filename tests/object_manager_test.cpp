// ObjectManager: storing copies, the duplicate-name report, lookups and the scene lock.
#include "object_manager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "test_support.h"

namespace {

// Carries one float, so a test can tell a component that was copied from one that is shared.
class SpinComp : public Component {
 public:
  explicit SpinComp(float r = 0) : Component("SpinComp"), rate(r) {}
  // Copies through the copy constructor, so the clone keeps the current rate but shares nothing
  // with the original.
  std::unique_ptr<Component> Clone() const override { return std::make_unique<SpinComp>(*this); }
  float rate;
};

// Two objects with the same name stay distinguishable by x, held in the object itself, and by
// rate, held in its component.
GameObject makeObject(const std::string& name, float x, float rate) {
  GameObject obj;
  obj.name = name;
  obj.position = Vector(x, 0, 0, 0);
  obj.AttachComponent(SpinComp(rate));
  return obj;
}

}  // namespace

TEST(ObjectManager, StartsEmptyWithIdentityProjections) {
  ObjectManager scene;
  EXPECT_EQ(scene.name, "ObjectManager");
  EXPECT_TRUE(scene.objects.empty());
  EXPECT_TRUE(scene.curves.empty());
  EXPECT_EQ(scene.interfaceImage, nullptr);
  for (int i = 0; i < 16; ++i) {
    // In a 4 x 4 matrix stored as 16 floats the diagonal sits at indices 0, 5, 10 and 15, the
    // multiples of 5.
    const float identity = (i % 5 == 0) ? 1.0f : 0.0f;
    EXPECT_EQ(scene.projection.m[i], identity);
    EXPECT_EQ(scene.inverseProjection.m[i], identity);
  }
}

TEST(ObjectManager, StoredObjectIsIndependentOfTheOneAdded) {
  ObjectManager scene;
  GameObject obj = makeObject("obj1", 1, 0.5f);
  scene.AddObject(obj);
  obj.position.x = 99;
  // The position alone would not reveal a shallow copy: a component shared with the stored object
  // would show 99 below.
  obj.GetComponentAs<SpinComp>("SpinComp")->rate = 99;

  // GetObject is called with this mutex already held, and std::mutex is not recursive, so
  // GetObject must not lock it itself.
  std::lock_guard<std::mutex> guard(scene.lock);
  GameObject& stored = scene.GetObject("obj1");
  EXPECT_EQ(stored.position.x, 1);
  EXPECT_EQ(stored.GetComponentAs<SpinComp>("SpinComp")->rate, 0.5f);

  // Changes made through GetObject stay with the stored object.
  stored.position.y = 4;
  stored.GetComponentAs<SpinComp>("SpinComp")->rate = 2;
  const GameObject& again = scene.GetObject("obj1");
  EXPECT_EQ(again.position.y, 4);
  EXPECT_EQ(again.GetComponentAs<SpinComp>("SpinComp")->rate, 2);
}

TEST(ObjectManager, DuplicateNameIsReportedAndFirstKept) {
  ObjectManager scene;
  scene.AddObject(makeObject("obj1", 1, 1));

  CapturedLog log;
  scene.AddObject(makeObject("obj1", 2, 2));
  // The log is captured only after the first add, so this is the second add's report alone. The
  // text includes a source position, so moving the reporting line in object_manager.cpp means
  // updating it here.
  EXPECT_EQ(log.Text(),
            "ERROR: object_manager.cpp:64 game object with duplicate name!\n\n"
            "obj.name = obj1\n\n");

  ASSERT_EQ(scene.objects.size(), 1u);
  const GameObject& kept = scene.GetObject("obj1");
  EXPECT_EQ(kept.position.x, 1);
  EXPECT_EQ(kept.GetComponentAs<SpinComp>("SpinComp")->rate, 1);
  // The lock was released after the report.
  EXPECT_TRUE(scene.lock.try_lock());
  // Gives back the lock that try_lock just took; destroying a mutex that is still held is
  // undefined.
  scene.Unlock();
}

TEST(ObjectManager, MissingNameThrowsKeyNotFound) {
  ObjectManager scene;
  scene.AddObject(makeObject("floor", 0, 0));
  // Calls through a const reference pick the const overload, which must throw as well.
  const ObjectManager& view = scene;
  for (const char* name : {"Floor", "", "box1"}) {
    try {
      scene.GetObject(name);
      FAIL() << "found '" << name << "'";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "Unable to find key in unordered_map.");
    }
    EXPECT_THROW(view.GetObject(name), std::out_of_range);
  }
}

TEST(ObjectManager, LockExcludesOtherThreads) {
  ObjectManager scene;
  scene.Lock();
  bool acquiredElsewhere = true;
  // Calling try_lock on a std::mutex the same thread already owns is undefined, so a second thread
  // has to probe it. The join below makes its result visible before it is read.
  std::thread other([&] {
    acquiredElsewhere = scene.lock.try_lock();
    if (acquiredElsewhere) scene.lock.unlock();
  });
  other.join();
  scene.Unlock();
  EXPECT_FALSE(acquiredElsewhere);
  // AddObject takes the lock itself, so it works once the lock is free.
  scene.AddObject(makeObject("late", 3, 0));
  EXPECT_EQ(scene.objects.count("late"), 1u);
}

TEST(ObjectManager, NumbersTheObjectsItStoresAndNeverANumberTwice) {
  ObjectManager scene;
  scene.AddObject(makeObject("a", 0, 0));
  scene.AddObject(makeObject("b", 0, 0));
  {
    CapturedLog log;
    scene.AddObject(makeObject("a", 1, 1));  // refused: takes no number
  }
  scene.AddObject(makeObject("c", 0, 0));
  EXPECT_EQ(scene.GetObject("a").serial, 0u);
  EXPECT_EQ(scene.GetObject("b").serial, 1u);
  EXPECT_EQ(scene.GetObject("c").serial, 2u);
  // A copy is not the stored object: it has no number until it is stored itself.
  const GameObject copy = scene.GetObject("b");
  EXPECT_EQ(copy.serial, GameObject::kNoSerial);
  GameObject assigned;
  // Assignment is checked apart from copy construction, since each could carry the number over by
  // itself.
  assigned = scene.GetObject("c");
  EXPECT_EQ(assigned.serial, GameObject::kNoSerial);
  // A rebuilt scene goes on counting.
  scene.Reset();
  scene.AddObject(makeObject("a", 0, 0));
  // Numbers 0, 1 and 2 went to a, b and c, so the new a gets 3 although its name was used before.
  EXPECT_EQ(scene.GetObject("a").serial, 3u);
}
