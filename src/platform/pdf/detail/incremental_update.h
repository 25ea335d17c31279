#pragma once

#include <cstddef>
#include <map>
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

} // namespace scrivana::pdf::detail
