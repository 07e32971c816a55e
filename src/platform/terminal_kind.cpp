// What the terminal understands, from TERM, COLORTERM, the locale and TERM's
// compiled terminfo entry, which is read here directly: three of its
// capabilities are all the back-end needs, so no terminal library is linked.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "terminal.h"

namespace {

// The compiled format: six little-endian 16-bit counts, then the names, the
// booleans, the numbers (16-bit, or 32-bit in the newer format) from an even
// offset, the string offsets and the string table.
constexpr int legacy_magic = 0432;
constexpr int wide_magic = 01036;  // 32-bit numbers
constexpr int max_colors_number = 13;
constexpr int cursor_address_string = 10;
constexpr int enter_ca_mode_string = 28;
constexpr std::size_t most_entry_bytes = 65536;  // entries are at most 32 KiB

int short_at(const std::string& bytes, std::size_t at) {
    const int low = static_cast<unsigned char>(bytes[at]), high = static_cast<unsigned char>(bytes[at + 1]);
    const int value = low | high << 8;
    return value >= 0x8000 ? value - 0x10000 : value;  // -1 absent, -2 cancelled
}

long wide_at(const std::string& bytes, std::size_t at) {
    unsigned long value = 0;
    for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<long>(static_cast<std::int32_t>(value));
}

// A string capability is there when its offset lies in the table.
bool has_string(const std::string& bytes, std::size_t offsets, int count, std::size_t table, int table_size,
                int index) {
    if (index >= count) return false;
    const int offset = short_at(bytes, offsets + 2 * static_cast<std::size_t>(index));
    return offset >= 0 && offset < table_size && table + static_cast<std::size_t>(table_size) <= bytes.size();
}

bool read_small_file(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    bytes.clear();
    for (ssize_t n; bytes.size() < most_entry_bytes && (n = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return true;
}

// An entry lies in a folder named by its first letter, or by that letter's
// code in hexadecimal (as some systems file it).
bool entry_in(const std::string& folder, const char* name, TerminfoEntry& entry) {
    if (folder.empty()) return false;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    std::string bytes;
    for (const std::string& letter : {std::string(1, name[0]), std::string(hex)})
        if (read_small_file(folder + "/" + letter + "/" + name, bytes) && parse_terminfo(bytes, entry)) return true;
    return false;
}

constexpr const char* system_folders[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};

// TERMINFO_DIRS: folders separated by colons, where an empty one stands for
// the system's.
bool entry_in_list(const char* list, const char* name, TerminfoEntry& entry) {
    const std::string folders = list;
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        if (folder.empty()) {
            for (const char* system : system_folders)
                if (entry_in(system, name, entry)) return true;
        } else if (entry_in(folder, name, entry)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool names_utf8(const char* value) {
    std::string lower = value;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

bool refuse(char* why, std::size_t why_size, const char* format, const char* term) {
    std::snprintf(why, why_size, format, term);
    return false;
}

}  // namespace

bool parse_terminfo(const std::string& bytes, TerminfoEntry& entry) {
    entry = {false, -1, false, false};
    if (bytes.size() < 12) return false;
    const int magic = short_at(bytes, 0);
    if (magic != legacy_magic && magic != wide_magic) return false;
    const int names = short_at(bytes, 2), booleans = short_at(bytes, 4), numbers = short_at(bytes, 6);
    const int strings = short_at(bytes, 8), table_size = short_at(bytes, 10);
    if (names < 0 || booleans < 0 || numbers < 0 || strings < 0 || table_size < 0) return false;
    const std::size_t number_size = magic == wide_magic ? 4 : 2;
    std::size_t at = 12 + static_cast<std::size_t>(names) + static_cast<std::size_t>(booleans);
    at += at % 2;
    const std::size_t offsets = at + static_cast<std::size_t>(numbers) * number_size;
    const std::size_t table = offsets + static_cast<std::size_t>(strings) * 2;
    if (table > bytes.size()) return false;
    if (numbers > max_colors_number) {
        const std::size_t place = at + max_colors_number * number_size;
        const long colours = number_size == 4 ? wide_at(bytes, place) : short_at(bytes, place);
        entry.colours = colours < 0 ? -1 : static_cast<int>(std::min(colours, 1L << 30));
    }
    entry.cursor_addressing = has_string(bytes, offsets, strings, table, table_size, cursor_address_string);
    entry.alternate_screen = has_string(bytes, offsets, strings, table, table_size, enter_ca_mode_string);
    entry.found = true;
    return true;
}

// Where ncurses looks: TERMINFO alone when set, then ~/.terminfo,
// TERMINFO_DIRS, the system's folders.
TerminfoEntry find_terminfo(const char* name) {
    TerminfoEntry entry {false, -1, false, false};
    if (!name || !*name || name[0] == '.' || std::strchr(name, '/')) return entry;
    const char* own = std::getenv("TERMINFO");
    if (own && *own) {
        entry_in(own, name, entry);
        return entry;
    }
    const char* home = std::getenv("HOME");
    if (home && *home && entry_in(std::string(home) + "/.terminfo", name, entry)) return entry;
    const char* list = std::getenv("TERMINFO_DIRS");
    if (list && *list && entry_in_list(list, name, entry)) return entry;
    for (const char* system : system_folders)
        if (entry_in(system, name, entry)) return entry;
    return entry;
}

bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang) {
    for (const char* value : {lc_all, lc_ctype, lang})
        if (value && *value) return names_utf8(value);
    return false;
}

// COLORTERM's word for true colour is taken over the entry's count, which
// most terminals that have it do not raise; an entry's own count of 2^24
// (the "direct" entries) says it too.
bool choose_terminal_kind(const char* term, const char* colour_term, bool utf8, const TerminfoEntry& entry,
                          TerminalKind& kind, char* why, std::size_t why_size) {
    if (!term || !*term) return refuse(why, why_size, "%sTERM is not set, so the terminal is unknown", "");
    if (!entry.found) return refuse(why, why_size, "TERM=%s is an unknown terminal (no terminfo entry)", term);
    if (!entry.cursor_addressing) return refuse(why, why_size, "TERM=%s cannot show the picture", term);
    if (entry.colours < 8) return refuse(why, why_size, "TERM=%s shows no colours", term);
    const bool announced = colour_term && (std::strcmp(colour_term, "truecolor") == 0 ||
                                           std::strcmp(colour_term, "24bit") == 0);
    CellColours colours = colours_8;
    if (announced || entry.colours >= 1 << 24) colours = colours_true;
    else if (entry.colours >= 256) colours = colours_256;
    else if (entry.colours >= 16) colours = colours_16;
    kind = {{colours, utf8}, entry.alternate_screen};
    return true;
}

bool terminal_kind_here(TerminalKind& kind, char* why, std::size_t why_size) {
    const char* term = std::getenv("TERM");
    const bool utf8 = utf8_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    return choose_terminal_kind(term, std::getenv("COLORTERM"), utf8, find_terminfo(term), kind, why, why_size);
}
