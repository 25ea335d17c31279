#include "e2e/service_fixture.h"
#include "platform/pg/pg_connection.h"
#include "support/http_client.h"
#include "support/network.h"
#include "support/pg_cluster.h"
#include "support/sample_pdf.h"
#include "support/service_process.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <atomic>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <signal.h>
#include <thread>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string KGuid = "{7B2E3C4D-5E6F-4A70-8192-A3B4C5D6E7F8}";

constexpr char KConsentDefinition[] = R"(<form template="consent.rtm">
  <tab><field name="consent" type="boolean" title="I consent"/></tab>
</form>)";

json Form(const std::string& id) {
  return {{"ClassName", "TCPContentForm"},
          {"id", id},
          {"displayName", id},
          {"mediaType", "application/xml"},
          {"isBuiltIn", false}};
}

// Two service instances on one database of the program's cluster, each on its own port and with
// an application folder of its own: they share nothing but the database.
class TwoInstancesTest : public ::testing::Test {
protected:
  TwoInstancesTest() : FUrl(SharedPgCluster().CreateDatabase()) {
    for (int i = 0; i < 2; ++i) {
      FPorts[i] = FreeLoopbackPort();
      FApps[i].Write("scrivanalink.cfg",
                     "Port=" + std::to_string(FPorts[i]) + "\r\nStore=postgresql\r\nDatabaseURL=" +
                         FUrl + "\r\nExchangeFolder=" + (FApps[i] / "exchange").string() +
                         "\r\nPublicationFolder=" + (FApps[i] / "publication").string() +
                         "\r\nCertificatePasswordFile=certificate.pass\r\n");
    }
  }

  // A master form definition, which each instance reads from its own exchange folder.
  void WriteDefinition(const std::string& id, std::string_view text) {
    for (TTempFolder& app : FApps)
      app.Write("exchange/FormDefs/" + id + ".xml", text);
  }

  // Every regular file under the instance's application folder, by relative path.
  std::set<std::string> FilesOf(int instance) {
    std::set<std::string> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(FApps[instance].Path()))
      if (entry.is_regular_file())
        files.insert(entry.path().lexically_relative(FApps[instance].Path()).string());
    return files;
  }

  THttpAnswer GetPublication(int instance, const std::string& guid, const std::string& path) {
    THttpTestClient client(FPorts[instance]);
    return client.Get("/scrivana/publication/" + guid + "/" + path);
  }

  void StartInstance(int i) {
    FInstances[i] = std::make_unique<TChildProcess>(
        ServiceProgram(), std::vector<std::string>{"--app-dir", FApps[i].Path().string()},
        FOutputs[i].Path());
    ASSERT_TRUE(FInstances[i]->WaitUntilListening(FPorts[i])) << FInstances[i]->Stderr();
  }
  void StartBoth() {
    StartInstance(0);
    StartInstance(1);
  }

  static THttpAnswer Call(THttpTestClient& client, const std::string& path, const json& args) {
    return client.Post("/scrivana/" + path, args.dump());
  }
  json Result(int instance, const std::string& path, const json& args) {
    THttpTestClient client(FPorts[instance]);
    const THttpAnswer answer = Call(client, path, args);
    EXPECT_EQ(answer.Status, 200) << path << " on instance " << instance << ": " << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body).at("result") : json();
  }

  std::uint32_t CreateSession(int instance) {
    const json sid = Result(instance, "SessionManager.create", DemoSessionArguments());
    return sid.is_array() ? sid[0].get<std::uint32_t>() : 0;
  }

  // Uploads letter through instance as the document "letter" of the session's first patient.
  void UploadLetter(int instance, std::uint32_t sid, const std::string& letter) {
    THttpTestClient client(FPorts[instance]);
    ASSERT_EQ(
        client.Send("PUT", "/scrivana/contentFile/" + std::to_string(sid) + "/0/letter", letter)
            .Status,
        201);
  }

  // UploadLetter, then the letter added to the patient as a document to sign.
  void AddLetterToSign(int instance, std::uint32_t sid, const std::string& letter) {
    ASSERT_NO_FATAL_FAILURE(UploadLetter(instance, sid, letter));
    Result(instance, "ContentManager.AddPDFToSign",
           {sid,
            0,
            {{"ClassName", "TCPContentPDFToSign"},
             {"id", "letter"},
             {"displayName", "Letter"},
             {"mediaType", "application/pdf"},
             {"SignatureBoxes", json::array()}}});
  }

  std::int64_t RegisterDevice(int instance, const std::string& guid, std::uint32_t pass) {
    THttpTestClient client(FPorts[instance]);
    const THttpAnswer answer = client.Post(
        "/scrivana/device", json{{"GUID", guid}, {"name", "Tablet"}, {"pairingPass", pass}}.dump());
    EXPECT_EQ(answer.Status, 201) << answer.Body;
    return answer.Status == 201 ? json::parse(answer.Body).at("ID").get<std::int64_t>() : 0;
  }

  // The GUIDs of every device either instance lists.
  std::set<std::string> ListedGuids(int instance) {
    THttpTestClient client(FPorts[instance]);
    const THttpAnswer answer = client.Get("/scrivana/device");
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    std::set<std::string> guids;
    if (answer.Status == 200)
      for (const json& device : json::parse(answer.Body))
        guids.insert(device.at("GUID").get<std::string>());
    return guids;
  }

  // Registers devices from threads against both instances until stopped; keeps the GUID of
  // every registration that was answered 201 (acknowledged).
  class TRegistrationStorm {
  public:
    TRegistrationStorm(const std::uint16_t (&ports)[2], int threadsPerInstance) {
      for (int t = 0; t < 2 * threadsPerInstance; ++t)
        FThreads.emplace_back([this, port = ports[t % 2], t] {
          std::unique_ptr<THttpTestClient> client;
          for (int n = 0; !FStop; ++n) {
            if (!client)
              client = std::make_unique<THttpTestClient>(port);
            char guid[40];
            std::snprintf(guid, sizeof guid, "{00000000-0000-4000-8000-%04d%08d}", t, n);
            const THttpAnswer answer =
                client->Post("/scrivana/device", json{{"GUID", guid}, {"name", "T"}}.dump());
            std::lock_guard lock(FMutex);
            ++FStatuses[answer.Status];
            if (answer.Status == 201)
              FAcknowledged.insert(guid);
            else if (answer.Status == 0)
              client.reset(); // the instance went away: a new connection next time
            if (answer.Status == 503 && answer.Header("Retry-After").empty())
              ++FWithoutRetryAfter;
          }
        });
    }
    ~TRegistrationStorm() { Stop(); }
    void Stop() {
      FStop = true;
      for (std::thread& thread : FThreads)
        if (thread.joinable())
          thread.join();
    }
    // "status: count" of every answer, for failure messages.
    std::string Statuses() {
      std::lock_guard lock(FMutex);
      std::string text;
      for (const auto& [status, count] : FStatuses)
        text += std::to_string(status) + ": " + std::to_string(count) + " ";
      return text;
    }
    std::set<std::string> Acknowledged() {
      std::lock_guard lock(FMutex);
      return FAcknowledged;
    }
    int Count(int status) {
      std::lock_guard lock(FMutex);
      return FStatuses[status];
    }
    int WithoutRetryAfter() {
      std::lock_guard lock(FMutex);
      return FWithoutRetryAfter;
    }

  private:
    std::atomic<bool> FStop = false;
    std::mutex FMutex;
    std::set<std::string> FAcknowledged;
    std::map<int, int> FStatuses;
    int FWithoutRetryAfter = 0;
    std::vector<std::thread> FThreads;
  };

  std::string FUrl;
  TTempFolder FApps[2];
  TTempFolder FOutputs[2];
  std::uint16_t FPorts[2] = {0, 0};
  std::unique_ptr<TChildProcess> FInstances[2];
};

TEST_F(TwoInstancesTest, ASessionMadeOnOneIsBoundFilledAndSignedThroughTheOther) {
  TTempFolder keyFolder;
  const TTestCertificate keys = MakeTestCertificate(keyFolder.Path(), "service", "Signer");
  for (TTempFolder& app : FApps) {
    app.Write("scrivana.pfx", ReadFile(keys.Pkcs12));
    app.Write("certificate.pass", keys.Password + "\n");
    app.Write("scrivana.pub.pem", ReadFile(keys.PublicKeyPem));
  }
  WriteDefinition("consent", KConsentDefinition);
  StartBoth();

  const std::uint32_t sid = CreateSession(0);
  ASSERT_NE(sid, 0u);
  const std::int64_t device = RegisterDevice(0, KGuid, 1234);
  ASSERT_NO_FATAL_FAILURE(AddLetterToSign(0, sid, LetterPdf(1)));
  Result(0, "ContentManager.AddForm", {sid, 0, Form("consent"), json::object()});

  EXPECT_EQ(Result(1, "DeviceManager.Pair", {KGuid, 1234, "tablet-app"}), json::array({true}));
  EXPECT_EQ(Result(1, "SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
  EXPECT_EQ(Result(0, "SessionManager.GetSession", {KGuid}), json::array({sid}));
  EXPECT_EQ(Result(1, "SessionManager.PutData", {KGuid, 0, "consent", {{"consent", "true"}}}),
            json::array({json::array()}));
  const std::string boundary = "----scrivana-pg-3c1e";
  const json boxes =
      json::array({{{"field", "Patient"},
                    {"signature", json::array({{{"mx", 0}, {"my", 40}, {"lx", 240}, {"ly", 40}}})},
                    {"position", {{"x", 30}, {"y", 120}}},
                    {"size_pdf", {{"w", 60}, {"h", 20}}},
                    {"size", {{"w", 240}, {"h", 80}}}}});
  THttpTestClient second(FPorts[1]);
  const THttpAnswer signedAnswer = second.Post(
      "/scrivana/signPDF/" + KGuid + "/0/letter",
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"signatures\"\r\n\r\n" +
          boxes.dump() + "\r\n--" + boundary + "--\r\n",
      {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
  EXPECT_EQ(signedAnswer.Status, 200) << signedAnswer.Body;

  // The first instance sees everything the second wrote.
  const json data = Result(0, "SessionManager.GetData", {sid});
  ASSERT_TRUE(data.is_array() && !data.empty());
  EXPECT_EQ(data[0][0].at("Forms")[0].at("Data").at("consent"), "true");
  THttpTestClient first(FPorts[0]);
  const THttpAnswer fetched =
      first.Post("/scrivana/SessionManager.GetSignedPDF", json{sid, 0, "letter"}.dump());
  EXPECT_EQ(fetched.Status, 200) << fetched.Body;
  EXPECT_EQ(fetched.Body.rfind("%PDF", 0), 0u);
  THttpTestClient deviceReader(FPorts[0]);
  EXPECT_EQ(json::parse(deviceReader.Get("/scrivana/device/" + std::to_string(device)).Body)
                .at("InstanceId"),
            "tablet-app");
  // Both instances' calls went into the session's one audit trail, its chain unbroken (a broken
  // one is answered with an error).
  const THttpAnswer trail = second.Post("/scrivana/SessionManager.GetAuditTrail", json{sid}.dump());
  ASSERT_EQ(trail.Status, 200) << trail.Body;
  std::set<std::string> events;
  const json trailJson = json::parse(trail.Body);
  for (const json& event : trailJson.at("events"))
    events.insert(event.at("event").get<std::string>());
  EXPECT_GE(events.size(), 4u) << trail.Body;
}

TEST_F(TwoInstancesTest, APublicationWrittenOnOneIsServedByTheOtherUntilItsSessionGoes) {
  StartBoth();
  WriteDefinition("consent", KConsentDefinition);
  const std::uint32_t sid = CreateSession(0);
  ASSERT_NE(sid, 0u);
  RegisterDevice(0, KGuid, 4321);
  const std::string letter = LetterPdf(1);
  ASSERT_NO_FATAL_FAILURE(AddLetterToSign(0, sid, letter));
  EXPECT_EQ(Result(0, "DeviceManager.Pair", {KGuid, 4321, "tablet-app"}), json::array({true}));
  EXPECT_EQ(Result(0, "SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
  // Written after the binding: the device's copy follows through the other instance too.
  Result(0, "ContentManager.AddForm", {sid, 0, Form("consent"), json::object()});

  for (int instance = 0; instance < 2; ++instance) {
    SCOPED_TRACE("instance " + std::to_string(instance));
    const THttpAnswer contents = GetPublication(instance, KGuid, "0/contents.xml");
    ASSERT_EQ(contents.Status, 200) << contents.Body;
    EXPECT_THAT(contents.Body, ::testing::HasSubstr("<doctosign id=\"letter\""));
    EXPECT_THAT(contents.Body, ::testing::HasSubstr("<form id=\"consent\""));
    const THttpAnswer document = GetPublication(instance, KGuid, "0/letter");
    EXPECT_EQ(document.Status, 200);
    EXPECT_EQ(document.Body, letter);
    EXPECT_EQ(GetPublication(instance, KGuid, "consent.xml").Body, KConsentDefinition);
    EXPECT_EQ(GetPublication(instance, KGuid, "../1/0/contents.xml").Status, 404);
  }
  // Nothing of the session lies in either application folder.
  for (int instance = 0; instance < 2; ++instance)
    for (const std::string& file : FilesOf(instance))
      EXPECT_THAT(file, ::testing::Not(::testing::StartsWith("sessions/"))) << instance;

  // Unbinding on the other instance takes the publication away; deleting the session its files.
  EXPECT_EQ(Result(1, "SessionManager.UnBindDevice", {KGuid}), json::array({true}));
  EXPECT_EQ(GetPublication(0, KGuid, "0/contents.xml").Status, 404);
  pg::TPgConnection database(pg::TPgConnectInfo{FUrl, {}});
  EXPECT_EQ(database.Exec("SELECT count(*) FROM scrivana_files WHERE area = 'device'").Int(0, 0),
            0);
  EXPECT_EQ(Result(1, "SessionManager.delete", {sid}), json::array({true}));
  EXPECT_EQ(database.Exec("SELECT count(*) FROM scrivana_files").Int(0, 0), 0);
  EXPECT_EQ(database.Exec("SELECT count(*) FROM scrivana_file_contents").Int(0, 0), 0)
      << "no content stays without a name";
}

// Record REST deletes a record alone: its files stay until an instance starts.
TEST_F(TwoInstancesTest, FilesWhoseRecordIsGoneAreRemovedByTheNextStart) {
  StartBoth();
  const std::uint32_t kept = CreateSession(0);
  const std::uint32_t dropped = CreateSession(0);
  for (const std::uint32_t sid : {kept, dropped})
    ASSERT_NO_FATAL_FAILURE(UploadLetter(0, sid, LetterPdf(1)));
  THttpTestClient client(FPorts[0]);
  std::map<std::uint32_t, std::string> ids; // SID -> store ID
  for (const json& session : json::parse(client.Get("/scrivana/contentsession").Body))
    ids[session.at("SID").get<std::uint32_t>()] = session.at("ID").dump();
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_EQ(client.Send("DELETE", "/scrivana/contentsession/" + ids[dropped]).Status, 200);
  pg::TPgConnection database(pg::TPgConnectInfo{FUrl, {}});
  const auto files = [&](std::uint32_t sid) {
    return database
        .Exec("SELECT count(*) FROM scrivana_files WHERE area = 'session' AND owner = $1::bigint",
              {ids[sid]})
        .Int(0, 0);
  };
  EXPECT_EQ(files(dropped), 1) << "left until a start";

  ASSERT_TRUE(FInstances[1]->Stop(SIGTERM).has_value());
  StartInstance(1);
  EXPECT_EQ(files(dropped), 0);
  EXPECT_EQ(files(kept), 1);
  EXPECT_THAT(FInstances[1]->Stderr(),
              ::testing::HasSubstr("removed the files of 1 sessions and devices"));
}

TEST_F(TwoInstancesTest, ParallelPostsToOneSessionOverBothInstancesLoseNothing) {
  StartBoth();
  constexpr int KForms = 64;
  for (int i = 0; i < KForms; ++i)
    WriteDefinition("form" + std::to_string(i), KConsentDefinition);
  RegisterDevice(0, KGuid, 1);
  const std::uint32_t sid = CreateSession(1);
  for (int i = 0; i < KForms; ++i)
    Result(i % 2, "ContentManager.AddForm",
           {sid, 0, Form("form" + std::to_string(i)), json::object()});
  ASSERT_EQ(Result(0, "SessionManager.BindDevice", {sid, KGuid}), json::array({true}));

  std::atomic<int> accepted = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < KForms; ++i)
    threads.emplace_back([&, i] {
      THttpTestClient client(FPorts[i % 2]);
      const THttpAnswer answer = Call(client, "SessionManager.PutData",
                                      {KGuid, 0, "form" + std::to_string(i), {{"consent", "1"}}});
      if (answer.Status == 200 && json::parse(answer.Body) == json{{"result", {json::array()}}})
        ++accepted;
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(accepted.load(), KForms);
  for (int instance = 0; instance < 2; ++instance) {
    const json forms = Result(instance, "SessionManager.GetData", {sid})[0][0].at("Forms");
    std::set<std::string> filled;
    for (const json& form : forms)
      if (form.at("Data").value("consent", "") == "true")
        filled.insert(form.at("Name").get<std::string>());
    EXPECT_EQ(filled.size(), static_cast<std::size_t>(KForms)) << "instance " << instance;
  }
}

TEST_F(TwoInstancesTest, OnePairingPassPairsOnceAcrossBothInstances) {
  StartBoth();
  const std::int64_t id = RegisterDevice(0, KGuid, 777);
  constexpr int KCalls = 32;
  std::atomic<int> paired = 0;
  std::atomic<int> answered = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < KCalls; ++i)
    threads.emplace_back([&, i] {
      THttpTestClient client(FPorts[i % 2]);
      const THttpAnswer answer =
          Call(client, "DeviceManager.Pair", {KGuid, 777, "app-" + std::to_string(i)});
      if (answer.Status != 200)
        return;
      ++answered;
      if (json::parse(answer.Body).at("result")[0] == true)
        ++paired;
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(answered.load(), KCalls);
  EXPECT_EQ(paired.load(), 1);
  THttpTestClient client(FPorts[1]);
  const json device = json::parse(client.Get("/scrivana/device/" + std::to_string(id)).Body);
  EXPECT_EQ(device.at("InstanceId").get<std::string>().rfind("app-", 0), 0u);
}

TEST_F(TwoInstancesTest, KillingAnInstanceDuringARegistrationStormLosesNoAcknowledgedWrite) {
  StartBoth();
  TRegistrationStorm storm(FPorts, 4);
  for (int kill = 0; kill < 10; ++kill) {
    std::this_thread::sleep_for(300ms);
    const int victim = kill % 2;
    const auto exit = FInstances[victim]->Stop(SIGKILL);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->Signal, SIGKILL);
    StartInstance(victim);
  }
  std::this_thread::sleep_for(300ms);
  storm.Stop();
  const std::set<std::string> acknowledged = storm.Acknowledged();
  EXPECT_GT(acknowledged.size(), 50u) << "the storm hardly ran: " << storm.Statuses();
  for (int instance = 0; instance < 2; ++instance) {
    const std::set<std::string> listed = ListedGuids(instance);
    std::vector<std::string> lost;
    std::set_difference(acknowledged.begin(), acknowledged.end(), listed.begin(), listed.end(),
                        std::back_inserter(lost));
    EXPECT_THAT(lost, ::testing::IsEmpty()) << "instance " << instance;
  }
}

TEST_F(TwoInstancesTest, ADatabaseRestartAnswers503ThenEverythingResumes) {
  StartBoth();
  TRegistrationStorm storm(FPorts, 2);
  std::this_thread::sleep_for(500ms);
  SharedPgCluster().StopServer();
  std::this_thread::sleep_for(1500ms);
  SharedPgCluster().StartServer();
  const int answeredBefore = storm.Count(201);
  // Both instances take new registrations again without a restart of their own.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (storm.Count(201) < answeredBefore + 40 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  storm.Stop();
  EXPECT_GE(storm.Count(201), answeredBefore + 40) << storm.Statuses();
  EXPECT_GT(storm.Count(503), 0);
  EXPECT_EQ(storm.WithoutRetryAfter(), 0);
  EXPECT_EQ(storm.Count(500), 0);
  const std::set<std::string> acknowledged = storm.Acknowledged();
  const std::set<std::string> listed = ListedGuids(0);
  EXPECT_TRUE(
      std::includes(listed.begin(), listed.end(), acknowledged.begin(), acknowledged.end()));
  for (int i = 0; i < 2; ++i) {
    const std::string log = FInstances[i]->Stderr();
    // One line when the database went away and one when it came back, not one per call.
    std::size_t downLines = 0;
    for (std::size_t at = log.find("does not answer"); at != std::string::npos;
         at = log.find("does not answer", at + 1))
      ++downLines;
    EXPECT_EQ(downLines, 1u) << log;
    EXPECT_THAT(log, ::testing::HasSubstr("answers again"));
  }
}

TEST_F(TwoInstancesTest, AStartWithoutItsDatabaseFailsWithOneLineNamingIt) {
  FApps[0].Write("scrivanalink.cfg", "Port=" + std::to_string(FPorts[0]) +
                                         "\r\nStore=postgresql\r\nDatabaseURL=host=/nonexistent "
                                         "dbname=clinic user=u password=hunter2\r\n");
  const TRunResult run = RunProgram(ServiceProgram(), {"--app-dir", FApps[0].Path().string()});
  EXPECT_NE(run.Exit.Code, 0);
  EXPECT_EQ(std::count(run.Stderr.begin(), run.Stderr.end(), '\n'), 1) << run.Stderr;
  EXPECT_THAT(run.Stderr, ::testing::HasSubstr("host /nonexistent database clinic"));
  EXPECT_THAT(run.Stderr, ::testing::Not(::testing::HasSubstr("hunter2")));
  EXPECT_FALSE(stdfs::exists(FApps[0] / "scrivana.json"));
}

} // namespace
} // namespace scrivana::test
