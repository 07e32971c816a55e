// Keys taken from standard input, so the bytes after the command
// interpreter's last line are the first keys, in order.
//
// They are read in blocks: a frame's key test takes one block of what stood
// waiting when it began (at most block_size bytes), and once that is used up
// the test says "no key" even if more has come meanwhile; the rest is the
// next frame's. So a stream that never ends (a program writing keys without
// pause) still leaves every frame its turn, and costs one read per block, not
// one per byte.
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include <poll.h>
#include <unistd.h>

#include "backend.h"

namespace {

constexpr std::size_t block_size = 65536;

// What the key test knows of a stream with a descriptor (the program's own
// standard input). Standard input is unbuffered (stdin_unbuffered), so the
// command interpreter left no byte in stdio's buffer: the descriptor itself
// holds the keys.
struct StdinKeys {
    unsigned char block[block_size];
    std::size_t at = 0;        // the next key in block
    std::size_t size = 0;      // bytes in block
    bool block_taken = false;  // this key test has read its block; once it is used up the test ends
    bool ended = false;        // the input ended: it stays so, and needs no more system calls
    bool started = false;      // the stream's end-of-file flag has been looked at
};

StdinKeys stdin_keys;

// A stream in memory (as the tests put in stdin) has no descriptor and never
// blocks: the next byte is simply looked at.
bool byte_in_memory(FILE* stream) {
    const int c = std::getc(stream);
    if (c == EOF) return false;
    std::ungetc(c, stream);
    return true;
}

// One block of what waits now, without waiting; false when nothing does. An
// interrupted or would-block read is nothing for now; an end or an error
// ends the keys for good.
bool read_block(int fd) {
    pollfd input {fd, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) return false;
    const ssize_t n = read(fd, stdin_keys.block, block_size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n <= 0) {
        stdin_keys.ended = true;
        return false;
    }
    stdin_keys.at = 0;
    stdin_keys.size = static_cast<std::size_t>(n);
    stdin_keys.block_taken = true;
    return true;
}

}  // namespace

void stdin_unbuffered() { std::setvbuf(stdin, nullptr, _IONBF, 0); }

bool stdin_key_waiting() {
    const int fd = fileno(stdin);
    if (fd < 0) return byte_in_memory(stdin);
    if (!stdin_keys.started) {
        // The command phase ended on the end of input: no key follows it.
        stdin_keys.started = true;
        stdin_keys.ended = std::feof(stdin) || std::ferror(stdin);
    }
    if (stdin_keys.at < stdin_keys.size) return true;
    if (stdin_keys.block_taken) {
        stdin_keys.block_taken = false;  // this test is over; the next one reads anew
        return false;
    }
    if (stdin_keys.ended) return false;
    return read_block(fd);
}

// The second byte of an extended key may lie beyond the block: it is read on
// its own, waiting for it. At the end of input there is nothing to wait for;
// 0 is a key the tables drop once its second byte is 0 too.
std::uint8_t stdin_read_key() {
    const int fd = fileno(stdin);
    if (fd < 0) {
        const int c = std::getc(stdin);
        return c == EOF ? 0 : static_cast<std::uint8_t>(c);
    }
    if (stdin_keys.at < stdin_keys.size) return stdin_keys.block[stdin_keys.at++];
    unsigned char c = 0;
    if (stdin_keys.ended) return 0;
    const ssize_t n = read(fd, &c, 1);
    if (n == 0) stdin_keys.ended = true;
    return n == 1 ? c : 0;
}
