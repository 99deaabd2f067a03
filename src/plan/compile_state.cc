#include "plan/compile_state.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "utils/digest.h"
#include "utils/path.h"

namespace quaven {

namespace {

// Line one; a state of any other version reads as empty.
constexpr std::string_view kHeader = "quavengen state 1\n";

// Records are lines of fields; a field is its length, ':' and its bytes,
// so any byte may be in it. The last line holds the MD5 of everything
// before it, which catches a file cut short or changed.
void PutField(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

void PutRecord(std::string& out, std::initializer_list<std::string_view> f) {
  bool first = true;
  for (std::string_view field : f) {
    if (!first) out += ' ';
    first = false;
    PutField(out, field);
  }
  out += '\n';
}

std::string Num(uint64_t n) { return std::to_string(n); }
std::string Num(int64_t n) { return std::to_string(n); }

void PutStamp(std::string& out, std::string_view tag, std::string_view name,
              const FileStamp& s) {
  PutRecord(out, {tag, name, s.md5, Num(static_cast<uint64_t>(s.info.kind)),
                  Num(s.info.dev), Num(s.info.ino), Num(s.info.size),
                  Num(s.info.mtime_ns), Num(s.info.ctime_ns)});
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

  // The next record's fields; nullopt when the text is not one.
  std::optional<std::vector<std::string_view>> Record() {
    std::vector<std::string_view> fields;
    for (;;) {
      size_t colon = text_.find(':', pos_);
      if (colon == std::string_view::npos || colon == pos_ ||
          colon - pos_ > 12) {
        return std::nullopt;
      }
      uint64_t len = 0;
      auto [end, ec] =
          std::from_chars(text_.data() + pos_, text_.data() + colon, len);
      if (ec != std::errc() || end != text_.data() + colon ||
          len > text_.size() - colon - 1) {
        return std::nullopt;
      }
      fields.push_back(text_.substr(colon + 1, len));
      pos_ = colon + 1 + len;
      if (pos_ == text_.size()) return std::nullopt;
      const char sep = text_[pos_++];
      if (sep == '\n') return fields;
      if (sep != ' ') return std::nullopt;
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

// Fields 2.. of a stamp record (after tag and name).
bool ParseStamp(const std::vector<std::string_view>& f, FileStamp& s) {
  if (f.size() != 9) return false;
  uint64_t kind = 0;
  if (!ParseNum(f[3], kind) || kind > 4) return false;
  s.md5 = std::string(f[2]);
  s.info.kind = static_cast<FileInfo::Kind>(kind);
  return ParseNum(f[4], s.info.dev) && ParseNum(f[5], s.info.ino) &&
         ParseNum(f[6], s.info.size) && ParseNum(f[7], s.info.mtime_ns) &&
         ParseNum(f[8], s.info.ctime_ns);
}

// True when `rel` names a path below the library root: relative, every
// element a name (not empty, "." or "..").
bool StaysBelow(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  for (size_t at = 0; at <= rel.size();) {
    size_t end = rel.find('/', at);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view elem = rel.substr(at, end - at);
    if (elem.empty() || elem == "." || elem == "..") return false;
    at = end + 1;
  }
  return true;
}

// How close to a settled record a file's times may be for stat alone to
// vouch for it: coarser than any file system's clock, with skew to spare.
constexpr int64_t kRacyNs = 3'000'000'000;

// Whether a directory is still the one that was seen: its times move with
// every file written in it, its identity does not.
bool SameDir(const FileInfo& was, const FileInfo& now) {
  return was.kind == FileInfo::Kind::kDir && now.kind == FileInfo::Kind::kDir &&
         was.dev == now.dev && was.ino == now.ino;
}

// Whether `tag` is the HMAC of `signed_text` under `key` (never without
// one).
bool SignedBy(std::string_view key, std::string_view signed_text,
              std::string_view tag) {
  if (key.empty()) return false;
  Result<std::string> want = HmacSha256Hex(key, signed_text);
  return want.ok() && want.value() == tag;
}

}  // namespace

std::string SettledKey(const std::vector<std::string>& fields) {
  std::string text = "quavengen settled 1\n";
  for (const std::string& field : fields) {
    PutField(text, field);
    text += '\n';
  }
  Result<std::string> digest = MD5Hex(text);
  return digest.ok() ? digest.value() : "";
}

std::vector<std::string> DirsOnTheWay(const std::string& lib_root,
                                      const std::string& rel) {
  std::vector<std::string> out = {lib_root};
  for (size_t at = rel.find('/'); at != std::string::npos;
       at = rel.find('/', at + 1)) {
    out.push_back(path::Join({lib_root, rel.substr(0, at)}));
  }
  return out;
}

bool StillSettled(const CompileState& old, std::string_view key, size_t entries,
                  const std::string& lib_root, const LookNow& now) {
  const SettledRun& was = old.settled;
  if (was.key.empty() || key.empty() || was.key != key ||
      was.packages.size() != entries) {
    return false;
  }
  // Every file the parses read carries its bytes' digest: a record that
  // can't tell one changed vouches for nothing.
  for (const std::string& p : was.read) {
    auto it = was.seen.find(p);
    if (it == was.seen.end() || it->second.md5.empty()) return false;
  }
  const int64_t racy = was.at_ns - kRacyNs;
  for (const auto& [p, stamp] : was.seen) {
    std::optional<FileInfo> info = now.stat(p);
    if (!info || !(*info == stamp.info)) return false;
    // Changed so shortly before the record that a later change could have
    // kept its size and times: its bytes tell.
    if (!stamp.md5.empty() &&
        (stamp.info.mtime_ns >= racy || stamp.info.ctime_ns >= racy) &&
        now.md5(p) != stamp.md5) {
      return false;
    }
  }
  // Every directory on the way to an output, each looked at once.
  std::set<std::string> dirs;
  for (const auto& [rel, stamp] : old.owned) {
    for (const std::string& d : DirsOnTheWay(lib_root, rel)) {
      if (!dirs.insert(d).second) continue;
      auto it = was.dirs.find(d);
      std::optional<FileInfo> info = now.lstat(d);
      if (it == was.dirs.end() || !info || !SameDir(it->second, *info)) {
        return false;
      }
    }
    const std::string file = path::Join({lib_root, rel});
    std::optional<FileInfo> info = now.lstat(file);
    if (!info || info->kind != FileInfo::Kind::kFile) return false;
    if (!info->SameAs(stamp.info) && now.md5(file) != stamp.md5) return false;
  }
  return true;
}

bool PlainPackage(std::string_view package) {
  for (char c : package) {
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') &&
        !(c >= '0' && c <= '9') && c != '_' && c != '.') {
      return false;
    }
  }
  return true;
}

std::optional<FileStamp> StampOf(Env& env, const std::string& file,
                                 const FileStamp* known, bool follow) {
  Result<FileInfo> info = follow ? env.StatFollow(file) : env.Stat(file);
  if (!info.ok() || info.value().kind != FileInfo::Kind::kFile) {
    return std::nullopt;
  }
  if (known != nullptr && info.value().SameAs(known->info)) {
    return FileStamp{known->md5, info.value()};
  }
  Result<std::string> md5 = env.MD5File(file);
  if (!md5.ok()) return std::nullopt;
  return FileStamp{md5.value(), info.value()};
}

std::string UnitFingerprint(
    std::string_view key, std::string_view cwd,
    const std::vector<std::string>& args, const ToolRecord& protoc,
    const ToolRecord& js_plugin, const ToolRecord& plugin,
    const std::vector<std::vector<std::string>>& inputs) {
  std::string text =
      "quavengen compile 1\n" + std::string(key) + "\ncwd=" + std::string(cwd);
  text += "\nargs=";
  for (const std::string& arg : args) {
    text += arg;
    text += '\0';
  }
  text +=
      "\nprotoc=" + protoc.path + "\n" + protoc.real + "\n" + protoc.file.md5;
  if (!js_plugin.path.empty()) {
    text += "\nprotoc-gen-js=" + js_plugin.path + "\n" + js_plugin.real + "\n" +
            js_plugin.file.md5;
  }
  text += "\nplugin=" + plugin.path + "\n" + plugin.real + "\n" +
          plugin.file.md5 + "\n" + plugin.package + "\n" +
          plugin.package_file.md5 + "\n";
  for (const std::vector<std::string>& in : inputs) {
    for (const std::string& field : in) {
      text += field;
      text += '\0';
    }
    text += '\n';
  }
  Result<std::string> digest = MD5Hex(text);
  return digest.ok() ? digest.value() : "";
}

std::optional<UnitRecord> StillCurrent(const CompileState& old,
                                       const std::string& key,
                                       std::string_view fingerprint,
                                       const StampNow& stamp_now) {
  auto it = old.units.find(key);
  if (it == old.units.end()) return std::nullopt;
  const UnitRecord& was = it->second;
  if (was.fingerprint.empty() || was.fingerprint != fingerprint) {
    return std::nullopt;
  }
  UnitRecord now{was.fingerprint, {}};
  for (const auto& [rel, stamp] : was.outputs) {
    std::optional<FileStamp> s = stamp_now(rel, stamp);
    if (!s || s->md5 != stamp.md5) return std::nullopt;
    now.outputs[rel] = *s;
  }
  return now;
}

CompileState MergeState(const CompileState& old, const RunRecord& run,
                        const ToolFacts& tools, bool complete) {
  CompileState state;
  if (tools.plugin_known) {
    state.plugin_facts = tools.plugin_facts;
    state.plugin = tools.plugin;
  } else {
    state.plugin_facts = old.plugin_facts;
    state.plugin = old.plugin;
  }
  state.protoc = tools.protoc;
  state.js_plugin = tools.js_plugin;
  if (!complete) {
    state.units = old.units;
    state.owned = old.owned;
  }
  for (const std::string& key : run.failed) state.units.erase(key);
  for (const auto& [key, record] : run.done) state.units[key] = record;
  for (const auto& [rel, stamp] : run.owned) state.owned[rel] = stamp;
  return state;
}

std::vector<std::string> StaleFiles(
    std::string_view lib_root,
    const std::map<std::string, FileStamp>& old_owned,
    const std::map<std::string, FileStamp>& owned_now) {
  std::vector<std::string> stale;
  const std::string inside =
      lib_root == "/" ? std::string("/") : std::string(lib_root) + "/";
  for (const auto& [rel, stamp] : old_owned) {
    if (owned_now.count(rel) != 0) continue;
    if (!path::Join({std::string(lib_root), rel}).starts_with(inside)) continue;
    stale.push_back(rel);
  }
  return stale;
}

std::string EncodeState(const CompileState& state, std::string_view secret) {
  std::string out(kHeader);
  PutRecord(out, {"PF", state.plugin_facts});
  PutTool(out, "PL", state.plugin);
  PutTool(out, "PC", state.protoc);
  PutTool(out, "PJ", state.js_plugin);
  for (const auto& [key, unit] : state.units) {
    PutRecord(out, {"U", key, unit.fingerprint});
    for (const auto& [name, stamp] : unit.outputs) {
      PutStamp(out, "O", name, stamp);
    }
  }
  for (const auto& [name, stamp] : state.owned) {
    PutStamp(out, "F", name, stamp);
  }
  const SettledRun& settled = state.settled;
  if (!settled.key.empty()) {
    PutRecord(out, {"S", settled.key, Num(settled.at_ns)});
    for (const std::string& p : settled.packages) PutRecord(out, {"SP", p});
    for (const std::string& p : settled.read) PutRecord(out, {"SR", p});
    for (const auto& [p, stamp] : settled.seen) PutStamp(out, "SS", p, stamp);
    for (const auto& [p, info] : settled.dirs) {
      PutStamp(out, "SD", p, FileStamp{"", info});
    }
  }
  // Signed last, over everything before it; without a key (or HMAC) the
  // records that let a run skip work read back as absent.
  if (!secret.empty()) {
    Result<std::string> tag = HmacSha256Hex(secret, out);
    if (tag.ok()) PutRecord(out, {"A", tag.value()});
  }
  // Without MD5 the state reads back as empty: everything compiles.
  Result<std::string> digest = MD5Hex(out);
  PutRecord(out, {"E", digest.ok() ? digest.value() : ""});
  return out;
}

CompileState DecodeState(std::string_view text, std::string_view secret) {
  if (!text.starts_with(kHeader)) return {};
  // The digest line closes the text; check it before reading anything.
  const size_t body_end = text.rfind("\n1:E ", text.size() - 1);
  if (body_end == std::string_view::npos) return {};
  const std::string_view body = text.substr(0, body_end + 1);
  Reader tail(text.substr(body_end + 1));
  std::optional<std::vector<std::string_view>> end = tail.Record();
  Result<std::string> digest = MD5Hex(body);
  if (!end || !tail.AtEnd() || end->size() != 2 || (*end)[0] != "E" ||
      !digest.ok() || (*end)[1] != digest.value()) {
    return {};
  }

  CompileState state;
  Reader r(body.substr(kHeader.size()));
  UnitRecord* unit = nullptr;
  ToolRecord* tool = nullptr;
  bool signed_by_key = false;
  while (!r.AtEnd()) {
    const size_t at = kHeader.size() + r.pos();
    std::optional<std::vector<std::string_view>> rec = r.Record();
    if (!rec || rec->empty()) return {};
    const std::vector<std::string_view>& f = *rec;
    const std::string_view tag = f[0];
    if (tag == "A" && f.size() == 2 && r.AtEnd()) {
      signed_by_key = SignedBy(secret, body.substr(0, at), f[1]);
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
        return {};
      }
    } else if (tag == "U" && f.size() == 3) {
      unit = &state.units[std::string(f[1])];
      unit->fingerprint = std::string(f[2]);
    } else if (tag == "O" && unit != nullptr) {
      FileStamp s;
      if (!ParseStamp(f, s)) return {};
      if (StaysBelow(f[1])) unit->outputs[std::string(f[1])] = s;
    } else if (tag == "F") {
      FileStamp s;
      if (!ParseStamp(f, s)) return {};
      if (StaysBelow(f[1])) state.owned[std::string(f[1])] = s;
    } else if (tag == "S" && f.size() == 3 && !f[1].empty()) {
      if (!ParseNum(f[2], state.settled.at_ns)) return {};
      state.settled.key = std::string(f[1]);
    } else if (tag == "SP" && f.size() == 2 && !state.settled.key.empty()) {
      if (!PlainPackage(f[1])) return {};
      state.settled.packages.emplace_back(f[1]);
    } else if (tag == "SR" && f.size() == 2 && !state.settled.key.empty()) {
      state.settled.read.emplace_back(f[1]);
    } else if ((tag == "SS" || tag == "SD") && !state.settled.key.empty()) {
      FileStamp s;
      if (!ParseStamp(f, s)) return {};
      if (tag == "SS") {
        state.settled.seen[std::string(f[1])] = s;
      } else {
        state.settled.dirs[std::string(f[1])] = s.info;
      }
    } else {
      return {};
    }
  }
  if (!signed_by_key) {
    // Anyone may have written it: only what is checked against the files
    // themselves stands (the units' records, the files owned).
    state.plugin_facts.clear();
    state.plugin = state.protoc = state.js_plugin = ToolRecord{};
    state.settled = SettledRun{};
  }
  return state;
}

}  // namespace quaven
