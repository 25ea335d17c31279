#pragma once

#include <span>
#include <string_view>

// The ".rtm" format described once: each XML element, the attributes it takes with their types,
// ranges and defaults, and what it holds. The reader refuses what this does not allow and reads
// an absent attribute as its default; the writer writes these attributes in this order; the
// designer's property editor takes its ranges and choices from here.
namespace scrivana::reports {

enum class TAttributeType {
  Text,           // any text
  Number,         // a decimal number within Min to Max
  Flag,           // "true" or "false"
  Keyword,        // one of Choices
  Colour,         // "#rrggbb"
  OptionalColour, // "#rrggbb" or "none"
  FontStyle       // blank-separated "bold", "italic", "underline", each at most once
};

// A keyword as written in the file and as a person reads it in the designer.
struct TChoice {
  std::string_view Name;
  std::string_view Title;
};

struct TAttributeSchema {
  std::string_view Name;
  TAttributeType Type;
  // The value an absent attribute has, as written; none for an attribute the element requires.
  std::string_view Default;
  bool Required = false;
  double Min = 0; // Number only
  double Max = 0;
  // Keyword only: the keywords in the order of the enumeration they stand for, so that a
  // keyword's index is its value.
  std::span<const TChoice> Choices = {};
};

// What an element holds between its tags.
enum class TContent {
  Elements, // child elements only (the root, a band)
  Nothing,  // no text, no elements
  Text,     // plain text, line breaks kept
  Base64,   // an image file's bytes in base64
  RichText  // the rich text subset of TRichText
};

struct TElementSchema {
  std::string_view Name; // the XML element's name
  std::span<const TAttributeSchema> Attributes;
  TContent Content;
};

// Sizes beyond these are mistakes, not layouts; they would also make page images that do not fit
// in memory.
inline constexpr double MaxTemplateLength = 5000; // mm
inline constexpr double MaxFontSize = 1000;       // pt
inline constexpr double MinFontSize = 0.5;        // pt
inline constexpr double MaxStrokeWidth = 100;     // mm

class TReportTemplateSchema {
public:
  TReportTemplateSchema() = delete;

  // "reportTemplate", "page", "band".
  static const TElementSchema& Root();
  static const TElementSchema& Page();
  static const TElementSchema& Band();
  // The elements a band holds: "label", "dbText", "dbMemo", "dbCheckBox", "checkBox", "shape",
  // "image", "richText", in the order of TElementBody's alternatives.
  static std::span<const TElementSchema> Elements();
  // Null for a name that is not a band's element.
  static const TElementSchema* FindElement(std::string_view name);
  // Null when the element does not take that attribute.
  static const TAttributeSchema* FindAttribute(const TElementSchema& element,
                                               std::string_view name);
  // The attribute of that name in the first band element that takes it: attributes of one name
  // have the same type, range and choices in every band element (a default may differ, as
  // wordWrap's). Throws std::out_of_range for a name no band element takes.
  static const TAttributeSchema& ElementAttribute(std::string_view name);
};

} // namespace scrivana::reports
