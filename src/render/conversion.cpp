// Real-to-integer truncation that is defined for every double.
#include <cmath>

#include "render.h"

namespace {

constexpr double two_to_32 = 4294967296.0;

}  // namespace

// Inside +-2^32 the truncation fits 64 bits and its low 32 bits are the
// result. Further out the value is first reduced modulo 2^32; fmod is exact
// and keeps the sign, so the truncated low bits come out the same.
std::int32_t truncate_to_int(double value) {
    if (!(std::fabs(value) < two_to_32)) {
        if (!std::isfinite(value)) return 0;
        value = std::fmod(value, two_to_32);
    }
    return static_cast<std::int32_t>(static_cast<std::int64_t>(value));
}
