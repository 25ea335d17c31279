/*
 * End-to-end checks of the HTTP front end through the TServiceTest fixture. Each test optionally
 * configures the service, starts it, and talks to it through Client(), or through SendRaw where
 * the raw reply text matters. The checks cover: only the /scrivana root is answered; cross-origin
 * preflights get their headers and JSON answers are marked not cacheable; one Content-Length is
 * sent; oversized bodies are refused; each request is logged with pairing passes masked; and
 * device records never carry the pass. Tests that inspect the log file call Stop() before reading
 * it.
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
using ::testing::StartsWith;

// Each match must follow a CRLF, so only whole header lines count: the status line and text inside
// a header value are never matched. Restarting the search at at + 1 finds each header once, so two
// "Content-Length: " headers give 2.
int CountLines(const std::string& reply, const std::string& line) {
  int count = 0;
  for (auto at = reply.find("\r\n" + line); at != std::string::npos;
       at = reply.find("\r\n" + line, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(TServiceTest, AnswersOnlyUnderTheRoot) {
  Start();
  // The root alone, a real method under another root, and a root that only begins with "scrivana"
  // all get a 404 with an empty body. The last call confirms the service was serving all along.
  for (const std::string target : {"/", "/other/VersionManager.protocolVersion", "/scrivanax/x"}) {
    SCOPED_TRACE(target);
    const auto answer = Client().Get(target);
    EXPECT_EQ(answer.Status, 404);
    EXPECT_EQ(answer.Body, "");
  }
  EXPECT_EQ(Client().Get("/scrivana/VersionManager.protocolVersion").Status, 200);
}

TEST_F(TServiceTest, AnswersCrossOriginPreflightsAndMarksJsonAnswersNotCacheable) {
  Start();
  const auto preflight = Client().Send("OPTIONS", "/scrivana/SessionManager.create", {},
                                       {{"Origin", "http://tablet.local"},
                                        {"Access-Control-Request-Method", "POST"},
                                        {"Access-Control-Request-Headers", "content-type"}});
  EXPECT_EQ(preflight.Status, 200);
  // The requested headers come back as the allowed ones; the remaining preflight headers are fixed
  // strings.
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Headers"), "content-type");
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Methods"),
            "POST, PUT, GET, DELETE, LOCK, OPTIONS");
  EXPECT_EQ(preflight.Header("Access-Control-Max-Age"), "1728000");
  EXPECT_EQ(preflight.Header("Access-Control-Expose-Headers"),
            "content-length,location,server-internalstate");
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), "*");

  // The Origin header is what brings Access-Control-Allow-Origin: the same call without it,
  // checked at the end, has no such header.
  const auto version =
      Client().Get("/scrivana/VersionManager.protocolVersion", {{"Origin", "http://tablet.local"}});
  EXPECT_EQ(version.Status, 200);
  EXPECT_EQ(version.Body, R"({"result":["1.8.0"]})");
  EXPECT_EQ(version.Header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(version.Header("CacheControl"), "no-cache");
  EXPECT_EQ(version.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(version.Header("Pragma"), "no-cache");
  EXPECT_EQ(version.Header("Expires"), "-1");
  EXPECT_EQ(version.Header("Access-Control-Allow-Origin"), "*");
  // Only the presence of this header is checked, never its value.
  EXPECT_TRUE(version.HasHeader("Server-InternalState"));

  // Errors and answers of other content types are left alone.
  const auto error = Client().Post("/scrivana/VersionManager.isProtocolVersionSupported", "[1,2]");
  EXPECT_EQ(error.Status, 400);
  EXPECT_FALSE(error.HasHeader("CacheControl"));
  const auto locale = Client().Get("/scrivana/LocaleManager.AdminFallbackLocale");
  // This answer's content type differs from "application/json; charset=UTF-8", and it carries no
  // CacheControl header.
  EXPECT_EQ(locale.Header("Content-Type"), "application/JSON");
  EXPECT_FALSE(locale.HasHeader("CacheControl"));
  EXPECT_FALSE(Client()
                   .Get("/scrivana/VersionManager.protocolVersion")
                   .HasHeader("Access-Control-Allow-Origin"));
}

TEST_F(TServiceTest, SendsOneContentLengthForCustomAnswersThatNameTheirOwn) {
  Start();
  // SendRaw returns the reply as raw text, so a header sent twice shows up as two lines. The body
  // is expected to be 37 bytes long.
  const std::string reply =
      SendRaw(FPort, "GET /scrivana/LocaleManager.AdminFallbackLocale HTTP/1.1\r\nHost: x\r\n"
                     "Connection: close\r\n\r\n");
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 200"));
  EXPECT_EQ(CountLines(reply, "Content-Length: "), 1) << reply;
  EXPECT_THAT(reply, HasSubstr("\r\nContent-Length: 37\r\n"));
}

TEST_F(TServiceTest, RefusesBodiesOverTheLimitWith413) {
  Start();
  const std::string reply =
      SendRaw(FPort, "POST /scrivana/definitionFile/FORM/big HTTP/1.1\r\nHost: x\r\n"
                     "Content-Length: 67108865\r\n\r\n");
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 413"));
  EXPECT_FALSE(std::filesystem::exists(FApp / "exchange/FormDefs/big.xml"));
  EXPECT_EQ(Client().Get("/scrivana/VersionManager.protocolVersion").Status, 200);
}

TEST_F(TServiceTest, LogsEachRequestWithTheElementLayoutAndNoSecrets) {
  Start();
  // Five requests: a 404 outside the root, the pass as a JSON member, the pass as the second
  // element of a call's arguments, the pass in a query string, and a body that is not text.
  Client().Get("/outside");
  Client().Post("/scrivana/device",
                R"({"GUID":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","pairingPass":987654})",
                {{"Content-Type", "application/json"}});
  Client().Post("/scrivana/DeviceManager.Pair",
                R"(["{6F9619FF-8B86-D011-B42D-00C04FC964FF}",987654,"i"])");
  Client().Get("/scrivana/DeviceManager.Pair?DeviceId=x&PairingPass=987654&InstanceId=i");
  Client().Post("/scrivana/definitionFile/FORM/bin", std::string("\xff\xfe\x00 binary", 10));
  // The service is stopped before the log file is read.
  Stop();

  const std::string text = FApp.Read("scrivana.http.requests.log");
  // The pass must not appear anywhere in the log, whichever form it was sent in.
  EXPECT_EQ(text.find("987654"), std::string::npos) << text;
  const json log = json::parse(text); // valid JSON, binary body included
  ASSERT_EQ(log.size(), 5u);
  const auto& first = log[0];
  // The member order is checked on the text: json sorts members.
  EXPECT_THAT(text, StartsWith(R"([{"request":{"method":"GET","url":"/outside","headers":")"));
  EXPECT_THAT(
      text,
      HasSubstr(
          R"(","content":"","contentType":""},"response":{"status":404,"customHeaders":"","contentType":"","content":""}})"));
  EXPECT_EQ(first["response"]["status"], 404);
  EXPECT_THAT(log[1]["request"]["content"].get<std::string>(), HasSubstr(R"("pairingPass":"***")"));
  EXPECT_EQ(log[1]["request"]["contentType"], "application/json");
  EXPECT_EQ(log[1]["response"]["status"], 201);
  EXPECT_THAT(log[2]["request"]["content"].get<std::string>(), HasSubstr(R"(,"***",)"));
  EXPECT_THAT(log[3]["request"]["url"].get<std::string>(), HasSubstr("PairingPass=***"));
  // The 10 bytes sent come back as 14: each of the two bytes that are not UTF-8 becomes the
  // three-byte replacement character, and the NUL is kept.
  EXPECT_EQ(log[4]["request"]["content"], std::string("\xef\xbf\xbd\xef\xbf\xbd\x00 binary", 14));
}

TEST_F(TServiceTest, WithoutLoggingNoLogFileIsCreated) {
  Configure("LogRequests=false\r\n");
  Start();
  EXPECT_EQ(Client().Get("/scrivana/VersionManager.protocolVersion").Status, 200);
  Stop();
  EXPECT_FALSE(std::filesystem::exists(FApp / "scrivana.http.requests.log"));
}

TEST_F(TServiceTest, DeviceRecordsNeverAnswerTheirPairingPass) {
  Start();
  const auto added =
      Client().Post("/scrivana/device",
                    R"({"GUID":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","pairingPass":4711})");
  ASSERT_EQ(added.Status, 201) << added.Body;
  const auto all = Client().Get("/scrivana/device");
  const auto one = Client().Get("/scrivana/Device/1");
  EXPECT_EQ(all.Status, 200);
  EXPECT_EQ(one.Status, 200);
  // Each of the three answers (the add, the list and the single record) must lack both the member
  // name and its value.
  for (const auto& body : {added.Body, all.Body, one.Body}) {
    EXPECT_EQ(body.find("pairingPass"), std::string::npos) << body;
    EXPECT_EQ(body.find("4711"), std::string::npos) << body;
  }
}

} // namespace
} // namespace scrivana::test
