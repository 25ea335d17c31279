/*
 * Tests two services. The version manager accepts a protocol version only when its major part is
 * exactly ours and its minor is not above ours. The locale manager reads adminlocales.json from
 * the application folder and answers the member named by the locale id, or a fixed fallback, with
 * missing or unparseable files answered as 500 plain text. DescribeVersionManager and
 * DescribeLocaleManager publish each service's methods by name, in declared order, with handlers
 * that take a JSON array of arguments.
 */
#include "host/locale_manager_service.h"
#include "host/version_manager_service.h"
#include "support/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace scrivana {
namespace {

using nlohmann::json;

TEST(VersionManagerTest, SupportsTheSameMajorUpToOurMinor) {
  struct TCase {
    std::string version;
    bool supported;
  };
  // The rejected rows show the major must be exactly "1" with no padding and that a nonempty third
  // part must follow a second dot; 1.9.0 and 1.10.0 fail because their minor exceeds 8, while
  // 1.7.x and 1.a.0 pass because only the minor is compared.
  const TCase cases[] = {
      {"1.8.0", true},  {"1.0.0", true},   {"1.0.77", true},  {"1.8.123", true},
      {"1.7.x", true},  {"1.a.0", true},   {"1.-1.0", true},  {"1.8.0.4", true},
      {"1.9.0", false}, {"1.10.0", false}, {"2.0.0", false},  {"01.8.0", false},
      {"1.8", false},   {"1.8.", false},   {"1..0", true},    {"1.", false},
      {"", false},      {"1", false},      {" 1.8.0", false}, {"1.99999999999.0", true},
  };
  const TCLVersionManagerService service;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(service.isProtocolVersionSupported(c.version), c.supported);
  }
  EXPECT_EQ(service.protocolVersion(), "1.8.0");
}

TEST(VersionManagerTest, PublishesBothMethodsInDeclaredOrder) {
  const auto info = DescribeVersionManager(std::make_shared<TCLVersionManagerService>());
  EXPECT_EQ(info.UrlName, "VersionManager");
  ASSERT_EQ(info.Methods.size(), 2u);
  EXPECT_EQ(info.Methods[0].Name, "isProtocolVersionSupported");
  ASSERT_EQ(info.Methods[0].Params.size(), 1u);
  EXPECT_EQ(info.Methods[0].Params[0].Name, "aVersion");
  // The handler returns its result serialized as a JSON array string in Values.
  EXPECT_EQ(info.Methods[0].Handler(json::array({"1.9.0"})).Values, "[false]");
  EXPECT_EQ(info.Methods[1].Name, "protocolVersion");
  EXPECT_EQ(info.Methods[1].Handler(json::array()).Values, R"(["1.8.0"])");
}

TEST(LocaleManagerTest, AnswersTheConfiguredLocaleOrTheFallback) {
  struct TCase {
    std::string name;
    std::optional<std::string> file;
    std::int32_t localeId;
    unsigned status;
    std::string contentType;
    std::string content;
  };
  // This text is 37 bytes long, with a space after "key":, and it is what a missing member
  // answers.
  const std::string fallback = "{\"name\":\"English(UK)\",\"key\": \"en-GB\"}";
  // The rows show that a found member is reserialized compactly, a duplicate key keeps its first
  // value, a leading UTF-8 byte order mark is skipped, any JSON value may be the answer, and
  // locale 0 falls back only when there is no "0" member.
  const TCase cases[] = {
      {"member found", R"j({"2057": {"name" : "English (UK)", "key":"en-GB"}, "1031":{}})j", 2057,
       200, "application/JSON", R"j({"name":"English (UK)","key":"en-GB"})j"},
      {"first of two", R"({"1031":{"key":"de"},"1031":{"key":"de-AT"}})", 1031, 200,
       "application/JSON", R"({"key":"de"})"},
      {"any JSON value",
       "\xEF\xBB\xBF{\"7\": \"fran\xC3\xA7"
       "ais\"}",
       7, 200, "application/JSON",
       "\"fran\xC3\xA7"
       "ais\""},
      {"no member", R"({"2057":{"key":"en-GB"}})", 1031, 200, "application/JSON", fallback},
      {"locale 0 unset", R"({"2057":{"key":"en-GB"}})", 0, 200, "application/JSON", fallback},
      {"locale 0 member", R"({"0":{"key":"xx"}})", 0, 200, "application/JSON", R"({"key":"xx"})"},
      {"no file", std::nullopt, 2057, 500, "text/plain", "Unable to locate adminlocales.json"},
      {"broken JSON", R"({"2057":)", 2057, 500, "text/plain", "Unable to parse file."},
      {"empty file", "", 2057, 500, "text/plain", "Unable to parse file."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TTempFolder app;
    if (c.file) {
      app.Write("adminlocales.json", *c.file);
    }
    const auto answer = TCLLocaleManagerService(app.Path(), c.localeId).AdminLocale();
    EXPECT_EQ(answer.Status, c.status);
    EXPECT_EQ(answer.Content, c.content);
    EXPECT_EQ(answer.ContentType, c.contentType);
    // Every answer, error or not, carries exactly one header: Content-Length with the body's byte
    // count, 37 for the fallback.
    EXPECT_EQ(answer.Headers.Lines(), "Content-Length: " + std::to_string(c.content.size()));
  }
}

TEST(LocaleManagerTest, JsonThatIsNotAnObjectIsAServiceError) {
  test::TTempFolder app;
  app.Write("adminlocales.json", R"([{"2057":{}}])");
  // Valid JSON whose top level is not an object is thrown as EServiceError instead of being
  // answered with status 500.
  try {
    TCLLocaleManagerService(app.Path(), 2057).AdminLocale();
    FAIL() << "expected an error";
  } catch (const EServiceError& e) {
    EXPECT_EQ(e.ClassName(), "EInvalidLocaleConfigFormat");
  }
}

TEST(LocaleManagerTest, TheFallbackIsFixedAndPublishedAsACustomAnswer) {
  test::TTempFolder app;
  const auto service = std::make_shared<TCLLocaleManagerService>(app.Path(), 2057);
  const auto fallback = service->AdminFallbackLocale();
  EXPECT_EQ(fallback.Content.size(), 37u);
  EXPECT_EQ(fallback.ContentType, "application/JSON");
  EXPECT_EQ(fallback.Headers.Lines(), "Content-Length: 37");
  EXPECT_EQ(fallback.Status, 200u);

  const auto info = DescribeLocaleManager(service);
  EXPECT_EQ(info.UrlName, "LocaleManager");
  ASSERT_EQ(info.Methods.size(), 2u);
  EXPECT_EQ(info.Methods[0].Name, "AdminLocale");
  EXPECT_EQ(info.Methods[1].Name, "AdminFallbackLocale");
  // For these methods the handler hands back the whole answer in Custom rather than a JSON value
  // list.
  const auto viaService = info.Methods[1].Handler(json::array());
  ASSERT_TRUE(viaService.Custom.has_value());
  EXPECT_EQ(viaService.Custom->Content, fallback.Content);
  EXPECT_EQ(info.Methods[0].Handler(json::array()).Custom->Status, 500u); // no file here
}

} // namespace
} // namespace scrivana
