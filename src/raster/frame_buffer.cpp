// placeholder, replaced as the subsystem is written
#include "raster.h"
