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

#include <openssl/types.h>

#include "js_text.h"
#include "utils/error.h"

namespace quaven {

// Programs are read for hashing in blocks of this size.
inline constexpr size_t kHashBlockSize = 128 * 1024;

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

// Feeds the file at `path` through `ctx`, which is initialised for its
// digest, `block_size` bytes at a time; returns the digest in lowercase hex.
Result<std::string> hashFile(EVP_MD_CTX* ctx, std::string_view path,
                             size_t block_size = kHashBlockSize);

// The MD5 of the file at `path` in lowercase hex.
Result<std::string> MD5File(std::string_view path);

}  // namespace quaven

#endif  // QUAVEN_DIALAPP_TPL_H_
