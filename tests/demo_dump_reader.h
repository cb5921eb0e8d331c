// Reading physdemo's state dump back, and running physdemo headless for end-to-end tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "math3d.h"

namespace demo_dump {

// A file name in the test's temporary folder that no concurrent test run shares.
inline std::string tempPath(const std::string& dir, const std::string& name) {
  return dir + std::to_string(getpid()) + "_" + name;
}

struct DumpedObject {
  Vector position;
  Quaternion orientation;
  bool simulated = false;
  Vector linearVelocity;
  Vector angularVelocity;
};

// Reads the numbers of one array field of a dump line.
inline std::vector<float> field(const std::string& line, const std::string& key) {
  std::vector<float> values;
  const auto at = line.find("\"" + key + "\":[");
  if (at == std::string::npos) return values;
  const char* p = line.c_str() + at + key.size() + 4;
  while (*p && *p != ']') {
    char* end = nullptr;
    values.push_back(std::strtof(p, &end));
    if (end == p) break;
    p = end;
    if (*p == ',') ++p;
  }
  return values;
}

inline std::map<std::string, DumpedObject> readDump(const std::string& path) {
  std::map<std::string, DumpedObject> objects;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto start = line.find("\"name\":\"") + 8;
    const std::string name = line.substr(start, line.find('"', start) - start);
    DumpedObject& o = objects[name];
    const auto p = field(line, "position"), q = field(line, "orientation");
    if (p.size() == 3) o.position = Vector(p[0], p[1], p[2]);
    if (q.size() == 4) o.orientation = Quaternion(q[0], Vector(q[1], q[2], q[3]));
    const auto v = field(line, "linearVelocity"), w = field(line, "angularVelocity");
    o.simulated = v.size() == 3 && w.size() == 3;
    if (o.simulated) {
      o.linearVelocity = Vector(v[0], v[1], v[2]);
      o.angularVelocity = Vector(w[0], w[1], w[2]);
    }
  }
  return objects;
}

// Runs physdemo headless at the fixed step; returns its exit status.
inline int runDemo(const std::string& arguments, const std::string& dumpPath) {
  std::remove(dumpPath.c_str());
  const std::string command = std::string(PHYSDEMO_PATH) + " --headless --fixed-step " + arguments +
                              " --dump " + dumpPath + " > " + dumpPath + ".log 2>&1 < /dev/null";
  return std::system(command.c_str());
}

}  // namespace demo_dump
