#include "platform/fs/safe_path.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace scrivana::fs {

namespace {

namespace stdfs = std::filesystem;

// The elements of p without the empty one a trailing separator leaves.
std::vector<stdfs::path> Elements(const stdfs::path& p) {
  std::vector<stdfs::path> parts(p.begin(), p.end());
  while (!parts.empty() && parts.back().empty()) {
    parts.pop_back();
  }
  return parts;
}

bool IsStrictlyInside(const stdfs::path& base, const stdfs::path& candidate) {
  const auto baseParts = Elements(base);
  const auto parts = Elements(candidate);
  return parts.size() > baseParts.size() &&
         std::equal(baseParts.begin(), baseParts.end(), parts.begin());
}

// weakly_canonical follows every link that resolves, but treats a dangling link as a plain name
// that does not exist yet; writing through it would still follow it, wherever it points.
bool CrossesDanglingLink(const stdfs::path& base, const stdfs::path& relative) {
  stdfs::path probe = base;
  for (const auto& part : relative) {
    probe /= part;
    std::error_code ec;
    const auto status = stdfs::symlink_status(probe, ec);
    if (ec || status.type() == stdfs::file_type::not_found) {
      return false;
    }
    if (status.type() == stdfs::file_type::symlink && !stdfs::exists(probe, ec)) {
      return true;
    }
  }
  return false;
}

} // namespace

std::optional<stdfs::path> TSafePath::TryResolve(const stdfs::path& base,
                                                 std::string_view relative) {
  if (relative.empty() || relative.front() == '/' ||
      relative.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const stdfs::path rel{std::string(relative)};
  if (std::any_of(rel.begin(), rel.end(), [](const stdfs::path& part) { return part == ".."; })) {
    return std::nullopt;
  }
  const stdfs::path joined = (base / rel).lexically_normal();
  if (!IsStrictlyInside(base.lexically_normal(), joined)) {
    return std::nullopt;
  }
  std::error_code ec;
  const stdfs::path realBase = stdfs::weakly_canonical(base, ec);
  if (ec) {
    return std::nullopt;
  }
  const stdfs::path realJoined = stdfs::weakly_canonical(joined, ec);
  if (ec || !IsStrictlyInside(realBase, realJoined) || CrossesDanglingLink(base, rel)) {
    return std::nullopt;
  }
  return joined;
}

} // namespace scrivana::fs
