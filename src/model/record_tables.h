#pragma once

#include "platform/rest/rest_types.h"
#include "platform/store/object_store.h"

#include <vector>

namespace scrivana {

// The object store's tables, in file order: "Device" (GUID indexed), then "ContentSession"
// (SID indexed).
std::vector<store::TTableDef> StoreTables();

// Record REST access to both tables: "device" and "contentsession". A posted body is read as
// the record's published members (unknown members and the computed "available" ignored; a
// wrong JSON type, a GUID that is not a GUID or patient details of no registered class is an
// rest::EArgumentError) and stored with every published member. Answers add "available" to
// devices and never hold "pairingPass", which is write-only over REST.
std::vector<rest::TTableAccess> RecordTables();

} // namespace scrivana
