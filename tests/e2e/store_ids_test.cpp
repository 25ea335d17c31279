#include "service_fixture.h"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;

class StoreIdsTest : public TServiceTest {
protected:
  std::int64_t RegisterDevice(const std::string& guid) {
    const THttpAnswer answer =
        Client().Post("/scrivana/device", json{{"GUID", guid}, {"name", "Tablet"}}.dump());
    EXPECT_EQ(answer.Status, 201) << answer.Body;
    return answer.Status == 201 ? json::parse(answer.Body).at("ID").get<std::int64_t>() : 0;
  }

  json Result(const std::string& path, const json& args) {
    const THttpAnswer answer = Client().Post("/scrivana/" + path, args.dump());
    EXPECT_EQ(answer.Status, 200) << path << ": " << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body).at("result") : json();
  }
};

// A deleted device's ID, and with it its publication folder, which still holds the patient data
// of the session it was bound to, must never go to a device registered later, also not after a
// restart (at which the store folds its journal into its file).
TEST_F(StoreIdsTest, ADeviceRegisteredAfterADeleteAndARestartGetsANewId) {
  const std::string oldGuid = "{2D8E6F40-8C31-4E5D-9F40-912C4D5E6F70}";
  const std::string newGuid = "{3E9F7051-9D42-4F6E-A051-A23D5E6F7081}";
  Start();
  const std::int64_t oldId = RegisterDevice(oldGuid);
  ASSERT_GT(oldId, 0);
  const json patients = json::array({{{"ClassName", "TExactPatientDetailsUK"},
                                      {"firstName", "Ann"},
                                      {"lastName", "Lee"},
                                      {"Id", "P-1"}}});
  const json sid = Result("SessionManager.create", {{{"Provider", "Dr Grey"}}, patients});
  ASSERT_TRUE(sid.is_array());
  const json form = {{"ClassName", "TCPContentForm"},
                     {"id", "FP17"},
                     {"displayName", "FP17"},
                     {"mediaType", "application/xml"},
                     {"isBuiltIn", true}};
  EXPECT_EQ(Result("ContentManager.AddForm", {sid[0], 0, form, nullptr}), json::array());
  EXPECT_EQ(Result("SessionManager.BindDevice", {sid[0], oldGuid}), json::array({true}));
  // The device's publication: in its folder, or on PostgreSQL in the database, served there.
  const stdfs::path oldFolder = FApp / "publication" / std::to_string(oldId);
  if (OnPostgreSQL())
    EXPECT_EQ(Client().Get("/scrivana/publication/" + oldGuid + "/0/contents.xml").Status, 200);
  else
    ASSERT_TRUE(stdfs::exists(oldFolder / "0" / "contents.xml"));
  EXPECT_EQ(Client().Send("DELETE", "/scrivana/device/" + std::to_string(oldId)).Status, 200);

  Stop();
  Start();
  const std::int64_t newId = RegisterDevice(newGuid);
  EXPECT_GT(newId, oldId);
  if (OnPostgreSQL())
    EXPECT_EQ(Client().Get("/scrivana/publication/" + newGuid + "/0/contents.xml").Status, 404);
  else
    EXPECT_FALSE(stdfs::exists(FApp / "publication" / std::to_string(newId)));
  EXPECT_EQ(Result("DeviceManager.IntegerId", {newGuid}), json::array({newId}));
  Stop();
  if (OnPostgreSQL())
    return; // the records are in the database, and there is no store file to look at
  // The store file keeps its documented shape: one object per table, records with their "ID".
  const json stored = json::parse(ReadFile(FApp / "scrivana.json"));
  ASSERT_EQ(stored.size(), 2u);
  ASSERT_EQ(stored[0].at("Device").size(), 1u);
  EXPECT_EQ(stored[0]["Device"][0].at("ID"), newId);
  EXPECT_TRUE(stored[1].contains("ContentSession"));
}

} // namespace
} // namespace scrivana::test
