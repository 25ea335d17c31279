/*
 * Reduces a file name to the key the file stores use, and refuses any name that could leave the
 * owner's files.
 */
#include "platform/store/file_store.h"

namespace scrivana::store {

std::optional<std::string> NormalFileName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/' ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::string normal;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view segment = name.substr(0, slash);
    // With no slash left, the rest is the last segment; otherwise the slash is skipped as well.
    name.remove_prefix(slash == std::string_view::npos ? name.size() : slash + 1);
    if (segment == "..")
      return std::nullopt;
    if (segment.empty() || segment == ".")
      continue;
    if (!normal.empty())
      normal += '/';
    normal += segment;
  }
  // A name such as "./." has only dropped segments and would name the owner's folder itself.
  if (normal.empty())
    return std::nullopt;
  return normal;
}

} // namespace scrivana::store
