#pragma once

#include "model/cp_content.h"
#include "model/form_data_exchange.h"
#include "model/patient.h"
#include "model/raw_value_pairs.h"
#include "model/sql_content_session.h"
#include "model/sql_device.h"
#include "platform/store/file_store.h"
#include "platform/store/keyed_mutex.h"
#include "platform/store/object_store.h"
#include "sessions/locked_session.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivana {

class TFormDefinition;

// What the session manager needs from the running server, fixed at start.
struct TContentSessionSettings {
  std::filesystem::path SessionsFolder;    // the application folder's "sessions"
  std::filesystem::path PublicationFolder; // device folders are made here
  std::filesystem::path ExchangeFolder;    // master form definitions lie in its "FormDefs"
  std::uint32_t FixtureSessionId = 0;      // nonzero: every new session gets this SID
  std::int32_t LocaleId = 0;               // its decimal separator is written in placements
  // Where session and publication files are kept; none: the folders above (MakeFolderFileStore).
  std::shared_ptr<store::IFileStore> Files;
};

// The file areas of sessions (owner: the session's store ID) and of devices' publications
// (owner: the device's store ID).
inline constexpr std::string_view SessionFileArea = "session";
inline constexpr std::string_view DeviceFileArea = "device";

// The session and publication files in SessionsFolder and PublicationFolder, laid out as
// TContentSessionManager describes.
std::shared_ptr<store::IFileStore>
MakeFolderFileStore(const std::filesystem::path& sessionsFolder,
                    const std::filesystem::path& publicationFolder);

// The one place that makes, finds, writes and deletes session records (store table
// "ContentSession") and that owns the files of sessions and of their publications, kept in the
// file store (Settings().Files) by logical name under the session (area "session", the session's
// store ID) or the bound device (area "device", the device's store ID):
//
//   <form id>.xml                      copy of a form definition
//   <patient Order>/contents.xml       the patient's publication
//   <patient Order>/<doc id>           a document to sign (uploaded)
//   <patient Order>/<doc id>_signed.pdf
//   <patient Order>/<form item Name>.pdf
//
// A device's files have the same layout, for the tablet. In folders that is
// <SessionsFolder>/<session store ID>/<name> and <PublicationFolder>/<device store ID>/<name>.
// Records hold no paths: a form item's SignedPDF holds its file's name in the patient's folder.
//
// Every file name made from an id must name a file directly in its patient's (or the session's)
// folder: an id that would leave it raises InvalidContentFileName before anything is read or
// written; any other id is an ordinary name, empty ones included (".xml"). Every write is whole
// and atomic, so a tablet or web server never reads half a file, and done before the record that
// names the file is written.
//
// Session lock. A read-change-write of one session (its record, its folder and its bound
// device's folder) holds the session's lock from before the read until after the last write: it
// works on a TLockedSession (sessions/locked_session.h), which only the lock hands out and which
// every operation that changes a session takes. The locks are the store's record locks of the
// session table, shared by every manager over the same store and by record REST, so the services
// and the file endpoints may each make their own manager. They are not recursive: a thread that
// holds a TLockedSession must not lock the same session again. Operations on one session run one
// at a time; different sessions never wait for each other.
//
// Records handed out are copies owned by the caller; the manager caches nothing.
class TContentSessionManager {
public:
  // What the manager appends to an id to name a file of a patient folder: the signed copy of a
  // document to sign, and the signed PDF of a form item (after the item's Name).
  static constexpr std::string_view SignedDocumentSuffix = "_signed.pdf";
  static constexpr std::string_view FormPDFSuffix = ".pdf";

  // Without a file store in settings, creates the sessions folder (and its parents) when missing;
  // throws std::filesystem::filesystem_error when it cannot.
  TContentSessionManager(store::IObjectStore& store, TContentSessionSettings settings);
  TContentSessionManager(const TContentSessionManager&) = delete;
  TContentSessionManager& operator=(const TContentSessionManager&) = delete;

  const std::filesystem::path& Folder() const { return FSessionsFolder; }
  const TContentSessionSettings& Settings() const { return FSettings; }
  store::IFileStore& Files() const { return *FFiles; }
  static store::TFileOwner SessionOwner(const TSQLContentSession& Session);
  static store::TFileOwner DeviceOwner(const TSQLDevice& Device);

  // ---- Locks and session records

  // The first stored session numbered SID, read after its lock was taken so that the copy is
  // current; nothing when there is none (or it was deleted while the lock was awaited).
  std::optional<TLockedSession> TryLockSession(std::uint32_t SID) const;
  // The session with this store ID (a device's SID member), read under its lock; nothing when
  // there is none.
  std::optional<TLockedSession> TryLockSessionById(store::TStoreId storeId) const;

  // A new session record (no site details, patients or form definitions) with its SID: the
  // fixture SID when set, not checked for uniqueness, or else a fresh random number from 1 to
  // 4294967294 that no stored session has (allocation is serialised by a lock of its own). The
  // record is added to the store, which gives it its store ID, its folder is created, and it is
  // handed back under its lock. Throws EPlainError when the store gives no ID.
  TLockedSession NewSession();
  // Writes the whole record; false when the store has no record with its store ID.
  bool Update(const TLockedSession& Session);
  // Deletes the first session numbered SID with its folder; false when there is none. Takes the
  // session's lock.
  bool Delete(std::uint32_t SID);
  // Deletes the session's folder, then its record; the result is the store's answer.
  bool Delete(const TLockedSession& Session);
  // The first stored session numbered SID, read without its lock; an empty record (store ID 0)
  // when there is none. Throws json::EJsonReadError when the stored record does not read.
  TSQLContentSession SessionBySID(std::uint32_t SID) const;
  // SessionBySID; false, leaving Session as it was, when there is none.
  bool TryGetSession(std::uint32_t SID, TSQLContentSession& Session) const;

  // ---- Folders and files

  // Where the folder store keeps the session's and the device's files.
  std::filesystem::path GetSessionFolder(const TSQLContentSession& Session) const;
  std::filesystem::path GetSessionPatientFolder(const TSQLContentSession& Session,
                                                const TPatient& Patient) const;
  std::filesystem::path GetDeviceFolder(const TSQLDevice& Device) const;
  std::filesystem::path GetDevicePatientFolder(const TSQLDevice& Device,
                                               const TPatient& Patient) const;
  // The session file "<patient Order>/<id><suffix>". Throws InvalidContentFileName for an id that
  // would not name a file directly in the patient's folder.
  std::string PatientFileName(const TSQLContentSession& Session, const TPatient& Patient,
                              std::string_view id, std::string_view suffix = {}) const;
  // The session file a form item's SignedPDF names in the patient's folder: a file name, or a
  // full path into the patient's folder under SessionsFolder as records written by earlier
  // versions hold. Nothing for an empty name and for one that leads anywhere else (another
  // folder, "..", a link out).
  std::optional<std::string> GetSignedFormFileName(const TSQLContentSession& Session,
                                                   const TPatient& Patient,
                                                   std::string_view SignedPDF) const;
  // The session file of the signed copy of document to sign DocToSignId. Throws
  // InvalidContentFileName for an id that would leave the patient's folder.
  std::string GetSignedDocumentName(const TSQLContentSession& Session, const TPatient& Patient,
                                    std::string_view DocToSignId) const;
  // The session's file name; nothing when there is none.
  std::optional<std::string> ReadSessionFile(const TSQLContentSession& Session,
                                             std::string_view name) const;
  // The session's copy of the form's definition (forms/form_definition.h); nothing for a built-in
  // form or when no copy was made. Throws InvalidContentFileName for an id that would leave the
  // session folder, xml::EXmlError for a copy that does not read.
  std::unique_ptr<TFormDefinition> GetFormDefinitionXML(const TSQLContentSession& Session,
                                                        const TCPContentForm& Form) const;
  // Deletes the session's files (nothing for store ID 0); what cannot be deleted from a folder
  // stays, silently.
  void DeleteSessionFiles(const TLockedSession& Session) const;
  // The bound device's record; nothing when the session has none or the record is gone.
  std::optional<TSQLDevice> GetBoundDevice(const TSQLContentSession& Session) const;
  // The same, without reading it again when the lock already holds the bound device's record.
  std::optional<TSQLDevice> GetBoundDevice(const TLockedSession& Locked) const;

  // ---- Contents. Patient is always a patient of the locked session (std::invalid_argument
  // otherwise).

  // Attaches a form to the patient: records it in the patient's contents ("form:<id>"), copies
  // its definition into the session folder (and the bound device's folder) unless it is built
  // in, writes its section into both publication files and writes the session record. Raises
  // UnknownBuiltInForm for an unregistered built-in id and FormDefinitionNotFound for a missing
  // master definition before anything is changed; InvalidSessionException when the record is no
  // longer stored. With InitialValues, the patient's current values are added to that list.
  void AddContentForm(TLockedSession& Session, TPatient& Patient, const TCPContentForm& Content,
                      TRawValuePairs* InitialValues, bool ChangeFilledToTrue);
  // Writes the form's section into the patient's publication file in the session folder and,
  // while a device is bound, in the device folder; the content list and the record stay as
  // they are. Without InitialValues the values stored in the section are kept, except those of
  // patient fields, which are read anew.
  void AddContentFormToPatient(const TLockedSession& Session, const TPatient& Patient,
                               const TCPContentForm& Form, TRawValuePairs* InitialValues,
                               bool ChangeFilledToTrue);
  // Attaches an uploaded document to sign (the file named by its id in the patient folder):
  // records it ("doctosign:<id>"), writes its section into both publication files, copies the
  // file into the device's files and writes the session record. Raises DocToSignNotFound (naming
  // the file's location) before anything is changed when the file is missing.
  void AddContentPDFTOSign(TLockedSession& Session, TPatient& Patient,
                           const TCPContentPDFToSign& Content, bool ChangeFilledToTrue);
  // Writes the document's section into both publication files and copies the session file
  // upLoadedFileToSign to the device's file of the same name (a failed copy is ignored).
  void AddContentPDFToSignToPatient(const TLockedSession& Session, const TPatient& Patient,
                                    const TCPContentPDFToSign& PDFToSign,
                                    std::string_view upLoadedFileToSign, bool ChangeFilledToTrue);
  // Makes the device's files an exact copy of the session's.
  void Publish(const TLockedSession& Session, const TSQLDevice& Device);
  // Removes the device's files (nothing for store ID 0). The caller holds the device's record
  // lock, and the lock of the session the device is bound to when there is one.
  void DeleteDeviceContents(const TSQLDevice& Device);
  // The form stored in the patient's contents under "form:<FormId>" (letter case ignored);
  // nothing for no patient at PatIdx, no such entry, or a value that is not a TCPContentForm.
  // Never throws.
  std::unique_ptr<TCPContentForm> GetContentForm(const TSQLContentSession& Session,
                                                 std::int32_t PatIdx,
                                                 std::string_view FormId) const noexcept;
  // Stores the signed PDF of a form as "<Name>.pdf" in the patient folder of PatIdx and sets the
  // item's SignedPDF to that file name; the caller writes the record afterwards. Raises
  // InvalidPatientIndexException for no patient at PatIdx.
  void AddSignedPDFToForm(const TLockedSession& Session, std::int32_t PatIdx,
                          std::string_view ASignedPDF, TFormDataExchange& aForm);
  // Stores the signed copy of a document to sign as "<id>_signed.pdf" in the patient folder of
  // PatIdx and sets the descriptor's Signed; the caller stores the descriptor again.
  void AddSignedPDFToDocToSign(const TLockedSession& Session, std::int32_t PatIdx,
                               std::string_view ASignedPDF, TCPContentPDFToSign& aDocToSign);

  // ---- Signed PDFs written before the session's lock is taken. A signed PDF made outside the
  // lock is written by StageFile without any lock; the two operations below then only make it
  // visible under the lock, so that the lock is held for a rename (or a row update) instead of a
  // write of many megabytes.

  // bytes staged in the session files' store. Throws what the store throws when they cannot be
  // written (std::system_error in folders).
  std::unique_ptr<store::IStagedFile> StageFile(std::string_view bytes) const;
  // The session file AddSignedPDFToForm stores aForm's signed PDF in: "<Name>.pdf" in the
  // patient's folder. Throws InvalidContentFileName for a Name that would leave it.
  std::string SignedFormPDFName(const TSQLContentSession& Session, const TPatient& Patient,
                                const TFormDataExchange& aForm) const;
  // AddSignedPDFToForm and AddSignedPDFToDocToSign with the signed PDF staged: it is committed to
  // its place. The staged file is spent afterwards; when the commit fails it stays staged.
  void AddSignedPDFToForm(const TLockedSession& Session, std::int32_t PatIdx,
                          store::IStagedFile& ASignedPDF, TFormDataExchange& aForm);
  void AddSignedPDFToDocToSign(const TLockedSession& Session, std::int32_t PatIdx,
                               store::IStagedFile& ASignedPDF, TCPContentPDFToSign& aDocToSign);

  // The form definitions folder: the exchange folder's "FormDefs".
  std::filesystem::path FormDefsFolder() const;

private:
  // Blocks until no other thread holds the session's lock.
  [[nodiscard]] store::TKeyedMutex::TLock LockSession(store::TStoreId storeId) const;
  std::uint32_t NewSID() const;
  // "<id>.xml" of the owner; nothing for a built-in form. Throws InvalidContentFileName.
  std::optional<std::string> GetFormDefinitionName(const store::TFileOwner& owner,
                                                   const TCPContentForm& Form) const;
  // The owner's definition copy; nothing when there is none or the form is built in.
  std::unique_ptr<TFormDefinition> ReadFormDefinition(const store::TFileOwner& owner,
                                                      const TCPContentForm& Form) const;
  void WriteFormSectionToFile(const store::TFileOwner& owner, const TCPContentForm& Form,
                              bool ChangeFilledToTrue, const TPatient& Patient,
                              const TSQLContentSession& Session, const TFormDefinition* Definition,
                              TRawValuePairs* InitialValues);
  void WriteDocToSignSectionToFile(const store::TFileOwner& owner, const TPatient& Patient,
                                   const TCPContentPDFToSign& PDFToSign, bool ChangeFilledToTrue);
  void WriteSessionRecord(const TLockedSession& Session);

  store::IObjectStore& FClient;
  std::filesystem::path FSessionsFolder;
  TContentSessionSettings FSettings;
  std::shared_ptr<store::IFileStore> FFiles;
  std::string FDecimalSeparator;
  store::IRecordLocks& FSessionLocks; // the store's record locks of the session table
};

// Whether Name, as an entry directly in Patient's folder, would take the place of a file the
// session manager writes there: "contents.xml", a signed copy of a document (any name ending in
// "_signed.pdf"), the signed PDF of a form (the id of one of the patient's forms or the Name of
// one of its form items, followed by ".pdf"), or a hidden name (unfinished writes use hidden
// temporary names). Letter case is ignored. An uploaded document to sign, named by its id, is
// not one of them.
bool IsReservedPatientFileName(const TPatient& Patient, std::string_view Name);

// The file <folder>/<id><suffix>. Raises InvalidContentFileName when that would not be a file
// directly in folder: the name holds "/" or NUL, is empty, ".", "..", or a link out.
std::filesystem::path ContentFilePath(const std::filesystem::path& folder, std::string_view id,
                                      std::string_view suffix = {});

} // namespace scrivana
