// Files and directories: writing a file whole (with its directory),
// opening an input that must be a regular file, making directories, and
// reads and writes that resume after EINTR.
#ifndef QUAVEN_UTILS_FILE_H_
#define QUAVEN_UTILS_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace quaven {

// What lstat says of a path; enough to notice that a file changed.
struct FileInfo {
  enum class Kind { kMissing, kFile, kDir, kLink, kOther };
  Kind kind = Kind::kMissing;
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;

  bool exists() const { return kind != Kind::kMissing; }
  bool operator==(const FileInfo&) const = default;
  // Same file, same size, same times: taken as unchanged without reading.
  bool SameAs(const FileInfo& o) const {
    return kind == o.kind && dev == o.dev && ino == o.ino && size == o.size &&
           mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
  }
};

// One path to look at: with stat (following links) or lstat.
struct StatQuery {
  std::string path;
  bool follow = false;
  // Likely a directory that the next queries look below: asked through a
  // handle on it that they then share (the answer is the same).
  bool dir = false;
};

// Writes all of `data` to `fd`, resuming after partial writes and EINTR
// and waiting out a full non-blocking descriptor; a failure is
// "write NAME: reason".
Error WriteAll(int fd, std::string_view data, std::string_view name);

// Reads up to `size` bytes into `buf`, retrying after EINTR; 0 means end
// of file. A failure is "read NAME: reason".
Result<size_t> ReadSome(int fd, char* buf, size_t size, std::string_view name);

// Reads up to `size` bytes into `buf`; 0 at the end. A failure is
// "read NAME: reason".
using ByteReader = std::function<Result<size_t>(char* buf, size_t size)>;

// Opens `path` for reading from the start, as far as the reader is asked;
// the file is closed when the reader goes. A FIFO without a writer does not
// hang the open (it reads as empty). Fails with "open PATH: ...".
Result<ByteReader> OpenByteReader(std::string_view path);

// Makes sure the directory `dir` exists, creating it and its parents with
// mode 0755 when missing. An existing path on the way that is no directory
// fails with "mkdir PATH: not a directory".
Error MakeDirs(std::string_view dir);

// MakeDirs for the directory part of `path`.
Error EnsureBaseDir(std::string_view path);

// Replaces the file at `path` whole with `content` (after EnsureBaseDir):
// the bytes go to a new file beside it that is then renamed over it, so a
// reader sees the old file or the new one, never a mix, and a failure leaves
// the old file as it was. A file that exists keeps its mode (a symbolic link
// is replaced, not written through); a new one gets 0666 less the umask. A
// file that already holds `content` is left untouched. A device or FIFO at
// `path` fails ("open PATH: not a regular file"). Errors name `path`.
Error SaveToFile(std::string_view content, std::string_view path);

// Whether files on the file system of this type (statfs's f_type) are
// kernel interfaces that only look like regular files: procfs, sysfs and
// their kin, where a read may block (/proc/kmsg) or never end
// (/proc/self/pagemap).
bool KernelInterfaceFs(int64_t fs_type);

// Opens `path` read-only as an input that must be a regular file, without
// blocking on a FIFO; a file of a KernelInterfaceFs is none. A directory fails
// as its read would ("read PATH: is a directory"), any other kind with "open
// PATH: not a regular file", and a path holding a NUL byte with "open \"PATH\":
// invalid argument" (quoted). When the open itself fails, `*open_errno` (if
// given) receives its errno.
Result<int> OpenRegular(std::string_view path, int* open_errno = nullptr);

// Whether `size` bytes are more than `max_mib` MiB; 0 is no limit.
bool LargerThanMiB(uint64_t size, uint64_t max_mib);

// The whole content of the regular file at `path` (opened as OpenRegular
// does; `*open_errno` as there). A file larger than `max_mib` MiB (0: no
// limit) fails with "PATH: larger than N MiB" before it is read, or as
// soon as it grows past the limit while read.
Result<std::string> ReadWholeFile(std::string_view path,
                                  int* open_errno = nullptr,
                                  uint64_t max_mib = 0);

// Moves the file `from` to `to` on one file system, making `to`'s
// directory. What is at `to` is treated as SaveToFile treats it: a link is
// replaced, never followed; a file with the same bytes is left alone (and
// `from` removed); a directory ("rename TO: is a directory") or a device or
// FIFO ("open TO: not a regular file") fails.
Error MoveFile(std::string_view from, std::string_view to);

// The names in the directory `dir`, "." and ".." left out, in the order
// the system gives them.
Result<std::vector<std::string>> DirNames(std::string_view dir);

// DirNames of the open directory `dir_fd` (left open); errors name `shown`.
Result<std::vector<std::string>> DirNamesAt(int dir_fd, std::string_view shown);

// The regular files below `dir`, as paths relative to it, sorted.
Result<std::vector<std::string>> ListFiles(std::string_view dir);

// Removes `path` and, for a directory, everything below it; a missing one
// is no error.
Error RemoveTree(std::string_view path);

// Below a root directory, nothing is written, moved or removed through a
// link: every element of the relative path `rel` (clean, no "..") is
// reached without following one, and a link on the way fails the call with
// "PATH is a link: quavengen writes and removes nothing through one",
// naming the link. `root` itself is taken as given.

// SaveToFile of root/rel, making the missing directories on the way.
Error SaveBelow(std::string_view content, const std::string& root,
                std::string_view rel);

// MoveFile of `from` to root/rel, making the missing directories on the
// way.
Error MoveBelow(std::string_view from, const std::string& root,
                std::string_view rel);

// MakeDirs of root/rel.
Error MakeDirsBelow(const std::string& root, std::string_view rel);

// Removes the file (or link) root/rel; a missing one is no error, a
// directory is ("remove PATH: is a directory").
Error RemoveBelow(const std::string& root, std::string_view rel);

// Removes the directory root/rel if it is empty; true when it was removed
// (a link in its place stays).
Result<bool> RemoveEmptyDirBelow(const std::string& root, std::string_view rel);

// RemoveTree of root/rel.
Error RemoveTreeBelow(const std::string& root, std::string_view rel);

}  // namespace quaven

#endif  // QUAVEN_UTILS_FILE_H_
