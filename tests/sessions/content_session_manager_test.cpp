/*
 * Tests the content session manager over a real object store in a temporary folder. It covers
 * session creation and lookup by number or store id, whole-record updates, folder naming,
 * deletion, bound devices, form definition copies, and the name checks that keep content files
 * inside a patient's folder. Compile-time checks pin that changing operations accept only a
 * TLockedSession handed out by the manager. A threaded test shows that locking before each
 * read-change-write keeps concurrent changes from being lost. Fixture tests that need other
 * settings rebuild the manager through MakeManager before using it.
 */
#include "forms/form_definition.h"
#include "model/model_errors.h"
#include "session_test_fixture.h"
#include "sessions/content_session_manager.h"
#include "sessions/session_errors.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>
#include <type_traits>
#include <vector>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

using SessionStoreTest = TSessionTest;

// The lock is the only way to a session-changing operation: a record read without it does not
// compile there, and nobody but the manager makes a locked session.
using TManager = TContentSessionManager;
// A store lock and a record cannot be joined into a TLockedSession from outside, so only the
// manager can produce one.
static_assert(
    !std::is_constructible_v<TLockedSession, store::TKeyedMutex::TLock, TSQLContentSession>);
// Without a copy, one lock never ends up held by two objects.
static_assert(!std::is_copy_constructible_v<TLockedSession>);
// Update refuses a bare record and accepts only a locked session.
static_assert(
    !std::is_invocable_v<decltype(&TManager::Update), TManager&, const TSQLContentSession&>);
static_assert(std::is_invocable_v<decltype(&TManager::Update), TManager&, const TLockedSession&>);
// AddContentForm follows the same rule: a mutable bare record is refused, a locked session is
// accepted.
static_assert(
    !std::is_invocable_v<decltype(&TManager::AddContentForm), TManager&, TSQLContentSession&,
                         TPatient&, const TCPContentForm&, TRawValuePairs*, bool>);
static_assert(std::is_invocable_v<decltype(&TManager::AddContentForm), TManager&, TLockedSession&,
                                  TPatient&, const TCPContentForm&, TRawValuePairs*, bool>);
// Publish cannot be called with a bare record either.
static_assert(!std::is_invocable_v<decltype(&TManager::Publish), TManager&,
                                   const TSQLContentSession&, const TSQLDevice&>);

// Constructing the manager creates SessionsFolder from the settings, which the fixture points at
// <temp>/sessions.
TEST_F(SessionStoreTest, CreatesTheSessionsFolder) {
  EXPECT_TRUE(stdfs::is_directory(FTemp / "sessions"));
  EXPECT_EQ(Manager().Folder(), FTemp / "sessions");
}

// With the fixture's default FixtureSessionId of zero, each new session draws its own nonzero
// number, and its folder is named by store ID, not by that number.
TEST_F(SessionStoreTest, NewSessionsGetDistinctNonzeroNumbersAndTheirOwnFolder) {
  const TLockedSession firstLocked = Manager().NewSession();
  const TLockedSession secondLocked = Manager().NewSession();
  const TSQLContentSession& first = firstLocked.Session();
  const TSQLContentSession& second = secondLocked.Session();
  EXPECT_NE(first.SID, 0u);
  EXPECT_NE(second.SID, 0u);
  EXPECT_NE(first.SID, second.SID);
  EXPECT_NE(first.ID, second.ID);
  EXPECT_TRUE(stdfs::is_directory(FTemp / "sessions" / std::to_string(first.ID)));
  EXPECT_TRUE(stdfs::is_directory(FTemp / "sessions" / std::to_string(second.ID)));

  // A fresh record has no patients, no form definitions and no bound device, shown by Device being
  // 0.
  TSQLContentSession found;
  ASSERT_TRUE(Manager().TryGetSession(second.SID, found));
  EXPECT_EQ(found.ID, second.ID);
  EXPECT_EQ(found.Patients.Count(), 0u);
  EXPECT_TRUE(found.FormDefs.empty());
  EXPECT_EQ(found.Device, 0);
}

// With FixtureSessionId 1234, every new session shares that number, and a lookup by it returns the
// earlier session.
TEST_F(SessionStoreTest, AFixtureNumberIsGivenToEverySessionAndFindsTheOldest) {
  MakeManager(1234);
  const TLockedSession older = Manager().NewSession();
  const TLockedSession newer = Manager().NewSession();
  EXPECT_EQ(older.Session().SID, 1234u);
  EXPECT_EQ(newer.Session().SID, 1234u);
  TSQLContentSession found;
  ASSERT_TRUE(Manager().TryGetSession(1234, found));
  EXPECT_EQ(found.ID, older.Session().ID);
}

TEST_F(SessionStoreTest, AnUnknownNumberFindsNothing) {
  const TSQLContentSession existing = NewSessionWithPatients(0);
  // A failed lookup leaves the output record as it was, so SID stays 77.
  TSQLContentSession untouched;
  untouched.SID = 77;
  EXPECT_FALSE(Manager().TryGetSession(existing.SID + 1, untouched));
  EXPECT_EQ(untouched.SID, 77u);
  // SessionBySID answers an unknown number with an empty record whose ID is 0.
  EXPECT_EQ(Manager().SessionBySID(existing.SID + 1).ID, 0);
  EXPECT_FALSE(Manager().TryLockSession(existing.SID + 1).has_value());
  EXPECT_FALSE(Manager().TryLockSessionById(existing.ID + 1).has_value());
  // Store id 0 never yields a lock.
  EXPECT_FALSE(Manager().TryLockSessionById(0).has_value());
  // Locking by store id reaches the same session as lookup by number.
  const auto locked = Manager().TryLockSessionById(existing.ID);
  ASSERT_TRUE(locked.has_value());
  EXPECT_EQ(locked->Session().SID, existing.SID);
  EXPECT_FALSE(Manager().Delete(existing.SID + 1));
}

TEST_F(SessionStoreTest, UpdateWritesTheWholeRecord) {
  TLockedSession locked = NewLockedSessionWithPatients(2);
  TSQLContentSession& session = locked.Session();
  session.FormDefs = {"f1", "f2"};
  // AddValue stores the key and value as one "key=value" entry in Contents, as checked below.
  session.Patients[1].AddValue("form:x", "{}");
  ASSERT_TRUE(Manager().Update(locked));

  const TSQLContentSession stored = Reread(session);
  EXPECT_THAT(stored.FormDefs, ElementsAre("f1", "f2"));
  ASSERT_EQ(stored.Patients.Count(), 2u);
  EXPECT_THAT(stored.Patients[1].Contents, ElementsAre("form:x={}"));
  EXPECT_EQ(stored.Patients[1].Details()->firstName, "First1");

  // A record deleted behind the manager's back is not written again.
  ASSERT_TRUE(FStore->Delete(TSQLContentSession::TableName, session.ID));
  // Update reports false rather than re-adding a record the store no longer has.
  EXPECT_FALSE(Manager().Update(locked));
}

// Folder paths come from record fields alone: session 7 with number 99 maps to "7", the patient
// subfolder to its Order, the device folder to its ID under PublicationFolder, and form
// definitions to ExchangeFolder/FormDefs.
TEST_F(SessionStoreTest, FoldersAreNamedByStoreIdsAndPatientOrder) {
  TSQLContentSession session;
  session.ID = 7;
  session.SID = 99;
  TPatient& second = session.Patients.Add();
  second.Order = 1;
  TSQLDevice device;
  device.ID = 3;
  EXPECT_EQ(Manager().GetSessionFolder(session), FTemp / "sessions" / "7");
  EXPECT_EQ(Manager().GetSessionPatientFolder(session, second), FTemp / "sessions" / "7" / "1");
  EXPECT_EQ(Manager().GetDeviceFolder(device), FTemp / "devices" / "3");
  EXPECT_EQ(Manager().GetDevicePatientFolder(device, second), FTemp / "devices" / "3" / "1");
  EXPECT_EQ(Manager().FormDefsFolder(), FTemp / "exchange" / "FormDefs");
}

// A form item's SignedPDF is read only inside its patient's folder, whatever a record says.
TEST_F(SessionStoreTest, ASignedFormFileIsResolvedInsideThePatientFolderOnly) {
  TSQLContentSession session;
  session.ID = 7;
  TPatient& patient = session.Patients.Add();
  patient.Order = 0;
  const std::filesystem::path folder = Manager().GetSessionPatientFolder(session, patient);
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(FTemp / "elsewhere");
  // A link named "out" inside the patient folder points outside it, so a path through the link
  // must be refused even though it looks nested.
  std::filesystem::create_symlink(FTemp / "elsewhere", folder / "out");
  struct TCase {
    std::string Stored;
    std::optional<std::string> Name;
  };
  // Accepted names are returned relative to the session folder, prefixed by the patient's Order
  // "0". Relative names resolve against the patient folder, and absolute ones count only if they
  // normalise to inside it. Empty names, the folder itself, a sibling patient's folder and any
  // route through the link give nullopt.
  const TCase cases[] = {
      {"consent.pdf", "0/consent.pdf"},
      {(folder / "consent.pdf").string(), "0/consent.pdf"}, // as earlier versions wrote
      {(folder / "sub" / ".." / "consent.pdf").string(), "0/consent.pdf"},
      {"sub/consent.pdf", "0/sub/consent.pdf"},
      {"", std::nullopt},
      {"/etc/hostname", std::nullopt},
      {(FTemp / "scrivana.pfx").string(), std::nullopt},
      {(folder / ".." / "1" / "x.pdf").string(), std::nullopt},
      {"../1/x.pdf", std::nullopt},
      {"out/x.pdf", std::nullopt},
      {(folder / "out" / "x.pdf").string(), std::nullopt},
      {folder.string(), std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    EXPECT_EQ(Manager().GetSignedFormFileName(session, patient, c.Stored), c.Name);
  }
}

// Delete by number removes this session's folder tree and record while another session's folder
// stays.
TEST_F(SessionStoreTest, DeleteRemovesTheFolderTreeThenTheRecord) {
  const TSQLContentSession session = NewSessionWithPatients(1);
  FTemp.Write("sessions/" + std::to_string(session.ID) + "/0/contents.xml", "<contents/>");
  FTemp.Write("sessions/" + std::to_string(session.ID) + "/f1.xml", "<form/>");
  const TSQLContentSession other = NewSessionWithPatients(0);

  EXPECT_TRUE(Manager().Delete(session.SID));
  EXPECT_FALSE(stdfs::exists(Manager().GetSessionFolder(session)));
  TSQLContentSession found;
  EXPECT_FALSE(Manager().TryGetSession(session.SID, found));
  EXPECT_TRUE(stdfs::is_directory(Manager().GetSessionFolder(other)));

  // The folder is gone already: deleting the record still works.
  const TLockedSession third = Manager().NewSession();
  stdfs::remove_all(Manager().GetSessionFolder(third.Session()));
  EXPECT_TRUE(Manager().Delete(third));
  EXPECT_FALSE(Manager().Delete(third));
}

// GetBoundDevice looks up session.Device in the store. It finds nothing when Device is 0 or names
// an id the store lacks.
TEST_F(SessionStoreTest, BoundDeviceIsReadFromTheStore) {
  TSQLContentSession session = NewSessionWithPatients(0);
  EXPECT_FALSE(Manager().GetBoundDevice(session).has_value());
  TSQLDevice device;
  device.name = "Tablet";
  device.SID = session.ID;
  device.ID = FStore->Add(TSQLDevice::TableName, device.ToRecord());
  session.Device = device.ID;
  const std::optional<TSQLDevice> bound = Manager().GetBoundDevice(session);
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound->ID, device.ID);
  EXPECT_EQ(bound->name, "Tablet");
  session.Device = device.ID + 5;
  EXPECT_FALSE(Manager().GetBoundDevice(session).has_value());
}

// GetFormDefinitionXML parses <session folder>/<form id>.xml. It returns null for a built-in form
// or a form without a copy, but throws when the id would leave the folder.
TEST_F(SessionStoreTest, FormDefinitionCopyIsReadOnlyForFormsWithACopy) {
  const TSQLContentSession session = NewSessionWithPatients(0);
  FTemp.Write("sessions/" + std::to_string(session.ID) + "/f1.xml",
              "<form><tab><field name='a' type='text'/></tab></form>");
  TCPContentForm form;
  form.id = "f1";
  const std::unique_ptr<TFormDefinition> copy = Manager().GetFormDefinitionXML(session, form);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->Fields().size(), 1u);

  form.isBuiltIn = true;
  EXPECT_FALSE(Manager().GetFormDefinitionXML(session, form));
  form.isBuiltIn = false;
  form.id = "never-copied";
  EXPECT_FALSE(Manager().GetFormDefinitionXML(session, form));
  form.id = "../../exchange/FormDefs/f1";
  EXPECT_THROW(Manager().GetFormDefinitionXML(session, form), InvalidContentFileName);
}

// Only what would leave the folder is refused: every other name is a file like any other.
TEST(ContentFilePathTest, RefusesOnlyNamesThatLeaveTheFolder) {
  struct TCase {
    std::string_view id;
    std::string_view suffix;
    bool accepted;
  };
  // Accepted names are joined to the folder exactly as given. Only an empty whole name, "." or
  // "..", a separator, an absolute path or an embedded NUL is refused. "..", ".xml" passes because
  // the joined name is "...xml".
  const TCase cases[] = {
      {"consent", ".xml", true},  {"abc-DEF_123", "_signed.pdf", true},
      {"..", ".xml", true}, // "...xml" is a name like any other
      {"", ".xml", true},   // an empty form id looks for ".xml", which does not exist
      {"a b.c", "", true},        {"a\"b<c>|d\\e", "", true},
      {"a\nb", "", true},         {"", "", false},
      {"..", "", false},          {".", "", false},
      {"../x", ".xml", false},    {"0/contents", ".xml", false},
      {"/etc/passwd", "", false}, {std::string_view("a\0b", 3), "", false},
  };
  const stdfs::path folder = "/srv/sessions/7/0";
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.id) + std::string(c.suffix));
    if (c.accepted) {
      EXPECT_EQ(ContentFilePath(folder, c.id, c.suffix),
                folder / (std::string(c.id) + std::string(c.suffix)));
    } else {
      EXPECT_THROW(ContentFilePath(folder, c.id, c.suffix), InvalidContentFileName);
    }
  }
}

// Reserved names cover contents.xml, its dot-prefixed temporary copies, any name ending in
// "_signed.pdf", "." and "<form id>.pdf" for each form the patient holds, all compared without
// letter case. A signing document's own "lease.pdf", bare ids and other extensions stay free, as
// does "signed.pdf", which lacks the underscore.
TEST(PatientFileNamesTest, TheServicesOwnFilesAreReservedInAnyLetterCase) {
  TPatient patient;
  // Gives the patient the form CONSENT, so consent.pdf counts as reserved although the id is upper
  // case.
  patient.GetForm("CONSENT", true);
  TCPContentForm intake;
  intake.id = "intake";
  patient.AddContent(intake);
  TCPContentPDFToSign lease;
  lease.docType = TCPDocumentType::dtSign;
  lease.id = "lease";
  patient.AddContent(lease);
  struct TCase {
    std::string_view name;
    bool reserved;
  };
  const TCase cases[] = {
      {"contents.xml", true},
      {"Contents.XML", true},
      {"lease_signed.pdf", true},
      {"other_SIGNED.PDF", true},
      {"consent.pdf", true},
      {"Intake.Pdf", true},
      {".contents.xml.tmp-a1", true},
      {".", true},
      {"lease", false},
      {"contents.xml.bak", false},
      {"notes.pdf", false},
      {"consent", false},
      {"intake.xml", false},
      {"lease.pdf", false},
      {"signed.pdf", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsReservedPatientFileName(patient, c.name), c.reserved);
  }
}

// The error carries a class name for clients and a message quoting the refused id.
TEST(ContentFilePathTest, TheErrorNamesTheIdAndReachesClientsUnderItsOwnName) {
  try {
    ContentFilePath("/srv/sessions/7/0", "../x", ".pdf");
    ADD_FAILURE() << "accepted";
  } catch (const InvalidContentFileName& e) {
    EXPECT_EQ(e.ClassName(), "InvalidContentFileName");
    EXPECT_STREQ(e.what(), "\"../x\" cannot be used as a file name");
  }
}

// A directory link and a dangling file link that both point outside are refused, even though the
// dangling target does not exist. A plain name with no file behind it is accepted.
TEST_F(SessionStoreTest, ContentFilePathRefusesALinkOutOfTheFolder) {
  const stdfs::path folder = FTemp / "inside";
  stdfs::create_directories(folder);
  stdfs::create_directories(FTemp / "outside");
  stdfs::create_directory_symlink(FTemp / "outside", folder / "escape");
  stdfs::create_symlink(FTemp / "outside" / "missing.pdf", folder / "dangling.pdf");
  EXPECT_THROW(ContentFilePath(folder, "escape"), InvalidContentFileName);
  EXPECT_THROW(ContentFilePath(folder, "dangling", ".pdf"), InvalidContentFileName);
  EXPECT_EQ(ContentFilePath(folder, "plain", ".pdf"), folder / "plain.pdf");
}

// Every thread changes the record of one session through a manager of its own, as the services
// and the file endpoints do; each change must survive the others.
TEST_F(SessionStoreTest, ConcurrentReadChangeWritesOfOneSessionLoseNothing) {
  const TSQLContentSession session = NewSessionWithPatients(0);
  constexpr int ThreadCount = 8;
  constexpr int ChangesPerThread = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < ThreadCount; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own manager and shares only the store, so the lock must hold across
      // manager instances.
      TContentSessionManager manager(*FStore, FSettings);
      for (int i = 0; i < ChangesPerThread; ++i) {
        // Locking before reading means each thread changes the latest record, giving 8 × 25 = 200
        // entries in the end.
        std::optional<TLockedSession> locked = manager.TryLockSession(session.SID);
        if (!locked) {
          ++failures;
          continue;
        }
        locked->Session().FormDefs.push_back(std::to_string(t) + "-" + std::to_string(i));
        if (!manager.Update(*locked))
          ++failures;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures, 0);

  std::vector<std::string> expected;
  for (int t = 0; t < ThreadCount; ++t)
    for (int i = 0; i < ChangesPerThread; ++i)
      expected.push_back(std::to_string(t) + "-" + std::to_string(i));
  // Thread timing sets the order, so only the set is compared. Any lost update would drop one
  // entry.
  EXPECT_THAT(Reread(session).FormDefs, UnorderedElementsAreArray(expected));
}

} // namespace
} // namespace scrivana::test
