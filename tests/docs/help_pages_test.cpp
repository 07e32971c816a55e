// --help, the manual pages and the README tell the same things: every
// command, key, environment variable and exit status that --help lists is
// listed in the page and in the README's tables, in the part of the same name.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

using Names = std::map<std::string, std::set<std::string>>;  // part -> names

std::string lower_first_word(const std::string& title) {
    std::string word;
    for (char c : title) {
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return word;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "help, ?" -> {"help", "?"}; with options, "--max-triangles N" -> "--max-triangles".
void add_names(const std::string& list, std::set<std::string>& names, bool options) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(", ", start);
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (options && name.size() > 1 && name[0] == '-') name = name.substr(0, name.find(' '));
        if (!name.empty()) names.insert(name);
        if (comma == std::string::npos) break;
        start = comma + 2;
    }
}

// The help's parts: a title line ending in ':' at the margin, then rows of
// "  NAMES  text"; a row with nothing in the names column continues the one
// before. The example is no table.
Names help_names(const std::string& help, bool options) {
    Names names;
    std::string part;
    for (const std::string& line : lines_of(help)) {
        if (!line.empty() && line[0] != ' ' && line.back() == ':') part = lower_first_word(line);
        if (part.empty() || part == "example" || line.rfind("  ", 0) != 0 || line[2] == ' ') continue;
        add_names(line.substr(2, line.find("  ", 2) - 2), names[part], options);
    }
    return names;
}

// One roff line as text: ".BR a \", \" b" -> "a, b", ".B a b" -> "a b",
// escapes resolved.
std::string roff_text(const std::string& line) {
    std::string body = line;
    bool alternating = false;  // .BR, .IR and the like join their arguments without a space
    if (!body.empty() && body[0] == '.') {
        std::size_t space = std::min(body.find(' '), body.size());
        std::string macro = body.substr(1, space - 1);
        alternating = macro.size() == 2 && std::string("BIR").find(macro[0]) != std::string::npos &&
                      std::string("BIR").find(macro[1]) != std::string::npos;
        body = body.substr(space);
        body = body.substr(std::min(body.find_first_not_of(' '), body.size()));
    }
    std::string text;
    bool quoted = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '"') quoted = !quoted;
        else if (c == ' ' && !quoted && alternating) continue;
        else if (c == '\\' && i + 1 < body.size()) {
            char next = body[++i];
            if (next == '-') text += '-';
            else if (next == 'f') ++i;  // a font change
            else if (next == '(') { text += body.substr(i + 1, 2) == "dq" ? '"' : '\''; i += 2; }
            else text += next;
        } else text += c;
    }
    return text;
}

// The page's parts: each .SH, and in it the line after each .TP.
Names page_names(const std::string& page, bool options) {
    Names names;
    std::string part;
    bool term_next = false;
    for (const std::string& line : lines_of(page)) {
        if (line.rfind(".SH ", 0) == 0) part = lower_first_word(roff_text(line));
        else if (term_next && !part.empty()) add_names(roff_text(line), names[part], options);
        term_next = line == ".TP";
    }
    return names;
}

// The README's parts: each heading, and in it the first cell of each table row.
Names readme_names(const std::string& readme) {
    Names names;
    std::string part;
    for (const std::string& line : lines_of(readme)) {
        if (line.rfind("#", 0) == 0) part = lower_first_word(line.substr(line.find_first_not_of("# ")));
        if (line.rfind("| ", 0) != 0) continue;
        std::string cell = line.substr(2, line.find(" |", 1) - 2);
        std::string plain;
        for (char c : cell)
            if (c != '`') plain += c;
        add_names(plain, names[part], false);
    }
    return names;
}

void expect_listed(const Names& help, const Names& other, const std::string& where) {
    for (const auto& [part, names] : help) {
        SCOPED_TRACE(where + ", part \"" + part + "\"");
        auto found = other.find(part);
        ASSERT_NE(found, other.end()) << where << " has no part \"" << part << "\"";
        for (const std::string& name : names) EXPECT_EQ(found->second.count(name), 1u) << name;
    }
}

TEST(HelpPagesTest, KelverHelpPageAndReadmeListTheSameNames) {
    ProgramResult help = run_kelver({"--help"}, "");
    ASSERT_EQ(help.status, 0);
    Names listed = help_names(help.out, false);
    // The parts a reader looks for, so that a parse gone wrong fails here.
    for (const char* part : {"commands", "keys", "environment", "exit"}) EXPECT_GE(listed[part].size(), 2u) << part;
    EXPECT_EQ(listed["keys"].count("Page Up"), 1u);
    EXPECT_EQ(listed["environment"].count("KELVER_CAPTURE"), 1u);
    expect_listed(listed, page_names(read_file(KELVER_BUILD_DIR "/man/kelver.1"), false), "kelver.1");
    expect_listed(listed, readme_names(read_file(source_path("README.md"))), "README.md");
}

TEST(HelpPagesTest, ImportHelpAndPageListTheSameOptions) {
    ProgramResult help = run_program({KELVER_IMPORT_BINARY, "--help"}, "");
    ASSERT_EQ(help.status, 0);
    Names listed = help_names(help.out, true);
    EXPECT_EQ(listed["options"], (std::set<std::string>{"--max-triangles", "--reflectance", "--progress-fd", "--help", "-h", "--version", "--"}));
    expect_listed(listed, page_names(read_file(KELVER_BUILD_DIR "/man/kelver-import.1"), true), "kelver-import.1");
}

TEST(HelpPagesTest, ThumbnailHelpAndPageListTheSameOptions) {
    ProgramResult help = run_program({KELVER_THUMBNAIL_BINARY, "--help"}, "");
    ASSERT_EQ(help.status, 0);
    Names listed = help_names(help.out, true);
    EXPECT_EQ(listed["options"], (std::set<std::string>{"-s", "--help", "-h", "--version", "--"}));
    expect_listed(listed, page_names(read_file(KELVER_BUILD_DIR "/man/kelver-thumbnail.1"), true),
                  "kelver-thumbnail.1");
}

// man formats every page without a complaint from the formatter.
TEST(HelpPagesTest, PagesFormatCleanly) {
    for (const char* page : {"kelver", "kelver-import", "kelver-thumbnail"}) {
        SCOPED_TRACE(page);
        std::string path = std::string(KELVER_BUILD_DIR) + "/man/" + page + ".1.gz";
        ProgramResult shown = run_program({"/usr/bin/man", "-l", path}, "", {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat"});
        EXPECT_EQ(shown.status, 0);
        EXPECT_NE(shown.out.find("SYNOPSIS"), std::string::npos);
        ProgramResult checked = run_program({"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-z",
                                             std::string(KELVER_BUILD_DIR) + "/man/" + page + ".1"}, "");
        EXPECT_EQ(checked.status, 0);
        EXPECT_EQ(checked.err, "");
    }
}

}  // namespace
