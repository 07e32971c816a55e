// The program with its captures encoded one way whatever the cores it may
// use: KELVER_CAPTURE_ENCODERS encoder threads, or none (every frame
// encoded on the frame loop's thread, as on one core). The tests run the
// golden, parts and capture tests against both builds.
#include "driver/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    force_capture_encoders(KELVER_CAPTURE_ENCODERS);
    return kelver_main(argc, argv);
}
