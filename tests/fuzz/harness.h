// What both fuzz targets share: a quiet console, bytes as a stream, the
// program's exits caught and turned into a status, and the check that stops
// the fuzzer with a message. Each run starts with the driver's prepare_run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Descriptors 0 and 1 become /dev/null, so the program's console output and
// its clear-screen sequences go nowhere and the key test's look at descriptor
// 0 always answers at once (the stream then decides); the headless back-end
// is chosen. Called once, from LLVMFuzzerInitialize.
void quiet_console();

// The bytes as a read-only stream, read into one buffer at the first read so
// that whatever the program reads ahead stays in the stream.
FILE* open_bytes(const std::uint8_t* data, std::size_t size);

// Status of a run that returned without calling exit.
constexpr int no_exit = -1;

// Runs body; when it calls exit, control comes back here and the exit's
// status is returned, else no_exit. Only code whose frames hold nothing
// that needs destroying may stand between body and the exit.
int run_contained(void (*body)());

// Stops the fuzzer with what when ok is false: a found fault.
void require(bool ok, const char* what);
