// Converted models read from their two files and made ready to be drawn in the engine: the
// .mesh checked with the .skeleton beside it, the axes turned into the renderer's, plain colours.
// meshview shows such a model and physdemo's scene files place them as bodies.
#pragma once

#include <string>

#include "expected.h"
#include "mesh.h"
#include "skeleton.h"

struct LoadedModel {
  std::string meshPath;
  std::string skeletonPath;  // empty: drawn unskinned
  Mesh mesh;
  Skeleton skeleton;
};

// The file the skeleton is looked for by default: the mesh path up to the last dot of its
// file name, then ".skeleton".
std::string DefaultSkeletonPath(const std::string& meshPath);

// Reads and checks the mesh and its skeleton (the given path, or the default one when it
// exists). The error names the file at fault and the broken rule, its text the one line
// "FILE: rule"; the readers' own reports are kept out of the program's output.
Expected<LoadedModel> LoadModelFiles(const std::string& meshPath, const std::string& skeletonPath);

// Converted meshes carry no texture image and may lack colours or normals: they are drawn
// untextured, in their corner colours (a light grey where every colour is black) and lit by
// their normals (each triangle's own where every normal is zero).
// A mesh without a skeleton is drawn by the fixed pipeline, unlit: its colours then take the
// skinning program's lighting for a light from above, so that its shape reads all the same.
void PrepareForDisplay(Mesh& mesh, bool skinned);

// The files keep the left-handed axes of DirectX models (y up, z away from the viewer); the
// renderer's are right-handed. Negating z in the data (positions, normals, bone and key poses,
// offset matrices) shows the model as its source shows it instead of as its mirror image.
void MirrorIntoViewAxes(Mesh& mesh, Skeleton& skeleton);
