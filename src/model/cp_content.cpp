/*
 * Gives the content descriptors their JSON class descriptions and their copy rules.
 * DocumentTypeName and DocumentTypeOfName map the enum to the kind names used in Contents entries.
 * Each StaticClassInfo builds its description once, in a function-local static. A derived class
 * passes TCPContent's description as its parent, so that docType, id, displayName and mediaType
 * are read and written with it. A derived Assign copies its own members when the source has its
 * class, then delegates to TCPContent::Assign, which copies the shared members and rejects any
 * source that is not a content.
 */
#include "model/cp_content.h"

#include "model/content_entry.h"
#include "platform/json/object_json.h"
#include "platform/text/ascii_text.h"

namespace scrivana {

using json::TJson;

std::string_view DocumentTypeName(TCPDocumentType type) {
  // Any value that is not dtSign maps to "form".
  return type == TCPDocumentType::dtSign ? "doctosign" : "form";
}

std::optional<TCPDocumentType> DocumentTypeOfName(std::string_view name) {
  if (text::EqualsIgnoreCase(name, "form"))
    return TCPDocumentType::dtForm;
  if (text::EqualsIgnoreCase(name, "doctosign"))
    return TCPDocumentType::dtSign;
  return std::nullopt;
}

namespace {

// A JSON number 0 or 1, or the names "dtForm" and "dtSign".
TCPDocumentType ReadDocType(const TJson& value) {
  // Integers are accepted whether stored as signed or unsigned. A float such as 1.0 or 1.5 falls
  // through to the throw.
  if (value.is_number_integer() || value.is_number_unsigned()) {
    const auto number = value.get<std::int64_t>();
    if (number == 0 || number == 1)
      return TCPDocumentType(number);
  } else if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (name == "dtForm")
      return TCPDocumentType::dtForm;
    if (name == "dtSign")
      return TCPDocumentType::dtSign;
  }
  // For example 2, "dtOther", 1.5 or null each end here, with the value's dump in the message.
  throw json::EJsonReadError("expected 0, 1, \"dtForm\" or \"dtSign\", got " + json::Dump(value));
}

} // namespace

const json::TClassInfo& TCPContent::StaticClassInfo() {
  using T = TCPContent;
  // The writer emits docType as its number, while ReadDocType also accepts the enumerator names.
  // The static is built on the first call; C++ makes that initialization thread-safe.
  static const json::TClassInfo info =
      json::ClassOf<T>("TCPContent", nullptr,
                       {json::Computed<T>(
                            "docType", json::TPropKind::Custom,
                            [](const T& o) { return TJson(static_cast<int>(o.docType)); },
                            [](T& o, const TJson& value) { o.docType = ReadDocType(value); }),
                        json::Field("id", &T::id), json::Field("displayName", &T::displayName),
                        json::Field("mediaType", &T::mediaType)});
  return info;
}

void TCPContent::Assign(const json::TPersistent& source) {
  const auto* content = dynamic_cast<const TCPContent*>(&source);
  // AssignError throws (the header documents json::EConvertError), so the copies below never run
  // with a null content.
  if (!content)
    AssignError(&source);
  displayName = content->displayName;
  docType = content->docType;
  id = content->id;
  mediaType = content->mediaType;
}

std::string TCPContent::GetVariableName() const {
  // This is the same text as an entry's name, so it can be compared with TContentEntry::Name.
  return TContentEntry::NameOf(docType, id);
}

const json::TClassInfo& TCPSignParameters::StaticClassInfo() {
  static const json::TClassInfo info = json::ClassOf<TCPSignParameters>(
      "TCPSignParameters", nullptr, {json::Field("template", &TCPSignParameters::template_)});
  return info;
}

void TCPSignParameters::Assign(const json::TPersistent& source) {
  const auto* params = dynamic_cast<const TCPSignParameters*>(&source);
  // As in TCPContent::Assign, AssignError throws and the copy below is never reached for another
  // class.
  if (!params)
    AssignError(&source);
  template_ = params->template_;
}

const json::TClassInfo& TCPContentForm::StaticClassInfo() {
  using T = TCPContentForm;
  // The parent link makes reading a form also read the four TCPContent members. signParams is
  // marked optional; while it is absent, the writer leaves it out.
  static const json::TClassInfo info =
      json::ClassOf<T>("TCPContentForm", &TCPContent::StaticClassInfo(),
                       {json::Field("isBuiltIn", &T::isBuiltIn),
                        json::ObjectField("signParams", &T::signParams, /*optional=*/true)});
  return info;
}

void TCPContentForm::Assign(const json::TPersistent& source) {
  // For a content of another class, such as a TCPContentPDFToSign, only the four base members are
  // copied below; isBuiltIn and signParams keep their values.
  if (const auto* form = dynamic_cast<const TCPContentForm*>(&source)) {
    isBuiltIn = form->isBuiltIn;
    // The parameters are deep-copied through SetSignParams rather than shared, and a source
    // without them clears this form's parameters.
    if (form->signParams)
      SetSignParams(*form->signParams);
    else
      signParams.reset();
  }
  // The base copy comes last. A source that is not a content throws here after nothing has
  // changed, because the dynamic_cast above already failed.
  TCPContent::Assign(source);
}

void TCPContentForm::SetSignParams(const TCPSignParameters& value) {
  // The copy is built before it replaces signParams. This keeps SetSignParams(*signParams) from
  // reading a freed object, and if Assign throws, the old parameters stay in place.
  auto copy = std::make_unique<TCPSignParameters>();
  copy->Assign(value);
  signParams = std::move(copy);
}

const json::TClassInfo& TCPContentPDFToSign::StaticClassInfo() {
  using T = TCPContentPDFToSign;
  static const json::TClassInfo info = json::ClassOf<T>(
      "TCPContentPDFToSign", &TCPContent::StaticClassInfo(),
      {json::Computed<T>(
           "SignatureBoxes", json::TPropKind::Custom,
           [](const T& o) { return TSignatureSerailizer::WriteArray(o.SignatureBoxes); },
           [](T& o, const TJson& value) {
             // The boxes are read and written as a whole array by TSignatureSerailizer, not member
             // by member.
             o.SignatureBoxes = TSignatureSerailizer::ReadArray(value);
           }),
       json::Field("Signed", &T::Signed)});
  return info;
}

void TCPContentPDFToSign::Assign(const json::TPersistent& source) {
  // This follows the same pattern as TCPContentForm::Assign: own members only for the same class,
  // then the base copy, which throws for non-contents.
  if (const auto* document = dynamic_cast<const TCPContentPDFToSign*>(&source)) {
    SignatureBoxes = document->SignatureBoxes;
    Signed = document->Signed;
  }
  TCPContent::Assign(source);
}

const json::TClassInfo& TCPFormData::StaticClassInfo() {
  // The description has an empty member list, so only the class name is published.
  static const json::TClassInfo info = json::ClassOf<TCPFormData>("TCPFormData", nullptr, {});
  return info;
}

} // namespace scrivana
