// Reads the scene file into points and triangles, refusing a bad file with its message.
#include "scene.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// The smallest magnitude that rounds to infinity as a float32: FLT_MAX plus
// half its last step. Anything below it rounds to a finite float.
constexpr double float_overflow = 0x1.ffffffp+127;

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

// Appends digits to text; returns how many there were. c is left on the
// first character after them.
int take_digits(FILE* file, int& c, std::string& text) {
    int count = 0;
    for (; is_digit(c); c = std::getc(file), ++count) text.push_back(static_cast<char>(c));
    return count;
}

// Collects the text of a decimal real: an optional sign, digits with an
// optional point, an optional exponent. "inf", "nan", hexadecimal and an
// exponent mark without digits are no number. c ends on the next character.
bool take_decimal(FILE* file, int& c, std::string& text) {
    c = std::getc(file);
    if (c == '+' || c == '-') {
        text.push_back(static_cast<char>(c));
        c = std::getc(file);
    }
    std::size_t mantissa_start = text.size();
    int digits = take_digits(file, c, text);
    bool leading_zero_only = digits == 1 && text[mantissa_start] == '0';
    if (c == '.') {
        text.push_back('.');
        c = std::getc(file);
        digits += take_digits(file, c, text);
        leading_zero_only = false;
    }
    if (digits == 0 || (leading_zero_only && (c == 'x' || c == 'X'))) return false;
    if (c != 'e' && c != 'E') return true;
    text.push_back('e');
    c = std::getc(file);
    if (c == '+' || c == '-') {
        text.push_back(static_cast<char>(c));
        c = std::getc(file);
    }
    return take_digits(file, c, text) > 0;
}

// As "%f " into a float32, decimal only. A value too large for a float32 is
// a failed conversion: every coordinate and reflectance is finite.
bool read_real(FILE* file, float& out) {
    skip_space(file);
    std::string text;
    int c = EOF;
    bool ok = take_decimal(file, c, text);
    unread(c, file);
    if (!ok) return false;
    double value = std::strtod(text.c_str(), nullptr);
    if (!(std::fabs(value) < float_overflow)) return false;
    // Between FLT_MAX and the overflow bound the value rounds to FLT_MAX.
    if (value > FLT_MAX) value = FLT_MAX;
    if (value < -FLT_MAX) value = -FLT_MAX;
    out = static_cast<float>(value);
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
