// What the install gives a desktop and what the package tells Debian: the
// .desktop entry as desktop-file-validate and a file manager take it, the
// scene MIME type as the MIME database compiles it, the icons, the copyright
// and changelog, and lintian's word on the whole .deb.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/png_image.h"
#include "package_support.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

const std::string scene_type = "application/x-kelver-scene";

// The install of this build into a fresh prefix under the test's folder.
std::string installed(const std::string& name) {
    std::string prefix = temp_dir() + "/" + name;
    ProgramResult install = run_program({CMAKE_COMMAND, "--install", KELVER_BUILD_DIR, "--prefix", prefix}, "");
    EXPECT_EQ(install.status, 0) << install.err;
    return prefix;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// The keys of the entry's [Desktop Entry] group.
std::map<std::string, std::string> desktop_entry(const std::string& path) {
    std::map<std::string, std::string> keys;
    bool in_group = false;
    for (const std::string& line : split(read_file(path), '\n')) {
        if (line[0] == '[') in_group = line == "[Desktop Entry]";
        std::size_t equals = line.find('=');
        if (in_group && equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// "type:glob" of the system's MIME database, and its aliases as alias to type.
std::multimap<std::string, std::string> system_globs() {
    std::multimap<std::string, std::string> globs;
    for (const std::string& line : split(read_file("/usr/share/mime/globs2"), '\n')) {
        std::vector<std::string> fields = split(line, ':');
        if (line[0] != '#' && fields.size() >= 3) globs.emplace(fields[1], fields[2]);
    }
    return globs;
}

std::map<std::string, std::string> system_aliases() {
    std::map<std::string, std::string> aliases;
    for (const std::string& line : split(read_file("/usr/share/mime/aliases"), '\n')) {
        std::size_t space = line.find(' ');
        if (space != std::string::npos) aliases[line.substr(0, space)] = line.substr(space + 1);
    }
    return aliases;
}

// Whether kelver takes a file of this glob (*.EXT) for a mesh file, which it
// converts: a missing one is then the converter's error, not the loader's.
bool kelver_converts(const std::string& kelver, const std::string& glob) {
    if (glob.rfind("*.", 0) != 0) return false;
    ProgramResult run = run_program({kelver, temp_dir() + "/absent" + glob.substr(1)}, "");
    return run.err.rfind("kelver-import: ", 0) == 0;
}

TEST(DesktopTest, EntryIsValidAndNamesTheTypesKelverOpens) {
    const std::string validate = "/usr/bin/desktop-file-validate";
    if (!fs::exists(validate)) GTEST_SKIP() << "desktop-file-validate is not installed (scripts/deps test installs it)";
    const std::string prefix = installed("entry"), entry = prefix + "/share/applications/kelver.desktop";
    ProgramResult valid = run_program({validate, entry}, "");
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out + valid.err, "");

    std::map<std::string, std::string> keys = desktop_entry(entry);
    EXPECT_EQ(keys["Exec"], "kelver %f go");
    EXPECT_EQ(keys["Icon"], "kelver");
    EXPECT_EQ(keys["Terminal"], "false");
    std::vector<std::string> types = split(keys["MimeType"], ';');
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0], scene_type);
    // Every other type is one the MIME database knows, by its name or as an
    // alias, and at least one of its globs names a file kelver converts.
    std::multimap<std::string, std::string> globs = system_globs();
    std::map<std::string, std::string> aliases = system_aliases();
    for (std::size_t i = 1; i < types.size(); ++i) {
        SCOPED_TRACE(types[i]);
        const std::string type = aliases.count(types[i]) ? aliases[types[i]] : types[i];
        auto [first, end] = globs.equal_range(type);
        ASSERT_TRUE(first != end) << "not in the MIME database";
        bool converted = false;
        for (auto it = first; it != end && !converted; ++it) converted = kelver_converts(prefix + "/bin/kelver", it->second);
        EXPECT_TRUE(converted) << "none of its globs is a mesh file to kelver";
    }
}

// The Exec line's words: the file for %f and the installed kelver for
// kelver.
std::vector<std::string> exec_line(const std::string& prefix, const std::string& model) {
    std::vector<std::string> argv;
    for (const std::string& word : split(desktop_entry(prefix + "/share/applications/kelver.desktop")["Exec"], ' '))
        argv.push_back(word == "%f" ? model : word == "kelver" ? prefix + "/bin/kelver" : word);
    return argv;
}

// A file manager runs the Exec line with the file for %f and nothing on
// standard input: the model is shown at once, as after "go" typed (here
// headless, ended by a q among the keys).
TEST(DesktopTest, EntryRunShowsTheModelWithoutInput) {
    const std::string prefix = installed("run");
    const std::string model = "/usr/share/assimp/models/STL/Spider_binary.stl";
    const std::vector<std::string> argv = exec_line(prefix, model);
    ASSERT_EQ(argv.size(), 3u);
    const std::string opened = temp_dir() + "/opened.png", typed = temp_dir() + "/typed.png";
    ProgramResult run = run_program(argv, "q", {"KELVER_VIDEO=none", "KELVER_CAPTURE=" + opened});
    EXPECT_EQ(run.status, 0) << run.err;
    ProgramResult script = run_program({prefix + "/bin/kelver", model}, "go\nq",
                                       {"KELVER_VIDEO=none", "KELVER_CAPTURE=" + typed});
    EXPECT_EQ(script.status, 0) << script.err;
    EXPECT_FALSE(read_file(opened).empty());
    EXPECT_EQ(read_file(opened), read_file(typed));
}

// Started where no window can open (no display, or SDL2 missing) with
// nothing on standard input, the entry says so and ends, where falling back
// to headless would turn unseen for ever.
TEST(DesktopTest, EntryRunWithoutADisplayEndsWithAMessage) {
    const std::string prefix = installed("nowindow");
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" </dev/null", "sh", "/usr/bin/env", "-u", "DISPLAY",
                                     "-u", "WAYLAND_DISPLAY", "-u", "KELVER_VIDEO"};
    for (const std::string& word : exec_line(prefix, source_path("examples/cube.scene"))) argv.push_back(word);
    ProgramResult run = run_program(argv, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no window or terminal can show the picture here"), std::string::npos) << run.err;
}

// The MIME database, compiled from the installed XML alone, gives *.scene
// the scene type.
TEST(DesktopTest, SceneTypeIsRegisteredForSceneFiles) {
    const std::string update = "/usr/bin/update-mime-database";
    if (!fs::exists(update)) GTEST_SKIP() << "update-mime-database is not installed (scripts/deps test installs it)";
    const std::string prefix = installed("mime"), database = temp_dir() + "/mime";
    fs::create_directories(database + "/packages");
    fs::copy_file(prefix + "/share/mime/packages/kelver.xml", database + "/packages/kelver.xml");
    ProgramResult compiled = run_program({update, database}, "");
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    std::vector<std::string> lines = split(read_file(database + "/globs2"), '\n');
    EXPECT_NE(std::find(lines.begin(), lines.end(), "50:" + scene_type + ":*.scene"), lines.end())
        << read_file(database + "/globs2");
    EXPECT_NE(read_file(database + "/subclasses").find(scene_type + " text/plain"), std::string::npos);
}

// Each icon is a square RGBA PNG of its folder's size, in the sizes a theme
// needs (48x48 at least).
TEST(DesktopTest, IconsAreTheirFoldersSize) {
    const std::string prefix = installed("icons"), theme = prefix + "/share/icons/hicolor";
    std::set<std::string> sizes;
    for (const auto& folder : fs::directory_iterator(theme)) {
        const std::string size = folder.path().filename().string();
        SCOPED_TRACE(size);
        PngImage icon;
        ASSERT_TRUE(read_png(folder.path().string() + "/apps/kelver.png", icon));
        EXPECT_EQ(std::to_string(icon.width) + "x" + std::to_string(icon.height), size);
        EXPECT_EQ(icon.color_type, 6);  // RGB with alpha: the screen's black is see-through
        sizes.insert(size);
    }
    EXPECT_TRUE(sizes.count("48x48"));
    EXPECT_GE(sizes.size(), 4u);
}

// ---- The package's documents ----

// The paragraphs of a Debian control-style file, each as its field names to
// their values (continuation lines kept, joined with newlines).
std::vector<std::map<std::string, std::string>> paragraphs(const std::string& text) {
    std::vector<std::map<std::string, std::string>> all(1);
    std::string field, last;
    for (std::istringstream in(text); std::getline(in, field);) {
        if (field.empty()) {
            if (!all.back().empty()) all.emplace_back();
        } else if (field[0] == ' ') {
            all.back()[last] += "\n" + field.substr(1);
        } else {
            std::size_t colon = field.find(':');
            last = field.substr(0, colon);
            all.back()[last] = colon + 1 < field.size() ? field.substr(colon + 2) : "";
        }
    }
    if (all.back().empty()) all.pop_back();
    return all;
}

// The copyright file is machine-readable: the format's header, every Files
// paragraph with a Copyright and a License, every licence named without its
// text given in a paragraph of its own, and every file it names in the tree.
TEST(DesktopTest, CopyrightIsMachineReadableAndNamesRealFiles) {
    const std::string prefix = installed("copyright");
    std::vector<std::map<std::string, std::string>> all =
        paragraphs(read_file(prefix + "/share/doc/kelver/copyright"));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0]["Format"], "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    std::set<std::string> named, given;
    for (auto& paragraph : all) {
        if (paragraph.count("License") && !paragraph.count("Files") && paragraph["License"].find('\n') != std::string::npos)
            given.insert(paragraph["License"].substr(0, paragraph["License"].find('\n')));
        if (!paragraph.count("Files")) continue;
        SCOPED_TRACE(paragraph["Files"]);
        EXPECT_TRUE(paragraph.count("Copyright"));
        ASSERT_TRUE(paragraph.count("License"));
        if (paragraph["License"].find('\n') == std::string::npos) named.insert(paragraph["License"]);
        for (const std::string& file : split(paragraph["Files"], ' '))
            for (const std::string& part : split(file, '\n'))
                EXPECT_TRUE(part == "*" || fs::exists(source_path(part))) << part;
    }
    for (const std::string& licence : named) EXPECT_TRUE(given.count(licence)) << licence << " has no text";
}

// The changelog is Debian's, compressed as lintian wants it, and its newest
// entry is this version.
TEST(DesktopTest, ChangelogsNewestEntryIsThisVersion) {
    const std::string prefix = installed("changelog");
    ProgramResult text = run_program({"/usr/bin/gzip", "-dc", prefix + "/share/doc/kelver/changelog.gz"}, "");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')), "kelver (" KELVER_VERSION ") unstable; urgency=medium");
}

// lintian on the .deb of this build reports no error and no warning (only
// notes, such as the hardening flags the build does not set).
TEST(DesktopTest, LintianFindsNoErrorOrWarning) {
    const std::string lintian = "/usr/bin/lintian";
    if (!fs::exists(lintian)) GTEST_SKIP() << "lintian is not installed (scripts/deps test installs it)";
    const std::string out = temp_dir() + "/lintian-deb";
    const std::string deb = build_deb(out);
    ASSERT_FALSE(deb.empty());
    ProgramResult report = run_program({lintian, "--fail-on", "error,warning", deb}, "");
    EXPECT_EQ(report.status, 0) << report.out << report.err;
    for (const std::string& line : split(report.out, '\n'))
        EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
}

}  // namespace
