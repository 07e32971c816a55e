// The LZW compression of a GIF frame's pixels: variable-length codes of 9
// to 12 bits, least significant bit first, in blocks of at most 255 bytes.
//
// Each code stands for a string of pixels: 0..255 for themselves, then
// every code the encoder emits is followed by a new one for that string
// with the next pixel added, up to 4095, after which a clear code starts
// the table again. The decoder builds the same table one code behind, so
// it reads each code with the width the encoder wrote it in, as long as the
// encoder widens its codes one step after the decoder's view would need:
// when the code it has just assigned no longer fits (assigned == 1 << width).
#include <cstring>

#include "backend.h"

namespace {

constexpr int min_code_size = 8;  // pixels are 8-bit indices
constexpr unsigned clear_code = 1u << min_code_size;
constexpr unsigned end_code = clear_code + 1;
constexpr unsigned first_width = min_code_size + 1;
constexpr unsigned longest_width = 12;
constexpr unsigned code_limit = 1u << longest_width;
// The table: for a string's code and the next pixel, the code of the longer
// string, indexed directly (code << 8 | pixel). Each entry holds the stamp
// of the table it belongs to above the code, so a clear only moves the
// stamp on, and entries of older tables read as empty.
constexpr int stamp_shift = longest_width;
constexpr std::uint32_t last_stamp = (1u << (32 - stamp_shift)) - 1;
constexpr std::size_t table_entries = std::size_t{code_limit} << min_code_size;

// Codes are gathered in bits and leave as bytes, in blocks of 255: block
// points at the length byte of the block being filled.
struct CodeSink {
    std::uint8_t* block;
    std::uint8_t* out;
    std::uint64_t bits;
    unsigned count;  // bits gathered
};

inline void put_byte(CodeSink& sink, std::uint8_t byte) {
    *sink.out++ = byte;
    if (sink.out - sink.block == 256) {
        *sink.block = 255;
        sink.block = sink.out++;
    }
}

inline void put_code(CodeSink& sink, unsigned code, unsigned width) {
    sink.bits |= std::uint64_t{code} << sink.count;
    sink.count += width;
    while (sink.count >= 8) {
        put_byte(sink, static_cast<std::uint8_t>(sink.bits));
        sink.bits >>= 8;
        sink.count -= 8;
    }
}

// The last bits, the last block's length and the empty block that ends the
// data; returns the end.
std::uint8_t* close_blocks(CodeSink& sink) {
    if (sink.count > 0) put_byte(sink, static_cast<std::uint8_t>(sink.bits));
    const std::size_t length = static_cast<std::size_t>(sink.out - sink.block - 1);
    *sink.block = static_cast<std::uint8_t>(length);
    if (length > 0) *sink.out++ = 0;  // else the block begun is the empty one
    return sink.out;
}

// A new, empty table: the next stamp (all entries cleared once the stamps
// run out).
std::uint32_t fresh_table(EncoderScratch& scratch) {
    // Written whole at once: a page first read as the kernel's shared page
    // of zeros and written later costs every core of the process a flush of
    // its address cache.
    if (!scratch.lzw_table) {
        scratch.lzw_table = new std::uint32_t[table_entries]();
        scratch.lzw_stamp = 0;
    }
    if (scratch.lzw_stamp == last_stamp) {
        std::memset(scratch.lzw_table, 0, table_entries * sizeof(std::uint32_t));
        scratch.lzw_stamp = 0;
    }
    return ++scratch.lzw_stamp;
}

// The codes' state while a frame is compressed.
struct Coder {
    std::uint32_t* table;
    std::uint32_t stamp;
    unsigned width;     // of the next code written
    unsigned assigned;  // the last code given to a string
};

void clear_table(Coder& coder, EncoderScratch& scratch) {
    coder.stamp = fresh_table(scratch);
    coder.table = scratch.lzw_table;
    coder.width = first_width;
    coder.assigned = end_code;
}

// Emits prefix, the longest string found, and gives the string with pixel
// added the next code; a full table is cleared.
inline void emit(Coder& coder, CodeSink& sink, unsigned prefix, unsigned pixel, EncoderScratch& scratch) {
    put_code(sink, prefix, coder.width);
    const unsigned code = ++coder.assigned;
    coder.table[prefix << min_code_size | pixel] = coder.stamp << stamp_shift | code;
    if (code == (1u << coder.width)) ++coder.width;
    if (code == code_limit - 1) {
        put_code(sink, clear_code, coder.width);
        clear_table(coder, scratch);
    }
}

}  // namespace

void release_encoder_scratch(EncoderScratch& scratch) {
    delete[] scratch.lzw_table;
    scratch = EncoderScratch{};
}

std::uint8_t* put_gif_image_data(const std::uint8_t* pixels, int width, int height, int stride,
                                 EncoderScratch& scratch, std::uint8_t* out) {
    *out++ = min_code_size;
    CodeSink sink{out, out + 1, 0, 0};
    Coder coder{};
    clear_table(coder, scratch);
    put_code(sink, clear_code, coder.width);
    unsigned prefix = pixels[0];
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = y == 0 ? 1 : 0; x < width; ++x) {
            const unsigned pixel = row[x];
            const std::uint32_t entry = coder.table[prefix << min_code_size | pixel];
            if (entry >> stamp_shift == coder.stamp) {
                prefix = entry & (code_limit - 1);
                continue;
            }
            emit(coder, sink, prefix, pixel, scratch);
            prefix = pixel;
        }
    }
    put_code(sink, prefix, coder.width);
    // The decoder gives the last code's string a code of its own before it
    // reads the end, and so may read the end one bit wider.
    if (coder.assigned + 1 == (1u << coder.width) && coder.width < longest_width) ++coder.width;
    put_code(sink, end_code, coder.width);
    return close_blocks(sink);
}
