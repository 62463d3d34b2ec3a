/* The cycle counters live in their own module (perf/perf.h); the player's
   sources and older includes reach them through here. */
#include "../perf/perf.h"
