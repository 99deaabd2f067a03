// Entry schemas parsed on worker threads ahead of their turns, taken in
// the index's order: a run sees the same results, the same first error and
// the same files read as from one parse after another.
#ifndef QUAVEN_INPUT_PARSE_AHEAD_H_
#define QUAVEN_INPUT_PARSE_AHEAD_H_

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "input/schema_parser.h"
#include "run/env.h"
#include "utils/threads.h"

namespace quaven {

// One entry's parse and the paths it read (also when it failed).
struct EntryParse {
  Result<ParsedSchema> schema;
  std::vector<std::string> read;
};

// How many threads parse ahead: none for a single job or entry, or an Env
// that can't be read from several threads at once.
size_t ParseWorkers(size_t entries, int jobs, bool side_by_side);

class ParseAhead {
 public:
  // Parses `entries` (schema paths); with workers, each has a parser of its
  // own (libprotobuf's pools are one thread's) sharing `parser`'s cache, and at
  // most twice as many parses as workers wait to be taken, so that memory
  // stays bounded. `parser` parses what no worker has begun.
  ParseAhead(Env& env, const ProtoParser& parser,
             std::vector<std::string> entries, int jobs);
  ~ParseAhead();
  ParseAhead(const ParseAhead&) = delete;
  ParseAhead& operator=(const ParseAhead&) = delete;

  // Entry `e`'s parse; each once, in increasing order.
  EntryParse Take(size_t e);

 private:
  enum class Turn { kWaiting, kClaimed, kDone, kTaken };

  void Work(const ProtoParser& parser);
  EntryParse ParseOne(const ProtoParser& parser, size_t e) const;

  const ProtoParser& parser_;
  const std::vector<std::string> entries_;
  std::vector<std::unique_ptr<ProtoParser>> parsers_;  // one per worker

  std::mutex mutex_;
  CondVar changed_;
  size_t next_ = 0;          // the next entry to claim
  std::vector<Turn> turns_;  // by entry
  std::map<size_t, std::optional<EntryParse>> ready_;
  size_t window_ = 0;  // claimed or ready, not taken
  size_t limit_ = 0;
  bool stop_ = false;
  std::vector<Thread> workers_;  // declared last: joined first
};

}  // namespace quaven

#endif  // QUAVEN_INPUT_PARSE_AHEAD_H_
