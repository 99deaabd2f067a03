/*
 * Turns the app-to-program map into registry rows, checking each app in turn and stopping at the
 * first error, so a caller gets either the full list or no list.
 */
#include "emit/registry.h"

#include "emit/js_text.h"
#include "utils/path.h"
#include "utils/quote.h"

namespace quaven {

Error CheckLoadable(std::string_view app, std::string_view program) {
  for (const char c : {'\0', '?'}) {
    if (program.find(c) != std::string_view::npos) {
      return Error("program of app " + Quote(app) + ": webpack can't load " +
                   Quote(program) + " (it holds " +
                   (c == '?' ? "a '?'" : "a NUL byte") + ")");
    }
  }
  return Error();
}

Result<Registry> RegistryOf(
    const std::map<std::string, std::string>& implementors,
    const std::map<std::string, std::string>& md5_by_program,
    std::string_view out_dir, bool rel) {
  Registry registry;
  // One instance serves the whole loop, as it must know the bindings already given: "a/b" takes
  // a_b, so "a_b" gets a_b_2.
  js::AppIdentifiers ids;
  // std::map keeps the app names in byte order.
  for (const auto& [app, program] : implementors) {
    if (Error err = CheckLoadable(app, program)) return err;
    // Looked up by the path as given, before `rel` rewrites it for the request.
    const auto md5 = md5_by_program.find(program);
    if (md5 == md5_by_program.end()) {
      return Error("program of app " + Quote(app) + ": " + Quote(program) +
                   " was not hashed");
    }
    std::string request = program;
    if (rel) {
      Result<std::string> r = path::Rel(out_dir, program);
      if (!r.ok()) return r.err();
      request = js::RelativeRequest(r.value());
    }
    registry.apps.push_back(RegistryApp{
        app, ids.Next(app), js::WebpackResource(request), md5->second});
  }
  return registry;
}

}  // namespace quaven
