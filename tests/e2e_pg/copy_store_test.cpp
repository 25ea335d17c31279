#include "e2e/service_fixture.h"
#include "support/http_client.h"
#include "support/network.h"
#include "support/pg_cluster.h"
#include "support/service_process.h"
#include "support/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sstream>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string KGuid = "{5A1B2C3D-4E5F-4061-8273-849596A7B8C9}";
const std::string KGoneGuid = "{6B2C3D4E-5F60-4172-9384-95A6B7C8D9EA}";
const std::string KLaterGuid = "{7C3D4E5F-6071-4283-A495-A6B7C8D9EAFB}";
constexpr std::uint32_t KPass = 4711;

constexpr char KConsentDefinition[] = R"(<form template="consent.rtm">
  <tab><field name="consent" type="boolean" title="I consent"/></tab>
</form>)";

// Every file under the folder with its bytes.
std::map<std::string, std::string> Contents(const stdfs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[stdfs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
  return files;
}

// The data of every table and the sequences' values, as pg_dump writes them, without its
// \restrict lines, whose key is new in every dump.
std::string DatabaseDump(const std::string& url) {
  const TRunResult dump =
      RunProgram("/usr/lib/postgresql/15/bin/pg_dump", {"--data-only", "--no-owner", "-d", url});
  EXPECT_EQ(dump.Exit.Code, 0) << dump.Stderr;
  std::istringstream lines(dump.Stdout);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("\\restrict") && !line.starts_with("\\unrestrict"))
      kept += line + "\n";
  return kept;
}

TRunResult CopyStore(const stdfs::path& app, const std::string& url) {
  return RunProgram(ServiceProgram(), {"--copy-store", "--app-dir", app.string(), "--to", url},
                    std::chrono::seconds(120));
}

// A practice's application folder on the file store, filled by a real service: a tablet paired
// (its pass spent), a session with a form bound to it and filled, a second device registered and
// deleted, so that the file store's next device ID lies past its highest.
class CopyStoreTest : public ::testing::Test {
protected:
  CopyStoreTest() : FPort(FreeLoopbackPort()) {}

  void ConfigureFileStore(const TTempFolder& app) {
    app.Write("scrivanalink.cfg",
              "Port=" + std::to_string(FPort) + "\r\nPublicationFolder=publication\r\n");
  }

  void Start(const TTempFolder& app) {
    FService = std::make_unique<TChildProcess>(
        ServiceProgram(), std::vector<std::string>{"--app-dir", app.Path().string()},
        FOutput.Path());
    ASSERT_TRUE(FService->WaitUntilListening(FPort)) << FService->Stderr();
    FClient = std::make_unique<THttpTestClient>(FPort);
  }

  void Stop() {
    FClient.reset();
    const auto exit = FService->Stop(SIGTERM);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->Code, 0) << FService->Stderr();
    FService.reset();
  }

  json Result(const std::string& path, const json& args) {
    const THttpAnswer answer = FClient->Post("/scrivana/" + path, args.dump());
    EXPECT_EQ(answer.Status, 200) << path << ": " << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body).at("result") : json();
  }

  std::int64_t RegisterDevice(const std::string& guid) {
    const THttpAnswer answer =
        FClient->Post("/scrivana/device",
                      json{{"GUID", guid}, {"name", "Tablet"}, {"pairingPass", KPass}}.dump());
    EXPECT_EQ(answer.Status, 201) << answer.Body;
    return answer.Status == 201 ? json::parse(answer.Body).at("ID").get<std::int64_t>() : 0;
  }

  json Trail() {
    const THttpAnswer answer =
        FClient->Post("/scrivana/SessionManager.GetAuditTrail", json{FSid}.dump());
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body).at("events") : json::array();
  }

  json Get(const std::string& path) {
    const THttpAnswer answer = FClient->Get("/scrivana/" + path);
    EXPECT_EQ(answer.Status, 200) << path << ": " << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body) : json();
  }

  // What the practice and the tablet read of the walk-through's records.
  json Answers() {
    return {{"devices", Get("device")},
            {"sessions", Get("contentsession")},
            {"data", Result("SessionManager.GetData", {FSid})},
            {"bound", Result("SessionManager.GetSession", {KGuid})}};
  }

  void WalkThrough(const TTempFolder& app) {
    ConfigureFileStore(app);
    app.Write("exchange/FormDefs/consent.xml", KConsentDefinition);
    Start(app);
    ASSERT_GT(RegisterDevice(KGuid), 0);
    ASSERT_EQ(Result("DeviceManager.Pair", {KGuid, KPass, "tablet-app"}), json::array({true}));
    const json sid = Result("SessionManager.create", DemoSessionArguments());
    ASSERT_TRUE(sid.is_array());
    FSid = sid[0].get<std::uint32_t>();
    const json form = {{"ClassName", "TCPContentForm"},
                       {"id", "consent"},
                       {"displayName", "Consent"},
                       {"mediaType", "application/xml"},
                       {"isBuiltIn", false}};
    Result("ContentManager.AddForm", {FSid, 0, form, json::object()});
    ASSERT_EQ(Result("SessionManager.BindDevice", {FSid, KGuid}), json::array({true}));
    ASSERT_EQ(Result("SessionManager.PutData", {KGuid, 0, "consent", {{"consent", "true"}}}),
              json::array({json::array()}));
    FGoneId = RegisterDevice(KGoneGuid);
    ASSERT_EQ(FClient->Send("DELETE", "/scrivana/device/" + std::to_string(FGoneId)).Status, 200);
    FBefore = Answers();
    FTrailBefore = Trail();
    Stop();
  }

  TTempFolder FApp;
  TTempFolder FOutput;
  std::uint16_t FPort;
  std::unique_ptr<TChildProcess> FService;
  std::unique_ptr<THttpTestClient> FClient;
  std::uint32_t FSid = 0;
  std::int64_t FGoneId = 0;
  json FBefore;
  json FTrailBefore;
};

TEST_F(CopyStoreTest, AServiceOnTheCopyAnswersTheSameSessionAndTheFolderStaysAsItWas) {
  ASSERT_NO_FATAL_FAILURE(WalkThrough(FApp));
  const auto folderBefore = Contents(FApp.Path());
  const std::string url = SharedPgCluster().CreateDatabase();

  const TRunResult copied = CopyStore(FApp.Path(), url);
  ASSERT_EQ(copied.Exit.Code, 0) << copied.Stdout << copied.Stderr;
  EXPECT_EQ(copied.Stderr, "");
  for (const std::string line : {"Device: 1 record copied", "ContentSession: 1 record copied",
                                 "AuditTrail: ", "AuditEvent: ", "\nFiles: "})
    EXPECT_THAT(copied.Stdout, HasSubstr(line));
  EXPECT_THAT(copied.Stdout, HasSubstr("Device: 1 record copied to host " +
                                       SharedPgCluster().SocketFolder().string()));
  // The deleted device's ID is never given again.
  EXPECT_THAT(copied.Stdout, HasSubstr("next ID " + std::to_string(FGoneId + 1)));
  EXPECT_THAT(copied.Stdout, HasSubstr("of the session and publication folders copied to host"));
  EXPECT_EQ(Contents(FApp.Path()), folderBefore);
  // The tablet's publication as the file store held it.
  std::string publication;
  for (const auto& entry : stdfs::recursive_directory_iterator(FApp / "publication"))
    if (entry.path().filename() == "contents.xml")
      publication = ReadFile(entry.path());
  ASSERT_FALSE(publication.empty());

  FApp.Write("scrivanalink.cfg", "Port=" + std::to_string(FPort) +
                                     "\r\nStore=postgresql\r\nDatabaseURL=" + url + "\r\n");
  Start(FApp);
  EXPECT_EQ(Answers(), FBefore);
  // Served from the database now, by the service's publication endpoint.
  const THttpAnswer served = FClient->Get("/scrivana/publication/" + KGuid + "/0/contents.xml");
  EXPECT_EQ(served.Status, 200);
  EXPECT_EQ(served.Body, publication);
  // The trail goes on where it was: its earlier events and their chain are the copied ones.
  const json trail = Trail();
  ASSERT_FALSE(FTrailBefore.empty());
  ASSERT_GE(trail.size(), FTrailBefore.size());
  for (std::size_t i = 0; i < FTrailBefore.size(); ++i)
    EXPECT_EQ(trail[i], FTrailBefore[i]) << "event " << i;
  // The tablet's pass stays spent, and a new device gets an ID none had before.
  EXPECT_EQ(Result("DeviceManager.Pair", {KGuid, KPass, "other-app"}), json::array({false}));
  EXPECT_GT(RegisterDevice(KLaterGuid), FGoneId);
  EXPECT_EQ(Result("SessionManager.PutData", {KGuid, 0, "consent", {{"consent", "false"}}}),
            json::array({json::array()}));
  Stop();
  // The file store stays as the copy left it: the service on the database never opens it.
  EXPECT_EQ(ReadFile(FApp / "scrivana.json"), folderBefore.at("scrivana.json"));
}

TEST_F(CopyStoreTest, ADatabaseThatHoldsRecordsIsRefusedAndLeftAsItWas) {
  ASSERT_NO_FATAL_FAILURE(WalkThrough(FApp));
  const std::string url = SharedPgCluster().CreateDatabase();
  ASSERT_EQ(CopyStore(FApp.Path(), url).Exit.Code, 0);
  const std::string dump = DatabaseDump(url);
  ASSERT_THAT(dump, HasSubstr(KGuid));

  TTempFolder other;
  ConfigureFileStore(other);
  Start(other);
  RegisterDevice(KLaterGuid);
  Stop();
  const auto folderBefore = Contents(other.Path());
  const TRunResult refused = CopyStore(other.Path(), url);
  EXPECT_EQ(refused.Exit.Code, 1);
  EXPECT_EQ(refused.Stdout, "");
  EXPECT_EQ(refused.Stderr, "ScrivanaLinkService: --copy-store: the database already holds "
                            "records of Device; nothing was copied, the database is left as it "
                            "was\n");
  EXPECT_EQ(DatabaseDump(url), dump);
  EXPECT_EQ(Contents(other.Path()), folderBefore);
}

// Each failure is one line on stderr, exit status 1 (2 for a command line that does not read),
// and neither the folder nor a password shows up anywhere.
TEST_F(CopyStoreTest, FailuresSayWhyOnOneLineAndChangeNothing) {
  ConfigureFileStore(FApp);
  Start(FApp);
  RegisterDevice(KGuid);
  Stop();
  const auto folderBefore = Contents(FApp.Path());
  TTempFolder empty;
  const std::string nowhere = (FOutput / "no-server").string();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--copy-store", "--app-dir", FApp.Path().string(), "--to",
        "host=" + nowhere + " dbname=practice user=scrivana password=Sekr1t-pw"},
       1,
       "practice"},
      {{"--copy-store", "--app-dir", FApp.Path().string(), "--to",
        "postgresql://scrivana:Sekr1t-pw@127.0.0.1:1/practice"},
       1,
       "127.0.0.1"},
      {{"--copy-store", "--app-dir", empty.Path().string(), "--to", "dbname=practice"},
       1,
       "holds no file store (scrivana.json)"},
      {{"--copy-store", "--app-dir", FApp.Path().string()}, 2, "--copy-store needs --to"},
      {{"--app-dir", FApp.Path().string(), "--to", "dbname=practice"}, 2, "--to goes with"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const TRunResult result = RunProgram(ServiceProgram(), c.args, std::chrono::seconds(60));
    EXPECT_EQ(result.Exit.Code, c.status);
    EXPECT_EQ(result.Stdout, "");
    EXPECT_THAT(result.Stderr, HasSubstr(c.says));
    EXPECT_EQ(std::count(result.Stderr.begin(), result.Stderr.end(), '\n'), 1) << result.Stderr;
    EXPECT_THAT(result.Stderr, Not(HasSubstr("Sekr1t")));
  }
  EXPECT_EQ(Contents(FApp.Path()), folderBefore);
}

// While a service runs on the folder, neither a copy of its stores nor a second service on the
// same folder starts: each says so on one line.
TEST_F(CopyStoreTest, AFolderInUseByARunningServiceIsRefused) {
  ConfigureFileStore(FApp);
  Start(FApp);
  RegisterDevice(KGuid);
  const std::vector<std::string> copy = {"--copy-store", "--app-dir", FApp.Path().string(), "--to",
                                         "dbname=practice"};
  const std::vector<std::string> secondService = {"--app-dir", FApp.Path().string()};
  for (const auto& args : {copy, secondService}) {
    SCOPED_TRACE(args.front());
    const TRunResult result = RunProgram(ServiceProgram(), args, std::chrono::seconds(60));
    EXPECT_NE(result.Exit.Code, 0);
    EXPECT_THAT(result.Stderr, HasSubstr("is open in another process"));
    EXPECT_EQ(std::count(result.Stderr.begin(), result.Stderr.end(), '\n'), 1) << result.Stderr;
  }
  EXPECT_EQ(Get("device").size(), 1u) << "the running service is unharmed";
  Stop();
}

} // namespace
} // namespace scrivana::test
