// The app registry module, zdialapp.js: every implementing program as a
// bundled file asset with its MD5, and DialMyApp, which connects through the
// platform's proxy package.
#ifndef QUAVEN_DIALAPP_TPL_H_
#define QUAVEN_DIALAPP_TPL_H_

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "js_text.h"
#include "utils/error.h"

namespace quaven {

// Calls `visit` for every entry in byte order of the keys; the first error
// it returns stops the walk and is returned.
Error rangeStringMap(
    const std::map<std::string, std::string>& m,
    const std::function<Error(const std::string&, const std::string&)>& visit);

// The module text while it is assembled, with the import bindings handed
// out so far.
struct DialAppText {
  std::string text;
  js::AppIdentifiers ids;
};

// Appends the block of one app after hashing `program`; on error nothing is
// appended.
Error RenderOneApp(DialAppText& sink, std::string_view app_name,
                   std::string_view program, std::string_view loader_path);

}  // namespace quaven

#endif  // QUAVEN_DIALAPP_TPL_H_
