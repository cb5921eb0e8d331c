#pragma once
#include "drawing.h"
