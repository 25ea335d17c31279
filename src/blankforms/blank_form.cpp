/*
 * Turns a report template into a blank form: the template rendered as a PDF with no data, and a
 * coordinates text with one JSON field per data-bound element. TFieldWriter walks the header,
 * detail and footer bands once, placing each element at its band's origin plus its own offset. It
 * turns text, memo, check-box and "signature:" shape elements into field objects and skips every
 * other element. Text() writes the collected fields as a JSON array, one field per line.
 */
#include "blankforms/blank_form.h"

#include "platform/json/json_text.h"
#include "platform/locale/format_settings.h"
#include "platform/pdf/canvas.h"
#include "reports/report_engine.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace scrivana {

namespace {

using json::TJson;
using namespace reports;

constexpr std::string_view SignaturePrefix = "signature:";
constexpr double StampOffset = 1;    // mm: where the filler puts its overlay on the page
constexpr double CheckMarkSize = 12; // points
// A dbText whose display format is one of these stands for a single digit of a date.
constexpr const char* DateParts[] = {"Y1", "Y2", "Y3", "Y4", "M1", "M2", "D1", "D2"};

// Millimetres to a hundredth, the precision of the layouts.
double Mm(double value) {
  // 12.3456 becomes 1234.56, rounds to 1235, and gives 12.35.
  return std::round(value * 100) / 100;
}

std::string Hex(const TColour& colour) {
  std::array<char, 8> text;
  // "#" and six digits plus the terminator fill the 8 characters; R 255, G 0, B 16 give "#ff0010".
  std::snprintf(text.data(), text.size(), "#%02x%02x%02x", colour.R, colour.G, colour.B);
  return text.data();
}

bool IsDatePart(std::string_view format) {
  for (const char* code : DateParts)
    if (format == code)
      return true;
  return false;
}

// The value a check box is marked for, as the values document holds it.
TJson MatchOf(const std::string& booleanTrue) {
  // "true" and "false" become booleans; digit strings of at most 9 characters become ints, so stoi
  // cannot overflow ("007" gives 7); anything else, such as "Yes", stays a string.
  if (booleanTrue == "true" || booleanTrue == "false")
    return booleanTrue == "true";
  if (!booleanTrue.empty() && booleanTrue.find_first_not_of("0123456789") == std::string::npos &&
      booleanTrue.size() < 10)
    return std::stoi(booleanTrue);
  return booleanTrue;
}

class TFieldWriter {
public:
  // The 1-by-1 canvas is never drawn on; it only measures the check mark.
  explicit TFieldWriter(const TReportTemplate& layout) : FCanvas(1, 1) {
    const TBandOrigins origins = TReportEngine::BandOrigins(layout);
    // Each element's Bounds are relative to its band, so the band's top and the layout's left edge
    // give page coordinates.
    for (auto [band, top] : {std::pair{&layout.Header, origins.HeaderTop},
                             std::pair{&layout.Detail, origins.DetailTop},
                             std::pair{&layout.Footer, origins.FooterTop}})
      for (const TReportElement& element : band->Elements)
        Add(element, origins.Left + element.Bounds.X, top + element.Bounds.Y);
  }

  std::string Text() const {
    std::string text = "[\n";
    for (std::size_t i = 0; i < FFields.size(); ++i) {
      text += ' ';
      text += json::Dump(FFields[i]);
      // Two fields give "[\n {...},\n {...}\n]\n"; no fields give "[\n]\n".
      text += i + 1 < FFields.size() ? ",\n" : "\n";
    }
    text += "]\n";
    return text;
  }

private:
  // A field drawn with its top-left corner at (x, y) on the page.
  static TJson Field(const std::string& name, double x, double y, const TTextFormat& format) {
    TJson field = TJson::object();
    field["name"] = name;
    // An element at 20 mm is written at 19, cancelling the filler's 1 mm offset.
    field["x"] = Mm(x - StampOffset);
    field["y"] = Mm(y - StampOffset);
    field["size"] = format.Font.Size;
    field["color"] = Hex(format.Colour);
    return field;
  }
  static TJson Box(const TBounds& bounds) {
    // The box starts at the field's own position, hence x and y of 0.
    return {{"x", 0}, {"y", 0}, {"w", Mm(bounds.W)}, {"h", Mm(bounds.H)}};
  }

  void Add(const TReportElement& element, double x, double y) {
    const TBounds& bounds = element.Bounds;
    if (const auto* text = std::get_if<TDbText>(&element.Body)) {
      TJson field = Field(text->Binding.Field, x, y, text->Format);
      field["boundingbox"] = Box(bounds);
      if (IsDatePart(text->DisplayFormat)) {
        field["boundingbox"]["eraseback"] = true;
        field["boundingbox"]["color"] = "#ffffff";
        field["widget"] = {{"kind", "datepart"}, {"datepart", text->DisplayFormat}};
      } else if (!text->DisplayFormat.empty()) {
        TJson rules = TJson::array();
        if (text->BlankWhenZero)
          rules.push_back({{"match", 0}, {"displayvalue", ""}});
        rules.push_back({{"displayvalue", "{value}"}});
        field["widget"] = {{"kind", "float"}, {"rules", rules}};
      }
      FFields.push_back(std::move(field));
    } else if (const auto* memo = std::get_if<TDbMemo>(&element.Body)) {
      TJson field = Field(memo->Binding.Field, x, y, memo->Format);
      field["boundingbox"] = Box(bounds);
      FFields.push_back(std::move(field));
    } else if (const auto* check = std::get_if<TDbCheckBox>(&element.Body)) {
      pdf::TFont font;
      font.Size = CheckMarkSize;
      const double width = FCanvas.TextWidth("X", font);
      const double height = FCanvas.MeasureText({0, 0, 0, 0}, "X", font).Height;
      TTextFormat format;
      format.Font.Size = CheckMarkSize;
      format.Colour = check->Colour;
      // Centres the mark: a 10 mm wide box holding a 3 mm wide "X" starts it 3.5 mm in.
      TJson field = Field(check->Binding.Field, x + (bounds.W - width) / 2,
                          y + (bounds.H - height) / 2, format);
      // A little room, so that the mark is never taken for a line that does not fit.
      field["boundingbox"] = Box({0, 0, width + 0.5, height + 0.2});
      field["widget"] = {{"kind", "checkbox"},
                         {"rules",
                          {{{"match", MatchOf(check->BooleanTrue)}, {"displayvalue", "X"}},
                           {{"displayvalue", ""}}}}};
      FFields.push_back(std::move(field));
    } else if (std::holds_alternative<TShape>(element.Body) &&
               element.Name.starts_with(SignaturePrefix)) {
      // The signer rounds to whole millimetres; these stay inside the shape.
      const int left = static_cast<int>(std::ceil(x));
      const int top = static_cast<int>(std::ceil(y));
      TJson field = TJson::object();
      field["name"] = element.Name.substr(SignaturePrefix.size());
      field["x"] = left;
      field["y"] = top;
      field["boundingbox"] = {{"x", 0},
                              {"y", 0},
                              {"w", static_cast<int>(std::floor(x + bounds.W - left))},
                              {"h", static_cast<int>(std::floor(y + bounds.H - top))}};
      field["widget"] = {{"kind", "signature"}};
      FFields.push_back(std::move(field));
    }
  }

  pdf::TRasterCanvas FCanvas; // measures the check mark
  std::vector<TJson> FFields;
};

} // namespace

TBlankForm MakeBlankForm(const TReportTemplate& layout) {
  TBlankForm form;
  // Rendered with no data and the settings of locale id 0, so the PDF shows only the template's
  // fixed content.
  form.Pdf = TReportEngine::RenderPdf(layout, {}, locale::TFormatSettings::OfLocaleId(0));
  form.Coordinates = TFieldWriter(layout).Text();
  return form;
}

} // namespace scrivana
