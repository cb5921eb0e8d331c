// GameObject: defaults, deep copies, duplicate components, lookups and the world transform.
#include "game_object.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "test_support.h"

namespace {

// Clone copies the whole derived object, so mass travels with it; a differing mass later shows
// which instance a lookup returned.
class MassComp : public Component {
 public:
  explicit MassComp(float m = 1) : Component("MassComp"), mass(m) {}
  std::unique_ptr<Component> Clone() const override { return std::make_unique<MassComp>(*this); }
  float mass;
};

// Shares a component name with MassComp but is another class.
class FakeMassComp : public Component {
 public:
  // The same key as MassComp makes a lookup by name succeed while the class behind it does not
  // match.
  FakeMassComp() : Component("MassComp") {}
  std::unique_ptr<Component> Clone() const override {
    return std::make_unique<FakeMassComp>(*this);
  }
};

class TagComp : public Component {
 public:
  explicit TagComp(std::string t) : Component("TagComp"), tag(std::move(t)) {}
  std::unique_ptr<Component> Clone() const override { return std::make_unique<TagComp>(*this); }
  std::string tag;
};

// Streams the address as a void pointer, to build the text expected in the log for a component
// pointer.
std::string pointerText(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

}  // namespace

TEST(GameObject, NewObjectSitsAtOriginWithIdentityAndNoComponents) {
  const GameObject obj;
  EXPECT_TRUE(obj.name.empty());
  EXPECT_EQ(obj.position, Vector(0, 0, 0, 0));
  EXPECT_EQ(obj.orientation, Quaternion(1, Vector(0, 0, 0, 0)));
  EXPECT_TRUE(obj.componentList.empty());
  const Matrix world = obj.WorldTransform();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(world(r, c), r == c ? 1.0f : 0.0f) << r << "," << c;
}

TEST(GameObject, AttachStoresACloneTheCallerKeepsItsOwn) {
  GameObject obj;
  MassComp mine(2);
  obj.AttachComponent(mine);
  // Changed only after attaching: the stored component must still hold 2, which a kept reference
  // to the caller's object would not.
  mine.mass = 9;
  ASSERT_TRUE(obj.HasComponent("MassComp"));
  EXPECT_NE(obj.GetComponent("MassComp"), &mine);
  EXPECT_EQ(obj.GetComponentAs<MassComp>("MassComp")->mass, 2);
}

TEST(GameObject, CopiesOwnIndependentComponents) {
  GameObject source;
  source.name = "box";
  source.position = Vector(1, 2, 3, 0);
  // Scalar part 0 with axis y is a half turn, so a copy that kept the default identity would be
  // noticed.
  source.orientation = Quaternion(0, Vector(0, 1, 0, 0));
  source.AttachComponent(MassComp(5));
  source.AttachComponent(TagComp("red"));

  GameObject copy(source);
  GameObject assigned;
  // The target already holds a TagComp, so assignment has to replace it: its tag must read "red"
  // afterwards, not "stale".
  assigned.AttachComponent(TagComp("stale"));
  assigned = source;

  // Each round ends by writing 42 and "blue" into its object. Components shared between the copies
  // would show up as a wrong tag in the second round, and sharing with the source in the checks
  // after the loop.
  for (GameObject* c : {&copy, &assigned}) {
    EXPECT_EQ(c->name, "box");
    EXPECT_EQ(c->position, source.position);
    EXPECT_EQ(c->orientation, source.orientation);
    ASSERT_EQ(c->componentList.size(), 2u);
    EXPECT_NE(c->GetComponent("MassComp"), source.GetComponent("MassComp"));
    EXPECT_EQ(c->GetComponentAs<TagComp>("TagComp")->tag, "red");
    c->GetComponentAs<MassComp>("MassComp")->mass = 42;
    c->GetComponentAs<TagComp>("TagComp")->tag = "blue";
  }
  EXPECT_EQ(source.GetComponentAs<MassComp>("MassComp")->mass, 5);
  EXPECT_EQ(source.GetComponentAs<TagComp>("TagComp")->tag, "red");

  // Self-assignment must not lose the components.
  GameObject& alias = copy;
  // Both sides are one object; an assignment that cleared its list before copying would leave 0
  // components here instead of 2.
  copy = alias;
  EXPECT_EQ(copy.componentList.size(), 2u);
}

TEST(GameObject, DuplicateComponentIsReportedAndFirstKept) {
  GameObject obj;
  obj.name = "crate";
  obj.AttachComponent(MassComp(3));
  // Taken before the second attach, for two uses: its address is part of the expected log, and it
  // must still be the stored component afterwards.
  const Component* first = obj.GetComponent("MassComp");

  CapturedLog log;
  obj.AttachComponent(MassComp(7));

  // The whole text is compared, including the source position game_object.cpp:66, so moving the
  // reporting line in that file means updating this string.
  EXPECT_EQ(log.Text(),
            "this->name = crate\n\n"
            "comp.componentName = MassComp\n\n"
            "componentList.find(comp.componentName)->first = MassComp\n\n"
            "componentList.find(comp.componentName)->second = " +
                pointerText(first) + "\n\n" +
                "ERROR: game_object.cpp:66 tried to attach a duplicate component\n\n");
  ASSERT_EQ(obj.componentList.size(), 1u);
  EXPECT_EQ(obj.GetComponent("MassComp"), first);
  EXPECT_EQ(obj.GetComponentAs<MassComp>("MassComp")->mass, 3);
}

TEST(GameObject, MissingComponentLookupThrowsKeyNotFound) {
  GameObject obj;
  obj.AttachComponent(TagComp("x"));
  EXPECT_FALSE(obj.HasComponent("MassComp"));
  // Caught by hand because the message is checked too; FAIL covers the case where nothing is
  // thrown.
  try {
    obj.GetComponent("MassComp");
    FAIL() << "GetComponent of a missing name returned";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Unable to find key in unordered_map.");
  }
  EXPECT_THROW(obj.GetComponentAs<MassComp>("MassComp"), std::out_of_range);
}

TEST(GameObject, TypedLookupOfAnotherClassGivesNull) {
  GameObject obj;
  obj.AttachComponent(FakeMassComp());
  EXPECT_TRUE(obj.HasComponent("MassComp"));
  // A present name with the wrong class gives null, whereas a missing name throws from the same
  // method.
  EXPECT_EQ(obj.GetComponentAs<MassComp>("MassComp"), nullptr);
  EXPECT_NE(obj.GetComponentAs<FakeMassComp>("MassComp"), nullptr);
}

// Unlike GetComponentAs, FindComponent answers a missing name with null as well, so a caller needs
// no HasComponent check first. It also accepts a const type argument.
TEST(GameObject, FindComponentGivesNullForAMissingNameOrAnotherClass) {
  GameObject obj;
  obj.AttachComponent(FakeMassComp());
  obj.AttachComponent(TagComp("t"));
  EXPECT_EQ(obj.FindComponent<MassComp>("MassComp"), nullptr);
  EXPECT_EQ(obj.FindComponent<TagComp>("NoSuchComp"), nullptr);
  EXPECT_EQ(obj.FindComponent<TagComp>("TagComp"), obj.GetComponent("TagComp"));
  EXPECT_EQ(obj.FindComponent<const TagComp>("TagComp")->tag, "t");
}

TEST(GameObject, WorldTransformRotatesThenTranslates) {
  GameObject obj;
  obj.position = Vector(1, 2, 3, 0);
  // A quarter turn about +z: x goes to y.
  const float h = std::sqrt(0.5f);
  // A quaternion holds the half angle: for 90 degrees both cos 45 and sin 45 are sqrt(0.5).
  obj.orientation = Quaternion(h, Vector(0, 0, h, 0));
  // Rotation takes (1,0,0) to (0,1,0), and adding (1,2,3) gives (1,3,3). Translating first would
  // give (2,2,3) and then (-2,2,3). The point needs w = 1 for the translation to apply.
  const Vector p = obj.WorldTransform() * Vector(1, 0, 0, 1);
  EXPECT_NEAR(p.x, 1, 1e-6);
  EXPECT_NEAR(p.y, 3, 1e-6);
  EXPECT_NEAR(p.z, 3, 1e-6);
  EXPECT_FLOAT_EQ(p.w, 1);
}
