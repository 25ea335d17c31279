#pragma once

#include "reports/report_template.h"

#include <array>
#include <compare>
#include <string_view>
#include <vector>

namespace scrivana::workbench {

enum class TBandKind { Header, Detail, Footer };

// Top to bottom, as the page prints them.
inline constexpr std::array<TBandKind, 3> BandKinds{TBandKind::Header, TBandKind::Detail,
                                                    TBandKind::Footer};

// "Header", "Detail", "Footer": the bands as the designer shows them.
std::string_view BandTitle(TBandKind kind);
reports::TReportBand& BandOf(reports::TReportTemplate& reportTemplate, TBandKind kind);
const reports::TReportBand& BandOf(const reports::TReportTemplate& reportTemplate, TBandKind kind);

// Names one element of a template: its band and its place in the band's list. Edits that add or
// remove elements shift the places after them, so a reference is good until the next such edit.
struct TElementRef {
  TBandKind Band = TBandKind::Detail;
  int Index = 0;
  friend auto operator<=>(const TElementRef&, const TElementRef&) = default;
};

using TElementRefs = std::vector<TElementRef>;

} // namespace scrivana::workbench
