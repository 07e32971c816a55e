// Reads the scene file into points and triangles, refusing a bad file with its message.
#include "scene.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

constexpr bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// is_space for each byte, looked up where the blanks between numbers are skipped.
constexpr std::array<bool, 256> space_table = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = is_space(c);
    return table;
}();

constexpr bool is_digit(int c) { return static_cast<unsigned>(c - '0') < 10; }

// The file is read in large chunks into one buffer and parsed there; a
// number may run across the end of a chunk, so only the chunk in hand is
// kept and an endless stream (a pipe, a FIFO) needs no more memory than a
// file does. 128 KiB takes every example scene in one read. A 0 after the
// chunk's last character ends every scan of digits or blanks without a
// test of the chunk's end on each character.
constexpr std::size_t chunk_size = 1 << 17;
char chunk[chunk_size + 1];

struct Input {
    FILE* file;          // the stream, or nullptr for a text in memory
    const char* text;    // the rest of a text in memory, not yet in the chunk
    const char* text_end;
    const char* at;      // the next character in the chunk
    const char* end;     // past the last character in hand; *end is 0
    bool ended;          // the end of the input was reached, or a read failed
};

Input start_input(FILE* file, const char* text, std::size_t size) {
    chunk[0] = '\0';
    return Input{file, text, text + size, chunk, chunk, false};
}

// The next chunk into the buffer; false at the end of the input or on a
// failed read (the stream's error flag tells which). On a pipe or FIFO fread
// waits until the chunk is full or the writer has closed its end.
bool refill(Input& in) {
    if (in.ended) return false;
    std::size_t got = 0;
    if (in.file) {
        got = std::fread(chunk, 1, chunk_size, in.file);
        in.ended = got < chunk_size;
    } else {
        const std::size_t rest = static_cast<std::size_t>(in.text_end - in.text);
        got = rest < chunk_size ? rest : chunk_size;
        std::memcpy(chunk, in.text, got);
        in.text += got;
        in.ended = in.text == in.text_end;
    }
    chunk[got] = '\0';
    in.at = chunk;
    in.end = chunk + got;
    return got > 0;
}

// The character in hand without taking it, or EOF.
inline int peek(Input& in) {
    if (in.at == in.end && !refill(in)) return EOF;
    return static_cast<unsigned char>(*in.at);
}

// Takes the character in hand and gives the one after it.
inline int next(Input& in) {
    ++in.at;
    return peek(in);
}

// White space from the chunk in hand on; stops at the 0 after the chunk.
inline void skip_space_in_chunk(Input& in) {
    const char* at = in.at;
    while (space_table[static_cast<unsigned char>(*at)]) ++at;
    in.at = at;
}

// White space that reaches the end of the chunk: the next chunks.
[[gnu::noinline]] void skip_space_across(Input& in) {
    while (in.at == in.end && refill(in)) skip_space_in_chunk(in);
}

// The trailing blank of "%d " and "%f ": white space after a number is skipped.
inline void skip_space(Input& in) {
    skip_space_in_chunk(in);
    if (in.at == in.end) skip_space_across(in);
}

// True when a token scanned from the chunk's characters up to at has ended
// there: at is a character of the chunk, or the input ends with the chunk.
bool ends_in_chunk(const Input& in, const char* at) { return at < in.end || in.ended; }

// The digits from at on, read into w (which wraps after 19 of them: callers
// count the digits and refuse that many); returns the first character after
// them.
inline const char* scan_digits(const char* at, std::uint64_t& w) {
    for (; is_digit(*at); ++at) w = w * 10 + static_cast<std::uint64_t>(*at - '0');
    return at;
}

// The common integer at once: a sign and at most 9 digits that end within the
// chunk in hand, so that no ceiling is reached. False (nothing taken) for
// anything else, which the character by character reading decides.
inline bool quick_integer(Input& in, std::int64_t& out) {
    const char* at = in.at;
    const bool negative = *at == '-';
    if (*at == '+' || *at == '-') ++at;
    const char* const first = at;
    std::uint64_t value = 0;
    at = scan_digits(at, value);
    if (at == first || at - first > 9 || !ends_in_chunk(in, at)) return false;
    in.at = at;
    out = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return true;
}

// An integer character by character, across chunks and up to its ceiling.
[[gnu::noinline]] bool read_integer_slowly(Input& in, std::int64_t& out) {
    int c = peek(in);
    bool negative = c == '-';
    if (c == '+' || c == '-') c = next(in);
    if (!is_digit(c)) return false;
    std::int64_t value = 0;
    for (; is_digit(c); c = next(in)) {
        if (value < integer_ceiling) value = value * 10 + (c - '0');
    }
    out = negative ? -value : value;
    skip_space(in);
    return true;
}

// As "%d ": white space, an optional sign and decimal digits, then white
// space. False when no digit is there (out is left alone).
inline bool read_integer(Input& in, std::int64_t& out) {
    skip_space(in);
    if (!quick_integer(in, out)) return read_integer_slowly(in, out);
    skip_space(in);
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
int take_mantissa_digits(Input& in, int& c, Decimal& d, bool before_point) {
    int count = 0;
    for (; is_digit(c); c = next(in)) {
        add_digit(d, c, before_point);
        if (count < 2) ++count;
    }
    return count;
}

// The digits of an exponent, up to its ceiling; false when there are none.
bool take_exponent(Input& in, int& c, std::int64_t& exponent) {
    bool negative = c == '-';
    if (c == '+' || c == '-') c = next(in);
    if (!is_digit(c)) return false;
    exponent = 0;
    for (; is_digit(c); c = next(in)) {
        if (exponent < exponent_ceiling) exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
    return true;
}

// Reads a decimal real: an optional sign, digits with an optional point, an
// optional exponent. "inf", "nan", hexadecimal and an exponent mark without
// digits are no number. c ends on the next character, not yet taken.
bool take_decimal(Input& in, Decimal& d) {
    int c = peek(in);
    d.negative = c == '-';
    if (c == '+' || c == '-') c = next(in);
    const bool starts_with_zero = c == '0';
    int digits = take_mantissa_digits(in, c, d, true);
    const bool lone_zero = digits == 1 && starts_with_zero;
    if (c == '.') {
        c = next(in);
        digits += take_mantissa_digits(in, c, d, false);
    } else if (lone_zero && (c == 'x' || c == 'X')) {
        return false;
    }
    if (digits == 0) return false;
    if (c != 'e' && c != 'E') return true;
    c = next(in);
    std::int64_t exponent = 0;
    if (!take_exponent(in, c, exponent)) return false;
    d.power += exponent;
    return true;
}

// Powers of ten that a float32 holds exactly: 10^10 is 2^10 times 5^10, and
// 5^10 = 9765625 fits in 24 bits.
constexpr double exact_powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
constexpr std::uint64_t exact_whole_limit = 1 << 24;  // every whole number below it is a float32
constexpr int exact_power_limit = 10;
constexpr int quick_digits = 19;  // digits that always fit a 64-bit whole number

// The value w times 10^k (w >= 1) without strtof when w below 2^24 and
// 10^|k| for |k| <= 10 are float32 values exactly: then it is one product or
// quotient of two float32 values, and done in double and stored to float it
// is rounded correctly to float32 (a double's 53 bits are more than twice 24
// plus 2, so its own rounding cannot move the float's; a product is even
// exact in double). The result lies between 10^-10 and 10^17, far from the
// float range's ends. False when w or k is too large for that.
inline bool exact_short_value(std::uint64_t w, std::int64_t k, bool negative, float& out) {
    const bool short_already = w < exact_whole_limit && k >= -exact_power_limit && k <= exact_power_limit;
    for (; !short_already && w % 10 == 0; w /= 10) ++k;  // 1.500000000 is 15 times 10^-1
    if (w >= exact_whole_limit || k < -exact_power_limit || k > exact_power_limit) return false;
    const double whole = static_cast<double>(w);
    const double value = k < 0 ? whole / exact_powers[-k] : whole * exact_powers[k];
    out = static_cast<float>(negative ? -value : value);
    return true;
}

// The cut decimal through exact_short_value when its digits fit.
bool short_decimal_value(const Decimal& d, float& out) {
    if (d.rest_not_zero || d.count > quick_digits) return false;
    std::uint64_t w = 0;
    for (int i = 0; i < d.count; ++i) w = w * 10 + static_cast<std::uint64_t>(d.digits[i] - '0');
    return exact_short_value(w, d.power - d.count, d.negative, out);
}

// Writes "-0.DIGITSe-POWER" (at most) into text for strtof.
void write_decimal_text(const Decimal& d, char* text) {
    char* at = text;
    if (d.negative) *at++ = '-';
    *at++ = '0';
    *at++ = '.';
    for (int i = 0; i < d.count; ++i) *at++ = d.digits[i];
    *at++ = 'e';
    std::int64_t power = d.power > power_bound ? power_bound : d.power < -power_bound ? -power_bound : d.power;
    if (power < 0) *at++ = '-';
    if (power < 0) power = -power;
    char reversed[24];
    int length = 0;
    do {
        reversed[length++] = static_cast<char>('0' + power % 10);
        power /= 10;
    } while (power > 0);
    while (length > 0) *at++ = reversed[--length];
    *at = '\0';
}

// The decimal rounded once to the nearest float32.
float decimal_value(Decimal& d) {
    if (d.count == 0) return d.negative ? -0.0f : 0.0f;
    float value = 0.0f;
    if (short_decimal_value(d, value)) return value;
    if (d.rest_not_zero) d.digits[d.count++] = '1';
    char text[kept_digits + 32];
    write_decimal_text(d, text);
    return std::strtof(text, nullptr);
}

// The common real at once: a decimal whose text ends within the chunk in
// hand, with at most 19 digits and an exponent of at most 4 digits, that
// exact_short_value converts. False (nothing taken) for anything else, which
// the character by character reading decides.
inline bool quick_real(Input& in, float& out) {
    const char* at = in.at;
    const bool negative = *at == '-';
    if (*at == '+' || *at == '-') ++at;
    std::uint64_t w = 0;
    const char* const first = at;
    at = scan_digits(at, w);
    const long whole_digits = at - first;
    long point_digits = 0;
    if (*at == '.') {
        const char* const point = at + 1;
        at = scan_digits(point, w);
        point_digits = at - point;
    } else if (whole_digits == 1 && *first == '0' && (*at == 'x' || *at == 'X')) {
        return false;
    }
    if (whole_digits + point_digits == 0 || whole_digits + point_digits > quick_digits) return false;
    std::int64_t k = -point_digits;
    if (*at == 'e' || *at == 'E') {
        ++at;
        const bool negative_exponent = *at == '-';
        if (*at == '+' || *at == '-') ++at;
        const char* const exponent_start = at;
        std::uint64_t exponent = 0;
        at = scan_digits(at, exponent);
        if (at == exponent_start || at - exponent_start > 4) return false;
        k += negative_exponent ? -static_cast<std::int64_t>(exponent) : static_cast<std::int64_t>(exponent);
    }
    if (!ends_in_chunk(in, at)) return false;
    float value = negative ? -0.0f : 0.0f;
    if (w != 0 && !exact_short_value(w, k, negative, value)) return false;
    in.at = at;
    out = value;
    return true;
}

// A real character by character, across chunks and however long, cut to
// its decimal form and converted.
[[gnu::noinline]] bool read_real_slowly(Input& in, float& out) {
    Decimal d;
    d.negative = false;
    d.count = 0;
    d.rest_not_zero = false;
    d.power = 0;
    if (!take_decimal(in, d)) return false;
    float value = decimal_value(d);
    // From FLT_MAX plus half its last step on, the value rounds to infinity.
    if (std::isinf(value)) return false;
    out = value;
    skip_space(in);
    return true;
}

// As "%f " into a float32, decimal only, rounded once from the decimal value
// to the nearest float32. A value too large for a float32 is a failed
// conversion: every coordinate and reflectance is finite.
inline bool read_real(Input& in, float& out) {
    skip_space(in);
    if (!quick_real(in, out)) return read_real_slowly(in, out);
    skip_space(in);
    return true;
}

// The point count and the points. A count that cannot be read stays 0; a
// count of 0 or below has nothing to allocate and is refused as such.
const char* read_points(Input& in, Scene& s) {
    std::int64_t count = 0;
    read_integer(in, count);
    if (count > max_points) return too_many_points;
    if (count <= 0) return malloc_failed;
    s.points = static_cast<Point*>(std::calloc(static_cast<std::size_t>(count), sizeof(Point)));
    if (!s.points) return malloc_failed;
    s.num_points = static_cast<std::int16_t>(count);
    for (int i = 0; i < s.num_points; ++i) {
        Point& p = s.points[i];
        if (!(read_real(in, p.x) && read_real(in, p.y) && read_real(in, p.z))) return input_error;
    }
    return nullptr;
}

// One triangle: three point numbers counted from 1 and a reflectance, which
// is clamped to 0..1 and scaled to a byte, truncating (0.999 gives 254).
const char* read_triangle(Input& in, std::int16_t num_points, Triangle& t) {
    std::int64_t corner[3] = {0, 0, 0};
    float r = 0.0f;
    if (!(read_integer(in, corner[0]) && read_integer(in, corner[1]) && read_integer(in, corner[2]) &&
          read_real(in, r)))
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
const char* read_triangles(Input& in, Scene& s) {
    std::int64_t count = 0;
    read_integer(in, count);
    if (count > max_triangles) return too_many_triangles;
    if (count <= 0) return malloc_failed;
    s.triangles = static_cast<Triangle*>(std::calloc(static_cast<std::size_t>(count), sizeof(Triangle)));
    if (!s.triangles) return malloc_failed;
    s.num_triangles = static_cast<std::int16_t>(count);
    for (int i = 0; i < s.num_triangles; ++i) {
        if (const char* failure = read_triangle(in, s.num_points, s.triangles[i])) return failure;
    }
    return nullptr;
}

// The arrays come from calloc, so every field the file does not give (light
// levels, colours, visibility, normals, screen values) starts at 0.
const char* parse_input(Input& in, Scene& out) {
    out = Scene{};
    Scene s{};
    const char* failure = read_points(in, s);
    if (!failure) failure = read_triangles(in, s);
    if (failure) {
        std::free(s.points);
        std::free(s.triangles);
        return failure;
    }
    out = s;
    return nullptr;
}


[[noreturn]] void refuse_unopened(const char* file_name) {
    std::fprintf(stderr, "unable to open %s for input...\n", file_name);
    std::exit(1);
}

}  // namespace

const char* parse_scene(FILE* file, Scene& out) {
    Input in = start_input(file, nullptr, 0);
    return parse_input(in, out);
}

const char* parse_scene_text(const char* text, std::size_t size, Scene& out) {
    Input in = start_input(nullptr, text, size);
    return parse_input(in, out);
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
