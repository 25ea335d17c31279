/*
 * Parses a small HTML-like markup into plain text plus styled runs, and checks such markup without
 * keeping the result. TRichTextParser wraps the fragment in one root element, parses it with
 * pugixml and refuses it when it nests too deep. Parse then walks the tree recursively, passing
 * the style down by value so each tag's style applies only inside it; it collapses blanks, turns
 * <br/> and <p> into line breaks, and records a run for each stretch of styled text. Every refusal
 * is std::invalid_argument, which CheckRichText turns into a message and ParseRichText lets
 * through.
 */
#include "reports/detail/rich_text.h"

#include "platform/xml/xml_document.h"

#include <charconv>
#include <cmath>
#include <pugixml.hpp>
#include <stdexcept>

namespace scrivana::reports::detail {
namespace {

// The style in force at one point of the walk; each run copies it.
struct TStyle {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  std::optional<TColour> Colour;
  std::optional<double> Size;
};

class TRichTextParser {
public:
  explicit TRichTextParser(std::string_view html) {
    // Wrapped so that a fragment with several top-level parts parses as one element. Blank text
    // between tags is kept: "<b>a</b> <i>b</i>" has a blank between its words.
    std::string wrapped = "<r>";
    // The wrapper <r> is itself level 1, which is why the depth check below allows
    // MaxRichTextDepth + 1 levels.
    wrapped.append(html).append("</r>");
    const pugi::xml_parse_result result =
        FDocument.load_buffer(wrapped.data(), wrapped.size(),
                              pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!result)
      throw std::invalid_argument(std::string("the rich text is not well-formed (") +
                                  result.description() + ")");
    // The walk below recurses once per level: a template nesting <b> 100,000 deep would run it
    // off the stack.
    if (xml::FindElementDeeperThan(FDocument.document_element(), MaxRichTextDepth + 1))
      throw std::invalid_argument("the rich text nests its tags deeper than " +
                                  std::to_string(MaxRichTextDepth) + " levels");
  }

  TRichContent Parse() {
    Walk(FDocument.document_element(), TStyle{});
    // Trailing blanks go, and runs are cut to the shorter text: "<b>a </b>" gives the text "a" and
    // a run from 0 to 1 instead of 2.
    while (!FContent.Text.empty() && FContent.Text.back() == ' ')
      FContent.Text.pop_back();
    for (TRichRun& run : FContent.Runs)
      run.End = std::min(run.End, FContent.Text.size());
    return std::move(FContent);
  }

private:
  void Walk(pugi::xml_node node, const TStyle& style) {
    // Comments are skipped; any node that is not text, CDATA, an element or a comment refuses the
    // whole text.
    for (pugi::xml_node child : node.children()) {
      switch (child.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        AppendText(child.value(), style);
        break;
      case pugi::node_element:
        Element(child, style);
        break;
      case pugi::node_comment:
        break;
      default:
        throw std::invalid_argument("the rich text holds a part that is not text or a tag");
      }
    }
  }

  // style arrives by value, so what a tag sets reaches its children but not its siblings.
  void Element(pugi::xml_node node, TStyle style) {
    const std::string_view name = node.name();
    // Refuses any attribute not in the list; an empty list refuses every attribute.
    const auto allow = [&](std::initializer_list<std::string_view> attributes) {
      for (pugi::xml_attribute attribute : node.attributes()) {
        bool known = false;
        for (std::string_view a : attributes)
          known = known || a == attribute.name();
        if (!known)
          throw std::invalid_argument("the rich text's <" + std::string(name) +
                                      "> has an attribute it does not take");
      }
    };
    if (name == "b" || name == "i" || name == "u") {
      allow({});
      (name == "b" ? style.Bold : name == "i" ? style.Italic : style.Underline) = true;
      Walk(node, style);
    } else if (name == "br") {
      allow({});
      if (node.first_child())
        throw std::invalid_argument("the rich text's <br/> is not empty");
      LineBreak();
    } else if (name == "p") {
      allow({});
      // A paragraph starts and ends on a line of its own, but no break is added when the text is
      // empty or already ends with one.
      if (!FContent.Text.empty() && FContent.Text.back() != '\n')
        LineBreak();
      Walk(node, style);
      if (!FContent.Text.empty() && FContent.Text.back() != '\n')
        LineBreak();
    } else if (name == "font") {
      allow({"color", "size"});
      if (const pugi::xml_attribute color = node.attribute("color"))
        style.Colour = Colour(color.value());
      if (const pugi::xml_attribute size = node.attribute("size"))
        style.Size = Size(size.value());
      Walk(node, style);
    } else {
      throw std::invalid_argument("the rich text holds a tag outside <b>, <i>, <u>, <br/>, <p> "
                                  "and <font>");
    }
  }

  // Exactly "#rrggbb" in hexadecimal of either case: "#ff8000" gives R 255, G 128 and B 0.
  static TColour Colour(std::string_view text) {
    TColour colour;
    std::uint8_t* parts[] = {&colour.R, &colour.G, &colour.B};
    if (text.size() != 7 || text[0] != '#')
      throw std::invalid_argument("the rich text's font color is not \"#rrggbb\"");
    for (int i = 0; i < 3; ++i) {
      const char* begin = text.data() + 1 + 2 * i;
      // Each pair must be read to its end, so a sign or a partial pair such as "0x" fails.
      const auto result = std::from_chars(begin, begin + 2, *parts[i], 16);
      if (result.ec != std::errc() || result.ptr != begin + 2)
        throw std::invalid_argument("the rich text's font color is not \"#rrggbb\"");
    }
    return colour;
  }

  static double Size(std::string_view text) {
    double size = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), size);
    // The whole text must be a number from 0.5 to 1000: "10.5" passes, while "12pt", "nan" and
    // "0.4" do not.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        !std::isfinite(size) || size < 0.5 || size > 1000)
      throw std::invalid_argument("the rich text's font size is not a size in points from 0.5 "
                                  "to 1000");
    return size;
  }

  // Collapses each stretch of blanks, tabs and line ends into one blank, with none at the start or
  // right after a line break: "  a \n b" appends "a b".
  void AppendText(std::string_view text, const TStyle& style) {
    const std::size_t start = FContent.Text.size();
    for (char c : text) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (!FContent.Text.empty() && FContent.Text.back() != ' ' && FContent.Text.back() != '\n')
          FContent.Text += ' ';
      } else {
        FContent.Text += c;
      }
    }
    const bool styled = style.Bold || style.Italic || style.Underline || style.Colour || style.Size;
    // Unstyled text gets no run, and neither does text that added nothing, such as blanks
    // collapsed away.
    if (styled && FContent.Text.size() > start)
      FContent.Runs.push_back(TRichRun{start, FContent.Text.size(), style.Bold, style.Italic,
                                       style.Underline, style.Colour, style.Size});
  }

  void LineBreak() {
    // A blank before a line break is dropped so no line ends with one.
    if (!FContent.Text.empty() && FContent.Text.back() == ' ')
      FContent.Text.pop_back();
    FContent.Text += '\n';
  }

  pugi::xml_document FDocument;
  TRichContent FContent;
};

} // namespace

// Returns an empty string when html parses and the parser's message when it does not; exceptions
// other than std::invalid_argument pass through.
std::string CheckRichText(std::string_view html) {
  try {
    TRichTextParser(html).Parse();
    return {};
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
}

TRichContent ParseRichText(std::string_view html) {
  return TRichTextParser(html).Parse();
}

} // namespace scrivana::reports::detail
