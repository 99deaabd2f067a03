// A recording stand-in for the generator's Env: files under one root live
// in memory, children are simulated under the real runner (FakeChildren),
// and every change is logged in order, so tests can check what the
// generator decides, writes and runs without a disk or a process. Paths
// outside the root are read from the real file system only when a test
// turns `disk` on, and the working directory is the real one unless `cwd`
// is set.
// Header-only because only *_test.cc files are compiled into the tests.
#ifndef QUAVEN_TESTS_FAKE_ENV_H_
#define QUAVEN_TESTS_FAKE_ENV_H_

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plan/output_names.h"
#include "run/env.h"
#include "run/runner.h"
#include "utils/digest.h"
#include "utils/path.h"
#include "utils/signals.h"

namespace quaven::testing {

class FakeEnv : public Env {
 public:
  struct File {
    std::string content;
    FileInfo info;
  };

  // A simulated protoc: gets its arguments, writes into the fake tree,
  // returns the runner's error (none for success).
  using Compiler = std::function<Error(const std::vector<std::string>&)>;

  explicit FakeEnv(std::string root)
      : root_(std::move(root)), real_(NewPosixEnv()) {
    dirs_.insert(root_);
    compiler = [this](const std::vector<std::string>& args) {
      return CompileAsProtoc(args);
    };
  }

  // What the plugin lookup answers (empty: it fails), and what protoc
  // writes into each output after the input's name.
  std::string lookup_answer;
  std::string compiled_text = "v1";
  Compiler compiler;
  std::map<std::string, std::string> env_vars;
  std::string guarded;  // the tree GuardTree named
  // What StatFollow says of a real file, whatever it holds now.
  std::map<std::string, FileInfo> frozen;
  // The clock: an hour ahead, so that files the test just wrote are old.
  int64_t now_ns = (static_cast<int64_t>(time(nullptr)) + 3600) * 1'000'000'000;
  // What Getwd answers (relative paths are taken against it); empty: the
  // process's own.
  std::string cwd;
  // On: a path outside the root is looked up on disk; off (as it starts)
  // it is missing.
  bool disk = false;
  // What StateKey answers: the key, or this error when it is set.
  std::string state_key = "fake state key";
  std::string state_key_error;
  // The signal PendingInterrupt reports; a compiler may set it, as if the
  // user interrupted the run while it compiled.
  int interrupt = 0;

  // What protoc prints on stderr when it compiles an input, by the name it
  // gives the input.
  std::map<std::string, std::string> compiler_says;

  // In order: "lookup", "run <input>", "batch <input> <input>...",
  // "write P", "move P", "remove P", "mkdir P", "rmdir P", "stderr TEXT".
  std::vector<std::string> log;
  std::string stdout_text;
  // Every real file opened for reading (ReadFile, OpenReader), in order.
  std::vector<std::string> disk_reads;
  // The progress lines and what the compiles printed, as a user sees them.
  std::string transcript;

  // The calls of kind `what` ("run", "write", ...), without the kind.
  std::vector<std::string> Logged(const std::string& what) const {
    std::vector<std::string> out;
    for (const std::string& line : log) {
      if (line.starts_with(what + " "))
        out.push_back(line.substr(what.size() + 1));
      if (line == what) out.push_back("");
    }
    return out;
  }

  bool Has(const std::string& p) const { return files_.count(p) != 0; }
  bool HasDir(const std::string& p) const { return dirs_.count(p) != 0; }
  const std::string& Content(const std::string& p) const {
    static const std::string kNone;
    auto it = files_.find(p);
    return it == files_.end() ? kNone : it->second.content;
  }
  // Writes a file as something else than the generator would (a user, a
  // tool), changing its identity like a real write does.
  void Put(const std::string& p, const std::string& content) {
    AddDirs(path::Dir(p));
    File& f = files_[p];
    f.content = content;
    Touch(f);
  }
  void Erase(const std::string& p) { files_.erase(p); }
  // The files under `dir`, relative to it, without the dot-names the
  // generator keeps for itself.
  std::vector<std::string> Tree(const std::string& dir) const {
    std::vector<std::string> out;
    for (const auto& [p, f] : files_) {
      if (!p.starts_with(dir + "/")) continue;
      const std::string rel = p.substr(dir.size() + 1);
      if (rel.starts_with(".") || rel.find("/.") != std::string::npos) {
        continue;
      }
      out.push_back(rel);
    }
    return out;
  }

  // Env.
  Result<FileInfo> Stat(const std::string& given) override {
    if (OnDisk(given)) return real_->Stat(given);
    const std::string p = Full(given);
    if (auto it = files_.find(p); it != files_.end()) return it->second.info;
    if (dirs_.count(p) != 0) {
      FileInfo info;
      info.kind = FileInfo::Kind::kDir;
      return info;
    }
    return FileInfo{};
  }
  Result<FileInfo> StatFollow(const std::string& p) override {
    if (auto it = frozen.find(p); it != frozen.end()) return it->second;
    return OnDisk(p) ? real_->StatFollow(p) : Stat(p);
  }
  Result<std::string> ReadFile(const std::string& p, int* open_errno,
                               uint64_t max_mib) override {
    if (OnDisk(p)) {
      Result<std::string> text = real_->ReadFile(p, open_errno, max_mib);
      if (text.ok()) disk_reads.push_back(p);
      return text;
    }
    const File* f = Find(p);
    if (f != nullptr && LargerThanMiB(f->content.size(), max_mib)) {
      return Error(p + ": larger than " + std::to_string(max_mib) + " MiB");
    }
    if (f != nullptr) return f->content;
    if (dirs_.count(Full(p)) != 0)
      return Error("read " + p + ": is a directory");
    if (open_errno != nullptr) *open_errno = ENOENT;
    return Error("open " + p + ": no such file or directory");
  }
  Result<ByteReader> OpenReader(const std::string& p) override {
    if (OnDisk(p)) {
      Result<ByteReader> reader = real_->OpenReader(p);
      if (reader.ok()) disk_reads.push_back(p);
      return reader;
    }
    const File* f = Find(p);
    if (f == nullptr && dirs_.count(Full(p)) == 0) {
      return Error("open " + p + ": no such file or directory");
    }
    auto text = std::make_shared<std::string>(f ? f->content : "");
    auto at = std::make_shared<size_t>(0);
    const bool dir = f == nullptr;
    return ByteReader(
        [text, at, dir, p](char* buf, size_t size) -> Result<size_t> {
          if (dir) return Error("read " + p + ": is a directory");
          const size_t n = std::min(size, text->size() - *at);
          std::copy_n(text->data() + *at, n, buf);
          *at += n;
          return n;
        });
  }
  Error WriteFile(const std::string& p, std::string_view content) override {
    if (!Mine(p)) return Error("write outside the fake tree: " + p);
    if (Error err = Fail("write", p)) return err;
    auto it = files_.find(p);
    if (it != files_.end() && it->second.content == content) return Error();
    log.push_back("write " + p);
    Put(p, std::string(content));
    return Error();
  }
  Error MakeDirs(const std::string& dir) override {
    if (!Mine(dir)) return Error("mkdir outside the fake tree: " + dir);
    if (Error err = Fail("mkdir", dir)) return err;
    if (dirs_.count(dir) == 0) log.push_back("mkdir " + dir);
    AddDirs(dir);
    return Error();
  }
  Result<std::string> MakeTempDir(const std::string& parent,
                                  std::string_view prefix) override {
    const std::string dir =
        path::Join({parent, std::string(prefix) + std::to_string(++temp_)});
    AddDirs(dir);
    return dir;
  }
  Result<std::vector<std::string>> ListFiles(const std::string& dir) override {
    std::vector<std::string> out;
    for (const auto& [p, f] : files_) {
      if (p.starts_with(dir + "/")) out.push_back(p.substr(dir.size() + 1));
    }
    return out;
  }
  Result<std::vector<std::string>> ListDir(const std::string& dir) override {
    if (Error err = Fail("list", dir)) return err;
    if (OnDisk(dir)) return real_->ListDir(dir);
    return Names(dir);
  }
  std::vector<std::string> Names(const std::string& dir) const {
    std::set<std::string> names;
    auto child = [&](const std::string& p) {
      if (!p.starts_with(dir + "/")) return;
      const std::string rest = p.substr(dir.size() + 1);
      names.insert(rest.substr(0, rest.find('/')));
    };
    for (const auto& [p, f] : files_) child(p);
    for (const std::string& d : dirs_) child(d);
    return std::vector<std::string>(names.begin(), names.end());
  }
  Error MoveFile(const std::string& from, const std::string& to) override {
    if (Error err = Fail("move", to)) return err;
    auto src = files_.find(from);
    if (src == files_.end()) return Error("rename " + from + ": no such file");
    auto dst = files_.find(to);
    if (dst != files_.end() && dst->second.content == src->second.content) {
      files_.erase(src);
      return Error();
    }
    log.push_back("move " + to);
    AddDirs(path::Dir(to));
    File f = std::move(src->second);
    files_.erase(src);
    files_[to] = std::move(f);
    return Error();
  }
  Error RemoveFile(const std::string& p) override {
    log.push_back("remove " + p);
    files_.erase(p);
    return Error();
  }
  Result<bool> RemoveEmptyDir(const std::string& dir) override {
    if (Error err = Fail("rmdir", dir)) return err;
    if (dirs_.count(dir) == 0) return false;
    if (!Names(dir).empty()) return false;
    log.push_back("rmdir " + dir);
    dirs_.erase(dir);
    return true;
  }
  Error RemoveTree(const std::string& dir) override {
    std::erase_if(
        files_, [&](const auto& f) { return f.first.starts_with(dir + "/"); });
    std::erase_if(dirs_, [&](const std::string& d) {
      return d == dir || d.starts_with(dir + "/");
    });
    return Error();
  }
  void GuardTree(const std::string& root) override { guarded = root; }
  Error Touch(const std::string& p, int64_t) override {
    log.push_back("touch " + p);
    return Error();
  }
  Result<std::string> MD5File(const std::string& p) override {
    if (OnDisk(p)) return real_->MD5File(p);
    auto it = files_.find(p);
    if (it == files_.end())
      return Error("open " + p + ": no such file or directory");
    return MD5Hex(it->second.content).value();
  }
  Result<std::string> RealPath(const std::string& p) override {
    if (OnDisk(p)) return real_->RealPath(p);
    if (files_.count(p) == 0 && dirs_.count(p) == 0) {
      return Error("realpath " + p + ": no such file or directory");
    }
    return p;
  }
  Result<std::shared_ptr<void>> LockDir(const std::string&) override {
    return std::shared_ptr<void>();
  }
  Result<std::string> Getwd() override {
    if (cwd.empty()) return real_->Getwd();
    return cwd;
  }
  std::optional<std::string> GetEnv(const std::string& name) override {
    auto it = env_vars.find(name);
    if (it == env_vars.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> Environment() override {
    std::vector<std::string> out;
    for (const auto& [k, v] : env_vars) out.push_back(k + "=" + v);
    return out;
  }
  Result<std::string> LookPath(std::string_view name) override {
    auto path = env_vars.find("PATH");
    for (size_t at = 0; path != env_vars.end() && at <= path->second.size();) {
      size_t colon = path->second.find(':', at);
      if (colon == std::string::npos) colon = path->second.size();
      const std::string p =
          path::Join({path->second.substr(at, colon - at), std::string(name)});
      if (files_.count(p) != 0) return p;
      at = colon + 1;
    }
    return Error("exec: \"" + std::string(name) +
                 "\": executable file not found in $PATH");
  }
  Result<std::string> RunCommand(std::string_view,
                                 const std::vector<std::string>&) override {
    log.push_back("lookup");
    if (lookup_answer.empty()) return Error("\"\" with exit status 1");
    return lookup_answer;
  }
  // The real runner over simulated children (FakeChildren): up to `jobs`
  // start in index order and the one started last ends first, so with
  // more than one job they finish out of order.
  Error RunOrdered(size_t count, int jobs, OrderedTasks& tasks) override {
    FakeChildren children(*this, /*captured=*/false);
    return quaven::RunOrdered(count, jobs, tasks, children);
  }
  Error RunCaptured(const std::vector<Command>& commands, int jobs,
                    std::vector<CapturedRun>* runs) override {
    FakeChildren children(*this, /*captured=*/true);
    return quaven::RunCaptured(commands, jobs, runs, children);
  }
  int PendingInterrupt() override { return interrupt; }
  int64_t NowNs() override { return now_ns; }
  Result<std::string> StateKey() override {
    if (!state_key_error.empty()) return Error(state_key_error);
    return state_key;
  }
  void PrintError(std::string_view text) override {
    log.push_back("stderr " + std::string(text));
  }
  void PrintOut(std::string_view text) override {
    stdout_text += text;
    transcript += text;
  }

  // protoc's inputs: the arguments that are no options.
  static std::vector<std::string> Inputs(const std::vector<std::string>& args) {
    std::vector<std::string> inputs;
    for (const std::string& a : args) {
      if (!a.starts_with("-")) inputs.push_back(a);
    }
    return inputs;
  }

  // What protoc prints for these arguments' inputs (compiler_says).
  std::string Says(const std::vector<std::string>& args) const {
    std::string out;
    for (const std::string& input : Inputs(args)) {
      const std::string name = path::IsAbs(input) ? path::Base(input) : input;
      auto it = compiler_says.find(name);
      if (it != compiler_says.end()) out += it->second;
    }
    return out;
  }

  // protoc's own naming: an input by path is named after its last element
  // (its directory is the first -I), one by name keeps it.
  Error CompileAsProtoc(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) {
      constexpr std::string_view kJs = "--js_out=import_style=commonjs,binary:";
      if (a.starts_with(kJs)) out = a.substr(kJs.size());
    }
    for (const std::string& input : Inputs(args)) {
      const std::string name = path::IsAbs(input) ? path::Base(input) : input;
      for (const std::string& f : names::CompilerOutputs(name)) {
        Put(path::Join({out, f}), "compiled " + name + " " + compiled_text);
      }
    }
    return Error();
  }

  // The next `op` ("write", "move", "mkdir", "rmdir", "list") on a path
  // ending in `suffix`
  // fails with `err`.
  void FailNext(std::string op, std::string suffix, std::string err) {
    fail_op_ = std::move(op);
    fail_suffix_ = std::move(suffix);
    fail_err_ = std::move(err);
  }

 private:
  // protoc and the plugin as children of the real runner: a child runs
  // `compiler` when its end comes (the last started first), prints
  // what `compiler_says` on stderr and ends with the compiler's error; one
  // signalled before that ends by the signal, having done nothing. Its
  // output is told as far as the runner's budget lets it.
  class FakeChildren : public ChildHost {
   public:
    FakeChildren(FakeEnv& env, bool captured)
        : env_(env), captured_(captured) {}

    Result<size_t> Start(const Command& command, bool) override {
      std::string line = "batch";
      for (const std::string& input : Inputs(command.args)) {
        if (captured_) {
          line += " " + input;
        } else {
          env_.log.push_back("run " + input);
        }
      }
      if (captured_) env_.log.push_back(line);
      Child child;
      child.args = command.args;
      children_.push_back(std::move(child));
      return children_.size() - 1;
    }
    void Signal(size_t child, int sig) override {
      Child& c = children_[child];
      if (!c.ran && c.signal == 0) c.signal = sig;
    }
    void Wait(const std::vector<Watch>& watch, int, bool,
              Events& events) override {
      // What ended and is still to be told goes first.
      for (const Watch& w : watch) {
        Child& c = children_[w.child];
        if (c.ran && Tell(w, c, events)) return;
      }
      for (size_t k = watch.size(); k-- > 0;) {
        Child& c = children_[watch[k].child];
        if (c.ran) continue;
        c.ran = true;
        Error status;
        if (c.signal != 0) {
          status = Error(StatusText(c.signal));
        } else {
          c.pending = env_.Says(c.args);
          status = env_.compiler(c.args);
        }
        events.Exited(watch[k].child, std::move(status));
        Tell(watch[k], c, events);
        return;
      }
    }
    unsigned InterruptCount() override { return env_.interrupt != 0 ? 1 : 0; }
    int LastInterrupt() override { return env_.interrupt; }
    int PendingInterrupt() override { return env_.interrupt; }
    void Write(bool is_err, std::string_view data) override {
      if (!is_err) env_.stdout_text += data;
      env_.transcript += data;
    }

   private:
    struct Child {
      std::vector<std::string> args;
      bool ran = false;
      int signal = 0;
      std::string pending;  // what it printed and the runner was not told
      bool drained = false;
    };

    // Tells what of `c`'s output the budget allows; true when it told
    // anything.
    static bool Tell(const Watch& w, Child& c, Events& events) {
      if (c.drained) return false;
      if (!c.pending.empty()) {
        if (w.budget == 0) return false;
        const size_t n = std::min(w.budget, c.pending.size());
        events.Output(w.child, true, std::string_view(c.pending).substr(0, n));
        c.pending.erase(0, n);
      }
      if (c.pending.empty()) {
        c.drained = true;
        events.Drained(w.child);
      }
      return true;
    }

    FakeEnv& env_;
    const bool captured_;
    std::vector<Child> children_;
  };

  bool Mine(const std::string& p) const {
    return p == root_ || p.starts_with(root_ + "/");
  }
  // `p` taken against `cwd` when relative.
  std::string Full(const std::string& p) const {
    return cwd.empty() || path::IsAbs(p) ? p : path::Join({cwd, p});
  }
  // Whether `p` is looked up in the real file system.
  bool OnDisk(const std::string& p) const { return disk && !Mine(Full(p)); }
  const File* Find(const std::string& p) const {
    auto it = files_.find(Full(p));
    return it == files_.end() ? nullptr : &it->second;
  }
  void AddDirs(std::string dir) {
    while (Mine(dir) && dirs_.insert(dir).second) dir = path::Dir(dir);
  }
  void Touch(File& f) {
    f.info.kind = FileInfo::Kind::kFile;
    f.info.dev = 1;
    f.info.ino = ++inode_;
    f.info.size = f.content.size();
    f.info.mtime_ns = f.info.ctime_ns = ++clock_;
  }
  Error Fail(const std::string& op, const std::string& p) {
    if (op != fail_op_ || !p.ends_with(fail_suffix_)) return Error();
    fail_op_.clear();
    return Error(fail_err_);
  }

  std::string root_;
  std::unique_ptr<Env> real_;
  std::map<std::string, File> files_;
  std::set<std::string> dirs_;
  uint64_t inode_ = 0;
  int64_t clock_ = 0;
  int temp_ = 0;
  std::string fail_op_, fail_suffix_, fail_err_;
};

}  // namespace quaven::testing

#endif  // QUAVEN_TESTS_FAKE_ENV_H_
