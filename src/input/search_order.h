// The places the schema parser looks for an import, in its order: a file
// appearing at one of those it passed over would change what the import
// resolves to, so a run that skips the parse must see them still empty.
#ifndef QUAVEN_INPUT_SEARCH_ORDER_H_
#define QUAVEN_INPUT_SEARCH_ORDER_H_

#include <string>
#include <vector>

#include "input/schema_parser.h"

namespace quaven {

// Where the parse of the schema at `entry_path` (absolute, clean) looked
// for `source` before it found it, as absolute paths: the entry's
// directory, each of `include_dirs`, then the name under `cwd`, up to the
// place it was found in; every one of them for a built-in copy. Nothing
// for the entry itself.
std::vector<std::string> PlacesPassedOver(
    const std::string& entry_path, const std::vector<std::string>& include_dirs,
    const std::string& cwd, const SchemaSource& source);

}  // namespace quaven

#endif  // QUAVEN_INPUT_SEARCH_ORDER_H_
