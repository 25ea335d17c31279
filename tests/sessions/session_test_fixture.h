#pragma once

#include "model/model_registration.h"
#include "model/patient_details.h"
#include "model/record_tables.h"
#include "model/sql_content_session.h"
#include "platform/store/object_store.h"
#include "sessions/content_session_manager.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

namespace scrivana::test {

// A real object store and a session manager over a temporary application folder:
//   <temp>/sessions, <temp>/devices (publication), <temp>/exchange/FormDefs.
class TSessionTest : public ::testing::Test {
protected:
  TSessionTest() {
    RegisterModelClasses();
    MakeManager();
  }

  void MakeManager(std::uint32_t fixtureSessionId = 0, std::int32_t localeId = 0) {
    FManager.reset();
    FSettings.SessionsFolder = FTemp / "sessions";
    FSettings.PublicationFolder = FTemp / "devices";
    FSettings.ExchangeFolder = FTemp / "exchange";
    FSettings.FixtureSessionId = fixtureSessionId;
    FSettings.LocaleId = localeId;
    FManager = std::make_unique<TContentSessionManager>(*FStore, FSettings);
  }

  TContentSessionManager& Manager() { return *FManager; }

  // A stored session with count patients, each with UK details named after its index, still
  // under its lock.
  TLockedSession NewLockedSessionWithPatients(int count) {
    TLockedSession locked = Manager().NewSession();
    TSQLContentSession& session = locked.Session();
    for (int i = 0; i < count; ++i) {
      TPatient& patient = session.Patients.Add();
      patient.Session = session.ID;
      patient.Order = static_cast<std::uint32_t>(i);
      TExactPatientDetailsUK details;
      details.firstName = "First" + std::to_string(i);
      details.lastName = "Last" + std::to_string(i);
      details.NhsNumber = "NHS" + std::to_string(i);
      patient.SetDetails(details);
    }
    EXPECT_TRUE(Manager().Update(locked));
    return locked;
  }

  // The same with its lock released, for tests whose code under test takes the lock itself.
  TSQLContentSession NewSessionWithPatients(int count) {
    return std::move(NewLockedSessionWithPatients(count).Session());
  }

  // Writes a copy of session as its stored record, under the session's lock.
  void StoreUnderLock(const TSQLContentSession& session) {
    std::optional<TLockedSession> locked = Manager().TryLockSessionById(session.ID);
    ASSERT_TRUE(locked.has_value());
    locked->Session() = TSQLContentSession::FromRecord(session.ID, session.ToRecord());
    ASSERT_TRUE(Manager().Update(*locked));
  }

  TSQLContentSession Reread(std::uint32_t sid) {
    TSQLContentSession stored;
    EXPECT_TRUE(Manager().TryGetSession(sid, stored));
    return stored;
  }
  TSQLContentSession Reread(const TSQLContentSession& session) { return Reread(session.SID); }

  // Every file under the temporary folder, by relative path, with its content.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FTemp.Path())) {
      const std::string relative = entry.path().lexically_relative(FTemp.Path()).string();
      if (relative.starts_with("scrivana.json")) // the store file and its journal
        continue;
      files[relative] = entry.is_regular_file() ? ReadFile(entry.path()) : "<folder>";
    }
    return files;
  }

  TTempFolder FTemp;
  std::unique_ptr<store::TObjectStore> FStore =
      std::make_unique<store::TObjectStore>(StoreTables(), FTemp / "scrivana.json");
  TContentSessionSettings FSettings;
  std::unique_ptr<TContentSessionManager> FManager;
};

} // namespace scrivana::test
