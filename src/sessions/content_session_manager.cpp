/*
 * Creates, locks, finds, updates and deletes session records in the object store, and names the
 * files that belong to a session or to its bound device. Records are reached through FClient by
 * store ID or by their SID member. Update and Delete take a TLockedSession: a copy read only after
 * the session table's record lock for that store ID was taken, paired with that lock. File names
 * built from ids are checked twice: here for "/", NUL and special names, then by the file store's
 * Accepts for the owner. New SIDs are drawn at random and checked for uniqueness under a
 * process-wide mutex that is held until the record is added.
 */
#include "sessions/content_session_manager.h"

#include "forms/form_definition.h"
#include "forms/xml_vocabulary.h"
#include "model/content_entry.h"
#include "model/model_errors.h"
#include "platform/fs/safe_path.h"
#include "platform/locale/locale_format.h"
#include "platform/store/folder_file_store.h"
#include "platform/text/ascii_text.h"
#include "sessions/session_errors.h"

#include <mutex>
#include <openssl/rand.h>
#include <stdexcept>
#include <string>

namespace scrivana {

namespace stdfs = std::filesystem;

namespace {

constexpr char SIDMember[] = "SID";
constexpr char FormDefsFolderName[] = "FormDefs";
// 2^32 - 2: both 0 and the largest uint32 value are left out of the SID range.
constexpr std::uint32_t MaxSID = 4294967294u;

// Held from the uniqueness check of a new SID until its record is stored, so that two sessions
// made at the same moment cannot both take a number that was free. One for the process: the
// managers of one store (one per service and endpoint) must all share it.
std::mutex& SIDAllocationMutex() {
  // A function-local static is initialised once, thread-safely, and is the same object for every
  // manager in the process.
  static std::mutex mutex;
  return mutex;
}

// Uniform over 1 .. MaxSID, by rejection, from the operating system's random source.
std::uint32_t RandomSID() {
  for (;;) {
    std::uint32_t value = 0;
    // RAND_bytes gives 1 on success; any other result throws rather than drawing again.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
      throw std::runtime_error("the random source gave no session number");
    // Only 2 of the 2^32 possible values are rejected, so the loop almost never repeats, and the
    // accepted values stay equally likely.
    if (value != 0 && value <= MaxSID)
      return value;
  }
}

// The name "<id><suffix>" of a file directly in its folder; InvalidContentFileName for a name
// holding "/" or NUL, or being empty, "." or "..".
std::string ContentFileName(std::string_view id, std::string_view suffix) {
  std::string name = std::string(id) + std::string(suffix);
  // The explicit length 2 keeps the NUL in the set; a plain "/\0" literal would end at it.
  // Examples: id "a/b" with suffix ".xml" gives "a/b.xml" and throws, id "." with no suffix
  // throws, and an empty id with ".xml" gives ".xml", which is accepted.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    throw InvalidContentFileName(id);
  return name;
}

} // namespace

std::shared_ptr<store::IFileStore> MakeFolderFileStore(const stdfs::path& sessionsFolder,
                                                       const stdfs::path& publicationFolder) {
  // std::less<> lets the store look areas up by string_view without building a string.
  return std::make_shared<store::TFolderFileStore>(std::map<std::string, stdfs::path, std::less<>>{
      {std::string(SessionFileArea), sessionsFolder},
      {std::string(DeviceFileArea), publicationFolder}});
}

stdfs::path ContentFilePath(const stdfs::path& folder, std::string_view id,
                            std::string_view suffix) {
  // Only "/" and "." are checked here; empty names, NUL, ".." and links out are left to
  // TSafePath::TryResolve.
  const std::string name = std::string(id) + std::string(suffix);
  // With no "/" in it, a name that TSafePath accepts (not empty, no NUL, neither "." nor "..",
  // no link out) is a direct child of folder.
  if (name.find('/') != std::string::npos || name == ".")
    throw InvalidContentFileName(id);
  std::optional<stdfs::path> path = fs::TSafePath::TryResolve(folder, name);
  if (!path)
    throw InvalidContentFileName(id);
  return *path;
}

bool IsReservedPatientFileName(const TPatient& Patient, std::string_view Name) {
  using TManager = TContentSessionManager;
  // These names are reserved for every patient, whatever forms the patient has.
  if (Name.starts_with('.') || text::EqualsIgnoreCase(Name, contentsxml::FileName) ||
      text::EndsWithIgnoreCase(Name, TManager::SignedDocumentSuffix))
    return true;
  if (!text::EndsWithIgnoreCase(Name, TManager::FormPDFSuffix))
    return false;
  // EndsWithIgnoreCase matched, so cutting the suffix's length is exact: "Intake.PDF" gives the
  // stem "Intake".
  const std::string_view stem = Name.substr(0, Name.size() - TManager::FormPDFSuffix.size());
  for (const TFormDataExchange& item : Patient.Forms)
    if (text::EqualsIgnoreCase(item.Name, stem))
      return true;
  // Each content entry string is parsed to see whether it is a form with this stem as its id.
  for (const std::string& entry : Patient.Contents)
    if (TContentEntry(entry).Is(TCPDocumentType::dtForm, stem))
      return true;
  return false;
}

TContentSessionManager::TContentSessionManager(store::IObjectStore& store,
                                               TContentSessionSettings settings)
    : FClient(store), FSessionsFolder(settings.SessionsFolder.lexically_normal()),
      FSettings(std::move(settings)),
      FDecimalSeparator(locale::DecimalSeparator(FSettings.LocaleId)),
      FSessionLocks(store.RecordLocks(TSQLContentSession::TableName)) {
  if (FSettings.Files) {
    FFiles = FSettings.Files;
  } else {
    // Does nothing when the folder exists; throws std::filesystem::filesystem_error when it cannot
    // be made.
    stdfs::create_directories(FSessionsFolder);
    FFiles = MakeFolderFileStore(FSessionsFolder, FSettings.PublicationFolder.lexically_normal());
  }
}

store::TFileOwner TContentSessionManager::SessionOwner(const TSQLContentSession& Session) {
  return {std::string(SessionFileArea), Session.ID};
}

store::TFileOwner TContentSessionManager::DeviceOwner(const TSQLDevice& Device) {
  return {std::string(DeviceFileArea), Device.ID};
}

store::TKeyedMutex::TLock TContentSessionManager::LockSession(store::TStoreId storeId) const {
  // Callers pass only positive store IDs: TryLockSessionById and NewSession check before locking.
  return FSessionLocks.Lock(static_cast<std::uint64_t>(storeId));
}

std::optional<TLockedSession> TContentSessionManager::TryLockSession(std::uint32_t SID) const {
  const std::optional<store::TStoredRecord> found =
      FClient.FindFirst(TSQLContentSession::TableName, SIDMember, SID);
  if (!found)
    return std::nullopt;
  // The SID lookup runs without the lock. The record is read again under it, so a session deleted
  // in between gives nothing.
  return TryLockSessionById(found->Id);
}

std::optional<TLockedSession>
TContentSessionManager::TryLockSessionById(store::TStoreId storeId) const {
  if (storeId <= 0)
    return std::nullopt;
  // The lock comes before Get, so the copy includes every write made by earlier holders of the
  // lock.
  store::TKeyedMutex::TLock lock = LockSession(storeId);
  std::optional<store::TRecord> current = FClient.Get(TSQLContentSession::TableName, storeId);
  if (!current)
    return std::nullopt;
  return TLockedSession{std::move(lock), TSQLContentSession::FromRecord(storeId, *current)};
}

std::uint32_t TContentSessionManager::NewSID() const {
  for (;;) {
    // NewSession calls this only under SIDAllocationMutex. Otherwise two callers could both find
    // the same candidate free before either adds its record.
    const std::uint32_t candidate = RandomSID();
    if (!FClient.FindFirst(TSQLContentSession::TableName, SIDMember, candidate))
      return candidate;
  }
}

TLockedSession TContentSessionManager::NewSession() {
  TSQLContentSession session;
  // A fixture SID is never checked, so every new session shares it, and SID lookups find the first
  // one.
  if (FSettings.FixtureSessionId != 0) {
    session.SID = FSettings.FixtureSessionId;
    session.ID = FClient.Add(TSQLContentSession::TableName, session.ToRecord());
  } else {
    // The guard lasts until the end of the else block, past Add, so the check and the insert form
    // one step for this process.
    std::lock_guard allocation(SIDAllocationMutex());
    session.SID = NewSID();
    session.ID = FClient.Add(TSQLContentSession::TableName, session.ToRecord());
  }
  // A non-positive ID means the store kept nothing; no lock is taken and no file owner is made.
  if (session.ID <= 0)
    throw EPlainError("The session could not be stored");
  // Nobody knows the new SID yet, but record REST could already reach the store ID.
  TLockedSession locked(LockSession(session.ID), std::move(session));
  // The owner's files are made while the lock is held, before any caller can see the session.
  FFiles->MakeOwner(SessionOwner(locked.Session()));
  return locked;
}

bool TContentSessionManager::Update(const TLockedSession& Session) {
  const TSQLContentSession& session = Session.Session();
  // Only the store ID selects the record; the SID is written like any other field.
  return FClient.Update(TSQLContentSession::TableName, session.ID, session.ToRecord());
}

bool TContentSessionManager::Delete(std::uint32_t SID) {
  // The lock taken here is released when locked goes out of scope, after both the files and the
  // record are gone.
  std::optional<TLockedSession> locked = TryLockSession(SID);
  if (!locked)
    return false;
  return Delete(*locked);
}

bool TContentSessionManager::Delete(const TLockedSession& Session) {
  // The files are removed first, then the record.
  DeleteSessionFiles(Session);
  return FClient.Delete(TSQLContentSession::TableName, Session.Session().ID);
}

TSQLContentSession TContentSessionManager::SessionBySID(std::uint32_t SID) const {
  const std::optional<store::TStoredRecord> found =
      FClient.FindFirst(TSQLContentSession::TableName, SIDMember, SID);
  if (!found)
    return TSQLContentSession();
  return TSQLContentSession::FromRecord(found->Id, found->Fields);
}

bool TContentSessionManager::TryGetSession(std::uint32_t SID, TSQLContentSession& Session) const {
  TSQLContentSession found = SessionBySID(SID);
  // SessionBySID marks "not found" with an empty record whose ID is 0.
  if (found.ID <= 0)
    return false;
  Session = std::move(found);
  return true;
}

stdfs::path TContentSessionManager::GetSessionFolder(const TSQLContentSession& Session) const {
  // Folders are named by store ID, not by SID.
  return FSessionsFolder / std::to_string(Session.ID);
}

stdfs::path TContentSessionManager::GetSessionPatientFolder(const TSQLContentSession& Session,
                                                            const TPatient& Patient) const {
  return GetSessionFolder(Session) / std::to_string(Patient.Order);
}

stdfs::path TContentSessionManager::GetDeviceFolder(const TSQLDevice& Device) const {
  // PublicationFolder is kept as given, so it is normalised on every call.
  return FSettings.PublicationFolder.lexically_normal() / std::to_string(Device.ID);
}

stdfs::path TContentSessionManager::GetDevicePatientFolder(const TSQLDevice& Device,
                                                           const TPatient& Patient) const {
  return GetDeviceFolder(Device) / std::to_string(Patient.Order);
}

stdfs::path TContentSessionManager::FormDefsFolder() const {
  return FSettings.ExchangeFolder.lexically_normal() / FormDefsFolderName;
}

std::string TContentSessionManager::PatientFileName(const TSQLContentSession& Session,
                                                    const TPatient& Patient, std::string_view id,
                                                    std::string_view suffix) const {
  // Order 3, id "consent" and suffix "_signed.pdf" give "3/consent_signed.pdf"; the store must
  // then accept that name for the session.
  std::string name = std::to_string(Patient.Order) + "/" + ContentFileName(id, suffix);
  if (!FFiles->Accepts(SessionOwner(Session), name))
    throw InvalidContentFileName(id);
  return name;
}

std::optional<std::string> TContentSessionManager::GetSignedFormFileName(
    const TSQLContentSession& Session, const TPatient& Patient, std::string_view SignedPDF) const {
  if (SignedPDF.empty())
    return std::nullopt;
  const stdfs::path folder = GetSessionPatientFolder(Session, Patient).lexically_normal();
  const stdfs::path named = stdfs::path(SignedPDF).lexically_normal();
  // With folder "/app/sessions/12/3", "/app/sessions/12/3/Intake.pdf" gives inside "Intake.pdf". A
  // relative "Intake.pdf" compared with an absolute folder gives an empty result and is used as
  // written. "/tmp/x.pdf" starts with "..", and the folder itself gives "."; both are absolute, so
  // they give nothing.
  const stdfs::path inside = named.lexically_relative(folder);
  std::string relative;
  if (!inside.empty() && *inside.begin() != ".." && inside != ".")
    relative = inside.string();
  else if (named.is_absolute())
    return std::nullopt;
  else
    relative = std::string(SignedPDF);
  // A name with a ".." segment could lead to another patient's folder, even when it comes back.
  const std::optional<std::string> normal = store::NormalFileName(relative);
  if (!normal)
    return std::nullopt;
  // The path is always rebuilt from the patient's Order, so the stored prefix is never trusted.
  std::string name = std::to_string(Patient.Order) + "/" + *normal;
  if (!FFiles->Accepts(SessionOwner(Session), name))
    return std::nullopt;
  return name;
}

std::string TContentSessionManager::GetSignedDocumentName(const TSQLContentSession& Session,
                                                          const TPatient& Patient,
                                                          std::string_view DocToSignId) const {
  return PatientFileName(Session, Patient, DocToSignId, SignedDocumentSuffix);
}

std::optional<std::string>
TContentSessionManager::ReadSessionFile(const TSQLContentSession& Session,
                                        std::string_view name) const {
  return FFiles->TryRead(SessionOwner(Session), name);
}

std::optional<std::string>
TContentSessionManager::GetFormDefinitionName(const store::TFileOwner& owner,
                                              const TCPContentForm& Form) const {
  // Built-in forms have no copied definition, so they have no file name.
  if (Form.isBuiltIn)
    return std::nullopt;
  std::string name = ContentFileName(Form.id, TFormDefinition::FileSuffix);
  if (!FFiles->Accepts(owner, name))
    throw InvalidContentFileName(Form.id);
  return name;
}

std::unique_ptr<TFormDefinition>
TContentSessionManager::ReadFormDefinition(const store::TFileOwner& owner,
                                           const TCPContentForm& Form) const {
  const std::optional<std::string> name = GetFormDefinitionName(owner, Form);
  if (!name)
    return nullptr;
  const std::optional<std::string> text = FFiles->TryRead(owner, *name);
  // A missing copy gives nullptr; text that does not parse throws from LoadFromText instead.
  if (!text)
    return nullptr;
  return std::make_unique<TFormDefinition>(TFormDefinition::LoadFromText(*text));
}

std::unique_ptr<TFormDefinition>
TContentSessionManager::GetFormDefinitionXML(const TSQLContentSession& Session,
                                             const TCPContentForm& Form) const {
  return ReadFormDefinition(SessionOwner(Session), Form);
}

void TContentSessionManager::DeleteSessionFiles(const TLockedSession& Session) const {
  // Store ID 0 means the session was never stored, so there are no files to delete.
  if (Session.Session().ID > 0)
    FFiles->DeleteOwner(SessionOwner(Session.Session()));
}

std::optional<TSQLDevice>
TContentSessionManager::GetBoundDevice(const TSQLContentSession& Session) const {
  // A non-positive Device means no device is bound.
  if (Session.Device <= 0)
    return std::nullopt;
  std::optional<store::TRecord> fields = FClient.Get(TSQLDevice::TableName, Session.Device);
  if (!fields)
    return std::nullopt;
  return TSQLDevice::FromRecord(Session.Device, *fields);
}

std::optional<TSQLDevice>
TContentSessionManager::GetBoundDevice(const TLockedSession& Locked) const {
  const std::optional<TSQLDevice>& known = Locked.BoundDevice();
  // The record kept with the lock is used only while it matches the session's current Device. A
  // session rebound under the lock reads its device record again.
  if (known && Locked.Session().Device > 0 && known->ID == Locked.Session().Device)
    return known;
  return GetBoundDevice(Locked.Session());
}

} // namespace scrivana
