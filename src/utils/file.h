// Writing a file whole, together with its directory.
#ifndef QUAVEN_UTILS_FILE_H_
#define QUAVEN_UTILS_FILE_H_

#include <cstddef>
#include <string_view>

#include "utils/error.h"

namespace quaven {

// Writes all of `data` to `fd`, resuming after partial writes and EINTR;
// a failure is "write NAME: reason".
Error WriteAll(int fd, std::string_view data, std::string_view name);

// Reads up to `size` bytes into `buf`, retrying after EINTR; 0 means end
// of file. A failure is "read NAME: reason".
Result<size_t> ReadSome(int fd, char* buf, size_t size, std::string_view name);

// Makes sure the directory part of `path` exists, creating it and its
// parents with mode 0755 when missing.
Error EnsureBaseDir(std::string_view path);

// Creates or truncates `path` (mode 0666, after EnsureBaseDir) and writes
// `content` into it; a short write is an error.
Error SaveToFile(std::string_view content, std::string_view path);

}  // namespace quaven

#endif  // QUAVEN_UTILS_FILE_H_
