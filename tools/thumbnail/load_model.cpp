// The model of a thumbnail: a mesh file converted by kelver-import exactly as
// kelver converts it, or a scene file, read into kelver's scene.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/driver.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "thumbnail.h"

namespace {

std::string failure(const char* path, const std::string& why) {
    return std::string("kelver-thumbnail: ") + path + ": " + why;
}

// The last line of text that is not empty, without its line end.
std::string last_line(const std::string& text) {
    std::size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return "";
    std::size_t start = text.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end + 1 - start);
}

// Everything written to the descriptor since it was made.
std::string read_back(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// The converter reports what it read, joined and simplified on standard
// error; a thumbnailer is to be silent when it succeeds and say one line
// when it fails. Standard error (ours and the converter's, which inherits
// it) goes to an anonymous file for the conversion; only its last line, the
// converter's error, is passed on. In memory, as a sandbox may give no
// writable folder. Notes the conversion holds for later are told into it
// too.
std::string convert_quietly(const char* path, std::string& scene_text) {
    const int kept = memfd_create("kelver-thumbnail-notes", MFD_CLOEXEC);
    const int saved_error = kept >= 0 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    if (saved_error < 0 || dup2(kept, STDERR_FILENO) < 0) {
        if (kept >= 0) close(kept);
        if (saved_error >= 0) close(saved_error);
        return failure(path, std::string("cannot run kelver-import: ") + std::strerror(errno));
    }
    const bool converted = convert_mesh_file(path, scene_text);
    tell_start_up_notes();  // what the conversion held back for after a banner we do not print
    dup2(saved_error, STDERR_FILENO);
    close(saved_error);
    std::string said = last_line(read_back(kept));
    close(kept);
    if (converted) return "";
    // The converter names the file itself; a message of the converter's
    // caller names kelver, which is this program here.
    if (said.rfind("kelver: ", 0) == 0) said = "kelver-thumbnail: " + said.substr(8);
    return said.empty() ? failure(path, "kelver-import could not convert it") : said;
}

// A scene file: only a regular file is read (a FIFO would wait for ever).
std::string load_scene_file(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failure(path, std::strerror(errno));
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return failure(path, S_ISDIR(status.st_mode) ? "is a directory" : "is not a regular file");
    }
    std::FILE* file = fdopen(fd, "r");
    if (!file) {
        close(fd);
        return failure(path, std::strerror(errno));
    }
    const char* why = parse_scene(file, scene);
    std::fclose(file);
    return why ? failure(path, last_line(why)) : "";
}

}  // namespace

std::string load_thumbnail_model(const char* path) {
    if (!is_mesh_file_name(path)) return load_scene_file(path);
    std::string text;
    std::string why = convert_quietly(path, text);
    if (!why.empty()) return why;
    // The converter writes only scenes the loader takes whole.
    if (const char* failed = parse_scene_text(text.data(), text.size(), scene)) return failure(path, last_line(failed));
    return "";
}
