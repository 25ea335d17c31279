/*
 * Builds the link service's REST server over an object store and adds three file endpoints beside
 * the table routes. NewGUID answers a fresh random GUID. The static endpoint sends a file from the
 * static folder or, when it cannot, a diagnostic HTML page. The definitionFile endpoint reads or
 * writes form and report-template definitions in the exchange folder. The free helpers choose
 * content types, parse the definition kind, format GUIDs and escape HTML for these handlers.
 */
#include "host/scrivana_link_rest_server.h"

#include "forms/form_definition.h"
#include "host/failure_log.h"
#include "host/url_parts.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/read_file.h"
#include "platform/fs/safe_path.h"
#include "platform/store/object_store.h"
#include "platform/text/ascii_text.h"

#include <openssl/rand.h>
#include <stdexcept>
#include <system_error>

namespace scrivana {

namespace {

namespace stdfs = std::filesystem;

// The error_code overload turns a missing path or a denied lookup into false instead of throwing.
bool IsRegularFile(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_regular_file(path, ec);
}

void AnswerFile(rest::TEndpointContext& context, std::string_view contentType, std::string bytes) {
  context.Response.Status = 200;
  context.Response.ContentType.assign(contentType);
  context.Response.Body = std::move(bytes);
}

} // namespace

std::string_view StaticContentType(const stdfs::path& file) {
  const std::string extension = file.extension().string();
  struct TKind {
    std::string_view Prefix;
    std::string_view ContentType;
  };
  // The first prefix that matches wins, so ".JSON" must stay before ".JS", which it also starts
  // with; ".html" matches ".HTM", and ".jsx" gives text/javascript.
  static constexpr TKind Kinds[] = {
      {".HTM", "text/html; charset=UTF-8"},
      {".CSS", "text/css"},
      {".JSON", "application/javascript"},
      {".JS", "text/javascript"},
      {".PNG", "image/png"},
  };
  for (const TKind& kind : Kinds) {
    if (text::StartsWithIgnoreCase(extension, kind.Prefix)) {
      return kind.ContentType;
    }
  }
  return {};
}

int DefinitionKind(std::string_view kind) {
  const auto same = [&](std::string_view name) {
    // Requiring equal length on top of a case-blind prefix test amounts to case-blind equality, so
    // "form" matches and "forms" does not.
    return kind.size() == name.size() && text::StartsWithIgnoreCase(kind, name);
  };
  if (same("FORM")) {
    return 0;
  }
  if (same("REPORTTEMPLATE")) {
    return 1;
  }
  throw std::invalid_argument("UnKnown Definition Kind");
}

std::string NewGuidText() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw std::runtime_error("no random bytes for a new GUID");
  }
  // After these two lines the third group always starts with 4, and the fourth group with 8, 9, A
  // or B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4: random
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // the RFC 4122 variant
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += Hex[bytes[i] >> 4];
    text += Hex[bytes[i] & 0x0F];
  }
  text += '}';
  return text;
}

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
    case '&':
      escaped += "&amp;";
      break;
    case '<':
      escaped += "&lt;";
      break;
    case '>':
      escaped += "&gt;";
      break;
    case '"':
      escaped += "&quot;";
      break;
    case '\'':
      escaped += "&#39;";
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

TScrivanaLinkRestServer::TScrivanaLinkRestServer(std::vector<store::TTableDef> tables,
                                                 std::vector<rest::TTableAccess> tableAccess,
                                                 const stdfs::path& storeFile,
                                                 stdfs::path programFile)
    : TScrivanaLinkRestServer(std::move(tableAccess),
                              std::make_unique<store::TObjectStore>(std::move(tables), storeFile),
                              std::move(programFile)) {}

// FStore is declared before FRest, so it is already set when the router is built over *FStore.
TScrivanaLinkRestServer::TScrivanaLinkRestServer(std::vector<rest::TTableAccess> tableAccess,
                                                 std::unique_ptr<store::IObjectStore> store,
                                                 stdfs::path programFile)
    : FStore(std::move(store)),
      FRest(std::make_unique<rest::TRestServer>(std::string(Root), *FStore)),
      FProgramFile(std::move(programFile)) {
  for (auto& table : tableAccess) {
    FRest->RegisterTable(std::move(table));
  }
  // The lambda captures nothing, because Root is a static constant; the reporter keeps no pointer
  // to this server.
  FRest->SetFailureReporter([](const http::THttpRequest& request, std::string_view what) {
    ReportUnexpectedFailure(Root, request, what);
  });
  RegisterEndpoints();
}

// The router goes before the store it refers to, by the order of the members.
TScrivanaLinkRestServer::~TScrivanaLinkRestServer() = default;

store::IObjectStore& TScrivanaLinkRestServer::Store() {
  return *FStore;
}

void TScrivanaLinkRestServer::Flush() {
  FStore->Flush();
}

void TScrivanaLinkRestServer::RegisterEndpoints() {
  FRest->RegisterEndpoint("NewGUID", [this](rest::TEndpointContext& c) { NewGUID(c); });
  FRest->RegisterEndpoint("static", [this](rest::TEndpointContext& c) { Static(c); });
  FRest->RegisterEndpoint("definitionFile",
                          [this](rest::TEndpointContext& c) { DefinitionFile(c); });
}

void TScrivanaLinkRestServer::NewGUID(rest::TEndpointContext& context) const {
  context.Json(200, "{\"result\":\"" + NewGuidText() + "\"}");
}

void TScrivanaLinkRestServer::Static(rest::TEndpointContext& context) const {
  const std::string_view target = context.Request.Target;
  // When the root and "static" segments do not match, the answer is a plain 404; otherwise parts
  // is used as the file's path under the static folder.
  const auto parts = MatchSegment(target, Root, "static");
  if (!parts) {
    context.Error(404, "Not found");
    return;
  }
  const std::string relative(*parts);
  if (const auto file = fs::TSafePath::TryResolve(FStaticFolder, relative);
      file && IsRegularFile(*file)) {
    AnswerFile(context, StaticContentType(*file), fs::ReadFile(*file));
    return;
  }

  // Root.size() + 2 skips the leading slash, the root and the slash after it. For
  // "/scrivana/static/app.css" that is offset 10, and the next 6 characters give "static".
  const std::string_view endpoint =
      target.substr(Root.size() + 2, std::string_view("static").size());
  const std::string lines[] = {
      "Parameters: " + std::string(context.Request.Query()),
      "URI: " + std::string(endpoint),
      "URIWithoutSignature: " + std::string(target.substr(1)),
      "Ptr: " + relative,
      "Exe Dir: " + FProgramFile.string(),
      "Static Dir is: " + FStaticFolder.string(),
      "Does " + (FStaticFolder / relative).string() + " file exist No",
  };
  std::string page = "<html><head/><body><code>\r\n";
  // Each line is escaped because it carries text taken from the request target and query.
  for (const auto& line : lines) {
    page += HtmlEscape(line) + "<br/>\r\n";
  }
  page += "</code></body></html>";
  context.Response.Status = 404;
  context.Response.ContentType = "text/html; charset=UTF-8";
  context.Response.Body = std::move(page);
}

void TScrivanaLinkRestServer::DefinitionFile(rest::TEndpointContext& context) const {
  const auto parts = MatchSegment(context.Request.Target, Root, "definitionFile");
  if (!parts) {
    return;
  }
  TUrlPartReader reader(*parts);
  int kind = 0;
  try {
    // The first part after definitionFile names the kind; an unknown kind answers 404 instead of
    // letting invalid_argument leave the handler.
    kind = DefinitionKind(reader.TextPart(std::string::npos));
  } catch (const std::invalid_argument&) {
    context.Error(404, "Handler definiton not found");
    return;
  }
  const std::string identifier = reader.TextPart(std::string::npos);
  if (identifier.empty()) {
    context.Error(400, "Identifier required.");
    return;
  }
  if (identifier == "..") {
    return;
  }
  // A form takes its file name from TFormDefinition::TryFileName under FormDefs. A report template
  // is the identifier plus ".rtm" under FormTpls, resolved by TSafePath.
  const auto file = kind == 0 ? TFormDefinition::TryFileName(FormDefsFolder(), identifier)
                              : fs::TSafePath::TryResolve(TemplatesFolder(), identifier + ".rtm");
  if (!file) {
    return;
  }
  const std::string& method = context.Request.Method;
  if (method == "GET") {
    if (!IsRegularFile(*file)) {
      context.Error(404, "Resource not found");
      return;
    }
    // The content type follows the kind: kind 0 (a form) is sent as XML, and kind 1 as
    // application/rtm.
    AnswerFile(context, kind == 0 ? "application/xml" : "application/rtm", fs::ReadFile(*file));
  } else if (method == "POST" || method == "PUT") {
    // The parent folder is created first, so the first definition written into an empty FormDefs
    // or FormTpls folder has somewhere to go.
    stdfs::create_directories(file->parent_path());
    fs::WriteFileAtomically(*file, context.Request.Body);
    context.Json(201, "{}");
  } else {
    context.Error(400, "Unsupported HTTP method.");
  }
}

} // namespace scrivana
