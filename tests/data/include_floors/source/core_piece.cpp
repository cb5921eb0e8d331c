#include "core_piece.h"
