// Tests of the GIF frames' LZW data, read back by a strict decoder of the
// test's own: every code at the width the format gives it, a clear code
// first, the end code right after the last pixel, the blocks whole. giflib,
// which the capture tests decode with, stops reading at the last pixel, so
// it would not see a wrong width of the end code or a broken last block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace {

// The data as the blocks carry it; false when a block runs past the end or
// the empty block is missing.
bool unblock(const std::vector<std::uint8_t>& data, std::size_t at, std::vector<std::uint8_t>& bytes,
             std::size_t& end) {
    while (at < data.size() && data[at] != 0) {
        const std::size_t length = data[at];
        if (at + 1 + length > data.size()) return false;
        bytes.insert(bytes.end(), data.begin() + static_cast<long>(at) + 1,
                     data.begin() + static_cast<long>(at + 1 + length));
        at += 1 + length;
    }
    if (at >= data.size()) return false;
    end = at + 1;
    return true;
}

struct BitReader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t bit = 0;
    bool read(unsigned width, unsigned& code) {
        if (bit + width > bytes.size() * 8) return false;
        code = 0;
        for (unsigned i = 0; i < width; ++i, ++bit) code |= ((bytes[bit / 8] >> (bit % 8)) & 1u) << i;
        return true;
    }
};

// A decoder's table: each code's string is the string of its prefix code
// and one more pixel.
struct Table {
    std::vector<int> prefix;         // -1 for the single pixels
    std::vector<std::uint8_t> last;  // the string's last pixel
    std::vector<std::uint8_t> first; // and its first
    void clear() {
        prefix.assign(258, -1);
        last.resize(258), first.resize(258);
        for (int i = 0; i < 256; ++i) last[i] = first[i] = static_cast<std::uint8_t>(i);
    }
    void put(int code, std::vector<std::uint8_t>& out) const {
        const std::size_t at = out.size();
        for (; code >= 0; code = prefix[code]) out.push_back(last[code]);
        std::reverse(out.begin() + static_cast<long>(at), out.end());
    }
};

// Decodes the codes as a decoder that follows the format to the letter;
// why is empty when the data is sound.
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& data, std::string& why) {
    std::vector<std::uint8_t> pixels, bytes;
    std::size_t end = 0;
    if (data.empty() || data[0] != 8) return why = "code size is not 8", pixels;
    if (!unblock(data, 1, bytes, end)) return why = "blocks broken", pixels;
    if (end != data.size()) return why = "bytes after the data", pixels;
    Table table;
    BitReader reader{bytes};
    unsigned width = 9, code = 0;
    int previous = -1;
    for (bool first = true;; first = false) {
        if (!reader.read(width, code)) return why = "no end code", pixels;
        if (first && code != 256) return why = "no clear code first", pixels;
        if (code == 256) {
            table.clear();
            width = 9, previous = -1;
            continue;
        }
        if (code == 257) break;
        const std::size_t size = table.prefix.size();
        if (code > size || (previous < 0 && code >= 256)) return why = "code out of the table", pixels;
        // A code not yet in the table is the previous string and its own first pixel.
        const std::uint8_t head = code < size ? table.first[code] : table.first[previous];
        if (previous >= 0 && size < 4096) {
            table.prefix.push_back(previous);
            table.last.push_back(head);
            table.first.push_back(table.first[previous]);
            if (table.prefix.size() == (1u << width) && width < 12) ++width;
        }
        table.put(static_cast<int>(code), pixels);
        previous = static_cast<int>(code);
    }
    // Whatever follows the end code in its byte is padding.
    if ((reader.bit + 7) / 8 != bytes.size()) return why = "bytes after the end code", pixels;
    return pixels;
}

// A scratch given back at the end of the test.
struct Scratch {
    EncoderScratch held{};
    ~Scratch() { release_encoder_scratch(held); }
};

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& pixels, int width, int height, int stride,
                                 EncoderScratch& scratch) {
    std::vector<std::uint8_t> out(gif_code_bytes + gif_code_bytes / 255 + 4, 0xAA);
    const std::uint8_t* end = put_gif_image_data(pixels.data(), width, height, stride, scratch, out.data());
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

// Noise from a fixed seed: nearly every pixel ends a string, so the codes
// cross every width and fill the table.
std::vector<std::uint8_t> noise(std::size_t count, std::uint32_t seed, int levels) {
    std::vector<std::uint8_t> pixels(count);
    for (std::uint8_t& p : pixels) {
        seed = seed * 1664525u + 1013904223u;
        p = static_cast<std::uint8_t>((seed >> 24) % static_cast<std::uint32_t>(levels));
    }
    return pixels;
}

void expect_round_trip(const std::vector<std::uint8_t>& pixels, EncoderScratch& scratch) {
    const std::vector<std::uint8_t> data = encode(pixels, static_cast<int>(pixels.size()), 1, 0, scratch);
    std::string why;
    const std::vector<std::uint8_t> decoded = decode(data, why);
    ASSERT_EQ(why, "");
    EXPECT_TRUE(decoded == pixels);
}

// Pixels in which no two neighbours come twice (the steps of each odd
// stride through the 256 values): no string of two is ever found in the
// table, so every pixel takes a code of its own, and a length sets where
// the codes widen and the table is cleared.
std::vector<std::uint8_t> no_pair_twice(std::size_t count) {
    std::vector<std::uint8_t> pixels;
    for (unsigned stride = 1; pixels.size() < count; stride += 2)
        for (unsigned k = 0; k < 256 && pixels.size() < count; ++k)
            pixels.push_back(static_cast<std::uint8_t>(k * stride));
    return pixels;
}

// Every length up to two table fills, so that the last code and the end
// code fall on every width change and on the clear of a full table; and
// noise, whose strings are of all lengths.
TEST(GifLzw, EveryLengthDecodesToItsPixels) {
    Scratch holder;
    EncoderScratch& scratch = holder.held;
    const std::vector<std::uint8_t> all = no_pair_twice(8000);
    for (std::size_t length = 1; length <= all.size(); ++length) {
        SCOPED_TRACE(testing::Message() << length << " pixels of single codes");
        expect_round_trip({all.begin(), all.begin() + static_cast<long>(length)}, scratch);
        if (testing::Test::HasFailure()) return;
    }
    for (int levels : {256, 7, 2}) {
        const std::vector<std::uint8_t> many = noise(30000, 17u + static_cast<std::uint32_t>(levels), levels);
        for (std::size_t length = 1; length <= many.size(); length = length * 3 / 2 + 1) {
            SCOPED_TRACE(testing::Message() << length << " pixels of noise in " << levels << " levels");
            expect_round_trip({many.begin(), many.begin() + static_cast<long>(length)}, scratch);
        }
    }
}

struct ImageCase {
    const char* name;
    std::vector<std::uint8_t> pixels;  // screen_width x screen_height
    int left, top, width, height;
};

std::vector<std::uint8_t> flat_screen(std::uint8_t value) { return std::vector<std::uint8_t>(screen_bytes, value); }

// Rectangles of a screen, the stride skipping what lies beside them, and
// the worst case: the whole screen of noise stays inside the room a frame
// has.
TEST(GifLzw, RectanglesOfAScreenAndTheLongestData) {
    const ImageCase cases[] = {
        {"one pixel", noise(screen_bytes, 3, 256), 319, 199, 1, 1},
        {"a column", noise(screen_bytes, 4, 256), 100, 0, 1, 200},
        {"a box in noise", noise(screen_bytes, 5, 256), 37, 21, 101, 77},
        {"one colour", flat_screen(9), 0, 0, 320, 200},
        {"the whole screen of noise", noise(screen_bytes, 6, 256), 0, 0, 320, 200},
    };
    Scratch holder;
    EncoderScratch& scratch = holder.held;
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint8_t* start = c.pixels.data() + c.top * screen_width + c.left;
        std::vector<std::uint8_t> out(gif_code_bytes + gif_code_bytes / 255 + 4);
        const std::uint8_t* end = put_gif_image_data(start, c.width, c.height, screen_width, scratch, out.data());
        ASSERT_LE(end - out.data(), static_cast<long>(out.size()));
        out.resize(static_cast<std::size_t>(end - out.data()));
        std::vector<std::uint8_t> expected;
        for (int y = c.top; y < c.top + c.height; ++y)
            expected.insert(expected.end(), c.pixels.begin() + y * screen_width + c.left,
                            c.pixels.begin() + y * screen_width + c.left + c.width);
        std::string why;
        EXPECT_TRUE(decode(out, why) == expected);
        EXPECT_EQ(why, "");
    }
}

// A table used for many frames gives each frame the bytes a fresh one does:
// nothing of an earlier frame's strings is left in it.
TEST(GifLzw, ATableUsedBeforeGivesTheSameBytes) {
    const std::vector<std::uint8_t> frame = noise(5000, 99, 16);
    Scratch fresh_holder, used_holder;
    EncoderScratch &fresh = fresh_holder.held, &used = used_holder.held;
    const std::vector<std::uint8_t> first = encode(frame, 5000, 1, 0, fresh);
    for (int i = 0; i < 50; ++i) encode(noise(5000, 1000u + static_cast<std::uint32_t>(i), 16), 100, 50, 100, used);
    EXPECT_TRUE(encode(frame, 5000, 1, 0, used) == first);
}

}  // namespace
