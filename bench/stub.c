/* Stand-in for npx and protoc that costs nothing but its own exec, so that a
 * benchmark measures the generator and not the tools it starts. Built as
 * `npx` with -DSTUB_NPX (prints a plugin path, like `npx which ...`), else as
 * `protoc` (prints nothing). Both exit 0 at once. */
#include <unistd.h>

int main(void) {
#ifdef STUB_NPX
  static const char kPath[] = "/opt/bench/node_modules/.bin/protoc-gen-ts\n";
  if (write(1, kPath, sizeof kPath - 1) < 0) return 1;
#endif
  return 0;
}
