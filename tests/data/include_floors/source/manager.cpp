#include "manager.h"
