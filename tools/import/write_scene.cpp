// Writing the scene file: text that reads back to the same floats, put in
// place only once it is complete.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "import.h"

namespace {

// A line of the scene file: a point's three numbers or a face's four.
constexpr std::size_t line_size = 128;

// The nearest double to the number from begin to end. from_chars refuses
// (and leaves read as it was) where the double is subnormal; strtod does
// not.
double nearest_double(const char* begin, const char* end) {
    double read = 0.0;
    if (std::from_chars(begin, end, read).ec == std::errc()) return read;
    char text[40] = {};
    std::memcpy(text, begin, std::min<std::size_t>(static_cast<std::size_t>(end - begin), sizeof text - 1));
    return std::strtod(text, nullptr);
}

// True when text reads back to value as the loader reads a real: the
// nearest double, then rounded to float.
bool reads_back(const char* begin, const char* end, float value) {
    const float back = static_cast<float>(nearest_double(begin, end));
    return std::memcmp(&back, &value, sizeof value) == 0;
}

// The significant digits of value's shortest form that reads back alone to
// the same float.
int shortest_digits(float value) {
    char text[32];
    const char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
    int digits = 0;
    for (const char* c = text; c != end && *c != 'e'; ++c) digits += *c >= '0' && *c <= '9';
    return digits;
}

// True for the floats whose shortest "%g" form read through a double can
// have a digit fewer than their shortest form read as a float alone: the
// subnormal ones, and one other (found by trying every float), where the
// double lands exactly halfway between two floats and rounds to this one.
bool may_read_back_shorter(float value) {
    const float magnitude = std::fabs(value);
    return magnitude < FLT_MIN || magnitude == 0x1.5c87fcp-84f;
}

// Puts the shortest "%g" form of value that reads back to the very same
// float at at, and returns its end; nine significant digits always do, as
// they tell every pair of floats apart. The search starts at the length of
// the shortest form that reads back as a float alone (a digit below it for
// the few floats where reading through a double can take a shorter one).
char* put_real(char* at, float value) {
    const int shortest = shortest_digits(value);
    for (int digits = std::max(1, may_read_back_shorter(value) ? shortest - 1 : shortest);; ++digits) {
        char* end = std::to_chars(at, at + 32, value, std::chars_format::general, digits).ptr;
        if (digits >= 9 || reads_back(at, end, value)) return end;
    }
}

char* put_count(char* at, std::size_t value) { return std::to_chars(at, at + 24, value).ptr; }

bool put_line(std::FILE* file, const char* line, const char* end) {
    return std::fwrite(line, 1, static_cast<std::size_t>(end - line), file) == static_cast<std::size_t>(end - line);
}

bool print_point(std::FILE* file, const float* p) {
    char line[line_size];
    char* at = put_real(line, p[0]);
    *at++ = ' ';
    at = put_real(at, p[1]);
    *at++ = ' ';
    at = put_real(at, p[2]);
    *at++ = '\n';
    return put_line(file, line, at);
}

bool print_face(std::FILE* file, const Face& face) {
    char line[line_size];
    char* at = line;
    for (std::uint32_t v : face.v) {
        at = put_count(at, std::size_t{v} + 1);  // the file counts points from 1
        *at++ = ' ';
    }
    at = put_real(at, face.reflectance);
    *at++ = '\n';
    return put_line(file, line, at);
}

bool print_count(std::FILE* file, std::size_t count) {
    char line[line_size];
    char* at = put_count(line, count);
    *at++ = '\n';
    return put_line(file, line, at);
}

// Gives the file the mode a newly created one would get (mkstemp makes 0600).
void usual_mode(int fd) {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

std::string failure(const std::string& temp) {
    std::string why = std::strerror(errno);
    unlink(temp.c_str());
    end_guard();
    return why;
}

}  // namespace

bool print_scene(const Mesh& mesh, std::FILE* file) {
    bool ok = print_count(file, point_count(mesh));
    for (std::size_t p = 0; ok && p < point_count(mesh); ++p) ok = print_point(file, &mesh.xyz[3 * p]);
    ok = ok && print_count(file, mesh.faces.size());
    for (std::size_t f = 0; ok && f < mesh.faces.size(); ++f) ok = print_face(file, mesh.faces[f]);
    return ok;
}

std::string write_scene(const Mesh& mesh, const std::string& path) {
    // Beside the output, so the rename stays on one file system and is atomic.
    std::string temp = hidden_temporary_pattern(path);
    int fd = make_guarded_temporary(temp);
    if (fd < 0) return std::strerror(errno);
    usual_mode(fd);
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        close(fd);
        return failure(temp);
    }
    errno = 0;
    bool written = print_scene(mesh, file) && std::fflush(file) == 0;
    if (!written && errno == 0) errno = EIO;
    int saved = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (!written) {
        errno = saved;
        return failure(temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) return failure(temp);
    end_guard();
    return "";
}
