// placeholder, replaced as the subsystem is written
#include "params.h"
