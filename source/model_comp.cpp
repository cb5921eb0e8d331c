// ModelComp is header-only apart from this anchor for its vtable.
#include "model_comp.h"
