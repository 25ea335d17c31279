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

enum class TWalk { NoLink, Link };

// Walks relative's segments from realBase, which is base with its links resolved: NoLink when no
// segment that exists on disk is a symbolic link (the segments after the first one that does not
// exist cannot be links yet), so realBase / relative is where base / relative leads; Link when a
// segment is a link or cannot be examined, which the full check then judges.
TWalk WalkFrom(const stdfs::path& realBase, const stdfs::path& relative) {
  stdfs::path probe = realBase;
  for (const auto& part : relative) {
    if (part.empty() || part == ".")
      continue;
    probe /= part;
    std::error_code ec;
    const stdfs::file_type type = stdfs::symlink_status(probe, ec).type();
    if (type == stdfs::file_type::not_found)
      return TWalk::NoLink;
    if (ec || type == stdfs::file_type::symlink)
      return TWalk::Link;
  }
  return TWalk::NoLink;
}

// The lexical checks: base / relative, normalised, when relative is a plain relative name that
// stays strictly inside base without following links.
std::optional<stdfs::path> Join(const stdfs::path& base, std::string_view relative,
                                stdfs::path& rel) {
  if (relative.empty() || relative.front() == '/' ||
      relative.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  rel = stdfs::path(std::string(relative));
  if (std::any_of(rel.begin(), rel.end(), [](const stdfs::path& part) { return part == ".."; })) {
    return std::nullopt;
  }
  stdfs::path joined = (base / rel).lexically_normal();
  if (!IsStrictlyInside(base.lexically_normal(), joined)) {
    return std::nullopt;
  }
  return joined;
}

// The full check, for names that cross a link: where the links lead must stay inside base, and
// no segment may be a dangling link.
bool LinksStayInside(const stdfs::path& realBase, const stdfs::path& base, const stdfs::path& rel,
                     const stdfs::path& joined) {
  std::error_code ec;
  const stdfs::path realJoined = stdfs::weakly_canonical(joined, ec);
  return !ec && IsStrictlyInside(realBase, realJoined) && !CrossesDanglingLink(base, rel);
}

// TryResolve's answer, and whether the name crosses a link on disk.
std::optional<stdfs::path> Resolve(const stdfs::path& base, std::string_view relative,
                                   bool& crossesLink) {
  stdfs::path rel;
  std::optional<stdfs::path> joined = Join(base, relative, rel);
  if (!joined) {
    return std::nullopt;
  }
  std::error_code ec;
  const stdfs::path realBase = stdfs::weakly_canonical(base, ec);
  if (ec) {
    return std::nullopt;
  }
  crossesLink = WalkFrom(realBase, rel) == TWalk::Link;
  if (crossesLink && !LinksStayInside(realBase, base, rel, *joined)) {
    return std::nullopt;
  }
  return joined;
}

} // namespace

std::optional<stdfs::path> TSafePath::TryResolve(const stdfs::path& base,
                                                 std::string_view relative) {
  bool crossesLink = false;
  return Resolve(base, relative, crossesLink);
}

std::optional<stdfs::path> TSafePath::TryResolveConfined(const stdfs::path& base,
                                                         std::string_view relative) {
  bool crossesLink = false;
  std::optional<stdfs::path> joined = Resolve(base, relative, crossesLink);
  if (!joined || !crossesLink) {
    return joined;
  }
  const std::string inside = joined->lexically_relative(base.lexically_normal()).generic_string();
  const std::size_t slash = inside.find('/');
  if (slash != std::string::npos &&
      !TryResolve(base / inside.substr(0, slash), inside.substr(slash + 1))) {
    return std::nullopt;
  }
  return joined;
}

} // namespace scrivana::fs
