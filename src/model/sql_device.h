#pragma once

#include "model/guid.h"
#include "platform/json/published.h"
#include "platform/store/object_store.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace scrivana {

// A tablet registered with the service (store table "Device").
class TSQLDevice : public json::TPersistent {
public:
  static constexpr std::string_view TableName = "Device";

  store::TStoreId ID = 0; // the store ID; not a published member
  std::string name;
  std::string description;
  std::string img;
  std::int64_t SID = 0; // store ID of the bound session; 0 when unbound
  std::uint32_t pairingPass = 0;
  std::string InstanceId;
  // Set by pairing only; device calls are refused before it when access control is on.
  bool paired = false;
  // SecretDigest of the secret the device registered with; empty for a device registered
  // without one. Never answered.
  std::string deviceSecretHash;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;

  // The braced upper-case registry text of the 128-bit value.
  std::string GUID() const { return FGUID.ToString(); }
  // Takes a 38-character text as the braced form; any other text is braced first, so the bare
  // 36-character form is accepted too. Throws json::EConvertError for a text that is not a
  // GUID and keeps the previous value.
  void SetGUID(std::string_view text);
  const TGuid& GuidValue() const { return FGUID; }

  // Computed: true exactly when the device is bound to no session.
  bool available() const { return SID == 0; }

  // The members kept in the store: every published member but the computed "available".
  json::TJson ToRecord() const;
  // Throws json::EJsonReadError for stored members that do not read.
  static TSQLDevice FromRecord(store::TStoreId id, const json::TJson& fields);

private:
  TGuid FGUID;
};

} // namespace scrivana
