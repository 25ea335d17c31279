#pragma once

#include "platform/rest/rest_server.h"
#include "platform/store/file_store.h"
#include "services/service_scrivana_link.h"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace scrivana {

// Serves what was published for a device, read-only, for installations that run no web server
// of their own beside the service:
//
//   GET publication/<device GUID>/<path>   the file <path> of the device's publication, as the
//       file store keeps it (contents.xml, definition copies, PDFs): in folders that is
//       PublicationFolder/<the device's store ID>/<path>, in the database the same names, so that
//       every instance serves every device's files
//
// The GUID part is URL-decoded; the path is cut at "?" and each of its segments URL-decoded on
// its own. Everything else answers 404 "Not found" and reads nothing: another verb, an unknown
// device, a device whose pairing is still pending, a folder, a missing file and any path that
// would leave the device's folder (rooted, "..", an encoded "/" or "\" or NUL, a symbolic link
// leading out). A device reaches only its own folder: the store ID comes from its GUID, never
// from the URL.
class TPublicationEndpoint {
public:
  // Serves the files of area deviceArea (owner: the device's store ID) of files.
  TPublicationEndpoint(rest::TRestServer& rest, std::shared_ptr<store::IFileStore> files,
                       std::string deviceArea);

  // Registers "publication" on rest; the router keeps the endpoint alive as long as itself. With
  // audit, a file served is a "data.read" of the session the device is bound to ("what":
  // "publication", the file's path and SHA-256) the first time this device gets these bytes of
  // it: a tablet polls its contents.xml every few seconds, and a synced event per poll would
  // bury the reads that matter and cost a disk sync each. The memory of what was recorded is
  // this process's (bounded; a restart records each file once more).
  static void Register(rest::TRestServer& rest, std::shared_ptr<store::IFileStore> files,
                       std::string deviceArea, std::shared_ptr<audit::TAuditTrail> audit = nullptr);

  void Publication(rest::TEndpointContext& context) const;

private:
  // True when the read of these bytes by this device was not recorded yet (and notes it).
  bool FirstRead(const std::string& deviceGuid, std::string_view path,
                 const std::string& sha256) const;

  TServiceScrivanaLink FLink; // device lookups only
  const std::shared_ptr<store::IFileStore> FFiles;
  const std::string FDeviceArea;
  static constexpr std::size_t MaxRememberedReads = 65536;
  mutable std::mutex FReadsMutex;
  mutable std::unordered_map<std::string, std::string> FRecordedReads; // device + path -> sha256
};

// The file name path (as sent, after the device part, without the query) stands for, each
// segment URL-decoded; nothing for a path whose segments decode to hold "/", "\" or NUL or to
// begin with "." (files being written, hidden files).
std::optional<std::string> PublicationName(std::string_view path);
// That name strictly inside deviceFolder, through fs::TSafePath; nothing for a path either
// refuses.
std::optional<std::filesystem::path> PublicationFile(const std::filesystem::path& deviceFolder,
                                                     std::string_view path);

// The content type a published file is sent with: XML, PDF (by extension, or by the "%PDF-" head
// of documents stored without one), PNG and JSON; application/octet-stream for anything else.
std::string_view PublicationContentType(const std::filesystem::path& file, std::string_view head);

} // namespace scrivana
