// How the test program encodes its captures (capture_encoders.cpp).
#pragma once

// The count the run of the tests gives force_capture_encoders: 0 (serial),
// forced_parallel_encoders (parallel), or -1 (as the cores say). A test
// that forces another count gives this one back at its end.
int test_capture_encoders();
