// The POSIX calls that WASI's C library lacks, as far as WASI can do them;
// built into WASI builds alone. WASI has no users, no file modes and no
// locks: geteuid is 0 (the owner every stat reports), fchmod changes
// nothing, flock takes no lock (it succeeds at once), and realpath fails.
#ifndef QUAVEN_UTILS_WASI_POSIX_H_
#define QUAVEN_UTILS_WASI_POSIX_H_

#ifdef __wasi__
#include <sys/types.h>

extern "C" {
ssize_t getrandom(void* buf, size_t len, unsigned flags);
int mkostemp(char* pattern, int flags);
char* mkdtemp(char* pattern);
char* realpath(const char* path, char* resolved);
// Linked from the WASI libcrypto's user ids (cmake/wasi/ids.c).
uid_t geteuid(void);
int fchmod(int fd, mode_t mode);
int flock(int fd, int op);
}
#endif  // __wasi__

#endif  // QUAVEN_UTILS_WASI_POSIX_H_
