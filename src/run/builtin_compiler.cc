#include "run/builtin_compiler.h"

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>


#include <algorithm>
#include <set>
#include <utility>

#include "emit/grpc_web_service.h"
#include "emit/grpc_web_service_decl.h"
#include "emit/js_messages.h"
#include "emit/js_messages_decl.h"
#include "plan/dirty.h"
#include "run/stamps.h"
#include "utils/path.h"

namespace quaven {

namespace pb = google::protobuf;

namespace {

// Every module of a schema and what writes it, in the order protoc mode
// lists them.
struct Emitter {
  std::string_view suffix;
  std::string (*emit)(const pb::FileDescriptor& file);
};
constexpr Emitter kEmitters[] = {
    {"_pb.js", EmitJsMessages},
    {"_pb.d.ts", EmitJsMessagesDecl},
    {"_pb_service.js", EmitGrpcWebService},
    {"_pb_service.d.ts", EmitGrpcWebServiceDecl},
};

// Collects the link's warnings of unused imports (the only ones it gives);
// its errors can't happen, as the parse linked the same files before.
class LinkErrors : public pb::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string&,
                const pb::Message*, ErrorLocation,
                const std::string& message) override {
    if (!error) error = Error(filename + ": " + message);
  }
  void AddWarning(const std::string& filename, const std::string& element_name,
                  const pb::Message*, ErrorLocation location,
                  const std::string&) override {
    if (location == IMPORT) unused[filename].push_back(element_name);
  }
  std::optional<Error> error;
  std::map<std::string, std::vector<std::string>> unused;  // import names
};

// The pool units are emitted from: their schemas (each named as protoc
// names it) and what they import, each built once, after its own imports.
class UnitPool {
 public:
  explicit UnitPool(const SchemaStore::Files& files) : files_(files) {}

  // A unit to be emitted from it: protoc warns of its unused imports.
  void Track(const std::string& schema, const std::string& name) {
    if (schema != name) renamed_[schema] = name;
    pool_.AddUnusedImportTrackFile(name);
  }

  const pb::FileDescriptor* Build(const std::string& file) {
    auto renamed = renamed_.find(file);
    const std::string& as = renamed == renamed_.end() ? file : renamed->second;
    if (const pb::FileDescriptor* done = pool_.FindFileByName(as)) return done;
    auto it = files_.find(file);
    if (it == files_.end()) {
      if (!errors_.error) errors_.error = Error(file + ": not parsed");
      return nullptr;
    }
    for (const std::string& dep : it->second->dependency()) {
      if (Build(dep) == nullptr) return nullptr;
    }
    if (renamed == renamed_.end()) {
      return pool_.BuildFileCollectingErrors(*it->second, &errors_);
    }
    pb::FileDescriptorProto copy = *it->second;
    copy.set_name(as);
    return pool_.BuildFileCollectingErrors(copy, &errors_);
  }

  // The unit's modules and warnings, once Track'ed.
  EmittedUnit Emit(const CompileUnit& unit) {
    EmittedUnit out;
    out.name = BuiltinName(unit);
    const pb::FileDescriptor* file = Build(unit.schema);
    if (errors_.error) {
      out.error = *errors_.error;
      return out;
    }
    if (file == nullptr) {
      out.error = Error(out.name + ": cannot be linked");
      return out;
    }
    for (const Emitter& e : kEmitters) {
      out.files.emplace_back(BuiltinOutput(out.name, e.suffix), e.emit(*file));
    }
    if (auto it = errors_.unused.find(out.name); it != errors_.unused.end()) {
      out.unused = it->second;
    }
    return out;
  }

  const SchemaStore::Files& files() const { return files_; }

 private:
  const SchemaStore::Files& files_;
  std::map<std::string, std::string> renamed_;  // schema -> name
  LinkErrors errors_;
  pb::DescriptorPool pool_;  // declared last: goes first
};

// Whether `units` (of one entry) can share one pool: no unit's name is
// another file's of the entry, as it would be taken for that file.
bool CanShare(const std::vector<const CompileUnit*>& units,
              const SchemaStore::Files& files) {
  for (const CompileUnit* u : units) {
    const std::string name = BuiltinName(*u);
    if (name != u->schema && files.count(name) != 0) return false;
  }
  return true;
}

// Where each import statement of `text` begins, by the name it imports,
// as protoc's parser records it.
std::map<std::string, std::pair<int, int>> ImportPlaces(
    const std::string& text) {
  pb::io::ArrayInputStream in(text.data(), static_cast<int>(text.size()));
  pb::io::Tokenizer tokens(&in, nullptr);
  pb::compiler::SourceLocationTable table;
  pb::compiler::Parser parser;
  parser.RecordSourceLocationsTo(&table);
  pb::FileDescriptorProto file;
  std::map<std::string, std::pair<int, int>> out;
  (void)parser.Parse(&tokens, &file);
  for (const std::string& dep : file.dependency()) {
    int line = -1, column = -1;
    if (table.FindImport(&file, dep, &line, &column)) {
      out[dep] = {line, column};
    }
  }
  return out;
}

}  // namespace

SchemaStore::SchemaStore() = default;
SchemaStore::SchemaStore(SchemaStore&&) noexcept = default;
SchemaStore& SchemaStore::operator=(SchemaStore&&) noexcept = default;
SchemaStore::~SchemaStore() = default;

void SchemaStore::Add(size_t e, const pb::FileDescriptor& entry,
                      const PlanEntry& plan) {
  if (entries_.size() <= e) entries_.resize(e + 1);
  Files& files = entries_[e];
  files.clear();
  std::vector<const pb::FileDescriptor*> todo = {&entry};
  while (!todo.empty()) {
    const pb::FileDescriptor* f = todo.back();
    todo.pop_back();
    if (files.count(f->name()) != 0) continue;
    std::string key = f->name();
    if (auto it = plan.files.find(f->name()); it != plan.files.end()) {
      key += '\0' + it->second.path + '\0' + it->second.md5;
    } else {
      key.clear();  // not known by its bytes: kept for this entry alone
    }
    std::shared_ptr<const pb::FileDescriptorProto> proto;
    if (!key.empty()) proto = kept_[key].lock();
    if (!proto) {
      auto copy = std::make_shared<pb::FileDescriptorProto>();
      f->CopyTo(copy.get());
      proto = std::move(copy);
      if (!key.empty()) kept_[key] = proto;
    }
    files[f->name()] = std::move(proto);
    for (int d = 0; d < f->dependency_count(); ++d) {
      todo.push_back(f->dependency(d));
    }
  }
}

const SchemaStore::Files& SchemaStore::FilesOf(size_t e) const {
  static const Files kNone;
  return e < entries_.size() ? entries_[e] : kNone;
}

void SchemaStore::Release(size_t e) {
  if (e < entries_.size()) Files().swap(entries_[e]);
}

std::string BuiltinName(const CompileUnit& unit) {
  return unit.shared ? unit.schema : path::Base(unit.schema);
}

std::string BuiltinOutput(std::string_view name, std::string_view suffix) {
  if (suffix == "_pb.js") {
    for (std::string_view ext : {".protodevel", ".proto"}) {
      if (name.ends_with(ext)) {
        name.remove_suffix(ext.size());
        break;
      }
    }
    return std::string(name) + std::string(suffix);
  }
  suffix.remove_prefix(3);  // "_pb"
  if (!name.ends_with(".proto")) return std::string(name) + std::string(suffix);
  name.remove_suffix(6);
  return std::string(name) + "_pb" + std::string(suffix);
}

std::string WarningLine(std::string_view name, int line, int column,
                        std::string_view text) {
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict, falsely) on
  // a literal added in front of a temporary string.
  std::string out(name);
  if (line >= 0) {
    out.append(":").append(std::to_string(line + 1));
    out.append(":").append(std::to_string(column + 1));
  }
  return out.append(": warning: ").append(text).append("\n");
}

std::string BuiltinCompiler::Fingerprint(size_t u) {
  if (options_.build.empty()) return "";
  const CompileUnit& unit = plan_.units[u];
  // No protoc argument list starts so, so the two compilers' never meet.
  return UnitFingerprint(unit.key, options_.cwd,
                         {"-compiler=builtin", options_.build,
                          BuiltinName(unit)},
                         {}, {}, {}, unit.inputs);
}

Result<std::variant<Compiled, Command>> BuiltinCompiler::Start(
    size_t, const std::vector<size_t>& units, const std::string& staging) {
  // protoc warns of a file as its build ends, after those it imports: the
  // step's units in that order.
  std::vector<size_t> order;
  std::set<std::string> seen;
  std::map<std::string, size_t> unit_of;
  for (size_t u : units) unit_of[plan_.units[u].schema] = u;
  const SchemaStore::Files& files =
      schemas_.FilesOf(plan_.units[units[0]].entry);
  auto visit = [&](auto& self, const std::string& name) -> void {
    if (!seen.insert(name).second) return;
    if (auto it = files.find(name); it != files.end()) {
      for (const std::string& dep : it->second->dependency()) self(self, dep);
    }
    if (auto it = unit_of.find(name); it != unit_of.end()) {
      order.push_back(it->second);
    }
  };
  for (size_t u : units) visit(visit, plan_.units[u].schema);
  Compiled done;
  for (size_t u : order) {
    if (const int sig = env_.PendingInterrupt()) return StoppedBy(sig);
    if (Error err = Compile(u, staging, units, &done)) return err;
  }
  return std::variant<Compiled, Command>(std::move(done));
}

EmittedUnit EmitUnit(const CompileUnit& unit, const SchemaStore::Files& files) {
  UnitPool pool(files);
  pool.Track(unit.schema, BuiltinName(unit));
  return pool.Emit(unit);
}

Error BuiltinCompiler::Prepare(const std::vector<std::vector<size_t>>& todo) {
  CleanUp();
  if (options_.parse) {
    std::set<size_t> missing;
    for (const std::vector<size_t>& step : todo) {
      for (size_t u : step) {
        const size_t e = plan_.units[u].entry;
        if (!schemas_.Has(e)) missing.insert(e);
      }
    }
    if (!missing.empty()) {
      if (Error err = options_.parse({missing.begin(), missing.end()})) {
        return err;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = false;
  order_.clear();
  next_ = 0;
  turns_.assign(plan_.units.size(), Turn::kWaiting);
  pending_.clear();
  for (const std::vector<size_t>& step : todo) {
    order_.insert(order_.end(), step.begin(), step.end());
    for (size_t u : step) {
      const size_t e = plan_.units[u].entry;
      if (pending_.size() <= e) pending_.resize(e + 1);
      ++pending_[e];
    }
  }
  const size_t workers =
      std::min(order_.size(), static_cast<size_t>(std::max(options_.jobs, 1)));
  if (!kHasThreads || workers < 2) return Error();
  in_place_ = env_.WritesSideBySide();
  limit_ = 2 * workers * kBatch;
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
  return Error();
}

// A worker: the next unit nobody claimed, while the window has room.
void BuiltinCompiler::Work() {
  LeaveInterruptsToMainThread();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] {
      return stop_ || next_ >= order_.size() || window_ < limit_;
    });
    if (stop_ || next_ >= order_.size()) return;
    // The next units of one entry nobody claimed, linked in one pool.
    std::vector<size_t> batch;
    while (next_ < order_.size() && batch.size() < kBatch &&
           window_ < limit_) {
      const size_t u = order_[next_];
      if (turns_[u] != Turn::kWaiting) {
        ++next_;
        continue;
      }
      if (!batch.empty() &&
          plan_.units[u].entry != plan_.units[batch[0]].entry) {
        break;
      }
      ++next_;
      turns_[u] = Turn::kClaimed;
      ++window_;
      batch.push_back(u);
    }
    if (batch.empty()) continue;
    lock.unlock();
    const SchemaStore::Files& files =
        schemas_.FilesOf(plan_.units[batch[0]].entry);
    std::vector<const CompileUnit*> units;
    for (size_t u : batch) units.push_back(&plan_.units[u]);
    const bool share = CanShare(units, files);
    std::optional<UnitPool> pool;
    if (share) {
      pool.emplace(files);
      for (const CompileUnit* unit : units) {
        pool->Track(unit->schema, BuiltinName(*unit));
      }
    }
    for (size_t u : batch) {
      AheadUnit done;
      if (pool) done.emitted = pool->Emit(plan_.units[u]);
      // A pool that failed tells nothing: the unit alone says what fails.
      if (!pool || done.emitted.error) {
        pool.reset();
        done.emitted = EmitUnit(plan_.units[u], files);
      }
      if (in_place_ && !done.emitted.error) WriteInPlace(u, done);
      lock.lock();
      ready_[u] = std::move(done);
      turns_[u] = Turn::kDone;
      changed_.notify_all();
      lock.unlock();
    }
    lock.lock();
  }
}

// Unit `u`'s compile: a worker's, waited for, or made here when none has
// begun it.
BuiltinCompiler::AheadUnit BuiltinCompiler::Take(size_t u) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (u >= turns_.size() || turns_[u] == Turn::kTaken) {
    lock.unlock();
    AheadUnit again;
    again.emitted =
        EmitUnit(plan_.units[u], schemas_.FilesOf(plan_.units[u].entry));
    return again;
  }
  AheadUnit done;
  if (turns_[u] == Turn::kWaiting) {
    turns_[u] = Turn::kTaken;
    lock.unlock();
    done.emitted =
        EmitUnit(plan_.units[u], schemas_.FilesOf(plan_.units[u].entry));
  } else {
    changed_.wait(lock, [&] { return turns_[u] == Turn::kDone; });
    done = std::move(ready_.at(u));
    ready_.erase(u);
    turns_[u] = Turn::kTaken;
    --window_;
    changed_.notify_all();
    lock.unlock();
  }
  // The entry's last unit emitted: its files are not needed any more.
  const size_t e = plan_.units[u].entry;
  if (e < pending_.size() && pending_[e] > 0 && --pending_[e] == 0) {
    schemas_.Release(e);
  }
  return done;
}

void BuiltinCompiler::CleanUp() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (Thread& t : workers_) t.join();
  workers_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  // A run that stopped before their turns leaves no trace of them.
  for (auto& [u, ahead] : ready_) TakeBack(ahead);
  ready_.clear();
  window_ = 0;
}

// Writes a unit's files where its turn would move them (on a worker, as
// the emit's text is in memory): stamped as the builder stamps what it
// places, with the directories on the way to its output directory that
// the builder would have recorded at its turn. Whatever goes wrong is
// taken back and left to the turn, which meets it as before.
void BuiltinCompiler::WriteInPlace(size_t u, AheadUnit& ahead) {
  const CompileUnit& unit = plan_.units[u];
  for (const auto& [rel, text] : ahead.emitted.files) {
    // One the plan did not foresee goes where the turn decides.
    if (OwnerOf(plan_, {u}, rel, true) != u) return;
  }
  for (std::string d = unit.call.out_dir;
       path::IsBelow(options_.lib_root, d); d = path::Dir(d)) {
    Result<FileInfo> info = env_.Stat(d);
    if (!info.ok() || info.value().exists()) break;
    ahead.made_dirs.push_back(d);
  }
  for (const auto& [rel, text] : ahead.emitted.files) {
    const std::string to = path::Join({unit.call.out_dir, rel});
    for (std::string d = path::Dir(to); path::IsBelow(options_.lib_root, d);
         d = path::Dir(d)) {
      Result<FileInfo> info = env_.Stat(d);
      if (!info.ok() || info.value().exists()) break;
      ahead.new_dirs.push_back(d);
    }
    Result<FileInfo> was = env_.Stat(to);
    Result<FileStamp> stamp =
        was.ok() ? WriteStamped(env_, to, text) : Result<FileStamp>(was.err());
    if (!stamp.ok()) {
      TakeBack(ahead);
      return;
    }
    if (!was.value().exists()) ahead.new_files.push_back(to);
    ahead.stamps.push_back(stamp.value());
  }
  ahead.in_place = true;
  for (auto& [rel, text] : ahead.emitted.files) std::string().swap(text);
}

// Removes what WriteInPlace created: its files, then the directories it
// made that are empty again, deepest first.
void BuiltinCompiler::TakeBack(AheadUnit& ahead) {
  for (const std::string& f : ahead.new_files) (void)env_.RemoveFile(f);
  std::sort(ahead.new_dirs.begin(), ahead.new_dirs.end(),
            [](const std::string& a, const std::string& b) {
              return a.size() > b.size();
            });
  for (const std::string& d : ahead.new_dirs) (void)env_.RemoveEmptyDir(d);
  ahead.new_files.clear();
  ahead.new_dirs.clear();
  ahead.made_dirs.clear();
  ahead.stamps.clear();
  ahead.in_place = false;
}

Error BuiltinCompiler::Compile(size_t u, const std::string& staging,
                               const std::vector<size_t>& units,
                               Compiled* done) {
  AheadUnit ahead = Take(u);
  const EmittedUnit& emitted = ahead.emitted;
  if (emitted.error) return emitted.error;
  for (size_t i = 0; i < emitted.files.size(); ++i) {
    const auto& [rel, text] = emitted.files[i];
    if (ahead.in_place) {
      done->files.push_back(StagedFile{
          path::Join({plan_.units[u].call.out_dir, rel}), rel, u,
          ahead.stamps[i]});
      continue;
    }
    const std::string at = path::Join({staging, rel});
    if (Error err = env_.MakeDirs(path::Dir(at))) return err;
    if (Error err = env_.WriteFile(at, text)) return err;
    done->files.push_back(
        StagedFile{at, rel, *OwnerOf(plan_, units, rel, false), {}});
  }
  done->made_dirs.insert(done->made_dirs.end(), ahead.made_dirs.begin(),
                         ahead.made_dirs.end());
  for (OutputChunk& line : Warnings(u, emitted.unused)) {
    done->lines.push_back(std::move(line));
  }
  return Error();
}

// protoc's warnings of `unused` imports, placed at their statements in the
// schema's text (read again: the parse kept no positions).
std::vector<OutputChunk> BuiltinCompiler::Warnings(
    size_t u, const std::vector<std::string>& unused) {
  std::vector<OutputChunk> out;
  if (unused.empty()) return out;
  const CompileUnit& unit = plan_.units[u];
  std::map<std::string, std::pair<int, int>> places;
  for (const std::vector<std::string>& in : unit.inputs) {
    if (in[0] != unit.schema || in[1] == kBuiltInSchema) continue;
    int open_errno = 0;
    // The parse's limit of a schema's size.
    Result<std::string> text = env_.ReadFile(in[1], &open_errno, 2047);
    if (text.ok()) places = ImportPlaces(text.value());
  }
  // In the order of the statements: the link's own order follows where
  // the files happen to lie in memory.
  std::vector<std::pair<std::pair<int, int>, std::string>> placed;
  for (const std::string& import : unused) {
    auto at = places.find(import);
    placed.emplace_back(at == places.end() ? std::pair{-1, -1} : at->second,
                        import);
  }
  std::sort(placed.begin(), placed.end());
  for (const auto& [place, import] : placed) {
    out.push_back(OutputChunk{
        true, WarningLine(BuiltinName(unit), place.first, place.second,
                          "Import " + import + " is unused.")});
  }
  return out;
}

Result<Compiled> BuiltinCompiler::Finish(size_t, const std::vector<size_t>&,
                                         const std::string&, Error err,
                                         std::string_view) {
  if (err) return err;
  return Compiled{};
}

}  // namespace quaven
