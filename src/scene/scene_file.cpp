// placeholder, replaced as the subsystem is written
#include "scene.h"
