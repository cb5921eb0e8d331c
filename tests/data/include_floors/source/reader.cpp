#include "reader.h"

#include "/tmp/reader_timing.h"  // (a file outside the tree)
