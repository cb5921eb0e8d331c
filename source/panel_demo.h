// physdemo's panel: simulation, drawing, statistics and help.
#pragma once

#include <memory>

#include "panel.h"

std::unique_ptr<PanelContent> MakeDemoPanel();
