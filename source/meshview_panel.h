// meshview's control panel: playback, drawing, statistics and help.
#pragma once

#include <memory>

#include "panel.h"

class ModelViewer;

// The viewer outlives the panel (both live for the whole run).
std::unique_ptr<PanelContent> MakeViewerPanel(ModelViewer& viewer);
