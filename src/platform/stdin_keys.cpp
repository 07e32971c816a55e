// Keys taken from standard input through its stdio stream, so the bytes after
// the command interpreter's last line are the first keys, in order.
#include <cstdio>

#include <poll.h>

#include "backend.h"

namespace {

// Once the input has ended it stays ended; no more system calls are needed.
bool input_ended = false;

// Bytes the stream has read ahead but not yet handed out.
bool bytes_buffered() {
#ifdef __GLIBC__
    return stdin->_IO_read_ptr < stdin->_IO_read_end;
#else
    return false;
#endif
}

}  // namespace

bool stdin_key_waiting() {
    if (bytes_buffered()) return true;
    if (input_ended) return false;
    pollfd input {0, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) return false;
    int c = std::getc(stdin);
    if (c == EOF) {
        input_ended = true;
        return false;
    }
    std::ungetc(c, stdin);
    return true;
}

// At the end of input there is nothing to wait for; 0 is a key the tables drop
// once its second byte is 0 too.
std::uint8_t stdin_read_key() {
    int c = std::getc(stdin);
    return c == EOF ? 0 : static_cast<std::uint8_t>(c);
}
