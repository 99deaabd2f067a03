/* Stand-in for npx and protoc that costs nothing but its own exec, so that a
 * benchmark measures the generator and not the tools it starts. Built as
 * `npx` with -DSTUB_NPX (prints a plugin path, like `npx which ...`), else as
 * `protoc` (prints nothing). Both exit 0 at once. With STUB_LOG set, each
 * appends its arguments to that file (NUL after each, a newline after the
 * last): the record a baseline replays. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* log = getenv("STUB_LOG");
  if (log != NULL) {
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return 1;
    for (int i = 0; i < argc; ++i) {
      if (write(fd, argv[i], strlen(argv[i]) + 1) < 0) return 1;
    }
    if (write(fd, "\n", 1) < 0) return 1;
    close(fd);
  }
#ifdef STUB_NPX
  static const char kPath[] = "/opt/bench/node_modules/.bin/protoc-gen-ts\n";
  if (write(1, kPath, sizeof kPath - 1) < 0) return 1;
#endif
  return 0;
}
