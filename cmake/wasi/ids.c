// WASI has no users or groups; libcrypto's set-user-id check asks for them
// (and sees a process that is not set-user-id, which is the truth).
#include <sys/types.h>

uid_t getuid(void) { return 0; }
uid_t geteuid(void) { return 0; }
gid_t getgid(void) { return 0; }
gid_t getegid(void) { return 0; }
