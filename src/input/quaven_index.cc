/*
 * Loads the JSON index and turns the paths it names into absolute, clean ones. NewQuavenIndex
 * decodes the stream into a QuavenIndex through the JsonFieldsOf bindings, words unknown keys as
 * warnings with a hint from NearestKey, then resolves schema and program paths against the index's
 * own directory. Entries without a path still load; their positions go into the notes, which
 * RequirePaths later turns into an error for runs that can't do without them.
 */
#include "input/quaven_index.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "utils/path.h"
#include "utils/quote.h"
#include "utils/utf8.h"

namespace quaven {

// The record points at members of `index`, which must stay alive and in place while decoding.
JsonRecord JsonFieldsOf(QuavenIndex& index) {
  return {{"name", &index.Name},
          {"protos", JsonListOf(&index.Protos)},
          {"implementors", &index.Implementors}};
}

JsonRecord JsonFieldsOf(ProtoInfo& info) {
  return {{"path", &info.Path},
          {"lib", &info.Lib},
          {"permissions", &info.Permissions}};
}

namespace {

// Edits (insert, delete, replace a byte, swap two neighbours) from `a` to
// `b`, compared without regard to ASCII case.
size_t EditDistance(std::string_view a, std::string_view b) {
  auto same = [](char x, char y) {
    auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  };
  // d[i * w + j] holds the distance from the first i bytes of `a` to the first j of `b`; row 0 is
  // pure inserts, column 0 pure deletes.
  const size_t w = b.size() + 1;
  std::vector<size_t> d((a.size() + 1) * w);
  for (size_t i = 0; i <= a.size(); ++i) d[i * w] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t v = std::min(
          {d[(i - 1) * w + j] + 1, d[i * w + j - 1] + 1,
           d[(i - 1) * w + j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      // Swapped neighbours cost one edit instead of two replacements: for "lbi" and "lib" at i = j
      // = 3 this takes d for the first byte alone, 0, plus 1.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) &&
          same(a[i - 2], b[j - 1])) {
        v = std::min(v, d[(i - 2) * w + j - 2] + 1);
      }
      d[i * w + j] = v;
    }
  }
  return d[a.size() * w + b.size()];
}

}  // namespace

std::string NearestKey(std::string_view key,
                       const std::vector<std::string>& known) {
  std::string best;
  size_t best_distance = SIZE_MAX;
  for (const std::string& k : known) {
    // Close: one edit for a short key, a few for a long one.
    const size_t limit = 1 + k.size() / 5;
    // The larger size goes first because size_t would wrap below zero. No edit changes the length
    // by more than one, so the distance is at least this gap.
    const size_t gap =
        key.size() > k.size() ? key.size() - k.size() : k.size() - key.size();
    if (gap > limit) continue;  // too far, and a long key costs nothing
    const size_t d = EditDistance(key, k);
    // The strict comparison keeps the earlier key of `known` on a tie.
    if (d <= limit && d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

Error RequirePaths(const IndexNotes& notes) {
  // Loading appends positions in rising order, so the front is the first such entry.
  if (notes.without_path.empty()) return Error();
  return Error("protos[" + std::to_string(notes.without_path.front()) +
               "] has no \"path\"");
}

std::string ProtoInfo::PBname() const {
  const std::string base = path::Base(Path);
  std::string name;
  name.reserve(base.size());
  for (size_t i = 0; i < base.size();) {
    const Rune r = DecodeRune(base, i);
    if (r.rune == kBadRune) {  // not UTF-8: the byte stays as it is
      name.push_back(base[i]);
    } else {
      AppendRune(name, utf8proc_tolower(r.rune));
    }
    i += r.len;
  }
  constexpr std::string_view kSuffix = ".proto";
  // Tested after lower-casing, so "Report.PROTO" loses its suffix too. Only one is cut:
  // "a.proto.proto" gives "a.proto", and ".proto" gives an empty name.
  if (name.size() >= kSuffix.size() &&
      std::string_view(name).substr(name.size() - kSuffix.size()) == kSuffix) {
    name.resize(name.size() - kSuffix.size());
  }
  return name;
}

std::string ProtoInfo::LibName() const { return Lib.empty() ? PBname() : Lib; }

std::vector<std::string> QuavenIndex::Deps() const {
  std::vector<std::string> deps;
  deps.reserve(Protos.size() + Implementors.size());
  for (const ProtoInfo& info : Protos) deps.push_back(info.Path);
  // The map walks app names in byte order, so the list is reproducible.
  for (const auto& [app, program] : Implementors) deps.push_back(program);
  return deps;
}

Result<std::string> NormalizePath(std::string_view dir, std::string_view p) {
  // An empty `p` is not absolute: it takes the join below and comes out as `dir` itself.
  if (!p.empty() && p[0] == '/') return path::Clean(p);
  return path::Join({dir, p});
}

Error NormalizePathMap(std::string_view dir,
                       std::map<std::string, std::string>& m) {
  // Stops at the first failure, with the values before it already replaced.
  for (auto& [key, value] : m) {
    Result<std::string> normal = NormalizePath(dir, value);
    if (!normal.ok()) return normal.err();
    value = std::move(normal.value());
  }
  return Error();
}

Result<std::unique_ptr<QuavenIndex>> NewQuavenIndex(Env& env,
                                                    std::string_view path,
                                                    IndexNotes* notes) {
  // Made absolute first, since `dir` below is the base for the entries and has to be absolute
  // itself.
  Result<std::string> abs = AbsPath(env, path);
  if (!abs.ok()) return abs.err();
  const std::string dir = path::Dir(abs.value());

  auto index = std::make_unique<QuavenIndex>();
  std::vector<JsonUnknownKey> unknown;
  Result<ByteReader> read = env.OpenReader(abs.value());
  if (!read.ok()) return read.err();
  Error err =
      DecodeJSONStream(std::move(read.value()), JsonFieldsOf(*index), &unknown);
  // Told even when the file is bad: a misspelled key may be why.
  if (notes != nullptr) {
    // Keyed by the key alone, not by its record: a misspelling met in two records is told once,
    // with the hint for the first.
    std::set<std::string> told;
    for (const JsonUnknownKey& u : unknown) {
      if (!told.insert(u.key).second) continue;
      std::string line = "warning: " + QuoteIfNeeded(path::Base(abs.value())) +
                         ": unknown key " + Quote(u.key);
      if (std::string near = NearestKey(u.key, u.known); !near.empty()) {
        line += " (did you mean " + Quote(near) + "?)";
      }
      notes->warnings.push_back(std::move(line));
    }
  }
  if (err) return err;
  for (size_t i = 0; i < index->Protos.size(); ++i) {
    ProtoInfo& info = index->Protos[i];
    // Has to come before the path is normalised: afterwards an empty path reads as the index's
    // directory and can't be told from a real one.
    if (info.Path.empty() && notes != nullptr) notes->without_path.push_back(i);
    Result<std::string> normal = NormalizePath(dir, info.Path);
    if (!normal.ok()) return normal.err();
    info.Path = std::move(normal.value());
  }
  if (Error e = NormalizePathMap(dir, index->Implementors)) return e;
  return index;
}

}  // namespace quaven
