// Counts every heap allocation the benchmark program makes, through operator
// new and (with glibc, outside sanitizer builds) malloc, calloc and realloc.
#pragma once

// Allocations made so far by any code in the process.
long allocations_so_far();
