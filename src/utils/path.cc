/*
 * Slash-separated path handling, mostly on the text alone: symbolic links are not resolved and
 * files need not exist. Clean gives the normal form that Join, Dir, Abs and Rel build on. Only
 * Getwd asks the system, and Abs calls it just for relative input. IsBelow and IsPlainRelative
 * judge the text as given, without cleaning it first.
 */
#include "utils/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quaven::path {

// Builds the result name by name, letting ".." take back the last one. "a/../../b" goes "a", "",
// "..", "../b"; at the root a surplus ".." is dropped, so "/../a" gives "/a".
std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::string out;
  out.reserve(p.size());
  if (rooted) out.push_back('/');
  // `floor` marks how much of `out` a ".." may not remove: the root, or the
  // leading ".." names of a relative path.
  size_t floor = out.size();
  size_t i = 0;
  const size_t n = p.size();
  while (i < n) {
    if (p[i] == '/') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && p[j] != '/') ++j;
    std::string_view name = p.substr(i, j - i);
    i = j;
    if (name == ".") continue;
    if (name == "..") {
      if (out.size() > floor) {
        // Drop the last name and the separator before it.
        size_t k = out.size();
        while (k > floor && out[k - 1] != '/') --k;
        // For "../a/..", `floor` is 2 and k stops at 3, after the slash; one step more leaves
        // "..". For "/a/..", k stops at the floor, which keeps the root slash.
        if (k > floor) --k;  // the separator
        out.resize(k);
        if (out.empty() && rooted) out.push_back('/');
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        floor = out.size();
      }
      continue;
    }
    // A rooted `out` of size 1 is just "/", which already separates.
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out += name;
  }
  if (out.empty()) return ".";
  return out;
}

// Empty parts are skipped before joining, so {"", "a"} gives "a" and not "/a".
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (any) joined.push_back('/');
    joined += part;
    any = true;
  }
  if (!any) return "";
  return Clean(joined);
}

std::string Dir(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash lets "/a" give "/" rather than an empty path.
  return Clean(p.substr(0, slash + 1));
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 0 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

Result<std::string> Getwd() {
  struct stat dot;
  if (stat(".", &dot) != 0) return SysError("stat", ".", errno);
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    struct stat st;
    // PWD may spell the directory through symbolic links; it is believed only while it has the
    // same device and inode as ".".
    if (stat(pwd, &st) == 0 && st.st_dev == dot.st_dev &&
        st.st_ino == dot.st_ino) {
      return std::string(pwd);
    }
  }
  std::vector<char> buf(4096);
  // ERANGE means the buffer was too small, so it is doubled and tried again.
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      return Error("getwd: " + ErrnoText(errno));
    }
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

Result<std::string> Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  Result<std::string> wd = Getwd();
  if (!wd.ok()) return wd.err();
  return Join({wd.value(), p});
}

namespace {

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> Names(std::string_view p) {
  std::vector<std::string_view> names;
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '/') {
      ++i;
      continue;
    }
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    names.push_back(p.substr(i, j - i));
    i = j;
  }
  return names;
}

}  // namespace

// Climbs out of what is left of `base` after the shared names, then descends: from "a/b" to
// "a/c/d" gives "../c/d".
Result<std::string> Rel(std::string_view base, std::string_view target) {
  std::string b = Clean(base);
  std::string t = Clean(target);
  if (b == t) return std::string(".");
  // Otherwise "." would count as a name to climb out of.
  if (b == ".") b.clear();
  if (IsAbs(b) != IsAbs(t)) {
    return Error("Rel: can't make " + std::string(target) + " relative to " +
                 std::string(base));
  }
  std::vector<std::string_view> bn = Names(b);
  std::vector<std::string_view> tn = Names(t);
  size_t common = 0;
  while (common < bn.size() && common < tn.size() && bn[common] == tn[common]) {
    ++common;
  }
  for (size_t k = common; k < bn.size(); ++k) {
    // The directory a leftover ".." came from is unknown, so no path can lead back into it.
    if (bn[k] == "..") {
      return Error("Rel: can't make " + std::string(target) + " relative to " +
                   std::string(base));
    }
  }
  std::string out;
  for (size_t k = common; k < bn.size(); ++k) {
    if (!out.empty()) out.push_back('/');
    out += "..";
  }
  for (size_t k = common; k < tn.size(); ++k) {
    if (!out.empty()) out.push_back('/');
    out += tn[k];
  }
  return out;
}

bool IsBelow(std::string_view root, std::string_view p) {
  if (p.size() <= root.size() || !p.starts_with(root)) return false;
  // The slash check keeps "/ab" from counting as below "/a".
  return root.ends_with('/') || p[root.size()] == '/';
}

bool IsPlainRelative(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  // `<=` gives "a/" a last, empty element, so a trailing slash is refused.
  for (size_t at = 0; at <= rel.size();) {
    size_t end = rel.find('/', at);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view elem = rel.substr(at, end - at);
    if (elem.empty() || elem == "." || elem == "..") return false;
    at = end + 1;
  }
  return true;
}

}  // namespace quaven::path
