// What `cmake --install` and `cpack -G DEB` make of the build: the files in
// their places, a package whose control fields name what it needs, and the
// installed kelver running on an installed example as the built one does.
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package_support.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

// The desktop's entry, MIME type and icons, and the package's documents.
static std::set<std::string> desktop_files() {
    std::set<std::string> files = {"share/applications/kelver.desktop", "share/mime/packages/kelver.xml",
                                   "share/doc/kelver/copyright", "share/doc/kelver/changelog.gz"};
    // One folder per size, each holding one icon. The set is compared whole with what was
    // installed, so a size added to or dropped from the install fails until this list follows.
    for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
        files.insert(std::string("share/icons/hicolor/") + size + "/apps/kelver.png");
    return files;
}

namespace {

// The thumbnailer: the program, its page and the entry file managers read.
const char* const thumbnailer_files[] = {"bin/kelver-thumbnail", "share/man/man1/kelver-thumbnail.1.gz",
                                         "share/thumbnailers/kelver.thumbnailer"};

// The installed files, relative to the prefix.
std::set<std::string> expected_files() {
    std::set<std::string> files = desktop_files();
    files.insert({"bin/kelver", "bin/kelver-import", "share/man/man1/kelver.1.gz", "share/man/man1/kelver-import.1.gz"});
    // Read from the source tree at run time, so a new example is expected without a change here.
    // The listing is one level deep and takes a subfolder's name as a file, while files_under
    // skips folders, so examples has to stay flat.
    for (const auto& entry : fs::directory_iterator(source_path("examples")))
        files.insert("share/kelver/examples/" + entry.path().filename().string());
    files.insert(std::begin(thumbnailer_files), std::end(thumbnailer_files));
    return files;
}

std::set<std::string> files_under(const std::string& root) {
    std::set<std::string> files;
    // Paths are kept relative to root, so a staged prefix and the usr folder of an unpacked
    // package give the same set.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// A headless two-frame run of the kelver at bin on the torus under examples;
// returns the captured screen's bytes.
std::string torus_capture(const std::string& bin, const std::string& examples, const std::string& png) {
    // The commands go in on standard input, and max_frames 2 ends the run without a q.
    ProgramResult run = run_program({bin, examples + "/torus.scene"}, "render_mode smooth\nmax_frames 2\ngo\n",
                                    {"KELVER_CAPTURE=" + png});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(" frames / second\n"), std::string::npos);
    return read_file(png);
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, not
// the test that called it, so both tests call it last.
void expect_installed_programs_work(const std::string& prefix) {
    std::string built = torus_capture(KELVER_BINARY, source_path("examples"), temp_dir() + "/built.png");
    // Checked before the comparison, since two empty captures would count as equal.
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(torus_capture(prefix + "/bin/kelver", prefix + "/share/kelver/examples", temp_dir() + "/installed.png"),
              built);
    // A mesh file, converted by the kelver-import installed beside kelver.
    const std::string model = "/usr/share/assimp/models/STL/Spider_binary.stl";
    const std::string script = "max_frames 2\ngo\n";
    ProgramResult built_mesh = run_program({KELVER_BINARY, model}, script, {"KELVER_CAPTURE=" + temp_dir() + "/m1.png"});
    ProgramResult installed_mesh =
        run_program({prefix + "/bin/kelver", model}, script, {"KELVER_CAPTURE=" + temp_dir() + "/m2.png"});
    // The built kelver is the reference: the installed one has to give the same messages and the
    // same picture, byte for byte.
    EXPECT_EQ(installed_mesh.status, 0) << installed_mesh.err;
    EXPECT_EQ(installed_mesh.err, built_mesh.err);
    EXPECT_FALSE(read_file(temp_dir() + "/m1.png").empty()) << built_mesh.err;
    EXPECT_EQ(read_file(temp_dir() + "/m2.png"), read_file(temp_dir() + "/m1.png"));
    ProgramResult version = run_program({prefix + "/bin/kelver-import", "--version"}, "");
    EXPECT_EQ(version.out, "kelver-import " KELVER_VERSION "\n");
    // With -l, man formats this very file instead of searching for a page by name. The fixed width
    // keeps line breaks from depending on the terminal, and cat keeps a pager from waiting for a
    // key.
    ProgramResult page = run_program({"/usr/bin/man", "-l", prefix + "/share/man/man1/kelver.1.gz"}, "",
                                     {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat"});
    EXPECT_EQ(page.status, 0);
    EXPECT_NE(page.out.find("kelver " KELVER_VERSION), std::string::npos);
}

TEST(PackageTest, InstallPutsProgramsPagesAndExamplesUnderThePrefix) {
    std::string prefix = temp_dir() + "/stage";
    ProgramResult install = run_program({CMAKE_COMMAND, "--install", KELVER_BUILD_DIR, "--prefix", prefix}, "");
    ASSERT_EQ(install.status, 0) << install.err;
    // Equality of whole sets catches a file too many as well as a missing one.
    EXPECT_EQ(files_under(prefix), expected_files());
    EXPECT_TRUE((fs::status(prefix + "/bin/kelver").permissions() & fs::perms::owner_exec) != fs::perms::none);
    expect_installed_programs_work(prefix);
}

// The value of one control field. dpkg-deb ends it with a newline, which is cut off: "kelver\n"
// becomes "kelver". No output gives an empty string.
std::string control_field(const std::string& deb, const std::string& field) {
    ProgramResult run = run_program({"/usr/bin/dpkg-deb", "--field", deb, field}, "");
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out.empty() ? "" : run.out.substr(0, run.out.size() - 1);
}

TEST(PackageTest, DebianPackageHoldsTheInstallAndNamesItsDependencies) {
    std::string out = temp_dir() + "/cpack";
    const std::string deb = build_deb(out);
    ASSERT_FALSE(deb.empty());

    ProgramResult arch = run_program({"/usr/bin/dpkg", "--print-architecture"}, "");
    EXPECT_EQ(control_field(deb, "Package"), "kelver");
    EXPECT_EQ(control_field(deb, "Version"), KELVER_VERSION);
    // The output of dpkg keeps its newline, so one is put back on the field: "amd64" is compared
    // as "amd64\n".
    EXPECT_EQ(control_field(deb, "Architecture") + "\n", arch.out);
    EXPECT_EQ(fs::path(deb).filename().string(), "kelver_" KELVER_VERSION "_" + control_field(deb, "Architecture") + ".deb");
    std::string depends = control_field(deb, "Depends");
    // Names are looked for as substrings, so their order and any version bounds, as in "libc6 (>=
    // 2.34)", do not matter.
    for (const char* library : {"libc6", "libstdc++6", "libpng16-16", "libassimp5", "libmeshoptimizer"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    // The window's library is loaded only when a window is wanted.
    EXPECT_EQ(depends.find("libsdl2"), std::string::npos) << depends;
    EXPECT_EQ(control_field(deb, "Recommends"), "libsdl2-2.0-0");

    // Extracting only unpacks the files: nothing is installed on the system and no package script
    // runs. The package's usr folder then serves as the prefix.
    std::string root = temp_dir() + "/unpacked";
    ProgramResult unpack = run_program({"/usr/bin/dpkg-deb", "--extract", deb, root}, "");
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    EXPECT_EQ(files_under(root + "/usr"), expected_files());
    expect_installed_programs_work(root + "/usr");
}

}  // namespace
