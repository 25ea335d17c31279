#include "platform/pg/pg_connection.h"
#include "service_fixture.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;

const std::string KGuid = "{0B1C2D3E-4F50-4617-8283-94A5B6C7D8E9}";
const std::string KOtherGuid = "{1C2D3E4F-5061-4728-9394-A5B6C7D8E9FA}";
const std::string KPendingGuid = "{2D3E4F50-6172-4839-A4A5-B6C7D8E9FA0B}";

constexpr char KDefinition[] = R"(<form><tab><field name="seen" type="boolean"/></tab></form>)";

// The GUID as a browser sends it in a path: braces percent-encoded.
std::string Encoded(const std::string& guid) {
  return "%7B" + guid.substr(1, guid.size() - 2) + "%7D";
}

class PublicationEndpointTest : public TServiceTest {
protected:
  json Result(const std::string& path, const json& args) {
    const THttpAnswer answer = Client().Post("/scrivana/" + path, args.dump());
    EXPECT_EQ(answer.Status, 200) << path << ": " << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body).at("result") : json();
  }

  // Registers the device (paired unless told otherwise), gives it a session of one patient with
  // one form and binds it; answers the device's store ID.
  std::int64_t BoundDevice(const std::string& guid, bool paired) {
    const THttpAnswer added = Client().Post(
        "/scrivana/device", json{{"GUID", guid}, {"name", "Tablet"}, {"pairingPass", 42}}.dump());
    EXPECT_EQ(added.Status, 201) << added.Body;
    if (paired) {
      EXPECT_EQ(Result("DeviceManager.Pair", {guid, 42, "app"}), json::array({true}));
    }
    const json patients = json::array(
        {{{"ClassName", "TExactPatientDetailsUK"}, {"firstName", "Ann"}, {"lastName", "Lee"}}});
    const json sid = Result("SessionManager.create", {json::object(), patients});
    const json form = {{"ClassName", "TCPContentForm"},
                       {"id", "check"},
                       {"displayName", "Check"},
                       {"mediaType", "application/xml"},
                       {"isBuiltIn", false}};
    Result("ContentManager.AddForm", {sid.at(0), 0, form, json::object()});
    EXPECT_EQ(Result("SessionManager.BindDevice", {sid.at(0), guid}), json::array({true}));
    return json::parse(added.Body).at("ID").get<std::int64_t>();
  }

  void StartServing(const std::string& extraLines) {
    Configure(extraLines);
    FApp.Write("exchange/FormDefs/check.xml", KDefinition);
    Start();
  }
};

TEST_F(PublicationEndpointTest, ServesOnlyTheFilesOfTheDevicesOwnFolder) {
  StartServing("ServePublication=true\r\n");
  const std::int64_t id = BoundDevice(KGuid, true);
  const std::int64_t otherId = BoundDevice(KOtherGuid, true);
  const std::int64_t pendingId = BoundDevice(KPendingGuid, false);
  const std::string other = std::to_string(otherId);
  const std::optional<std::string> contents = StoredFile(TFileArea::Device, id, "0/contents.xml");
  const std::optional<std::string> theirs =
      StoredFile(TFileArea::Device, otherId, "0/contents.xml");
  ASSERT_TRUE(contents.has_value());
  ASSERT_TRUE(theirs.has_value());
  ASSERT_TRUE(StoredFile(TFileArea::Device, pendingId, "check.xml").has_value());
  // What a writer killed mid-write leaves, hidden files and folders: none is published.
  const std::string unfinished = ".contents.xml.tmp-Ab12Cd";
  WriteStoredFile(TFileArea::Device, id, "0/" + unfinished, "<contents/>");
  WriteStoredFile(TFileArea::Device, id, ".hidden.xml", "<secret/>");
  WriteStoredFile(TFileArea::Device, id, ".folder/plain.xml", "<secret/>");

  const std::string mine = "/scrivana/publication/" + Encoded(KGuid) + "/";
  struct TCase {
    std::string target;
    std::string body; // empty: 404 expected
  };
  std::vector<TCase> cases = {
      {mine + "0/contents.xml", *contents},
      {"/scrivana/publication/" + KGuid + "/0/contents.xml", *contents},
      {mine + "0/contents.xml?seen=1", *contents},
      {mine + "%30/contents%2Exml", *contents},
      {mine + "check.xml", KDefinition},
      {"/scrivana/publication/" + Encoded(KOtherGuid) + "/0/contents.xml", *theirs},
      // Every segment beginning with ".", plain or encoded, "." itself included.
      {mine + "0/" + unfinished, ""},
      {mine + "0/%2E" + unfinished.substr(1), ""},
      {mine + ".hidden.xml", ""},
      {mine + ".folder/plain.xml", ""},
      {mine + "%2Efolder/plain.xml", ""},
      {mine + "0/./contents.xml", ""},
      // Out of the folder by "..", plain or encoded.
      {mine + "../" + other + "/0/contents.xml", ""},
      {mine + "%2e%2e/" + other + "/0/contents.xml", ""},
      {mine + "0/%2E%2E/%2E%2E/" + other + "/0/contents.xml", ""},
      {mine + "..%2F" + other + "%2F0%2Fcontents.xml", ""},
      {mine + "..%5C" + other + "%5C0%5Ccontents.xml", ""},
      // Encoded separators and NUL, even where they would stay inside.
      {mine + "0%2Fcontents.xml", ""},
      {mine + "0%5Ccontents.xml", ""},
      {mine + "0/contents.xml%00.png", ""},
      // Rooted paths.
      {mine + "/etc/passwd", ""},
      {mine + "%2Fetc%2Fpasswd", ""},
      // Folders, nothing, missing files.
      {mine, ""},
      {mine + "0", ""},
      {mine + "0/", ""},
      {"/scrivana/publication/" + Encoded(KGuid), ""},
      {mine + "0/missing.xml", ""},
      // Devices: unknown, pending pairing, no GUID, another device's folder by its store ID.
      {"/scrivana/publication/%7B00000000-0000-4000-8000-000000000000%7D/0/contents.xml", ""},
      {"/scrivana/publication/" + Encoded(KPendingGuid) + "/check.xml", ""},
      {"/scrivana/publication//0/contents.xml", ""},
      {"/scrivana/publication/" + std::to_string(otherId) + "/0/contents.xml", ""},
  };
  if (!OnPostgreSQL()) {
    // Links planted in the device's folder: to another device's file, and to the whole
    // application folder, lead out; a file that a link inside the folder reaches stays servable.
    const stdfs::path publication = FApp / "publication";
    const stdfs::path folder = publication / std::to_string(id);
    stdfs::create_symlink(publication / other / "0" / "contents.xml", folder / "0" / "theirs.xml");
    stdfs::create_directory_symlink(FApp.Path(), folder / "app");
    stdfs::create_symlink("contents.xml", folder / "0" / "same.xml");
    cases.push_back({mine + "0/theirs.xml", ""});
    cases.push_back({mine + "app/scrivana.json", ""});
    cases.push_back({mine + "app/scrivanalink.cfg", ""});
    cases.push_back({mine + "0/same.xml", *contents});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target);
    const THttpAnswer answer = Client().Get(c.target);
    if (c.body.empty()) {
      EXPECT_EQ(answer.Status, 404);
      EXPECT_EQ(answer.Body, "{\r\n\"ErrorCode\":404,\r\n\"ErrorText\":\"Not found\"\r\n}");
    } else {
      EXPECT_EQ(answer.Status, 200);
      EXPECT_EQ(answer.Body, c.body);
      EXPECT_EQ(answer.Header("Content-Type"), "application/xml");
    }
  }
  // Read-only: other verbs change nothing and find nothing.
  for (const std::string verb : {"POST", "PUT", "DELETE"}) {
    SCOPED_TRACE(verb);
    EXPECT_EQ(Client().Send(verb, mine + "0/contents.xml", "<contents/>").Status, 404);
  }
  EXPECT_EQ(StoredFile(TFileArea::Device, id, "0/contents.xml"), contents);
}

// A SIGKILL during a write leaves the writer's temporary file (planted here while the service is
// stopped): the next start removes those, and only those, from the folders the service writes.
TEST_F(PublicationEndpointTest, AStartRemovesWhatUnfinishedWritesLeftWhereTheServiceWrites) {
  SKIP_WHERE_FILES_ARE_IN_THE_DATABASE();
  StartServing("ServePublication=true\r\n");
  const std::string device = std::to_string(BoundDevice(KGuid, true));
  stdfs::path patient;
  for (const auto& entry : stdfs::directory_iterator(FApp / "sessions"))
    patient = entry.path() / "0";
  ASSERT_TRUE(stdfs::is_regular_file(patient / "contents.xml"));
  Stop();

  const std::string session = "sessions/" + patient.parent_path().filename().string();
  const std::string planted[] = {
      session + "/0/.contents.xml.tmp-Ab12Cd",
      session + "/0/.consent_signed.pdf.tmp-000000",
      session + "/.check.xml.tmp-zZ9yY8",
      "publication/" + device + "/0/.contents.xml.tmp-QwErTy",
      "publication/" + device + "/.check.xml.tmp-123abc",
  };
  const std::string kept[] = {
      // Not the pattern: no leading dot, five characters, a character mkostemp never writes,
      // nothing before ".tmp-".
      session + "/0/contents.xml.tmp-Ab12Cd",
      session + "/0/.contents.xml.tmp-Ab12C",
      session + "/0/.contents.xml.tmp-Ab12C_",
      session + "/0/..tmp-Ab12Cd",
      session + "/0/.keep",
      // Not a folder the service writes: the application folder, a folder of the publication
      // folder that is no device's, the exchange folder.
      ".scrivana.json.tmp-Ab12Cd",
      "publication/other/.contents.xml.tmp-Ab12Cd",
      "exchange/FormDefs/.check.xml.tmp-Ab12Cd",
  };
  for (const std::string& name : planted)
    FApp.Write(name, "half");
  for (const std::string& name : kept)
    FApp.Write(name, "mine");

  Start();
  for (const std::string& name : planted)
    EXPECT_FALSE(stdfs::exists(FApp / name)) << name;
  for (const std::string& name : kept)
    EXPECT_EQ(FApp.Read(name), "mine") << name;
  EXPECT_TRUE(stdfs::is_regular_file(patient / "contents.xml"));
  EXPECT_EQ(Client().Get("/scrivana/publication/" + Encoded(KGuid) + "/0/contents.xml").Status,
            200);
}

// The same in the database: a content written and never named (its instance died before the
// name was written) goes at the next start once it is an hour old; one written just now may be
// another instance's write in progress and stays, and so does every named file.
TEST_F(PublicationEndpointTest, AStartRemovesWhatUnfinishedWritesLeftInTheDatabase) {
  if (!OnPostgreSQL())
    GTEST_SKIP() << "files live in folders; the test above covers them";
  StartServing("ServePublication=true\r\n");
  const std::int64_t device = BoundDevice(KGuid, true);
  const std::int64_t session = OnlyOwner(TFileArea::Session);
  const auto sessionFiles = StoredFiles(TFileArea::Session, session);
  const auto deviceFiles = StoredFiles(TFileArea::Device, device);
  ASSERT_FALSE(sessionFiles.empty());
  Stop();

  pg::TPgConnection database(pg::TPgConnectInfo{FDatabaseURL, {}});
  const auto unnamed = [&](const std::string& age) {
    const std::string id =
        std::string(database
                        .Exec("INSERT INTO scrivana_file_contents (id, size, sha256, staged) "
                              "VALUES (nextval('scrivana_file_content_ids'), 4, 'half', "
                              "now() - $1::interval) RETURNING id",
                              {age})
                        .Text(0, 0));
    database.Exec("INSERT INTO scrivana_file_chunks (content, seq, data) VALUES ($1::bigint, 0, "
                  "'half'::bytea)",
                  {id});
    return id;
  };
  const auto exists = [&](const std::string& id) {
    return database.Exec("SELECT count(*) FROM scrivana_file_contents WHERE id = $1::bigint", {id})
               .Int(0, 0) == 1;
  };
  const std::string abandoned = unnamed("2 hours");
  const std::string inProgress = unnamed("1 minute");
  ASSERT_TRUE(exists(abandoned));

  Start();
  EXPECT_FALSE(exists(abandoned));
  EXPECT_EQ(
      database
          .Exec("SELECT count(*) FROM scrivana_file_chunks WHERE content = $1::bigint", {abandoned})
          .Int(0, 0),
      0);
  EXPECT_TRUE(exists(inProgress));
  EXPECT_EQ(StoredFiles(TFileArea::Session, session), sessionFiles);
  EXPECT_EQ(StoredFiles(TFileArea::Device, device), deviceFiles);
  EXPECT_EQ(Client().Get("/scrivana/publication/" + Encoded(KGuid) + "/0/contents.xml").Status,
            200);
}

TEST_F(PublicationEndpointTest, SendsDocumentsAsPdfAndIsOffUnlessConfigured) {
  StartServing("ServePublication=1\r\n");
  const std::int64_t id = BoundDevice(KGuid, true);
  WriteStoredFile(TFileArea::Device, id, "0/consent", "%PDF-1.4\n%%EOF\n");
  WriteStoredFile(TFileArea::Device, id, "0/notes", "plain bytes");
  const std::string mine = "/scrivana/publication/" + Encoded(KGuid) + "/0/";
  const THttpAnswer pdf = Client().Get(mine + "consent");
  EXPECT_EQ(pdf.Status, 200);
  EXPECT_EQ(pdf.Header("Content-Type"), "application/pdf");
  EXPECT_EQ(pdf.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(Client().Get(mine + "notes").Header("Content-Type"), "application/octet-stream");
  Stop();

  // The same files, the setting gone: the endpoint does not exist, unless the files are in the
  // database, where no other server can reach them.
  Configure();
  Start();
  EXPECT_TRUE(StoredFile(TFileArea::Device, id, "0/consent").has_value());
  const int status = OnPostgreSQL() ? 200 : 404;
  EXPECT_EQ(Client().Get(mine + "consent").Status, status);
  EXPECT_EQ(Client().Get(mine + "contents.xml").Status, status);
}

} // namespace
} // namespace scrivana::test
