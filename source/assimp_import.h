// Models in the formats the assimp library reads (glTF, FBX, Collada, MD5, SMD, B3D, MS3D,
// OBJ and the rest), converted into the same Mesh and Skeleton as a .x model.
//
// The engine's files keep the axes of the .x models: left-handed, y up, texture origin at the
// top left, clockwise front faces. assimp hands over every format right-handed with y up,
// the texture origin at the bottom left and counter-clockwise front faces, but for files that
// state axes of their own (FBX), which the import first turns into those; it then turns that
// into the files' convention.
#pragma once

#include <string>

#include "dotx_parser.h"
#include "expected.h"

// True for a path whose extension assimp reads, except .x, which keeps its own reader.
bool isAssimpFormat(const std::string& path);

// Every mesh of the file (of the subtree of options.meshFrame when that node holds meshes)
// joined into one, placed by its nodes; the node tree below the lowest node above every mesh
// and bone as the skeleton; one animation (options.animSet, else the first) as the tracks,
// in seconds. A mesh without bones moves with its own node. On failure the model's error
// holds one line.
DotXModel importWithAssimp(const std::string& path, const ConvertOptions& options);

// What meshbake --list prints for such a file: the node tree, the meshes and the animations.
// The error, when the file cannot be read, is the reason (the caller names the file).
Expected<std::string> describeAssimpFile(const std::string& path);
