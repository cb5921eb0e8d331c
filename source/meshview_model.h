// The model the viewer shows: its two files read and checked, the mesh made ready to be seen
// (lit, coloured), and the camera framing of its bounding box.
#pragma once

#include <iosfwd>
#include <string>

#include "camera.h"
#include "mesh.h"
#include "model_files.h"
#include "skeleton.h"

struct ViewerModel {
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
// "meshview: FILE: rule"; the readers' own reports are kept out of the program's output.
Expected<ViewerModel> LoadViewerModel(const std::string& meshPath, const std::string& skeletonPath);

// Converted meshes carry no texture image and may lack colours or normals: the viewer draws
// them untextured, in their corner colours (a light grey where every colour is black) and lit
// by their normals (each triangle's own where every normal is zero).
// A mesh without a skeleton is drawn by the fixed pipeline, unlit: its colours then take the
// skinning program's lighting for a light from above, so that its shape reads all the same.
void PrepareForDisplay(Mesh& mesh, bool skinned);

// Where the camera starts and how the model is shown: models far larger or smaller than the
// ground grid are drawn scaled by a power of ten, so that the fixed depth range holds them.
struct Framing {
  float scale = 1;
  Vector focus;
  float distance = 1;
  float radius = 1;  // of the bounding sphere, after scaling
};
Framing FrameBounds(const MeshBounds& bounds);
// Scales the model's data itself (positions, bone and key translations, the translation of
// the offset matrices), so that what the engine draws in model units, such as the skeleton's
// joint cubes, keeps its size on screen: every skinned position is scaled the same.
void ScaleModel(Mesh& mesh, Skeleton& skeleton, float scale);
// The files keep the left-handed axes of DirectX models (y up, z away from the viewer); the
// renderer's are right-handed. Negating z in the data (positions, normals, bone and key poses,
// offset matrices) shows the model as its source shows it instead of as its mirror image.
void MirrorIntoViewAxes(Mesh& mesh, Skeleton& skeleton);
void ApplyFraming(const Framing& framing, Camera& camera);

// A skeleton beyond the shader's palette is skinned on the CPU, and any skeleton when asked.
bool SkinsOnCpu(const Skeleton& skeleton, bool forced);

// Counts, bounding box and bone tree, as meshbake --info prints them, the way the model is
// skinned and the display scale.
void WriteModelReport(std::ostream& os, const ViewerModel& model, const Framing& framing,
                      bool cpuSkinForced);
