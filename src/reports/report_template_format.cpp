#include "reports/report_template_format.h"

#include "platform/crypto/base64.h"
#include "platform/crypto/crypto_error.h"
#include "platform/fs/atomic_file.h"
#include "platform/text/number_text.h"
#include "platform/xml/xml_document.h"
#include "reports/detail/overloaded.h"
#include "reports/detail/rich_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <system_error>
#include <utility>

namespace scrivana::reports {
namespace {

constexpr char Namespace[] = "urn:scrivana:report-template";
constexpr char ElementRoot[] = "reportTemplate";
constexpr char ElementPage[] = "page";
constexpr char ElementBand[] = "band";

// Sizes beyond these are mistakes, not layouts; they would also make page images that do not fit
// in memory.
constexpr double MaxLength = 5000;   // mm
constexpr double MaxFontSize = 1000; // pt

template <class T> struct TKeyword {
  std::string_view Name;
  T Value;
};

constexpr std::array<TKeyword<TPaperSize>, 6> PaperSizes{{{"A4", TPaperSize::A4},
                                                          {"A3", TPaperSize::A3},
                                                          {"A5", TPaperSize::A5},
                                                          {"Letter", TPaperSize::Letter},
                                                          {"Legal", TPaperSize::Legal},
                                                          {"custom", TPaperSize::Custom}}};
constexpr std::array<TKeyword<TOrientation>, 2> Orientations{
    {{"portrait", TOrientation::Portrait}, {"landscape", TOrientation::Landscape}}};
constexpr std::array<TKeyword<TAlignment>, 3> Alignments{
    {{"left", TAlignment::Left}, {"centre", TAlignment::Centre}, {"right", TAlignment::Right}}};
constexpr std::array<TKeyword<TShapeKind>, 4> ShapeKinds{{{"rect", TShapeKind::Rect},
                                                          {"roundRect", TShapeKind::RoundRect},
                                                          {"ellipse", TShapeKind::Ellipse},
                                                          {"line", TShapeKind::Line}}};
constexpr std::array<TKeyword<TImageType>, 2> ImageTypes{
    {{"image/png", TImageType::Png}, {"image/jpeg", TImageType::Jpeg}}};
constexpr std::array<TKeyword<bool>, 2> Flags{{{"true", true}, {"false", false}}};

template <class T, std::size_t N>
std::string_view NameOf(const std::array<TKeyword<T>, N>& table, T value) {
  for (const TKeyword<T>& keyword : table)
    if (keyword.Value == value)
      return keyword.Name;
  return table.front().Name;
}

template <class T, std::size_t N> std::string Choices(const std::array<TKeyword<T>, N>& table) {
  std::string text;
  for (const TKeyword<T>& keyword : table)
    text += (text.empty() ? "\"" : ", \"") + std::string(keyword.Name) + "\"";
  return text;
}

// A name from the input, short enough for a message.
std::string Shown(std::string_view name) {
  constexpr std::size_t Limit = 40;
  return name.size() <= Limit ? std::string(name) : std::string(name.substr(0, Limit)) + "...";
}

// XML reads every line break as LF, except one written as a character reference; reading
// normalises that one too, so that what was read writes and reads back the same.
std::string WithLfBreaks(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

class TSource {
public:
  TSource(std::string_view text, std::string origin) : FText(text), FOrigin(std::move(origin)) {}

  const std::string& Origin() const { return FOrigin; }
  std::size_t LineOf(pugi::xml_node node) const {
    const std::ptrdiff_t offset = node.offset_debug();
    if (offset < 0 || static_cast<std::size_t>(offset) > FText.size())
      return 0;
    const std::string_view before = FText.substr(0, static_cast<std::size_t>(offset));
    return static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  }
  [[noreturn]] void Fail(pugi::xml_node node, std::string description) const {
    throw EReportTemplateError(FOrigin, LineOf(node), Shown(node.name()), std::move(description));
  }

private:
  std::string_view FText;
  std::string FOrigin;
};

// Reads the attributes of one element, refusing those it was not told of.
class TAttributes {
public:
  TAttributes(const TSource& source, pugi::xml_node node, std::initializer_list<const char*> known)
      : FSource(source), FNode(node) {
    for (pugi::xml_attribute attribute : node.attributes()) {
      const std::string_view name = attribute.name();
      if (std::none_of(known.begin(), known.end(), [&](const char* k) { return name == k; }))
        Fail("unknown attribute \"" + Shown(name) + "\"");
      if (node.attribute(attribute.name()) != attribute)
        Fail("attribute \"" + Shown(name) + "\" is given twice");
    }
  }

  [[noreturn]] void Fail(std::string description) const {
    FSource.Fail(FNode, std::move(description));
  }

  std::optional<std::string_view> Text(const char* name) const {
    const pugi::xml_attribute attribute = FNode.attribute(name);
    if (!attribute)
      return std::nullopt;
    return std::string_view(attribute.value());
  }
  std::string String(const char* name, std::string_view fallback = {}) const {
    return std::string(Text(name).value_or(fallback));
  }

  double Number(const char* name, double fallback, double low, double high) const {
    const auto text = Text(name);
    if (!text)
      return fallback;
    double value = 0;
    const char* end = text->data() + text->size();
    const auto result = std::from_chars(text->data(), end, value);
    if (text->empty() || result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
      Fail(std::string(name) + " is not a number");
    if (value < low || value > high)
      Fail(std::string(name) + " is outside " + Format(low) + " to " + Format(high));
    return value;
  }
  double Length(const char* name, double fallback) const {
    return Number(name, fallback, 0, MaxLength);
  }
  double Position(const char* name) const { return Number(name, 0, -MaxLength, MaxLength); }

  template <class T, std::size_t N>
  T Keyword(const char* name, const std::array<TKeyword<T>, N>& table, T fallback) const {
    const auto text = Text(name);
    if (!text)
      return fallback;
    for (const TKeyword<T>& keyword : table)
      if (keyword.Name == *text)
        return keyword.Value;
    Fail(std::string(name) + " is not one of " + Choices(table));
  }
  bool Flag(const char* name, bool fallback) const { return Keyword(name, Flags, fallback); }

  std::optional<TColour> OptionalColour(const char* name, std::optional<TColour> fallback) const {
    const auto text = Text(name);
    if (!text)
      return fallback;
    if (*text == "none")
      return std::nullopt;
    return ParseColour(name, *text);
  }
  TColour Colour(const char* name, TColour fallback) const {
    const auto text = Text(name);
    return text ? ParseColour(name, *text) : fallback;
  }

  static std::string Format(double value) { return text::ShortestText(value); }

private:
  TColour ParseColour(const char* name, std::string_view text) const {
    const auto component = [&](std::size_t at) {
      std::uint8_t value = 0;
      const auto result = std::from_chars(text.data() + at, text.data() + at + 2, value, 16);
      if (result.ec != std::errc() || result.ptr != text.data() + at + 2)
        Fail(std::string(name) + " is not a colour \"#rrggbb\"");
      return value;
    };
    if (text.size() != 7 || text[0] != '#')
      Fail(std::string(name) + " is not a colour \"#rrggbb\"");
    return TColour{component(1), component(3), component(5)};
  }

  const TSource& FSource;
  pugi::xml_node FNode;
};

// The text and CDATA of an element that holds nothing else.
std::string ContentText(const TSource& source, pugi::xml_node node) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element)
      source.Fail(child, "unknown element inside <" + Shown(node.name()) + ">");
  }
  return WithLfBreaks(xml::CDataText(node));
}

// Elements hold only elements (and comments): text between them is a mistake.
void CheckNoText(const TSource& source, pugi::xml_node node) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      source.Fail(node, "holds text where only elements belong");
  }
}

void CheckEmpty(const TSource& source, pugi::xml_node node) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element)
      source.Fail(child, "unknown element inside <" + Shown(node.name()) + ">");
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      source.Fail(node, "holds text where none belongs");
  }
}

// The standard alphabet, padded; blanks and line breaks anywhere are allowed.
std::optional<std::string> DecodeBase64(std::string_view text) {
  try {
    return crypto::DecodeBase64(text, crypto::TBase64Blanks::Skipped);
  } catch (const crypto::ECryptoError&) {
    return std::nullopt;
  }
}

std::string EncodeBase64(std::string_view bytes) {
  if (bytes.empty())
    return {};
  // Lines of 76 characters keep the file readable in a diff.
  const std::string all = crypto::EncodeBase64(bytes);
  std::string out;
  for (std::size_t at = 0; at < all.size(); at += 76)
    out.append("\n").append(std::string_view(all).substr(at, 76));
  return out + "\n";
}

bool HasSignature(const std::string& bytes, TImageType type) {
  if (type == TImageType::Png)
    return bytes.starts_with("\x89PNG\r\n\x1a\n");
  return bytes.starts_with("\xff\xd8\xff");
}

TTextFormat ReadTextFormat(const TAttributes& attributes, const TTextFormat& defaults) {
  TTextFormat format = defaults;
  format.Font.Family = attributes.String("font", defaults.Font.Family);
  if (format.Font.Family.empty())
    attributes.Fail("font is empty");
  format.Font.Size = attributes.Number("size", defaults.Font.Size, 0.5, MaxFontSize);
  if (const auto style = attributes.Text("style")) {
    format.Font.Bold = format.Font.Italic = format.Font.Underline = false;
    std::string_view rest = *style;
    while (!rest.empty()) {
      const std::size_t blank = rest.find(' ');
      const std::string_view word = rest.substr(0, blank);
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
      if (word == "bold")
        format.Font.Bold = true;
      else if (word == "italic")
        format.Font.Italic = true;
      else if (word == "underline")
        format.Font.Underline = true;
      else if (!word.empty())
        attributes.Fail("style is not a list of \"bold\", \"italic\", \"underline\"");
    }
  }
  format.Colour = attributes.Colour("colour", defaults.Colour);
  format.Alignment = attributes.Keyword("align", Alignments, defaults.Alignment);
  format.WordWrap = attributes.Flag("wordWrap", defaults.WordWrap);
  return format;
}

TDataBinding ReadBinding(const TAttributes& attributes) {
  return TDataBinding{attributes.String("pipeline"), attributes.String("field")};
}

#define SCRIVANA_ELEMENT_ATTRIBUTES "name", "x", "y", "w", "h"
#define SCRIVANA_TEXT_ATTRIBUTES "font", "size", "style", "colour", "align", "wordWrap"

TElementBody ReadBody(const TSource& source, pugi::xml_node node) {
  const std::string_view kind = node.name();
  if (kind == "label") {
    const TAttributes a(source, node, {SCRIVANA_ELEMENT_ATTRIBUTES, SCRIVANA_TEXT_ATTRIBUTES});
    TLabel label;
    label.Format = ReadTextFormat(a, label.Format);
    label.Text = ContentText(source, node);
    return label;
  }
  if (kind == "dbText") {
    const TAttributes a(source, node,
                        {SCRIVANA_ELEMENT_ATTRIBUTES, SCRIVANA_TEXT_ATTRIBUTES, "pipeline", "field",
                         "displayFormat", "blankWhenZero"});
    CheckEmpty(source, node);
    TDbText text;
    text.Binding = ReadBinding(a);
    text.DisplayFormat = a.String("displayFormat");
    text.BlankWhenZero = a.Flag("blankWhenZero", false);
    text.Format = ReadTextFormat(a, text.Format);
    return text;
  }
  if (kind == "dbMemo") {
    const TAttributes a(
        source, node, {SCRIVANA_ELEMENT_ATTRIBUTES, SCRIVANA_TEXT_ATTRIBUTES, "pipeline", "field"});
    CheckEmpty(source, node);
    TDbMemo memo;
    memo.Binding = ReadBinding(a);
    memo.Format = ReadTextFormat(a, memo.Format);
    return memo;
  }
  if (kind == "dbCheckBox") {
    const TAttributes a(source, node,
                        {SCRIVANA_ELEMENT_ATTRIBUTES, "pipeline", "field", "booleanTrue", "frame",
                         "colour", "strokeWidth"});
    CheckEmpty(source, node);
    TDbCheckBox box;
    box.Binding = ReadBinding(a);
    box.BooleanTrue = a.String("booleanTrue", box.BooleanTrue);
    box.Frame = a.Flag("frame", box.Frame);
    box.Colour = a.Colour("colour", box.Colour);
    box.StrokeWidth = a.Number("strokeWidth", box.StrokeWidth, 0, 100);
    return box;
  }
  if (kind == "checkBox") {
    const TAttributes a(source, node,
                        {SCRIVANA_ELEMENT_ATTRIBUTES, "checked", "frame", "colour", "strokeWidth"});
    CheckEmpty(source, node);
    TCheckBox box;
    box.Checked = a.Flag("checked", box.Checked);
    box.Frame = a.Flag("frame", box.Frame);
    box.Colour = a.Colour("colour", box.Colour);
    box.StrokeWidth = a.Number("strokeWidth", box.StrokeWidth, 0, 100);
    return box;
  }
  if (kind == "shape") {
    const TAttributes a(
        source, node,
        {SCRIVANA_ELEMENT_ATTRIBUTES, "kind", "fill", "stroke", "strokeWidth", "radius"});
    CheckEmpty(source, node);
    TShape shape;
    shape.Kind = a.Keyword("kind", ShapeKinds, shape.Kind);
    shape.Fill = a.OptionalColour("fill", shape.Fill);
    shape.Stroke = a.OptionalColour("stroke", shape.Stroke);
    shape.StrokeWidth = a.Number("strokeWidth", shape.StrokeWidth, 0, 100);
    shape.Radius = a.Length("radius", shape.Radius);
    return shape;
  }
  if (kind == "image") {
    const TAttributes a(source, node,
                        {SCRIVANA_ELEMENT_ATTRIBUTES, "mime", "encoding", "keepAspect"});
    TImage image;
    image.Type = a.Keyword("mime", ImageTypes, image.Type);
    if (a.String("encoding", "base64") != "base64")
      a.Fail("encoding is not \"base64\"");
    image.KeepAspectRatio = a.Flag("keepAspect", image.KeepAspectRatio);
    auto bytes = DecodeBase64(ContentText(source, node));
    if (!bytes)
      a.Fail("the image data is not base64");
    // An image element may wait for its picture: no data draws nothing.
    if (!bytes->empty() && !HasSignature(*bytes, image.Type))
      a.Fail(std::string("the image data is not ") +
             (image.Type == TImageType::Png ? "a PNG image" : "a JPEG image"));
    image.Data = std::move(*bytes);
    return image;
  }
  if (kind == "richText") {
    const TAttributes a(source, node, {SCRIVANA_ELEMENT_ATTRIBUTES, SCRIVANA_TEXT_ATTRIBUTES});
    TRichText rich;
    rich.Format = ReadTextFormat(a, rich.Format);
    rich.Html = ContentText(source, node);
    if (const std::string fault = detail::CheckRichText(rich.Html); !fault.empty())
      a.Fail(fault);
    return rich;
  }
  source.Fail(node, "unknown element");
}

TReportElement ReadElement(const TSource& source, pugi::xml_node node) {
  TReportElement element;
  element.Body = ReadBody(source, node);
  // The attributes were checked by ReadBody; these are shared by every kind.
  const TAttributes a(source, node,
                      {SCRIVANA_ELEMENT_ATTRIBUTES, SCRIVANA_TEXT_ATTRIBUTES, "pipeline", "field",
                       "displayFormat", "blankWhenZero", "booleanTrue", "frame", "strokeWidth",
                       "checked", "kind", "fill", "stroke", "radius", "mime", "encoding",
                       "keepAspect"});
  element.Name = a.String("name");
  element.Bounds = TBounds{a.Position("x"), a.Position("y"), a.Length("w", 0), a.Length("h", 0)};
  return element;
}

TPageSetup ReadPage(const TSource& source, pugi::xml_node node) {
  const TAttributes a(source, node,
                      {"size", "width", "height", "orientation", "marginLeft", "marginTop",
                       "marginRight", "marginBottom"});
  CheckEmpty(source, node);
  TPageSetup page;
  page.Size = a.Keyword("size", PaperSizes, page.Size);
  if (page.Size == TPaperSize::Custom) {
    if (!a.Text("width") || !a.Text("height"))
      a.Fail("a custom size needs width and height");
    page.CustomWidth = a.Number("width", 0, 1, MaxLength);
    page.CustomHeight = a.Number("height", 0, 1, MaxLength);
  } else if (a.Text("width") || a.Text("height")) {
    a.Fail("width and height are given only with size=\"custom\"");
  }
  page.Orientation = a.Keyword("orientation", Orientations, page.Orientation);
  page.MarginLeft = a.Length("marginLeft", page.MarginLeft);
  page.MarginTop = a.Length("marginTop", page.MarginTop);
  page.MarginRight = a.Length("marginRight", page.MarginRight);
  page.MarginBottom = a.Length("marginBottom", page.MarginBottom);
  return page;
}

TReportTemplate ReadTemplate(const TSource& source, const pugi::xml_document& document) {
  const pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != ElementRoot ||
      std::string_view(root.attribute("xmlns").value()) != Namespace)
    throw EReportTemplateError(source.Origin(), 0, "",
                               std::string("not a report template (the document is not a <") +
                                   ElementRoot + "> of " + Namespace + ")");
  const TAttributes a(source, root, {"xmlns", "formatVersion", "units"});
  const auto version = a.Text("formatVersion");
  if (!version)
    a.Fail("formatVersion is missing");
  int number = 0;
  const auto result = std::from_chars(version->data(), version->data() + version->size(), number);
  if (version->empty() || result.ec != std::errc() ||
      result.ptr != version->data() + version->size() || number < 1)
    a.Fail("formatVersion is not a positive whole number");
  if (number > ReportTemplateFormatVersion)
    a.Fail("formatVersion " + std::string(*version) + " is newer than this program reads (" +
           std::to_string(ReportTemplateFormatVersion) + ")");
  if (a.String("units", "mm") != "mm")
    a.Fail("units is not \"mm\"");
  CheckNoText(source, root);

  TReportTemplate reportTemplate;
  bool pageSeen = false;
  bool bandSeen[3] = {false, false, false};
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element)
      continue;
    const std::string_view name = child.name();
    if (name == ElementPage) {
      if (pageSeen)
        source.Fail(child, "the page is given twice");
      pageSeen = true;
      reportTemplate.Page = ReadPage(source, child);
    } else if (name == ElementBand) {
      const TAttributes band(source, child, {"type", "height"});
      constexpr std::array<TKeyword<int>, 3> Types{{{"header", 0}, {"detail", 1}, {"footer", 2}}};
      if (!band.Text("type"))
        band.Fail("type is missing");
      const int type = band.Keyword("type", Types, 0);
      if (bandSeen[type])
        band.Fail("the " + std::string(NameOf(Types, type)) + " band is given twice");
      bandSeen[type] = true;
      TReportBand& target = type == 0   ? reportTemplate.Header
                            : type == 1 ? reportTemplate.Detail
                                        : reportTemplate.Footer;
      target.Height = band.Length("height", 0);
      CheckNoText(source, child);
      for (pugi::xml_node item : child.children())
        if (item.type() == pugi::node_element)
          target.Elements.push_back(ReadElement(source, item));
    } else {
      source.Fail(child, "unknown element");
    }
  }
  return reportTemplate;
}

// Writing.

void SetNumber(pugi::xml_node node, const char* name, double value) {
  node.append_attribute(name).set_value(TAttributes::Format(value).c_str());
}
void SetText(pugi::xml_node node, const char* name, std::string_view value) {
  node.append_attribute(name).set_value(std::string(value).c_str());
}
void SetFlag(pugi::xml_node node, const char* name, bool value) {
  SetText(node, name, value ? "true" : "false");
}
std::string ColourText(const TColour& colour) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string text = "#";
  for (std::uint8_t c : {colour.R, colour.G, colour.B}) {
    text += Hex[c >> 4];
    text += Hex[c & 15];
  }
  return text;
}
void SetColour(pugi::xml_node node, const char* name, const std::optional<TColour>& colour) {
  SetText(node, name, colour ? ColourText(*colour) : "none");
}

void WriteTextFormat(pugi::xml_node node, const TTextFormat& format) {
  SetText(node, "font", format.Font.Family);
  SetNumber(node, "size", format.Font.Size);
  std::string style;
  for (const auto& [on, word] :
       {std::pair{format.Font.Bold, "bold"}, std::pair{format.Font.Italic, "italic"},
        std::pair{format.Font.Underline, "underline"}})
    if (on)
      style.append(style.empty() ? "" : " ").append(word);
  SetText(node, "style", style);
  SetColour(node, "colour", format.Colour);
  SetText(node, "align", NameOf(Alignments, format.Alignment));
  SetFlag(node, "wordWrap", format.WordWrap);
}

void WriteBinding(pugi::xml_node node, const TDataBinding& binding) {
  SetText(node, "pipeline", binding.Pipeline);
  SetText(node, "field", binding.Field);
}

// Whitespace alone would be dropped as indentation when read; a CDATA section keeps it.
void WriteContent(pugi::xml_node node, const std::string& text) {
  if (text.empty())
    return;
  if (text.find_first_not_of(" \t\n\r") == std::string::npos)
    xml::SetCData(node, text);
  else
    node.append_child(pugi::node_pcdata).set_value(text.c_str());
}

void WriteElement(pugi::xml_node band, const TReportElement& element) {
  pugi::xml_node node = band.append_child(std::string(ElementTypeName(element.Body)).c_str());
  if (!element.Name.empty())
    SetText(node, "name", element.Name);
  SetNumber(node, "x", element.Bounds.X);
  SetNumber(node, "y", element.Bounds.Y);
  SetNumber(node, "w", element.Bounds.W);
  SetNumber(node, "h", element.Bounds.H);
  std::visit(detail::TOverloaded{[&](const TLabel& label) {
                                   WriteTextFormat(node, label.Format);
                                   WriteContent(node, label.Text);
                                 },
                                 [&](const TDbText& text) {
                                   WriteBinding(node, text.Binding);
                                   SetText(node, "displayFormat", text.DisplayFormat);
                                   SetFlag(node, "blankWhenZero", text.BlankWhenZero);
                                   WriteTextFormat(node, text.Format);
                                 },
                                 [&](const TDbMemo& memo) {
                                   WriteBinding(node, memo.Binding);
                                   WriteTextFormat(node, memo.Format);
                                 },
                                 [&](const TDbCheckBox& box) {
                                   WriteBinding(node, box.Binding);
                                   SetText(node, "booleanTrue", box.BooleanTrue);
                                   SetFlag(node, "frame", box.Frame);
                                   SetColour(node, "colour", box.Colour);
                                   SetNumber(node, "strokeWidth", box.StrokeWidth);
                                 },
                                 [&](const TCheckBox& box) {
                                   SetFlag(node, "checked", box.Checked);
                                   SetFlag(node, "frame", box.Frame);
                                   SetColour(node, "colour", box.Colour);
                                   SetNumber(node, "strokeWidth", box.StrokeWidth);
                                 },
                                 [&](const TShape& shape) {
                                   SetText(node, "kind", NameOf(ShapeKinds, shape.Kind));
                                   SetColour(node, "fill", shape.Fill);
                                   SetColour(node, "stroke", shape.Stroke);
                                   SetNumber(node, "strokeWidth", shape.StrokeWidth);
                                   SetNumber(node, "radius", shape.Radius);
                                 },
                                 [&](const TImage& image) {
                                   SetText(node, "mime", NameOf(ImageTypes, image.Type));
                                   SetText(node, "encoding", "base64");
                                   SetFlag(node, "keepAspect", image.KeepAspectRatio);
                                   const std::string text = EncodeBase64(image.Data);
                                   if (!text.empty())
                                     node.append_child(pugi::node_pcdata).set_value(text.c_str());
                                 },
                                 [&](const TRichText& rich) {
                                   WriteTextFormat(node, rich.Format);
                                   if (!rich.Html.empty())
                                     xml::SetCData(node, rich.Html);
                                 }},
             element.Body);
}

void WriteBand(pugi::xml_node root, const char* type, const TReportBand& band) {
  if (band.Height == 0 && band.Elements.empty())
    return;
  pugi::xml_node node = root.append_child(ElementBand);
  SetText(node, "type", type);
  SetNumber(node, "height", band.Height);
  for (const TReportElement& element : band.Elements)
    WriteElement(node, element);
}

} // namespace

EReportTemplateError::EReportTemplateError(std::string origin, std::size_t line,
                                           std::string element, std::string description)
    : EServiceError("EReportTemplateError",
                    origin + (line > 0 ? ": line " + std::to_string(line) : std::string()) +
                        (element.empty() ? std::string() : ": <" + element + ">") + ": " +
                        description),
      FOrigin(std::move(origin)), FLine(line), FElement(std::move(element)),
      FDescription(std::move(description)) {}

TReportTemplate TReportTemplateFormat::Read(std::string_view text, std::string_view origin) {
  pugi::xml_document document;
  try {
    document = xml::LoadText(text, origin);
  } catch (const xml::EXmlError& error) {
    // The parser's description names the fault, never the text around it.
    throw EReportTemplateError(
        std::string(origin), error.Line(), "",
        "not a report template (not well-formed XML: " + error.Description() + ")");
  }
  return ReadTemplate(TSource(text, std::string(origin)), document);
}

TReportTemplate TReportTemplateFormat::ReadFile(const std::filesystem::path& file) {
  std::error_code ec;
  std::ifstream in;
  if (!std::filesystem::is_directory(file, ec))
    in.open(file, std::ios::binary);
  if (!in)
    throw EReportTemplateError(file.string(), 0, "",
                               std::filesystem::exists(file, ec) ? "the file cannot be read"
                                                                 : "the file does not exist");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad())
    throw EReportTemplateError(file.string(), 0, "", "the file cannot be read");
  return Read(bytes.view(), file.string());
}

std::string TReportTemplateFormat::Write(const TReportTemplate& reportTemplate) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child(ElementRoot);
  SetText(root, "xmlns", Namespace);
  SetText(root, "formatVersion", std::to_string(ReportTemplateFormatVersion));
  SetText(root, "units", "mm");

  const TPageSetup& page = reportTemplate.Page;
  pugi::xml_node pageNode = root.append_child(ElementPage);
  SetText(pageNode, "size", NameOf(PaperSizes, page.Size));
  if (page.Size == TPaperSize::Custom) {
    SetNumber(pageNode, "width", page.CustomWidth);
    SetNumber(pageNode, "height", page.CustomHeight);
  }
  SetText(pageNode, "orientation", NameOf(Orientations, page.Orientation));
  SetNumber(pageNode, "marginLeft", page.MarginLeft);
  SetNumber(pageNode, "marginTop", page.MarginTop);
  SetNumber(pageNode, "marginRight", page.MarginRight);
  SetNumber(pageNode, "marginBottom", page.MarginBottom);

  WriteBand(root, "header", reportTemplate.Header);
  WriteBand(root, "detail", reportTemplate.Detail);
  WriteBand(root, "footer", reportTemplate.Footer);
  return xml::ToText(document);
}

void TReportTemplateFormat::WriteFile(const TReportTemplate& reportTemplate,
                                      const std::filesystem::path& file) {
  try {
    fs::WriteFileAtomically(file, Write(reportTemplate));
  } catch (const std::system_error& error) {
    throw EReportTemplateError(file.string(), 0, "", error.what());
  }
}

} // namespace scrivana::reports
