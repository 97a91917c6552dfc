#pragma once
// Windows has no advisory file locks: every lock fails, so a test that needs
// one stays out of the Windows suite.
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
inline int flock(int, int) { return -1; }
