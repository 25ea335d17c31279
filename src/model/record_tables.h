#pragma once

#include "platform/rest/rest_types.h"
#include "platform/store/object_store.h"

#include <cstddef>
#include <vector>

namespace scrivana {

// The object store's tables, in file order: "Device" (GUID and deviceSecretHash indexed), then
// "ContentSession" (SID indexed).
std::vector<store::TTableDef> StoreTables();

struct TRecordTableOptions {
  // A device registration (POST) must carry "deviceSecret", and a GUID is registered once.
  bool RequireDeviceSecret = false;
};

// The least length of a device's secret: 22 characters hold 128 bits in Base64.
inline constexpr std::size_t MinDeviceSecretLength = 22;

// Record REST access to both tables: "device" and "contentsession". A posted body is read as
// the record's published members (unknown members and the computed "available" ignored; a
// wrong JSON type, a GUID that is not a GUID or patient details of no registered class is an
// rest::EArgumentError) and stored with every published member. Answers add "available" to
// devices and never hold "pairingPass", which is write-only over REST, nor "deviceSecretHash".
//
// Members only the service writes keep their stored values whatever a body says: a device's
// "paired" (false for a new registration) and "deviceSecretHash" (made from the registration's
// "deviceSecret", a text of at least MinDeviceSecretLength characters, which is never stored),
// and the "SignedPDF" of every form item of a session (matched by patient index and form name;
// empty in a posted session).
std::vector<rest::TTableAccess> RecordTables(TRecordTableOptions options = {});

} // namespace scrivana
