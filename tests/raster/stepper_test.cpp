// Tests of the stepper: set-up by hand, advance sequences under both carry
// rules, and a sweep against the closed form of the carries.
#include <gtest/gtest.h>

#include <vector>

#include "raster/raster.h"

namespace {

struct SetupCase {
    const char* name;
    std::int16_t delta, count;
    Stepper expected;  // count, quotient, carry_step, remainder, error
};

TEST(StepperSetup, QuotientRemainderAndHalfRemainderError) {
    const SetupCase cases[] = {
        {"zero count is a zero stepper", 5, 0, {0, 0, 0, 0, 0}},
        {"zero count, negative change", -300, 0, {0, 0, 0, 0, 0}},
        {"no change", 0, 5, {5, 0, 1, 0, 0}},
        {"larger negative change", -10, 4, {4, -2, -3, 2, 1}},
        {"larger positive change", 7, 3, {3, 2, 3, 1, 0}},
        {"exact multiple", 12, 4, {4, 3, 4, 0, 0}},
        {"exact negative multiple", -12, 4, {4, -3, -2, 0, 0}},
        {"change equal to count is not divided", 1, 1, {1, 0, 1, 1, 0}},
        {"negative change equal to count", -4, 4, {4, 0, -1, 4, 2}},
        {"smaller negative change", -3, 5, {5, 0, -1, 3, 1}},
        {"remainder one short of count", -7, 2, {2, -3, -4, 1, 0}},
        {"error starts at half the remainder, not the count", 5, 7, {7, 0, 1, 5, 2}},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Stepper s = stepper_setup(c.delta, c.count);
        EXPECT_EQ(s.count, c.expected.count);
        EXPECT_EQ(s.quotient, c.expected.quotient);
        EXPECT_EQ(s.carry_step, c.expected.carry_step);
        EXPECT_EQ(s.remainder, c.expected.remainder);
        EXPECT_EQ(s.error, c.expected.error);
    }
}

struct AdvanceCase {
    const char* name;
    std::int16_t start, delta, count;
    CarryRule rule;
    std::vector<std::int16_t> values;  // the start, then after each advance
};

TEST(StepperAdvance, SequencesWorkedByHand) {
    const AdvanceCase cases[] = {
        {"-500 to -499 over one step stays", -500, 1, 1, CarryRule::strict, {-500, -500}},
        {"-100 to -107 over two steps stops one short", -100, -7, 2, CarryRule::strict, {-100, -103, -106}},
        {"-100 to -110 over four steps", -100, -10, 4, CarryRule::strict, {-100, -102, -105, -107, -110}},
        {"strict: 14 down by 2 over 3", 14, -2, 3, CarryRule::strict, {14, 14, 13, 12}},
        {"inclusive: 14 down by 2 over 3", 14, -2, 3, CarryRule::inclusive, {14, 13, 13, 12}},
        {"inclusive reaches the end the strict rule misses", -100, -7, 2, CarryRule::inclusive, {-100, -103, -107}},
        {"every step carries when the change equals the count", 0, -4, 4, CarryRule::strict, {0, -1, -2, -3, -4}},
        {"colour ramp", 10, 3, 3, CarryRule::strict, {10, 11, 12, 13}},
        {"zero stepper, strict", 42, 9, 0, CarryRule::strict, {42, 42, 42, 42}},
        {"zero stepper, inclusive", 42, 9, 0, CarryRule::inclusive, {42, 42, 42, 42}},
        {"values wrap as 16-bit integers", 32766, 4, 2, CarryRule::strict, {32766, -32768, -32766}},
    };
    for (const AdvanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stepper s = stepper_setup(c.delta, c.count);
        std::vector<std::int16_t> values{c.start};
        std::int16_t v = c.start;
        while (values.size() < c.values.size()) values.push_back(v = stepper_advance(s, v, c.rule));
        EXPECT_EQ(values, c.values);
    }
}

// After k advances the value is start + k * quotient plus one unit toward the
// change for each carry, and the carries follow from the total error added:
// e0 + k * remainder, less count for every carry. The strict rule keeps the
// error in 1..count after the first advance (carries = floor((e0 + k*r - 1)
// / count)), the inclusive one in 0..count-1 (floor((e0 + k*r) / count)). So
// the inclusive rule always ends on start + delta, and the strict rule ends
// one unit short exactly when the remainder is 1.
int carries_after(int k, const Stepper& s, CarryRule rule) {
    const int added = s.error + k * s.remainder;
    if (rule == CarryRule::inclusive) return added / s.count;
    return added >= 1 ? (added - 1) / s.count : 0;
}

TEST(StepperAdvance, SweepMatchesClosedFormAndStaysBetweenTheEnds) {
    const std::int16_t start = -1000;
    for (CarryRule rule : {CarryRule::strict, CarryRule::inclusive}) {
        for (int count = 1; count <= 60; ++count) {
            for (int delta = -300; delta <= 300; ++delta) {
                const Stepper first = stepper_setup(static_cast<std::int16_t>(delta), static_cast<std::int16_t>(count));
                Stepper s = first;
                const int sign = delta < 0 ? -1 : 1;
                int v = start;
                for (int k = 1; k <= count; ++k) {
                    v = stepper_advance(s, static_cast<std::int16_t>(v), rule);
                    const int expected = start + k * first.quotient + sign * carries_after(k, first, rule);
                    ASSERT_EQ(v, expected) << "delta " << delta << " count " << count << " step " << k;
                    ASSERT_GE(v * sign, start * sign);
                    ASSERT_LE(v * sign, (start + delta) * sign);
                }
                const bool short_by_one = rule == CarryRule::strict && first.remainder == 1;
                ASSERT_EQ(v, start + delta - (short_by_one ? sign : 0)) << "delta " << delta << " count " << count;
            }
        }
    }
}

TEST(StepperAdvance, NamedRulesMatchTheInlineStep) {
    Stepper a = stepper_setup(-23, 7);
    Stepper b = a;
    std::int16_t va = 5;
    std::int16_t vb = 5;
    for (int k = 0; k < 7; ++k) {
        va = stepper_advance(a, va, CarryRule::inclusive);
        vb = stepper_step<CarryRule::inclusive>(b, vb);
        ASSERT_EQ(va, vb);
        ASSERT_EQ(a.error, b.error);
    }
}

}  // namespace
