/*
 * Tests TScrivanaHttpServer, the front that hands requests under the /scrivana root to a
 * TRestServer, adds the headers each kind of answer needs and, when given a TRequestLog, logs
 * every request. The fixture registers a call answering JSON, one giving a custom answer with its
 * own header, one that throws, a DeviceManager.Pair call taking a secret, and a raw pdf endpoint,
 * so every kind of answer can be reached. Call builds a request and returns what Handle filled in.
 */
#include "host/scrivana_http_server.h"
#include "platform/store/object_store.h"
#include "support/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace scrivana {
namespace {

using nlohmann::json;

// CORS headers expected on every OPTIONS request and on any other request that carries an Origin
// header.
const std::string Cors =
    "Access-Control-Allow-Methods: POST, PUT, GET, DELETE, LOCK, OPTIONS\r\n"
    "Access-Control-Max-Age: 1728000\r\n"
    "Access-Control-Expose-Headers: content-length,location,server-internalstate\r\n"
    "Access-Control-Allow-Origin: *";
// Expected only on plain JSON answers: the custom answer, the raw endpoint and the errors go
// without them.
const std::string NoCache =
    "CacheControl: no-cache\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nExpires: -1";

// A REST server with a few calls that answer each kind of answer the front end tells apart.
class TFrontEndTest : public ::testing::Test {
protected:
  // The store has one Device table kept in a JSON file in the temporary folder, and the REST
  // server answers under the root scrivana.
  TFrontEndTest()
      : FStore(std::vector<store::TTableDef>{{"Device", {}}}, FFolder / "scrivana.json"),
        FRest("scrivana", FStore) {
    rest::TServiceInfo service;
    service.UrlName = "Test";
    service.Methods.push_back({"json", {}, [](const json&) {
                                 return rest::TCallResult{R"(["1.8.0"])", std::nullopt};
                               }});
    service.Methods.push_back(
        {"locale", {}, [](const json&) {
           rest::TCallResult result;
           // A custom answer is sent as given; its own Content-Length header comes first in the
           // header lines, ahead of Server-InternalState.
           result.Custom = rest::TServiceCustomAnswer{"application/JSON", {}, "{}", 0};
           result.Custom->Headers.Add("Content-Length", "2");
           return result;
         }});
    service.Methods.push_back({"fail", {}, [](const json&) -> rest::TCallResult {
                                 throw std::runtime_error("went wrong");
                               }});
    FRest.RegisterService(service);
    rest::TServiceInfo devices;
    devices.UrlName = "DeviceManager";
    devices.Methods.push_back(
        {"Pair",
         {{"DeviceId", rest::TParamDirection::In, rest::TValueKind::Text},
          {"PairingPass", rest::TParamDirection::In, rest::TValueKind::Cardinal},
          {"InstanceId", rest::TParamDirection::In, rest::TValueKind::Text}},
         [](const json&) {
           return rest::TCallResult{"[true]", std::nullopt};
         }});
    FRest.RegisterService(devices);
    FRest.RegisterEndpoint("pdf", [](rest::TEndpointContext& context) {
      context.Response.Status = 200;
      context.Response.ContentType = "application/pdf";
      context.Response.Body = "%PDF-1.4";
    });
  }

  http::THttpResponse Call(TScrivanaHttpServer& front, std::string method, std::string target,
                           std::string body = {},
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::THttpRequest request;
    request.Method = std::move(method);
    request.Target = std::move(target);
    request.Body = std::move(body);
    request.Headers = std::move(headers);
    http::THttpResponse response;
    front.Handle(request, response);
    return response;
  }

  test::TTempFolder FFolder;
  store::TObjectStore FStore;
  rest::TRestServer FRest;
};

TEST_F(TFrontEndTest, AddsTheHeadersEachKindOfAnswerNeeds) {
  TScrivanaHttpServer front(FRest, nullptr);
  struct TCase {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
    std::string customHeaders;
  };
  // Targets outside the root, including a root name with extra letters and the bare /, get 404
  // with no headers and no body, while the root itself matches in any letter case. OPTIONS copies
  // Access-Control-Request-Headers into Allow-Headers and leaves it empty when that header is
  // absent.
  const TCase cases[] = {
      {"GET", "/other/Test.json", {}, 404, ""},
      {"GET", "/scrivanax/Test.json", {}, 404, ""},
      {"GET", "/", {}, 404, ""},
      {"OPTIONS",
       "/scrivana/Test.json",
       {{"Origin", "http://tablet"}, {"Access-Control-Request-Headers", "content-type,x-a"}},
       200,
       "Access-Control-Allow-Headers: content-type,x-a\r\n" + Cors},
      {"OPTIONS", "/scrivana/anything", {}, 200, "Access-Control-Allow-Headers: \r\n" + Cors},
      {"POST", "/scrivana/Test.json", {}, 200, "Server-InternalState: 0\r\n" + NoCache},
      {"POST", "/Scrivana/Test.json", {}, 200, "Server-InternalState: 0\r\n" + NoCache},
      {"POST",
       "/scrivana/Test.json",
       {{"Origin", "http://tablet"}},
       200,
       "Server-InternalState: 0\r\n" + Cors + "\r\n" + NoCache},
      {"POST", "/scrivana/Test.locale", {}, 200, "Content-Length: 2\r\nServer-InternalState: 0"},
      {"GET", "/scrivana/pdf/1", {}, 200, "Server-InternalState: 0"},
      {"POST", "/scrivana/Test.missing", {}, 404, "Server-InternalState: 0"},
      {"POST", "/scrivana/Test.fail", {{"Origin", "x"}}, 500, "Server-InternalState: 0\r\n" + Cors},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto answer = Call(front, c.method, c.target, {}, c.headers);
    EXPECT_EQ(answer.Status, c.status);
    EXPECT_EQ(answer.Headers.Lines(), c.customHeaders);
    if (c.customHeaders.empty()) { // outside the root: nothing at all
      EXPECT_EQ(answer.Body, "");
    }
  }
}

TEST_F(TFrontEndTest, ServerInternalStateFollowsTheStoreChanges) {
  TScrivanaHttpServer front(FRest, nullptr);
  // Two adds make the count 2, which the next answer reports even from the raw pdf endpoint.
  FStore.Add("Device", {{"GUID", "a"}});
  FStore.Add("Device", {{"GUID", "b"}});
  EXPECT_EQ(Call(front, "GET", "/scrivana/pdf/x").Headers.Lines(), "Server-InternalState: 2");
}

TEST_F(TFrontEndTest, LogsEveryRequestWithItsAnswerAndNoSecret) {
  const auto logFile = FFolder / "requests.log";
  // The server takes ownership of the log; nullptr, as in the other tests, means no logging.
  TScrivanaHttpServer front(FRest, std::make_unique<TRequestLog>(logFile));
  Call(front, "GET", "/other");
  Call(front, "POST", "/scrivana/Test.json", "[]", {{"Content-Type", "application/json"}});
  Call(front, "POST", "/scrivana/DeviceManager.Pair", R"(["{A}",4321,"i"])");
  // The Pair secret is sent once in an array body and once as a query parameter, and it may appear
  // nowhere in the log file.
  Call(front, "GET", "/scrivana/DeviceManager.Pair?DeviceId=a&PairingPass=4321&InstanceId=i");

  const json log = json::parse(FFolder.Read("requests.log"));
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["request"]["url"], "/other");
  EXPECT_EQ(log[0]["response"]["status"], 404);
  EXPECT_EQ(log[1]["request"]["contentType"], "application/json");
  // The logged content is the answer as sent, with the call's result wrapped in a result member.
  EXPECT_EQ(log[1]["response"]["content"], R"({"result":["1.8.0"]})");
  EXPECT_EQ(log[1]["response"]["customHeaders"], "Server-InternalState: 0\r\n" + NoCache);
  EXPECT_EQ(log[1]["response"]["contentType"], "application/json; charset=UTF-8");
  const std::string text = FFolder.Read("requests.log");
  EXPECT_EQ(text.find("4321"), std::string::npos) << text;
  EXPECT_EQ(log[2]["request"]["content"], R"(["{A}","***","i"])");
}

TEST_F(TFrontEndTest, WithoutALogNoFileIsWritten) {
  TScrivanaHttpServer front(FRest, nullptr);
  Call(front, "POST", "/scrivana/Test.json");
  EXPECT_FALSE(std::filesystem::exists(FFolder / "scrivana.http.requests.log"));
}

} // namespace
} // namespace scrivana
