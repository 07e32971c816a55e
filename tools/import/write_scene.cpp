// Writing the scene file: text that reads back to the same floats, put in
// place only once it is complete.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "import.h"

namespace {

// The loader's reading of a real: the nearest double, then rounded to float.
float read_back(const char* text) { return static_cast<float>(std::strtod(text, nullptr)); }

// The shortest "%g" form that reads back to the very same float; nine
// significant digits always do, as they tell every pair of floats apart.
bool print_real(std::FILE* file, float value, char after) {
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        const float back = read_back(text);
        if (std::memcmp(&back, &value, sizeof value) == 0) break;
    }
    return std::fprintf(file, "%s%c", text, after) > 0;
}

bool print_point(std::FILE* file, const float* p) {
    return print_real(file, p[0], ' ') && print_real(file, p[1], ' ') && print_real(file, p[2], '\n');
}

bool print_face(std::FILE* file, const Face& face) {
    // The file counts points from 1.
    return std::fprintf(file, "%u %u %u ", face.v[0] + 1, face.v[1] + 1, face.v[2] + 1) > 0 &&
           print_real(file, face.reflectance, '\n');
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
    bool ok = std::fprintf(file, "%zu\n", point_count(mesh)) > 0;
    for (std::size_t p = 0; ok && p < point_count(mesh); ++p) ok = print_point(file, &mesh.xyz[3 * p]);
    ok = ok && std::fprintf(file, "%zu\n", mesh.faces.size()) > 0;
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
