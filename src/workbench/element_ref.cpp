/*
 * Maps a band kind to its title and to that band of a template. Any value outside the three kinds
 * falls back to Detail in both functions.
 */
#include "workbench/element_ref.h"

namespace scrivana::workbench {

std::string_view BandTitle(TBandKind kind) {
  switch (kind) {
  case TBandKind::Header:
    return "Header";
  case TBandKind::Detail:
    return "Detail";
  case TBandKind::Footer:
    return "Footer";
  }
  return "Detail";
}

reports::TReportBand& BandOf(reports::TReportTemplate& reportTemplate, TBandKind kind) {
  switch (kind) {
  case TBandKind::Header:
    return reportTemplate.Header;
  case TBandKind::Footer:
    return reportTemplate.Footer;
  case TBandKind::Detail:
    break;
  }
  return reportTemplate.Detail;
}

const reports::TReportBand& BandOf(const reports::TReportTemplate& reportTemplate, TBandKind kind) {
  // The cast only lets both overloads share one selection; the mutable overload returns a member
  // and writes nothing.
  return BandOf(const_cast<reports::TReportTemplate&>(reportTemplate), kind);
}

} // namespace scrivana::workbench
