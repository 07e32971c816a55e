// placeholder, replaced as the subsystem is written
#include "render.h"
