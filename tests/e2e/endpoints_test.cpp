/*
 * End-to-end checks of endpoints outside the audit trail, each run against a started service
 * through TServiceTest. They cover the version manager's URL and argument forms, locale answers
 * from adminlocales.json, static files and their confinement to the static folder, definition file
 * storage, and GUID generation. App files and configuration are written before Start, and bodies,
 * statuses and content types are compared exactly.
 */
#include "e2e/service_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace scrivana::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Builds the service's error body with its CRLF layout. ErrorText(404, "Resource not found") gives
// {\r\n"ErrorCode":404,\r\n"ErrorText":"Resource not found"\r\n}.
std::string ErrorText(int status, const std::string& text) {
  return "{\r\n\"ErrorCode\":" + std::to_string(status) + ",\r\n\"ErrorText\":\"" + text +
         "\"\r\n}";
}

TEST_F(TServiceTest, VersionManagerAnswersInBothUrlFormsAndBothArgumentForms) {
  Start();
  struct TCase {
    std::string method;
    std::string target;
    std::string body;
    std::string answer;
  };
  // Manager and method are joined either by a dot or by a slash. Arguments come as a JSON array
  // body, a named query parameter, or a URL-encoded array, where %22 is a quote. 1.7.3 is
  // supported and 1.9.0 is not.
  const TCase cases[] = {
      {"GET", "/scrivana/VersionManager.protocolVersion", "", R"({"result":["1.8.0"]})"},
      {"POST", "/scrivana/VersionManager/protocolVersion", "", R"({"result":["1.8.0"]})"},
      {"POST", "/scrivana/VersionManager.isProtocolVersionSupported", R"(["1.7.3"])",
       R"({"result":[true]})"},
      {"GET", "/scrivana/VersionManager.isProtocolVersionSupported?aVersion=1.9.0", "",
       R"({"result":[false]})"},
      {"GET", "/scrivana/VersionManager.isProtocolVersionSupported?[%221.8.0%22]", "",
       R"({"result":[true]})"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target);
    const auto answer = Client().Send(c.method, c.target, c.body);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, c.answer);
  }
  // An unknown method of a known manager and an unknown manager both answer 4xx with a JSON error
  // body.
  for (const std::string target : {"/scrivana/VersionManager.nothing", "/scrivana/Nothing.at"}) {
    SCOPED_TRACE(target);
    const auto answer = Client().Post(target, "[]");
    EXPECT_GE(answer.Status, 400);
    EXPECT_LT(answer.Status, 500);
    EXPECT_THAT(answer.Body, HasSubstr("\"ErrorCode\":"));
  }
  // A truncated argument array is answered with 400.
  const auto malformed = Client().Post("/scrivana/VersionManager.isProtocolVersionSupported", "[");
  EXPECT_EQ(malformed.Status, 400);
}

TEST_F(TServiceTest, LocaleManagerAnswersFromTheLocaleFile) {
  // Locale 2057 selects that key's entry in adminlocales.json.
  Configure("Locale=2057\r\n");
  FApp.Write(
      "adminlocales.json",
      R"j({"1031":{"name":"Deutsch","key":"de-DE"},"2057":{"name":"English (UK)","key":"en-GB"}})j");
  Start();
  const auto chosen = Client().Get("/scrivana/LocaleManager.AdminLocale");
  EXPECT_EQ(chosen.Status, 200);
  EXPECT_EQ(chosen.Body, R"j({"name":"English (UK)","key":"en-GB"})j");
  EXPECT_EQ(chosen.Header("Content-Type"), "application/JSON");

  FApp.Write("adminlocales.json", "{broken"); // read on every call
  const auto broken = Client().Get("/scrivana/LocaleManager.AdminLocale");
  EXPECT_EQ(broken.Status, 500);
  EXPECT_EQ(broken.Body, "Unable to parse file.");
  EXPECT_EQ(broken.Header("Content-Type"), "text/plain");

  // Without the file only the error text comes back. The fallback locale does not depend on the
  // file, and its exact spacing is compared.
  std::filesystem::remove(FApp / "adminlocales.json");
  EXPECT_EQ(Client().Get("/scrivana/LocaleManager.AdminLocale").Body,
            "Unable to locate adminlocales.json");
  EXPECT_EQ(Client().Get("/scrivana/LocaleManager.AdminFallbackLocale").Body,
            "{\"name\":\"English(UK)\",\"key\": \"en-GB\"}");
}

TEST_F(TServiceTest, StaticServesItsFolderAndNothingOutsideIt) {
  FApp.Write("static/index.html", "<html>hello</html>");
  FApp.Write("static/data.JSON", "{}");
  FApp.Write("secret.txt", "outside");
  Start();
  const auto page = Client().Get("/scrivana/static/index.html");
  EXPECT_EQ(page.Status, 200);
  EXPECT_EQ(page.Body, "<html>hello</html>");
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(Client().Get("/scrivana/static/data.JSON").Header("Content-Type"),
            "application/javascript");

  // The dot-dot climbs, including the percent-encoded form, must answer exactly like a missing
  // file. None of them may leak the outside file's text.
  for (const std::string target :
       {"/scrivana/static/../secret.txt", "/scrivana/static/a/../../secret.txt",
        "/scrivana/static/%2e%2e/secret.txt", "/scrivana/static/missing.html"}) {
    SCOPED_TRACE(target);
    const auto answer = Client().Get(target);
    EXPECT_EQ(answer.Status, 404);
    EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_THAT(answer.Body, HasSubstr("file exist No<br/>\r\n</code></body></html>"));
    EXPECT_EQ(answer.Body.find("outside"), std::string::npos);
  }
  // The query string is echoed on the 404 page with HTML escaping.
  const auto echoed = Client().Get("/scrivana/static/x.html?<script>alert(1)</script>");
  EXPECT_THAT(echoed.Body, HasSubstr("Parameters: &lt;script&gt;alert(1)&lt;/script&gt;<br/>"));
  EXPECT_EQ(echoed.Body.find("<script>"), std::string::npos);
}

TEST_F(TServiceTest, DefinitionFileStoresAndReturnsDefinitions) {
  Start();
  // The definition type is matched without regard to case (FORM and form). The file is stored as
  // exchange/FormDefs/<id>.xml.
  const auto put = Client().Send("PUT", "/scrivana/definitionFile/FORM/consent", "<form/>");
  EXPECT_EQ(put.Status, 201);
  EXPECT_EQ(put.Body, "{}");
  EXPECT_EQ(FApp.Read("exchange/FormDefs/consent.xml"), "<form/>");
  const auto get = Client().Get("/scrivana/definitionFile/form/consent");
  EXPECT_EQ(get.Status, 200);
  EXPECT_EQ(get.Body, "<form/>");
  EXPECT_EQ(get.Header("Content-Type"), "application/xml");

  EXPECT_EQ(Client().Get("/scrivana/definitionFile/FORM/none").Body,
            ErrorText(404, "Resource not found"));
  EXPECT_EQ(Client().Get("/scrivana/definitionFile/OTHER/consent").Body,
            ErrorText(404, "Handler definiton not found"));
  EXPECT_EQ(Client().Send("DELETE", "/scrivana/definitionFile/FORM/consent").Body,
            ErrorText(400, "Unsupported HTTP method."));
  // A ".." id is rejected with 400, and nothing is written under either folder.
  const auto climb = Client().Send("PUT", "/scrivana/definitionFile/FORM/..", "x");
  EXPECT_EQ(climb.Status, 400);
  EXPECT_FALSE(std::filesystem::exists(FApp / "exchange/FormDefs/...xml"));
  EXPECT_FALSE(std::filesystem::exists(FApp / "exchange/...xml"));
}

TEST_F(TServiceTest, NewGuidAnswersADifferentGuidEachTime) {
  Start();
  const auto first = Client().Get("/scrivana/NewGUID");
  const auto second = Client().Post("/scrivana/NewGUID", "");
  EXPECT_EQ(first.Status, 200);
  const std::string a = json::parse(first.Body).at("result");
  const std::string b = json::parse(second.Body).at("result");
  // A 36-character GUID plus its two braces makes 38.
  EXPECT_EQ(a.size(), 38u);
  EXPECT_EQ(a.front(), '{');
  EXPECT_EQ(a.back(), '}');
  EXPECT_NE(a, b);
}

} // namespace
} // namespace scrivana::test
