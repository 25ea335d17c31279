/*
 * Holds the whole ".rtm" schema as constexpr tables in static storage and hands them out through
 * TReportTemplateSchema. Keyword lists feed attribute lists, attribute lists feed element schemas,
 * and each span points into these namespace-scope arrays, so the references and pointers the
 * lookups return stay valid for the whole run. Every lookup is a linear, exact, case-sensitive
 * scan by name that returns the first match.
 */
#include "reports/report_template_schema.h"

#include <array>
#include <stdexcept>
#include <string>

namespace scrivana::reports {
namespace {

using TType = TAttributeType;

// Each entry pairs the keyword written in the file with the title the designer shows. The first
// entry of each list is the default that KeywordAttribute gives an optional attribute, so an
// absent size reads as "A4". Reordering a list changes both that default and the value each
// keyword stands for.
constexpr std::array<TChoice, 6> PaperSizes{{{"A4", "A4"},
                                             {"A3", "A3"},
                                             {"A5", "A5"},
                                             {"Letter", "Letter"},
                                             {"Legal", "Legal"},
                                             {"custom", "Custom"}}};
constexpr std::array<TChoice, 2> Orientations{
    {{"portrait", "Portrait"}, {"landscape", "Landscape"}}};
constexpr std::array<TChoice, 3> Alignments{
    {{"left", "Left"}, {"centre", "Centre"}, {"right", "Right"}}};
constexpr std::array<TChoice, 4> ShapeKinds{{{"rect", "Rectangle"},
                                             {"roundRect", "Rounded rectangle"},
                                             {"ellipse", "Ellipse"},
                                             {"line", "Line"}}};
constexpr std::array<TChoice, 2> ImageTypes{{{"image/png", "PNG"}, {"image/jpeg", "JPEG"}}};
constexpr std::array<TChoice, 3> BandTypes{
    {{"header", "Header"}, {"detail", "Detail"}, {"footer", "Footer"}}};
// Units and Encodings have one choice each, so only "mm" and "base64" read; any other value is
// refused as an unknown keyword.
constexpr std::array<TChoice, 1> Units{{{"mm", "Millimetres"}}};
constexpr std::array<TChoice, 1> Encodings{{{"base64", "Base64"}}};

// A length is a non-negative number up to MaxTemplateLength, with "0" as its default unless one is
// passed. For example, marginLeft reads in 0 to 5000 and defaults to 6.35.
constexpr TAttributeSchema LengthAttribute(std::string_view name, std::string_view fallback = "0") {
  return {name, TType::Number, fallback, false, 0, MaxTemplateLength};
}
// Unlike a length, a position may be negative, down to -MaxTemplateLength.
constexpr TAttributeSchema PositionAttribute(std::string_view name) {
  return {name, TType::Number, "0", false, -MaxTemplateLength, MaxTemplateLength};
}
// Text and Flag attributes leave Min and Max at 0, since only Number uses them.
constexpr TAttributeSchema TextAttribute(std::string_view name, std::string_view fallback = "") {
  return {name, TType::Text, fallback};
}
constexpr TAttributeSchema FlagAttribute(std::string_view name, std::string_view fallback) {
  return {name, TType::Flag, fallback};
}
template <std::size_t N>
constexpr TAttributeSchema KeywordAttribute(std::string_view name,
                                            const std::array<TChoice, N>& choices,
                                            bool required = false) {
  // A required keyword gets an empty default because it has none; an optional one defaults to its
  // first choice. For example, align defaults to "left", while a band's type has no default.
  return {name, TType::Keyword, required ? "" : choices.front().Name, required, 0, 0, choices};
}
// Only the default varies between elements: 0.4 for check boxes and 0.35 for shapes, both in 0 to
// MaxStrokeWidth.
constexpr TAttributeSchema StrokeWidthAttribute(std::string_view fallback) {
  return {"strokeWidth", TType::Number, fallback, false, 0, MaxStrokeWidth};
}

// These macros expand to comma-separated initialisers, so every element's array starts with the
// same attributes in the same order. They are undefined after use.
#define SCRIVANA_BOX                                                                               \
  TextAttribute("name"), PositionAttribute("x"), PositionAttribute("y"), LengthAttribute("w"),     \
      LengthAttribute("h")
// The wrap argument becomes wordWrap's default: "false" for label and dbText, "true" for dbMemo
// and richText. A font size must lie in 0.5 to 1000.
#define SCRIVANA_TEXT_FORMAT(wrap)                                                                 \
  TextAttribute("font", "Liberation Sans"),                                                        \
      TAttributeSchema{"size", TType::Number, "10", false, MinFontSize, MaxFontSize},              \
      TAttributeSchema{"style", TType::FontStyle, ""},                                             \
      TAttributeSchema{"colour", TType::Colour, "#000000"}, KeywordAttribute("align", Alignments), \
      FlagAttribute("wordWrap", wrap)
#define SCRIVANA_BINDING TextAttribute("pipeline"), TextAttribute("field")

// Each std::array's size is deduced from its initialisers. xmlns and formatVersion are required
// and have no default, and formatVersion reads in 1 to 1e9.
constexpr std::array RootAttributes{
    TAttributeSchema{"xmlns", TType::Text, "", true},
    TAttributeSchema{"formatVersion", TType::Number, "", true, 1, 1e9},
    KeywordAttribute("units", Units)};
// width and height have an empty default and a minimum of 1, so an absent one gets no value filled
// in.
constexpr std::array PageAttributes{
    KeywordAttribute("size", PaperSizes),
    TAttributeSchema{"width", TType::Number, "", false, 1, MaxTemplateLength},
    TAttributeSchema{"height", TType::Number, "", false, 1, MaxTemplateLength},
    KeywordAttribute("orientation", Orientations),
    LengthAttribute("marginLeft", "6.35"),
    LengthAttribute("marginTop", "6.35"),
    LengthAttribute("marginRight", "6.35"),
    LengthAttribute("marginBottom", "6.35")};
// A band must name its type; its height defaults to 0.
constexpr std::array BandAttributes{KeywordAttribute("type", BandTypes, true),
                                    LengthAttribute("height")};

constexpr std::array LabelAttributes{SCRIVANA_BOX, SCRIVANA_TEXT_FORMAT("false")};
constexpr std::array DbTextAttributes{
    SCRIVANA_BOX, SCRIVANA_BINDING, TextAttribute("displayFormat"),
    FlagAttribute("blankWhenZero", "false"), SCRIVANA_TEXT_FORMAT("false")};
constexpr std::array DbMemoAttributes{SCRIVANA_BOX, SCRIVANA_BINDING, SCRIVANA_TEXT_FORMAT("true")};
constexpr std::array DbCheckBoxAttributes{SCRIVANA_BOX,
                                          SCRIVANA_BINDING,
                                          TextAttribute("booleanTrue", "true"),
                                          FlagAttribute("frame", "false"),
                                          TAttributeSchema{"colour", TType::Colour, "#000000"},
                                          StrokeWidthAttribute("0.4")};
constexpr std::array CheckBoxAttributes{
    SCRIVANA_BOX, FlagAttribute("checked", "false"), FlagAttribute("frame", "false"),
    TAttributeSchema{"colour", TType::Colour, "#000000"}, StrokeWidthAttribute("0.4")};
// fill and stroke are OptionalColour values, defaulting to "none" and black; radius is a length
// defaulting to 0.
constexpr std::array ShapeAttributes{SCRIVANA_BOX,
                                     KeywordAttribute("kind", ShapeKinds),
                                     TAttributeSchema{"fill", TType::OptionalColour, "none"},
                                     TAttributeSchema{"stroke", TType::OptionalColour, "#000000"},
                                     StrokeWidthAttribute("0.35"),
                                     LengthAttribute("radius")};
constexpr std::array ImageAttributes{SCRIVANA_BOX, KeywordAttribute("mime", ImageTypes),
                                     KeywordAttribute("encoding", Encodings),
                                     FlagAttribute("keepAspect", "true")};
constexpr std::array RichTextAttributes{SCRIVANA_BOX, SCRIVANA_TEXT_FORMAT("true")};

#undef SCRIVANA_BOX
#undef SCRIVANA_TEXT_FORMAT
#undef SCRIVANA_BINDING

// Only the root and a band hold child elements; the page holds nothing.
constexpr TElementSchema RootSchema{"reportTemplate", RootAttributes, TContent::Elements};
constexpr TElementSchema PageSchema{"page", PageAttributes, TContent::Nothing};
constexpr TElementSchema BandSchema{"band", BandAttributes, TContent::Elements};
// FindElement and ElementAttribute scan this array front to back, so for an attribute shared by
// several elements the first one listed decides what ElementAttribute returns. For example,
// "wordWrap" resolves to label's entry, with default "false".
constexpr std::array<TElementSchema, 8> ElementSchemas{
    {{"label", LabelAttributes, TContent::Text},
     {"dbText", DbTextAttributes, TContent::Nothing},
     {"dbMemo", DbMemoAttributes, TContent::Nothing},
     {"dbCheckBox", DbCheckBoxAttributes, TContent::Nothing},
     {"checkBox", CheckBoxAttributes, TContent::Nothing},
     {"shape", ShapeAttributes, TContent::Nothing},
     {"image", ImageAttributes, TContent::Base64},
     {"richText", RichTextAttributes, TContent::RichText}}};

} // namespace

const TElementSchema& TReportTemplateSchema::Root() {
  return RootSchema;
}
const TElementSchema& TReportTemplateSchema::Page() {
  return PageSchema;
}
const TElementSchema& TReportTemplateSchema::Band() {
  return BandSchema;
}
std::span<const TElementSchema> TReportTemplateSchema::Elements() {
  return ElementSchemas;
}

// root, page and band are not in this array, so FindElement("band") returns null.
const TElementSchema* TReportTemplateSchema::FindElement(std::string_view name) {
  for (const TElementSchema& element : ElementSchemas)
    if (element.Name == name)
      return &element;
  return nullptr;
}

const TAttributeSchema* TReportTemplateSchema::FindAttribute(const TElementSchema& element,
                                                             std::string_view name) {
  for (const TAttributeSchema& attribute : element.Attributes)
    if (attribute.Name == name)
      return &attribute;
  return nullptr;
}

// For example, "pipeline" resolves to dbText's entry, and "formatVersion" throws because only the
// root takes it.
const TAttributeSchema& TReportTemplateSchema::ElementAttribute(std::string_view name) {
  for (const TElementSchema& element : ElementSchemas)
    if (const TAttributeSchema* attribute = FindAttribute(element, name))
      return *attribute;
  throw std::out_of_range("no element of a report template takes the attribute " +
                          std::string(name));
}

} // namespace scrivana::reports
