#pragma once

#include "reports/report_template.h"
#include "reports/report_template_schema.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

namespace scrivana::workbench {

// How a property is edited, and what its QVariant holds.
enum class TEditorKind {
  Position,       // double, mm, may be negative
  Length,         // double, mm, not negative
  FontSize,       // double, points
  Text,           // QString, one line
  MultiLineText,  // QString, "\n" between lines
  Flag,           // bool
  Choice,         // int, an index into Choices
  Colour,         // QColor
  OptionalColour, // QColor; an invalid one is "none"
  FontFamily,     // QString
  Pipeline,       // QString, a dataset's name
  Field,          // QString, a column of the element's pipeline
  ImageFile       // QByteArray: the image file's bytes
};

// One attribute of a template's element or page as the property editor offers it. Set leaves
// anything it does not know unchanged; the caller checks the result with the template reader.
// Attribute is the template format's description of what is edited: a number's range and a
// choice's keywords come from there (null for what the format does not describe as one
// attribute, such as a font's bold flag inside "style").
template <class T> struct TProperty {
  QString Name;
  TEditorKind Editor;
  const reports::TAttributeSchema* Attribute;
  std::function<bool(const T&)> Applies;
  std::function<QVariant(const T&)> Get;
  std::function<void(T&, const QVariant&)> Set;

  // The titles of Attribute's keywords, in the order of their values.
  QStringList Choices() const {
    QStringList titles;
    if (Attribute != nullptr)
      for (const reports::TChoice& choice : Attribute->Choices)
        titles << QString::fromUtf8(choice.Title.data(),
                                    static_cast<qsizetype>(choice.Title.size()));
    return titles;
  }
};

using TElementProperty = TProperty<reports::TReportElement>;
using TPageProperty = TProperty<reports::TReportTemplate>;

// Every attribute of every element kind, in the order the editor lists them.
const std::vector<TElementProperty>& ElementProperties();
// The page setup and the bands' heights, shown while no element is selected.
const std::vector<TPageProperty>& PageProperties();

// The image type of an image file's bytes, from their signature; false for anything that is
// not a PNG or JPEG file.
bool DetectImageType(const QByteArray& bytes, reports::TImageType& type);

} // namespace scrivana::workbench
