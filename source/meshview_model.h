// The model the viewer shows: its two files read and checked, the mesh made ready to be seen
// (lit, coloured), and the camera framing of its bounding box.
#pragma once

#include <iosfwd>
#include <string>

#include "camera.h"
#include "mesh.h"
#include "model_files.h"
#include "model_load.h"
#include "skeleton.h"

using ViewerModel = LoadedModel;

// LoadModelFiles, its one line led by "meshview: ".
Expected<ViewerModel> LoadViewerModel(const std::string& meshPath, const std::string& skeletonPath);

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
void ApplyFraming(const Framing& framing, Camera& camera);

// A skeleton beyond the shader's palette is skinned on the CPU, and any skeleton when asked.
bool SkinsOnCpu(const Skeleton& skeleton, bool forced);

// Counts, bounding box and bone tree, as meshbake --info prints them, the way the model is
// skinned and the display scale.
void WriteModelReport(std::ostream& os, const ViewerModel& model, const Framing& framing,
                      bool cpuSkinForced);
