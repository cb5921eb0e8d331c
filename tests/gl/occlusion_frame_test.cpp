// The occlusion view in a real context: maps read back from the occluders, the two tests on
// scene objects, the counters line, the signal colours and the map overlay.
#include <cmath>
#include <string>

#include "occlusion.h"
#include "occlusion_comp.h"
#include "primitives.h"
#include "render_support.h"

namespace {

using rendertest::RenderTest;

bool Greenish(const gltest::Rgba& c) { return c[1] > c[0] + 40 && c[1] > c[2] + 40; }
bool Bluish(const gltest::Rgba& c) { return c[2] > c[0] + 40 && c[2] > c[1] + 40; }
// Lit outlines range from dark red on the unlit side to pink in the eye light's highlight.
bool Reddish(const gltest::Rgba& c) { return c[0] > c[1] + 30 && c[0] > c[2] + 30; }

class OcclusionFrameTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    System::GetInstance().width = gltest::kWidth;
    System::GetInstance().height = gltest::kHeight;
  }

  // A wall facing the camera: w x h, thin, an occluder.
  void AddWall(const std::string& name, const Vector& at, float w, float h) {
    ModelComp model;
    model.mesh = makeBox(1, 1, 1, w, h, 0.2f);
    model.mesh.textured = false;
    OcclusionComp box;
    box.boxHalfSize = Vector(w / 2, h / 2, 0.1f);
    box.isOccluder = true;
    AddWithBox(name, at, model, box);
  }

  void AddBall(const std::string& name, const Vector& at, float r) {
    ModelComp model;
    model.mesh = makeSphere(12, 12, r);
    model.mesh.textured = false;
    OcclusionComp box;
    box.boxHalfSize = Vector(r, r, r);
    AddWithBox(name, at, model, box);
  }

  void AddWithBox(const std::string& name, const Vector& at, const ModelComp& model,
                  const OcclusionComp& box) {
    GameObject o = ObjectWith(name, model, at);
    o.AttachComponent(box);
    ObjectManager::GetInstance().AddObject(o);
  }

  OcclusionComp& BoxOf(const std::string& name) {
    return *ObjectManager::GetInstance().GetObject(name).GetComponentAs<OcclusionComp>(
        "OcclusionComp");
  }

  // One occlusion frame drawn the way Graphics calls it.
  void Frame() {
    BeginFrame();
    drawOcclusionFrame(graphics());
  }

  // A point a little off the centre of a ball, away from the highlight of the eye light.
  static Vector OffHighlight(const Vector& centre, float r) {
    return centre + Vector(-0.7f * r, -0.35f * r, 0);
  }
};

TEST_F(OcclusionFrameTest, WithoutOccludersEveryObjectOnScreenIsDrawnGreen) {
  AddBall("a", Vector(-2, 0, 0), 1);
  AddBall("b", Vector(2.5f, 1, -2), 1);
  Frame();
  const OcclusionStats& s = lastOcclusionStats();
  EXPECT_EQ(s.numOccluders, 0);
  EXPECT_EQ(s.passHOMCount, 0);
  EXPECT_EQ(s.passDEBCount, 0);
  EXPECT_EQ(s.drawn, 2);
  EXPECT_FALSE(BoxOf("a").passedHOM);
  EXPECT_FALSE(BoxOf("b").passedHOM);
  const OcclusionMaps& maps = lastOcclusionMaps();
  for (int y = 0; y < kOcclusionHeight; y += 7) {
    for (int x = 0; x < kOcclusionWidth; x += 7) EXPECT_EQ(maps.levels[0].pixel(x, y), 0u);
  }
  EXPECT_TRUE(Greenish(At(OffHighlight(Vector(-2, 0, 0), 1)))) << "a";
  EXPECT_TRUE(Greenish(At(OffHighlight(Vector(2.5f, 1, -2), 1)))) << "b";
}

TEST_F(OcclusionFrameTest, ObjectBehindALargeOccluderIsCulledAndOneInFrontIsBlue) {
  AddWall("wall", Vector(0, 0, 0), 8, 6);
  AddBall("behind", Vector(1.3f, 0.7f, -4), 0.8f);
  AddBall("front", Vector(-1.5f, -0.8f, 3), 0.5f);
  AddBall("aside", Vector(-7, 3.5f, -3), 0.8f);
  Frame();
  const OcclusionStats& s = lastOcclusionStats();
  EXPECT_EQ(s.totalObjects, 4);
  EXPECT_EQ(s.numOccluders, 1);
  EXPECT_TRUE(BoxOf("behind").passedHOM);
  EXPECT_TRUE(BoxOf("behind").passedDEB);
  EXPECT_TRUE(BoxOf("front").passedHOM);   // covered on screen ...
  EXPECT_FALSE(BoxOf("front").passedDEB);  // ... but nearer than the wall
  EXPECT_FALSE(BoxOf("aside").passedHOM);
  EXPECT_EQ(s.passHOMCount, 2);
  EXPECT_EQ(s.passDEBCount, 1);
  EXPECT_EQ(s.drawn, 3);  // the wall, front and aside

  // The culled ball leaves the background (the wall is only outlined).
  EXPECT_TRUE(IsBackground(At(Vector(1.3f, 0.7f, -4)))) << "behind";
  EXPECT_TRUE(Bluish(At(OffHighlight(Vector(-1.5f, -0.8f, 3), 0.5f)))) << "front";
  EXPECT_TRUE(Greenish(At(OffHighlight(Vector(-7, 3.5f, -3), 0.8f)))) << "aside";
  // The wall's outline is red: some pixels along its left edge are.
  int red = 0;
  const rendertest::Pixel left = Project(Vector(-4, 0, 0.1f));
  for (int dx = -3; dx <= 3; ++dx) red += Reddish(gltest::ReadPixel(left.x + dx, left.y));
  EXPECT_GT(red, 0);
}

TEST_F(OcclusionFrameTest, OffScreenObjectPassesBothTestsAndIsNotDrawn) {
  AddBall("far aside", Vector(60, 0, -5), 1);
  AddBall("behind the eye", Vector(0, 0, 25), 1);
  Frame();
  const OcclusionStats& s = lastOcclusionStats();
  EXPECT_EQ(s.passHOMCount, 2);
  EXPECT_EQ(s.passDEBCount, 2);
  EXPECT_EQ(s.drawn, 0);
  EXPECT_TRUE(BoxOf("far aside").passedDEB);
  EXPECT_TRUE(BoxOf("behind the eye").passedDEB);
}

TEST_F(OcclusionFrameTest, CountersAreLoggedAfterFourNewlines) {
  AddWall("wall", Vector(0, 0, 0), 8, 6);
  AddBall("behind", Vector(1.3f, 0.7f, -4), 0.8f);
  AddBall("aside", Vector(-7, 3.5f, -3), 0.8f);
  GameObject plain;  // no occlusion box: counted among the objects, tested by nothing
  plain.name = "plain";
  ObjectManager::GetInstance().AddObject(plain);
  const std::string before = log.Text();
  Frame();
  EXPECT_EQ(log.Text().substr(before.size()),
            "\n\n\n\ntotalObjects = 4\nnumOccluders = 1\npassHOMCount = 1\npassDEBCount = 1\n");
}

TEST_F(OcclusionFrameTest, MapsComeFromTheOccludersAndAreOverlaid) {
  // A wall over the right half of the view only: the finest map is opaque there, so the read
  // back is neither mirrored nor flipped.
  LookFrom(10);
  AddWall("right", Vector(4, 2, 0), 6, 3);
  Frame();
  const OcclusionMaps& maps = lastOcclusionMaps();
  const rendertest::Pixel p = Project(Vector(4, 2, 0));
  const int mx = p.x * kOcclusionWidth / gltest::kWidth;
  const int my = p.y * kOcclusionHeight / gltest::kHeight;
  EXPECT_EQ(maps.levels[0].pixel(mx, my), 255u);
  EXPECT_EQ(maps.levels[0].pixel(kOcclusionWidth - 1 - mx, my), 0u);   // mirrored in x
  EXPECT_EQ(maps.levels[0].pixel(mx, kOcclusionHeight - 1 - my), 0u);  // mirrored in y
  for (int k = 1; k < kOcclusionLevels; ++k) {
    for (int y = 0; y < OcclusionMaps::LevelHeight(k); ++y) {
      for (int x = 0; x < OcclusionMaps::LevelWidth(k); ++x) {
        const uint32_t sum = maps.levels[k - 1].pixel(2 * x, 2 * y) +
                             maps.levels[k - 1].pixel(2 * x + 1, 2 * y) +
                             maps.levels[k - 1].pixel(2 * x, 2 * y + 1) +
                             maps.levels[k - 1].pixel(2 * x + 1, 2 * y + 1);
        ASSERT_EQ(maps.levels[k].pixel(x, y), sum / 4) << k << " " << x << "," << y;
      }
    }
  }
  // Level 0 sits in the window's lower left corner, pixel for pixel; level 1 right above it.
  EXPECT_EQ(gltest::ReadPixel(mx, my)[0], 255);
  EXPECT_EQ(gltest::ReadPixel(kOcclusionWidth - 1 - mx, my)[0], 0);
  EXPECT_EQ(gltest::ReadPixel(mx / 2, kOcclusionHeight + my / 2)[0],
            int(maps.levels[1].pixel(mx / 2, my / 2)));
  // The depth buffer image: the wall's cells are the nearest (black), the rest far (white).
  const int depthRow = 60 + 30 + 15 + 7 + 3 + 30;
  EXPECT_EQ(gltest::ReadPixel(mx / 2, depthRow + my / 2)[0], 0);
  EXPECT_EQ(gltest::ReadPixel(kDepthWidth - 1 - mx / 2, depthRow + my / 2)[0], 255);
}

// Graphics Init installs the view, so the event alone switches it on and off.
TEST_F(OcclusionFrameTest, SetEventSwitchesGraphicsIntoTheView) {
  AddWall("wall", Vector(0, 0, 0), 8, 6);
  AddBall("behind", Vector(1.3f, 0.7f, -4), 0.8f);
  Event on("Test", "Graphics", "Set");
  on.SetParam("doHOMDraw", true);
  graphics().HandleEvent(&on);
  ASSERT_TRUE(graphics().doHOMDraw);
  const std::string before = log.Text();
  graphics().Update();
  EXPECT_NE(log.Text().find("totalObjects = 2", before.size()), std::string::npos);
  EXPECT_TRUE(BoxOf("behind").passedDEB);

  Event off("Test", "Graphics", "Set");
  off.SetParam("doHOMDraw", false);
  graphics().HandleEvent(&off);
  const std::string during = log.Text();
  graphics().Update();
  EXPECT_EQ(log.Text().find("totalObjects", during.size()), std::string::npos);
}

}  // namespace
