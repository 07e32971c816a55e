// Reads the scene file into points and triangles, refusing a bad file with its message.
#include "scene.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

Scene scene;

namespace {

constexpr const char* too_many_points = "num_points must be less than 1900...\n";
constexpr const char* too_many_triangles = "num_triangles must be less than 2900...\n";
// The loader's allocation message has no line end; the colour buffer's has.
constexpr const char* malloc_failed = "malloc failed...";
constexpr const char* input_error = "error in input file...\n";
constexpr const char* bad_reference = "error in input file - invalid point reference...\n";

// Integers are read exactly up to this size and then stop growing. Anything
// that large is beyond every limit and every point number, so a huge count or
// reference is refused as too large instead of wrapping into range.
constexpr std::int64_t integer_ceiling = 1000000000;

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

void unread(int c, FILE* file) {
    if (c != EOF) std::ungetc(c, file);
}

// The trailing blank of "%d " and "%f ": white space after a number is skipped.
void skip_space(FILE* file) {
    int c = std::getc(file);
    while (is_space(c)) c = std::getc(file);
    unread(c, file);
}

// As "%d ": white space, an optional sign and decimal digits, then white
// space. False when no digit is there (out is left alone).
bool read_integer(FILE* file, std::int64_t& out) {
    skip_space(file);
    int c = std::getc(file);
    bool negative = c == '-';
    if (c == '+' || c == '-') c = std::getc(file);
    if (!is_digit(c)) {
        unread(c, file);
        return false;
    }
    std::int64_t value = 0;
    for (; is_digit(c); c = std::getc(file)) {
        if (value < integer_ceiling) value = value * 10 + (c - '0');
    }
    unread(c, file);
    out = negative ? -value : value;
    skip_space(file);
    return true;
}

// A decimal real cut down to what decides its float32: the significant
// digits (from the first that is not 0) up to a bound, a 1 after them when a
// digit beyond the bound is not 0, and the power of ten that places them.
// Any float32 boundary between two neighbours (a midpoint) has at most 113
// significant digits, so a number longer than the bound lies on the same
// side of every boundary as its cut form: both round to the same float.
// The rest of a long number is read without being kept.
constexpr int kept_digits = 200;
// An exponent stops growing here: no file holds that many digits to make up
// for it, so the value is 0 or beyond the float range either way.
constexpr std::int64_t exponent_ceiling = 1000000000000000;
// A float32 lies within 10^-46..10^39: a power of ten beyond this bound gives
// 0 or infinity as the bound does.
constexpr std::int64_t power_bound = 100000;

struct Decimal {
    bool negative;
    char digits[kept_digits + 2];  // significant digits, then the 1 for the rest
    int count;                     // digits kept
    bool rest_not_zero;            // a digit beyond kept_digits was not 0
    std::int64_t power;            // the value is 0.digits times 10^power
};

// One digit of the mantissa; before_point tells whether it moves the point.
void add_digit(Decimal& d, int c, bool before_point) {
    if (d.count == 0 && c == '0') {
        if (!before_point) --d.power;  // a leading zero after the point
        return;
    }
    if (d.count < kept_digits) d.digits[d.count++] = static_cast<char>(c);
    else if (c != '0') d.rest_not_zero = true;
    if (before_point) ++d.power;
}

// Reads digits into the mantissa; returns how many there were (2 at most,
// enough to tell a lone 0). c is left on the first character after them.
int take_mantissa_digits(FILE* file, int& c, Decimal& d, bool before_point) {
    int count = 0;
    for (; is_digit(c); c = std::getc(file)) {
        add_digit(d, c, before_point);
        if (count < 2) ++count;
    }
    return count;
}

// The digits of an exponent, up to its ceiling; false when there are none.
bool take_exponent(FILE* file, int& c, std::int64_t& exponent) {
    bool negative = c == '-';
    if (c == '+' || c == '-') c = std::getc(file);
    if (!is_digit(c)) return false;
    exponent = 0;
    for (; is_digit(c); c = std::getc(file)) {
        if (exponent < exponent_ceiling) exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
    return true;
}

// Reads a decimal real: an optional sign, digits with an optional point, an
// optional exponent. "inf", "nan", hexadecimal and an exponent mark without
// digits are no number. c ends on the next character.
bool take_decimal(FILE* file, int& c, Decimal& d) {
    c = std::getc(file);
    d.negative = c == '-';
    if (c == '+' || c == '-') c = std::getc(file);
    const bool starts_with_zero = c == '0';
    int digits = take_mantissa_digits(file, c, d, true);
    const bool lone_zero = digits == 1 && starts_with_zero;
    if (c == '.') {
        c = std::getc(file);
        digits += take_mantissa_digits(file, c, d, false);
    } else if (lone_zero && (c == 'x' || c == 'X')) {
        return false;
    }
    if (digits == 0) return false;
    if (c != 'e' && c != 'E') return true;
    c = std::getc(file);
    std::int64_t exponent = 0;
    if (!take_exponent(file, c, exponent)) return false;
    d.power += exponent;
    return true;
}

// The cut form as text for strtof: "-0.DIGITSe-POWER" at most.
float decimal_value(Decimal& d) {
    if (d.count == 0) return d.negative ? -0.0f : 0.0f;
    if (d.rest_not_zero) d.digits[d.count++] = '1';
    const std::int64_t power = d.power > power_bound ? power_bound : d.power < -power_bound ? -power_bound : d.power;
    char text[kept_digits + 32];
    std::snprintf(text, sizeof text, "%s0.%.*se%lld", d.negative ? "-" : "", d.count, d.digits,
                  static_cast<long long>(power));
    return std::strtof(text, nullptr);
}

// As "%f " into a float32, decimal only, rounded once from the decimal value
// to the nearest float32. A value too large for a float32 is a failed
// conversion: every coordinate and reflectance is finite.
bool read_real(FILE* file, float& out) {
    skip_space(file);
    Decimal d {};
    int c = EOF;
    bool ok = take_decimal(file, c, d);
    unread(c, file);
    if (!ok) return false;
    float value = decimal_value(d);
    // From FLT_MAX plus half its last step on, the value rounds to infinity.
    if (std::isinf(value)) return false;
    out = value;
    skip_space(file);
    return true;
}

// The point count and the points. A count that cannot be read stays 0; a
// count of 0 or below has nothing to allocate and is refused as such.
const char* read_points(FILE* file, Scene& s) {
    std::int64_t count = 0;
    read_integer(file, count);
    if (count > max_points) return too_many_points;
    if (count <= 0) return malloc_failed;
    s.points = static_cast<Point*>(std::calloc(static_cast<std::size_t>(count), sizeof(Point)));
    if (!s.points) return malloc_failed;
    s.num_points = static_cast<std::int16_t>(count);
    for (int i = 0; i < s.num_points; ++i) {
        Point& p = s.points[i];
        if (!(read_real(file, p.x) && read_real(file, p.y) && read_real(file, p.z))) return input_error;
    }
    return nullptr;
}

// One triangle: three point numbers counted from 1 and a reflectance, which
// is clamped to 0..1 and scaled to a byte, truncating (0.999 gives 254).
const char* read_triangle(FILE* file, std::int16_t num_points, Triangle& t) {
    std::int64_t corner[3] = {0, 0, 0};
    float r = 0.0f;
    if (!(read_integer(file, corner[0]) && read_integer(file, corner[1]) && read_integer(file, corner[2]) &&
          read_real(file, r)))
        return input_error;
    if (static_cast<double>(r) > 1.0) r = 1.0f;
    if (static_cast<double>(r) < 0.0) r = 0.0f;
    t.reflectance = static_cast<std::uint8_t>(static_cast<int>(static_cast<double>(r) * 255.0));
    for (std::int64_t number : corner) {
        if (number < 1 || number > num_points) return bad_reference;
    }
    t.pt0 = static_cast<std::int16_t>(corner[0] - 1);
    t.pt1 = static_cast<std::int16_t>(corner[1] - 1);
    t.pt2 = static_cast<std::int16_t>(corner[2] - 1);
    return nullptr;
}

// The triangle count and the triangles, each checked before the next is read
// so the first faulty one decides the message.
const char* read_triangles(FILE* file, Scene& s) {
    std::int64_t count = 0;
    read_integer(file, count);
    if (count > max_triangles) return too_many_triangles;
    if (count <= 0) return malloc_failed;
    s.triangles = static_cast<Triangle*>(std::calloc(static_cast<std::size_t>(count), sizeof(Triangle)));
    if (!s.triangles) return malloc_failed;
    s.num_triangles = static_cast<std::int16_t>(count);
    for (int i = 0; i < s.num_triangles; ++i) {
        if (const char* failure = read_triangle(file, s.num_points, s.triangles[i])) return failure;
    }
    return nullptr;
}

[[noreturn]] void refuse_unopened(const char* file_name) {
    std::fprintf(stderr, "unable to open %s for input...\n", file_name);
    std::exit(1);
}

}  // namespace

// The arrays come from calloc, so every field the file does not give (light
// levels, colours, visibility, normals, screen values) starts at 0.
const char* parse_scene(FILE* file, Scene& out) {
    out = Scene{};
    Scene s{};
    const char* failure = read_points(file, s);
    if (!failure) failure = read_triangles(file, s);
    if (failure) {
        std::free(s.points);
        std::free(s.triangles);
        return failure;
    }
    out = s;
    return nullptr;
}

void load_scene(const char* file_name) {
    FILE* file = std::fopen(file_name, "r");
    if (!file) refuse_unopened(file_name);
    const char* failure = parse_scene(file, scene);
    // A directory opens for reading on some systems, but every read of it
    // fails; a file that cannot be read is refused as one that cannot be
    // opened, not taken for an empty or broken scene.
    const bool unreadable = failure && std::ferror(file);
    std::fclose(file);
    if (unreadable) refuse_unopened(file_name);
    if (failure) {
        std::fputs(failure, stderr);
        std::exit(1);
    }
}
