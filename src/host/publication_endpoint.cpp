#include "host/publication_endpoint.h"

#include "host/scrivana_link_rest_server.h"
#include "host/url_parts.h"
#include "model/sql_content_session.h"
#include "platform/fs/safe_path.h"
#include "platform/rest/url_decode.h"

#include <memory>
#include <strings.h>
#include <system_error>
#include <utility>

namespace scrivana {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view EndpointName = "publication";
constexpr std::string_view NotFound = "Not found";

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::optional<std::string> PublicationName(std::string_view path) {
  std::string relative;
  while (true) {
    const auto slash = path.find('/');
    const std::string segment = rest::UrlDecode(path.substr(0, slash), false);
    // Names beginning with "." are the service's files being written (renamed when complete)
    // and hidden files: never published.
    if (segment.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
        segment.starts_with('.')) {
      return std::nullopt;
    }
    relative += segment;
    if (slash == std::string_view::npos) {
      break;
    }
    relative += '/';
    path.remove_prefix(slash + 1);
  }
  return store::NormalFileName(relative);
}

std::optional<stdfs::path> PublicationFile(const stdfs::path& deviceFolder, std::string_view path) {
  const std::optional<std::string> name = PublicationName(path);
  return name ? fs::TSafePath::TryResolve(deviceFolder, *name) : std::nullopt;
}

std::string_view PublicationContentType(const stdfs::path& file, std::string_view head) {
  const std::string extension = file.extension().string();
  struct TKind {
    std::string_view Extension;
    std::string_view ContentType;
  };
  static constexpr TKind Kinds[] = {
      {".xml", "application/xml"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".json", "application/json; charset=UTF-8"},
  };
  for (const TKind& kind : Kinds) {
    if (SameText(extension, kind.Extension)) {
      return kind.ContentType;
    }
  }
  if (head.starts_with("%PDF-")) {
    return "application/pdf";
  }
  return "application/octet-stream";
}

TPublicationEndpoint::TPublicationEndpoint(rest::TRestServer& rest,
                                           std::shared_ptr<store::IFileStore> files,
                                           std::string deviceArea)
    : FLink(rest), FFiles(std::move(files)), FDeviceArea(std::move(deviceArea)) {}

void TPublicationEndpoint::Register(rest::TRestServer& rest,
                                    std::shared_ptr<store::IFileStore> files,
                                    std::string deviceArea,
                                    std::shared_ptr<audit::TAuditTrail> audit) {
  auto endpoint =
      std::make_shared<TPublicationEndpoint>(rest, std::move(files), std::move(deviceArea));
  endpoint->FLink.SetAuditTrail(std::move(audit));
  rest.RegisterEndpoint(std::string(EndpointName),
                        [endpoint](rest::TEndpointContext& c) { endpoint->Publication(c); });
}

bool TPublicationEndpoint::FirstRead(const std::string& deviceGuid, std::string_view path,
                                     const std::string& sha256) const {
  std::string key = deviceGuid;
  key.push_back('\0');
  key.append(path);
  const std::lock_guard lock(FReadsMutex);
  const auto found = FRecordedReads.find(key);
  if (found != FRecordedReads.end() && found->second == sha256)
    return false;
  if (found == FRecordedReads.end() && FRecordedReads.size() >= MaxRememberedReads)
    FRecordedReads.clear();
  FRecordedReads[std::move(key)] = sha256;
  return true;
}

void TPublicationEndpoint::Publication(rest::TEndpointContext& context) const {
  const auto parts =
      MatchSegment(context.Request.Path(), TScrivanaLinkRestServer::Root, EndpointName);
  if (context.Request.Method != "GET" || !parts) {
    context.Error(404, NotFound);
    return;
  }
  TUrlPartReader reader(*parts);
  const std::string deviceId = reader.DeviceIdPart();
  const std::string_view path = reader.Rest();
  const auto device = deviceId.empty() ? std::nullopt : FLink.FindDevice(deviceId);
  // A device whose pass is still pending has not shown that it belongs to the practice.
  if (!device || device->pairingPass != 0 || path.empty()) {
    context.Error(404, NotFound);
    return;
  }
  const std::optional<std::string> name = PublicationName(path);
  std::optional<std::string> bytes;
  if (name) {
    bytes = FFiles->TryRead({FDeviceArea, device->ID}, *name);
  }
  if (!bytes) {
    context.Error(404, NotFound);
    return;
  }
  if (FLink.AuditTrail() && device->SID > 0) {
    std::string sha256 = audit::Sha256Hex(*bytes);
    if (FirstRead(device->GUID(), path, sha256))
      if (const auto session = FLink.Store().Get(TSQLContentSession::TableName, device->SID))
        FLink.Record(session->value("SID", std::uint32_t{0}), {audit::events::DataRead,
                                                               {{"what", "publication"},
                                                                {"device", device->GUID()},
                                                                {"file", std::string(path)},
                                                                {"sha256", std::move(sha256)}}});
  }
  context.Response.Status = 200;
  // A tablet polls its contents.xml: every read must reach the current file.
  context.Response.ContentType.assign(
      PublicationContentType(stdfs::path(*name), std::string_view(*bytes).substr(0, 5)));
  context.Response.Headers.Add("Cache-Control", "no-cache");
  context.Response.Body = std::move(*bytes);
}

} // namespace scrivana
