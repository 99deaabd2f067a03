#include "emit/depfile.h"

#include <set>

#include "utils/quote.h"

namespace quaven {

namespace {

// Why `path` can't be carried, or nullptr. Ninja ends a name at any byte
// outside its plain set unless it is escaped, Make reads '=' as an
// assignment and globs '*' and '?', and neither has an escape for a line
// break or a backslash that ends a name.
const char* Uncarriable(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (IsControlByte(c)) return "a control byte";
    switch (c) {
      case '"':
        return "a '\"'";
      case '\'':
        return "a \"'\"";
      case '*':
        return "a '*'";
      case '?':
        return "a '?'";
      case ';':
        return "a ';'";
      case '|':
        return "a '|'";
      case '<':
        return "a '<'";
      case '>':
        return "a '>'";
      case '&':
        return "a '&'";
      case '^':
        return "a '^'";
      case '=':
        return "a '='";
      case '`':
        return "a '`'";
      case '\\':
        if (i + 1 == path.size()) return "a backslash at its end";
        if (path[i + 1] == '#' || path[i + 1] == ':') {
          return "a backslash before '#' or ':'";
        }
        break;
      default:
        break;
    }
  }
  return nullptr;
}

Result<std::string> Escape(std::string_view path) {
  if (const char* why = Uncarriable(path)) {
    return Error("depfile: make and ninja can't read " + Quote(path) +
                 " (it holds " + why + ")");
  }
  std::string out;
  size_t slashes = 0;  // backslashes just before the current byte
  for (const char c : path) {
    switch (c) {
      case ' ':
        out.append(slashes, '\\');
        out += "\\ ";
        break;
      case '#':
        out += "\\#";
        break;
      case ':':
        out += "\\:";
        break;
      case '$':
        out += "$$";
        break;
      default:
        out += c;
        break;
    }
    slashes = c == '\\' ? slashes + 1 : 0;
  }
  return out;
}

}  // namespace

Result<std::string> RenderDepfile(std::string_view target,
                                  const std::vector<std::string>& prereqs) {
  Result<std::string> t = Escape(target);
  if (!t.ok()) return t.err();
  std::string out = t.value() + ":";
  for (const std::string& p : prereqs) {
    Result<std::string> e = Escape(p);
    if (!e.ok()) return e.err();
    out += " \\\n  " + e.value();
  }
  out += '\n';
  return out;
}

std::vector<std::string> DepfileInputs(
    const std::string& index_path, const std::vector<std::string>& schemas,
    const std::vector<std::string>& read,
    const std::vector<std::string>& programs) {
  std::set<std::string> all(read.begin(), read.end());
  all.insert(index_path);
  all.insert(schemas.begin(), schemas.end());
  all.insert(programs.begin(), programs.end());
  return std::vector<std::string>(all.begin(), all.end());
}

}  // namespace quaven
