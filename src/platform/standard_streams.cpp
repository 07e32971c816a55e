// The three standard descriptors, which a program may be started without
// (`kelver FILE <&- >&-`). Left closed, the next file or pipe opened would
// take their numbers: a pipe to the converter would become "standard
// output", and our messages would go into it.
#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

void open_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) continue;
        // open takes the lowest free number: this one, as those below it
        // are open. Reading gives an end of input, writing goes nowhere.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}
