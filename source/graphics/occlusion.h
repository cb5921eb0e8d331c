// The occlusion-culled view: occluders rendered into the occlusion maps, every other object
// tested against them, and the survivors drawn in signal colours with the maps overlaid.
#pragma once

#include "occlusion_maps.h"

class Graphics;

// Counters of the last occlusion frame, with the time its culling took (maps and tests).
struct OcclusionStats {
  int totalObjects = 0;
  int numOccluders = 0;
  int passHOMCount = 0;
  int passDEBCount = 0;
  int drawn = 0;
  double cullSeconds = 0;
};

// Renders the occluders into maps (80 x 60 viewport, red channel read back, coarser levels
// averaged) and fills the depth estimation buffer. The caller holds the scene lock and has the
// camera in GL_MODELVIEW and the projection in GL_PROJECTION.
void buildOcclusionMaps(Graphics& graphics, OcclusionMaps& maps);

// One frame of the occlusion view, in place of drawing every object; same preconditions.
void drawOcclusionFrame(Graphics& graphics);

// Makes Graphics draw through drawOcclusionFrame while its doHOMDraw flag is set.
void installOcclusionView(Graphics& graphics);

const OcclusionStats& lastOcclusionStats();
// The maps of the last occlusion frame (kept for the overlay and for inspection).
const OcclusionMaps& lastOcclusionMaps();
