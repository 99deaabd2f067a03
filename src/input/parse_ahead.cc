/*
 * Parses schemas on worker threads ahead of one consumer that takes the results by index. Workers
 * claim entries in increasing order, park each result under its index and wake the consumer;
 * taking a result frees room in a bounded window, so that a worker can claim again. An entry no
 * worker has claimed is parsed by the consumer itself, so with no workers each parse simply
 * happens on demand. One mutex guards the shared state and is released while a schema is parsed.
 */
#include "input/parse_ahead.h"

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <algorithm>
#include <utility>

namespace quaven {

namespace {

// libprotobuf's parser and linker fill tables of their own on first use
// (the field type names, the proto3 checks' texts); filled here, before
// any worker starts, every worker only reads them.
void FillParserTables() {
  namespace pb = google::protobuf;
  static constexpr std::string_view kTexts[] = {
      "syntax = \"proto3\"; package w; enum E { Z = 0; O = 1; }\n"
      "message M { int32 x = 1; map<string, M> m = 2; E e = 3;\n"
      "  oneof k { string s = 4; bytes b = 5; } repeated double d = 6;\n"
      "  optional int64 o = 7; message N {} }\n"
      "service S { rpc Get(M) returns (stream M); }\n"
      "import \"google/protobuf/descriptor.proto\";\n"
      "extend google.protobuf.FieldOptions { int32 warm = 50000; }\n",
      "syntax = \"proto2\"; package v; message M { extensions 10 to 20;\n"
      "  optional int32 x = 1 [default = -1]; optional string s = 2\n"
      "  [default = \"a\\n\"]; optional group G = 3 { optional float f = 4 "
      "[default = inf]; } }\n"
      "extend M { optional bool b = 10; }\n",
  };
  pb::DescriptorPool pool;
  pb::FileDescriptorProto options;
  // The first text imports descriptor.proto, which must already be in the pool for that file to
  // link.
  pb::FileDescriptorProto::descriptor()->file()->CopyTo(&options);
  (void)pool.BuildFile(options);
  int n = 0;
  for (std::string_view text : kTexts) {
    pb::io::ArrayInputStream in(text.data(), static_cast<int>(text.size()));
    pb::io::Tokenizer tokens(&in, nullptr);
    pb::compiler::Parser parser;
    pb::FileDescriptorProto file;
    if (!parser.Parse(&tokens, &file)) continue;
    file.set_name("warm" + std::to_string(n++) + ".proto");
    (void)pool.BuildFile(file);
  }
}

}  // namespace

// Never more threads than entries: 3 entries and 8 jobs give 3.
size_t ParseWorkers(size_t entries, int jobs, bool side_by_side) {
  if (!kHasThreads || !side_by_side || jobs < 2 || entries < 2) return 0;
  return std::min(entries, static_cast<size_t>(jobs));
}

ParseAhead::ParseAhead(Env& env, const ProtoParser& parser,
                       std::vector<std::string> entries, int jobs)
    : parser_(parser), entries_(std::move(entries)) {
  turns_.assign(entries_.size(), Turn::kWaiting);
  const size_t workers =
      ParseWorkers(entries_.size(), jobs, env.ReadsSideBySide());
  limit_ = 2 * workers;
  if (workers > 0) FillParserTables();
  for (size_t i = 0; i < workers; ++i) {
    parsers_.push_back(std::make_unique<ProtoParser>(parser.Sharing()));
  }
  for (size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this, p = parsers_[i].get()] { Work(*p); });
  }
}

ParseAhead::~ParseAhead() {
  {
    // Setting the flag under the lock keeps a worker that is about to wait from missing the
    // wake-up. A parse under way is finished before its thread can be joined.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (Thread& t : workers_) t.join();
}

EntryParse ParseAhead::ParseOne(const ProtoParser& parser, size_t e) const {
  std::vector<std::string> read;
  Result<ParsedSchema> schema = parser.Parse(entries_[e], &read);
  return EntryParse{std::move(schema), std::move(read)};
}

// A worker: the next entry nobody claimed, while the window has room.
void ParseAhead::Work(const ProtoParser& parser) {
  LeaveInterruptsToMainThread();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] {
      return stop_ || next_ >= entries_.size() || window_ < limit_;
    });
    if (stop_ || next_ >= entries_.size()) return;
    const size_t e = next_++;
    // Take reached this entry first. `next_` has already moved past it, so the worker tries the
    // one after.
    if (turns_[e] != Turn::kWaiting) continue;
    turns_[e] = Turn::kClaimed;
    ++window_;
    lock.unlock();
    EntryParse done = ParseOne(parser, e);
    lock.lock();
    ready_[e].emplace(std::move(done));
    turns_[e] = Turn::kDone;
    // The consumer and the idle workers share one condition variable, so waking a single thread
    // could leave Take asleep.
    changed_.notify_all();
  }
}

EntryParse ParseAhead::Take(size_t e) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Marked under the lock, so no worker parses the entry as well. Such an entry never counts
  // towards `window_`.
  if (turns_[e] == Turn::kWaiting) {
    turns_[e] = Turn::kTaken;
    lock.unlock();
    return ParseOne(parser_, e);
  }
  // Taking an entry twice would wait here forever, since kTaken never turns back into kDone.
  changed_.wait(lock, [&] { return turns_[e] == Turn::kDone; });
  EntryParse done = std::move(*ready_.at(e));
  ready_.erase(e);
  turns_[e] = Turn::kTaken;
  --window_;
  changed_.notify_all();
  return done;
}

}  // namespace quaven
