// The integer interpolator shared by spans and triangle edges: a quotient and
// remainder found once, then additions and comparisons per step.
#include <cstdlib>

#include "raster.h"

// The division runs only when the change is larger than the count; a change
// of at most count units moves by carries alone. The error term starts at
// half the remainder (not half the count), which is what makes a strict
// stepper fall one unit short at its far end for some changes.
Stepper stepper_setup(std::int16_t delta, std::int16_t count) {
    if (count == 0) return Stepper{0, 0, 0, 0, 0};
    std::int16_t quotient = 0;
    std::int16_t rest = delta;
    if (std::abs(delta) > count) {
        quotient = static_cast<std::int16_t>(delta / count);  // toward zero
        rest = static_cast<std::int16_t>(delta - quotient * count);
    }
    Stepper stepper{};
    stepper.count = count;
    stepper.quotient = quotient;
    if (rest < 0) {
        stepper.remainder = static_cast<std::int16_t>(-rest);
        stepper.carry_step = static_cast<std::int16_t>(quotient - 1);
    } else {
        stepper.remainder = rest;
        stepper.carry_step = static_cast<std::int16_t>(quotient + 1);
    }
    stepper.error = static_cast<std::int16_t>(stepper.remainder / 2);  // remainder >= 0: rounds down
    return stepper;
}

std::int16_t stepper_advance(Stepper& stepper, std::int16_t value, CarryRule rule) {
    if (rule == CarryRule::strict) return stepper_step<CarryRule::strict>(stepper, value);
    return stepper_step<CarryRule::inclusive>(stepper, value);
}
