// What the platform layer asks of Linux beyond emscripten's C library, for
// the web build only (scripts/web includes it before every source file).
// renameat2 answers ENOSYS there (src/platform/web.cpp), and its callers
// fall back as on a file system without it.
#pragma once

#define RENAME_NOREPLACE (1 << 0)

#ifdef __cplusplus
extern "C"
#endif
    int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned int flags);
