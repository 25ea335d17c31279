/*
 * Reads and writes report templates as XML through pugixml. Reading checks the root's name,
 * namespace and formatVersion, then walks the page and band children in document order.
 * TAttributes checks each element's attributes against its schema, refusing unknown, repeated,
 * missing or badly formed ones, and supplies schema defaults for absent ones. TSource turns a
 * fault found at a node into an EReportTemplateError naming the origin, line and element. Writing
 * builds the same tree from the model, with numbers in the formatter's text and images as base64
 * in 76-character lines.
 */
#include "reports/report_template_format.h"

#include "platform/crypto/base64.h"
#include "platform/crypto/crypto_error.h"
#include "platform/fs/atomic_file.h"
#include "platform/text/number_text.h"
#include "platform/xml/xml_document.h"
#include "reports/detail/overloaded.h"
#include "reports/detail/rich_text.h"
#include "reports/report_template_schema.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace scrivana::reports {
namespace {

constexpr char Namespace[] = "urn:scrivana:report-template";
constexpr char ElementRoot[] = "reportTemplate";
constexpr char ElementPage[] = "page";
constexpr char ElementBand[] = "band";

using Schema = TReportTemplateSchema;

// The keyword a value of an enumeration is written as.
template <class T> std::string_view KeywordOf(const TAttributeSchema& attribute, T value) {
  // The keyword's index in the schema's Choices is the enumerator's value. Keyword reads back with
  // the same index mapping, so the schema's choices follow the enumeration's declared order.
  return attribute.Choices[static_cast<std::size_t>(value)].Name;
}
// Looks the attribute up by name in an element's schema and dereferences the result, so the name
// must be one that schema gives.
template <class T>
std::string_view KeywordOf(const TElementSchema& element, const char* name, T value) {
  return KeywordOf(*Schema::FindAttribute(element, name), value);
}

// Builds the list shown in an error message: for choices a and b it gives "a", "b", each quoted
// and comma-separated.
std::string Choices(const TAttributeSchema& attribute) {
  std::string text;
  for (const TChoice& choice : attribute.Choices)
    text += (text.empty() ? "\"" : ", \"") + std::string(choice.Name) + "\"";
  return text;
}

// A name from the input, short enough for a message.
std::string Shown(std::string_view name) {
  // Longer names are cut to their first 40 characters and marked with "...": a 41-character name
  // shows 40 characters and the dots.
  constexpr std::size_t Limit = 40;
  return name.size() <= Limit ? std::string(name) : std::string(name.substr(0, Limit)) + "...";
}

// XML reads every line break as LF, except one written as a character reference; reading
// normalises that one too, so that what was read writes and reads back the same.
std::string WithLfBreaks(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR followed by LF becomes one LF, and a lone CR becomes LF too, so "a\r\nb\rc" reads as
    // "a\nb\nc".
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

// Keeps the raw text the document was parsed from, so that a node's byte offset can be turned into
// a line number for messages. The text is held as a view and must outlive the source.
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

// Reads the attributes of one element as its schema describes them: unknown ones are refused,
// absent ones read as their defaults.
class TAttributes {
public:
  TAttributes(const TSource& source, pugi::xml_node node, const TElementSchema& schema)
      : FSource(source), FNode(node), FSchema(schema) {
    // All checking happens here, so later reads need no presence or name checks. An attribute the
    // schema lacks fails. A repeated name fails because node.attribute finds the first attribute
    // of that name, which is not the later copy.
    for (pugi::xml_attribute attribute : node.attributes()) {
      const std::string_view name = attribute.name();
      if (!Schema::FindAttribute(schema, name))
        Fail("unknown attribute \"" + Shown(name) + "\"");
      if (node.attribute(attribute.name()) != attribute)
        Fail("attribute \"" + Shown(name) + "\" is given twice");
    }
    // Required attributes must be present; the others fall back to the schema's Default through
    // ValueText.
    for (const TAttributeSchema& attribute : schema.Attributes)
      if (attribute.Required && !node.attribute(std::string(attribute.Name).c_str()))
        Fail(std::string(attribute.Name) + " is missing");
  }

  [[noreturn]] void Fail(std::string description) const {
    FSource.Fail(FNode, std::move(description));
  }

  // Tells a given attribute apart from an absent one without applying the default; ReadPage uses
  // this to know whether width and height were written.
  std::optional<std::string_view> Text(const char* name) const {
    const pugi::xml_attribute attribute = FNode.attribute(name);
    if (!attribute)
      return std::nullopt;
    return std::string_view(attribute.value());
  }
  // Gives the attribute's text, or the schema's default when it is absent. An unknown name or a
  // wrong type throws logic_error in Attribute.
  std::string String(const char* name) const {
    return std::string(ValueText(Attribute(name, TAttributeType::Text), name));
  }

  double Number(const char* name) const {
    const TAttributeSchema& attribute = Attribute(name, TAttributeType::Number);
    const std::string_view text = ValueText(attribute, name);
    double value = 0;
    const char* end = text.data() + text.size();
    // from_chars must consume the whole text and give a finite value. "12.5mm" stops early and
    // fails; "inf" and "nan" parse but fail isfinite; an empty text fails too.
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
      Fail(std::string(name) + " is not a number");
    // The range is inclusive and comes from the schema, and the message shows both bounds.
    if (value < attribute.Min || value > attribute.Max)
      Fail(std::string(name) + " is outside " + Format(attribute.Min) + " to " +
           Format(attribute.Max));
    return value;
  }

  template <class T> T Keyword(const char* name) const {
    const TAttributeSchema& attribute = Attribute(name, TAttributeType::Keyword);
    const std::string_view text = ValueText(attribute, name);
    // Matching is exact and case-sensitive, and the index of the matching choice becomes the
    // enumerator.
    for (std::size_t i = 0; i < attribute.Choices.size(); ++i)
      if (attribute.Choices[i].Name == text)
        return static_cast<T>(i);
    // With a single choice, the message names that one keyword instead of listing it.
    if (attribute.Choices.size() == 1)
      Fail(std::string(name) + " is not \"" + std::string(attribute.Choices.front().Name) + "\"");
    Fail(std::string(name) + " is not one of " + Choices(attribute));
  }
  bool Flag(const char* name) const {
    const std::string_view text = ValueText(Attribute(name, TAttributeType::Flag), name);
    // Only the exact lowercase words are accepted, so "True" or "1" fails.
    if (text != "true" && text != "false")
      Fail(std::string(name) + " is not one of \"true\", \"false\"");
    return text == "true";
  }

  std::optional<TColour> OptionalColour(const char* name) const {
    const std::string_view text = ValueText(Attribute(name, TAttributeType::OptionalColour), name);
    // "none" stands for no colour, which is how SetColour writes an empty optional. Any other text
    // must be #rrggbb.
    if (text == "none")
      return std::nullopt;
    return ParseColour(name, text);
  }
  TColour Colour(const char* name) const {
    return ParseColour(name, ValueText(Attribute(name, TAttributeType::Colour), name));
  }
  std::string_view Style(const char* name) const {
    return ValueText(Attribute(name, TAttributeType::FontStyle), name);
  }

  // SetNumber writes numbers through this too, so messages show bounds the way files write
  // numbers.
  static std::string Format(double value) { return text::ShortestText(value); }

private:
  // An attribute this element's schema does not give with that type is the code's mistake.
  const TAttributeSchema& Attribute(const char* name, TAttributeType type) const {
    // A failed lookup here means the reading code asked for an attribute its schema does not give,
    // not that the file is wrong. That is why it throws logic_error rather than a template error.
    const TAttributeSchema* attribute = Schema::FindAttribute(FSchema, name);
    if (!attribute || attribute->Type != type)
      throw std::logic_error("the schema of <" + std::string(FSchema.Name) +
                             "> gives no such attribute: " + name);
    return *attribute;
  }
  // An absent attribute reads as the schema's Default text, which is then parsed like given text.
  std::string_view ValueText(const TAttributeSchema& attribute, const char* name) const {
    return Text(name).value_or(attribute.Default);
  }

  TColour ParseColour(const char* name, std::string_view text) const {
    const auto component = [&](std::size_t at) {
      std::uint8_t value = 0;
      // Each component is two hex digits in base 16, and both must be consumed. "#1g2233" fails on
      // its first component; "#ff8000" gives R 255, G 128, B 0.
      const auto result = std::from_chars(text.data() + at, text.data() + at + 2, value, 16);
      if (result.ec != std::errc() || result.ptr != text.data() + at + 2)
        Fail(std::string(name) + " is not a colour \"#rrggbb\"");
      return value;
    };
    // The length and '#' are checked before any component is read, so component never reads past
    // the text.
    if (text.size() != 7 || text[0] != '#')
      Fail(std::string(name) + " is not a colour \"#rrggbb\"");
    return TColour{component(1), component(3), component(5)};
  }

  const TSource& FSource;
  pugi::xml_node FNode;
  const TElementSchema& FSchema;
};

// The text and CDATA of an element that holds nothing else.
std::string ContentText(const TSource& source, pugi::xml_node node) {
  // Child elements are refused and other children are passed over. The content comes from
  // xml::CDataText and then has its line breaks normalised.
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element)
      source.Fail(child, "unknown element inside <" + Shown(node.name()) + ">");
  }
  return WithLfBreaks(xml::CDataText(node));
}

// Elements hold only elements (and comments): text between them is a mistake.
void CheckNoText(const TSource& source, pugi::xml_node node) {
  for (pugi::xml_node child : node.children()) {
    // Comments pass, and a fault is reported at the holding element rather than at the text node.
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      source.Fail(node, "holds text where only elements belong");
  }
}

// For elements whose content lives entirely in attributes: any child element or any text fails,
// each with its own message.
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
  // A decoding fault becomes nullopt, so the caller can report it against the image element with
  // its line.
  try {
    return crypto::DecodeBase64(text, crypto::TBase64Blanks::Skipped);
  } catch (const crypto::ECryptoError&) {
    return std::nullopt;
  }
}

std::string EncodeBase64(std::string_view bytes) {
  // Empty data writes no content at all.
  if (bytes.empty())
    return {};
  // Lines of 76 characters keep the file readable in a diff.
  const std::string all = crypto::EncodeBase64(bytes);
  std::string out;
  // Each line starts with a line break and the text ends with one. For example, 100 encoded
  // characters give "\n", then 76 characters, "\n", 24 characters and "\n". The reader skips those
  // blanks when decoding.
  for (std::size_t at = 0; at < all.size(); at += 76)
    out.append("\n").append(std::string_view(all).substr(at, 76));
  return out + "\n";
}

// Only the leading signature bytes are compared against the declared type; the rest of the image
// is not decoded here.
bool HasSignature(const std::string& bytes, TImageType type) {
  if (type == TImageType::Png)
    return bytes.starts_with("\x89PNG\r\n\x1a\n");
  return bytes.starts_with("\xff\xd8\xff");
}

// Reads the attributes that every text-bearing element shares. Absent ones take the schema's
// defaults, but an explicitly empty font is refused.
TTextFormat ReadTextFormat(const TAttributes& attributes) {
  TTextFormat format;
  format.Font.Family = attributes.String("font");
  if (format.Font.Family.empty())
    attributes.Fail("font is empty");
  format.Font.Size = attributes.Number("size");
  std::string_view rest = attributes.Style("style");
  // style is split on single spaces. Empty words from doubled or trailing spaces are skipped and
  // repeated words are harmless, so "bold  italic" gives bold and italic; any other word fails.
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
  format.Colour = attributes.Colour("colour");
  format.Alignment = attributes.Keyword<TAlignment>("align");
  format.WordWrap = attributes.Flag("wordWrap");
  return format;
}

TDataBinding ReadBinding(const TAttributes& attributes) {
  return TDataBinding{attributes.String("pipeline"), attributes.String("field")};
}

// Dispatches on the element name that ReadElement has already matched to a schema; any name not
// tested below falls through to richText.
TElementBody ReadBody(const TSource& source, pugi::xml_node node, const TAttributes& a) {
  const std::string_view kind = node.name();
  if (kind == "label") {
    TLabel label;
    label.Format = ReadTextFormat(a);
    label.Text = ContentText(source, node);
    return label;
  }
  if (kind == "dbText") {
    // Bound fields, check boxes and shapes carry everything in attributes, so any content is
    // refused. A label's text, an image's base64 and rich text's HTML come from the content
    // instead.
    CheckEmpty(source, node);
    TDbText text;
    text.Binding = ReadBinding(a);
    text.DisplayFormat = a.String("displayFormat");
    text.BlankWhenZero = a.Flag("blankWhenZero");
    text.Format = ReadTextFormat(a);
    return text;
  }
  if (kind == "dbMemo") {
    CheckEmpty(source, node);
    TDbMemo memo;
    memo.Binding = ReadBinding(a);
    memo.Format = ReadTextFormat(a);
    return memo;
  }
  if (kind == "dbCheckBox") {
    CheckEmpty(source, node);
    TDbCheckBox box;
    box.Binding = ReadBinding(a);
    box.BooleanTrue = a.String("booleanTrue");
    box.Frame = a.Flag("frame");
    box.Colour = a.Colour("colour");
    box.StrokeWidth = a.Number("strokeWidth");
    return box;
  }
  if (kind == "checkBox") {
    CheckEmpty(source, node);
    TCheckBox box;
    box.Checked = a.Flag("checked");
    box.Frame = a.Flag("frame");
    box.Colour = a.Colour("colour");
    box.StrokeWidth = a.Number("strokeWidth");
    return box;
  }
  if (kind == "shape") {
    CheckEmpty(source, node);
    TShape shape;
    shape.Kind = a.Keyword<TShapeKind>("kind");
    shape.Fill = a.OptionalColour("fill");
    shape.Stroke = a.OptionalColour("stroke");
    shape.StrokeWidth = a.Number("strokeWidth");
    shape.Radius = a.Number("radius");
    return shape;
  }
  if (kind == "image") {
    TImage image;
    image.Type = a.Keyword<TImageType>("mime");
    // The encoding value is only checked against the schema; it does not change how the content is
    // decoded.
    a.Keyword<int>("encoding");
    image.KeepAspectRatio = a.Flag("keepAspect");
    // The decoder skips blanks and line breaks in the content, including the line layout that
    // EncodeBase64 writes.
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
  TRichText rich;
  rich.Format = ReadTextFormat(a);
  rich.Html = ContentText(source, node);
  // The HTML must be a subset that CheckRichText accepts; any non-empty message it returns becomes
  // the template error.
  if (const std::string fault = detail::CheckRichText(rich.Html); !fault.empty())
    a.Fail(fault);
  return rich;
}

TReportElement ReadElement(const TSource& source, pugi::xml_node node) {
  const TElementSchema* schema = Schema::FindElement(node.name());
  if (!schema)
    source.Fail(node, "unknown element");
  // The constructor refuses unknown, repeated and missing attributes before the body is read.
  const TAttributes a(source, node, *schema);
  TReportElement element;
  element.Body = ReadBody(source, node, a);
  element.Name = a.String("name");
  // Each coordinate goes through Number, so its allowed range is the schema's Min and Max.
  element.Bounds = TBounds{a.Number("x"), a.Number("y"), a.Number("w"), a.Number("h")};
  return element;
}

TPageSetup ReadPage(const TSource& source, pugi::xml_node node) {
  const TAttributes a(source, node, Schema::Page());
  CheckEmpty(source, node);
  TPageSetup page;
  page.Size = a.Keyword<TPaperSize>("size");
  // width and height belong only to a custom size. A custom page lacking either fails, and a named
  // size given either fails, so CustomWidth and CustomHeight stay 0 for named sizes.
  if (page.Size == TPaperSize::Custom) {
    if (!a.Text("width") || !a.Text("height"))
      a.Fail("a custom size needs width and height");
    page.CustomWidth = a.Number("width");
    page.CustomHeight = a.Number("height");
  } else if (a.Text("width") || a.Text("height")) {
    a.Fail("width and height are given only with size=\"custom\"");
  }
  page.Orientation = a.Keyword<TOrientation>("orientation");
  page.MarginLeft = a.Number("marginLeft");
  page.MarginTop = a.Number("marginTop");
  page.MarginRight = a.Number("marginRight");
  page.MarginBottom = a.Number("marginBottom");
  return page;
}

TReportTemplate ReadTemplate(const TSource& source, const pugi::xml_document& document) {
  // The root's name and its xmlns attribute are compared as plain strings, so a prefixed root is
  // not recognised. This fault carries neither a line nor an element.
  const pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != ElementRoot ||
      std::string_view(root.attribute("xmlns").value()) != Namespace)
    throw EReportTemplateError(source.Origin(), 0, "",
                               std::string("not a report template (the document is not a <") +
                                   ElementRoot + "> of " + Namespace + ")");
  const TAttributes a(source, root, Schema::Root());
  const auto version = a.Text("formatVersion");
  int number = 0;
  // formatVersion is parsed as a decimal int rather than through Number: "1.0" stops at the dot
  // and fails, and "0" fails the check for at least 1.
  const auto result = std::from_chars(version->data(), version->data() + version->size(), number);
  if (version->empty() || result.ec != std::errc() ||
      result.ptr != version->data() + version->size() || number < 1)
    a.Fail("formatVersion is not a positive whole number");
  // Any positive version up to ReportTemplateFormatVersion is read by the same code; only newer
  // versions are refused.
  if (number > ReportTemplateFormatVersion)
    a.Fail("formatVersion " + std::string(*version) + " is newer than this program reads (" +
           std::to_string(ReportTemplateFormatVersion) + ")");
  // The model holds no units, so the value is only checked against its schema choices.
  a.Keyword<int>("units");
  CheckNoText(source, root);

  TReportTemplate reportTemplate;
  bool pageSeen = false;
  // bandSeen is indexed by the type keyword's choice index. The selection below maps 0 to the
  // header, 1 to the detail and any other index to the footer.
  bool bandSeen[3] = {false, false, false};
  // The page and the bands may appear in any order, each at most once. A page or band that is
  // absent keeps the model's defaults.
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
      // The band's attributes are checked in this constructor before its type is read, so an
      // unknown attribute fails first.
      const TAttributes band(source, child, Schema::Band());
      const int type = band.Keyword<int>("type");
      if (bandSeen[type])
        band.Fail("the " + std::string(KeywordOf(Schema::Band(), "type", type)) +
                  " band is given twice");
      bandSeen[type] = true;
      TReportBand& target = type == 0   ? reportTemplate.Header
                            : type == 1 ? reportTemplate.Detail
                                        : reportTemplate.Footer;
      target.Height = band.Number("height");
      CheckNoText(source, child);
      // Elements are appended in document order, which is the order they are drawn in.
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
  // The value is copied into a std::string to get the null-terminated text that set_value takes.
  node.append_attribute(name).set_value(std::string(value).c_str());
}
void SetFlag(pugi::xml_node node, const char* name, bool value) {
  SetText(node, name, value ? "true" : "false");
}
std::string ColourText(const TColour& colour) {
  // Each byte becomes two lowercase hex digits, high nibble first: R 255, G 128, B 0 gives
  // "#ff8000".
  static constexpr char Hex[] = "0123456789abcdef";
  std::string text = "#";
  for (std::uint8_t c : {colour.R, colour.G, colour.B}) {
    text += Hex[c >> 4];
    text += Hex[c & 15];
  }
  return text;
}
void SetColour(pugi::xml_node node, const char* name, const std::optional<TColour>& colour) {
  // An empty optional writes "none", which OptionalColour reads back as no colour. A plain TColour
  // passed in converts to an engaged optional.
  SetText(node, name, colour ? ColourText(*colour) : "none");
}

void WriteTextFormat(pugi::xml_node node, const TTextFormat& format) {
  SetText(node, "font", format.Font.Family);
  SetNumber(node, "size", format.Font.Size);
  // Words are written in bold, italic, underline order, separated by single spaces. A font with
  // none of them writes an empty style attribute, which reads back as no style.
  std::string style;
  for (const auto& [on, word] :
       {std::pair{format.Font.Bold, "bold"}, std::pair{format.Font.Italic, "italic"},
        std::pair{format.Font.Underline, "underline"}})
    if (on)
      style.append(style.empty() ? "" : " ").append(word);
  SetText(node, "style", style);
  SetColour(node, "colour", format.Colour);
  // The keyword comes from the schema's choices, so writing and reading map enumerators through
  // the same list.
  SetText(node, "align", KeywordOf(Schema::ElementAttribute("align"), format.Alignment));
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
  // Text made only of blanks and line breaks goes in CDATA so that it survives reading; any other
  // text is written as plain character data.
  if (text.find_first_not_of(" \t\n\r") == std::string::npos)
    xml::SetCData(node, text);
  else
    node.append_child(pugi::node_pcdata).set_value(text.c_str());
}

void WriteElement(pugi::xml_node band, const TReportElement& element) {
  // The node's name comes from ElementTypeName, the same names ReadBody dispatches on.
  pugi::xml_node node = band.append_child(std::string(ElementTypeName(element.Body)).c_str());
  // An empty name writes no attribute at all.
  if (!element.Name.empty())
    SetText(node, "name", element.Name);
  SetNumber(node, "x", element.Bounds.X);
  SetNumber(node, "y", element.Bounds.Y);
  SetNumber(node, "w", element.Bounds.W);
  SetNumber(node, "h", element.Bounds.H);
  std::visit(detail::TOverloaded{
                 [&](const TLabel& label) {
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
                   SetText(node, "kind", KeywordOf(Schema::ElementAttribute("kind"), shape.Kind));
                   SetColour(node, "fill", shape.Fill);
                   SetColour(node, "stroke", shape.Stroke);
                   SetNumber(node, "strokeWidth", shape.StrokeWidth);
                   SetNumber(node, "radius", shape.Radius);
                 },
                 [&](const TImage& image) {
                   SetText(node, "mime", KeywordOf(Schema::ElementAttribute("mime"), image.Type));
                   SetText(node, "encoding", "base64");
                   SetFlag(node, "keepAspect", image.KeepAspectRatio);
                   // Image bytes are written as base64 character data, while rich text's HTML
                   // below goes into CDATA, keeping its tags as written.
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
  // A band with height 0 and no elements is left out. It reads back equal, because those are the
  // band's default values.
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
    // Parser errors are rewrapped as template errors that keep the parser's line.
    document = xml::LoadText(text, origin);
  } catch (const xml::EXmlError& error) {
    // The parser's description names the fault, never the text around it.
    throw EReportTemplateError(
        std::string(origin), error.Line(), "",
        "not a report template (not well-formed XML: " + error.Description() + ")");
  }
  // TSource holds a view of text, which stays alive for the whole read.
  return ReadTemplate(TSource(text, std::string(origin)), document);
}

TReportTemplate TReportTemplateFormat::ReadFile(const std::filesystem::path& file) {
  std::error_code ec;
  std::ifstream in;
  // A directory is never opened, so it falls into the failure below. exists then tells an
  // unreadable path from a missing one, with ec keeping both calls from throwing.
  if (!std::filesystem::is_directory(file, ec))
    in.open(file, std::ios::binary);
  if (!in)
    throw EReportTemplateError(file.string(), 0, "",
                               std::filesystem::exists(file, ec) ? "the file cannot be read"
                                                                 : "the file does not exist");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // in.bad() reports a read error that happened part-way through the copy.
  if (in.bad())
    throw EReportTemplateError(file.string(), 0, "", "the file cannot be read");
  // The file's path serves as the origin in every message.
  return Read(bytes.view(), file.string());
}

std::string TReportTemplateFormat::Write(const TReportTemplate& reportTemplate) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child(ElementRoot);
  // The namespace is written as a plain xmlns attribute, which is exactly what ReadTemplate
  // compares.
  SetText(root, "xmlns", Namespace);
  SetText(root, "formatVersion", std::to_string(ReportTemplateFormatVersion));
  SetText(root, "units", "mm");

  const TPageSetup& page = reportTemplate.Page;
  pugi::xml_node pageNode = root.append_child(ElementPage);
  SetText(pageNode, "size", KeywordOf(Schema::Page(), "size", page.Size));
  // width and height are written only for a custom size, the only case in which ReadPage accepts
  // them.
  if (page.Size == TPaperSize::Custom) {
    SetNumber(pageNode, "width", page.CustomWidth);
    SetNumber(pageNode, "height", page.CustomHeight);
  }
  SetText(pageNode, "orientation", KeywordOf(Schema::Page(), "orientation", page.Orientation));
  SetNumber(pageNode, "marginLeft", page.MarginLeft);
  SetNumber(pageNode, "marginTop", page.MarginTop);
  SetNumber(pageNode, "marginRight", page.MarginRight);
  SetNumber(pageNode, "marginBottom", page.MarginBottom);

  // Bands are written header, detail, footer, although ReadTemplate accepts them in any order.
  WriteBand(root, "header", reportTemplate.Header);
  WriteBand(root, "detail", reportTemplate.Detail);
  WriteBand(root, "footer", reportTemplate.Footer);
  return xml::ToText(document);
}

void TReportTemplateFormat::WriteFile(const TReportTemplate& reportTemplate,
                                      const std::filesystem::path& file) {
  try {
    // The text is built before the file is touched, so an exception from Write leaves the file as
    // it was. Only a system_error from the file write becomes a template error.
    fs::WriteFileAtomically(file, Write(reportTemplate));
  } catch (const std::system_error& error) {
    throw EReportTemplateError(file.string(), 0, "", error.what());
  }
}

} // namespace scrivana::reports
