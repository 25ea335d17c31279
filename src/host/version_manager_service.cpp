/*
 * Answers the VersionManager calls: the protocol version text, and whether a client's
 * "major.minor.patch" version is compatible with it. Both versions are split at their first two
 * dots, then compared on the major text and the numeric minor part. DescribeVersionManager binds
 * the two methods by name for the REST layer.
 */
#include "host/version_manager_service.h"

#include "platform/rest/service_binding.h"

#include <charconv>

namespace scrivana {

namespace {

int MinorNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars must use up the whole text, so "8x", an empty text or a number too large for int
  // all give 0.
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

} // namespace

std::string TCLVersionManagerService::protocolVersion() const {
  return std::string(ProtocolVersion);
}

std::optional<TCLVersionManagerService::TVersionParts>
TCLVersionManagerService::SplitVersion(std::string_view text) {
  const auto firstDot = text.find('.');
  if (firstDot == std::string_view::npos || firstDot + 1 == text.size()) {
    return std::nullopt;
  }
  const std::string_view rest = text.substr(firstDot + 1);
  const auto secondDot = rest.find('.');
  if (secondDot == std::string_view::npos || secondDot + 1 == rest.size()) {
    return std::nullopt;
  }
  return TVersionParts{text.substr(0, firstDot), rest.substr(0, secondDot),
                       rest.substr(secondDot + 1)};
}

bool TCLVersionManagerService::isProtocolVersionSupported(std::string_view aVersion) const {
  const auto ours = SplitVersion(ProtocolVersion);
  const auto theirs = SplitVersion(aVersion);
  if (!ours || !theirs || ours->Major != theirs->Major) {
    return false;
  }
  // With ours at "1.8.0", a client at "1.7.3" is supported (8 >= 7), while one at "1.9.0" is not
  // (8 < 9).
  return MinorNumber(ours->Minor) >= MinorNumber(theirs->Minor);
}

rest::TServiceInfo DescribeVersionManager(std::shared_ptr<const TCLVersionManagerService> service) {
  using T = TCLVersionManagerService;
  return rest::TServiceBinder("VersionManager", std::move(service))
      .Bind<&T::isProtocolVersionSupported>("isProtocolVersionSupported", {"aVersion"})
      .Bind<&T::protocolVersion>("protocolVersion")
      .Info();
}

} // namespace scrivana
