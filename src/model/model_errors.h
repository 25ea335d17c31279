#pragma once

#include "platform/errors/service_error.h"

#include <string>
#include <string_view>

// The named error kinds of the session services. Each reaches clients as
// "Exception <class name>: <message>"; class names and messages are part of the wire contract.
namespace scrivana {

// A failure without a kind of its own; reaches clients under the class name "Exception".
class EPlainError : public EServiceError {
public:
  explicit EPlainError(const std::string& message) : EServiceError("Exception", message) {}
};

// Binding a device that is already bound to a session. The caller unbinds it first.
class AlreadyBoundDeviceException : public EServiceError {
public:
  AlreadyBoundDeviceException()
      : EServiceError("AlreadyBoundDeviceException", "Device already bound to a session.") {}
};

// Binding a device to a session that already has one. Nothing was changed.
class AlreadyBoundSessionException : public EServiceError {
public:
  AlreadyBoundSessionException()
      : EServiceError("AlreadyBoundSessionException", "Session already bound to a device.") {}
};

// No session has the given SID. The client creates a session first.
class InvalidSessionException : public EServiceError {
public:
  InvalidSessionException() : EServiceError("InvalidSessionException", "Invalid session") {}
};

// The session has no patient at the given index (negative included).
class InvalidPatientIndexException : public EServiceError {
public:
  InvalidPatientIndexException()
      : EServiceError("InvalidPatientIndexException", "Invalid patient index") {}
};

// The device is not bound to a session (or, for posted data, not found). The client binds it.
class DeviceWithNoSessionBoundException : public EServiceError {
public:
  DeviceWithNoSessionBoundException()
      : EServiceError("DeviceWithNoSessionBoundException", "Device not bound to any session.") {}
};

// The form definition file of a form that is not built in does not exist at FilePath.
class FormDefinitionNotFound : public EServiceError {
public:
  explicit FormDefinitionNotFound(std::string_view filePath)
      : EServiceError("FormDefinitionNotFound",
                      "Unable to find form definition " + std::string(filePath)) {}
};

// The document to sign is not in the patient's folder at FilePath. It is uploaded first.
class DocToSignNotFound : public EServiceError {
public:
  explicit DocToSignNotFound(std::string_view filePath)
      : EServiceError("DocToSignNotFound",
                      "Unable to find the document to be signed " + std::string(filePath)) {}
};

// A content marked built in names no registered built-in form.
class UnknownBuiltInForm : public EServiceError {
public:
  explicit UnknownBuiltInForm(std::string_view builtInFormId)
      : EServiceError("UnknownBuiltInForm",
                      "Unknown built in form \"" + std::string(builtInFormId) + "\"") {}
};

// A signed PDF was asked for a form that has no data yet.
class InvalidSignedFormIdOrNotValid : public EServiceError {
public:
  InvalidSignedFormIdOrNotValid()
      : EServiceError("InvalidSignedFormIdOrNotValid",
                      "Signed PDF is not yet ready or invalid Form id.") {}
};

// The signed PDF file of a form does not exist.
class UnableToFindSignedFormPDF : public EServiceError {
public:
  UnableToFindSignedFormPDF()
      : EServiceError("UnableToFindSignedFormPDF", "Unable to find Signed Form PDF.") {}
};

// A content id fails TContentIdValidator::isValid; raised before the session is looked up.
class InvalidContentId : public EServiceError {
public:
  InvalidContentId();
};

// The patient already has a content of the other kind with this id.
class ContentIdAlreadyTaken : public EServiceError {
public:
  ContentIdAlreadyTaken()
      : EServiceError("ContentIdAlreadyTaken",
                      "Provided content id is already in use in the current patient.") {}
};

} // namespace scrivana
