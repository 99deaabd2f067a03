/*
 * Finds, creates and vets a small secret file. LoadStateKey makes the missing directories, judges
 * the inner one by lstat, then opens the file and judges the open descriptor by fstat, so the
 * facts checked belong to the very file that is read. When the file is missing, MakeKey puts one
 * in place and the open is tried again; the bytes returned thus come from the file that holds the
 * name, even if another run won. StateKeyPath and KeyFileRefusal touch no files and decide from
 * their arguments alone.
 */
#include "utils/state_key.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/file.h"
#include "utils/path.h"
#include "utils/wasi_posix.h"

namespace quaven {
namespace {

KeyFileFacts FactsOf(const struct stat& st) {
  KeyFileFacts f;
  f.link = S_ISLNK(st.st_mode);
  f.dir = S_ISDIR(st.st_mode);
  f.regular = S_ISREG(st.st_mode);
  f.uid = st.st_uid;
  // The mask drops the file type bits: 0100600 becomes 0600.
  f.mode = st.st_mode & 07777;
  return f;
}

Error Refused(const std::string& p, std::string_view why) {
  return Error("state key " + p + ": " + std::string(why));
}

// Makes `dir` (quavengen's) and its parent (the cache) when missing, for
// their owner alone as a cache directory should be; nothing further up.
Error MakePrivateDirs(const std::string& dir) {
  // Parent first, as mkdir makes one level at a time. EEXIST passes whatever holds the name; for
  // the inner directory the caller's lstat check decides.
  for (const std::string& d : {path::Dir(dir), dir}) {
    if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) {
      return SysError("mkdir", d, errno);
    }
  }
  return Error();
}

// A new key, put at `p` unless another run put one there first.
Error MakeKey(const std::string& p) {
  std::string bytes(kStateKeyBytes, '\0');
  // getrandom may be interrupted or return fewer bytes than asked, so the rest is requested until
  // the buffer is full.
  for (size_t got = 0; got < bytes.size();) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("getrandom for", p, errno);
    }
    got += static_cast<size_t>(n);
  }
  std::string tmp = p + ".new-XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return SysError("create", tmp, errno);
  Error err = WriteAll(fd, bytes, tmp);
  // Synced before link gives it the final name, so that name is not given to bytes still waiting
  // to be written.
  if (!err && fsync(fd) != 0) err = SysError("sync", tmp, errno);
  close(fd);
  // link() never replaces: the first key in place is everyone's.
  if (!err && link(tmp.c_str(), p.c_str()) != 0 && errno != EEXIST) {
    err = SysError("link", p, errno);
  }
  // Drops only the temporary name: after a successful link the file lives on at `p`, and after a
  // failure or a lost race nothing stays behind.
  unlink(tmp.c_str());
  return err;
}

}  // namespace

std::optional<std::string> StateKeyPath(const std::optional<std::string>& xdg,
                                        const std::optional<std::string>& home) {
  std::string cache;
  if (xdg && path::IsAbs(*xdg)) {
    cache = *xdg;
  } else if (home && path::IsAbs(*home)) {
    cache = path::Join({*home, ".cache"});
  } else {
    return std::nullopt;
  }
  return path::Join({cache, "quavengen", "state-key"});
}

std::string KeyFileRefusal(const KeyFileFacts& facts, uid_t me, bool dir) {
  // Links come first: lstat reports one as neither directory nor regular file, so the next check
  // would give the wrong reason.
  if (facts.link) return "is a link";
  if (dir ? !facts.dir : !facts.regular) {
    return dir ? "its directory is not a directory" : "is not a regular file";
  }
  if (facts.uid != me) {
    return dir ? "its directory belongs to another user"
               : "belongs to another user";
  }
  if (!dir && (facts.mode & 077) != 0) {
    return "can be read or written by group or others";
  }
  return "";
}

Result<std::string> LoadStateKey(const std::string& p) {
  const std::string dir = path::Dir(p);
  if (Error err = MakePrivateDirs(dir)) return err;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return SysError("stat", dir, errno);
  const std::string dir_refusal = KeyFileRefusal(FactsOf(st), geteuid(), true);
  if (!dir_refusal.empty()) return Refused(p, dir_refusal);
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    // O_NOFOLLOW turns a link into ELOOP, and O_NONBLOCK keeps a FIFO from stalling the open
    // before fstat can refuse it.
    fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    if (errno == ELOOP) return Refused(p, "is a link");
    if (errno != ENOENT || attempt > 0) return SysError("open", p, errno);
    if (Error err = MakeKey(p)) return err;
  }
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    return SysError("stat", p, e);
  }
  const std::string refusal = KeyFileRefusal(FactsOf(st), geteuid(), false);
  if (!refusal.empty()) {
    close(fd);
    return Refused(p, refusal);
  }
  // One byte of slack exposes a longer file: with 33 bytes or more `got` ends at 33, not 32, and
  // the length check refuses it.
  std::string key(kStateKeyBytes + 1, '\0');
  size_t got = 0;
  for (;;) {
    Result<size_t> n = ReadSome(fd, key.data() + got, key.size() - got, p);
    if (!n.ok()) {
      close(fd);
      return n.err();
    }
    if (n.value() == 0 || got + n.value() == key.size()) {
      got += n.value();
      break;
    }
    got += n.value();
  }
  close(fd);
  if (got != kStateKeyBytes) {
    return Refused(p, "is not " + std::to_string(kStateKeyBytes) + " bytes long");
  }
  key.resize(got);
  return key;
}

}  // namespace quaven
