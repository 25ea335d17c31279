#pragma once

#include "platform/pdf/pdf_verification.h"

#include <string>
#include <string_view>
#include <vector>

namespace scrivana::pdf::detail {

// A signature dictionary as the file writes it, before any cryptography.
struct TSignatureEntry {
  std::string FieldName;
  bool IsDocumentTimestamp = false;
  std::string SubFilter;
  std::string Contents; // the /Contents string's bytes, padding included
  std::vector<long long> ByteRange;
  std::string M; // /M as written
  bool ByteRangeValid = false;
};

struct TSignatureStructure {
  std::vector<TSignatureEntry> Signatures;
  std::vector<TPdfRevision> Revisions;
  TPdfSecurityStore SecurityStore;
  std::vector<std::string> StoreCertificates; // DER, from /DSS /Certs
  std::vector<std::string> VriKeys;           // uppercase hexadecimal, as the /VRI names them
};

// Reads the signature fields, the revisions (each compared with the one before) and the /DSS
// of bytes within limits. Throws EPdfError like TPdfDocument::Load.
TSignatureStructure ReadSignatureStructure(std::string_view bytes, const TPdfLimits& limits);

// The end of each revision: just past each "%%EOF" line that follows "startxref <offset>".
std::vector<std::size_t> RevisionEnds(std::string_view bytes);

} // namespace scrivana::pdf::detail
