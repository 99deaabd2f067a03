// The generator's one seam to the system: files, directories, digests and
// children. The real implementation sits on our utilities; tests put a
// recording fake in its place to check what the generator decides, writes
// and runs, and in which order, without touching a disk or starting a
// process.
#ifndef QUAVEN_RUN_ENV_H_
#define QUAVEN_RUN_ENV_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/runner.h"
#include "utils/error.h"
#include "utils/file.h"

namespace quaven {

class Env {
 public:
  virtual ~Env() = default;

  // lstat; a missing path is kMissing, not an error.
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  // stat, following links; a missing path is kMissing.
  virtual Result<FileInfo> StatFollow(const std::string& path) = 0;
  // Whether ReadFile, Getwd and PendingInterrupt may be called from
  // several threads at once, as schema parses side by side call them.
  virtual bool ReadsSideBySide() const { return false; }
  // Whether WriteFile, MakeDirs, Stat, RemoveFile and RemoveEmptyDir may
  // be called from several threads at once, as compiles ahead of their
  // turns call them.
  virtual bool WritesSideBySide() const { return false; }
  // Stat or StatFollow of every query, in order: the same answers as one
  // call each, asked side by side where that can be done.
  virtual std::vector<Result<FileInfo>> StatEach(
      const std::vector<StatQuery>& ask);
  // The whole content of a regular file (opened as OpenRegular does), one
  // of at most `max_mib` MiB (0: any size; else ReadWholeFile's "PATH:
  // larger than N MiB"). When the open itself fails, `*open_errno` (if not
  // null) receives its errno.
  virtual Result<std::string> ReadFile(const std::string& path, int* open_errno,
                                       uint64_t max_mib) = 0;
  // Opens a file to be read only as far as needed (OpenByteReader): a FIFO
  // without a writer reads as empty, a device as far as it is read.
  virtual Result<ByteReader> OpenReader(const std::string& path) = 0;
  // Writes the file whole or not at all, making its directory; a file
  // that already holds `content` is left alone (SaveToFile).
  virtual Error WriteFile(const std::string& path,
                          std::string_view content) = 0;
  virtual Error MakeDirs(const std::string& dir) = 0;
  // A new empty directory inside `parent`, named `prefix` and a random
  // tail.
  virtual Result<std::string> MakeTempDir(const std::string& parent,
                                          std::string_view prefix) = 0;
  // The regular files below `dir`, as paths relative to it, sorted.
  virtual Result<std::vector<std::string>> ListFiles(
      const std::string& dir) = 0;
  // The names in `dir`; an empty list for a missing one.
  virtual Result<std::vector<std::string>> ListDir(const std::string& dir) = 0;
  // Moves the file `from` to `to` (same file system), making `to`'s
  // directory. When `to` already holds the same bytes it is left alone
  // and `from` removed; a link at `to` is replaced, never followed.
  virtual Error MoveFile(const std::string& from, const std::string& to) = 0;
  virtual Error RemoveFile(const std::string& path) = 0;
  // Removes `dir` if it is empty; true when it was removed.
  virtual Result<bool> RemoveEmptyDir(const std::string& dir) = 0;
  virtual Error RemoveTree(const std::string& dir) = 0;
  // From now on nothing below `root` is written, moved or removed through
  // a link: every directory on the way below it must be a real one, else
  // the call fails naming the link (SaveBelow and its kin).
  virtual void GuardTree(const std::string& root) = 0;
  // Sets the modification time of `path` (not through a link) to now, or
  // to `not_before_ns` when that is later, without writing it.
  virtual Error Touch(const std::string& path, int64_t not_before_ns) = 0;
  virtual Result<std::string> MD5File(const std::string& path) = 0;
  // `path` with every link resolved.
  virtual Result<std::string> RealPath(const std::string& path) = 0;
  // Holds an exclusive lock on the directory `dir` until the returned
  // value goes, waiting for another holder: after about a second the wait
  // is told on stderr ("quavengen: waiting for another run on DIR"), and an
  // interrupt ends it at once with InterruptError.
  virtual Result<std::shared_ptr<void>> LockDir(const std::string& dir) = 0;

  // The working directory ($PWD when it names the same directory).
  virtual Result<std::string> Getwd() = 0;
  // The value of an environment variable; nullopt when unset.
  virtual std::optional<std::string> GetEnv(const std::string& name) = 0;
  // Every "NAME=value" of the environment.
  virtual std::vector<std::string> Environment() = 0;
  virtual Result<std::string> LookPath(std::string_view name) = 0;
  // Runs a program capturing its stdout (RunCommand).
  virtual Result<std::string> RunCommand(
      std::string_view name, const std::vector<std::string>& args) = 0;
  // Runs the tasks' children, their output relayed in task order
  // (RunOrdered).
  virtual Error RunOrdered(size_t count, int jobs, OrderedTasks& tasks) = 0;
  // Runs children keeping what they print (RunCaptured).
  virtual Error RunCaptured(const std::vector<Command>& commands, int jobs,
                            std::vector<CapturedRun>* runs) = 0;
  // The signal that asked us to stop, or 0.
  virtual int PendingInterrupt() = 0;
  // The wall clock, in nanoseconds since the epoch, as file times count.
  virtual int64_t NowNs() = 0;
  // The user's secret that authenticates what a run remembers (see
  // utils/state_key.h), made on first use; empty when the environment names
  // no place for it.
  virtual Result<std::string> StateKey() = 0;
  // Writes `text` to standard error (warnings), best effort.
  virtual void PrintError(std::string_view text) = 0;
  // Writes `text` to standard output (progress lines), best effort.
  virtual void PrintOut(std::string_view text) = 0;
};

// The error of a run that an interrupt stopped between its steps.
Error StoppedBy(int sig);

// `p` cleaned when absolute, else joined to the working directory (asked
// only then).
Result<std::string> AbsPath(Env& env, std::string_view p);

// Makes `target` not older than any of `inputs` without rewriting it, so
// that Make and Ninja see their rule done: when an input is newer, its
// modification time moves to now (or to the newest input's, if later).
Error SettleTarget(Env& env, const std::string& target,
                   const std::vector<std::string>& inputs);

// Removes what a killed run left in `dir`: every entry named `prefix`...
// (never through a link).
Error RemoveLeftovers(Env& env, const std::string& dir,
                      std::string_view prefix);

// The process's own files and children.
std::unique_ptr<Env> NewPosixEnv();

}  // namespace quaven

#endif  // QUAVEN_RUN_ENV_H_
