// The content side of TContentSessionManager: attaching contents to patients, writing the
// patients' publication files "contents.xml" and storing signed PDFs.

#include "builtin/built_in_forms_manager.h"
#include "forms/form_definition.h"
#include "forms/xml_node_helper.h"
#include "forms/xml_vocabulary.h"
#include "model/model_errors.h"
#include "platform/fs/read_file.h"
#include "platform/json/json_text.h"
#include "platform/json/object_json.h"
#include "platform/text/ascii_text.h"
#include "platform/xml/xml_document.h"
#include "sessions/content_session_manager.h"

#include <algorithm>
#include <string>

namespace scrivana {

namespace stdfs = std::filesystem;
namespace cx = contentsxml;

namespace {

// These paths are relative to the node they are searched under: a section, or a doctosign element
// for SignaturesPath.
constexpr xml::TXPath DescPath = "desc";
constexpr xml::TXPath FormPath = "form";
constexpr xml::TXPath DocToSignPath = "doctosign";
constexpr xml::TXPath InitialValuesPath = "initial_values";
constexpr xml::TXPath SignaturesPath = "signatures";

// The general number format of the wire, with the decimal separator of the regional settings.
std::string FormatPlacement(double value, std::string_view decimalSeparator) {
  // The number's '.' is replaced by the separator: 12.5 with "," gives "12,5", while a whole
  // number such as "12" has no point and stays as it is.
  std::string text = json::FormatNumber(value);
  const std::size_t point = text.find('.');
  if (point != std::string::npos)
    text.replace(point, 1, decimalSeparator);
  return text;
}

// Every child is removed first, so the element ends with exactly one text node holding this text.
void SetText(pugi::xml_node element, std::string_view text) {
  while (element.first_child())
    element.remove_child(element.first_child());
  element.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
}

// The section whose content element (form or doctosign) has this id, or a new section appended
// as the root's last child.
pugi::xml_node FindOrAppendSection(pugi::xml_node root, xml::TXPath contentPath,
                                   std::string_view typeName, std::string_view id) {
  // The content element is matched on both its type and id attributes, and its parent is the
  // section. A new section is empty, and the callers fill its head and content element.
  pugi::xml_node content = TXMLNodeHelper::GetNode(
      root, contentPath, {{cx::VarType, std::string(typeName)}, {cx::VarId, std::string(id)}});
  if (content)
    return content.parent();
  return root.append_child(cx::ElementSection);
}

void SetSectionHead(pugi::xml_node section, std::string_view typeName, std::string_view displayName,
                    bool ChangeFilledToTrue) {
  // Filled is only ever set to true here; a false argument leaves an existing value untouched.
  if (ChangeFilledToTrue) {
    pugi::xml_attribute filled = section.attribute(cx::AttrFilled);
    if (!filled)
      filled = section.append_attribute(cx::AttrFilled);
    filled.set_value(cx::ValueTrue);
  }
  pugi::xml_attribute type = section.attribute(cx::AttrType);
  if (!type)
    type = section.append_attribute(cx::AttrType);
  type.set_value(std::string(typeName).c_str());
  SetText(TXMLNodeHelper::GetOrCreateNode(section, DescPath, cx::ElementDesc), displayName);
}

void SetAttribute(pugi::xml_node element, const char* name, std::string_view value) {
  pugi::xml_attribute attribute = element.attribute(name);
  if (!attribute)
    attribute = element.append_attribute(name);
  attribute.set_value(std::string(value).c_str());
}

// The values stored in a section's initial_values. A section written before this program
// stored anything there (no child yet) has none.
TRawValuePairs StoredInitialValues(pugi::xml_node element, const std::string& file) {
  TRawValuePairs pairs;
  // This checks for any child at all; once a child exists, CDATA that does not parse throws
  // EPlainError naming the file's location.
  if (!element.first_child())
    return pairs;
  const std::string text = xml::CDataText(element);
  bool valid = false;
  TPairDynArraySerializer::Reader(pairs, text, 0, valid);
  if (!valid)
    throw EPlainError("The initial values stored in " + file +
                      " are not a JSON object of text members");
  return pairs;
}

// Writes the patient's current value of every patient field of the definition into pairs.
void AddPatientValues(TRawValuePairs& pairs, const TFormDefinition& definition,
                      const TPatient& Patient) {
  for (const TFormField& field : definition.PatientFields()) {
    std::string value;
    // Fields the patient has no value for are left out rather than written empty.
    if (Patient.TryGetFieldValue(field.PatientPropertyName(), value))
      pairs.AddValuePair(field.Name(), value);
  }
}

bool IsPatientOf(const TSQLContentSession& Session, const TPatient& Patient) {
  // Membership is by address, not by equal data, so a copy of a session's patient does not count.
  return std::any_of(Session.Patients.begin(), Session.Patients.end(),
                     [&](const TPatient& candidate) { return &candidate == &Patient; });
}

void RequirePatientOf(const TSQLContentSession& Session, const TPatient& Patient) {
  if (!IsPatientOf(Session, Patient))
    throw std::invalid_argument("the patient is not one of the session's patients");
}

// The patient's publication file.
std::string ContentsName(const TPatient& Patient) {
  // The file sits in the patient's folder named after Order: Order 3 gives "3/" followed by
  // cx::FileName.
  return std::to_string(Patient.Order) + "/" + cx::FileName;
}

// The patient's publication document: the file when it exists, else an empty "contents".
pugi::xml_document OpenContentsXML(const store::IFileStore& files, const store::TFileOwner& owner,
                                   const std::string& name) {
  // A missing file gives a fresh document whose only element is the root; an existing file that
  // does not parse is reported with its location by LoadText.
  if (const std::optional<std::string> text = files.TryRead(owner, name))
    return xml::LoadText(*text, files.Location(owner, name));
  pugi::xml_document document;
  document.append_child(cx::ElementContents);
  return document;
}

} // namespace

void TContentSessionManager::WriteSessionRecord(const TLockedSession& Session) {
  // An Update that fails, meaning the session record could not be written, becomes
  // InvalidSessionException.
  if (!Update(Session))
    throw InvalidSessionException();
}

void TContentSessionManager::AddContentForm(TLockedSession& Locked, TPatient& Patient,
                                            const TCPContentForm& Content,
                                            TRawValuePairs* InitialValues,
                                            bool ChangeFilledToTrue) {
  TSQLContentSession& Session = Locked.Session();
  RequirePatientOf(Session, Patient);
  // For a built-in form, an unknown id throws before the patient or any file is changed. There is
  // no definition file to copy, so only the contents sections and the session record are written.
  if (Content.isBuiltIn) {
    if (!TBuiltInFormsManager::FindForm(Content.id))
      throw UnknownBuiltInForm(Content.id);
    Patient.AddContent(Content);
    AddContentFormToPatient(Locked, Patient, Content, InitialValues, ChangeFilledToTrue);
    WriteSessionRecord(Locked);
    return;
  }

  // Every name is made before anything changes, so a refused id changes nothing.
  const stdfs::path master =
      ContentFilePath(FormDefsFolder(), Content.id, TFormDefinition::FileSuffix);
  const store::TFileOwner sessionOwner = SessionOwner(Session);
  const std::string copyName = *GetFormDefinitionName(sessionOwner, Content);
  std::error_code ec;
  std::optional<std::string> definition;
  // is_regular_file with an error_code does not throw. A missing master or one that cannot be read
  // ends in FormDefinitionNotFound, before the patient, FormDefs or any file changes.
  if (stdfs::is_regular_file(master, ec))
    definition = fs::TryReadFile(master);
  if (!definition)
    throw FormDefinitionNotFound(master.string());

  // The steps run in a fixed order: patient content, the session's list of definitions, the
  // session copy, then a best-effort device copy. The sections and the record come last.
  Patient.AddContent(Content);
  // FormDefs holds each id once, however many patients use the form.
  if (std::find(Session.FormDefs.begin(), Session.FormDefs.end(), Content.id) ==
      Session.FormDefs.end())
    Session.FormDefs.push_back(Content.id);
  FFiles->Write(sessionOwner, copyName, *definition);
  if (const std::optional<TSQLDevice> device = GetBoundDevice(Locked)) {
    try {
      const store::TFileOwner deviceOwner = DeviceOwner(*device);
      if (const std::optional<std::string> deviceName = GetFormDefinitionName(deviceOwner, Content))
        FFiles->Write(deviceOwner, *deviceName, *definition);
    } catch (const std::exception&) {
      // Ignored on purpose: binding the device again publishes the whole session afresh.
    }
  }
  // The definition copy is written before the contents sections, because AddContentFormToPatient
  // reads it back from the session's files.
  AddContentFormToPatient(Locked, Patient, Content, InitialValues, ChangeFilledToTrue);
  WriteSessionRecord(Locked);
}

void TContentSessionManager::AddContentFormToPatient(const TLockedSession& Locked,
                                                     const TPatient& Patient,
                                                     const TCPContentForm& Form,
                                                     TRawValuePairs* InitialValues,
                                                     bool ChangeFilledToTrue) {
  const TSQLContentSession& Session = Locked.Session();
  RequirePatientOf(Session, Patient);
  // The session's copy of the definition supplies the patient fields for the session's file. The
  // device's own copy is read separately for the device's file.
  const std::unique_ptr<TFormDefinition> sessionDefinition = GetFormDefinitionXML(Session, Form);
  WriteFormSectionToFile(SessionOwner(Session), Form, ChangeFilledToTrue, Patient, Session,
                         sessionDefinition.get(), InitialValues);

  const std::optional<TSQLDevice> device = GetBoundDevice(Locked);
  if (!device)
    return;
  const store::TFileOwner deviceOwner = DeviceOwner(*device);
  // A null definition is passed through, and WriteFormSectionToFile then writes the section
  // without patient values.
  const std::unique_ptr<TFormDefinition> deviceDefinition = ReadFormDefinition(deviceOwner, Form);
  WriteFormSectionToFile(deviceOwner, Form, ChangeFilledToTrue, Patient, Session,
                         deviceDefinition.get(), InitialValues);
}

void TContentSessionManager::WriteFormSectionToFile(
    const store::TFileOwner& owner, const TCPContentForm& Form, bool ChangeFilledToTrue,
    const TPatient& Patient, const TSQLContentSession& Session, const TFormDefinition* Definition,
    TRawValuePairs* InitialValues) {
  const std::string file = ContentsName(Patient);
  pugi::xml_document document = OpenContentsXML(*FFiles, owner, file);
  pugi::xml_node root = document.document_element();
  // A file whose root is not the contents element is left unchanged, and no error is raised.
  if (std::string_view(root.name()) != cx::ElementContents)
    return;

  if (Form.isBuiltIn) {
    std::unique_ptr<TBuiltInForm> builtInForm;
    // A built-in form writes its own section. For an id TryGetForm does not find, nothing is
    // added, but the document is still written back below.
    if (TBuiltInFormsManager::TryGetForm(Form.id, builtInForm))
      builtInForm->AddBuiltInFormToContentXML(root, Form, InitialValues, Session, Patient,
                                              ChangeFilledToTrue);
  } else {
    const std::string_view typeName = DocumentTypeName(Form.docType);
    pugi::xml_node section = FindOrAppendSection(root, cx::FormPath, typeName, Form.id);
    SetSectionHead(section, typeName, Form.displayName, ChangeFilledToTrue);
    SetAttribute(TXMLNodeHelper::GetOrCreateNode(section, FormPath, cx::ElementForm), cx::AttrId,
                 Form.id);

    pugi::xml_node initialValues =
        TXMLNodeHelper::GetOrCreateNode(section, InitialValuesPath, cx::ElementInitialValues);
    TRawValuePairs stored;
    // Given pairs replace the stored values, and they are changed in place when patient values are
    // added. Without them, the stored pairs are kept except names starting with the patient-field
    // prefix in any case, so patient values come afresh from AddPatientValues.
    TRawValuePairs* pairs = InitialValues;
    if (!pairs) {
      stored = StoredInitialValues(initialValues, FFiles->Location(owner, file));
      TRawValuePairs kept;
      for (const auto& [name, value] : stored.Pairs())
        if (!text::StartsWithIgnoreCase(name, formdef::PatientFieldPrefix))
          kept.Append(name, value);
      stored = std::move(kept);
      pairs = &stored;
    }
    if (Definition)
      AddPatientValues(*pairs, *Definition, Patient);
    // The whole set of pairs is written as CDATA, replacing what initial_values held.
    xml::SetCData(initialValues, TPairDynArraySerializer::Writer(*pairs));
  }

  FFiles->Write(owner, file, xml::ToText(document));
}

void TContentSessionManager::AddContentPDFTOSign(TLockedSession& Locked, TPatient& Patient,
                                                 const TCPContentPDFToSign& Content,
                                                 bool ChangeFilledToTrue) {
  const TSQLContentSession& Session = Locked.Session();
  RequirePatientOf(Session, Patient);
  const store::TFileOwner owner = SessionOwner(Session);
  // An empty id names no file: missing, like any other that was never uploaded.
  if (Content.id.empty())
    throw DocToSignNotFound(FFiles->Location(owner, std::to_string(Patient.Order) + "/"));
  const std::string document = PatientFileName(Session, Patient, Content.id);
  // The uploaded document must already exist in the patient's folder before the patient or any
  // section changes.
  if (!FFiles->Exists(owner, document))
    throw DocToSignNotFound(FFiles->Location(owner, document));
  // The patient gains the content, then the sections are written, then the session record, so a
  // failed record write leaves sections already written.
  Patient.AddContent(Content);
  AddContentPDFToSignToPatient(Locked, Patient, Content, document, ChangeFilledToTrue);
  WriteSessionRecord(Locked);
}

void TContentSessionManager::AddContentPDFToSignToPatient(const TLockedSession& Locked,
                                                          const TPatient& Patient,
                                                          const TCPContentPDFToSign& PDFToSign,
                                                          std::string_view upLoadedFileToSign,
                                                          bool ChangeFilledToTrue) {
  const TSQLContentSession& Session = Locked.Session();
  RequirePatientOf(Session, Patient);
  WriteDocToSignSectionToFile(SessionOwner(Session), Patient, PDFToSign, ChangeFilledToTrue);
  const std::optional<TSQLDevice> device = GetBoundDevice(Locked);
  if (!device)
    return;
  const store::TFileOwner deviceOwner = DeviceOwner(*device);
  WriteDocToSignSectionToFile(deviceOwner, Patient, PDFToSign, ChangeFilledToTrue);
  // The device receives the uploaded PDF under the same name as in the session. Its section is
  // written first, outside this guard.
  try {
    FFiles->CopyFile(SessionOwner(Session), upLoadedFileToSign, deviceOwner, upLoadedFileToSign);
  } catch (const std::exception&) {
    // Ignored on purpose: binding the device again publishes the whole session afresh.
  }
}

void TContentSessionManager::WriteDocToSignSectionToFile(const store::TFileOwner& owner,
                                                         const TPatient& Patient,
                                                         const TCPContentPDFToSign& PDFToSign,
                                                         bool ChangeFilledToTrue) {
  const std::string file = ContentsName(Patient);
  pugi::xml_document document = OpenContentsXML(*FFiles, owner, file);
  pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != cx::ElementContents)
    return;

  const std::string_view typeName = DocumentTypeName(PDFToSign.docType);
  pugi::xml_node section = FindOrAppendSection(root, cx::DocToSignPath, typeName, PDFToSign.id);
  SetSectionHead(section, typeName, PDFToSign.displayName, ChangeFilledToTrue);
  pugi::xml_node docToSign =
      TXMLNodeHelper::GetOrCreateNode(section, DocToSignPath, cx::ElementDocToSign);
  SetAttribute(docToSign, cx::AttrId, PDFToSign.id);

  pugi::xml_node signatures =
      TXMLNodeHelper::GetOrCreateNode(docToSign, SignaturesPath, cx::ElementSignatures);
  // Every signature element is removed and rebuilt from the boxes, so the file lists exactly the
  // current boxes in their order.
  while (signatures.first_child())
    signatures.remove_child(signatures.first_child());
  for (std::size_t i = 0; i < PDFToSign.SignatureBoxes.size(); ++i) {
    const TSignature& box = PDFToSign.SignatureBoxes[i];
    pugi::xml_node signature = signatures.append_child(cx::ElementSignature);
    signature.append_attribute(cx::AttrTitle).set_value(box.title.c_str());
    // Each box is named by the document id plus its index: id "consent" gives "consent0",
    // "consent1" and so on.
    signature.append_attribute(cx::AttrName).set_value((PDFToSign.id + std::to_string(i)).c_str());
    signature.append_attribute(cx::AttrPage).set_value(std::to_string(box.page).c_str());
    signature.append_attribute(cx::AttrRequired)
        .set_value(box.required ? cx::ValueTrue : cx::ValueFalse);
    pugi::xml_node placement =
        signature.append_child(cx::ElementPDFSettings).append_child(cx::ElementPlacement);
    // Placement numbers use the session manager's decimal separator through FormatPlacement.
    placement.append_attribute(cx::AttrTop)
        .set_value(FormatPlacement(box.top, FDecimalSeparator).c_str());
    placement.append_attribute(cx::AttrLeft)
        .set_value(FormatPlacement(box.left, FDecimalSeparator).c_str());
    placement.append_attribute(cx::AttrWidth)
        .set_value(FormatPlacement(box.width, FDecimalSeparator).c_str());
    placement.append_attribute(cx::AttrHeight)
        .set_value(FormatPlacement(box.height, FDecimalSeparator).c_str());
  }

  FFiles->Write(owner, file, xml::ToText(document));
}

void TContentSessionManager::Publish(const TLockedSession& Session, const TSQLDevice& Device) {
  // The session's whole file owner is copied to the device's owner.
  FFiles->CopyOwner(SessionOwner(Session.Session()), DeviceOwner(Device));
}

void TContentSessionManager::DeleteDeviceContents(const TSQLDevice& Device) {
  // A device with ID 0 has no record and so no files of its own, and nothing is deleted for it.
  if (Device.ID != 0)
    FFiles->DeleteOwner(DeviceOwner(Device));
}

std::unique_ptr<TCPContentForm>
TContentSessionManager::GetContentForm(const TSQLContentSession& Session, std::int32_t PatIdx,
                                       std::string_view FormId) const noexcept {
  const TPatient* patient = Session.GetPatient(PatIdx);
  // This is null for an index with no patient; otherwise it is whatever the patient's
  // GetContentForm gives.
  return patient ? patient->GetContentForm(FormId) : nullptr;
}

namespace {

const TPatient& PatientAt(const TLockedSession& Session, std::int32_t PatIdx) {
  const TPatient* patient = Session.Session().GetPatient(PatIdx);
  // Used by the signed-PDF writers, so a bad index throws before any file is written.
  if (!patient)
    throw InvalidPatientIndexException();
  return *patient;
}

} // namespace

std::string TContentSessionManager::SignedFormPDFName(const TSQLContentSession& Session,
                                                      const TPatient& Patient,
                                                      const TFormDataExchange& aForm) const {
  // The name is built from the form item's Name with FormPDFSuffix, in the patient's folder.
  return PatientFileName(Session, Patient, aForm.Name, FormPDFSuffix);
}

namespace {

// What a form item's SignedPDF holds: the file's name in the patient's folder.
std::string NameInPatientFolder(const std::string& name) {
  // Everything up to and including the first '/' is dropped: "3/x.pdf" gives "x.pdf". A name
  // without '/' wraps npos + 1 to 0 and is kept whole.
  return name.substr(name.find('/') + 1);
}

} // namespace

void TContentSessionManager::AddSignedPDFToForm(const TLockedSession& Session, std::int32_t PatIdx,
                                                std::string_view ASignedPDF,
                                                TFormDataExchange& aForm) {
  // The patient index is checked before the write, and the form item is given the name only after
  // the bytes are written.
  const std::string name = SignedFormPDFName(Session.Session(), PatientAt(Session, PatIdx), aForm);
  FFiles->Write(SessionOwner(Session.Session()), name, ASignedPDF);
  aForm.SignedPDF = NameInPatientFolder(name);
}

void TContentSessionManager::AddSignedPDFToDocToSign(const TLockedSession& Session,
                                                     std::int32_t PatIdx,
                                                     std::string_view ASignedPDF,
                                                     TCPContentPDFToSign& aDocToSign) {
  const std::string name =
      GetSignedDocumentName(Session.Session(), PatientAt(Session, PatIdx), aDocToSign.id);
  // Signed is set only after the write, so a failed write leaves the document unsigned.
  FFiles->Write(SessionOwner(Session.Session()), name, ASignedPDF);
  aDocToSign.Signed = true;
}

std::unique_ptr<store::IStagedFile>
TContentSessionManager::StageFile(std::string_view bytes) const {
  // The bytes are staged in SessionFileArea under owner 0, before any session is known. The staged
  // overloads below commit them under the session's owner and the final name.
  return FFiles->Stage({std::string(SessionFileArea), 0}, bytes);
}

void TContentSessionManager::AddSignedPDFToForm(const TLockedSession& Session, std::int32_t PatIdx,
                                                store::IStagedFile& ASignedPDF,
                                                TFormDataExchange& aForm) {
  const std::string name = SignedFormPDFName(Session.Session(), PatientAt(Session, PatIdx), aForm);
  // The staged file is committed under the same name the byte overload writes to, so both
  // overloads leave the same SignedPDF.
  ASignedPDF.Commit(SessionOwner(Session.Session()), name);
  aForm.SignedPDF = NameInPatientFolder(name);
}

void TContentSessionManager::AddSignedPDFToDocToSign(const TLockedSession& Session,
                                                     std::int32_t PatIdx,
                                                     store::IStagedFile& ASignedPDF,
                                                     TCPContentPDFToSign& aDocToSign) {
  const std::string name =
      GetSignedDocumentName(Session.Session(), PatientAt(Session, PatIdx), aDocToSign.id);
  ASignedPDF.Commit(SessionOwner(Session.Session()), name);
  // As in the byte overload, Signed is set only after the file is in place.
  aDocToSign.Signed = true;
}

} // namespace scrivana
