/*
 * Tests request logging in two parts: THttpServerRequestLogRecord, which holds one request and its
 * response, writes them as a compact JSON element and has secrets masked by MaskSecrets, and
 * TRequestLog, which appends such elements to one JSON array in a file. The record tests build
 * requests with Request and compare exact JSON text or parsed fields. The log tests work in a
 * temporary folder and read the file back after each Append. Together they fix the element layout,
 * how bytes that are not UTF-8 are written, which URLs and members are masked, how an existing,
 * damaged or vanished file is taken up, and that concurrent appends lose nothing.
 */
#include "host/request_log.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace scrivana {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds a request holding only what the record reads, with the headers kept in the order given.
http::THttpRequest Request(std::string method, std::string target, std::string body,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::THttpRequest request;
  request.Method = std::move(method);
  request.Target = std::move(target);
  request.Body = std::move(body);
  request.Headers = std::move(headers);
  return request;
}

TEST(RequestLogRecordTest, WritesTheElementLayoutCompactly) {
  THttpServerRequestLogRecord record(
      Request("POST", "/scrivana/x?a=1", "[1,\"two\"]",
              {{"Host", "h"}, {"Content-Type", "application/json"}}));
  http::THttpResponse response;
  response.Status = 200;
  response.ContentType = "application/json; charset=UTF-8";
  response.Headers.Add("Server-InternalState", "3");
  response.Headers.Add("CacheControl", "no-cache");
  response.Body = "{\"result\":[]}";
  record.CopyResponse(response);
  // Headers are joined with CR LF in the order they were added; the request's contentType is taken
  // from its Content-Type header, while the response's contentType is its own field and stays out
  // of customHeaders.
  EXPECT_EQ(
      record.ToJson(200),
      R"({"request":{"method":"POST","url":"/scrivana/x?a=1","headers":"Host: h\r\nContent-Type: application/json","content":"[1,\"two\"]","contentType":"application/json"},)"
      R"("response":{"status":200,"customHeaders":"Server-InternalState: 3\r\nCacheControl: no-cache","contentType":"application/json; charset=UTF-8","content":"{\"result\":[]}"}})");
}

TEST(RequestLogRecordTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  THttpServerRequestLogRecord record(
      Request("POST", "/x\xff", std::string("%PDF\x00\xe2\x28\xa1", 8)));
  record.OutContent = "caf\xc3\xa9 \xc3";
  const json element = json::parse(record.ToJson(0));
  EXPECT_EQ(element["request"]["url"], "/x\xef\xbf\xbd");
  EXPECT_EQ(element["request"]["content"], std::string("%PDF\x00\xef\xbf\xbd(\xef\xbf\xbd", 12));
  EXPECT_EQ(element["response"]["content"], "caf\xc3\xa9 \xef\xbf\xbd");
  // No response was copied into the record, so the status written is the 0 passed to ToJson.
  EXPECT_EQ(element["response"]["status"], 0);
}

TEST(RequestLogRecordTest, MasksEverySecretAndNothingElse) {
  struct TCase {
    std::string method;
    std::string url;
    std::string body;
    std::string maskedUrl;
    std::string maskedBody;
  };
  // An empty maskedUrl means the URL must stay as sent. A body that cannot be parsed is replaced
  // whole by ***, and an empty body stays empty. Only the exact device table name is masked, in
  // any letter case, and plural names are not. Query names are matched after percent-decoding but
  // kept as sent, while the array form in the query is written decoded.
  const TCase cases[] = {
      // Device records, any letter case of the table and of the member.
      {"POST", "/scrivana/device", R"({"GUID":"{A}","pairingPass":1234,"name":"Tab"})", "",
       R"({"GUID":"{A}","pairingPass":"***","name":"Tab"})"},
      {"PUT", "/scrivana/Device/12", R"({"PairingPass":"1234"})", "", R"({"PairingPass":"***"})"},
      {"PUT", "/SCRIVANA/device/12", R"({"pairingPass":"1234"})", "", R"({"pairingPass":"***"})"},
      {"POST", "/scrivana/device", R"({"pairingPass":12,)", "", "***"},
      {"POST", "/scrivana/device", "", "", ""},
      {"POST", "/scrivana/devices", R"({"pairingPass":1})", "", R"({"pairingPass":1})"},
      // Pair: the second argument of the array, both URL forms, body and query.
      {"POST", "/scrivana/DeviceManager.Pair", R"(["{A}",1234,"inst"])", "",
       R"(["{A}","***","inst"])"},
      {"POST", "/scrivana/devicemanager/pair", R"(["{A}",1234,"inst"])", "",
       R"(["{A}","***","inst"])"},
      {"POST", "/scrivana/DeviceManager.Pair", R"({"DeviceId":"{A}","PairingPass":1234})", "",
       R"({"DeviceId":"{A}","PairingPass":"***"})"},
      {"POST", "/scrivana/DeviceManager.Pair", "[\"{A}\",1234", "", "***"},
      {"GET", "/scrivana/DeviceManager.Pair?DeviceId=%7BA%7D&pairingpass=1234&InstanceId=i", "",
       "/scrivana/DeviceManager.Pair?DeviceId=%7BA%7D&pairingpass=***&InstanceId=i", ""},
      {"GET", "/scrivana/DeviceManager.Pair?Pairing%50ass=1234", "",
       "/scrivana/DeviceManager.Pair?Pairing%50ass=***", ""},
      {"GET", "/scrivana/DeviceManager.Pair?[%22{A}%22,1234,%22i%22]", "",
       R"(/scrivana/DeviceManager.Pair?["{A}","***","i"])", ""},
      {"GET", "/scrivana/DeviceManager.Pair?[%22{A}%22,12", "", "/scrivana/DeviceManager.Pair?***",
       ""},
      // Other calls keep their arguments.
      {"POST", "/scrivana/DeviceManager.PairNoPass", R"(["{A}","inst"])", "", R"(["{A}","inst"])"},
      {"GET", "/scrivana/SessionManager.Patients?PairingPass=1", "", "", ""},
      {"POST", "/other/device", R"({"pairingPass":1})", "", R"({"pairingPass":1})"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.url + " " + c.body);
    THttpServerRequestLogRecord record(Request(c.method, c.url, c.body));
    // MaskSecrets is given the root name, so only URLs under that root are looked at:
    // /other/device keeps its body.
    MaskSecrets("scrivana", record);
    EXPECT_EQ(record.URL, c.maskedUrl.empty() ? c.url : c.maskedUrl);
    EXPECT_EQ(record.InContent, c.maskedBody);
  }
}

// A device body nested 100,000 deep once ran the masking walk off the stack; past the depth
// every JSON reader keeps to, it is masked whole like any body that is not JSON.
TEST(RequestLogRecordTest, MasksABodyNestedTooDeepWhole) {
  // Puts the object holding pairingPass inside depth levels of arrays.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + R"({"pairingPass":1})" + std::string(depth, ']');
  };
  THttpServerRequestLogRecord deep(Request("POST", "/scrivana/device", nested(100000)));
  deep.OutContent = nested(100000);
  // At 100,000 levels the request body is taken as not JSON and masked whole, while response
  // content that cannot be parsed is left as it was.
  MaskSecrets("scrivana", deep);
  EXPECT_EQ(deep.InContent, "***");
  EXPECT_EQ(deep.OutContent, nested(100000)) << "an answer that is not JSON stays";

  // 500 levels is within the limit, so the walk reaches the member and masks only its value.
  THttpServerRequestLogRecord within(Request("POST", "/scrivana/device", nested(500)));
  MaskSecrets("scrivana", within);
  EXPECT_EQ(within.InContent,
            std::string(500, '[') + R"({"pairingPass":"***"})" + std::string(500, ']'));
}

TEST(RequestLogRecordTest, MasksDeviceAnswersToo) {
  THttpServerRequestLogRecord record(Request("GET", "/scrivana/device", ""));
  // Every element of a device answer array is masked, and elements without the member are left as
  // they are.
  record.OutContent = R"([{"ID":1,"pairingPass":5},{"ID":2}])";
  MaskSecrets("scrivana", record);
  EXPECT_EQ(record.OutContent, R"([{"ID":1,"pairingPass":"***"},{"ID":2}])");
}

// Each test gets its own temporary folder; File is the log's path and Text reads that file back
// whole.
class TRequestLogTest : public ::testing::Test {
protected:
  std::filesystem::path File() const { return FFolder / "requests.log"; }
  std::string Text() const { return FFolder.Read("requests.log"); }
  test::TTempFolder FFolder;
};

TEST_F(TRequestLogTest, KeepsOneJsonArrayAcrossAppendsAndRestarts) {
  {
    TRequestLog log(File());
    EXPECT_FALSE(std::filesystem::exists(File())); // nothing until the first request
    log.Append(R"({"a":1})");
    EXPECT_EQ(Text(), R"([{"a":1}])");
    log.Append(R"({"b":2})");
    EXPECT_EQ(Text(), R"([{"a":1},{"b":2}])");
  }
  // A second TRequestLog on the same file carries on with the array instead of starting a new one.
  TRequestLog again(File());
  again.Append(R"({"c":3})");
  EXPECT_EQ(Text(), R"([{"a":1},{"b":2},{"c":3}])");
}

TEST_F(TRequestLogTest, StartsFromWhatTheFileHolds) {
  struct TCase {
    std::string before;
    std::string after;
  };
  // An empty file or an empty array starts the array afresh. Whitespace before the closing bracket
  // is kept, and whatever follows the bracket, such as a trailing newline, is dropped before the
  // new element goes in.
  const TCase cases[] = {
      {"", R"([{"n":1}])"},
      {"[]", R"([{"n":1}])"},
      {"[ ]\r\n", R"([ {"n":1}])"},
      {R"([{"a":1}])"
       "\n",
       R"([{"a":1},{"n":1}])"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.before);
    FFolder.Write("requests.log", c.before);
    TRequestLog log(File());
    log.Append(R"({"n":1})");
    EXPECT_EQ(Text(), c.after);
  }
}

TEST_F(TRequestLogTest, AFileCutShortIsKeptAsideAndANewOneStarted) {
  // The array is cut off in the middle of an element, so it cannot be appended to; the log moves
  // it aside under a name starting with requests.log.damaged- and starts a new array.
  FFolder.Write("requests.log", R"([{"a":1},{"b":)");
  TRequestLog log(File());
  log.Append(R"({"n":1})");
  EXPECT_EQ(Text(), R"([{"n":1}])");
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(FFolder.Path())) {
    // Only the prefix is checked, since this test does not fix the rest of the aside name.
    if (entry.path().filename().string().rfind("requests.log.damaged-", 0) == 0) {
      aside.push_back(test::ReadFile(entry.path()));
    }
  }
  EXPECT_EQ(aside, std::vector<std::string>{R"([{"a":1},{"b":)"});
}

TEST_F(TRequestLogTest, FollowsAFileEmptiedOrRemovedWhileOpen) {
  TRequestLog log(File());
  log.Append(R"({"a":1})");
  // Emptying the file under an open log makes the next Append start a new array instead of writing
  // after the old end; removing the file likewise has it made again.
  FFolder.Write("requests.log", "");
  log.Append(R"({"b":2})");
  EXPECT_EQ(Text(), R"([{"b":2}])");
  std::filesystem::remove(File());
  log.Append(R"({"c":3})");
  EXPECT_EQ(Text(), R"([{"c":3}])");
}

// Eight writers of 250 entries each. The padding grows with i, so entries differ in length. The
// file must parse as one array of all 2000 entries.
TEST_F(TRequestLogTest, LosesNothingUnderConcurrentWriters) {
  constexpr int Threads = 8;
  constexpr int PerThread = 250;
  {
    TRequestLog log(File());
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
      writers.emplace_back([&log, t] {
        for (int i = 0; i < PerThread; ++i) {
          log.Append(json{{"t", t}, {"i", i}, {"pad", std::string(100 + i, 'x')}}.dump());
        }
      });
    }
    for (auto& writer : writers) {
      writer.join();
    }
  }
  const json all = json::parse(Text());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(Threads * PerThread));
  // next[t] holds the i expected next from writer t, so any entry out of order fails.
  std::vector<int> next(Threads, 0);
  for (const auto& element : all) {
    const int t = element["t"];
    EXPECT_EQ(element["i"], next[t]++) << "a writer's entries are in the order it wrote them";
  }
}

TEST_F(TRequestLogTest, AFolderThatIsMissingLosesTheEntryWithoutThrowing) {
  // The parent folder does not exist yet: Append must swallow the failure and lose that entry,
  // then write normally once the folder exists.
  TRequestLog log(FFolder / "missing/requests.log");
  EXPECT_NO_THROW(log.Append(R"({"a":1})"));
  std::filesystem::create_directory(FFolder / "missing");
  log.Append(R"({"b":2})");
  EXPECT_EQ(FFolder.Read("missing/requests.log"), R"([{"b":2}])");
}

} // namespace
} // namespace scrivana
