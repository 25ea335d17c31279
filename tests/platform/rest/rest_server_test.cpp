/*
 * Drives a TRestServer directly through Handle with hand-built requests, checking routing under a
 * root name, argument reading from body or query, result and custom-answer shaping, error bodies,
 * record REST over an object store, endpoints, call runners, guards, observers and concurrent
 * calls. The fixture registers a version service, a Probe service whose methods echo their inputs
 * or answer by a mode argument, two tables (one with Normalize and Present hooks, one without) and
 * two endpoints, all over a store kept in a temporary folder. Call builds each request and seeds
 * the response with stale text, and ExpectError checks the exact error layout. Fixture members are
 * built in declaration order, so the folder and store exist before the server that uses them.
 */
#include "platform/rest/rest_server.h"
#include "platform/store/store_test_folder.h"

#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace scrivana::rest {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Content type the tests expect on every JSON answer the server builds itself, results and error
// bodies alike; custom answers may carry another.
constexpr const char* KJson = "application/json; charset=UTF-8";

// Builds an input parameter; its kind decides how the server checks and converts that argument,
// for example Integer refuses 1.5 and 2147483648 in the cases below.
TParamInfo In(std::string name, TValueKind kind) {
  return TParamInfo{std::move(name), TParamDirection::In, kind};
}
// Builds an output parameter of any kind; outputs are not counted among the arguments, so PutData,
// with two inputs and one output, accepts an array of two.
TParamInfo Out(std::string name) {
  return TParamInfo{std::move(name), TParamDirection::Out, TValueKind::Any};
}

// Gives each test a fresh server named scrivana over its own store and folder, with the services,
// tables and endpoints the tests route to; FCalls, FInputs and FEndpointUri record what the
// handlers last saw.
class TRestServerTest : public ::testing::Test {
protected:
  TRestServerTest() {
    // The version method takes no parameters and always returns the same one-element array, so any
    // route that reaches it is recognisable by its body.
    FServer.RegisterService(
        TServiceInfo{"VersionManager", {{"protocolVersion", {}, [](const json&) {
                                           return TCallResult{R"(["1.8.0"])", std::nullopt};
                                         }}}});
    FServer.RegisterService(TServiceInfo{"Probe", ProbeMethods()});
    // The device table's Normalize hook refuses a non-string GUID with an argument error (answered
    // 400) and drops available before storing; its Present hook hides pairingPass and adds
    // available as true, so stored and shown records differ.
    FServer.RegisterTable(TTableAccess{"device", "Device",
                                       [](const json& body) {
                                         if (body.contains("GUID") && !body["GUID"].is_string())
                                           throw EArgumentError("GUID must be a string");
                                         // ordered_json keeps the posted member order, which the
                                         // stored-dump assertions depend on.
                                         ordered_json fields = body;
                                         fields.erase("available");
                                         return fields;
                                       },
                                       [](const ordered_json& stored) {
                                         ordered_json shown = stored;
                                         shown.erase("pairingPass");
                                         shown["available"] = true;
                                         return shown;
                                       }});
    // With no hooks, this table stores and shows bodies exactly as posted.
    FServer.RegisterTable(TTableAccess{"contentsession", "ContentSession", nullptr, nullptr});
    // Endpoint handlers record the URI they receive, which is the target after the root and its
    // slash, with letter case and undecoded query kept, so tests can compare it.
    FServer.RegisterEndpoint("NewGUID", [this](TEndpointContext& context) {
      FEndpointUri = std::string(context.Uri);
      context.Json(200, R"({"result":"{guid}"})");
    });
    FServer.RegisterEndpoint("static", [this](TEndpointContext& context) {
      FEndpointUri = std::string(context.Uri);
      // The file part is everything after the first slash; for "Static/page.html?v=%20" it is
      // "page.html?v=%20", which is why page.html is matched with starts_with rather than
      // equality. A file matching no branch leaves the response untouched, which the tests expect
      // to come back as a 400 Bad Request error body.
      const std::string_view file = context.Uri.substr(context.Uri.find('/') + 1);
      if (file.starts_with("page.html")) {
        context.Response.Status = 200;
        context.Response.ContentType = "text/html; charset=UTF-8";
        context.Response.Body = "<p>hi</p>";
      } else if (file == "throw") {
        context.Response.ContentType = "text/css";
        context.Response.Headers.Add("X-Half", "built");
        throw std::runtime_error("cannot read");
      } else if (file == "error") {
        context.Response.ContentType = "text/css";
        context.Response.Headers.Add("X-Half", "built");
        // Fails through the context's error answer instead of throwing; the test expects status
        // 404 with this text in the standard error body.
        context.Error(404, "Not found");
      }
    });
  }

  // Echo and PutData share one handler that counts calls, keeps the converted inputs and returns
  // them as the result array, so tests see both what reached the method and what was sent back;
  // Answer and Fail pick their reply or exception from their single text argument.
  std::vector<TMethodInfo> ProbeMethods() {
    const auto echo = [this](const json& inputs) {
      ++FCalls;
      FInputs = inputs;
      // With no custom answer the server wraps the values text as {"result":...}, so Echo's result
      // is its inputs' dump.
      return TCallResult{inputs.dump(), std::nullopt};
    };
    return {
        {"Echo",
         {In("Count", TValueKind::Integer), In("SID", TValueKind::Cardinal),
          In("Flag", TValueKind::Boolean), In("Name", TValueKind::Text),
          In("Details", TValueKind::Object), In("Items", TValueKind::Array),
          In("Extra", TValueKind::Any)},
         echo},
        {"PutData",
         {In("DeviceId", TValueKind::Text), In("FormData", TValueKind::RawJson), Out("Result")},
         echo},
        {"Answer",
         {In("Mode", TValueKind::Text)},
         [](const json& inputs) {
           // Argument checking has already made Mode a string before the method runs.
           const std::string mode = inputs[0];
           // A mode with no branch, such as plain, leaves Values empty and sets no custom answer,
           // which the tests expect answered as {"result":[]}.
           TCallResult result;
           if (mode == "out")
             result.Values = "[[1,2],true]";
           else if (mode == "pdf") {
             // The fields are content type, headers, body and status; the test expects status 0
             // here to be sent as 200.
             TServiceCustomAnswer answer{"Application/PDF", {}, "%PDF-1.4", 0};
             answer.Headers.Add("Content-Disposition", "attachment; filename=\"a.pdf\"");
             result.Custom = std::move(answer);
           } else if (mode == "status") {
             TServiceCustomAnswer answer{"text/plain", {}, "oops!", 500};
             // The test expects a Content-Length set by the method to be kept among the answer's
             // headers.
             answer.Headers.Add("Content-Length", "5");
             result.Custom = std::move(answer);
           } else if (mode == "typeonly")
             result.Custom = TServiceCustomAnswer{"application/JSON", {}, "{}", 0};
           else if (mode == "headersonly") {
             // An empty content type with headers still counts as a custom answer; the test
             // expects the JSON type in its place and status 202.
             TServiceCustomAnswer answer{"", {}, "{}", 202};
             answer.Headers.Add("X-A", "1");
             result.Custom = std::move(answer);
           } else if (mode == "empty")
             result.Custom = TServiceCustomAnswer{"", {}, "ignored", 404};
           return result;
         }},
        {"Fail",
         {In("Kind", TValueKind::Text)},
         [](const json& inputs) -> TCallResult {
           // Each kind takes one path of exception mapping: a service error keeps its class name,
           // an argument error becomes 400, a standard exception is named Exception and reported,
           // and a thrown int is an unknown error.
           const std::string kind = inputs[0];
           if (kind == "service")
             throw EServiceError("InvalidSessionException", "Invalid session");
           if (kind == "argument")
             throw EArgumentError("Unknown ClassName \"TNope\"");
           if (kind == "std")
             throw std::runtime_error("disk full");
           // Throwing a value that is no exception covers the catch-all path.
           throw 42;
         }},
    };
  }

  // Sends one request from peer ::1 with no headers; the response body is pre-filled with stale
  // text so every assertion on an empty or replaced body shows Handle overwrites what it was given
  // rather than appending.
  http::THttpResponse Call(std::string method, std::string target, std::string body = "") {
    http::THttpRequest request{std::move(method), std::move(target), {}, std::move(body), "::1"};
    http::THttpResponse response;
    response.Body = "left over from an earlier request";
    FServer.Handle(request, response);
    return response;
  }

  // Every server-built error must have the JSON content type, no extra headers and exactly the
  // ErrorBody layout for its status and text, so headers a handler added before failing must be
  // gone.
  void ExpectError(const http::THttpResponse& response, unsigned status, const std::string& text) {
    EXPECT_EQ(response.Status, status);
    EXPECT_EQ(response.ContentType, KJson);
    EXPECT_TRUE(response.Headers.Empty());
    EXPECT_EQ(response.Body, ErrorBody(status, text));
  }

  // Declared before the store and server so it is created first and removed last.
  store::testing::TTempFolder FFolder;
  // The store's file lives inside the temporary folder; tests reopen it to check that changes were
  // written.
  store::TObjectStore FStore{store::testing::TestTables(), FFolder.Path() / "scrivana.json"};
  // scrivana is the root segment every routed URL must start with.
  TRestServer FServer{"scrivana", FStore};
  // Atomic because ServesConcurrentCalls runs Echo from several threads at once.
  std::atomic<int> FCalls{0};
  // Converted inputs of the last Echo or PutData call.
  json FInputs;
  // URI handed to the last endpoint call.
  std::string FEndpointUri;
};

// Dot and slash forms, any letter case of root, service and method, a query on a call without
// parameters, and both GET and POST all reach the same method, with an empty body read as no
// arguments.
TEST_F(TRestServerTest, ReachesAMethodByEitherUrlFormInAnyLetterCase) {
  const char* targets[] = {"/scrivana/VersionManager.protocolVersion",
                           "/scrivana/VersionManager/protocolVersion",
                           "/SCRIVANA/versionmanager.PROTOCOLVERSION",
                           "/scrivana/VersionManager.protocolVersion?ignored=1"};
  for (const char* target : targets)
    for (const char* verb : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(verb) + " " + target);
      const http::THttpResponse response = Call(verb, target);
      EXPECT_EQ(response.Status, 200u);
      EXPECT_EQ(response.ContentType, KJson);
      EXPECT_TRUE(response.Headers.Empty());
      EXPECT_EQ(response.Body, R"({"result":["1.8.0"]})");
    }
}

// Targets outside the root, including a longer name such as scrivanax, a shorter one and one
// without a leading slash, get a bare 404 with no body, type or headers, unlike the JSON 404 given
// inside the root.
TEST_F(TRestServerTest, AnswersOutsideTheRootWith404AndNoBody) {
  for (const char* target :
       {"/", "/other/VersionManager.protocolVersion", "/scrivanax/VersionManager.protocolVersion",
        "/scrivan", "scrivana/VersionManager.protocolVersion", ""}) {
    SCOPED_TRACE(target);
    const http::THttpResponse response = Call("GET", target);
    EXPECT_EQ(response.Status, 404u);
    EXPECT_EQ(response.Body, "");
    EXPECT_EQ(response.ContentType, "");
    EXPECT_TRUE(response.Headers.Empty());
  }
}

// The method must see exactly the expected inputs and echo them back, so both conversion and
// serialisation are covered.
TEST_F(TRestServerTest, ReadsArgumentsFromTheBodyOrTheQuery) {
  struct TCase {
    std::string target;
    std::string body;
    json expected;
  };
  // Cases in order: a body at the edges of Integer and Cardinal; a padded body winning over a
  // named query; a raw JSON array as the query; the same array percent-encoded, where %2B stays a
  // plus; named query parameters in any case with + as space; missing names defaulting to 0,
  // false, empty text, {}, [] and null; empty values taken as missing; and the first of repeated
  // names winning while nameless or unknown ones are skipped.
  const TCase cases[] = {
      {"/scrivana/Probe.Echo", R"([-2147483648,4294967295,true,"é\"x",{"a":1},[1,"b"],null])",
       json::parse(R"([-2147483648,4294967295,true,"é\"x",{"a":1},[1,"b"],null])")},
      {"/scrivana/Probe.Echo?name=ignored", R"( [2147483647,0,false,"",{},[],{"deep":[[[]]]}] )",
       json::parse(R"([2147483647,0,false,"",{},[],{"deep":[[[]]]}])")},
      {R"(/scrivana/Probe.Echo?[1,2,false,"a b",{},[],3])", "",
       json::parse(R"([1,2,false,"a b",{},[],3])")},
      {"/scrivana/Probe.Echo?%5B1%2C2%2Cfalse%2C%22a%2Bb%22%2C%7B%7D%2C%5B%5D%2C3%5D", "",
       json::parse(R"([1,2,false,"a+b",{},[],3])")},
      {"/scrivana/Probe.Echo?count=-7&SID=8&flag=TRUE&name=J%C3%A9r%C3%B4me+Smith"
       "&details=%7B%22a%22%3A1%7D&items=%5B%5D&extra=word",
       "", json::parse(R"([-7,8,true,"Jérôme Smith",{"a":1},[],"word"])")},
      {"/scrivana/Probe.Echo?Name=x&extra=12", "", json::parse(R"([0,0,false,"x",{},[],12])")},
      {"/scrivana/Probe.Echo?flag=1&extra=%22q%22", "", json::parse(R"([0,0,true,"",{},[],"q"])")},
      {"/scrivana/Probe.Echo", "", json::parse(R"([0,0,false,"",{},[],null])")},
      {"/scrivana/Probe.Echo?count=&flag=&details=", "",
       json::parse(R"([0,0,false,"",{},[],null])")},
      {"/scrivana/Probe.Echo?name=first&NAME=second&bogus=1&=&&name", "",
       json::parse(R"([0,0,false,"first",{},[],null])")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    // Any takes a query value as JSON when it parses (12 becomes a number, "q" a string) and as
    // text otherwise (word).
    const http::THttpResponse response = Call("POST", c.target, c.body);
    EXPECT_EQ(response.Status, 200u) << response.Body;
    EXPECT_EQ(FInputs, c.expected);
    EXPECT_EQ(response.Body, R"({"result":)" + c.expected.dump() + "}");
  }
}

// Each refusal is a 400 with FCalls unchanged, proving the method never ran; each case with an
// empty error is an accepted twin showing a limit lies exactly where claimed.
TEST_F(TRestServerTest, RefusesArgumentsItCannotReadWithoutCallingTheMethod) {
  // 600 nested arrays exceed the 512-level limit; 500 fall under it and must be accepted.
  const std::string nested600 = std::string(600, '[') + std::string(600, ']');
  const std::string nested500 = std::string(500, '[') + std::string(500, ']');
  struct TCase {
    std::string target;
    std::string body;
    std::string error; // empty: accepted (the twin of the case before it)
  };
  // Byte positions count from 1, so the end of the four-byte "[1,2" is byte 5. Integer takes whole
  // numbers in the signed 32-bit range and Cardinal 0 to 4294967295; a body Boolean refuses 1; a
  // query integer refuses a leading plus and query flag refuses yes; Text and Any refuse invalid
  // UTF-8; and the arity check counts only inputs, so 0 or 8 against 7 fail.
  const TCase cases[] = {
      {"/scrivana/Probe.Echo", "[1,2", "Malformed JSON at byte 5"},
      {"/scrivana/Probe.Echo", "[1e999,0,true,\"\",{},[],null]",
       "Malformed JSON: a number is out of range"},
      {"/scrivana/Probe.Echo", "[0,0,true,\"\xff\",{},[],null]", "Malformed JSON at byte 12"},
      {"/scrivana/Probe.Echo", R"({"Count":1})", "The arguments must be a JSON array"},
      {"/scrivana/Probe.Echo", "[]", "Expected 7 arguments, got 0"},
      {"/scrivana/Probe.Echo", R"([0,0,true,"",{},[],null,8])", "Expected 7 arguments, got 8"},
      {"/scrivana/Probe.Echo", R"([1.5,0,true,"",{},[],null])",
       "Argument 1 (Count) must be a 32-bit integer"},
      {"/scrivana/Probe.Echo", R"([2147483648,0,true,"",{},[],null])",
       "Argument 1 (Count) must be a 32-bit integer"},
      {"/scrivana/Probe.Echo", R"([-2147483649,0,true,"",{},[],null])",
       "Argument 1 (Count) must be a 32-bit integer"},
      {"/scrivana/Probe.Echo", R"(["1",0,true,"",{},[],null])",
       "Argument 1 (Count) must be a 32-bit integer"},
      {"/scrivana/Probe.Echo", R"([0,-1,true,"",{},[],null])",
       "Argument 2 (SID) must be a 32-bit unsigned integer"},
      {"/scrivana/Probe.Echo", R"([0,4294967296,true,"",{},[],null])",
       "Argument 2 (SID) must be a 32-bit unsigned integer"},
      {"/scrivana/Probe.Echo", R"([0,0,1,"",{},[],null])",
       "Argument 3 (Flag) must be true or false"},
      {"/scrivana/Probe.Echo", R"([0,0,true,5,{},[],null])", "Argument 4 (Name) must be a string"},
      {"/scrivana/Probe.Echo", R"([0,0,true,"",[],[],null])",
       "Argument 5 (Details) must be a JSON object"},
      {"/scrivana/Probe.Echo", R"([0,0,true,"",{},{},null])",
       "Argument 6 (Items) must be a JSON array"},
      {"/scrivana/Probe.Echo", "[0,0,true,\"\",{},[]," + nested600 + "]",
       "Malformed JSON: nested deeper than 512 levels"},
      {"/scrivana/Probe.Echo", "[0,0,true,\"\",{},[]," + nested500 + "]", ""},
      {"/scrivana/Probe.Echo?count=abc", "", "Argument 1 (Count) must be a 32-bit integer"},
      {"/scrivana/Probe.Echo?count=+5", "", "Argument 1 (Count) must be a 32-bit integer"},
      {"/scrivana/Probe.Echo?count=-5", "", ""},
      {"/scrivana/Probe.Echo?count=99999999999", "", "Argument 1 (Count) must be a 32-bit integer"},
      {"/scrivana/Probe.Echo?sid=-1", "", "Argument 2 (SID) must be a 32-bit unsigned integer"},
      {"/scrivana/Probe.Echo?flag=yes", "", "Argument 3 (Flag) must be true or false"},
      {"/scrivana/Probe.Echo?name=%FF", "", "Argument 4 (Name) is not valid UTF-8"},
      {"/scrivana/Probe.Echo?extra=%FF", "", "Argument 7 (Extra) is not valid UTF-8"},
      {"/scrivana/Probe.Echo?details=%7B", "", "Malformed JSON at byte 2"},
      {"/scrivana/Probe.Echo?details=%5B%5D", "", "Argument 5 (Details) must be a JSON object"},
      {"/scrivana/Probe.Echo?items=%5B%5D", "", ""},
      {"/scrivana/Probe.Echo?[1,2", "", "Malformed JSON at byte 5"},
      {"/scrivana/Probe.Echo?%5B%5D", "", "Expected 7 arguments, got 0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    // Read before the call so an accepted case must raise FCalls by exactly one and a refused one
    // not at all.
    const int callsBefore = FCalls;
    const http::THttpResponse response = Call("POST", c.target, c.body);
    if (c.error.empty()) {
      EXPECT_EQ(response.Status, 200u) << response.Body;
      EXPECT_EQ(FCalls, callsBefore + 1);
    } else {
      ExpectError(response, 400, c.error);
      EXPECT_EQ(FCalls, callsBefore);
    }
  }
}

TEST_F(TRestServerTest, HandsRawJsonArgumentsOverAsSent) {
  // Member order and repeated names matter to pair lists; the text reaches the method unchanged.
  struct TCase {
    std::string target;
    std::string body;
    std::string raw;
  };
  // Cases: duplicate keys kept; commas and brackets inside strings do not end the slice while
  // surrounding spaces and newlines are trimmed; a bare number arrives as its text 5; the query
  // array and the named query form behave alike; and a missing named RawJson becomes the text
  // null.
  const TCase cases[] = {
      {"/scrivana/Probe.PutData", R"(["d1", {"b":"1","a":"2","b":"3"} ])",
       R"({"b":"1","a":"2","b":"3"})"},
      {"/scrivana/Probe.PutData", "[\"d,]\",\n{\"x,]\":\"a\\\"},[\",\"y\":[1,{\"z\":[]}]}\n]",
       R"({"x,]":"a\"},[","y":[1,{"z":[]}]})"},
      {"/scrivana/Probe.PutData", "\xEF\xBB\xBF[\"d\",5]", "5"},
      {R"(/scrivana/Probe.PutData?["d",{"z":"1","a":"2"}])", "", R"({"z":"1","a":"2"})"},
      {"/scrivana/Probe.PutData?deviceid=d&formdata=%7B%22z%22%3A%221%22%2C%22a%22%3A%222%22%7D",
       "", R"({"z":"1","a":"2"})"},
      {"/scrivana/Probe.PutData?deviceid=d", "", "null"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    const http::THttpResponse response = Call("POST", c.target, c.body);
    ASSERT_EQ(response.Status, 200u) << response.Body;
    ASSERT_EQ(FInputs.size(), 2u);
    // FInputs[1] is compared with a string, so the raw argument is handed over as a JSON string
    // holding the text, not as parsed JSON.
    EXPECT_EQ(FInputs[1], c.raw);
  }
  // A named RawJson is still checked for well-formed JSON, so it is refused like any other
  // malformed argument.
  ExpectError(Call("GET", "/scrivana/Probe.PutData?deviceid=d&formdata=%7B"), 400,
              "Malformed JSON at byte 2");
}

// A custom answer replaces the JSON wrapper with its own content type, headers and body; status 0
// means 200, a nonzero status is used as given, and a missing type falls back to the JSON type.
TEST_F(TRestServerTest, SendsResultsAndCustomAnswers) {
  struct TCase {
    std::string mode;
    unsigned status;
    std::string contentType;
    std::string customHeaders;
    std::string body;
  };
  const TCase cases[] = {
      {"plain", 200, KJson, "", R"({"result":[]})"},
      {"out", 200, KJson, "", R"({"result":[[1,2],true]})"},
      {"pdf", 200, "Application/PDF", "Content-Disposition: attachment; filename=\"a.pdf\"",
       "%PDF-1.4"},
      {"status", 500, "text/plain", "Content-Length: 5", "oops!"},
      {"typeonly", 200, "application/JSON", "", "{}"},
      {"headersonly", 202, KJson, "X-A: 1", "{}"},
      // Neither a content type nor headers means no custom answer, its status and content
      // included.
      {"empty", 200, KJson, "", R"({"result":[]})"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.mode);
    const http::THttpResponse response =
        Call("POST", "/scrivana/Probe.Answer", "[\"" + c.mode + "\"]");
    EXPECT_EQ(response.Status, c.status);
    EXPECT_EQ(response.ContentType, c.contentType);
    EXPECT_EQ(response.Headers.Lines(), c.customHeaders);
    EXPECT_EQ(response.Body, c.body);
  }
}

// The failure reporter is told only about exceptions the server has no kind for, with verb, target
// and message; service and argument errors become error bodies without a report.
TEST_F(TRestServerTest, TurnsExceptionsIntoTheErrorBodyAndReportsThoseOfNoKind) {
  std::vector<std::string> reported;
  // The reporter gets the request and a message; the test joins them into one line per report to
  // compare.
  FServer.SetFailureReporter([&reported](const http::THttpRequest& request, std::string_view what) {
    reported.push_back(request.Method + " " + request.Target + ": " + std::string(what));
  });
  struct TCase {
    std::string kind;
    unsigned status;
    std::string text;
    std::string report; // empty: a kind of the service's own, which is not reported
  };
  // Service errors read "Exception <class>: <message>" at 500, argument errors keep their bare
  // text at 400, standard exceptions take the class Exception, and other thrown values read as
  // unknown error.
  const TCase cases[] = {
      {"service", 500, "Exception InvalidSessionException: Invalid session", ""},
      {"argument", 400, "Unknown ClassName \"TNope\"", ""},
      {"std", 500, "Exception Exception: disk full", "POST /scrivana/Probe.Fail?std: disk full"},
      {"other", 500, "Exception Exception: unknown error",
       "POST /scrivana/Probe.Fail?other: unknown error"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.kind);
    // Cleared per case so each expectation covers only that case's reports.
    reported.clear();
    ExpectError(Call("POST", "/scrivana/Probe.Fail?" + c.kind, "[\"" + c.kind + "\"]"), c.status,
                c.text);
    EXPECT_EQ(reported,
              c.report.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.report});
  }
}

TEST(TErrorBodyTest, LaysOutTheBodyExactly) {
  EXPECT_EQ(ErrorBody(500, "Exception X: a \"quoted\"\r\nline\\ é\x01"),
            "{\r\n\"ErrorCode\":500,\r\n\"ErrorText\":"
            "\"Exception X: a \\\"quoted\\\"\\r\\nline\\\\ é\\u0001\"\r\n}");
  EXPECT_EQ(ErrorBody(400, "Bad Request"),
            "{\r\n\"ErrorCode\":400,\r\n\"ErrorText\":\"Bad Request\"\r\n}");
  // Bytes that are not UTF-8 are replaced, so the body stays valid JSON.
  const std::string body = ErrorBody(404, "No \xff");
  EXPECT_EQ(body, "{\r\n\"ErrorCode\":404,\r\n\"ErrorText\":\"No \xEF\xBF\xBD\"\r\n}");
  // Parsing the body back proves the replaced text leaves a body a JSON parser accepts.
  EXPECT_EQ(json::parse(body)["ErrorText"], "No \xEF\xBF\xBD");
}

// Inside the root an unknown first segment is named alone (404); a known service names everything
// after it as the method, slashes included; a record ID must be a positive integer that fits (else
// 400); a valid but absent record is 404 for GET, PUT and DELETE; and verbs a table path does not
// take give 405.
TEST_F(TRestServerTest, AnswersWhatItCannotRouteWithAClearError) {
  struct TCase {
    std::string verb;
    std::string target;
    unsigned status;
    std::string text;
  };
  const TCase cases[] = {
      {"GET", "/scrivana/Nope.x", 404, "Unknown service, table or endpoint \"Nope.x\""},
      {"GET", "/scrivana/nothing/here", 404, "Unknown service, table or endpoint \"nothing\""},
      {"GET", "/scrivana/", 404, "Unknown service, table or endpoint \"\""},
      {"GET", "/scrivana", 404, "Unknown service, table or endpoint \"\""},
      {"GET", "/scrivana?x", 404, "Unknown service, table or endpoint \"\""},
      {"POST", "/scrivana/VersionManager.nope", 404,
       "Unknown method \"nope\" of service VersionManager"},
      {"POST", "/scrivana/VersionManager/nope", 404,
       "Unknown method \"nope\" of service VersionManager"},
      {"POST", "/scrivana/VersionManager", 404, "Unknown method \"\" of service VersionManager"},
      {"POST", "/scrivana/VersionManager.protocolVersion/x", 404,
       "Unknown method \"protocolVersion/x\" of service VersionManager"},
      {"GET", "/scrivana/device/12", 404, "No record 12 in device"},
      {"DELETE", "/scrivana/device/12", 404, "No record 12 in device"},
      {"PUT", "/scrivana/device/12", 404, "No record 12 in device"},
      {"GET", "/scrivana/device/abc", 400, "Invalid record ID \"abc\""},
      {"GET", "/scrivana/device/0", 400, "Invalid record ID \"0\""},
      {"GET", "/scrivana/device/-1", 400, "Invalid record ID \"-1\""},
      {"GET", "/scrivana/device/1/2", 400, "Invalid record ID \"1/2\""},
      {"GET", "/scrivana/device/99999999999999999999", 400,
       "Invalid record ID \"99999999999999999999\""},
      {"POST", "/scrivana/device/1", 405, "Method not allowed"},
      {"PUT", "/scrivana/device", 405, "Method not allowed"},
      {"DELETE", "/scrivana/device/", 405, "Method not allowed"},
      {"PATCH", "/scrivana/device/1", 405, "Method not allowed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.verb + " " + c.target);
    // Every case sends a {} body so argument or record parsing cannot be what fails.
    ExpectError(Call(c.verb, c.target, "{}"), c.status, c.text);
  }
}

// Walks a device through create, list, read, update and delete, then a hook-less table, and
// finally reopens the store file to check every acknowledged change was written.
TEST_F(TRestServerTest, ServesRecordsOverRest) {
  http::THttpResponse response =
      Call("POST", "/scrivana/device",
           R"({"ID":77,"GUID":"{A}","name":"Tablet","pairingPass":1234,"available":false})");
  // POST ignores a client ID and Normalize drops available; the new record gets ID 1, a Location
  // relative to the root, and the ID echoed in the body.
  EXPECT_EQ(response.Status, 201u);
  EXPECT_EQ(response.Headers.Lines(), "Location: device/1");
  EXPECT_EQ(response.ContentType, KJson);
  EXPECT_EQ(response.Body, R"({"ID":1})");
  // The stored record carries no ID member and keeps pairingPass, which Present hides from
  // answers.
  EXPECT_EQ(FStore.Get("Device", 1)->dump(),
            R"({"GUID":"{A}","name":"Tablet","pairingPass":1234})");
  // Table names match in any case, and the Location uses the registered lowercase name.
  EXPECT_EQ(Call("POST", "/scrivana/Device", R"({"GUID":"{B}"})").Headers.Lines(),
            "Location: device/2");

  response = Call("GET", "/scrivana/DEVICE");
  EXPECT_EQ(response.Status, 200u);
  EXPECT_EQ(response.ContentType, KJson);
  // The list puts each record's ID first, followed by its stored members passed through Present.
  EXPECT_EQ(response.Body, R"([{"ID":1,"GUID":"{A}","name":"Tablet","available":true},)"
                           R"({"ID":2,"GUID":"{B}","available":true}])");
  EXPECT_EQ(Call("GET", "/scrivana/device/1").Body,
            R"({"ID":1,"GUID":"{A}","name":"Tablet","available":true})");

  // PUT merges the body over the stored record and ignores its ID; GUID and pairingPass stay, and
  // the answer is 200 with an empty body.
  response = Call("PUT", "/scrivana/device/1", R"({"name":"Renamed","ID":5})");
  EXPECT_EQ(response.Status, 200u);
  EXPECT_EQ(response.Body, "");
  EXPECT_EQ(FStore.Get("Device", 1)->dump(),
            R"({"GUID":"{A}","name":"Renamed","pairingPass":1234})");

  // After DELETE the record is gone, so a GET gets the 404 of a missing record.
  EXPECT_EQ(Call("DELETE", "/scrivana/device/2").Status, 200u);
  EXPECT_EQ(Call("GET", "/scrivana/device/2").Status, 404u);

  // A table without Normalize or Present stores and answers members in the order posted.
  EXPECT_EQ(Call("POST", "/scrivana/contentsession", R"({"z":1,"a":{"y":2,"b":3}})").Status, 201u);
  EXPECT_EQ(Call("PUT", "/scrivana/ContentSession/1", R"({"m":0,"z":9})").Status, 200u);
  // The PUT replaced z in its place and appended m, and no hook changed either member.
  EXPECT_EQ(Call("GET", "/scrivana/ContentSession/1").Body,
            R"({"ID":1,"z":9,"a":{"y":2,"b":3},"m":0})");
  EXPECT_EQ(Call("GET", "/scrivana/contentsession").Body,
            R"([{"ID":1,"z":9,"a":{"y":2,"b":3},"m":0}])");

  // Every acknowledged change is in the file.
  const nlohmann::ordered_json reopened = store::testing::ReopenAndSnapshot(FStore.File());
  EXPECT_EQ(reopened, store::testing::Snapshot(FStore));
  EXPECT_EQ(reopened["Device"].size(), 1u);
}

// A service's read-change-write of a record holds the store's record lock; a PUT of the same
// record waits for it and merges over the result instead of being overwritten by it.
TEST_F(TRestServerTest, APutWaitsForTheStoresRecordLock) {
  // Record 1 starts with a pairingPass that the lock holder will overwrite.
  ASSERT_EQ(Call("POST", "/scrivana/device", R"({"GUID":"{A}","pairingPass":1234})").Status, 201u);
  std::atomic<bool> answered = false;
  std::thread put;
  {
    // Holding Device record 1's lock stands in for a service's read-change-write; the PUT thread
    // starts while it is held.
    const store::TKeyedMutex::TLock lock = FStore.RecordLocks("Device").Lock(1);
    store::TRecord record = *FStore.Get("Device", 1);
    put = std::thread([&] {
      EXPECT_EQ(Call("PUT", "/scrivana/device/1", R"({"name":"Renamed"})").Status, 200u);
      answered = true;
    });
    // 100 ms gives the PUT time to answer if it did not wait; answered staying false shows it is
    // blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(answered) << "the PUT did not wait for the record lock";
    record["pairingPass"] = 0;
    // The lock is released at the end of this scope, only after this write, so the PUT then merges
    // name over the new record.
    ASSERT_TRUE(FStore.Update("Device", 1, std::move(record)));
  }
  put.join();
  // Both changes survive: pairingPass 0 from the lock holder and name from the PUT.
  EXPECT_EQ(FStore.Get("Device", 1)->dump(), R"({"GUID":"{A}","name":"Renamed","pairingPass":0})");
}

// Every refused POST or PUT answers 400 and leaves the store as it was, checked by the change
// count and a full snapshot before and after.
TEST_F(TRestServerTest, RefusedRecordBodiesStoreNothing) {
  ASSERT_EQ(Call("POST", "/scrivana/device", R"({"GUID":"{A}"})").Status, 201u);
  const ordered_json before = store::testing::Snapshot(FStore);
  // A refused body that still wrote anything would raise this count even if the content came out
  // the same.
  const std::uint64_t changes = FStore.ChangeCount();
  struct TCase {
    std::string verb;
    std::string target;
    std::string body;
    std::string text;
  };
  // Refusals come from JSON parsing (malformed, out-of-range number, empty body at byte 1, too
  // deep, invalid UTF-8), from the object check (array, null) and from the Normalize hook's GUID
  // check, for both POST and PUT.
  const TCase cases[] = {
      {"POST", "/scrivana/device", "{", "Malformed JSON at byte 2"},
      {"POST", "/scrivana/device", "{\"size\":-1e999}", "Malformed JSON: a number is out of range"},
      {"POST", "/scrivana/device", "", "Malformed JSON at byte 1"},
      {"POST", "/scrivana/device", "[1]", "The body must be a JSON object"},
      {"POST", "/scrivana/device", R"({"GUID":5})", "GUID must be a string"},
      {"POST", "/scrivana/device", std::string(600, '[') + std::string(600, ']'),
       "Malformed JSON: nested deeper than 512 levels"},
      {"PUT", "/scrivana/device/1", R"({"GUID":5})", "GUID must be a string"},
      {"PUT", "/scrivana/device/1", "null", "The body must be a JSON object"},
      {"PUT", "/scrivana/device/1", "{\"name\":\"\xc3\"}", "Malformed JSON at byte 11"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.verb + " " + c.body);
    ExpectError(Call(c.verb, c.target, c.body), 400, c.text);
  }
  EXPECT_EQ(FStore.ChangeCount(), changes);
  EXPECT_EQ(store::testing::Snapshot(FStore), before);
}

// Endpoints take any verb, here DELETE, match their first segment in any case, and receive the
// target after the root unchanged; one that sets nothing gets 400 Bad Request, a thrown standard
// exception 500, and context.Error its own status, each as an error body without the type and
// header set before failing.
TEST_F(TRestServerTest, DispatchesMethodEndpoints) {
  struct TCase {
    std::string target;
    unsigned status;
    std::string contentType;
    std::string customHeaders;
    std::string body;
    std::string uri;
  };
  const TCase cases[] = {
      {"/scrivana/NewGUID", 200, KJson, "", R"({"result":"{guid}"})", "NewGUID"},
      {"/scrivana/newguid?x=1", 200, KJson, "", R"({"result":"{guid}"})", "newguid?x=1"},
      {"/scrivana/Static/page.html?v=%20", 200, "text/html; charset=UTF-8", "", "<p>hi</p>",
       "Static/page.html?v=%20"},
      {"/scrivana/static/missing", 400, KJson, "", ErrorBody(400, "Bad Request"), "static/missing"},
      {"/scrivana/static/throw", 500, KJson, "", ErrorBody(500, "Exception Exception: cannot read"),
       "static/throw"},
      {"/scrivana/static/error", 404, KJson, "", ErrorBody(404, "Not found"), "static/error"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target);
    const http::THttpResponse response = Call("DELETE", c.target);
    EXPECT_EQ(response.Status, c.status);
    EXPECT_EQ(response.ContentType, c.contentType);
    EXPECT_EQ(response.Headers.Lines(), c.customHeaders);
    EXPECT_EQ(response.Body, c.body);
    EXPECT_EQ(FEndpointUri, c.uri);
  }
}

// Endpoint, table and service names share one space regardless of case; slashes, empty names, null
// handlers and methods differing only in case are refused, and a refused registration leaves
// nothing behind, so "other" still registers afterwards; the root name may not hold a slash
// either.
TEST_F(TRestServerTest, RefusesNamesThatWouldClash) {
  const auto handler = [](TEndpointContext&) {};
  EXPECT_THROW(FServer.RegisterEndpoint("Device", handler), std::invalid_argument);
  EXPECT_THROW(FServer.RegisterEndpoint("versionmanager", handler), std::invalid_argument);
  EXPECT_THROW(FServer.RegisterEndpoint("a/b", handler), std::invalid_argument);
  EXPECT_THROW(FServer.RegisterEndpoint("", handler), std::invalid_argument);
  EXPECT_THROW(FServer.RegisterEndpoint("other", nullptr), std::invalid_argument);
  EXPECT_THROW(FServer.RegisterTable(TTableAccess{"newguid", "Device", nullptr, nullptr}),
               std::invalid_argument);
  const auto method = [](const json&) { return TCallResult{}; };
  EXPECT_THROW(
      FServer.RegisterService(TServiceInfo{"Twice", {{"a", {}, method}, {"A", {}, method}}}),
      std::invalid_argument);
  EXPECT_THROW(FServer.RegisterService(TServiceInfo{"NoHandler", {{"a", {}, nullptr}}}),
               std::invalid_argument);
  EXPECT_NO_THROW(FServer.RegisterEndpoint("other", handler));
  EXPECT_THROW(TRestServer("a/b", FStore), std::invalid_argument);
}

// A method or endpoint given a runner runs inside it; a runner without room answers 503 with
// Retry-After, and the call never runs. Arguments that do not read are refused before.
TEST_F(TRestServerTest, RunsCallsThroughTheirRunnerAndAnswers503WhenItHasNoRoom) {
  // full switches the runner between running the call and refusing it; insideRunner is true only
  // while call() runs, so the handlers record whether they ran inside it.
  bool full = false;
  int runnerCalls = 0;
  bool insideRunner = false;
  bool methodRanInside = false;
  bool endpointRanInside = false;
  const TCallRunner runner = [&](const std::function<void()>& call) {
    ++runnerCalls;
    if (full)
      throw EServiceUnavailable("Too many calls at once; try again shortly", 3);
    insideRunner = true;
    call();
    insideRunner = false;
  };
  FServer.RegisterEndpoint("render", [&](TEndpointContext& context) {
    endpointRanInside = insideRunner;
    context.Json(200, "{}");
  });
  FServer.RegisterService(
      TServiceInfo{"Heavy", {{"Page", {In("Index", TValueKind::Integer)}, [&](const json& inputs) {
                                methodRanInside = insideRunner;
                                return TCallResult{"[" + inputs[0].dump() + "]", std::nullopt};
                              }}}});
  // Runners are named Service.method for methods and by name for endpoints, in any case; naming
  // something not registered throws.
  FServer.SetCallRunner("heavy.PAGE", runner);
  FServer.SetCallRunner("Render", runner);
  EXPECT_THROW(FServer.SetCallRunner("Heavy.Missing", runner), std::invalid_argument);
  EXPECT_THROW(FServer.SetCallRunner("missing", runner), std::invalid_argument);

  EXPECT_EQ(Call("POST", "/scrivana/Heavy.Page", "[7]").Body, R"({"result":[7]})");
  EXPECT_EQ(Call("GET", "/scrivana/render/x").Status, 200u);
  EXPECT_TRUE(methodRanInside);
  EXPECT_TRUE(endpointRanInside);
  // Calls without a runner do not go through one.
  EXPECT_EQ(Call("GET", "/scrivana/VersionManager.protocolVersion").Status, 200u);
  // Two runner calls, one for the method and one for the endpoint; the version call added none.
  EXPECT_EQ(runnerCalls, 2);

  // Unreadable arguments are refused before the runner is reached, so the count stays 2.
  ExpectError(Call("POST", "/scrivana/Heavy.Page", R"(["seven"])"), 400,
              "Argument 1 (Index) must be a 32-bit integer");
  EXPECT_EQ(runnerCalls, 2);

  full = true;
  methodRanInside = endpointRanInside = false;
  // With the runner full, both a method with query arguments and an endpoint answer 503 with the
  // exception's seconds as Retry-After and its message in the error body; the runner is still
  // called once each, bringing the count to 4.
  for (const char* target : {"/scrivana/Heavy.Page?index=1", "/scrivana/render/y"}) {
    SCOPED_TRACE(target);
    const http::THttpResponse response = Call("POST", target);
    EXPECT_EQ(response.Status, 503u);
    EXPECT_EQ(response.ContentType, KJson);
    EXPECT_EQ(response.Headers.Get("Retry-After"), std::optional<std::string_view>("3"));
    EXPECT_EQ(response.Body, ErrorBody(503, "Too many calls at once; try again shortly"));
  }
  EXPECT_FALSE(methodRanInside);
  EXPECT_FALSE(endpointRanInside);
  EXPECT_EQ(runnerCalls, 4);
}

TEST_F(TRestServerTest, ServesConcurrentCalls) {
  // A Normalize that takes its time widens the window between reading and writing a record.
  FServer.RegisterTable(TTableAccess{"slowsession", "ContentSession",
                                     [](const json& body) {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                       return ordered_json(body);
                                     },
                                     nullptr});
  // slowsession is a second name over the same stored table, so record 1 created here is the one
  // every thread PUTs.
  ASSERT_EQ(Call("POST", "/scrivana/contentsession", "{}").Status, 201u);
  // 8 threads of 20 rounds give 160 Echo calls and 160 PUTs.
  constexpr int KThreads = 8;
  constexpr int KRounds = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < KThreads; ++t)
    threads.emplace_back([this, t] {
      for (int round = 0; round < KRounds; ++round) {
        const std::string name = std::to_string(t) + "-" + std::to_string(round);
        // Each Echo must return its own round and name, showing concurrent calls do not see one
        // another's arguments.
        const http::THttpResponse echo =
            Call("GET", "/scrivana/Probe.Echo?count=" + std::to_string(round) + "&name=" + name);
        EXPECT_EQ(echo.Body, R"({"result":[)" + std::to_string(round) + R"(,0,false,")" + name +
                                 R"(",{},[],null]})");
        // Each thread changes its own member of one shared record; none may be lost.
        const http::THttpResponse put =
            Call("PUT", "/scrivana/slowsession/1",
                 "{\"m" + std::to_string(t) + "\":" + std::to_string(round) + "}");
        EXPECT_EQ(put.Status, 200u);
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  // Each thread's last PUT set its member to 19; a lost update would leave an earlier round or the
  // default -1.
  const ordered_json stored = *FStore.Get("ContentSession", 1);
  for (int t = 0; t < KThreads; ++t)
    EXPECT_EQ(stored.value("m" + std::to_string(t), -1), KRounds - 1) << stored.dump();
}

// A "Service.method" endpoint reads its own body (a multipart upload is no argument array): it
// answers that URL in both forms instead of the service, whose other methods stay as they were.
TEST_F(TRestServerTest, ADottedEndpointAnswersInPlaceOfAMethod) {
  // The dotted name sits under a service that already exists.
  FServer.RegisterEndpoint("VersionManager.Upload", [this](TEndpointContext& context) {
    FEndpointUri = std::string(context.Uri);
    context.Json(200, R"({"read":"own body"})");
  });
  struct TCase {
    std::string target;
    std::string body;
    unsigned status;
    std::string answer;
  };
  // The endpoint accepts a body that is no JSON array and a name in any case, while the service's
  // real method and its unknown-method error stay unchanged.
  const TCase cases[] = {
      {"/scrivana/VersionManager.Upload", "--b\r\nnot json", 200, R"({"read":"own body"})"},
      {"/scrivana/versionmanager.upload?x", "", 200, R"({"read":"own body"})"},
      {"/scrivana/VersionManager.protocolVersion", "[]", 200, R"({"result":["1.8.0"]})"},
      {"/scrivana/VersionManager.Missing", "[]", 404,
       ErrorBody(404, "Unknown method \"Missing\" of service VersionManager")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target);
    const http::THttpResponse response = Call("POST", c.target, c.body);
    EXPECT_EQ(response.Status, c.status);
    EXPECT_EQ(response.Body, c.answer);
  }
  const auto handler = [](TEndpointContext&) {};
  // Registering the name twice, leaving either side of the dot empty, using more than one dot or a
  // slash all throw.
  for (const char* name : {"VersionManager.Upload", ".Upload", "VersionManager.", "A.b.c", "A.b/c"})
    EXPECT_THROW(FServer.RegisterEndpoint(name, handler), std::invalid_argument) << name;
  // Its runner is its own, not a method's.
  int ran = 0;
  // After one upload and one protocolVersion call the runner ran once, so it applies to the
  // endpoint alone.
  FServer.SetCallRunner("VersionManager.Upload", [&](const std::function<void()>& call) {
    ++ran;
    call();
  });
  EXPECT_EQ(Call("POST", "/scrivana/VersionManager.Upload", "").Status, 200u);
  EXPECT_EQ(Call("POST", "/scrivana/VersionManager.protocolVersion", "[]").Status, 200u);
  EXPECT_EQ(ran, 1);
}

} // namespace
} // namespace scrivana::rest

namespace scrivana::rest {
namespace {

// The caller the guard names, the peer, the user agent and a trusted proxy's X-Forwarded-For
// reach the call as its context, for service methods, record REST and endpoints alike; no call
// sees another's context and none is left behind once a call is over.
TEST(TCallContextTest, TheRouterHandsEachCallItsCallerAndWhereItCameFrom) {
  // A server of its own, so the guard and trusted proxy set here are kept apart from the
  // fixture's.
  store::testing::TTempFolder folder;
  store::TObjectStore store{store::testing::TestTables(), folder.Path() / "scrivana.json"};
  TRestServer server{"scrivana", store};
  // Keeps a copy of the context the running handler saw, or nothing when it saw none.
  std::optional<TCallContext> seen;
  const auto record = [&seen] {
    // CurrentCall gives the running call's context, or null outside a call, as checked after every
    // Handle.
    const TCallContext* call = CurrentCall();
    seen = call ? std::optional(*call) : std::nullopt;
  };
  server.RegisterService(TServiceInfo{"Probe", {{"Who", {}, [&](const json&) {
                                                   record();
                                                   return TCallResult{"[]", std::nullopt};
                                                 }}}});
  server.RegisterEndpoint("who", [&](TEndpointContext& context) {
    record();
    context.Json(200, "{}");
  });
  server.RegisterTable(TTableAccess{"device", "Device",
                                    [&](const json& body) {
                                      record();
                                      return ordered_json(body);
                                    },
                                    nullptr});
  // A bearer of nobody is refused with 401 and any other Authorization names the caller; without
  // one the context keeps its defaults, which the open-call case expects to read "open".
  server.SetCallGuard([](const http::THttpRequest& request, const TCallTarget&,
                         TCallContext& call) -> std::optional<TRefusal> {
    if (request.Header("Authorization") == "Bearer nobody")
      return TRefusal{401, "no"};
    if (!request.Header("Authorization").empty()) {
      call.CallerSide = "client";
      call.CallerName = "front-desk";
    }
    return std::nullopt;
  });
  // Only this peer's X-Forwarded-For is taken; from other peers the header is dropped and
  // ForwardedFor stays empty.
  server.SetTrustedProxies({"10.0.0.2"});

  struct TCase {
    const char* what;
    std::string method, target, peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> side, name, forwarded;
    std::string agent;
  };
  // Authorization, User-Agent and X-Forwarded-For sent together.
  const std::vector<std::pair<std::string, std::string>> keyed = {
      {"Authorization", "Bearer k"},
      {"User-Agent", "curl/7.88"},
      {"X-Forwarded-For", "203.0.113.9"}};
  // A named caller from an untrusted peer gets no forward; the same through the trusted proxy gets
  // one; an open endpoint call keeps the defaults; record REST reaches Normalize with the same
  // context; and a refused call answers 401 with no handler run.
  const TCase cases[] = {
      {"a named caller", "POST", "/scrivana/Probe.Who", "127.0.0.1", keyed, "client", "front-desk",
       "", "curl/7.88"},
      {"through a trusted proxy", "POST", "/scrivana/Probe.Who", "10.0.0.2", keyed, "client",
       "front-desk", "203.0.113.9", "curl/7.88"},
      {"an open call",
       "GET",
       "/scrivana/who",
       "10.0.0.3",
       {{"X-Forwarded-For", "1.2.3.4"}},
       "open",
       "open",
       "",
       ""},
      {"record REST", "POST", "/scrivana/device", "10.0.0.2", keyed, "client", "front-desk",
       "203.0.113.9", "curl/7.88"},
      {"a refused call runs nothing",
       "POST",
       "/scrivana/Probe.Who",
       "10.0.0.2",
       {{"Authorization", "Bearer nobody"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    seen.reset();
    // POST sends {} for the table; Probe's body below becomes an empty argument array since Who
    // takes none.
    http::THttpRequest request{c.method, c.target, c.headers, c.method == "POST" ? "{}" : "",
                               c.peer};
    if (c.target.find("Probe") != std::string::npos && c.method == "POST")
      request.Body = "[]";
    http::THttpResponse response;
    server.Handle(request, response);
    // No context outlives its call, including a refused one.
    EXPECT_EQ(CurrentCall(), nullptr);
    // A case without a side is the refused one.
    if (!c.side) {
      EXPECT_EQ(response.Status, 401u);
      EXPECT_FALSE(seen.has_value());
      continue;
    }
    ASSERT_TRUE(seen.has_value()) << response.Body;
    EXPECT_EQ(seen->CallerSide, *c.side);
    EXPECT_EQ(seen->CallerName, *c.name);
    EXPECT_EQ(seen->Peer, c.peer);
    EXPECT_EQ(seen->ForwardedFor, *c.forwarded);
    EXPECT_EQ(seen->UserAgent, c.agent);
  }
}

// The observer is told once per guarded call with the target name, the final status, whether the
// guard refused, the error class, the caller the guard named, and whether inputs were read.
TEST_F(TRestServerTest, TellsTheObserverHowEveryGuardedCallEnded) {
  struct TSeen {
    std::string name;
    TCallOutcome outcome;
    std::string caller;
    bool sawInputs = false;
  };
  std::vector<TSeen> seen;
  // Any target containing refuse gets 403; every other call is given a caller name.
  FServer.SetCallGuard([](const http::THttpRequest& request, const TCallTarget&,
                          TCallContext& call) -> std::optional<TRefusal> {
    if (request.Target.find("refuse") != std::string::npos)
      return TRefusal{403, "no"};
    call.CallerName = "front-desk";
    return std::nullopt;
  });
  FServer.SetCallObserver([&seen](const http::THttpRequest&, const TCallTarget& target,
                                  const TCallContext& call, const TCallOutcome& outcome) {
    // Inputs are set only for Probe calls, showing record and endpoint targets carry none.
    seen.push_back({target.Name, outcome, call.CallerName, target.Inputs != nullptr});
  });
  struct TCase {
    std::string method, target, body;
    std::string name;
    unsigned status;
    bool refused;
    std::string errorClass;
  };
  // The error class is the service error's class, EArgumentError for argument errors, Exception
  // for standard exceptions, and empty for a custom 500 or a 404 with no exception; a refused call
  // keeps the default caller "open" because the guard returned before naming it.
  const TCase cases[] = {
      {"POST", "/scrivana/Probe.Fail", R"(["service"])", "Probe.Fail", 500, false,
       "InvalidSessionException"},
      {"POST", "/scrivana/Probe.Fail", R"(["argument"])", "Probe.Fail", 400, false,
       "EArgumentError"},
      {"POST", "/scrivana/Probe.Fail", R"(["std"])", "Probe.Fail", 500, false, "Exception"},
      {"POST", "/scrivana/Probe.Answer", R"(["status"])", "Probe.Answer", 500, false, ""},
      {"POST", "/scrivana/Probe.Answer?refuse", R"(["out"])", "Probe.Answer", 403, true, ""},
      {"POST", "/scrivana/Probe.Answer", R"(["out"])", "Probe.Answer", 200, false, ""},
      {"GET", "/scrivana/device/99", "", "device", 404, false, ""},
      {"GET", "/scrivana/static/error", "", "static", 404, false, ""},
      {"GET", "/scrivana/static/throw", "", "static", 500, false, "Exception"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    seen.clear();
    const http::THttpResponse response = Call(c.method, c.target, c.body);
    EXPECT_EQ(response.Status, c.status);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, c.name);
    EXPECT_EQ(seen[0].outcome.Status, c.status);
    EXPECT_EQ(seen[0].outcome.Refused, c.refused);
    EXPECT_EQ(seen[0].outcome.ErrorClass, c.errorClass);
    EXPECT_EQ(seen[0].caller, c.refused ? "open" : "front-desk");
    EXPECT_EQ(seen[0].sawInputs, c.name.starts_with("Probe."));
  }
  // Arguments that cannot be read never reach the guard, so the observer is not told either.
  seen.clear();
  // Malformed arguments are refused before the guard runs, so the observer hears nothing.
  Call("POST", "/scrivana/Probe.Fail", "[1,");
  EXPECT_TRUE(seen.empty());
}

// An observer that throws is reported through the failure reporter, while the answer already built
// goes out unchanged.
TEST_F(TRestServerTest, AnObserverThatThrowsLeavesTheAnswerAsItWas) {
  std::vector<std::string> reported;
  FServer.SetFailureReporter([&reported](const http::THttpRequest&, std::string_view what) {
    reported.emplace_back(what);
  });
  FServer.SetCallObserver([](const http::THttpRequest&, const TCallTarget&, const TCallContext&,
                             const TCallOutcome&) { throw std::runtime_error("trail full"); });
  const http::THttpResponse response = Call("POST", "/scrivana/Probe.Answer", R"(["out"])");
  EXPECT_EQ(response.Status, 200u);
  EXPECT_EQ(response.Body, R"({"result":[[1,2],true]})");
  EXPECT_EQ(reported, std::vector<std::string>{"trail full"});
}

} // namespace
} // namespace scrivana::rest
