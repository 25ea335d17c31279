/*
 * Publishes a device's members for the object-JSON layer and converts devices to and from store
 * records. GUID is read and written as text through SetGUID, and "available" is computed and has
 * no setter. ToRecord drops "available" so it is never stored. FromRecord sets the store ID, which
 * is not a published member.
 */
#include "model/sql_device.h"

#include "platform/json/object_json.h"

namespace scrivana {

namespace {
constexpr std::string_view AvailableMember = "available";
}

const json::TClassInfo& TSQLDevice::StaticClassInfo() {
  using T = TSQLDevice;
  static const json::TClassInfo info = json::ClassOf<T>(
      "TSQLDevice", nullptr,
      {json::Computed<T>(
           "GUID", json::TPropKind::Text, [](const T& o) { return json::TJson(o.GUID()); },
           [](T& o, const json::TJson& value) {
             if (!value.is_string())
               throw json::EJsonReadError(std::string("expected a GUID text, got ") +
                                          value.type_name());
             o.SetGUID(value.get_ref<const std::string&>());
           }),
       json::Field("name", &T::name), json::Field("description", &T::description),
       json::Field("img", &T::img), json::Field("SID", &T::SID),
       json::Computed<T>(std::string(AvailableMember), json::TPropKind::Boolean,
                         [](const T& o) { return json::TJson(o.available()); }),
       json::Field("pairingPass", &T::pairingPass), json::Field("InstanceId", &T::InstanceId),
       json::Field("paired", &T::paired), json::Field("deviceSecretHash", &T::deviceSecretHash)});
  return info;
}

void TSQLDevice::Assign(const json::TPersistent& source) {
  const auto* device = dynamic_cast<const TSQLDevice*>(&source);
  if (!device)
    AssignError(&source);
  // Copies the store ID too, although it is not a published member.
  ID = device->ID;
  FGUID = device->FGUID;
  name = device->name;
  description = device->description;
  img = device->img;
  SID = device->SID;
  pairingPass = device->pairingPass;
  InstanceId = device->InstanceId;
  paired = device->paired;
  deviceSecretHash = device->deviceSecretHash;
}

void TSQLDevice::SetGUID(std::string_view text) {
  std::string braced = "{";
  braced += text;
  braced += '}';
  // A 38-character text is parsed as given, and any other length is wrapped in braces first. So a
  // 36-character bare GUID becomes 38 characters before parsing.
  auto guid = text.size() == 38 ? TGuid::TryParse(text) : TGuid::TryParse(braced);
  if (!guid) {
    std::string message = "'";
    message += text;
    message += "' is not a valid GUID value";
    throw json::EConvertError(message);
  }
  FGUID = *guid;
}

json::TJson TSQLDevice::ToRecord() const {
  json::TJson record = json::WriteObject(*this);
  // The computed member is left out of the stored record.
  record.erase(std::string(AvailableMember));
  return record;
}

TSQLDevice TSQLDevice::FromRecord(store::TStoreId id, const json::TJson& fields) {
  TSQLDevice device;
  json::ReadObject(fields, device);
  device.ID = id;
  return device;
}

} // namespace scrivana
