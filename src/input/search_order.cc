/*
 * Rebuilds the parser's search list and joins the import's name to each directory ahead of the one
 * it was found in.
 */
#include "input/search_order.h"

#include "utils/path.h"

namespace quaven {

std::vector<std::string> PlacesPassedOver(
    const std::string& entry_path, const std::vector<std::string>& include_dirs,
    const std::string& cwd, const SchemaSource& source) {
  std::vector<std::string> dirs = {path::Dir(entry_path)};
  dirs.insert(dirs.end(), include_dirs.begin(), include_dirs.end());
  dirs.push_back(cwd);
  if (source.name == entry_path) return {};
  const size_t places = dirs.size();
  const size_t before =
      source.found_in < 0 ? places : static_cast<size_t>(source.found_in);
  std::vector<std::string> out;
  // The second bound keeps an index past the list from reading beyond dirs.
  for (size_t i = 0; i < before && i < places; ++i) {
    out.push_back(path::Join({dirs[i], source.name}));
  }
  return out;
}

}  // namespace quaven
