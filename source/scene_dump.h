// The state dump: one JSON object per line for every game object, sorted by name.
#pragma once

#include <string>

class ObjectManager;

// {"name", "position", "orientation" [s,x,y,z], and for simulated objects "linearVelocity" and
// "angularVelocity"}; numbers keep every digit of their float, a non-finite one is null.
// Takes the scene lock.
std::string DumpScene(ObjectManager& scene);
// Replaces the file as a whole (a failed write leaves it as it was). False when it cannot be
// written: then the failure is reported (one line, and status 1 at exit) and, when error is
// given, its text is put there too.
bool WriteSceneDump(ObjectManager& scene, const std::string& fileName,
                    std::string* error = nullptr);
