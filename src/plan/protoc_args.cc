/*
 * Builds protoc's argument list and works out, without running it, which name protoc gives a file
 * under a list of -I directories. ProtocInput() and ProtocName() go opposite ways: the first turns
 * an import name into the argument to pass, the second turns an argument into the name protoc
 * derives. Both rely on MapsThrough(), which compares paths as text and so needs them cleaned. The
 * file system is reached only through the callbacks.
 */
#include "plan/protoc_args.h"

#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

bool MapsThrough(std::string_view dir, std::string_view file) {
  if (path::IsAbs(dir) != path::IsAbs(file)) return false;
  if (dir == ".") return true;
  // "/" already ends in the separator, so the test below would look for a slash one place too
  // late.
  if (dir == "/") return true;
  // The slash must follow right after dir: "/p" holds "/p/a.proto" but not "/pq/a.proto". The size
  // is compared first, which keeps the index within the file name.
  return file.size() > dir.size() && file.starts_with(dir) &&
         file[dir.size()] == '/';
}

std::string OnProtocPath(std::string_view dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  return path::Join({std::string(dir), std::string(name)});
}

Result<std::string> ProtocName(std::string_view input,
                               const std::vector<std::string>& proto_path,
                               const Exists& exists) {
  const std::string in(input);
  if (!exists(in)) return in;
  for (size_t i = 0; i < proto_path.size(); ++i) {
    const std::string& dir = proto_path[i];
    if (!MapsThrough(dir, in)) continue;
    // Cuts the directory and its slash: "/p" and "/p/a.proto" give substr(3), "a.proto". For "/"
    // the slash is the directory, so one character goes.
    const std::string name =
        dir == "." ? in : in.substr(dir == "/" ? 1 : dir.size() + 1);
    // With {"/p", "/q"} and the input "/q/a.proto" the name is "a.proto", and an existing
    // /p/a.proto makes it shadowed.
    for (size_t j = 0; j < i; ++j) {
      const std::string other = OnProtocPath(proto_path[j], name);
      if (exists(other)) {
        return Error(QuoteIfNeeded(in) + " is shadowed by " +
                     QuoteIfNeeded(other));
      }
    }
    return name;
  }
  return in;
}

std::optional<size_t> ProtocFind(std::string_view name,
                                 const std::vector<std::string>& proto_path,
                                 const Exists& exists) {
  for (size_t i = 0; i < proto_path.size(); ++i) {
    if (exists(OnProtocPath(proto_path[i], name))) return i;
  }
  return std::nullopt;
}

std::vector<std::string> ProtocArgs(std::string_view plugin,
                                    const ProtocCall& call) {
  std::vector<std::string> args = {
      "--plugin=protoc-gen-ts=" + std::string(plugin),
      "--ts_out=service=grpc-web:" + call.out_dir,
      "--js_out=import_style=commonjs,binary:" + call.out_dir};
  // The order is kept because protoc takes an import from the first directory that holds it.
  for (const std::string& dir : call.proto_path) args.push_back("-I=" + dir);
  args.insert(args.end(), call.inputs.begin(), call.inputs.end());
  return args;
}

Result<std::string> ProtocInput(
    std::string_view name, size_t found_in,
    const std::vector<std::string>& proto_path,
    const std::function<bool(const std::string&)>& exists_here) {
  const std::string n(name);
  // The range check stands before the index, so a found_in past the end returns the name instead
  // of reading outside the list.
  if (!exists_here(n) || found_in >= proto_path.size() ||
      proto_path[found_in] == ".") {
    return n;
  }
  std::string file = path::Join({proto_path[found_in], n});
  // For "x.proto" found in the third of {"/p", "/q", "/p/in"} the path is /p/in/x.proto. protoc
  // would map it through /p and call it "in/x.proto", so the call is refused.
  for (size_t j = 0; j < found_in; ++j) {
    if (MapsThrough(proto_path[j], file)) {
      return Error("import " + Quote(n) + ": protoc can't be given " +
                   QuoteIfNeeded(file) + " under that name: it lies in " +
                   QuoteIfNeeded(proto_path[j]) +
                   " too, which comes first in the import path");
    }
  }
  return file;
}

Error CheckProtoPaths(const std::vector<std::string>& schemas,
                      const std::vector<std::string>& includes) {
  constexpr std::string_view kWhy =
      " holds \":\", which protoc reads as a separator of directories: "
      "rename or move it";
  for (const std::string& schema : schemas) {
    // Only the directory goes into the -I list, so a ':' in the schema's own file name is let
    // through.
    const std::string dir = path::Dir(schema);
    if (dir.find(':') != std::string::npos) {
      return Error("schema " + QuoteIfNeeded(schema) + ": its directory " +
                   QuoteIfNeeded(dir) + std::string(kWhy));
    }
  }
  for (const std::string& dir : includes) {
    if (dir.find(':') != std::string::npos) {
      return Error("-I " + QuoteIfNeeded(dir) + std::string(kWhy));
    }
  }
  return Error();
}

}  // namespace quaven
