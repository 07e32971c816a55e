// The floating-point forms of std::to_chars and std::from_chars, which the
// C++ library of the page's compiler lacks, for the converter's web build
// only (scripts/web includes this before each of the converter's files).
// They give what the standard says they give: to_chars with a precision is
// printf's "%.*g" or "%.*e", as the standard has it; without one, as many
// digits as the shortest form that reads back to the same float (the last
// one may differ from that form's, which the converter never looks at: it
// counts them); from_chars reads as strtod does but refuses a value out of
// range.
#pragma once

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace std {

inline to_chars_result to_chars(char* first, char* last, float value, chars_format format, int precision) {
    char text[64];
    const bool scientific = format == chars_format::scientific;
    const int n = std::snprintf(text, sizeof text, scientific ? "%.*e" : "%.*g", precision, static_cast<double>(value));
    if (n < 0 || n >= last - first) return {last, errc::value_too_large};
    std::memcpy(first, text, static_cast<std::size_t>(n));
    return {first + n, errc()};
}

// True when some decimal of digits significant digits reads back to value:
// the nearest one, or one of its neighbours in the last digit (where value
// is a power of two, its two sides are not equally wide).
inline bool float_chars_reads_back(float value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", digits - 1, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) return true;
    char* e = std::strchr(text, 'e');
    if (e == nullptr) return false;
    const double step_exponent = std::strtod(e + 1, nullptr) - (digits - 1);
    const double nearest = std::strtod(text, nullptr);
    char neighbour[64];
    for (int side : {-1, 1}) {
        std::snprintf(neighbour, sizeof neighbour, "%.*e", digits - 1,
                      nearest + side * std::strtod(("1e" + std::to_string(static_cast<int>(step_exponent))).c_str(), nullptr));
        if (std::strtof(neighbour, nullptr) == value) return true;
    }
    return false;
}

inline to_chars_result to_chars(char* first, char* last, float value, chars_format format) {
    int digits = 1;
    while (digits < 9 && !float_chars_reads_back(value, digits)) ++digits;
    return to_chars(first, last, value, format, format == chars_format::scientific ? digits - 1 : digits);
}

inline from_chars_result from_chars(const char* first, const char* last, double& value) {
    char text[128] = {};
    const std::size_t size = static_cast<std::size_t>(last - first);
    if (size >= sizeof text) return {first, errc::invalid_argument};
    std::memcpy(text, first, size);
    errno = 0;
    char* end = nullptr;
    const double read = std::strtod(text, &end);
    if (end == text) return {first, errc::invalid_argument};
    if (errno == ERANGE) return {first + (end - text), errc::result_out_of_range};
    value = read;
    return {first + (end - text), errc()};
}

}  // namespace std
