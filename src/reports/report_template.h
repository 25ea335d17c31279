#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The in-memory form of a report template (".rtm" file): one page with a header, a detail and a
// footer band, each holding elements placed in millimetres from the band's top-left corner. Every
// type here is a plain value: copy it, compare it with ==, edit its members directly. The reader
// and the writer (report_template_format.h) map it one to one onto the XML file, so a template
// the writer wrote reads back equal.
namespace scrivana::reports {

// The version the writer writes; the reader refuses a file of a newer version.
inline constexpr int ReportTemplateFormatVersion = 1;

// An opaque colour, written "#rrggbb".
struct TColour {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  friend bool operator==(const TColour&, const TColour&) = default;
};

enum class TPaperSize { A4, A3, A5, Letter, Legal, Custom };
enum class TOrientation { Portrait, Landscape };

struct TPageSetup {
  TPaperSize Size = TPaperSize::A4;
  // The paper in portrait, in mm; read and written only for TPaperSize::Custom.
  double CustomWidth = 0;
  double CustomHeight = 0;
  TOrientation Orientation = TOrientation::Portrait;
  double MarginLeft = 6.35;
  double MarginTop = 6.35;
  double MarginRight = 6.35;
  double MarginBottom = 6.35;

  // The page as printed, in mm: the paper turned by the orientation.
  double PageWidth() const;
  double PageHeight() const;
  friend bool operator==(const TPageSetup&, const TPageSetup&) = default;
};

// Millimetres from the top-left corner of the element's band; W and H are not negative.
struct TBounds {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;
  friend bool operator==(const TBounds&, const TBounds&) = default;
};

struct TFont {
  std::string Family = "Liberation Sans";
  double Size = 10; // points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  friend bool operator==(const TFont&, const TFont&) = default;
};

enum class TAlignment { Left, Centre, Right };

// How an element's text is drawn. Text always starts at the top of the box. Lines that do not fit
// the box's height are left out whole; without word wrap, a line wider than the box ends in "…".
struct TTextFormat {
  TFont Font;
  TColour Colour;
  TAlignment Alignment = TAlignment::Left;
  bool WordWrap = false;
  friend bool operator==(const TTextFormat&, const TTextFormat&) = default;
};

// A column of one of the datasets the report reads: Pipeline is the dataset's name ("FormData",
// "PatientData", "SiteDetailsData"), Field the column's name; both match regardless of letter
// case. A binding whose pipeline or column does not exist prints nothing.
struct TDataBinding {
  std::string Pipeline;
  std::string Field;
  friend bool operator==(const TDataBinding&, const TDataBinding&) = default;
};

// Fixed text; line breaks ("\n") start new lines.
struct TLabel {
  std::string Text;
  TTextFormat Format;
  friend bool operator==(const TLabel&, const TLabel&) = default;
};

// One column's value as text. DisplayFormat: for a date or date-time column, an ICU date pattern
// ("dd/MM/yyyy"; empty gives the column's own display format, else the locale's short date);
// for a number column, sections "positive;negative;zero" of 0, #, ".", "," (grouping) and quoted
// literals ("#,0.00;-#,0.00"); ignored for other columns. BlankWhenZero prints nothing for a
// number column holding 0.
struct TDbText {
  TDataBinding Binding;
  std::string DisplayFormat;
  bool BlankWhenZero = false;
  TTextFormat Format;
  friend bool operator==(const TDbText&, const TDbText&) = default;
};

// One column's value as wrapped text over several lines; its line breaks are kept.
struct TDbMemo {
  TDataBinding Binding;
  TTextFormat Format{TFont{}, TColour{}, TAlignment::Left, true};
  friend bool operator==(const TDbMemo&, const TDbMemo&) = default;
};

// An X mark across the box when the column's text equals BooleanTrue exactly; for a boolean
// column, when it holds the value BooleanTrue names ("false" in any letter case marks a false
// value, anything else a true one). Frame draws the box's outline too.
struct TDbCheckBox {
  TDataBinding Binding;
  std::string BooleanTrue = "true";
  bool Frame = false;
  TColour Colour;           // mark and frame
  double StrokeWidth = 0.4; // mm
  friend bool operator==(const TDbCheckBox&, const TDbCheckBox&) = default;
};

// An unbound check box: the X mark when Checked.
struct TCheckBox {
  bool Checked = false;
  bool Frame = false;
  TColour Colour;
  double StrokeWidth = 0.4; // mm
  friend bool operator==(const TCheckBox&, const TCheckBox&) = default;
};

enum class TShapeKind { Rect, RoundRect, Ellipse, Line };

// A Line runs from the box's top-left to its bottom-right corner (W or H 0 for a straight one).
// No Fill or no Stroke leaves that part out; Radius (mm) is for RoundRect.
struct TShape {
  TShapeKind Kind = TShapeKind::Rect;
  std::optional<TColour> Fill;
  std::optional<TColour> Stroke = TColour{};
  double StrokeWidth = 0.35; // mm
  double Radius = 0;
  friend bool operator==(const TShape&, const TShape&) = default;
};

enum class TImageType { Png, Jpeg };

// Data holds the image file's bytes (decoded, not base64). KeepAspectRatio centres the image in
// the box at the largest size that keeps its proportions; otherwise it is stretched to the box.
struct TImage {
  TImageType Type = TImageType::Png;
  std::string Data;
  bool KeepAspectRatio = true;
  friend bool operator==(const TImage&, const TImage&) = default;
};

// Html is a small well-formed subset: <b>, <i>, <u>, <br/>, <p>...</p> and
// <font color="#rrggbb" size="points">, with the five XML entities and character references.
// Format gives the text's starting font, colour and alignment; the text always wraps.
struct TRichText {
  std::string Html;
  TTextFormat Format{TFont{}, TColour{}, TAlignment::Left, true};
  friend bool operator==(const TRichText&, const TRichText&) = default;
};

using TElementBody =
    std::variant<TLabel, TDbText, TDbMemo, TDbCheckBox, TCheckBox, TShape, TImage, TRichText>;

// Elements are drawn in the order of their band's list, later ones over earlier ones. Name is
// the designer's handle on the element ("lblPatientName"); it may be empty.
struct TReportElement {
  std::string Name;
  TBounds Bounds;
  TElementBody Body;
  friend bool operator==(const TReportElement&, const TReportElement&) = default;
};

// The XML element name of the body's kind: "label", "dbText", "dbMemo", "dbCheckBox", "checkBox",
// "shape", "image", "richText".
std::string_view ElementTypeName(const TElementBody& body);

// A band of Height 0 prints nothing.
struct TReportBand {
  double Height = 0; // mm
  std::vector<TReportElement> Elements;
  friend bool operator==(const TReportBand&, const TReportBand&) = default;
};

// One page: the header band at the top margin, the detail band right below it, the footer band
// ending at the bottom margin.
struct TReportTemplate {
  TPageSetup Page;
  TReportBand Header;
  TReportBand Detail;
  TReportBand Footer;
  friend bool operator==(const TReportTemplate&, const TReportTemplate&) = default;
};

} // namespace scrivana::reports
