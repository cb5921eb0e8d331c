// The GL half of the occlusion culling: rendering the occluders into the maps, the two test
// passes, the visualisation of what survived and the overlay of the maps.
#include "occlusion.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine_report.h"
#include "game_object.h"
#include "graphics.h"
#include "model_comp.h"
#include "object_manager.h"
#include "occlusion_comp.h"
#include "system.h"

namespace {

// Kept for the whole run: the culling allocates nothing per frame.
OcclusionMaps& maps() {
  static OcclusionMaps instance;
  return instance;
}

OcclusionStats stats;
// The overlay's rescaled copy of the depth estimation buffer.
std::array<float, kDepthCells> depthImage;
// The occluders as rendered at the size of the picture.
std::vector<uint8_t> coverImage;

ModelComp* modelOf(const GameObject& object) {
  return object.FindComponent<ModelComp>("ModelComp");
}
OcclusionComp* occlusionOf(const GameObject& object) {
  return object.FindComponent<OcclusionComp>("OcclusionComp");
}

// The model matrix of the ordinary draw (world transform, the mesh's placement, then the
// uniform scale about the object's origin), so that the maps and the view show each object where
// the tests see it.
Matrix modelMatrix(const GameObject& object, const ModelComp& model) {
  Matrix scale;
  scale(0, 0) = scale(1, 1) = scale(2, 2) = model.scale;
  return object.WorldTransform() * model.placement * scale;
}

ScreenRect rectOf(const GameObject& object, const OcclusionComp& box, const Matrix& viewProj,
                  int width, int height) {
  return screenRect(box.boxCenter, box.boxHalfSize, viewProj * object.WorldTransform(), width,
                    height);
}

// The twelve edges of the cube from -1 to +1.
void drawWireCube() {
  for (float z : {-1.0f, 1.0f}) {
    glBegin(GL_LINE_LOOP);
    glVertex3f(-1, -1, z);
    glVertex3f(1, -1, z);
    glVertex3f(1, 1, z);
    glVertex3f(-1, 1, z);
    glEnd();
  }
  glBegin(GL_LINES);
  for (float x : {-1.0f, 1.0f}) {
    for (float y : {-1.0f, 1.0f}) {
      glVertex3f(x, y, -1);
      glVertex3f(x, y, 1);
    }
  }
  glEnd();
}

void setMaterial(const float colour[4]) {
  const float ambient[4] = {colour[0] * 0.5f, colour[1] * 0.5f, colour[2] * 0.5f, colour[3] * 0.5f};
  const float specular[4] = {1, 1, 1, 1};
  glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, colour);
  glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
  glMaterialf(GL_FRONT, GL_SHININESS, 7);
}

void drawOverlay(const OcclusionMaps& m, int windowHeight) {
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  // The overlay lies on top of the scene whatever is near the eye.
  glDisable(GL_DEPTH_TEST);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

  const float h = static_cast<float>(windowHeight);
  int below = 0;
  for (int k = 0; k < kOcclusionLevels; ++k) {
    glRasterPos2f(-1, 2.0f * below / h - 1);
    glDrawPixels(OcclusionMaps::LevelWidth(k), OcclusionMaps::LevelHeight(k), GL_LUMINANCE,
                 GL_UNSIGNED_BYTE, m.LevelBytes(k));
    below += OcclusionMaps::LevelHeight(k);
  }
  const auto [lo, hi] = std::minmax_element(m.depth.begin(), m.depth.end());
  const float range = *hi - *lo;
  // A buffer of one value (no occluder, or one depth everywhere) has nothing to stretch.
  for (int i = 0; i < kDepthCells; ++i) {
    depthImage[i] = range > 0 ? (m.depth[i] - *lo) / range : 0.0f;
  }
  glRasterPos2f(-1, 2.0f * (below + kDepthHeight) / h - 1);
  glDrawPixels(kDepthWidth, kDepthHeight, GL_LUMINANCE, GL_FLOAT, depthImage.data());

  glEnable(GL_DEPTH_TEST);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

}  // namespace

void buildOcclusionMaps(Graphics& graphics, OcclusionMaps& m) {
  ObjectManager& scene = ObjectManager::GetInstance();
  const Matrix viewProj = scene.projection * scene.camera.view;
  m.clear();

  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glUseProgram(0);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  // The occluders are rendered at the size of the picture, and a map pixel is opaque only
  // where every picture pixel under it is covered: rendered into 80 x 60 pixels, an occluder
  // would count a map pixel as opaque as soon as its centre is covered, and a gap between two
  // occluders narrower than a map pixel would vanish, so that what shows through there, or
  // past an edge, would be culled though it is seen.
  const System& system = System::GetInstance();
  const int width = std::max(system.width, kOcclusionWidth);
  const int height = std::max(system.height, kOcclusionHeight);
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  for (auto& entry : scene.objects) {
    const GameObject& object = entry.second;
    ModelComp* model = modelOf(object);
    OcclusionComp* box = occlusionOf(object);
    if (!model || !box || !box->isOccluder) continue;
    glPushMatrix();
    glMultMatrixf(modelMatrix(object, *model).Data());
    glColor4f(1, 1, 1, 1);
    graphics.drawMeshShape(model->mesh);
    glPopMatrix();
    m.addOccluderDepth(rectOf(object, *box, viewProj, kDepthWidth, kDepthHeight));
  }
  coverImage.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, coverImage.data());
  m.setCover(coverImage.data(), width, height);
  m.buildCoarserLevels();
}

void drawOcclusionFrame(Graphics& graphics) {
  const auto start = std::chrono::steady_clock::now();
  ObjectManager& scene = ObjectManager::GetInstance();
  System& system = System::GetInstance();
  OcclusionMaps& m = maps();
  buildOcclusionMaps(graphics, m);

  glEnable(GL_DEPTH_TEST);
  glViewport(0, 0, system.width, system.height);
  glClearColor(0.5f, 0.5f, 0.5f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  const Matrix viewProj = scene.projection * scene.camera.view;
  stats = OcclusionStats();
  stats.totalObjects = static_cast<int>(scene.objects.size());
  for (auto& entry : scene.objects) {
    OcclusionComp* box = occlusionOf(entry.second);
    if (!box) continue;
    if (box->isOccluder) {
      ++stats.numOccluders;
      continue;
    }
    box->passedHOM =
        overlapTest(m, rectOf(entry.second, *box, viewProj, kOcclusionWidth, kOcclusionHeight));
    if (box->passedHOM) ++stats.passHOMCount;
  }
  for (auto& entry : scene.objects) {
    OcclusionComp* box = occlusionOf(entry.second);
    if (!box || box->isOccluder || !box->passedHOM) continue;
    box->passedDEB = depthTest(m, rectOf(entry.second, *box, viewProj, kDepthWidth, kDepthHeight));
    if (box->passedDEB) ++stats.passDEBCount;
  }
  stats.cullSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  system.Log("\n\n\n\n" + DebugLine("totalObjects", stats.totalObjects) +
             DebugLine("numOccluders", stats.numOccluders) +
             DebugLine("passHOMCount", stats.passHOMCount) +
             "passDEBCount = " + std::to_string(stats.passDEBCount));

  const float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  const float diffuse[4] = {0.6f, 0.6f, 0.6f, 1};
  const float specular[4] = {1, 1, 1, 1};
  const Vector eye = scene.camera.InverseView().GetColumn(3);
  const float position[4] = {eye.x, eye.y, eye.z, 1};
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glEnable(GL_LIGHT0);

  for (auto& entry : scene.objects) {
    const GameObject& object = entry.second;
    ModelComp* model = modelOf(object);
    OcclusionComp* box = occlusionOf(object);
    if (!model || !box) continue;
    if (!box->isOccluder && box->passedHOM && box->passedDEB) continue;  // culled
    ++stats.drawn;

    // The box the tests used: in the object's frame, centred on boxCenter.
    glLineWidth(2);
    glPushMatrix();
    glMultMatrixf(object.WorldTransform().Data());
    glTranslatef(box->boxCenter.x, box->boxCenter.y, box->boxCenter.z);
    glScalef(box->boxHalfSize.x, box->boxHalfSize.y, box->boxHalfSize.z);
    glColor4f(0, 1, 0, 1);
    drawWireCube();
    glPopMatrix();

    glPushMatrix();
    glMultMatrixf(modelMatrix(object, *model).Data());
    glLineWidth(1);
    float colour[4] = {0, 1, 0, 1};  // not shown covered
    if (box->isOccluder) {
      colour[0] = 1, colour[1] = 0;
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    } else {
      if (box->passedHOM) colour[1] = 0, colour[2] = 1;  // covered, but nearer than the cover
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    glColor4fv(colour);
    setMaterial(colour);
    glEnable(GL_LIGHTING);
    graphics.drawMeshShape(model->mesh);
    glDisable(GL_LIGHTING);
    glPopMatrix();
  }
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  drawOverlay(m, system.height);
}

void installOcclusionView(Graphics& graphics) { graphics.occlusionView = drawOcclusionFrame; }

const OcclusionStats& lastOcclusionStats() { return stats; }
const OcclusionMaps& lastOcclusionMaps() { return maps(); }
