// Capture faults in whole runs: a full disk, a file size limit, a folder where
// no file can be made, a name that is a symlink, and runs ended by signals.
// Whatever happens, a capture name holds its old file or a whole new one.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/png_image.h"
#include "support/run_program.h"

#ifdef KELVER_HAVE_GIF
#include <gif_lib.h>
#endif

namespace {

const std::string old_bytes = "an older capture, kept whole until a new one is complete\n";
const std::string victim_bytes = "root:x:0:0:root:/root:/bin/sh\n";

// What the capture name holds before the run.
enum class Before { old_file, symlink_to_victim };

// What the folder holds afterwards.
enum class After {
    old_kept,      // the name holds its old bytes; no new file beside it
    whole_file,    // the name is a regular file holding a whole capture; the victim is untouched
    some_frames,   // per-frame: f001.. whole, then the first missing; at least min_frames
};

struct FaultCase {
    const char* name;
    const char* capture;  // in the row's folder: x.png, f%03d.png or x.gif
    Before before;
    long size_limit;      // RLIMIT_FSIZE for the run; 0 none
    const char* scene;
    const char* script;
    int signal_number;    // 0: the run ends by itself; else sent once frames are being written
    const char* ready;    // with a signal: "staged" (rendering began), "grown" (frames reach the file), "told" (stderr)
    int status;
    const char* err;      // DIR stands for the folder, * for any text; null: not checked
    bool report;          // the frame-rate line is printed
    After after;
    int min_frames;       // some_frames only
};

// Text against a pattern in which * stands for any run of characters.
bool matches(const std::string& text, const std::string& pattern) {
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) return text == pattern;
    const std::string head = pattern.substr(0, star), rest = pattern.substr(star + 1);
    if (text.compare(0, head.size(), head) != 0) return false;
    for (std::size_t at = head.size(); at <= text.size(); ++at)
        if (matches(text.substr(at), rest)) return true;
    return false;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void write_bytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool is_symlink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string frame_path(const std::string& dir, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%03d.png", number);
    return dir + name;
}

// The capture name the row's first file goes to.
std::string first_name(const FaultCase& c, const std::string& dir) {
    return std::string(c.capture).find('%') != std::string::npos ? frame_path(dir, 1) : dir + "/" + c.capture;
}

bool whole_capture(const std::string& path) {
#ifdef KELVER_HAVE_GIF
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".gif") == 0) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
        if (!gif) return false;
        const bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 && read_file(path).back() == ';';
        DGifCloseFile(gif, &error);
        return ok;
    }
#endif
    PngImage image;
    return read_png(path, image) && image.width == 320 && image.height == 200 && !image.indices.empty();
}

// The file left where temporary ones are made, other than the row's own.
std::vector<std::string> hidden_files(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string()[0] == '.') found.push_back(entry.path().string());
    return found;
}

// The name before the run: an old capture, or a symlink to a file that must
// not be written through it.
void prepare(const FaultCase& c, const std::string& dir) {
    const std::string name = first_name(c, dir);
    if (c.before == Before::old_file) {
        write_bytes(name, old_bytes);
        return;
    }
    write_bytes(dir + "/passwd", victim_bytes);
    ASSERT_EQ(symlink((dir + "/passwd").c_str(), name.c_str()), 0);
}

// Runs kelver for the row, under its size limit (SIGXFSZ ignored, so the
// write fails with EFBIG instead of killing the program).
ProgramResult run_case(const FaultCase& c, const std::string& dir) {
    const std::vector<std::string> args = {source_path(std::string("examples/") + c.scene)};
    const std::vector<std::string> env = {"KELVER_CAPTURE=" + dir + "/" + c.capture};
    const std::string first = first_name(c, dir);
    rlimit old_limit {};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    const sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
    if (c.size_limit) {
        const rlimit limit {static_cast<rlim_t>(c.size_limit), old_limit.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ProgramResult run;
    if (!c.signal_number) {
        run = run_kelver(args, c.script, env);
    } else {
        const std::string ready = c.ready;
        // The files the capture may be writing: a temporary one, or (were
        // it written in place) the name itself once it no longer holds the
        // old bytes.
        const auto is_ready = [&](const ProgramResult& so_far) {
            if (ready == "told") return so_far.err.find("cannot write") != std::string::npos;
            std::vector<std::string> written = staged_files(first);
            if (read_file(first) != old_bytes) written.push_back(first);
            if (ready == "staged") return !written.empty();
            struct stat info {};
            for (const std::string& file : written)
                if (stat(file.c_str(), &info) == 0 && info.st_size > 20000) return true;
            return false;
        };
        run = run_kelver_signalled(args, c.script, env, is_ready, c.signal_number);
    }
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    return run;
}

void check_after(const FaultCase& c, const std::string& dir, const ProgramResult& run) {
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.err) {
        EXPECT_TRUE(matches(run.err, replaced(c.err, "DIR", dir))) << run.err;
    }
    EXPECT_EQ(run.out.find("frames / second") != std::string::npos, c.report) << "the run ends as usual";
    const std::string name = first_name(c, dir);
    switch (c.after) {
    case After::old_kept:
        EXPECT_TRUE(read_file(name) == old_bytes) << "the old capture is untouched";
        break;
    case After::whole_file:
        EXPECT_FALSE(is_symlink(name)) << "the link is replaced";
        EXPECT_TRUE(whole_capture(name));
        EXPECT_TRUE(read_file(dir + "/passwd") == victim_bytes) << "the link's target is not written";
        break;
    case After::some_frames: {
        int frames = 0;
        while (std::filesystem::exists(frame_path(dir, frames + 1))) ++frames;
        EXPECT_GE(frames, c.min_frames);
        for (int number = 1; number <= frames; ++number)
            EXPECT_TRUE(whole_capture(frame_path(dir, number))) << "frame " << number;
        break;
    }
    }
    // A killed run may leave its temporary file; every other end removes it.
    const bool killed = c.signal_number && run.status == 128 + c.signal_number;
    if (!killed) {
        EXPECT_TRUE(hidden_files(dir).empty()) << hidden_files(dir)[0];
    }
}

// Each row in a folder of its own, which setup makes ready: at least the
// name as it was before the run (prepare).
void run_rows(const std::vector<FaultCase>& cases, const std::string& folder,
              const std::function<void(const FaultCase&, const std::string&)>& setup) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const FaultCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string dir = temp_dir() + "/" + folder + std::to_string(i);
        std::filesystem::create_directories(dir);
        setup(c, dir);
        if (testing::Test::HasFatalFailure()) return;
        check_after(c, dir, run_case(c, dir));
    }
}

constexpr const char* bounded = "max_frames 20\ngo\n";
constexpr const char* unbounded = "go\n";
constexpr const char* too_large = "kelver: KELVER_CAPTURE: cannot write DIR/x.png: File too large\n";
constexpr const char* gif_too_large =
    "kelver: KELVER_CAPTURE: cannot write DIR/x.gif: File too large; the GIF is not saved\n";
const std::string gif_too_large_then_break = std::string(gif_too_large) + "^C - aborting...\n";

// Rows that need nothing of the machine: a file size limit stands for a
// full disk, and the signals come from the test.
TEST(CaptureFaults, NameHoldsItsOldFileOrAWholeNewOne) {
    const std::vector<FaultCase> cases = {
        {"size limit, last screen", "x.png", Before::old_file, 800, "cube.scene", bounded, 0, "", 1, too_large,
         true, After::old_kept, 0},
        {"size limit, last screen, quit key", "x.png", Before::old_file, 800, "cube.scene", "go\nq", 0, "", 1,
         too_large, false, After::old_kept, 0},
        {"size limit, last screen, Ctrl-C", "x.png", Before::old_file, 800, "cube.scene", unbounded, SIGINT,
         "staged", 1, "kelver: KELVER_CAPTURE: cannot write DIR/x.png: File too large\n^C - aborting...\n", false,
         After::old_kept, 0},
        {"size limit, per frame", "f%03d.png", Before::old_file, 800, "cube.scene", bounded, 0, "", 1,
         "kelver: KELVER_CAPTURE: cannot write DIR/f001.png: File too large; no more frames are saved\n", true,
         After::old_kept, 0},
        {"symlink, last screen", "x.png", Before::symlink_to_victim, 0, "cube.scene", bounded, 0, "", 0, "", true,
         After::whole_file, 0},
        {"symlink, per frame", "f%03d.png", Before::symlink_to_victim, 0, "cube.scene", bounded, 0, "", 0, "", true,
         After::whole_file, 0},
        {"SIGKILL, last screen", "x.png", Before::old_file, 0, "cube.scene", unbounded, SIGKILL, "staged",
         128 + SIGKILL, nullptr, false, After::old_kept, 0},
#ifdef KELVER_HAVE_GIF
        {"size limit, GIF", "x.gif", Before::old_file, 10000, "torus.scene", bounded, 0, "", 1, gif_too_large, true,
         After::old_kept, 0},
        {"size limit, GIF, Ctrl-C", "x.gif", Before::old_file, 10000, "torus.scene", unbounded, SIGINT, "told", 1,
         gif_too_large_then_break.c_str(), false, After::old_kept, 0},
        {"symlink, GIF", "x.gif", Before::symlink_to_victim, 0, "cube.scene", bounded, 0, "", 0, "", true,
         After::whole_file, 0},
        {"SIGKILL, GIF", "x.gif", Before::old_file, 0, "cube.scene", unbounded, SIGKILL, "grown", 128 + SIGKILL,
         nullptr, false, After::old_kept, 0},
        {"SIGQUIT, GIF", "x.gif", Before::old_file, 0, "cube.scene", unbounded, SIGQUIT, "grown", 128 + SIGQUIT,
         nullptr, false, After::old_kept, 0},
        {"SIGPIPE, GIF", "x.gif", Before::old_file, 0, "cube.scene", unbounded, SIGPIPE, "grown", 128 + SIGPIPE,
         nullptr, false, After::old_kept, 0},
        {"SIGUSR1, GIF", "x.gif", Before::old_file, 0, "cube.scene", unbounded, SIGUSR1, "grown", 128 + SIGUSR1,
         nullptr, false, After::old_kept, 0},
        {"SIGALRM, GIF", "x.gif", Before::old_file, 0, "cube.scene", unbounded, SIGALRM, "grown", 128 + SIGALRM,
         nullptr, false, After::old_kept, 0},
#endif
    };
    run_rows(cases, "fault", [](const FaultCase& c, const std::string& dir) { prepare(c, dir); });
}

// ---- A small tmpfs ---------------------------------------------------------

// Mounts a 1 MiB tmpfs at dir; false when this machine does not let us.
bool mount_small_tmpfs(const std::string& dir) { return mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0; }

// Fills the file system of dir until about room bytes are left.
void leave_room(const std::string& dir, long room) {
    struct statvfs fs {};
    ASSERT_EQ(statvfs(dir.c_str(), &fs), 0);
    const long free_bytes = static_cast<long>(fs.f_bavail * fs.f_bsize);
    if (free_bytes > room) write_bytes(dir + "/filler", std::string(static_cast<std::size_t>(free_bytes - room), 'f'));
}

// A folder where no file can be made, though the old capture in it could
// be written in place: the folder's mount is read-only, and the file is
// bound over itself as a writable mount of its own.
bool make_read_only(const std::string& dir, const std::string& file) {
    return mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

constexpr long read_only = -1;

TEST(CaptureFaults, SmallTmpfs) {
    const std::string probe = temp_dir() + "/tmpfs-probe";
    std::filesystem::create_directories(probe);
    if (!mount_small_tmpfs(probe))
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "; it needs root): the size-limit rows of NameHoldsItsOldFileOrAWholeNewOne "
                        "take the same ways out";
    umount(probe.c_str());
    const std::vector<FaultCase> cases = {
        {"full disk, last screen", "x.png", Before::old_file, 0, "torus.scene", bounded, 0, "", 1,
         "kelver: KELVER_CAPTURE: cannot write DIR/x.png: No space left on device\n", true, After::old_kept, 0},
        {"full disk, per frame", "f%03d.png", Before::old_file, 0, "torus.scene", "max_frames 200\ngo\n", 0, "", 1,
         "kelver: KELVER_CAPTURE: cannot write DIR/f*.png: No space left on device; no more frames are saved\n",
         true, After::some_frames, 2},
#ifdef KELVER_HAVE_GIF
        {"full disk, GIF", "x.gif", Before::old_file, 0, "torus.scene", "max_frames 300\ngo\n", 0, "", 1,
         "kelver: KELVER_CAPTURE: cannot write DIR/x.gif: No space left on device; the GIF is not saved\n", true,
         After::old_kept, 0},
#endif
        {"read-only folder", "x.png", Before::old_file, 0, "cube.scene", bounded, 0, "", 1,
         "kelver: KELVER_CAPTURE: cannot create DIR/x.png: Read-only file system\n", false, After::old_kept, 0},
    };
    // A per-frame run is left room for more than the frames it encodes at
    // once, whose temporary files take the room together.
    const long room[] = {0, 400 * 1024,
#ifdef KELVER_HAVE_GIF
                         64 * 1024,
#endif
                         read_only};
    std::vector<std::string> mounts;
    run_rows(cases, "tmpfs", [&](const FaultCase& c, const std::string& dir) {
        const long left = room[&c - cases.data()];
        ASSERT_TRUE(mount_small_tmpfs(dir)) << std::strerror(errno);
        mounts.push_back(dir);
        prepare(c, dir);
        if (left != read_only) return leave_room(dir, left);
        const std::string file = first_name(c, dir);
        ASSERT_TRUE(make_read_only(dir, file)) << std::strerror(errno);
        mounts.push_back(file);
    });
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

}  // namespace
