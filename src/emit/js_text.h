// Texts that go into generated JavaScript: string-literal bodies, relative
// import requests and the identifiers that app modules are bound to.
#ifndef QUAVEN_EMIT_JS_TEXT_H_
#define QUAVEN_EMIT_JS_TEXT_H_

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace quaven::js {

// The body of a string literal delimited by `quote` (' or "): backslash,
// the delimiter, LF, CR, U+2028 and U+2029 escaped, the other control
// bytes (U+0000 to U+001F, U+007F) as \xhh, every other byte kept, so text
// that needed no escape comes back byte for byte.
std::string EscapeString(std::string_view s, char quote);

// The key of an object-literal property named `name`, an IdentifierName:
// the name itself, except for "__proto__", which as a plain key would set
// the object's prototype and so becomes the computed key ["__proto__"].
std::string PropertyKey(std::string_view name);

// True for the one property name that an object literal's plain key or an
// assignment doesn't define as an own property: "__proto__".
bool SetsPrototype(std::string_view name);

// A relative path as a module request: bundlers read a bare "bin/calc" as
// a package name, so "./" goes in front unless it already climbs with "..".
std::string RelativeRequest(std::string_view rel);

// A file path as the resource of a webpack request ("loader!PATH"): '#'
// and '!' would start a fragment or another loader, so each gets webpack's
// escape "\0" in front; other bytes are kept. The path must hold no NUL
// byte and no '?': webpack hands the loaders the resolved path with its
// '?' unescaped, so they read a shorter file.
std::string WebpackResource(std::string_view path);

// `s` with its first character lower-cased when that is an ASCII capital,
// the rest kept ("URLFetch" -> "uRLFetch"): the plugin's client method name.
std::string LowerFirst(std::string_view s);

// True for the words a module may not bind: reserved words in strict and
// module code, eval/arguments, and the literals null, true, false.
bool IsReservedWord(std::string_view s);

// True for the old ECMAScript keywords, the future reserved words of its
// early editions, null and false: the names that the message classes and
// service stubs take with "pb_" (or rename), as the toolchain's output
// does. "true", "let" and "await" are not among them.
bool IsOldReservedWord(std::string_view s);

// True when `s` is one IdentifierName (Unicode ID_Start/ID_Continue rules,
// plus '$' and '_'); reserved words are not checked here.
bool IsIdentifierName(std::string_view s);

// Hands out the import bindings of the app registry module: distinct, valid
// and clear of reserved words and of the module's own names.
class AppIdentifiers {
 public:
  // The binding for `app_name`: the name with '/' turned into '_' when that
  // is usable as is; otherwise every character that cannot be in an
  // identifier becomes '_', a '_' goes in front of an unusable start, a
  // reserved word or a module name, and "_2", "_3", ... is added while the
  // result is taken by an earlier call.
  std::string Next(std::string_view app_name);

 private:
  bool Usable(const std::string& id) const;
  std::set<std::string> used_;
  // Per cleaned name, the suffix to try next: every smaller one is taken
  // already and stays taken, so many colliding names cost linear time.
  std::map<std::string, int> next_suffix_;
};

}  // namespace quaven::js

#endif  // QUAVEN_EMIT_JS_TEXT_H_
