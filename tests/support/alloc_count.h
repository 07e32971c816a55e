// Counts every heap allocation of the program it is linked into (a
// benchmark or test program), through operator
// new and (with glibc, outside sanitizer builds) malloc, calloc and realloc.
#pragma once

#include <cstddef>  // brings in the C library's own macros, __GLIBC__ among them

// Allocations made so far by any code in the process.
long allocations_so_far();

// The sanitizers bring their own malloc; there only operator new is counted.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define KELVER_COUNT_MALLOC 1
#endif
