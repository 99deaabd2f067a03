// Purely textual path handling with '/' separators: no symbolic link is
// resolved and no existence is tested (except by Getwd).
#ifndef QUAVEN_UTILS_PATH_H_
#define QUAVEN_UTILS_PATH_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace quaven::path {

// Shortest equivalent path: one '/' between names, no "." names, ".." eats
// the name before it, ".." directly under the root is dropped, no trailing
// '/' but in "/" itself; the empty result is ".".
std::string Clean(std::string_view p);

// Non-empty parts joined by '/' and cleaned; "" when every part is empty.
std::string Join(std::initializer_list<std::string_view> parts);

// Everything before the last '/', cleaned; "." without a '/'.
std::string Dir(std::string_view p);

// The last name, trailing slashes ignored; "." for "", "/" for slashes only.
std::string Base(std::string_view p);

bool IsAbs(std::string_view p);

// The working directory: $PWD when it is absolute and names the same
// directory as ".", else what the system reports.
Result<std::string> Getwd();

// `p` cleaned when absolute, else joined to the working directory.
Result<std::string> Abs(std::string_view p);

// A relative path that joined to `base` gives `target`; both are cleaned
// first. Fails only when one is absolute and the other not, or when `base`
// climbs above `target` through "..".
Result<std::string> Rel(std::string_view base, std::string_view target);

// Whether the clean path `p` lies below the clean directory `root`, by
// whole elements ("/a/bc" is not below "/a/b"), `root` itself not included.
bool IsBelow(std::string_view root, std::string_view p);

// Whether `rel` is a relative path of plain names (none empty, "." or
// ".."): one that names a path below whatever directory it is joined to.
bool IsPlainRelative(std::string_view rel);

}  // namespace quaven::path

#endif  // QUAVEN_UTILS_PATH_H_
