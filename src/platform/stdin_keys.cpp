// Keys taken from standard input through its stdio stream, so the bytes after
// the command interpreter's last line are the first keys, in order.
#include <cstdio>

#include <poll.h>

#include "backend.h"

namespace {

// What the key test knows of a stream with a descriptor (the program's own
// standard input). Standard input is unbuffered (stdin_unbuffered), so no
// other byte waits in stdio unseen.
struct StdinKeys {
    bool pushed_back = false;  // a byte taken to tell input from its end went back
    bool ended = false;        // the input ended: it stays so, and needs no more system calls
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

}  // namespace

void stdin_unbuffered() { std::setvbuf(stdin, nullptr, _IONBF, 0); }

bool stdin_key_waiting() {
    const int fd = fileno(stdin);
    if (fd < 0) return byte_in_memory(stdin);
    if (stdin_keys.pushed_back) return true;
    if (stdin_keys.ended) return false;
    pollfd input {fd, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) return false;
    const int c = std::getc(stdin);
    if (c == EOF) {
        stdin_keys.ended = true;
        return false;
    }
    std::ungetc(c, stdin);
    stdin_keys.pushed_back = true;
    return true;
}

// At the end of input there is nothing to wait for; 0 is a key the tables drop
// once its second byte is 0 too.
std::uint8_t stdin_read_key() {
    stdin_keys.pushed_back = false;
    const int c = std::getc(stdin);
    return c == EOF ? 0 : static_cast<std::uint8_t>(c);
}
