// The drawing of the four printed FP17 layouts: check box frames apart from each other, and frames
// and answer lines inside the panel they belong to. The data-bound places are checked where the
// layouts are printed (dm_report_fp17_test.cpp, fp17_pdf_test.cpp).
#include "builtin/fp17_layouts.h"
#include "reports/report_template.h"
#include "reports/report_template_format.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace scrivana::test {
namespace {

using reports::TBounds;
using reports::TReportElement;
using reports::TShape;
using reports::TShapeKind;

constexpr double FrameGap = 0.5;      // mm between two check box frames, at least
constexpr double FrameMargin = 0.3;   // mm between a frame and its panel's edge, at least
constexpr double LineMargin = 1.0;    // mm between an answer line's end and its panel's side
constexpr double LineBottomGap = 0.3; // mm between an answer line and its panel's bottom

struct TLayoutCase {
  std::string Name;
  reports::TReportTemplate Layout;
};

std::vector<TLayoutCase> Layouts() {
  const std::filesystem::path printed =
      std::filesystem::path(SCRIVANA_SOURCE_DIR) / "src/blankforms/layouts";
  return {
      {"FP17", FP17Layout()},
      {"FP17W", FP17WLayout()},
      {"FP17PR_EN_R6_0416",
       reports::TReportTemplateFormat::ReadFile(printed / "FP17PR_EN_R6_0416.rtm")},
      {"FP17PR_W_R2_0416",
       reports::TReportTemplateFormat::ReadFile(printed / "FP17PR_W_R2_0416.rtm")},
  };
}

const TShape* ShapeOf(const TReportElement& element, TShapeKind kind) {
  const auto* shape = std::get_if<TShape>(&element.Body);
  return shape && shape->Kind == kind ? shape : nullptr;
}

bool Contains(const TBounds& panel, double x, double y) {
  return x >= panel.X && x <= panel.X + panel.W && y >= panel.Y && y <= panel.Y + panel.H;
}

// The space between two boxes: negative when they overlap, 0 when they touch.
double Gap(const TBounds& a, const TBounds& b) {
  const double across = std::max(b.X - (a.X + a.W), a.X - (b.X + b.W));
  const double down = std::max(b.Y - (a.Y + a.H), a.Y - (b.Y + b.H));
  return std::max(across, down);
}

} // namespace

TEST(Fp17LayoutGeometryTest, FramesAndAnswerLinesStayApartAndInsideTheirPanels) {
  for (const TLayoutCase& c : Layouts()) {
    SCOPED_TRACE(c.Name);
    std::vector<const TReportElement*> panels, frames, lines;
    for (const TReportElement& element : c.Layout.Detail.Elements) {
      if (element.Name.starts_with("panel") && ShapeOf(element, TShapeKind::RoundRect))
        panels.push_back(&element);
      else if (element.Name.starts_with("frame") && ShapeOf(element, TShapeKind::Rect))
        frames.push_back(&element);
      else if (ShapeOf(element, TShapeKind::Line) && element.Bounds.H == 0)
        lines.push_back(&element);
    }
    ASSERT_EQ(panels.size(), 5u);
    ASSERT_GE(frames.size(), 25u);
    const auto panelAt = [&](double x, double y) -> const TReportElement* {
      for (const TReportElement* panel : panels)
        if (Contains(panel->Bounds, x, y))
          return panel;
      return nullptr;
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const TBounds& frame = frames[i]->Bounds;
      SCOPED_TRACE(frames[i]->Name);
      for (std::size_t j = i + 1; j < frames.size(); ++j)
        EXPECT_GE(Gap(frame, frames[j]->Bounds), FrameGap) << "too close to " << frames[j]->Name;
      const TReportElement* panel = panelAt(frame.X + frame.W / 2, frame.Y + frame.H / 2);
      ASSERT_NE(panel, nullptr);
      const TBounds& p = panel->Bounds;
      EXPECT_GE(frame.X - p.X, FrameMargin) << panel->Name;
      EXPECT_GE(p.X + p.W - (frame.X + frame.W), FrameMargin) << panel->Name;
      EXPECT_GE(frame.Y - p.Y, FrameMargin) << panel->Name;
      EXPECT_GE(p.Y + p.H - (frame.Y + frame.H), FrameMargin) << panel->Name;
      EXPECT_LE(frame.Y + frame.H, c.Layout.Detail.Height) << "below the band";
    }
    for (const TReportElement* line : lines) {
      const TBounds& rule = line->Bounds;
      const TReportElement* panel = panelAt(rule.X + rule.W / 2, rule.Y);
      if (!panel)
        continue; // a rule of the heading, between the panels
      SCOPED_TRACE(line->Name + " in " + panel->Name);
      const TBounds& p = panel->Bounds;
      EXPECT_GE(rule.X - p.X, LineMargin);
      EXPECT_GE(p.X + p.W - (rule.X + rule.W), LineMargin);
      EXPECT_GE(p.Y + p.H - rule.Y, LineBottomGap);
    }
  }
}

} // namespace scrivana::test
