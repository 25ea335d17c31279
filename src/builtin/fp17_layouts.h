#pragma once

#include "reports/report_template.h"

#include <string_view>

// The two printed layouts of the report kinds of the FP17 family, compiled into the program from
// src/builtin/layouts (report templates of our ".rtm" format). The templates folder plays no
// part: a practice cannot lose or change them.
namespace scrivana {

// The ".rtm" texts as compiled in.
extern const std::string_view ppReport_FP17_rtm;
extern const std::string_view ppReport_FP17W_rtm;

// The layouts as read on first use (thread-safe); a reporter prints a copy of its own.
const reports::TReportTemplate& FP17Layout();
const reports::TReportTemplate& FP17WLayout();

} // namespace scrivana
