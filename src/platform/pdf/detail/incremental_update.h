#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <qpdf/QPDF.hh>
#include <string>
#include <string_view>

namespace scrivana::pdf::detail {

struct TIncrementalUpdate {
  std::string Bytes;                         // original followed by the update
  std::map<QPDFObjGen, std::size_t> Offsets; // where each written object starts
};

// original (the bytes pdf was read from) with every object of pdf that is new or differs from
// what original holds appended as an incremental update: the objects, then a cross-reference
// section of the kind original ends with (table or stream) pointing back to original's. The
// bytes of original stay as they are, so signatures over them stay valid.
TIncrementalUpdate WriteIncrementalUpdate(QPDF& pdf, std::string_view original);

// The first element of the /ID of the earliest trailer of original (pdf read from it) that has
// one, found by following /Prev back from the last cross-reference section; nothing when no
// trailer has one or the sections do not read. QPDF keeps only the last trailer.
std::optional<std::string> FirstDocumentId(QPDF& pdf, std::string_view original);

// Gives pdf's trailer the /ID whose first element is FirstDocumentId, so that what is written
// keeps the document's permanent identifier (QPDFWriter and WriteIncrementalUpdate keep the
// trailer's first element and make the second anew).
void KeepDocumentId(QPDF& pdf, std::string_view original);

} // namespace scrivana::pdf::detail
