/*
 * End-to-end tests of the service with access control turned on. The fixture adds a practice
 * client key through the program's own command line, starts the service, registers three tablets
 * and pairs two of them using that key. The main test sends every route in a table with five kinds
 * of credential and compares each status with what the route's side allows. The other tests cover
 * malformed Authorization headers, the rules for registration and device updates, key changes
 * picked up while the service runs, and secrets being masked in the stderr output and the request
 * log.
 */
#include "service_fixture.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

namespace scrivana::test {
namespace {

using json = nlohmann::json;

const std::string KTablet = "{0B6B4D2E-6A1F-4C3B-9D2E-7F1A2B3C4D5E}";
const std::string KOtherTablet = "{1C7C5E3F-7B20-4D4C-8E3F-801B3C4D5E6F}";
const std::string KNewTablet = "{2D8D6F40-8C31-4E5D-9F40-912C4D5E6F70}";
// These are device secrets, sent with the registration and later as bearer credentials; the
// registration test shows that a short secret such as "too-short" is refused with 400.
const std::string KTabletSecret = "tablet-secret-0123456789abcdef";
const std::string KOtherSecret = "other-secret-0123456789abcdef";
const std::string KNewSecret = "new-secret-0123456789abcdefgh";

// This builds the single Authorization header that each authenticated call sends.
THeaderList Bearer(const std::string& credential) {
  return {{"Authorization", "Bearer " + credential}};
}

// The service with access control on, a practice client's key made with the program's own
// command, two paired tablets and one that is registered but not paired.
class AccessControlTest : public TServiceTest {
protected:
  void SetUp() override {
    // Publication serving is turned on because the route table includes a publication download.
    Configure("AccessControl=true\r\nServePublication=true\r\n");
    FClientKey = AddClientKey("front-desk");
    Start();
    FTabletId = Register(KTablet, KTabletSecret, 111111);
    FOtherId = Register(KOtherTablet, KOtherSecret, 222222);
    // The third tablet is registered but never paired, so it serves as the unpaired caller.
    FNewId = Register(KNewTablet, KNewSecret, 333333);
    // Pairing is itself a client route, so it needs the key added above, and ASSERT stops the test
    // if either pairing fails.
    for (const auto& [guid, pass] : {std::pair(KTablet, 111111), std::pair(KOtherTablet, 222222)})
      ASSERT_EQ(Client()
                    .Post("/scrivana/DeviceManager.Pair", json{guid, pass, "app"}.dump(),
                          Bearer(FClientKey))
                    .Body,
                R"({"result":[true]})");
  }

  // This runs the service program's key command, whose stdout is the key itself.
  std::string AddClientKey(const std::string& name) {
    const TRunResult run =
        RunProgram(ServiceProgram(), {"--add-client-key", name, "--app-dir", FApp.Path().string()});
    EXPECT_EQ(run.Exit.Code, 0) << run.Stderr;
    std::string key = run.Stdout;
    // Trailing CR and LF are trimmed, so the returned key contains no line break.
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
      key.pop_back();
    EXPECT_GE(key.size(), 22u);
    EXPECT_EQ(key.find('\n'), std::string::npos) << "the key alone, on one line";
    return key;
  }

  std::int64_t Register(const std::string& guid, const std::string& secret, int pass) {
    // Registration is an open route and sends no credential.
    const THttpAnswer answer = Client().Post(
        "/scrivana/device",
        json{{"GUID", guid}, {"name", "Tablet"}, {"pairingPass", pass}, {"deviceSecret", secret}}
            .dump());
    EXPECT_EQ(answer.Status, 201) << answer.Body;
    // The call returns the store ID from the 201 answer, or 0 when registration failed.
    return answer.Status == 201 ? json::parse(answer.Body).at("ID").get<std::int64_t>() : 0;
  }

  std::string FClientKey;
  std::int64_t FTabletId = 0;
  std::int64_t FOtherId = 0;
  std::int64_t FNewId = 0;
};

// Going by the expected lambda below, Device admits only the device the call names, and
// ClientOrAnyDevice also admits a device that names itself while unpaired.
enum class TSide { Open, Client, Device, ClientOrDevice, ClientOrAnyDevice };

// One call: what it sends, with "<G>" standing for the GUID and "<ID>" for the store ID of the
// device the call names.
struct TRoute {
  const char* Method;
  const char* Target;
  const char* Body;
  TSide Side;
};

// The IDs such as 999 and the session 0 need not exist, because each check looks only at whether
// the access layer refused the call.
constexpr TRoute Routes[] = {
    {"POST", "/scrivana/VersionManager.protocolVersion", "[]", TSide::Open},
    {"POST", "/scrivana/VersionManager.isProtocolVersionSupported", R"(["1.7.0"])", TSide::Open},
    {"POST", "/scrivana/LocaleManager.AdminLocale", "[]", TSide::Open},
    {"POST", "/scrivana/LocaleManager.AdminFallbackLocale", "[]", TSide::Open},
    {"POST", "/scrivana/FormManager.GetFp17Spec", "[]", TSide::Open},
    {"GET", "/scrivana/NewGUID", "", TSide::Open},
    {"GET", "/scrivana/static/index.html", "", TSide::Open},
    {"POST", "/scrivana/device", R"({"GUID":"{3E9E7051-9D42-4F6E-A051-A23D5E6F7081}"})",
     TSide::Open},

    {"POST", "/scrivana/SessionManager.create", R"([{},[]])", TSide::Client},
    {"POST", "/scrivana/SessionManager.delete", "[999]", TSide::Client},
    {"POST", "/scrivana/SessionManager.BindDevice", R"([999,"<G>"])", TSide::Client},
    {"POST", "/scrivana/SessionManager.UnBindDevice", R"(["<G>"])", TSide::Client},
    {"POST", "/scrivana/SessionManager.GetData", "[999]", TSide::Client},
    {"POST", "/scrivana/SessionManager.GetSignedPDF", R"([999,0,"F"])", TSide::Client},
    {"POST", "/scrivana/SessionManager.GetAuditTrail", "[999]", TSide::Client},
    {"POST", "/scrivana/SessionManager.GetAuditReport", "[999]", TSide::Client},
    {"POST", "/scrivana/ContentManager.AddForm",
     R"([999,0,{"ClassName":"TCPContentForm","id":"F"},{}])", TSide::Client},
    {"POST", "/scrivana/ContentManager.AddPDFToSign",
     R"([999,0,{"ClassName":"TCPContentPDFToSign","id":"D.pdf"}])", TSide::Client},
    {"POST", "/scrivana/DeviceManager.Pair", R"(["{4FAF8162-AE53-4A7F-B162-B34E6F708192}",1,"x"])",
     TSide::Client},
    {"POST", "/scrivana/DeviceManager.PairNoPass",
     R"(["{4FAF8162-AE53-4A7F-B162-B34E6F708192}","x"])", TSide::Client},
    {"POST", "/scrivana/DeviceManager.getInstanceGUID", R"(["app"])", TSide::Client},
    // A device only for the session it is bound to, which these tablets are not.
    {"POST", "/scrivana/DocumentManager.VerifyPDF", R"([999,0,"F"])", TSide::Client},
    {"GET", "/scrivana/device", "", TSide::Client},
    {"PUT", "/scrivana/device/999", "{}", TSide::Client},
    {"DELETE", "/scrivana/device/999", "", TSide::Client},
    {"GET", "/scrivana/contentsession", "", TSide::Client},
    {"GET", "/scrivana/contentsession/1", "", TSide::Client},
    {"POST", "/scrivana/contentsession", "{}", TSide::Client},
    {"PUT", "/scrivana/contentsession/999", "{}", TSide::Client},
    {"DELETE", "/scrivana/contentsession/999", "", TSide::Client},
    {"PUT", "/scrivana/contentFile/999/0/a.pdf", "%PDF-1.4", TSide::Client},
    {"GET", "/scrivana/definitionFile/FORM/F", "", TSide::Client},
    {"PUT", "/scrivana/definitionFile/FORM/F", "<form/>", TSide::Client},

    {"POST", "/scrivana/SessionManager.PutData", R"(["<G>",0,"F",{}])", TSide::Device},
    {"POST", "/scrivana/FormManager.Save", R"(["<G>",0,"F",[]])", TSide::Device},
    {"POST", "/scrivana/DocumentManager.GetPage", R"(["<G>",0,"D.pdf",0])", TSide::Device},
    {"POST", "/scrivana/signPDF/<G>/0/F", "", TSide::Device},
    {"POST", "/scrivana/signedPDF/<G>/0/F", "", TSide::Device},
    {"GET", "/scrivana/publication/<G>/contents.xml", "", TSide::Device},

    {"POST", "/scrivana/SessionManager.GetSession", R"(["<G>"])", TSide::ClientOrDevice},
    {"POST", "/scrivana/SessionManager.Patients", R"(["<G>"])", TSide::ClientOrDevice},
    {"POST", "/scrivana/FormManager.GetPDF", R"(["<G>",0,"F"])", TSide::ClientOrDevice},
    {"POST", "/scrivana/FormManager.GetSignedPDF", R"(["<G>",0,"F"])", TSide::ClientOrDevice},

    {"POST", "/scrivana/DeviceManager.IntegerId", R"(["<G>"])", TSide::ClientOrAnyDevice},
    {"GET", "/scrivana/device/<ID>", "", TSide::ClientOrAnyDevice},
};

// Every placeholder is replaced; for example "/scrivana/device/<ID>" with id 5 becomes
// "/scrivana/device/5".
std::string Filled(std::string text, const std::string& guid, std::int64_t id) {
  for (std::size_t at; (at = text.find("<G>")) != std::string::npos;)
    text.replace(at, 3, guid);
  for (std::size_t at; (at = text.find("<ID>")) != std::string::npos;)
    text.replace(at, 4, std::to_string(id));
  return text;
}

TEST_F(AccessControlTest, EveryCallAnswersOnlyTheSideItBelongsTo) {
  enum class TCaller { None, Client, Tablet, OtherTablet, Unpaired };
  // A result of 0 means any status but 401 or 403, and any other result is the exact status
  // expected.
  const auto expected = [](TSide side, TCaller caller) {
    if (side == TSide::Open)
      return 0; // anything but 401 and 403
    if (caller == TCaller::None)
      return 401;
    // For example, a Device route called with the client key gives client == false and so 403, and
    // a ClientOrDevice route called by the named tablet gives 0.
    const bool client = side != TSide::Device;
    const bool tablet = side != TSide::Client;
    switch (caller) {
    case TCaller::Client:
      return client ? 0 : 403;
    case TCaller::Tablet:
      return tablet ? 0 : 403;
    case TCaller::OtherTablet:
      // The other tablet sends its own secret but names the first tablet, so every route that is
      // not open refuses it.
      return 403;
    case TCaller::Unpaired:
      return side == TSide::ClientOrAnyDevice ? 0 : 403;
    default:
      // This case is not reached, because a caller of None has already returned 401.
      return 401;
    }
  };
  struct TCall {
    TCaller Caller;
    const char* Name;
  };
  for (const TRoute& route : Routes) {
    for (const TCall call : {TCall{TCaller::None, "no credential"},
                             {TCaller::Client, "client"},
                             {TCaller::Tablet, "the device named"},
                             {TCaller::OtherTablet, "another device"},
                             {TCaller::Unpaired, "an unpaired device"}}) {
      SCOPED_TRACE(std::string(route.Method) + " " + route.Target + " by " + call.Name);
      THeaderList headers;
      // Every caller names the first tablet, except the unpaired one, which names itself.
      std::string guid = KTablet;
      std::int64_t id = FTabletId;
      switch (call.Caller) {
      case TCaller::None:
        break;
      case TCaller::Client:
        headers = Bearer(FClientKey);
        break;
      case TCaller::Tablet:
        headers = Bearer(KTabletSecret);
        break;
      case TCaller::OtherTablet:
        headers = Bearer(KOtherSecret); // naming the first tablet
        break;
      case TCaller::Unpaired:
        headers = Bearer(KNewSecret);
        guid = KNewTablet;
        id = FNewId;
        break;
      }
      const THttpAnswer answer = Client().Send(route.Method, Filled(route.Target, guid, id),
                                               Filled(route.Body, guid, id), headers);
      const int wanted = expected(route.Side, call.Caller);
      if (wanted == 0) {
        EXPECT_NE(answer.Status, 401) << answer.Body;
        EXPECT_NE(answer.Status, 403) << answer.Body;
        // A status of 0 fails as well.
        EXPECT_NE(answer.Status, 0);
      } else {
        EXPECT_EQ(answer.Status, wanted) << answer.Body;
        // The error body must carry the same code as the status.
        EXPECT_NE(answer.Body.find("\"ErrorCode\":" + std::to_string(wanted)), std::string::npos)
            << answer.Body;
        // The Bearer challenge appears only on 401, and a 403 carries no such header.
        EXPECT_EQ(answer.Header("WWW-Authenticate"), wanted == 401 ? "Bearer" : "");
      }
    }
  }
}

TEST_F(AccessControlTest, ACredentialThatIsNoKeyOrSecretIsRefusedAsMissing) {
  // These cover an unknown credential, another scheme, a scheme with no credential, a credential
  // with a space, and a lowercase scheme with an empty credential.
  for (const char* header : {"Bearer not-a-known-credential-at-all", "Basic dXNlcjpwYXNz", "Bearer",
                             "Bearer two words", "bearer "}) {
    SCOPED_TRACE(header);
    const THttpAnswer answer =
        Client().Post("/scrivana/SessionManager.GetData", "[1]", {{"Authorization", header}});
    EXPECT_EQ(answer.Status, 401) << answer.Body;
    EXPECT_EQ(answer.Header("WWW-Authenticate"), "Bearer");
  }
  // The scheme's letter case does not matter: the call reaches the service, which says the
  // tablet is bound to no session.
  const THttpAnswer cased =
      Client().Post("/scrivana/SessionManager.GetSession", json{KTablet}.dump(),
                    {{"Authorization", "bEaReR " + KTabletSecret}});
  // DeviceWithNoSessionBound shows that the call got past the access check.
  EXPECT_NE(cased.Body.find("DeviceWithNoSessionBound"), std::string::npos) << cased.Body;
}

TEST_F(AccessControlTest, ARegistrationNeedsASecretAndNeverTakesOverARegisteredGuid) {
  const std::string guid = "{5A0A9273-BF64-4B80-8273-C45F70819203}";
  struct TCase {
    json Body;
    int Status;
  };
  // The cases are a missing secret, a short secret and a non-string secret, each refused with 400,
  // then the first tablet's GUID registered again, refused with 409.
  const TCase cases[] = {
      {{{"GUID", guid}, {"pairingPass", 1}}, 400},
      {{{"GUID", guid}, {"pairingPass", 1}, {"deviceSecret", "too-short"}}, 400},
      {{{"GUID", guid}, {"pairingPass", 1}, {"deviceSecret", 12345}}, 400},
      // The first tablet's GUID again, with a secret and a pass of the caller's choosing.
      {{{"GUID", KTablet}, {"pairingPass", 1}, {"deviceSecret", "attacker-secret-0123456789"}},
       409},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body.dump());
    EXPECT_EQ(Client().Post("/scrivana/device", c.Body.dump()).Status, c.Status);
  }
  // The first tablet keeps its secret and its pairing; the attacker's secret is nobody's.
  const THttpAnswer kept = Client().Post("/scrivana/SessionManager.GetSession",
                                         json{KTablet}.dump(), Bearer(KTabletSecret));
  // The first tablet still authenticates with its original secret.
  EXPECT_NE(kept.Body.find("DeviceWithNoSessionBound"), std::string::npos) << kept.Body;
  // The secret from the refused registration was never stored, so it gets 401.
  EXPECT_EQ(Client()
                .Post("/scrivana/SessionManager.GetSession", json{KTablet}.dump(),
                      Bearer("attacker-secret-0123456789"))
                .Status,
            401);
  // A practice client's PUT cannot set the secret's hash or the pairing either.
  ASSERT_EQ(
      Client()
          .Send(
              "PUT", "/scrivana/device/" + std::to_string(FNewId),
              R"({"paired":true,"deviceSecretHash":"x","deviceSecret":"put-secret-0123456789ab"})",
              Bearer(FClientKey))
          .Status,
      200);
  const THttpAnswer record =
      Client().Get("/scrivana/device/" + std::to_string(FNewId), Bearer(KNewSecret));
  ASSERT_EQ(record.Status, 200) << record.Body;
  EXPECT_EQ(json::parse(record.Body).at("paired"), false);
  EXPECT_FALSE(json::parse(record.Body).contains("deviceSecretHash"));
  // The tablet is still unpaired, so the Device route refuses it.
  EXPECT_EQ(Client()
                .Post("/scrivana/SessionManager.PutData",
                      json{KNewTablet, 0, "F", json::object()}.dump(), Bearer(KNewSecret))
                .Status,
            403);
}

TEST_F(AccessControlTest, AKeyAddedOrRevokedCountsWithoutARestart) {
  const std::string second = AddClientKey("back-office");
  const auto status = [&](const std::string& key) {
    return Client().Post("/scrivana/SessionManager.GetData", "[999]", Bearer(key)).Status;
  };
  // The service looks at the key file about once a second.
  const auto waitFor = [&](const std::string& key, auto wanted) {
    // Polling stops after 100 tries 100 ms apart, about 10 seconds, and one more call gives the
    // status returned.
    for (int i = 0; i < 100 && !wanted(status(key)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return status(key);
  };
  // The new key is accepted without restarting the service.
  EXPECT_NE(waitFor(second, [](int s) { return s != 401; }), 401);
  const TRunResult revoked = RunProgram(
      ServiceProgram(), {"--revoke-client-key", "back-office", "--app-dir", FApp.Path().string()});
  EXPECT_EQ(revoked.Exit.Code, 0) << revoked.Stderr;
  EXPECT_EQ(waitFor(second, [](int s) { return s == 401; }), 401);
  EXPECT_NE(status(FClientKey), 401) << "the other key stays";
  // The file holds salted hashes, never a key.
  const std::string file = FApp.Read("scrivana.clientkeys");
  EXPECT_EQ(file.find(FClientKey), std::string::npos);
  EXPECT_EQ(file.find(second), std::string::npos);
  // Masked to all permission bits, the key file must be readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(FApp / "scrivana.clientkeys").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const TRunResult unknown = RunProgram(
      ServiceProgram(), {"--revoke-client-key", "nobody", "--app-dir", FApp.Path().string()});
  // Revoking a name with no key exits with 1 and names it on stderr.
  EXPECT_EQ(unknown.Exit.Code, 1);
  EXPECT_NE(unknown.Stderr.find("nobody"), std::string::npos);
}

TEST_F(AccessControlTest, SecretsNeverReachTheRequestLogOrStderr) {
  Client().Post("/scrivana/SessionManager.GetSession", json{KTablet}.dump(), Bearer(KTabletSecret));
  Client().Post("/scrivana/SessionManager.GetData", "[1]", Bearer(FClientKey));
  Client().Post("/scrivana/SessionManager.GetData", "[1]", Bearer("wrong-" + FClientKey));
  // Stderr is read before Stop is called.
  const std::string stderrText = FService->Stderr();
  Stop();
  for (const std::string& secret : {KTabletSecret, FClientKey})
    EXPECT_EQ(stderrText.find(secret), std::string::npos);
  const std::string log = FApp.Read("scrivana.http.requests.log");
  // SetUp sent all three device secrets in registration bodies, so the log is checked for each of
  // them.
  for (const std::string& secret : {KTabletSecret, KOtherSecret, KNewSecret, FClientKey}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
  EXPECT_NE(log.find("Authorization: ***"), std::string::npos);
  // The raw string holds backslashes, so the masked field must appear with escaped quotes, as it
  // does inside a JSON string.
  EXPECT_NE(log.find(R"(\"deviceSecret\":\"***\")"), std::string::npos);
  // The hash field's name never appears in the log.
  EXPECT_EQ(log.find("deviceSecretHash"), std::string::npos);
}

} // namespace
} // namespace scrivana::test
