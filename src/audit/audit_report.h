#pragma once

#include "signing/signing_credentials.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace scrivana::audit {

// The lines the evidence report prints for a trail (as TAuditTrail::Read answers it), pages of
// them in order: one line per event (seq, time, event, side and caller, peer, outcome, the
// start of its hash) with the document hashes it holds under it, then the document hashes in
// full.
std::vector<std::string> AuditReportLines(const nlohmann::ordered_json& trail);

// Event lines a report page holds.
inline constexpr std::size_t AuditReportLinesPerPage = 62;

// The evidence report of a trail: a PDF printed by the report engine from the built-in template
// (a heading with the practice, the session, its patients' ids and the chain's head on every
// page, the lines above, page numbers), unsigned.
std::string RenderAuditReport(const nlohmann::ordered_json& trail);

// RenderAuditReport signed with the service's certificate (field "Scrivana Audit Report"), so
// that a change to the report shows. Throws ESigningError when the credentials do not load.
std::string SignedAuditReport(const nlohmann::ordered_json& trail, const TSigningSettings& signing);

} // namespace scrivana::audit
