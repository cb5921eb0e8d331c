// Debug primitives queued by "DebugDraw" events: lines with end markers and wire boxes, each
// drawn for the one frame in which it arrived.
#include <GL/glew.h>

#include "graphics.h"

namespace {
// Checks debug items on arrival and draws them later in the frame. HandleEvent runs checkDebugItem
// before queueing an event, so drawDebugItem can read its parameters without testing them again.
// Update then calls flushDebugDraw after the scene and curves, with the camera's view as the
// modelview matrix, and the queue is emptied once drawn. A parameter that drawing starts to use
// needs its check added here too.
const Vector kDefaultColor(0, 1, 0, 1);
const ParamMap::Text kTypeKey = ParamMap::Text::Pack("type");
const ParamMap::Text kColorKey = ParamMap::Text::Pack("color");
const ParamMap::Text kPointAKey = ParamMap::Text::Pack("pointA");
const ParamMap::Text kPointBKey = ParamMap::Text::Pack("pointB");
const ParamMap::Text kTransKey = ParamMap::Text::Pack("trans");
const ParamMap::Text kRotKey = ParamMap::Text::Pack("rot");
const ParamMap::Text kScaleKey = ParamMap::Text::Pack("scale");

Vector colorOf(const Event& event) {
  return event.HasParam("color") ? event.GetParam<Vector>("color") : kDefaultColor;
}

void setColor(const Vector& c) { glColor4f(c.x, c.y, c.z, c.w); }

// A parameter the item may leave out must, when given, be of kind T.
template <class T>
void checkOptional(const ParamMap::Entry* entry, std::string_view name) {
  // A null entry means the parameter was left out, which passes.
  if (entry && !entry->Get<T>()) ThrowKindMismatch(name);
}

// A parameter the item needs: present, and of kind T.
template <class T>
void checkRequired(const ParamMap::Entry* entry, std::string_view name) {
  // Absence has to be caught first, since checkOptional accepts a null entry.
  if (!entry) ThrowKeyNotFound(name);
  checkOptional<T>(entry, name);
}
}  // namespace

void Graphics::checkDebugItem(const Event& event) {
  // One pass over the parameters finds each one an item can use; they are then checked in the
  // order in which drawing reads them, so the first fault found is the one drawing would meet.
  const ParamMap::Entry* type = nullptr;
  const ParamMap::Entry* color = nullptr;
  const ParamMap::Entry* pointA = nullptr;
  const ParamMap::Entry* pointB = nullptr;
  const ParamMap::Entry* trans = nullptr;
  const ParamMap::Entry* rot = nullptr;
  const ParamMap::Entry* scale = nullptr;
  for (const ParamMap::Entry& e : event.params) {
    if (e.KeyIs(kTypeKey))
      type = &e;
    else if (e.KeyIs(kColorKey))
      color = &e;
    else if (e.KeyIs(kPointAKey))
      pointA = &e;
    else if (e.KeyIs(kPointBKey))
      pointB = &e;
    else if (e.KeyIs(kTransKey))
      trans = &e;
    else if (e.KeyIs(kRotKey))
      rot = &e;
    else if (e.KeyIs(kScaleKey))
      scale = &e;
  }
  if (!type) ThrowKeyNotFound("type");
  if (type->GetKind() != ParamMap::Kind::Text) ThrowKindMismatch("type");
  checkOptional<Vector>(color, "color");
  const std::string_view kind = type->GetText();
  if (kind == "line" || kind == "contact") {
    checkRequired<Vector>(pointA, "pointA");
    checkRequired<Vector>(pointB, "pointB");
  } else if (kind == "wireBox") {
    checkOptional<Vector>(trans, "trans");
    checkOptional<Quaternion>(rot, "rot");
    checkOptional<Vector>(scale, "scale");
  }
}

void Graphics::flushDebugDraw() {
  if (!debugDrawOn || debugQueue.empty()) return;
  GLint savedProgram = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &savedProgram);
  if (savedProgram != 0) glUseProgram(0);
  // Lines in a row go to GL as one batch: thousands of contact lines a frame are otherwise
  // thousands of begin/end pairs and, for their end markers, of subdivided cubes.
  lineBatch.BeginFrame();
  for (const Event& event : debugQueue) {
    const std::string& type = event.GetParam<std::string>("type");
    if (type == "line") {
      lineBatch.Add(event.GetParam<Vector>("pointA"), event.GetParam<Vector>("pointB"),
                    colorOf(event));
    } else if (type == "contact") {
      lineBatch.AddContact(event.GetParam<Vector>("pointB"), event.GetParam<Vector>("pointA"),
                           colorOf(event));
    } else {
      lineBatch.Draw();
      drawDebugItem(event);
    }
  }
  lineBatch.Draw();
  if (savedProgram != 0) glUseProgram(static_cast<GLuint>(savedProgram));
  debugQueue.clear();
}

namespace {
// The end marker: the marker cube's extent (0.5, scaled by 0.1) as 12 triangles. Lighting is
// off, so its picture is the subdivided cube's.
constexpr float kMarkerHalf = 0.025f;
constexpr int kCubeCorners[36] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                  2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};

// Client arrays of positions and colours from memory, untextured; glPopClientAttrib ends them.
void beginColouredArrays() {
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDisable(GL_TEXTURE_2D);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

void drawColoured(GLenum mode, const std::vector<float>& vertices,
                  const std::vector<float>& colours) {
  glVertexPointer(3, GL_FLOAT, 0, vertices.data());
  glColorPointer(4, GL_FLOAT, 0, colours.data());
  glDrawArrays(mode, 0, static_cast<GLsizei>(vertices.size() / 3));
}
}  // namespace

void DebugLineBatch::drawContacts() {
  if (pointVertices.empty()) return;
  // Over the bodies: a contact lies on their surfaces and mostly between them.
  glPushAttrib(GL_DEPTH_BUFFER_BIT | GL_ENABLE_BIT);
  glDisable(GL_DEPTH_TEST);
  beginColouredArrays();
  if (!normalVertices.empty()) {
    glLineWidth(kNormalWidth);
    drawColoured(GL_LINES, normalVertices, normalColors);
  }
  glPointSize(kPointPixels);
  drawColoured(GL_POINTS, pointVertices, pointColors);
  glPopClientAttrib();
  glPopAttrib();
  glEnable(GL_TEXTURE_2D);
  pointVertices.clear();
  pointColors.clear();
  normalVertices.clear();
  normalColors.clear();
}

void DebugLineBatch::Add(const Vector& a, const Vector& b, const Vector& color) {
  const float c[4] = {color.x, color.y, color.z, color.w};
  for (const Vector* p : {&a, &b}) {
    lineVertices.insert(lineVertices.end(), {p->x, p->y, p->z});
    lineColors.insert(lineColors.end(), c, c + 4);
  }
  const float ends[2][4] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
  const Vector* points[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    for (int k : kCubeCorners) {
      markerVertices.insert(markerVertices.end(),
                            {points[i]->x + ((k & 1) ? kMarkerHalf : -kMarkerHalf),
                             points[i]->y + ((k & 2) ? kMarkerHalf : -kMarkerHalf),
                             points[i]->z + ((k & 4) ? kMarkerHalf : -kMarkerHalf)});
      markerColors.insert(markerColors.end(), ends[i], ends[i] + 4);
    }
  }
}

void DebugLineBatch::BeginFrame() {
  glGetFloatv(GL_MODELVIEW_MATRIX, eyeFromWorld.m);
  Matrix projection;
  glGetFloatv(GL_PROJECTION_MATRIX, projection.m);
  GLint viewport[4] = {0, 0, 1, 1};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // World units per pixel at unit depth in front of the eye.
  const float focal = projection(1, 1);
  perPixelAtUnitDepth = focal > 0 && viewport[3] > 0 ? 2.0f / (focal * viewport[3]) : 0.0f;
}

void DebugLineBatch::AddContact(const Vector& point, const Vector& other, const Vector& color) {
  const float c[4] = {color.x, color.y, color.z, color.w};
  pointVertices.insert(pointVertices.end(), {point.x, point.y, point.z});
  pointColors.insert(pointColors.end(), c, c + 4);
  Vector normal = other - point;
  normal.w = 0;
  const float length = Length(normal);
  if (!(length > 0)) return;  // touching exactly: no direction to show
  const Vector eye = eyeFromWorld * Vector(point.x, point.y, point.z, 1);
  const float depth = -eye.z;
  if (!(depth > 0)) return;
  const Vector tip = point + (kNormalPixels * perPixelAtUnitDepth * depth / length) * normal;
  normalVertices.insert(normalVertices.end(), {point.x, point.y, point.z, tip.x, tip.y, tip.z});
  normalColors.insert(normalColors.end(), c, c + 4);
  normalColors.insert(normalColors.end(), c, c + 4);
}

void DebugLineBatch::Draw() {
  drawContacts();
  if (lineVertices.empty()) return;
  beginColouredArrays();
  glLineWidth(5);
  drawColoured(GL_LINES, lineVertices, lineColors);
  drawColoured(GL_TRIANGLES, markerVertices, markerColors);
  glPopClientAttrib();
  // The colour array leaves the current colour undefined: the next item sets its own.
  glEnable(GL_TEXTURE_2D);
  lineVertices.clear();
  lineColors.clear();
  markerVertices.clear();
  markerColors.clear();
}

void Graphics::drawDebugItem(const Event& event) {
  const std::string type = event.GetParam<std::string>("type");
  if (type == "wireBox") {
    glDisable(GL_TEXTURE_2D);
    glLineWidth(2);
    const Vector trans = event.HasParam("trans") ? event.GetParam<Vector>("trans") : Vector();
    const Quaternion rot = event.HasParam("rot") ? event.GetParam<Quaternion>("rot") : Quaternion();
    const Vector scale =
        event.HasParam("scale") ? event.GetParam<Vector>("scale") : Vector(1, 1, 1);
    // Scaled first, then rotated, then moved.
    Matrix box = Matrix::FromQuatTrans(rot, trans);
    // Scaling the first three columns multiplies the rotation by the scale from the right and
    // leaves the translation alone. With scale (2, 1, 1), no rotation and trans (5, 0, 0), the
    // corner at x = 0.5 lands at 0.5 * 2 + 5 = 6.
    for (int r = 0; r < 3; ++r) {
      box(r, 0) *= scale.x;
      box(r, 1) *= scale.y;
      box(r, 2) *= scale.z;
    }
    glPushMatrix();
    glMultMatrixf(box.Data());
    setColor(colorOf(event));
    // Each loop closes itself, giving four edges for the face at z = -0.5 and four for the one at
    // z = 0.5; the four lines after them join the faces, twelve edges in all.
    glBegin(GL_LINE_LOOP);
    glVertex3f(-0.5f, -0.5f, -0.5f);
    glVertex3f(0.5f, -0.5f, -0.5f);
    glVertex3f(0.5f, 0.5f, -0.5f);
    glVertex3f(-0.5f, 0.5f, -0.5f);
    glEnd();
    glBegin(GL_LINE_LOOP);
    glVertex3f(-0.5f, -0.5f, 0.5f);
    glVertex3f(0.5f, -0.5f, 0.5f);
    glVertex3f(0.5f, 0.5f, 0.5f);
    glVertex3f(-0.5f, 0.5f, 0.5f);
    glEnd();
    glBegin(GL_LINES);
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
    for (const auto& c : corners) {
      glVertex3f(c[0], c[1], -0.5f);
      glVertex3f(c[0], c[1], 0.5f);
    }
    glEnd();
    glPopMatrix();
    glEnable(GL_TEXTURE_2D);
  } else if (type == "line") {
    const Vector& a = event.GetParam<Vector>("pointA");
    const Vector& b = event.GetParam<Vector>("pointB");
    glDisable(GL_TEXTURE_2D);
    glLineWidth(5);
    setColor(colorOf(event));
    glBegin(GL_LINE_LOOP);
    glVertex3f(a.x, a.y, a.z);
    glVertex3f(b.x, b.y, b.z);
    glEnd();
    // The marker at pointA is red and the one at pointB blue, so the line's direction can be seen
    // whatever its own colour.
    const Vector markerColors[2] = {Vector(1, 0, 0, 1), Vector(0, 0, 1, 1)};
    const Vector* ends[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
      glPushMatrix();
      glTranslatef(ends[i]->x, ends[i]->y, ends[i]->z);
      glPushMatrix();
      // Issued after the translation, the scale shrinks only the cube: an end at x = 3 stays at 3
      // instead of moving to 0.3.
      glScalef(0.1f, 0.1f, 0.1f);
      setColor(markerColors[i]);
      // drawMeshShape sends normals and positions only, so the marker colour holds;
      // drawMeshImmediate could replace it with the mesh's own colours.
      drawMeshShape(*markerCube);
      glPopMatrix();
      glPopMatrix();
    }
    glEnable(GL_TEXTURE_2D);
  }
}
