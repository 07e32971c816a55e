// The import library's file access, kept to the model's own folder: a model
// names other files (a glTF buffer, an OBJ material library, textures) and
// must not make us read anything else of the machine.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <assimp/DefaultIOSystem.h>

#include "reading.h"

namespace {

// The canonical form of path, every symlink followed; "" when it does not exist.
std::string real_path(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return "";
    std::string out = resolved;
    std::free(resolved);
    return out;
}

std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

// Assimp composes a reference as the model's folder (as given) followed by
// the name in the file; the message shows the name as the file wrote it.
struct ConfinedIO : Assimp::DefaultIOSystem {
    std::string model_real;    // the model's canonical path
    std::string folder_given;  // the model's folder as given, with a trailing '/'
    std::string folder_real;   // its canonical form, with a trailing '/'
    std::string* refusal;      // where the first refusal goes

    // True when the library may have name; otherwise the refusal is noted.
    bool allowed(const char* name) const {
        const std::string real = real_path(name);
        if (real.empty()) return true;  // missing: the library copes as it does with any missing file
        const bool inside = !folder_real.empty() && real.compare(0, folder_real.size(), folder_real) == 0;
        if (real != model_real && !inside) return refuse(name, "which is outside the model's folder");
        struct stat info {};
        if (stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return refuse(name, "which is not a regular file");
        return true;
    }

    bool refuse(const std::string& name, const char* why) const {
        std::string shown = name.compare(0, folder_given.size(), folder_given) == 0 ? name.substr(folder_given.size()) : name;
        if (refusal->empty()) *refusal = "refers to " + shown + ", " + why;
        return false;
    }

    bool Exists(const char* name) const override { return allowed(name) && DefaultIOSystem::Exists(name); }

    Assimp::IOStream* Open(const char* name, const char* mode) override {
        return allowed(name) ? DefaultIOSystem::Open(name, mode) : nullptr;
    }
};

}  // namespace

std::string check_regular_file(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return "is a directory";
    if (!S_ISREG(info.st_mode)) return std::string("is not a regular file (") + kind_of(info.st_mode) + ")";
    // Readable? A regular file opens at once.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    return "";
}

Assimp::IOSystem* confined_io_system(const std::string& model_path, std::string& refusal) {
    auto* io = new ConfinedIO;
    io->model_real = real_path(model_path);
    const std::string folder = folder_of(model_path);
    io->folder_given = folder == "/" ? folder : folder + "/";
    io->folder_real = real_path(folder);
    if (!io->folder_real.empty() && io->folder_real != "/") io->folder_real += "/";
    io->refusal = &refusal;
    return io;
}
