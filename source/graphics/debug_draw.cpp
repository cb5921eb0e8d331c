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
  // The kind is settled before GetText reads the entry as text below.
  if (type->GetKind() != ParamMap::Kind::Text) ThrowKindMismatch("type");
  checkOptional<Vector>(color, "color");
  const std::string_view kind = type->GetText();
  // A type other than these two passes with no further checks, and drawDebugItem draws nothing for
  // it.
  if (kind == "line") {
    checkRequired<Vector>(pointA, "pointA");
    checkRequired<Vector>(pointB, "pointB");
  } else if (kind == "wireBox") {
    // All three may be missing: a bare wireBox is an unrotated unit cube centred on the origin, in
    // the default green.
    checkOptional<Vector>(trans, "trans");
    checkOptional<Quaternion>(rot, "rot");
    checkOptional<Vector>(scale, "scale");
  }
}

void Graphics::flushDebugDraw() {
  if (!debugDrawOn || debugQueue.empty()) return;
  GLint savedProgram = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &savedProgram);
  // These primitives rely on fixed-function colour and matrices, so a bound shader program is set
  // aside and put back after the last item.
  if (savedProgram != 0) glUseProgram(0);
  for (const Event& event : debugQueue) drawDebugItem(event);
  if (savedProgram != 0) glUseProgram(static_cast<GLuint>(savedProgram));
  debugQueue.clear();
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
