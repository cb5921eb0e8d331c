// Writes every object's final pose and velocities as JSON lines.
#include "scene_dump.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "file_io.h"
#include "object_manager.h"
#include "rigid_body.h"
#include "system.h"

namespace {

void appendNumber(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";  // JSON has no spelling for a non-number or an infinity
    return;
  }
  // Room to spare: the longest text has a sign, nine digits, a point and an exponent, as in
  // -1.17549435e-38.
  char text[32];
  // Nine significant digits are enough to read the same float back: 0.1f is written as
  // 0.100000001.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  out += text;
}

void appendArray(std::string& out, std::initializer_list<float> values) {
  out += '[';
  bool first = true;
  for (const float v : values) {
    if (!first) out += ',';
    appendNumber(out, v);
    first = false;
  }
  out += ']';
}

void appendString(std::string& out, const std::string& text) {
  out += '"';
  for (const char ch : text) {
    // Bytes of UTF-8 from 0x80 up would be negative in a signed char and pass for control
    // characters; unsigned, they are copied as they are.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  out += '"';
}

}  // namespace

std::string DumpScene(ObjectManager& scene) {
  // Held until the return, as sorted holds pointers into scene.objects. The mutex is not
  // recursive, so the caller must not hold it already.
  std::lock_guard<std::mutex> guard(scene.lock);
  std::vector<const GameObject*> sorted;
  sorted.reserve(scene.objects.size());
  for (const auto& entry : scene.objects) sorted.push_back(&entry.second);
  std::sort(sorted.begin(), sorted.end(),
            [](const GameObject* a, const GameObject* b) { return a->name < b->name; });

  std::string out;
  for (const GameObject* obj : sorted) {
    out += "{\"name\":";
    appendString(out, obj->name);
    const Vector& p = obj->position;
    const Quaternion& q = obj->orientation;
    out += ",\"position\":";
    appendArray(out, {p.x, p.y, p.z});
    out += ",\"orientation\":";
    appendArray(out, {q.s, q.v.x, q.v.y, q.v.z});
    // An object without this component gets no velocity fields at all, not zeros.
    if (const auto* body = obj->FindComponent<const PhysicsComp>("PhysicsComp")) {
      const Vector& v = body->linearVelocity;
      const Vector& w = body->angularVelocity;
      out += ",\"linearVelocity\":";
      appendArray(out, {v.x, v.y, v.z});
      out += ",\"angularVelocity\":";
      appendArray(out, {w.x, w.y, w.z});
    }
    out += "}\n";
  }
  return out;
}

bool WriteSceneDump(ObjectManager& scene, const std::string& fileName, std::string* error) {
  std::string failure;
  // The dump is built and its lock released before the file is written, so slow disk work does not
  // hold up the scene.
  if (WriteFileReplacing(fileName, DumpScene(scene), failure)) return true;
  System::GetInstance().ReportFailure(failure);
  if (error) *error = failure;
  return false;
}
