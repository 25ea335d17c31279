/*
 * Tests TScrivanaLinkRestServer, which builds a store and a REST server from table definitions and
 * table access rules. It serves NewGUID, a static file endpoint, a definitionFile endpoint and the
 * device table. The fixture opens it on a temporary app folder and points its static, exchange and
 * publication folders there. Open can be called again to rebuild the server over the same store
 * file, and Call goes straight to the inner REST server's Handle. For refusals the cases check
 * both the answer and that nothing outside the set folders is read or written.
 */
#include "host/scrivana_link_rest_server.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace scrivana {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds the error body the REST server answers with: JSON laid out with CR LF, holding the status
// and the text, which is inserted without escaping.
std::string ErrorText(unsigned status, const std::string& text) {
  return "{\r\n\"ErrorCode\":" + std::to_string(status) + ",\r\n\"ErrorText\":\"" + text +
         "\"\r\n}";
}

// Stored and answered as posted: enough to see the store's file wiring.
rest::TTableAccess PassThroughTable() {
  // The table is called device in URLs and Device in the store, and both converters hand the JSON
  // through unchanged.
  return {"device", "Device",
          [](const nlohmann::json& body) { return nlohmann::ordered_json(body); },
          [](const nlohmann::ordered_json& stored) { return stored; }};
}

class TLinkRestServerTest : public ::testing::Test {
protected:
  TLinkRestServerTest() { Open(); }

  void Open() {
    // Resetting first destroys the old server before the new one opens the same scrivana.json.
    FServer.reset();
    FServer = std::make_unique<TScrivanaLinkRestServer>(
        std::vector<store::TTableDef>{{"Device", {"GUID"}}},
        std::vector<rest::TTableAccess>{PassThroughTable()}, FApp / "scrivana.json",
        "/opt/scrivana/ScrivanaLinkService");
    FServer->SetStaticFolder(FApp / "static");
    FServer->SetExchangeFolder(FApp / "exchange");
    FServer->SetPublicationFolder(FApp / "publication");
  }

  http::THttpResponse Call(const std::string& method, const std::string& target,
                           const std::string& body = {}) {
    http::THttpRequest request;
    request.Method = method;
    request.Target = target;
    request.Body = body;
    http::THttpResponse response;
    FServer->Rest().Handle(request, response);
    return response;
  }

  test::TTempFolder FApp;
  std::unique_ptr<TScrivanaLinkRestServer> FServer;
};

TEST_F(TLinkRestServerTest, DerivesItsFoldersFromTheExchangeFolder) {
  // Inbox, FormDefs and FormTpls are made from the exchange folder, while the publication folder
  // is kept as it was set.
  EXPECT_EQ(FServer->Inbox(), FApp / "exchange/inbox");
  EXPECT_EQ(FServer->FormDefsFolder(), FApp / "exchange/FormDefs");
  EXPECT_EQ(FServer->TemplatesFolder(), FApp / "exchange/FormTpls");
  EXPECT_EQ(FServer->PublicationFolder(), FApp / "publication");
}

// "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}": upper-case hex, version 4, Y one of 8 9 A B.
bool IsRandomGuid(const std::string& text) {
  // Text is walked against this pattern. An h needs an upper-case hex digit, a y one of 8 9 A B,
  // and every other position the same character. A GUID in lower-case hex therefore fails at its
  // first letter, and one of the wrong length fails the size check.
  const std::string pattern = "{hhhhhhhh-hhhh-4hhh-yhhh-hhhhhhhhhhhh}";
  if (text.size() != pattern.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if ((pattern[i] == 'h' && !hex) ||
        (pattern[i] == 'y' && std::string("89AB").find(c) == std::string::npos) ||
        (pattern[i] != 'h' && pattern[i] != 'y' && c != pattern[i])) {
      return false;
    }
  }
  return true;
}

TEST_F(TLinkRestServerTest, NewGuidAnswersAFreshRandomGuid) {
  const auto first = Call("GET", "/scrivana/NewGUID");
  const auto second = Call("POST", "/scrivana/NewGUID");
  EXPECT_EQ(first.Status, 200u);
  EXPECT_EQ(first.ContentType, "application/json; charset=UTF-8");
  const auto guid = [](const std::string& body) {
    return nlohmann::json::parse(body).at("result").get<std::string>();
  };
  EXPECT_TRUE(IsRandomGuid(guid(first.Body))) << first.Body;
  EXPECT_TRUE(IsRandomGuid(guid(second.Body))) << second.Body;
  // A GET and a POST must each give a different GUID.
  EXPECT_NE(first.Body, second.Body);
  EXPECT_FALSE(
      IsRandomGuid("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")); // version 13: the check bites
}

TEST_F(TLinkRestServerTest, StaticSendsFilesWithTheTypeOfTheirExtension) {
  struct TCase {
    std::string file;
    std::string contentType;
  };
  // Extensions match in any letter case, and only html, htm, css, json, js and png have a type of
  // their own. Note that json is served as application/javascript and js as text/javascript, while
  // other extensions and names without one get the JSON type.
  const TCase cases[] = {
      {"index.html", "text/html; charset=UTF-8"},
      {"sub/page.HTM", "text/html; charset=UTF-8"},
      {"style.css", "text/css"},
      {"DATA.JSON", "application/javascript"},
      {"app.js", "text/javascript"},
      {"logo.png", "image/png"},
      {"photo.jpg", "application/json; charset=UTF-8"},
      {"noextension", "application/json; charset=UTF-8"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    // Each file ends in a NUL and a byte that is not text, to show the body passes through as raw
    // bytes; the length 2 keeps the NUL.
    const std::string bytes = "bytes of " + c.file + std::string("\0\xff", 2);
    FApp.Write("static/" + c.file, bytes);
    const auto answer = Call("GET", "/scrivana/static/" + c.file);
    EXPECT_EQ(answer.Status, 200u);
    EXPECT_EQ(answer.ContentType, c.contentType);
    EXPECT_EQ(answer.Body, bytes);
  }
}

TEST_F(TLinkRestServerTest, StaticAnswersPathsOutsideItsFolderAsMissingFiles) {
  FApp.Write("scrivana.secret", "outside");
  FApp.Write("static/inside.css", "inside");
  std::filesystem::create_symlink(FApp / "scrivana.secret", FApp / "static/link.css");
  // Dot-dot segments, an absolute path, a link leading out of the folder, the folder itself and a
  // missing file all get the diagnostic 404 page, which must not hold the outside file's contents.
  const std::string targets[] = {
      "/scrivana/static/../scrivana.secret",
      "/scrivana/static/sub/../../scrivana.secret",
      "/scrivana/static/" + (FApp / "scrivana.secret").string(),
      "/scrivana/static/link.css",
      "/scrivana/static/",
      "/scrivana/static/missing.css",
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    const auto answer = Call("GET", target);
    EXPECT_EQ(answer.Status, 404u);
    EXPECT_EQ(answer.ContentType, "text/html; charset=UTF-8");
    EXPECT_THAT(answer.Body, HasSubstr(" file exist No<br/>"));
    EXPECT_THAT(answer.Body, Not(HasSubstr("outside")));
  }
  EXPECT_EQ(Call("GET", "/scrivana/static/inside.css").Status, 200u);
  // Without the slash after the endpoint name the URL check fails.
  const auto unmatched = Call("GET", "/scrivana/static");
  EXPECT_EQ(unmatched.Status, 404u);
  EXPECT_EQ(unmatched.Body, ErrorText(404, "Not found"));
}

TEST_F(TLinkRestServerTest, TheDiagnosticPageEscapesEveryEchoedValue) {
  // The URL holds every character that HTML escaping changes, in both the path and the query.
  const auto answer = Call("GET", "/scrivana/Static/a<b>&'c\".css?x=<script>");
  EXPECT_EQ(answer.Status, 404u);
  const std::string folder = (FApp / "static").string();
  // The page echoes the query, the endpoint name as sent, the target without its leading slash,
  // what follows the endpoint, the exe and static folders and the file it looked for, each
  // escaped. The query stays part of the file name it looked for.
  EXPECT_EQ(answer.Body,
            "<html><head/><body><code>\r\n"
            "Parameters: x=&lt;script&gt;<br/>\r\n"
            "URI: Static<br/>\r\n"
            "URIWithoutSignature: "
            "scrivana/Static/a&lt;b&gt;&amp;&#39;c&quot;.css?x=&lt;script&gt;<br/>\r\n"
            "Ptr: a&lt;b&gt;&amp;&#39;c&quot;.css?x=&lt;script&gt;<br/>\r\n"
            "Exe Dir: /opt/scrivana/ScrivanaLinkService<br/>\r\n"
            "Static Dir is: " +
                folder +
                "<br/>\r\n"
                "Does " +
                folder +
                "/a&lt;b&gt;&amp;&#39;c&quot;.css?x=&lt;script&gt; file exist No<br/>\r\n"
                "</code></body></html>");
}

TEST_F(TLinkRestServerTest, DefinitionFileWritesAndReadsDefinitionsAndTemplates) {
  // A PUT of a form stores the body under FormDefs with .xml added and answers 201 with an empty
  // object.
  const auto put = Call("PUT", "/scrivana/definitionFile/form/history", "<form id=\"history\"/>");
  EXPECT_EQ(put.Status, 201u);
  EXPECT_EQ(put.Body, "{}");
  EXPECT_EQ(FApp.Read("exchange/FormDefs/history.xml"), "<form id=\"history\"/>");

  // The kind in the URL matches in any letter case.
  const auto get = Call("GET", "/scrivana/definitionFile/FORM/history");
  EXPECT_EQ(get.Status, 200u);
  EXPECT_EQ(get.ContentType, "application/xml");
  EXPECT_EQ(get.Body, "<form id=\"history\"/>");

  // POST stores as well; a ReportTemplate goes under FormTpls with .rtm and is served as
  // application/rtm.
  EXPECT_EQ(Call("POST", "/scrivana/definitionFile/ReportTemplate/history", "<rtm/>").Status, 201u);
  EXPECT_EQ(FApp.Read("exchange/FormTpls/history.rtm"), "<rtm/>");
  const auto tpl = Call("GET", "/scrivana/definitionFile/REPORTTEMPLATE/history");
  EXPECT_EQ(tpl.ContentType, "application/rtm");
  EXPECT_EQ(tpl.Body, "<rtm/>");

  // A second PUT replaces the file.
  EXPECT_EQ(Call("PUT", "/scrivana/definitionFile/FORM/history", "v2").Status, 201u);
  EXPECT_EQ(Call("GET", "/scrivana/definitionFile/FORM/history").Body, "v2");
}

TEST_F(TLinkRestServerTest, DefinitionFileRefusalsWriteNothing) {
  FApp.Write("outside/evil.xml", "untouched");
  FApp.Write("exchange/FormDefs/keep.xml", "kept");
  std::filesystem::create_symlink(FApp / "outside/evil.xml", FApp / "exchange/FormDefs/link.xml");
  struct TCase {
    std::string method;
    std::string target;
    unsigned status;
    std::string body;
  };
  // Covers a missing resource, an unknown kind, a missing id, a DELETE, an id of .., a link inside
  // the folder, and no kind at all. Each case sends the body "new bytes", so any write would show
  // up.
  const TCase cases[] = {
      {"GET", "/scrivana/definitionFile/FORM/missing", 404, ErrorText(404, "Resource not found")},
      {"GET", "/scrivana/definitionFile/SHEET/keep", 404,
       ErrorText(404, "Handler definiton not found")},
      {"GET", "/scrivana/definitionFile/FORM/", 400, ErrorText(400, "Identifier required.")},
      {"GET", "/scrivana/definitionFile/FORM", 400, ErrorText(400, "Identifier required.")},
      {"DELETE", "/scrivana/definitionFile/FORM/keep", 400,
       ErrorText(400, "Unsupported HTTP method.")},
      {"PUT", "/scrivana/definitionFile/FORM/..", 400, ErrorText(400, "Bad Request")},
      {"PUT", "/scrivana/definitionFile/FORM/link", 400, ErrorText(400, "Bad Request")},
      {"GET", "/scrivana/definitionFile/FORM/link", 400, ErrorText(400, "Bad Request")},
      {"PUT", "/scrivana/definitionFile", 400, ErrorText(400, "Bad Request")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto answer = Call(c.method, c.target, "new bytes");
    EXPECT_EQ(answer.Status, c.status);
    EXPECT_EQ(answer.Body, c.body);
  }
  // After all the cases, the file behind the link and the kept definition are unchanged, and no
  // file was made from the .. id or the empty id.
  EXPECT_EQ(FApp.Read("outside/evil.xml"), "untouched");
  EXPECT_EQ(FApp.Read("exchange/FormDefs/keep.xml"), "kept");
  EXPECT_FALSE(std::filesystem::exists(FApp / "exchange/...xml"));
  EXPECT_FALSE(std::filesystem::exists(FApp / "exchange/FormDefs/.xml"));
}

TEST_F(TLinkRestServerTest, RecordsWrittenThroughRestSurviveAReopen) {
  // POST on the device table adds the record, which the store writes to scrivana.json.
  const auto added = Call("POST", "/scrivana/device", R"({"GUID":"{A}","name":"Tablet"})");
  ASSERT_EQ(added.Status, 201u) << added.Body;
  // Open rebuilds the server, so the listing can only find the record by reading the store file
  // again.
  Open();
  const auto listed = Call("GET", "/scrivana/device");
  EXPECT_EQ(listed.Status, 200u);
  EXPECT_THAT(listed.Body, HasSubstr(R"("GUID":"{A}")"));
}

} // namespace
} // namespace scrivana
