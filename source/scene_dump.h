// The state dump: one JSON object per line for every game object, sorted by name.
#pragma once

#include <string>

class ObjectManager;

// {"name", "position", "orientation" [s,x,y,z], and for simulated objects "linearVelocity" and
// "angularVelocity"}; numbers keep every digit of their float, a non-finite one is null.
// Takes the scene lock.
std::string DumpScene(ObjectManager& scene);
// False (and a warning) when the file cannot be written.
bool WriteSceneDump(ObjectManager& scene, const std::string& fileName);
