#pragma once

#include "platform/dataset/data_set.h"
#include "reports/report_template.h"

#include <QString>
#include <array>
#include <optional>
#include <string>
#include <string_view>

class QMimeData;

namespace scrivana::workbench {

// What the palette places: every element kind of the template format, the shape in each of its
// forms.
enum class TElementKind {
  Label,
  DbText,
  DbMemo,
  DbCheckBox,
  CheckBox,
  Rect,
  RoundRect,
  Ellipse,
  Line,
  Image,
  RichText
};

inline constexpr std::array<TElementKind, 11> ElementKinds{
    TElementKind::Label,    TElementKind::DbText, TElementKind::DbMemo,    TElementKind::DbCheckBox,
    TElementKind::CheckBox, TElementKind::Rect,   TElementKind::RoundRect, TElementKind::Ellipse,
    TElementKind::Line,     TElementKind::Image,  TElementKind::RichText};

// The palette's name for the kind ("Label", "DB Text", "Rounded rectangle"...).
QString KindTitle(TElementKind kind);

// A new element of the kind with its top-left corner at (x, y) mm, at the kind's usual size.
// An image has no picture yet: the caller sets one before the template is saved.
reports::TReportElement NewElement(TElementKind kind, double x, double y);

// "dbText3": the element type's name and the first number no element of the template uses.
std::string UniqueElementName(const reports::TReportTemplate& reportTemplate,
                              std::string_view typeName);

// A column of one of the report's datasets, as the field list hands it to the canvas.
struct TFieldChoice {
  std::string Pipeline;
  std::string Field;
  TElementKind Kind = TElementKind::DbText;

  friend bool operator==(const TFieldChoice&, const TFieldChoice&) = default;
};

// The element a column becomes: a check box for a boolean column, a memo for a long or
// multi-line text (wider than 256 characters, or an address), a text otherwise.
TElementKind KindForColumn(const dataset::TFieldDef& column);
// A new element bound to the column, at (x, y) mm.
reports::TReportElement NewFieldElement(const TFieldChoice& field, double x, double y);

// The MIME type the field list drags.
inline constexpr char FieldMimeType[] = "application/x-scrivana-report-field";
void WriteFieldMime(QMimeData& mime, const TFieldChoice& field);
std::optional<TFieldChoice> ReadFieldMime(const QMimeData& mime);

} // namespace scrivana::workbench
