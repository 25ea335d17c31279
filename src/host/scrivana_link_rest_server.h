#pragma once

#include "platform/rest/rest_server.h"
#include "platform/store/object_store.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana {

// The REST server of the link service: the object store persisted to its JSON file, record REST
// access to its tables, and the file endpoints NewGUID, static and definitionFile under
// "/scrivana/". The host registers the interface services and the session file endpoints
// (TSessionFileEndpoints) on Rest(). A failure of no error kind of the service's is reported on
// stderr (host/failure_log.h).
//
// The folders are set once at start, before the HTTP server takes requests, and only read
// afterwards; every path built from a URL goes through fs::TSafePath.
class TScrivanaLinkRestServer {
public:
  static constexpr std::string_view Root = "scrivana";

  // Opens the store file (loading the records it holds; throws with a one-line reason when it
  // cannot), then publishes the tables and the endpoints. programFile is shown by the static
  // endpoint's diagnostic page.
  TScrivanaLinkRestServer(std::vector<store::TTableDef> tables,
                          std::vector<rest::TTableAccess> tableAccess,
                          const std::filesystem::path& storeFile,
                          std::filesystem::path programFile);
  // The same over a store opened by the caller (the PostgreSQL store).
  TScrivanaLinkRestServer(std::vector<rest::TTableAccess> tableAccess,
                          std::unique_ptr<store::IObjectStore> store,
                          std::filesystem::path programFile);
  ~TScrivanaLinkRestServer(); // the store flushes what is not durable yet
  TScrivanaLinkRestServer(const TScrivanaLinkRestServer&) = delete;
  TScrivanaLinkRestServer& operator=(const TScrivanaLinkRestServer&) = delete;

  rest::TRestServer& Rest() { return *FRest; }
  const rest::TRestServer& Rest() const { return *FRest; }
  store::IObjectStore& Store();
  // Writes what the store has not made durable yet (after a failed write); for stop.
  void Flush();

  const std::filesystem::path& StaticFolder() const { return FStaticFolder; }
  void SetStaticFolder(std::filesystem::path folder) { FStaticFolder = std::move(folder); }
  const std::filesystem::path& ExchangeFolder() const { return FExchangeFolder; }
  void SetExchangeFolder(std::filesystem::path folder) { FExchangeFolder = std::move(folder); }
  const std::filesystem::path& PublicationFolder() const { return FPublicationFolder; }
  void SetPublicationFolder(std::filesystem::path folder) {
    FPublicationFolder = std::move(folder);
  }
  std::filesystem::path Inbox() const { return FExchangeFolder / "inbox"; }
  std::filesystem::path FormDefsFolder() const { return FExchangeFolder / "FormDefs"; }
  std::filesystem::path TemplatesFolder() const { return FExchangeFolder / "FormTpls"; }

private:
  void RegisterEndpoints();
  void NewGUID(rest::TEndpointContext& context) const;
  void Static(rest::TEndpointContext& context) const;
  void DefinitionFile(rest::TEndpointContext& context) const;

  std::unique_ptr<store::IObjectStore> FStore;
  std::unique_ptr<rest::TRestServer> FRest;
  const std::filesystem::path FProgramFile;
  std::filesystem::path FStaticFolder;
  std::filesystem::path FExchangeFolder;
  std::filesystem::path FPublicationFolder;
};

// The content type a static file is sent with, chosen by the beginning of its extension (letter
// case ignored): ".HTM" text/html, ".CSS" text/css, ".JSON" application/javascript, ".JS"
// text/javascript, ".PNG" image/png; empty for any other, which leaves the JSON content type.
std::string_view StaticContentType(const std::filesystem::path& file);

// 0 for "FORM", 1 for "REPORTTEMPLATE", letter case ignored; std::invalid_argument
// "UnKnown Definition Kind" for anything else.
int DefinitionKind(std::string_view kind);

// A new random GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex, version 4.
std::string NewGuidText();

// Text made safe to place in HTML: & < > " ' as character references.
std::string HtmlEscape(std::string_view text);

} // namespace scrivana
