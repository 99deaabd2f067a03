#include "dialapp_tpl.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "generator.h"
#include "utils/file.h"
#include "utils/path.h"

namespace quaven {

namespace {

constexpr std::string_view kHeader =
    "// CODE GENERATE BY Quaven, DON\"T EIDT THIS FILE DIRECTORY\"\n"
    "export let progInfos = {}\n";

constexpr std::string_view kTrailer =
    "\n"
    "import { connectMyQApp } from '@quaven/proxy';\n"
    "import { progInfos as proxyApps } from "
    "'@quaven/proxy/dist/proginfo.js';\n"
    "export async function DialMyApp(sname, appclient, permissions) {\n"
    "  return connectMyQApp(proxyApps, {\n"
    "    programs: progInfos,\n"
    "    permissions,\n"
    "    sname,\n"
    "    appclient,\n"
    "  })\n"
    "}\n";

// Closes the descriptor on every way out of hashFile.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() { close(fd_); }

 private:
  int fd_;
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Error rangeStringMap(
    const std::map<std::string, std::string>& m,
    const std::function<Error(const std::string&, const std::string&)>& visit) {
  // std::map compares keys as unsigned bytes, which is the order we need.
  for (const auto& [key, value] : m) {
    Error err = visit(key, value);
    if (err) return err;
  }
  return Error();
}

Result<std::string> hashFile(EVP_MD_CTX* ctx, std::string_view path,
                             size_t block_size) {
  const std::string p(path);
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return SysError("open", p, errno);
  FdCloser closer(fd);
  // Programs can be large: the file goes through in blocks, never whole.
  const size_t size = std::max<size_t>(block_size, 1);
  std::unique_ptr<unsigned char[]> buf(new unsigned char[size]);
  for (;;) {
    const ssize_t n = read(fd, buf.get(), size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", p, errno);
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx, buf.get(), static_cast<size_t>(n)) != 1) {
      return Error("hash " + p + ": digest update failed");
    }
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, md, &len) != 1) {
    return Error("hash " + p + ": digest final failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 0xF]);
  }
  return hex;
}

Result<std::string> MD5File(std::string_view path) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    return Error("hash " + std::string(path) + ": cannot set up MD5");
  }
  return hashFile(ctx.get(), path);
}

Error RenderOneApp(DialAppText& sink, std::string_view app_name,
                   std::string_view program, std::string_view loader_path) {
  Result<std::string> hash = MD5File(program);
  if (!hash.ok()) return hash.err();
  const std::string id = sink.ids.Next(app_name);
  std::string& out = sink.text;
  out += "import " + id +
         " from 'file-loader?name=[md5:hash:hex]&&outputPath=quavens!" +
         js::EscapeString(loader_path, '\'') + "';\n";
  out += "progInfos[\"" + js::EscapeString(app_name, '"') + "\"] = {\n";
  out += "  path: " + id + ",\n";
  out += "  hash: \"" + hash.value() + "\",\n";
  out += "}\n";
  return Error();
}

Error Generator::GenDialApp(std::string_view out_dir) const {
  DialAppText sink;
  sink.text = kHeader;
  Error err = rangeStringMap(
      index().Implementors,
      [&](const std::string& app, const std::string& program) -> Error {
        std::string loader = program;
        if (relPath()) {
          Result<std::string> rel = path::Rel(out_dir, program);
          if (!rel.ok()) return rel.err();
          loader = js::RelativeRequest(rel.value());
        }
        return RenderOneApp(sink, app, program, loader);
      });
  // Nothing is written unless every program was hashed, so a failed run
  // leaves the previous module in place.
  if (err) return err;
  sink.text += kTrailer;
  return SaveToFile(sink.text, path::Join({out_dir, "zdialapp.js"}));
}

}  // namespace quaven
