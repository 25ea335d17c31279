#pragma once

#include "platform/store/file_store.h"
#include "support/http_client.h"
#include "support/network.h"
#include "support/pg_cluster.h"
#include "support/service_process.h"
#include "support/temp_folder.h"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <signal.h>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::test {

// SCRIVANA_E2E_STORE=postgresql runs the services of this test program on PostgreSQL: each test
// gets a database of its own on the program's one throwaway cluster. Unset or "file": the file
// store in the application folder.
inline bool OnPostgreSQL() {
  const char* store = std::getenv("SCRIVANA_E2E_STORE");
  return store != nullptr && std::string_view(store) == "postgresql";
}

// For a test whose point is a property of the folders themselves (links, temporary files, a
// folder write that fails): on PostgreSQL those files live in the database, so the test is
// skipped there; a test of its own checks the same property in the database.
#define SKIP_WHERE_FILES_ARE_IN_THE_DATABASE()                                                     \
  if (::scrivana::test::OnPostgreSQL())                                                            \
  GTEST_SKIP() << "looks at the session and publication folders; on PostgreSQL files live in "     \
                  "the database"

// Whose files the service keeps: a session's (uploads, signed PDFs, definition copies, the
// patients' contents.xml) or a device's (its publication). Folders of the application folder on
// the file store ("sessions/<store ID>", "publication/<store ID>"), the database on PostgreSQL.
enum class TFileArea { Session, Device };

// The arguments of SessionManager.create for the demo practice's session of one patient, Ann Lee
// ("P-1"): the site details, then the patients.
inline nlohmann::json DemoSessionArguments() {
  const nlohmann::json site = {{"Provider", "Dr Grey"}, {"PracticeName", "Smile Dental"}};
  const nlohmann::json patients = nlohmann::json::array({{{"ClassName", "TExactPatientDetailsUK"},
                                                          {"firstName", "Ann"},
                                                          {"lastName", "Lee"},
                                                          {"Id", "P-1"}}});
  return {site, patients};
}

// One part of a multipart/form-data body the tests send.
struct TMultipartPart {
  std::string Name;
  std::string Body;
};

// A multipart/form-data body of the parts, each with its name only, around the boundary.
inline std::string MultipartBody(const std::string& boundary,
                                 const std::vector<TMultipartPart>& parts) {
  std::string body;
  for (const TMultipartPart& part : parts)
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.Name +
            "\"\r\n\r\n" + part.Body + "\r\n";
  return body + "--" + boundary + "--\r\n";
}

// The real ScrivanaLinkService on a fresh application folder and a free loopback port.
class TServiceTest : public ::testing::Test {
protected:
  TServiceTest() : FPort(FreeLoopbackPort()) {}

  // The configuration every test starts from; extra lines come first, so they win.
  void Configure(const std::string& extraLines = {}) {
    FApp.Write("scrivanalink.cfg", extraLines + "Port=" + std::to_string(FPort) +
                                       "\r\nPublicationFolder=publication\r\nLogRequests=true\r\n" +
                                       StoreLines());
  }

  // The store settings of this run; on PostgreSQL the test's database, made at the first call
  // and kept across restarts and new configurations.
  std::string StoreLines() {
    if (!OnPostgreSQL())
      return {};
    if (FDatabaseURL.empty())
      FDatabaseURL = SharedPgCluster().CreateDatabase();
    return "Store=postgresql\r\nDatabaseURL=" + FDatabaseURL + "\r\n";
  }

  // The next Configure names a new, empty database on PostgreSQL. The file store's files are in
  // the application folder, for the test to remove.
  void UseNewDatabase() { FDatabaseURL.clear(); }

  // Starts the service and waits until it accepts connections.
  void Start() {
    if (!std::filesystem::exists(FApp / "scrivanalink.cfg")) {
      Configure();
    }
    FService = std::make_unique<TChildProcess>(
        ServiceProgram(), std::vector<std::string>{"--app-dir", FApp.Path().string()},
        FOutput.Path());
    ASSERT_TRUE(FService->WaitUntilListening(FPort)) << FService->Stderr();
    FClient = std::make_unique<THttpTestClient>(FPort);
  }

  // Stops with the signal and expects a clean exit.
  void Stop(int signal = SIGTERM) {
    FClient.reset();
    const auto exit = FService->Stop(signal);
    ASSERT_TRUE(exit.has_value()) << "the service did not stop";
    EXPECT_EQ(exit->Code, 0) << FService->Stderr();
    EXPECT_EQ(exit->Signal, 0);
    FService.reset();
  }

  THttpTestClient& Client() { return *FClient; }

  // The files of owner (the session's or device's store ID) by name ("0/contents.xml"), with
  // their bytes: every regular file of its folder, or every file the database names.
  std::map<std::string, std::string> StoredFiles(TFileArea area, std::int64_t owner);
  // Every file of the area by "<owner>/<name>".
  std::map<std::string, std::string> StoredFiles(TFileArea area);
  // The file's bytes; nothing when there is no such file.
  std::optional<std::string> StoredFile(TFileArea area, std::int64_t owner,
                                        const std::string& name);
  // Puts a file where the service keeps it, behind its back (as a person or program beside it).
  void WriteStoredFile(TFileArea area, std::int64_t owner, const std::string& name,
                       const std::string& bytes);
  // False when there was no such file.
  bool RemoveStoredFile(TFileArea area, std::int64_t owner, const std::string& name);
  // Whether owner has anything in the area: its folder on the file store (even empty), a file in
  // the database.
  bool OwnerStored(TFileArea area, std::int64_t owner);
  // Whether the area holds nothing at all: no entry in its folder, no file in the database.
  bool AreaEmpty(TFileArea area);
  // The store ID of the only owner of the area that holds files (the test's one session).
  std::int64_t OnlyOwner(TFileArea area);

  TTempFolder FApp;
  TTempFolder FOutput;
  std::uint16_t FPort;
  std::unique_ptr<TChildProcess> FService;
  std::unique_ptr<THttpTestClient> FClient;
  std::string FDatabaseURL;

private:
  std::filesystem::path AreaFolder(TFileArea area) const;
  // The test's database's file store, opened at the first use.
  store::IFileStore& DatabaseFiles();

  std::shared_ptr<store::IFileStore> FDatabaseFiles;
  std::string FDatabaseFilesURL;
};

} // namespace scrivana::test
