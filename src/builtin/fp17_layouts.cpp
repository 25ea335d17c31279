/*
 * Parses each compiled-in FP17 template text once, on the first call, into a function-local
 * static. Every later call returns a reference to that same parsed layout.
 */
#include "builtin/fp17_layouts.h"

#include "reports/report_template_format.h"

namespace scrivana {

const reports::TReportTemplate& FP17Layout() {
  static const reports::TReportTemplate layout =
      reports::TReportTemplateFormat::Read(ppReport_FP17_rtm, "ppReport_FP17.rtm");
  return layout;
}

const reports::TReportTemplate& FP17WLayout() {
  static const reports::TReportTemplate layout =
      reports::TReportTemplateFormat::Read(ppReport_FP17W_rtm, "ppReport_FP17W.rtm");
  return layout;
}

} // namespace scrivana
