// The installed thumbnailer entry as its real clients run it: in the sandbox
// GNOME's file manager gives thumbnailers (bubblewrap: /usr read-only, the
// model alone bound read-only under /tmp, an empty output folder, no
// network, no home), and through XFCE's tumbler on a private session bus,
// into the thumbnail cache. Each is skipped, saying why, where its tool
// cannot run here.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "import/fixtures.h"
#include "support/rgba_png.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// One install of this build for every test here.
const std::string& installed_prefix() {
    static const std::string prefix = [] {
        const std::string path = temp_dir() + "/thumbnailer-stage";
        ProgramResult install = run_program({CMAKE_COMMAND, "--install", KELVER_BUILD_DIR, "--prefix", path}, "");
        EXPECT_EQ(install.status, 0) << install.err;
        return path;
    }();
    return prefix;
}

// The keys of the entry's one group.
std::map<std::string, std::string> entry_keys() {
    std::map<std::string, std::string> keys;
    std::istringstream in(read_file(installed_prefix() + "/share/thumbnailers/kelver.thumbnailer"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "[Thumbnailer Entry]");
    while (std::getline(in, line))
        if (line.find('=') != std::string::npos) keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return keys;
}

std::set<std::string> split(const std::string& list, char separator) {
    std::set<std::string> items;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, separator);)
        if (!item.empty()) items.insert(item);
    return items;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Types of other formats that shared-mime-info gives endings the converter
// also reads: a Tgif drawing (.obj), a Nintendo 3DS game (.3ds), COBOL
// (.cob), a Godot scene (.scn), a Panasonic raw photo (.raw), a StarDivision
// mail and a Genesis game (.smd), and XML at large (.xml). And two the
// entry leaves to their own programs, as a file manager takes one
// thumbnailer a type: DXF drawings, mostly flat lines in which the converter
// finds no face, and Blender files, whose own thumbnailer shows the preview
// Blender saved in them (the converter reads only older Blender versions').
const std::set<std::string> other_formats = {
    "application/x-tgif",  "application/x-nintendo-3ds-rom",  "text/x-cobol",           "application/x-godot-scene",
    "image/x-panasonic-rw", "application/vnd.stardivision.mail", "application/x-genesis-rom", "application/xml",
    "image/vnd.dxf",       "application/x-blender",
};

TEST(ThumbnailerTest, EntryNamesTheProgramAndEveryModelTypeSharedMimeInfoKnows) {
    auto keys = entry_keys();
    EXPECT_EQ(keys["TryExec"], "kelver-thumbnail");
    EXPECT_EQ(keys["Exec"], "kelver-thumbnail -s %s %i %o");
    const std::set<std::string> listed = split(keys["MimeType"], ';');
    EXPECT_EQ(listed.count("application/x-kelver-scene"), 1u);
    EXPECT_EQ(listed.count("model/stl"), 1u);
    std::ifstream globs("/usr/share/mime/globs2");
    if (!globs) GTEST_SKIP() << "no /usr/share/mime/globs2: shared-mime-info is not installed";
    std::set<std::string> endings;
    for (int i = 0; i < mesh_file_extension_count; ++i) endings.insert(std::string("*.") + mesh_file_extensions[i]);
    int known = 0;
    for (std::string line; std::getline(globs, line);) {
        std::vector<std::string> fields;  // weight:type:glob[:flags]
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
        if (line.empty() || line[0] == '#' || fields.size() < 3 || !endings.count(lower(fields[2]))) continue;
        if (other_formats.count(fields[1])) continue;
        ++known;
        EXPECT_EQ(listed.count(fields[1]), 1u) << fields[1] << " (" << fields[2] << ") is not in MimeType";
    }
    EXPECT_GE(known, 5) << "model/stl, model/obj, both glTF types and model/3mf at least";
}

// The entry's command line for one file, as a client expands it.
std::vector<std::string> expanded_exec(const std::string& size, const std::string& input, const std::string& output) {
    std::vector<std::string> argv;
    std::istringstream in(entry_keys()["Exec"]);
    for (std::string word; in >> word;)
        argv.push_back(word == "%s" ? size : word == "%i" ? input : word == "%o" ? output : word);
    return argv;
}

bool bubblewrap_runs(std::string& why) {
    if (!fs::exists("/usr/bin/bwrap")) {
        why = "bubblewrap is not installed";
        return false;
    }
    ProgramResult probe = run_program({"/usr/bin/bwrap", "--ro-bind", "/", "/", "--unshare-all", "/bin/true"}, "");
    why = "bubblewrap cannot make its namespaces here: " + probe.err;
    return probe.status == 0;
}

// GNOME's thumbnailer sandbox around the entry's command: the staged
// install stands where `cmake --install` puts it by default, /usr/local
// under the read-only /usr.
ProgramResult run_in_gnome_sandbox(const std::string& model, const std::string& ending, const std::string& out_dir) {
    const std::string inside = "/tmp/gnome-desktop-file-to-thumbnail." + ending;
    std::vector<std::string> argv = {
        "/usr/bin/bwrap", "--ro-bind", "/usr", "/usr", "--ro-bind", installed_prefix(), "/usr/local",
        "--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache",
        "--symlink", "usr/bin", "/bin", "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
        "--symlink", "usr/sbin", "/sbin", "--proc", "/proc", "--dev", "/dev", "--chdir", "/",
        "--setenv", "GIO_USE_VFS", "local", "--setenv", "PATH", "/usr/local/bin:/usr/bin:/bin",
        "--unsetenv", "HOME", "--unshare-all", "--die-with-parent",
        "--bind", out_dir, "/tmp", "--ro-bind", model, inside};
    for (const std::string& word : expanded_exec("128", inside, "/tmp/gnome-desktop-thumbnailer.png"))
        argv.push_back(word);
    return run_program(argv, "");
}

std::vector<std::pair<std::string, std::string>> models_of_each_kind() {
    const Mesh sphere = fixtures::file_sphere(12, 16);
    return {{"stl", write_temp_file("models/ball.stl", fixtures::stl_binary(sphere))},
            {"obj", write_temp_file("models/ball.obj", fixtures::obj_text(sphere))},
            {"gltf", write_temp_file("models/ball.gltf", fixtures::gltf_text(sphere, "[{\"mesh\":0}]"))},
            {"scene", source_path("examples/sphere.scene")}};
}

TEST(ThumbnailerTest, RunsInGnomesSandbox) {
    std::string why;
    if (!bubblewrap_runs(why)) GTEST_SKIP() << why;
    for (const auto& [ending, model] : models_of_each_kind()) {
        SCOPED_TRACE(ending);
        const std::string out_dir = temp_dir() + "/sandbox-out-" + ending;
        fs::create_directories(out_dir);
        ProgramResult run = run_in_gnome_sandbox(model, ending, out_dir);
        ASSERT_EQ(run.status, 0) << run.err;
        RgbaPicture picture;
        ASSERT_TRUE(read_rgba_png(read_file(out_dir + "/gnome-desktop-thumbnailer.png"), picture));
        EXPECT_EQ(std::max(picture.width, picture.height), 128);
        EXPECT_EQ(picture.at(0, 0)[3], 0) << "transparent corner";
        EXPECT_EQ(picture.at(picture.width / 2, picture.height / 2)[3], 255) << "opaque middle";
    }
    const std::string broken = write_temp_file("models/broken.stl", "solid broken\nfacet normal 0 0\n");
    const std::string out_dir = temp_dir() + "/sandbox-out-broken";
    fs::create_directories(out_dir);
    ProgramResult run = run_in_gnome_sandbox(broken, "stl", out_dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(out_dir + "/gnome-desktop-thumbnailer.png"));
}

std::string tumblerd_path() {
    glob_t found{};
    std::string path;
    if (glob("/usr/lib/*/tumbler-1/tumblerd", 0, nullptr, &found) == 0 && found.gl_pathc > 0) path = found.gl_pathv[0];
    globfree(&found);
    return path;
}

// Queues the files with tumbler on a bus of its own and waits (a minute at
// most) for the last one's thumbnail; prints the cache file it looked for.
const char* const queue_script = R"(
set -u
uris= types= last=
for model in "$@"; do
  uri="file://$model"
  uris="$uris${uris:+,}'$uri'" types="$types${types:+,}'model/stl'" last=$uri
done
gdbus call --session --dest org.freedesktop.thumbnails.Thumbnailer1 \
  --object-path /org/freedesktop/thumbnails/Thumbnailer1 \
  --method org.freedesktop.thumbnails.Thumbnailer1.Queue "[$uris]" "[$types]" normal default 0 >/dev/null || exit 2
want="$XDG_CACHE_HOME/thumbnails/normal/$(printf %s "$last" | md5sum | cut -d' ' -f1).png"
for i in $(seq 600); do [ -s "$want" ] && break; sleep 0.1; done
echo "$want"
)";

std::string cache_name(const std::string& listing_dir, const std::string& model) {
    // The same name the script forms: md5 of the URI.
    ProgramResult sum = run_program({"/bin/sh", "-c", "printf %s \"file://$0\" | md5sum | cut -d' ' -f1", model}, "");
    return listing_dir + "/" + sum.out.substr(0, sum.out.find('\n')) + ".png";
}

TEST(ThumbnailerTest, TumblerPutsTheThumbnailInTheCache) {
    if (tumblerd_path().empty()) GTEST_SKIP() << "tumbler is not installed";
    if (!fs::exists("/usr/bin/dbus-run-session") || !fs::exists("/usr/bin/gdbus"))
        GTEST_SKIP() << "dbus-run-session or gdbus is not installed";
    const std::string cache = temp_dir() + "/tumbler-cache", home = temp_dir() + "/tumbler-home";
    fs::create_directories(home);
    const std::string broken = write_temp_file("tumbler/broken.stl", "solid broken\nfacet normal 0 0\n");
    const std::string good = write_temp_file("tumbler/ball.stl", fixtures::stl_binary(fixtures::file_sphere(12, 16)));
    const std::string prefix = installed_prefix();
    ProgramResult run = run_program(
        {"/usr/bin/dbus-run-session", "--", "/bin/bash", "-c", queue_script, "queue", broken, good}, "",
        {"XDG_CACHE_HOME=" + cache, "HOME=" + home, "XDG_DATA_DIRS=" + prefix + "/share:/usr/share",
         "PATH=" + prefix + "/bin:/usr/bin:/bin", "DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string thumbnail = run.out.substr(0, run.out.find('\n'));
    EXPECT_EQ(thumbnail, cache_name(cache + "/thumbnails/normal", good));
    const std::string bytes = read_file(thumbnail);
    RgbaPicture picture;
    ASSERT_TRUE(read_rgba_png(bytes, picture)) << "no thumbnail " << thumbnail << "\n" << run.err;
    EXPECT_EQ(std::max(picture.width, picture.height), 128);
    EXPECT_TRUE(picture.has_alpha_channel);
    EXPECT_EQ(picture.at(0, 0)[3], 0) << "transparent corner";
    EXPECT_NE(bytes.find("Thumb::URI"), std::string::npos) << "tumbler's own record of the file";
    EXPECT_FALSE(fs::exists(cache_name(cache + "/thumbnails/normal", broken))) << "a thumbnail of the broken file";
}

}  // namespace
