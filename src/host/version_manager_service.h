#pragma once

#include "platform/rest/rest_types.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivana {

// The protocol version this service speaks.
inline constexpr std::string_view ProtocolVersion = "1.8.0";

// IVersionManager: lets a client check, before anything else, that it speaks a protocol version
// this service supports. Stateless.
class TCLVersionManagerService {
public:
  std::string protocolVersion() const;
  // Supported when the major parts are the same text and the client's minor part is not greater
  // than ours; a minor part that is not a decimal number counts as 0; the patch is not compared.
  // A version without two dots, or with an empty minor or patch part, is not supported.
  bool isProtocolVersionSupported(std::string_view aVersion) const;

private:
  struct TVersionParts {
    std::string_view Major;
    std::string_view Minor;
    std::string_view Patch;
  };
  static std::optional<TVersionParts> SplitVersion(std::string_view text);
};

// "VersionManager": isProtocolVersionSupported(aVersion), protocolVersion().
rest::TServiceInfo DescribeVersionManager(std::shared_ptr<const TCLVersionManagerService> service);

} // namespace scrivana
