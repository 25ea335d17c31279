/*
 * Makes report elements for the designer and carries field choices through drag and drop. It gives
 * each element kind a title and a new element with its default size, finds the next free numbered
 * name for a type, picks an element kind for a dataset column, and binds a new element to a
 * pipeline field. A field choice is packed into mime data as pipeline, field and kind, and read
 * back in the same order.
 */
#include "workbench/element_factory.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

namespace scrivana::workbench {

using namespace reports;

namespace {

// Default height, in mm, of a new text element.
constexpr double DefaultTextHeight = 5;

// Case-insensitive suffix test, comparing byte by byte through tolower.
bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), text.end() - tail.size(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

} // namespace

QString KindTitle(TElementKind kind) {
  switch (kind) {
  case TElementKind::Label:
    return QStringLiteral("Label");
  case TElementKind::DbText:
    return QStringLiteral("DB Text");
  case TElementKind::DbMemo:
    return QStringLiteral("DB Memo");
  case TElementKind::DbCheckBox:
    return QStringLiteral("DB Check box");
  case TElementKind::CheckBox:
    return QStringLiteral("Check box");
  case TElementKind::Rect:
    return QStringLiteral("Rectangle");
  case TElementKind::RoundRect:
    return QStringLiteral("Rounded rectangle");
  case TElementKind::Ellipse:
    return QStringLiteral("Ellipse");
  case TElementKind::Line:
    return QStringLiteral("Line");
  case TElementKind::Image:
    return QStringLiteral("Image");
  case TElementKind::RichText:
    return QStringLiteral("Rich text");
  }
  // Reached only for a value outside the listed kinds.
  return QString();
}

TReportElement NewElement(TElementKind kind, double x, double y) {
  TReportElement element;
  // 30 by 5 mm, which most kinds below change.
  element.Bounds = {x, y, 30, DefaultTextHeight};
  const auto shape = [&](TShapeKind shapeKind) {
    TShape body;
    body.Kind = shapeKind;
    if (shapeKind == TShapeKind::RoundRect)
      body.Radius = 3;
    element.Body = body;
    element.Bounds.W = 40;
    element.Bounds.H = shapeKind == TShapeKind::Line ? 0 : 20;
  };
  switch (kind) {
  case TElementKind::Label:
    element.Body = TLabel{"Label", {}};
    break;
  case TElementKind::DbText:
    element.Body = TDbText{};
    element.Bounds.W = 40;
    break;
  case TElementKind::DbMemo:
    element.Body = TDbMemo{};
    element.Bounds.W = 80;
    element.Bounds.H = 15;
    break;
  case TElementKind::DbCheckBox: {
    TDbCheckBox body;
    body.Frame = true;
    element.Body = body;
    element.Bounds.W = element.Bounds.H = 4;
    break;
  }
  case TElementKind::CheckBox: {
    TCheckBox body;
    body.Frame = true;
    element.Body = body;
    element.Bounds.W = element.Bounds.H = 4;
    break;
  }
  case TElementKind::Rect:
    shape(TShapeKind::Rect);
    break;
  case TElementKind::RoundRect:
    shape(TShapeKind::RoundRect);
    break;
  case TElementKind::Ellipse:
    shape(TShapeKind::Ellipse);
    break;
  case TElementKind::Line:
    shape(TShapeKind::Line);
    break;
  case TElementKind::Image:
    element.Body = TImage{};
    element.Bounds.H = 15;
    break;
  case TElementKind::RichText:
    element.Body = TRichText{"<p>Rich <b>text</b></p>", {}};
    element.Bounds.W = 80;
    element.Bounds.H = 20;
    break;
  }
  return element;
}

// A name counts only when it is typeName followed by nothing but a number; the prefix is
// case-sensitive. With "Label1", "Label3" and "LabelX", used holds {1, 3} and the result is
// "Label2", the lowest free number.
std::string UniqueElementName(const TReportTemplate& reportTemplate, std::string_view typeName) {
  std::set<int> used;
  for (const TReportBand* band :
       {&reportTemplate.Header, &reportTemplate.Detail, &reportTemplate.Footer})
    for (const TReportElement& element : band->Elements) {
      const std::string_view name = element.Name;
      if (name.size() <= typeName.size() || name.substr(0, typeName.size()) != typeName)
        continue;
      int number = 0;
      const char* first = name.data() + typeName.size();
      const auto [end, error] = std::from_chars(first, name.data() + name.size(), number);
      if (error == std::errc() && end == name.data() + name.size())
        used.insert(number);
    }
  int next = 1;
  while (used.contains(next))
    ++next;
  return std::string(typeName) + std::to_string(next);
}

// Boolean columns become check boxes; strings over 256 characters or with names ending in
// "address" in any case become memos; all else is plain text.
TElementKind KindForColumn(const dataset::TFieldDef& column) {
  if (column.Type == dataset::TFieldType::Boolean)
    return TElementKind::DbCheckBox;
  constexpr int LongText = 256;
  if (column.Type == dataset::TFieldType::String &&
      (column.Size > LongText || EndsWithNoCase(column.Name, "address")))
    return TElementKind::DbMemo;
  return TElementKind::DbText;
}

TReportElement NewFieldElement(const TFieldChoice& field, double x, double y) {
  TReportElement element = NewElement(field.Kind, x, y);
  const TDataBinding binding{field.Pipeline, field.Field};
  // Only the three bound kinds take the binding; other kinds stay unbound.
  if (auto* text = std::get_if<TDbText>(&element.Body))
    text->Binding = binding;
  else if (auto* memo = std::get_if<TDbMemo>(&element.Body))
    memo->Binding = binding;
  else if (auto* box = std::get_if<TDbCheckBox>(&element.Body))
    box->Binding = binding;
  return element;
}

void WriteFieldMime(QMimeData& mime, const TFieldChoice& field) {
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  // Written as pipeline, field, then the kind as qint32; ReadFieldMime reads them in this order.
  stream << QString::fromStdString(field.Pipeline) << QString::fromStdString(field.Field)
         << static_cast<qint32>(field.Kind);
  mime.setData(QString::fromUtf8(FieldMimeType), bytes);
  // A plain-text "Pipeline.Field" for drop targets that do not know the field format.
  mime.setText(QString::fromStdString(field.Pipeline + "." + field.Field));
}

std::optional<TFieldChoice> ReadFieldMime(const QMimeData& mime) {
  if (!mime.hasFormat(QString::fromUtf8(FieldMimeType)))
    return std::nullopt;
  QDataStream stream(mime.data(QString::fromUtf8(FieldMimeType)));
  QString pipeline, field;
  // -1 stays when the stream runs short.
  qint32 kind = -1;
  stream >> pipeline >> field >> kind;
  const bool known = std::any_of(ElementKinds.begin(), ElementKinds.end(),
                                 [&](TElementKind k) { return static_cast<qint32>(k) == kind; });
  // Refused on a stream error, a kind not in ElementKinds or an empty field name; an empty
  // pipeline passes.
  if (stream.status() != QDataStream::Ok || !known || field.isEmpty())
    return std::nullopt;
  return TFieldChoice{pipeline.toStdString(), field.toStdString(), static_cast<TElementKind>(kind)};
}

} // namespace scrivana::workbench
