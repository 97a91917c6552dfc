#pragma once
// The few POSIX calls that the portable tests use for their scaffolding
// (temporary directories, environment), for the Windows build of those
// tests. Force-included, so the shared test sources stay as they are.
#include <direct.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
inline char* mkdtemp(char* pattern) {
    const size_t length = strlen(pattern);
    if (_mktemp_s(pattern, length + 1) != 0) return nullptr;
    return _mkdir(pattern) == 0 ? pattern : nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name) != nullptr) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

inline int mkdir(const char* path, unsigned) { return _mkdir(path); }
#endif

#include <fcntl.h>
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
