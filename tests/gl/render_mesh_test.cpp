// Drawing of objects: skinning in the three render modes, models without bones, textures,
// buffered against immediate drawing, model matrices, and the ResourceManager arrays.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <tuple>

#include "curve_follow.h"
#include "primitives.h"
#include "render_support.h"
#include "resource_manager.h"
#include "rigid_body.h"

using namespace rendertest;

namespace {
const Vector kRed(1, 0, 0);
const Vector kGreen(0, 1, 0);

// Two quads: the left one bound to bone 0, the right one to bone 1. The palette keeps bone 0
// in place and moves bone 1 by (3, 0, 0), so the right quad is drawn at x in [1.5, 2.5].
ModelComp twoBoneModel() {
  // Bone 1 hangs under bone 0, so its joint lands at (2, 2.5, 0), the sum of both translations,
  // and the line between the joints passes through (1, 2.5, 0), where the skinned test probes.
  ModelComp model;
  AddQuad(model.mesh, -3.5f, -0.5f, -2.5f, 0.5f, kRed);
  AddQuad(model.mesh, -1.5f, -0.5f, -0.5f, 0.5f, kRed);
  for (size_t i = 0; i < model.mesh.verts.size(); ++i) {
    Vertex& v = model.mesh.verts[i];
    v.numBones = 1;
    // AddQuad appends four vertices per call, so 0 to 3 belong to the left quad and 4 to 7 to the
    // right one.
    v.boneIndex[0] = i < 4 ? 0 : 1;
    v.skinWeights[0] = 1;
  }
  model.mesh.textured = false;
  Skeleton& s = model.skeleton;
  s.bones.resize(2);
  s.boneAnimTracks.resize(2);
  s.bones[0].id = 0;
  s.bones[1].id = 1;
  s.bones[0].children = {1};
  // Joints well above the skin, so that the skeleton and the skin never share a pixel.
  s.bones[0].rot = Quaternion();
  s.bones[0].trans = Vector(0, 2.5f, 0);
  s.bones[1].rot = Quaternion();
  s.bones[1].trans = Vector(2, 0, 0);
  s.rootBone = 0;
  // The palette entry is set by hand and is unrelated to the bone's own translation of 2. That
  // lets a probe tell skin moved by the palette from skin moved by the joints.
  s.skinMatrices[1] = Matrix::Translation(3, 0, 0);
  return model;
}

// Draws the object into a cleared frame and reads the pixel under the probe. The frame stays in
// place afterwards, so callers may go on probing it with At without drawing again.
gltest::Rgba drawAlone(const GameObject& object, const Vector& probe) {
  RenderTest::BeginFrame();
  Graphics::GetInstance().drawObject(object);
  return RenderTest::At(probe);
}
}  // namespace

using SkinCase = std::tuple<int, bool>;  // render mode, buffers built

class RenderSkinned : public RenderTest, public ::testing::WithParamInterface<SkinCase> {};

TEST_P(RenderSkinned, PaletteMovesTheBoundVerticesAndModesChooseWhatIsDrawn) {
  const auto [mode, buffered] = GetParam();
  ModelComp model = twoBoneModel();
  if (buffered) ResourceManager::GetInstance().buildBuffers(model.mesh);
  // Makes sure the case runs the path its name promises; otherwise a failed build would quietly
  // test immediate drawing twice.
  ASSERT_EQ(model.mesh.buffersBuilt, buffered);
  const GameObject object = ObjectWith("skinned", model);
  // Needs no restoring: SetUp puts the mode back to 2 before each test of this fixture.
  graphics().renderMode = mode;

  BeginFrame();
  graphics().drawObject(object);
  // Mode 0 draws the skeleton alone, 1 both, 2 the skin alone. The checks compare for equality
  // with these flags, so a part that shows up in the wrong mode fails just like one that is
  // missing.
  const bool skinDrawn = mode != 0;
  const bool skeletonDrawn = mode != 2;
  EXPECT_EQ(!IsBackground(At(Vector(2, 0, 0))), skinDrawn) << "moved by the palette";
  EXPECT_EQ(!IsBackground(At(Vector(-3, 0, 0))), skinDrawn) << "held by bone 0";
  // The centre of the right quad before skinning. Skin found here would mean that the vertices
  // ignored the palette.
  EXPECT_TRUE(IsBackground(At(Vector(-1, 0, 0)))) << "the rest place of bone 1's vertices";
  EXPECT_EQ(!IsBackground(At(Vector(0, 2.5f, 0))), skeletonDrawn) << "joint cube of bone 0";
  const gltest::Rgba boneLine = At(Vector(1, 2.5f, 0));
  // The grey background has 128 in each channel and so fails all three bounds; only a nearly pure
  // green passes.
  EXPECT_EQ(boneLine[1] > 200 && boneLine[0] < 60 && boneLine[2] < 60, skeletonDrawn)
      << "green line from bone 0 to bone 1";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  if (skinDrawn) {
    // The see-through skin of mode 1 lies between the opaque skin and the background.
    const gltest::Rgba skin = At(Vector(2, 0, 0));
    // Opaque red has almost no green. Blended over grey 128 it picks up some in each channel, so
    // red still leads while green rises above 60.
    EXPECT_GT(skin[0], skin[1] + 30) << "red skin";
    if (mode == 1)
      EXPECT_GT(skin[1], 60) << "the grey behind shows through";
    else
      EXPECT_LT(skin[1], 20) << "opaque";
  }
}

INSTANTIATE_TEST_SUITE_P(ModesAndPaths, RenderSkinned,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Bool()),
                         [](const auto& info) {
                           // Gives names such as mode0_immediate and mode2_buffered, six in all.
                           // gtest accepts only letters, digits and underscores here.
                           return "mode" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_buffered" : "_immediate");
                         });

class RenderMesh : public RenderTest {};

// Without bones there is nothing to skin and no skeleton to show, so the render mode must make no
// difference, down to the last byte of the frame.
TEST_F(RenderMesh, ModelWithoutBonesLooksTheSameInEveryMode) {
  ModelComp model;
  model.mesh = makeSphere(12, 12, 1.5f);
  model.mesh.textured = false;
  ResourceManager::GetInstance().buildBuffers(model.mesh);
  const GameObject object = ObjectWith("ball", model, Vector(0.5f, 0, 0));
  std::vector<std::uint8_t> frames[3];
  for (int mode = 0; mode < 3; ++mode) {
    graphics().renderMode = mode;
    BeginFrame();
    graphics().drawObject(object);
    // Starts at -1 so that a query that writes nothing cannot pass for 0, which in GL means that
    // no shader program is in use.
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
    frames[mode] = gltest::ReadFrame();
  }
  // Reads the last of the three frames. Without it, three equally empty frames would satisfy the
  // comparisons below.
  EXPECT_FALSE(IsBackground(At(Vector(0.5f, 0, 0))));
  EXPECT_EQ(frames[0], frames[1]);
  EXPECT_EQ(frames[0], frames[2]);
}

TEST_F(RenderMesh, BufferedAndImmediateDrawTheSameImage) {
  ModelComp model;
  model.mesh = makeCone(16, 8, 1.5f, 0.5f, 2.5f);
  model.mesh.textured = false;
  GameObject object = ObjectWith("cone", model, Vector(0, -0.5f, 0));
  // The squares of the four components add up to 0.95, so the quaternion has to be normalized to
  // be a pure rotation. The tilt brings slanted faces and edges into the comparison.
  object.orientation = Normalized(Quaternion(0.9f, Vector(0.3f, 0.2f, 0.1f)));
  LookFrom(6, 0.4f, 0.7f);
  BeginFrame();
  graphics().drawObject(object);
  const std::vector<std::uint8_t> immediate = gltest::ReadFrame();

  // The buffers are built on the mesh the object itself holds, because that is the one drawObject
  // gets to see. The object is otherwise unchanged between the two frames.
  ModelComp* stored = object.GetComponentAs<ModelComp>("ModelComp");
  ResourceManager::GetInstance().buildBuffers(stored->mesh);
  BeginFrame();
  graphics().drawObject(object);
  const std::vector<std::uint8_t> buffered = gltest::ReadFrame();

  ASSERT_EQ(immediate.size(), buffered.size());
  int worst = 0;
  size_t differing = 0;
  size_t covered = 0;
  // Four bytes make a pixel. The difference of a pixel is the largest one among red, green and
  // blue; alpha is left out.
  for (size_t i = 0; i < immediate.size(); i += 4) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(immediate[i + c] - buffered[i + c]));
    worst = std::max(worst, d);
    // Differences of up to 3 steps count as rounding between the two paths.
    if (d > 3) ++differing;
    // A pixel counts as covered when red or green in the immediate frame is more than 2 away from
    // the background's 128.
    if (std::abs(immediate[i] - 128) > 2 || std::abs(immediate[i + 1] - 128) > 2) ++covered;
  }
  // The floor gives the next check its meaning: with nothing drawn, 0 differing pixels would still
  // be below 0 / 200 + 1. With 20000 covered pixels the limit is 101, so up to 100 may differ.
  EXPECT_GT(covered, 1000u) << "the cone covers part of the window";
  // Rasterisation may differ on a few edge pixels, never inside the shape.
  EXPECT_LT(differing, covered / 200 + 1) << "worst channel difference " << worst;
}

TEST_F(RenderMesh, TextureModulatesWhiteAndDoesNotLeakIntoTheNextMesh) {
  // 2 x 2 texels: red, green / blue, yellow, sampled without filtering.
  const std::uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The minifying filter has to be set as well: GL's default one expects mipmaps, and with only
  // level 0 uploaded the texture would be incomplete and not be sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // GL takes the first row as the bottom one, at v = 0, so red and green appear in the lower half
  // of the quad and blue and yellow in the upper half.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  // With nothing left bound, the texture can only show if drawing the mesh binds it.
  glBindTexture(GL_TEXTURE_2D, 0);

  for (const bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "immediate");
    ModelComp textured;
    // Corner colours a textured buffered mesh must not show.
    AddQuad(textured.mesh, -3, -1, -1, 1, Vector(0.2f, 0.2f, 0.9f));
    textured.mesh.textured = true;
    // Buffered, the blue corner colours stay in the mesh but are switched off, so any trace of
    // them is an error. Immediate, they are switched on but overwritten with white below.
    textured.mesh.colored = !buffered;
    textured.mesh.textureId = texture;
    // Drawn after the textured quad, so a texture left enabled or bound would change its flat
    // colour.
    ModelComp plain;
    AddQuad(plain.mesh, 1, -1, 3, 1, Vector(0, 0.8f, 0.4f));
    plain.mesh.textured = false;
    if (buffered) {
      ResourceManager::GetInstance().buildBuffers(textured.mesh);
      ResourceManager::GetInstance().buildBuffers(plain.mesh);
    } else {
      // The immediate path draws corner colours when asked to; white ones leave the texels.
      for (Triangle& t : textured.mesh.tris)
        for (auto& c : t.colors) c[0] = c[1] = c[2] = 1;
    }
    BeginFrame();
    graphics().drawObject(ObjectWith("textured", textured));
    graphics().drawObject(ObjectWith("plain", plain));
    // The first four points are the centres of the quad's quarters, one per texel: (-2.5, -0.5)
    // has u = v = 0.25 and hits the red one. The last is the plain quad, whose 0.8 and 0.4 become
    // 204 and 102.
    const struct {
      Vector at;
      gltest::Rgba colour;
    } expected[] = {{Vector(-2.5f, -0.5f, 0), {255, 0, 0, 255}},
                    {Vector(-1.5f, -0.5f, 0), {0, 255, 0, 255}},
                    {Vector(-2.5f, 0.5f, 0), {0, 0, 255, 255}},
                    {Vector(-1.5f, 0.5f, 0), {255, 255, 0, 255}},
                    {Vector(2, 0, 0), {0, 204, 102, 255}}};
    for (const auto& e : expected) EXPECT_LE(gltest::ColorDistance(At(e.at), e.colour), 2) << e.at;
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  }
  glDeleteTextures(1, &texture);
}

TEST_F(RenderMesh, ScaleAndCurveFollowerPlaceTheModel) {
  ModelComp model;
  AddQuad(model.mesh, -0.5f, -0.5f, 0.5f, 0.5f, kGreen);
  model.mesh.textured = false;
  model.scale = 2;
  // Scale 2 about the object's origin at (-2, 0): the quad spans x in [-3, -1].
  const GameObject plain = ObjectWith("plain", model, Vector(-2, 0, 0));
  // The point lies just inside the scaled corner. Unscaled, the quad would reach only from -2.5 to
  // -1.5 and miss it.
  EXPECT_FALSE(IsBackground(drawAlone(plain, Vector(-2.9f, 0.9f, 0))));
  EXPECT_TRUE(IsBackground(drawAlone(plain, Vector(-3.2f, 0, 0))));

  // With a follower: curve transform, then scale, then the object transform. The object's
  // offset (0.5, 0) is scaled to (1, 0) and the curve frame adds (1, 0): centre (2, 0).
  GameObject following = ObjectWith("follower", model, Vector(0.5f, 0, 0));
  CurveFollowComp follower;
  follower.transform = QuatVec(Quaternion(), Vector(1, 0, 0));
  following.AttachComponent(follower);
  // The quad should span x from 1 to 3, and the probes near both ends pin the order of the
  // transforms. If the offset were not scaled, the centre would be 1.5 and 2.9 would miss; if the
  // curve's shift were scaled too, it would be 3 and 1.1 would miss.
  EXPECT_FALSE(IsBackground(drawAlone(following, Vector(2.9f, 0.9f, 0))));
  EXPECT_FALSE(IsBackground(drawAlone(following, Vector(1.1f, -0.9f, 0))));
  EXPECT_TRUE(IsBackground(drawAlone(following, Vector(0.7f, 0, 0))));
  EXPECT_TRUE(IsBackground(drawAlone(following, Vector(3.3f, 0, 0))));
}

TEST_F(RenderMesh, ObjectsWithoutModelAndEmptyMeshesDrawNothing) {
  GameObject bare;
  bare.name = "bare";
  ModelComp empty;
  // Building from a mesh without triangles must work too; the draw that follows then has nothing
  // to submit.
  ResourceManager::GetInstance().buildBuffers(empty.mesh);
  for (const GameObject& object : {bare, ObjectWith("empty", empty)}) {
    BeginFrame();
    graphics().drawObject(object);
    const std::vector<std::uint8_t> frame = gltest::ReadFrame();
    // The step is a multiple of 4, so each sample is the red byte of a pixel, taken from one pixel
    // in 997.
    for (size_t i = 0; i < frame.size(); i += 4 * 997)
      ASSERT_LE(std::abs(frame[i] - 128), 1) << object.name;
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The amount drawn has to follow what was uploaded, not the present length of the triangle list:
// after the second quad that list holds 12 corners, while the buffers hold 6.
TEST_F(RenderMesh, MeshGrownAfterItsBuffersAreBuiltDrawsOnlyWhatWasBuilt) {
  ModelComp model;
  AddQuad(model.mesh, -3, -1, -1, 1, kGreen);
  model.mesh.textured = false;
  ResourceManager::GetInstance().buildBuffers(model.mesh);
  // Added afterwards: not in the buffers, so not drawn until they are built again.
  AddQuad(model.mesh, 1, -1, 3, 1, kGreen);
  GameObject object = ObjectWith("grown", model);
  EXPECT_FALSE(IsBackground(drawAlone(object, Vector(-2, 0, 0))));
  EXPECT_TRUE(IsBackground(drawAlone(object, Vector(2, 0, 0))));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Building again on a mesh that already has buffers must replace their contents with both quads.
  ResourceManager::GetInstance().buildBuffers(object.GetComponentAs<ModelComp>("ModelComp")->mesh);
  EXPECT_FALSE(IsBackground(drawAlone(object, Vector(2, 0, 0))));
}

TEST_F(RenderMesh, DeepSkeletonDrawsWithoutOverflowingTheMatrixStack) {
  ModelComp model;
  AddQuad(model.mesh, -0.1f, -0.1f, 0.1f, 0.1f, kRed);
  Skeleton& s = model.skeleton;
  // Fills the skeleton to its limit. The fixed-function modelview stack is only guaranteed to hold
  // 32 matrices, so pushing one per bone could overflow it.
  s.bones.resize(Skeleton::kMaxBones);
  for (uint32_t i = 0; i < s.bones.size(); ++i) {
    s.bones[i].id = i;
    s.bones[i].rot = Quaternion();
    // The root is shifted too, so bone i sits at 0.1 * (i + 1) above the origin.
    s.bones[i].trans = Vector(0, 0.1f, 0);
    if (i + 1 < s.bones.size()) s.bones[i].children = {i + 1};
  }
  // The last bone names the root again: a malformed tree must not recurse for ever.
  s.bones.back().children = {0};
  // Leaves the skeleton as the only thing drawn, so the pixel at the tip can only come from a
  // joint or a bone line.
  graphics().renderMode = 0;
  GLint depthBefore = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);
  // Drawn for its effect on the matrix stack; the pixel it returns is not used.
  drawAlone(ObjectWith("chain", model), Vector());
  GLint depthAfter = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
  // A push without its pop, for example where the walk breaks off at the repeated root, would
  // leave the stack deeper than before.
  EXPECT_EQ(depthAfter, depthBefore);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // The tip of the chain, 40 bones of 0.1 up, is drawn.
  EXPECT_FALSE(IsBackground(At(Vector(0, 4.0f, 0))));
}

// The joints of a chain far deeper than any stack would hold are drawn one after the other.
TEST_F(RenderMesh, AHundredThousandBoneChainDrawsItsJoints) {
  ModelComp model;
  AddQuad(model.mesh, -0.1f, -0.1f, 0.1f, 0.1f, kRed);
  Skeleton& s = model.skeleton;
  s.bones.resize(100000);
  for (uint32_t i = 0; i < s.bones.size(); ++i) {
    s.bones[i].id = i;
    s.bones[i].rot = Quaternion();
    // Bone i sits at 0.00004 * (i + 1), so the chain ends near 4.0 and passes 3.9 at bone 97499.
    // Probing there leaves room for the rounding that builds up over so many additions.
    s.bones[i].trans = Vector(0, 0.00004f, 0);
    if (i + 1 < s.bones.size()) s.bones[i].children = {i + 1};
  }
  graphics().renderMode = 0;
  drawAlone(ObjectWith("chain", model), Vector());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // The tip of the chain, 100 000 bones of 0.00004 up, is drawn.
  EXPECT_FALSE(IsBackground(At(Vector(0, 3.9f, 0))));
}

// The per-corner arrays behind the buffers.
TEST(ResourceArrays, OneEntryPerCornerForEveryType) {
  const Mesh box = makeBox(1, 1, 1, 1, 1, 1);
  ASSERT_EQ(box.tris.size(), 12u);
  // Twelve triangles have 36 corners. Types 0 to 3 store three floats per corner, 108 in all, and
  // types 4 and 5 store four, 144.
  const size_t expected[] = {108, 108, 108, 108, 144, 144};
  for (int type = 0; type < 6; ++type)
    EXPECT_EQ(ResourceManager::buildAttributeArray(box, type).size(), expected[type]) << type;
  // A type just past either end of the range gives an empty array, not an error.
  EXPECT_TRUE(ResourceManager::buildAttributeArray(box, 6).empty());
  EXPECT_TRUE(ResourceManager::buildAttributeArray(box, -1).empty());

  const std::vector<float> positions = ResourceManager::buildAttributeArray(box, 0);
  const std::vector<float> normals = ResourceManager::buildAttributeArray(box, 3);
  const std::vector<float> uvs = ResourceManager::buildAttributeArray(box, 2);
  for (size_t t = 0; t < box.tris.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      // Index of a corner's first float, at three floats per corner: triangle 2, corner 1 is
      // corner 7 and starts at 21.
      const size_t at = 3 * (3 * t + k);
      const Vertex& v = box.verts[box.tris[t].indices[k]];
      EXPECT_EQ(positions[at + 1], v.pos[1]);
      // Positions are looked up through the vertex index, while normals and texture coordinates
      // belong to the triangle's corner. Two triangles sharing a vertex may therefore differ in
      // them.
      EXPECT_EQ(normals[at + 2], box.tris[t].normals[k][2]);
      EXPECT_EQ(uvs[at + 0], box.tris[t].texCoords[k][0]);
      // Texture coordinates have two components but take three floats, the third filled with 0.
      EXPECT_EQ(uvs[at + 2], 0.0f);
    }
  }
}

TEST(ResourceArrays, BoneIndicesBecomeFloatsAtEveryCornerOfTheirVertex) {
  Mesh mesh;
  Vertex skinned(0, 0, 0);
  skinned.boneIndex[0] = 3;
  skinned.boneIndex[1] = 1;
  skinned.skinWeights[0] = 0.75f;
  skinned.skinWeights[1] = 0.25f;
  skinned.numBones = 2;
  mesh.addVertex(skinned);
  mesh.addVertex(Vertex(1, 0, 0));
  mesh.addVertex(Vertex(0, 1, 0));
  mesh.addTriangle(0, 1, 2);
  mesh.addTriangle(2, 0, 1);
  const std::vector<float> indices = ResourceManager::buildAttributeArray(mesh, 5);
  const std::vector<float> weights = ResourceManager::buildAttributeArray(mesh, 4);
  // Vertex 0 is the first corner of the first triangle and the second corner of the other one,
  // hence corners 0 and 3 + 1 = 4. With four floats per corner the latter starts at float 16. The
  // two slots that were not set read as 0.
  for (size_t corner : {size_t{0}, size_t{4}}) {
    EXPECT_EQ(std::vector<float>(indices.begin() + 4 * corner, indices.begin() + 4 * corner + 4),
              (std::vector<float>{3, 1, 0, 0}));
    EXPECT_EQ(std::vector<float>(weights.begin() + 4 * corner, weights.begin() + 4 * corner + 4),
              (std::vector<float>{0.75f, 0.25f, 0, 0}));
  }
}

TEST(ResourceArrays, CornerNamingAMissingVertexReadsAsZero) {
  Mesh mesh;
  mesh.addVertex(Vertex(5, 6, 7));
  // The triangle goes straight into the list, so the index 9 reaches the array builder unchanged.
  // The missing corner still takes up its three floats, which keeps the corners after it in their
  // places.
  mesh.tris.push_back(Triangle(0, 9, 0));
  const std::vector<float> positions = ResourceManager::buildAttributeArray(mesh, 0);
  EXPECT_EQ(positions, (std::vector<float>{5, 6, 7, 0, 0, 0, 5, 6, 7}));
}

TEST(ResourceArrays, HeadlessRunsBuildNoBuffers) {
  // The run options are shared by the whole process, so they are saved and put back right after
  // the one call that needs them changed.
  const ProgramOptions saved = RunOptions();
  ProgramOptions headless = saved;
  headless.headless = true;
  SetRunOptions(headless);
  Mesh mesh = makeBox(1, 1, 1, 1, 1, 1);
  ResourceManager::GetInstance().buildBuffers(mesh);
  SetRunOptions(saved);
  EXPECT_FALSE(mesh.buffersBuilt);
  // A buffer name of 0 shows that none was generated.
  EXPECT_EQ(mesh.buffers[0], 0u);
}

// Which slots carry the two influences of every vertex: all four slots must be blended.
struct BlendCase {
  const char* label;
  // Slot that gets bone 0; slotB gets bone 1. Both are in the range 0 to 3 and must differ, or the
  // second would overwrite the first and the weights would add up to only 0.5.
  int slotA;
  int slotB;
};

class RenderSkinBlend : public RenderTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(RenderSkinBlend, HalfWeightsPlaceTheVertexHalfway) {
  const BlendCase& c = GetParam();
  ModelComp model;
  AddQuad(model.mesh, -2.5f, -0.5f, -1.5f, 0.5f, kRed);
  model.mesh.textured = false;
  for (Vertex& v : model.mesh.verts) {
    // The count covers all four slots, since the two in use may be the last ones. The other two
    // keep weight 0 and add nothing.
    v.numBones = 4;
    v.boneIndex[c.slotA] = 0;
    v.boneIndex[c.slotB] = 1;
    v.skinWeights[c.slotA] = 0.5f;
    v.skinWeights[c.slotB] = 0.5f;
  }
  model.skeleton.bones.resize(2);
  model.skeleton.bones[0].children = {1};
  model.skeleton.bones[1].id = 1;
  // Bone 1 moves by 4 along x: the blend of both bones moves the quad by 2.
  model.skeleton.skinMatrices[1] = Matrix::Translation(4, 0, 0);
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "immediate");
    // A fresh copy for each pass keeps the model itself without buffers.
    ModelComp drawn = model;
    if (buffered) ResourceManager::GetInstance().buildBuffers(drawn.mesh);
    const GameObject object = ObjectWith("blended", drawn);
    // Half of x plus half of x + 4 is x + 2, so the quad moves from [-2.5, -1.5] to [-0.5, 0.5].
    // The next two probes are where it would be if only bone 0, or only bone 1, took effect.
    EXPECT_FALSE(IsBackground(drawAlone(object, Vector(0, 0, 0))));
    EXPECT_TRUE(IsBackground(At(Vector(-2, 0, 0))));
    EXPECT_TRUE(IsBackground(At(Vector(2, 0, 0))));
  }
}

INSTANTIATE_TEST_SUITE_P(Slots, RenderSkinBlend,
                         ::testing::Values(BlendCase{"first_two", 0, 1},
                                           BlendCase{"last_two", 2, 3}, BlendCase{"outer", 3, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(RenderMesh, ProgramWithoutTheSkinAttributesDrawsWithoutGlErrors) {
  // A program that lacks "boneIndex" and "skinWeights" reports location -1 for them; GL
  // rejects attribute calls on -1 (unlike uniform calls), so they must be left out.
  ModelComp model = twoBoneModel();
  Graphics& g = graphics();
  // Graphics is shared by the tests, so the skinning program is put back at the end.
  const unsigned saved = g.boneProgram;
  g.boneProgram = g.basicProgram;
  ASSERT_EQ(glGetAttribLocation(g.boneProgram, "boneIndex"), -1);
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "immediate");
    ModelComp drawn = model;
    if (buffered) ResourceManager::GetInstance().buildBuffers(drawn.mesh);
    // glGetError hands out one recorded error per call, so the loop empties them all and the check
    // after the draw speaks for that draw alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    drawAlone(ObjectWith("skinned", drawn), Vector());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  // Looks at the renderer's own check as well, which SetUp renewed, so it covers both passes.
  EXPECT_FALSE(g.skinnedErrorCheck.Reported());
  g.boneProgram = saved;
}

// With the tint switched on, a body whose island sleeps is drawn at the tint's share of its
// colours, plain or textured, buffered or not; awake bodies, bodies without physics and
// everything drawn after them keep theirs.
TEST_F(RenderMesh, SleepTintDarkensOnlyTheBodiesAsleep) {
  // A single white texel, so the colour of the textured body on screen is the tint itself.
  const std::uint8_t white[] = {255, 255, 255, 255};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
  glBindTexture(GL_TEXTURE_2D, 0);
  const Vector colour(0.2f, 0.8f, 0.6f);
  // Each body is a quad 1.8 wide centred on x. With centres 2 apart, neighbours do not touch and
  // one frame can hold them all.
  const auto body = [&](const char* name, float x, bool asleep, bool textured, bool buffered) {
    ModelComp model;
    AddQuad(model.mesh, x - 0.9f, -1, x + 0.9f, 1, colour);
    model.mesh.textured = textured;
    if (textured) {
      model.mesh.textureId = texture;
      // The immediate path modulates the texels by the corner colours as well.
      for (Triangle& t : model.mesh.tris)
        for (auto& c : t.colors) c[0] = c[1] = c[2] = 1;
    }
    if (buffered) ResourceManager::GetInstance().buildBuffers(model.mesh);
    GameObject object = ObjectWith(name, model);
    PhysicsComp physics;
    // The flag is set by hand; no simulation runs here.
    physics.asleep = asleep;
    object.AttachComponent(physics);
    return object;
  };
  // Expected pixel for a colour: each channel is multiplied by its own tint factor when dark, then
  // scaled to 255 and rounded. Untinted, (0.2, 0.8, 0.6) gives (51, 204, 153).
  const auto scaled = [](const Vector& c, bool dark) {
    const float* k = Graphics::kSleepTint;
    const Vector v = dark ? Vector(c.x * k[0], c.y * k[1], c.z * k[2]) : c;
    return gltest::Rgba{int(v.x * 255 + 0.5f), int(v.y * 255 + 0.5f), int(v.z * 255 + 0.5f), 255};
  };
  const Vector none(1, 1, 1);
  for (const bool buffered : {true, false}) {
    const GameObject plainAsleep = body("plain asleep", -3, true, false, buffered);
    const GameObject texturedAsleep = body("textured asleep", -1, true, true, buffered);
    const GameObject awake = body("awake", 1, false, false, buffered);
    ModelComp bare;
    AddQuad(bare.mesh, 2.1f, -1, 3.9f, 1, colour);
    bare.mesh.textured = false;
    if (buffered) ResourceManager::GetInstance().buildBuffers(bare.mesh);
    const GameObject noPhysics = ObjectWith("no physics", bare);
    // The pass without tint shows that sleeping alone changes nothing.
    for (const bool tint : {false, true}) {
      SCOPED_TRACE(std::string(buffered ? "buffered" : "immediate") + (tint ? ", tint" : ""));
      graphics().sleepTint = tint;
      BeginFrame();
      // The sleeping bodies come first, so a tint that stayed in the GL state would show on the
      // two drawn after them.
      for (const GameObject* o : {&plainAsleep, &texturedAsleep, &awake, &noPhysics})
        graphics().drawObject(*o);
      EXPECT_LE(gltest::ColorDistance(At(Vector(-3, 0, 0)), scaled(colour, tint)), 2);
      EXPECT_LE(gltest::ColorDistance(At(Vector(-1, 0, 0)), scaled(none, tint)), 2);
      EXPECT_LE(gltest::ColorDistance(At(Vector(1, 0, 0)), scaled(colour, false)), 2);
      EXPECT_LE(gltest::ColorDistance(At(Vector(3, 0, 0)), scaled(colour, false)), 2);
      // Both units must be left with texturing off. Unit 0 comes last so that it is the active one
      // again for the next draws.
      for (const GLenum unit : {GL_TEXTURE1, GL_TEXTURE0}) {
        glActiveTexture(unit);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << unit;
      }
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
  }
  // SetUp does not reset this switch, so it has to be turned off here for the tests that follow.
  graphics().sleepTint = false;
  glDeleteTextures(1, &texture);
}
