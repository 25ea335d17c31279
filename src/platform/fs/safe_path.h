#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace scrivana::fs {

// Joins paths that come from outside (URL parts, JSON arguments, file names, form ids) to the
// folder they belong in. Every such path goes through here.
class TSafePath {
public:
  // base / relative when it names something strictly inside base; nullopt when relative is
  // empty, rooted, holds a NUL byte or a ".." segment, or resolves outside base through a
  // symbolic link that already exists on disk. Only a name that crosses a link costs more than
  // resolving base and one look at each of its segments. The result is not resolved: it keeps
  // base's spelling followed by relative, lexically normalised ("a/./b" becomes "a/b").
  static std::optional<std::filesystem::path> TryResolve(const std::filesystem::path& base,
                                                         std::string_view relative);

  // TryResolve, and where relative has more than one segment, also nothing when a link leads it
  // out of the sub-folder its first segment names (an owner's "a/x" may not reach "b/x").
  static std::optional<std::filesystem::path> TryResolveConfined(const std::filesystem::path& base,
                                                                 std::string_view relative);
};

} // namespace scrivana::fs
