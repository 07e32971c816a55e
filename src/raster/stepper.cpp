// The stepper's advance with the carry rule chosen at run time; the set-up
// and the fixed-rule step are inline in raster.h for the inner loops.
#include "raster.h"

std::int16_t stepper_advance(Stepper& stepper, std::int16_t value, CarryRule rule) {
    if (rule == CarryRule::strict) return stepper_step<CarryRule::strict>(stepper, value);
    return stepper_step<CarryRule::inclusive>(stepper, value);
}
