// The shared pieces of the fuzz targets.
#include "harness.h"

#include <csetjmp>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// Armed while run_contained runs its body.
std::jmp_buf* exit_target = nullptr;
int contained_status = 0;  // the status the contained run exited with

void to_dev_null(int fd) {
    int null_fd = open("/dev/null", O_RDWR);
    require(null_fd >= 0, "cannot open /dev/null");
    dup2(null_fd, fd);
    close(null_fd);
}

}  // namespace

// The linker sends every call of exit here (-Wl,--wrap=exit); outside a
// contained run, libFuzzer's own exits end the process as usual.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (!exit_target) __real_exit(status);
    std::jmp_buf* target = exit_target;
    exit_target = nullptr;
    contained_status = status;
    std::longjmp(*target, 1);
}

void quiet_console() {
    std::fflush(stdout);
    to_dev_null(STDIN_FILENO);
    to_dev_null(STDOUT_FILENO);
    setenv("KELVER_VIDEO", "none", 1);
    unsetenv("KELVER_CAPTURE");
    platform_init("fuzz");
}

FILE* open_bytes(const std::uint8_t* data, std::size_t size) {
    // fmemopen wants a writable pointer even for reading; the bytes are not
    // changed in mode "r". No bytes at all still need an address.
    static std::uint8_t nothing = 0;
    FILE* stream = fmemopen(size ? const_cast<std::uint8_t*>(data) : &nothing, size, "r");
    require(stream != nullptr, "fmemopen failed");
    setvbuf(stream, nullptr, _IOFBF, size + 1);
    return stream;
}

int run_contained(void (*body)()) {
    std::jmp_buf target;
    if (setjmp(target) != 0) return contained_status;
    exit_target = &target;
    body();
    exit_target = nullptr;
    return no_exit;
}

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
