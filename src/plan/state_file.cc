#include "plan/state_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "utils/digest.h"
#include "utils/path.h"
#include "utils/threads.h"

namespace quaven {

namespace {

// A text this large has its digests made on a thread of their own.
constexpr size_t kCheckBesideBytes = 256 * 1024;

// Line one; a state of any other version reads as empty.
constexpr std::string_view kHeader = "quavengen state 5\n";

// Records are lines of fields (AppendField). The last line holds the
// CRC-32C of everything before it, which catches a file cut short or
// damaged (the key's tag before it vouches for who wrote it). A file named in several records (a unit's output that is owned
// as it is, a schema the parses read) is named once and referred to by its
// place among the others of its list.
void PutRecord(std::string& out, std::initializer_list<std::string_view> f) {
  bool first = true;
  for (std::string_view field : f) {
    if (!first) out += ' ';
    first = false;
    AppendField(out, field);
  }
  out += '\n';
}

std::string Num(uint64_t n) { return std::to_string(n); }
std::string Num(int64_t n) { return std::to_string(n); }

// A stamp's fields after its name; the change time left empty when it is
// the modification time, as for nearly every file written.
void PutStampFields(std::string& out, const FileStamp& s) {
  const std::string fields[] = {
      s.md5,
      Num(static_cast<uint64_t>(s.info.kind)),
      Num(s.info.dev),
      Num(s.info.ino),
      Num(s.info.size),
      Num(s.info.mtime_ns),
      s.info.ctime_ns == s.info.mtime_ns ? std::string() : Num(s.info.ctime_ns)};
  for (const std::string& field : fields) {
    out += ' ';
    AppendField(out, field);
  }
}

void PutStamp(std::string& out, std::string_view tag, std::string_view name,
              const FileStamp& s) {
  AppendField(out, tag);
  out += ' ';
  AppendField(out, name);
  PutStampFields(out, s);
  out += '\n';
}

// Names of a sorted list, each written as the length it shares with the
// one before and the rest, so that a tree's long common paths are written
// once.
class Names {
 public:
  // The record's first fields: `tag`, the shared length and the rest.
  void Put(std::string& out, std::string_view tag, std::string_view name) {
    size_t same = 0;
    while (same < last_.size() && same < name.size() &&
           last_[same] == name[same]) {
      ++same;
    }
    AppendField(out, tag);
    out += ' ';
    AppendField(out, Num(static_cast<uint64_t>(same)));
    out += ' ';
    AppendField(out, name.substr(same));
    last_.assign(name);
  }

  // The name that fields `same` and `rest` stand for; nullopt when they
  // can't follow the last one.
  std::optional<std::string> Take(std::string_view same,
                                  std::string_view rest) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(same.data(), same.data() + same.size(), n);
    if (ec != std::errc() || end != same.data() + same.size() ||
        n > last_.size()) {
      return std::nullopt;
    }
    last_.resize(n);
    last_.append(rest);
    return last_;
  }

 private:
  std::string last_;
};

void PutNamedStamp(std::string& out, Names& names, std::string_view tag,
                   std::string_view name, const FileStamp& s) {
  names.Put(out, tag, name);
  PutStampFields(out, s);
  out += '\n';
}

// A CRC as the E record holds it: eight lowercase hex digits.
std::string CrcHex(uint32_t crc) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(8, '0');
  for (int i = 7; i >= 0; --i, crc >>= 4) hex[i] = kDigits[crc & 0xf];
  return hex;
}

// The place of `name` in the sorted `names`, which hold it.
size_t PlaceOf(const std::vector<std::string_view>& names,
               std::string_view name) {
  return static_cast<size_t>(
      std::lower_bound(names.begin(), names.end(), name) - names.begin());
}

void PutTool(std::string& out, std::string_view tag, const ToolRecord& t) {
  PutRecord(out, {tag, t.path, t.real, t.package});
  PutStamp(out, "TF", "", t.file);
  PutStamp(out, "TP", "", t.package_file);
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  size_t pos() const { return pos_; }

  // The next record's fields, into `fields` (its room kept from one
  // record to the next); false when the text is not one.
  bool Record(std::vector<std::string_view>& fields) {
    fields.clear();
    for (;;) {
      size_t colon = text_.find(':', pos_);
      if (colon == std::string_view::npos || colon == pos_ ||
          colon - pos_ > 12) {
        return false;
      }
      uint64_t len = 0;
      auto [end, ec] =
          std::from_chars(text_.data() + pos_, text_.data() + colon, len);
      if (ec != std::errc() || end != text_.data() + colon ||
          len > text_.size() - colon - 1) {
        return false;
      }
      fields.push_back(text_.substr(colon + 1, len));
      pos_ = colon + 1 + len;
      if (pos_ == text_.size()) return false;
      const char sep = text_[pos_++];
      if (sep == '\n') return true;
      if (sep != ' ') return false;
    }
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

template <class T>
bool ParseNum(std::string_view s, T& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// The stamp in fields `at`.. of a record, the last seven.
bool ParseStamp(const std::vector<std::string_view>& f, size_t at,
                FileStamp& s) {
  if (f.size() != at + 7) return false;
  uint64_t kind = 0;
  if (!ParseNum(f[at + 1], kind) || kind > 4) return false;
  s.md5 = std::string(f[at]);
  s.info.kind = static_cast<FileInfo::Kind>(kind);
  if (!ParseNum(f[at + 2], s.info.dev) || !ParseNum(f[at + 3], s.info.ino) ||
      !ParseNum(f[at + 4], s.info.size) ||
      !ParseNum(f[at + 5], s.info.mtime_ns)) {
    return false;
  }
  if (f[at + 6].empty()) {
    s.info.ctime_ns = s.info.mtime_ns;
    return true;
  }
  return ParseNum(f[at + 6], s.info.ctime_ns) &&
         s.info.ctime_ns != s.info.mtime_ns;
}

bool ParseStamp(const std::vector<std::string_view>& f, FileStamp& s) {
  return ParseStamp(f, 2, s);
}

// Reads records into a state, as many parts of a text as are given, in
// order; keeps what the later records refer back to.
class RecordReader {
 public:
  // Which records a part may hold.
  enum Part { kAny, kFilesAndUnits, kSettled };

  explicit RecordReader(CompileState& state) : state_(state) {}

  // The records of body[from, to), each ending before `to`; false when one
  // is not a record, is not one `part` may hold, or holds what no state
  // can (the state then reads as empty).
  bool Read(std::string_view body, size_t from, size_t to, Part part) {
    CompileState& state = state_;
    Reader r(body.substr(from, to - from));
    std::vector<std::string_view> f;
    while (!r.AtEnd()) {
      const size_t at = from + r.pos();
      if (!r.Record(f) || f.empty()) return false;
      const std::string_view tag = f[0];
      // The settled part: the records after the files and units, which
      // refer to nothing before them.
      const bool settled_tag = tag == "A" || tag == "S" || tag == "SP" ||
                               tag == "SR" || tag == "SS" || tag == "SD" ||
                               tag == "SW" || tag == "PR";
      if ((part == kFilesAndUnits && settled_tag) ||
          (part == kSettled && !settled_tag)) {
        return false;
      }
      // The name of a front-coded record (fields 1 and 2).
      auto name = [&f](Names& list) -> std::optional<std::string> {
        if (f.size() < 3) return std::nullopt;
        return list.Take(f[1], f[2]);
      };
      if (tag == "F") {
        // The most records by far: the files owned.
        std::optional<std::string> file = name(owned);
        FileStamp s;
        if (!file || !ParseStamp(f, 3, s)) return false;
        if (path::IsPlainRelative(*file)) {
          owned_at.push_back(&*state.owned.emplace_hint(
              state.owned.end(), std::move(*file), std::move(s)));
        } else {
          owned_at.push_back(nullptr);
        }
      } else if (tag == "A" && f.size() == 2 && r.AtEnd()) {
        tag_at_ = at;
        tag_found_ = f[1];
      } else if (tag == "PF" && f.size() == 2) {
        state.plugin_facts = std::string(f[1]);
      } else if ((tag == "PL" || tag == "PC" || tag == "PJ") && f.size() == 4) {
        tool = tag == "PL"   ? &state.plugin
               : tag == "PC" ? &state.protoc
                             : &state.js_plugin;
        tool->path = std::string(f[1]);
        tool->real = std::string(f[2]);
        tool->package = std::string(f[3]);
      } else if ((tag == "TF" || tag == "TP") && tool != nullptr) {
        if (!ParseStamp(f, tag == "TF" ? tool->file : tool->package_file)) {
          return false;
        }
      } else if (tag == "U" && f.size() == 6) {
        std::optional<std::string> key = name(units);
        if (!key) return false;
        unit = &state.units.emplace_hint(state.units.end(), *key, UnitRecord{})
                    ->second;
        unit->fingerprint = std::string(f[3]);
        unit->warnings = std::string(f[4]);
        unit->together = std::string(f[5]);
        outputs = Names();
      } else if (tag == "o" && unit != nullptr && f.size() == 2) {
        std::optional<size_t> n = Place(f[1], owned_at.size());
        if (!n) return false;
        if (owned_at[*n] != nullptr) {
          unit->outputs.emplace_hint(unit->outputs.end(), *owned_at[*n]);
        }
      } else if (tag == "O" && unit != nullptr) {
        std::optional<std::string> out = name(outputs);
        FileStamp s;
        if (!out || !ParseStamp(f, 3, s)) return false;
        if (path::IsPlainRelative(*out)) {
          unit->outputs.emplace_hint(unit->outputs.end(), std::move(*out),
                                     std::move(s));
        }
      } else if (tag == "PR" && f.size() == 2) {
        state.parse_records = std::string(f[1]);
      } else if (tag == "D" && f.size() == 2) {
        if (path::IsPlainRelative(f[1])) state.made_dirs.emplace(f[1]);
      } else if (tag == "S" && f.size() == 3 && !f[1].empty()) {
        if (!ParseNum(f[2], state.settled.at_ns)) return false;
        state.settled.key = std::string(f[1]);
      } else if (tag == "SP" && f.size() == 2 && !state.settled.key.empty()) {
        if (!PlainPackage(f[1])) return false;
        state.settled.packages.emplace_back(f[1]);
      } else if (tag == "SW" && f.size() == 3 && !state.settled.key.empty()) {
        // After every SP record: one entry's lines, by its place.
        std::optional<size_t> n = Place(f[1], state.settled.packages.size());
        if (!n || f[2].empty()) return false;
        state.settled.warnings.resize(state.settled.packages.size());
        state.settled.warnings[*n] = std::string(f[2]);
      } else if (tag == "SR" && f.size() == 2 && !state.settled.key.empty()) {
        std::optional<size_t> n = Place(f[1], seen_at.size());
        if (!n) return false;
        state.settled.read.push_back(*seen_at[*n]);
      } else if ((tag == "SS" || tag == "SD") && !state.settled.key.empty()) {
        std::optional<std::string> p = name(tag == "SS" ? seen : dirs);
        FileStamp s;
        if (!p || !ParseStamp(f, 3, s)) return false;
        if (tag == "SS") {
          seen_at.push_back(&state.settled.seen
                                 .emplace_hint(state.settled.seen.end(),
                                               std::move(*p), std::move(s))
                                 ->first);
        } else {
          state.settled.dirs.emplace_hint(state.settled.dirs.end(),
                                          std::move(*p), s.info);
        }
      } else {
        return false;
      }
    }
    return true;
  }

  size_t tag_at() const { return tag_at_; }
  std::string_view tag_found() const { return tag_found_; }

 private:
  // A record's number field: the place of an earlier record of a list of
  // `size`.
  static std::optional<size_t> Place(std::string_view field, size_t size) {
    size_t n = 0;
    if (!ParseNum(field, n) || n >= size) return std::nullopt;
    return n;
  }

  CompileState& state_;
  UnitRecord* unit = nullptr;
  ToolRecord* tool = nullptr;
  size_t tag_at_ = 0;
  std::string_view tag_found_;
  Names owned, units, outputs, seen, dirs;
  // Each F and SS record in turn, for the records that refer to them by
  // number; null where the name was left out.
  std::vector<const std::pair<const std::string, FileStamp>*> owned_at;
  std::vector<const std::string*> seen_at;
};

}  // namespace

void AppendField(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

std::string EncodeState(const CompileState& state, std::string_view secret) {
  std::string out(kHeader);
  PutRecord(out, {"PF", state.plugin_facts});
  PutTool(out, "PL", state.plugin);
  PutTool(out, "PC", state.protoc);
  PutTool(out, "PJ", state.js_plugin);
  // The files owned first: a unit's output as it is owned is its number
  // among them.
  Names owned;
  std::vector<std::string_view> owned_names;
  owned_names.reserve(state.owned.size());
  for (const auto& [name, stamp] : state.owned) {
    PutNamedStamp(out, owned, "F", name, stamp);
    owned_names.push_back(name);
  }
  Names units;
  for (const auto& [key, unit] : state.units) {
    units.Put(out, "U", key);
    for (std::string_view field :
         {std::string_view(unit.fingerprint), std::string_view(unit.warnings),
          std::string_view(unit.together)}) {
      out += ' ';
      AppendField(out, field);
    }
    out += '\n';
    Names outputs;
    for (const auto& [name, stamp] : unit.outputs) {
      auto it = state.owned.find(name);
      if (it != state.owned.end() && it->second == stamp) {
        PutRecord(out, {"o", Num(static_cast<uint64_t>(PlaceOf(owned_names,
                                                               name)))});
      } else {
        PutNamedStamp(out, outputs, "O", name, stamp);
      }
    }
  }
  for (const std::string& dir : state.made_dirs) PutRecord(out, {"D", dir});
  const SettledRun& settled = state.settled;
  // The files read are among those seen, named by their number; a record
  // where one is not vouches for nothing and is left out.
  std::vector<std::string_view> seen_names;
  seen_names.reserve(settled.seen.size());
  for (const auto& [p, stamp] : settled.seen) seen_names.push_back(p);
  bool read_seen = true;
  for (const std::string& p : settled.read) {
    read_seen = read_seen && settled.seen.count(p) != 0;
  }
  if (!settled.key.empty() && read_seen) {
    PutRecord(out, {"S", settled.key, Num(settled.at_ns)});
    for (const std::string& p : settled.packages) PutRecord(out, {"SP", p});
    for (size_t e = 0;
         e < settled.warnings.size() && e < settled.packages.size(); ++e) {
      if (settled.warnings[e].empty()) continue;
      PutRecord(out, {"SW", Num(static_cast<uint64_t>(e)), settled.warnings[e]});
    }
    Names seen;
    for (const auto& [p, stamp] : settled.seen) {
      PutNamedStamp(out, seen, "SS", p, stamp);
    }
    for (const std::string& p : settled.read) {
      PutRecord(out, {"SR", Num(static_cast<uint64_t>(
                                PlaceOf(seen_names, p)))});
    }
    Names dirs;
    for (const auto& [p, info] : settled.dirs) {
      PutNamedStamp(out, dirs, "SD", p, FileStamp{"", info});
    }
  }
  // One field: read as it is, decoded only when the run parses.
  if (!state.parse_records.empty()) {
    PutRecord(out, {"PR", state.parse_records});
  }
  // Signed last, over everything before it; without a key (or HMAC) the
  // records that let a run skip work read back as absent.
  if (!secret.empty()) {
    Result<std::string> tag = HmacSha256Hex(secret, out);
    if (tag.ok()) PutRecord(out, {"A", tag.value()});
  }
  PutRecord(out, {"E", CrcHex(Crc32c(out))});
  return out;
}

CompileState DecodeState(std::string_view text, std::string_view secret) {
  if (!text.starts_with(kHeader)) return {};
  // The digest line closes the text; check it before reading anything.
  const size_t body_end = text.rfind("\n1:E ", text.size() - 1);
  if (body_end == std::string_view::npos) return {};
  const std::string_view body = text.substr(0, body_end + 1);
  Reader tail(text.substr(body_end + 1));
  std::vector<std::string_view> f;
  if (!tail.Record(f) || !tail.AtEnd() || f.size() != 2 || f[0] != "E") {
    return {};
  }
  // The digests run over megabytes for a large tree: beside the reading of
  // the records, which stands only if the text is whole. The key's tag is
  // made over what comes before the last record, where a signed state has
  // it.
  const std::string want(f[1]);
  const size_t last = body.rfind('\n', body.size() - 2);
  const std::string_view before_last =
      body.substr(0, last == std::string_view::npos ? 0 : last + 1);
  bool whole = false;
  std::string tag_wanted;
  auto check = [&] {
    whole = CrcHex(Crc32c(body)) == want;
    if (!secret.empty()) {
      Result<std::string> mac = HmacSha256Hex(secret, before_last);
      if (mac.ok()) tag_wanted = mac.value();
    }
  };
  std::optional<Thread> checking;
  // Joined on every way out, as it reads what this frame holds.
  struct Joiner {
    std::optional<Thread>& t;
    ~Joiner() {
      if (t) t->join();
      t.reset();
    }
  } joiner{checking};
  if (kHasThreads && body.size() >= kCheckBesideBytes) {
    checking.emplace([&check] {
      LeaveInterruptsToMainThread();
      check();
    });
  } else {
    check();
    if (!whole) return {};
  }

  // A large state is read in two parts side by side: the files and units,
  // and the settled record (which starts with an S record) with what
  // follows it. The split
  // stands only if the first part ends right there, at a record's start;
  // else, or if either part fails, the text is read in one go.
  CompileState state;
  RecordReader whole_read(state);
  size_t tag_at = 0;
  std::string_view tag_found;
  const size_t split = body.find("\n1:S ", kHeader.size());
  bool read = false;
  if (checking && split != std::string_view::npos) {
    CompileState settled_part;
    RecordReader first(state), second(settled_part);
    bool first_ok = false;
    {
      Thread reading([&] {
        LeaveInterruptsToMainThread();
        first_ok = first.Read(body, kHeader.size(), split + 1,
                              RecordReader::kFilesAndUnits);
      });
      const bool second_ok =
          second.Read(body, split + 1, body.size(), RecordReader::kSettled);
      reading.join();
      read = first_ok && second_ok;
    }
    if (read) {
      state.settled = std::move(settled_part.settled);
      state.parse_records = std::move(settled_part.parse_records);
      tag_at = second.tag_at();
      tag_found = second.tag_found();
    } else {
      state = CompileState{};
    }
  }
  if (!read) {
    if (!whole_read.Read(body, kHeader.size(), body.size(),
                         RecordReader::kAny)) {
      return {};
    }
    tag_at = whole_read.tag_at();
    tag_found = whole_read.tag_found();
  }
  if (checking) checking->join();
  checking.reset();
  if (!whole) return {};
  // Signed with the key (never without one), last, over all before it.
  const bool signed_by_key = !secret.empty() && !tag_wanted.empty() &&
                             tag_at == before_last.size() &&
                             tag_found == tag_wanted;
  if (!signed_by_key) {
    // Anyone may have written it: only what is checked against the files
    // themselves stands (the units' records, the files owned).
    state.plugin_facts.clear();
    state.plugin = state.protoc = state.js_plugin = ToolRecord{};
    state.settled = SettledRun{};
    state.parse_records.clear();
    // Nor the lines a kept unit shows again, which the files can't vouch
    // for: such a unit compiles and prints its own.
    std::erase_if(state.units, [](const auto& unit) {
      return !unit.second.warnings.empty();
    });
  }
  return state;
}

}  // namespace quaven
