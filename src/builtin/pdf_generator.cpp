/*
 * Draws JSON-described fields onto a blank canvas sized to the base PDF's first page as shown,
 * stamps that canvas onto the page and saves the whole document. LoadFields and LoadValues fill
 * FFieldsVar and FValues. GenToString then reads and checks the base file and walks the fields in
 * array order. Each field is wrapped in TField, which looks up members regardless of letter case
 * and turns bad numbers into json::EConvertError naming the field. A field without a widget draws
 * its value or its name; checkbox and float widgets go through DisplayValue's rules, datepart
 * widgets draw one code point of the value, and widgets of other kinds draw nothing.
 */
#include "builtin/pdf_generator.h"

#include "builtin/host_number_format.h"
#include "model/model_errors.h"
#include "platform/json/object_json.h"
#include "platform/json/published.h"
#include "platform/pdf/canvas.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"
#include "platform/text/ascii_text.h"
#include "platform/text/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace scrivana {

namespace {

constexpr char ParseErrorMessage[] = "Error parsing JSON";
// Drawn when a widget has no applicable rule, no known datepart code, or a null value for a
// datepart.
constexpr char DefaultDisplayValue[] = "n/a";
// Drawn for a datepart whose value is an array or an object.
constexpr char DatePartError[] = "E";
constexpr double DefaultTextSize = 12;
// Positions and sizes beyond these have no place on a page; the text layout cannot take them.
constexpr double MaxMillimetres = 100000;
constexpr double MaxTextSize = 1000;

using json::TJson;

// The first member whose name equals name regardless of letter case; null for none, and when
// object is not an object.
const TJson* Member(const TJson& object, std::string_view name) {
  if (!object.is_object())
    return nullptr;
  // The scan goes in document order, so among names that differ only in case the first one wins.
  for (auto it = object.begin(); it != object.end(); ++it)
    if (text::EqualsIgnoreCase(it.key(), name))
      return &it.value();
  return nullptr;
}

bool IsNull(const TJson* value) {
  return value == nullptr || value->is_null();
}

// Numbers as the host writes them: the shortest text that reads back, its decimal separator.
std::string NumberText(double value) {
  // The '.' of the shortest text is swapped for the host separator, so 2.5 becomes "2,5" with ",".
  std::string text = text::ShortestText(value);
  if (const auto point = text.find('.'); point != std::string::npos)
    text.replace(point, 1, HostDecimalSeparator());
  return text;
}

// The text a value is drawn as.
std::string ValueText(const TJson& value) {
  switch (value.type()) {
  case TJson::value_t::string:
    return value.get<std::string>();
  case TJson::value_t::boolean:
    // Booleans are drawn capitalised, as True and False.
    return value.get<bool>() ? "True" : "False";
  case TJson::value_t::number_integer:
    return std::to_string(value.get<std::int64_t>());
  case TJson::value_t::number_unsigned:
    return std::to_string(value.get<std::uint64_t>());
  case TJson::value_t::number_float:
    return NumberText(value.get<double>());
  default:
    // Arrays and objects are drawn as their JSON text.
    return json::Dump(value);
  }
}

// JSON values compared as values: booleans with booleans, numbers with numbers, strings exactly.
// Values of different kinds, arrays and objects never match.
bool SameValue(const TJson& a, const TJson& b) {
  if (a.is_boolean() && b.is_boolean())
    return a.get<bool>() == b.get<bool>();
  // Integer and float kinds are compared as doubles, so 1 matches 1.0.
  if (a.is_number() && b.is_number())
    return a.get<double>() == b.get<double>();
  if (a.is_string() && b.is_string())
    return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
  return false;
}

// The code points of UTF-8 text (the JSON reader has checked the encoding).
std::vector<std::string_view> CodePoints(std::string_view text) {
  std::vector<std::string_view> points;
  std::size_t i = 0;
  // A lead byte starts a point and the continuation bytes (10xxxxxx) after it join that point; "é"
  // is two bytes and one point.
  while (i < text.size()) {
    std::size_t next = i + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
      ++next;
    points.push_back(text.substr(i, next - i));
    i = next;
  }
  return points;
}

pdf::TRgbColour ColourOf(const TJson* value, pdf::TRgbColour fallback) {
  // Null, a non-string, or a string FromHex rejects all give the fallback.
  if (value != nullptr && value->is_string())
    if (auto colour = pdf::TRgbColour::FromHex(value->get_ref<const std::string&>()))
      return *colour;
  return fallback;
}

// One field of the coordinates, with what it needs to be drawn.
class TField {
public:
  // The TField keeps references, not copies, of the field and the values document, so both must
  // outlive it. A field that is not an object fails at once, naming its 1-based position.
  TField(const TJson& field, std::size_t index, const TJson& values)
      : FField(field), FIndex(index), FValues(values) {
    if (!field.is_object())
      Fail("not a JSON object");
  }

  // The value of the values document's member named by "name" (null when absent).
  TJson NamedValue() const {
    // The name is turned into text first, so a numeric name 7 looks up the member "7".
    const TJson* name = Member(FField, "name");
    if (IsNull(name))
      return nullptr;
    const TJson* value = Member(FValues, ValueText(*name));
    // A present member is copied even when it holds null; only absence gives a fresh null.
    return value ? *value : TJson(nullptr);
  }

  // The value drawn by a field without a widget: the named member, else the name itself.
  TJson PlainValue() const {
    const TJson* name = Member(FField, "name");
    if (IsNull(name))
      return nullptr;
    const TJson* value = Member(FValues, ValueText(*name));
    // An absent member falls back to the name itself, so a field named Total with no value draws
    // Total.
    return value ? *value : *name;
  }

  // A number of the field; fallback when absent. Throws json::EConvertError otherwise.
  double Number(std::string_view member, std::optional<double> fallback, double low,
                double high) const {
    // A JSON null counts the same as an absent member.
    const TJson* value = Member(FField, member);
    if (IsNull(value)) {
      if (fallback)
        return *fallback;
      Fail(Quoted(member) + " is missing");
    }
    if (!value->is_number())
      Fail(Quoted(member) + " is not a number");
    const double number = value->get<double>();
    // The range is open below and closed above, so size 0 fails while size 1000 passes.
    if (!(number > low && number <= high))
      Fail(Quoted(member) + " is out of range");
    return number;
  }

  const TJson& Json() const { return FField; }

private:
  // "\"member\"", appended: g++ 12 falsely warns (-Wrestrict) on "x" + std::string in Release.
  static std::string Quoted(std::string_view member) {
    std::string text = "\"";
    text += member;
    text += '"';
    return text;
  }

  [[noreturn]] void Fail(const std::string& what) const {
    std::string name;
    // Only a string name goes into the message, as in: coordinates field 3 ("surname"): "x" is
    // missing.
    if (const TJson* member = Member(FField, "name"); member && member->is_string())
      name = " (\"" + member->get<std::string>() + "\")";
    throw json::EConvertError("coordinates field " + std::to_string(FIndex + 1) + name + ": " +
                              what);
  }

  // These refer into the generator's documents, which stay alive for the whole GenToString loop.
  const TJson& FField;
  std::size_t FIndex;
  const TJson& FValues;
};

// A number of a box, or nothing when absent; throws for anything else so that the caller can
// leave the box alone.
std::optional<double> BoxNumber(const TJson& box, std::string_view member) {
  const TJson* value = Member(box, member);
  if (IsNull(value))
    return std::nullopt;
  if (!value->is_number())
    throw json::EConvertError("not a number");
  const double number = value->get<double>();
  // Negative offsets down to -100000 mm are also accepted.
  if (std::fabs(number) > MaxMillimetres)
    throw json::EConvertError("out of range");
  return number;
}

TJson DisplayValue(const TJson& widget, const TField& field) {
  // Rules are tried in order and the first that applies wins; with no rules, or no rule that
  // applies, the result stays "n/a".
  TJson result = DefaultDisplayValue;
  const TJson value = field.NamedValue();
  if (const TJson* rules = Member(widget, "rules"); rules && rules->is_array()) {
    for (const TJson& rule : *rules) {
      const TJson* match = Member(rule, "match");
      const TJson* display = Member(rule, "displayvalue");
      // A rule without a match is a catch-all only when it has a display value; a rule with
      // neither is skipped.
      if (IsNull(match)) {
        if (!IsNull(display)) {
          result = *display;
          break;
        }
        continue;
      }
      // A matched rule without a displayvalue gives null, so DrawField draws nothing for it.
      if (SameValue(*match, value)) {
        result = display ? *display : TJson(nullptr);
        break;
      }
    }
  }
  // The text "{value}" in any letter case stands for the named value itself, which may be null or
  // absent.
  if (result.is_string() && text::EqualsIgnoreCase(result.get_ref<const std::string&>(), "{value}"))
    return value;
  return result;
}

TJson DatePart(const TJson& widget, const TField& field) {
  // Where each digit of YYYY-MM-DD is, from 1.
  struct TCode {
    const char* Code;
    std::size_t Position;
  };
  static constexpr TCode Codes[] = {{"Y1", 1}, {"Y2", 2}, {"Y3", 3}, {"Y4", 4},
                                    {"M1", 6}, {"M2", 7}, {"D1", 9}, {"D2", 10}};
  const TJson* code = Member(widget, "datepart");
  if (code == nullptr || !code->is_string())
    return DefaultDisplayValue;
  // Codes match in any letter case; an unknown code draws "n/a".
  for (const TCode& candidate : Codes) {
    if (!text::EqualsIgnoreCase(code->get_ref<const std::string&>(), candidate.Code))
      continue;
    const TJson value = field.NamedValue();
    // An absent or null value draws "n/a", and an array or object draws "E".
    if (value.is_null())
      return DefaultDisplayValue;
    if (value.is_array() || value.is_object())
      return DatePartError;
    const std::string text = ValueText(value);
    const std::vector<std::string_view> points = CodePoints(text);
    // Positions count code points, not bytes. A 7-point value asked for D2 (position 10) gives an
    // empty string.
    return candidate.Position <= points.size() ? std::string(points[candidate.Position - 1])
                                               : std::string();
  }
  return DefaultDisplayValue;
}

// The longest start of text that is at most width wide, found by halving: the width of a start
// grows with its length.
std::string CutToWidth(pdf::TCanvas& canvas, const std::string& text, const pdf::TFont& font,
                       double width) {
  // Text that already fits is returned untouched, which skips the search.
  if (canvas.TextWidth(text, font) <= width)
    return text;
  const std::vector<std::string_view> points = CodePoints(text);
  // ends[k] is the byte length of the first k code points, so a cut never splits a UTF-8 sequence.
  std::vector<std::size_t> ends(points.size() + 1, 0);
  for (std::size_t i = 0; i < points.size(); ++i)
    ends[i + 1] = ends[i] + points[i].size();
  const auto fits = [&](std::size_t count) {
    return canvas.TextWidth(std::string_view(text).substr(0, ends[count]), font) <= width;
  };
  std::size_t low = 0;              // fits
  std::size_t high = points.size(); // does not
  // The search keeps fits(low) true and fits(high) false; with 10 points it probes 5, then 2 or 7,
  // and so on.
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    (fits(middle) ? low : high) = middle;
  }
  // A low of 0 gives an empty string, which happens when even the first code point is too wide.
  while (low > 0 && !fits(low))
    --low;
  return text.substr(0, ends[low]);
}

void DrawField(pdf::TCanvas& canvas, const TField& field, const TJson& value) {
  // x and y are required; if either is missing or unusable, this field throws before anything of
  // it is drawn.
  double x = field.Number("x", std::nullopt, -MaxMillimetres, MaxMillimetres);
  double y = field.Number("y", std::nullopt, -MaxMillimetres, MaxMillimetres);
  double width = 0;
  double height = 0;
  if (const TJson* box = Member(field.Json(), "boundingbox"); box && box->is_object()) {
    // A box that does not read is left alone: what was read before the fault stays.
    try {
      // w and h are read before the erase members, so a fault later in the box still leaves the
      // text bounded.
      if (auto w = BoxNumber(*box, "w"))
        width = *w;
      if (auto h = BoxNumber(*box, "h"))
        height = *h;
      if (const TJson* erase = Member(*box, "eraseback");
          erase && erase->is_boolean() && erase->get<bool>()) {
        // Erasing needs all four box numbers. The box offsets then shift x and y, so the text
        // starts at the painted box.
        const auto bx = BoxNumber(*box, "x");
        const auto by = BoxNumber(*box, "y");
        const auto bw = BoxNumber(*box, "w");
        const auto bh = BoxNumber(*box, "h");
        if (bx && by && bw && bh) {
          x += *bx;
          y += *by;
          width = *bw;
          height = *bh;
          // The rectangle is filled with the box's colour, white by default.
          canvas.DrawRect({x, y, width, height},
                          {ColourOf(Member(*box, "color"), pdf::White), std::nullopt});
        }
      }
    } catch (const json::EConvertError&) {
    }
  }
  pdf::TFont font;
  // Colour and size are checked even for a null value, so a bad size throws although nothing would
  // be drawn.
  font.Colour = ColourOf(Member(field.Json(), "color"), pdf::Black);
  font.Size = field.Number("size", DefaultTextSize, 0, MaxTextSize);
  // A null value draws nothing, for example a field without a name or a rule matched without a
  // displayvalue.
  if (value.is_null())
    return;
  const std::string text = ValueText(value);
  // With both w and h the text is laid out in the box. With only w it is cut to the width at whole
  // code points. Otherwise it is drawn at its natural width.
  if (width > 0 && height > 0) {
    canvas.DrawText({x, y, width, height}, text, font, {pdf::TTextAlign::Left, true, false});
  } else if (width > 0) {
    canvas.DrawText({x, y, width, 0}, CutToWidth(canvas, text, font, width), font,
                    {pdf::TTextAlign::Left, true, true});
  } else {
    canvas.DrawText({x, y, 0, 0}, text, font, {pdf::TTextAlign::Left, false, true});
  }
}

// The whole file; nothing for a file that is missing, a folder or cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::error_code ec;
  // This overload takes an error code and does not throw; a folder, a missing path or an error all
  // answer false.
  if (!std::filesystem::is_regular_file(path, ec))
    return std::nullopt;
  try {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(file), {});
    // A stream that failed to open or to read gives nothing rather than partial bytes.
    if (!file || file.bad())
      return std::nullopt;
    return bytes;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

bool Load(std::string_view text, bool raiseOnParseError, TJson& target) {
  TJson document = json::ParseText(text);
  // Unparsable and null documents are both parse errors, and either way target keeps its earlier
  // content.
  if (document.is_discarded() || document.is_null()) {
    if (raiseOnParseError)
      throw EPlainError(ParseErrorMessage);
    return false;
  }
  target = std::move(document);
  return true;
}

// Orders the corners, so the rotation formulas in OverlayPageGeometry may give them either way
// round.
pdf::TPdfRect Rect(double left, double bottom, double right, double top) {
  return {std::min(left, right), std::min(bottom, top), std::max(left, right),
          std::max(bottom, top)};
}

} // namespace

// Each case maps base coordinates onto the page as shown, with the crop box's shown lower-left
// corner at the origin. For example, with crop box and media box both (0,0,595,842) and rotation
// 90, the media box maps to (0,0,842,595).
pdf::TPageGeometry OverlayPageGeometry(const pdf::TPageGeometry& basePage) {
  const pdf::TPdfRect& c = basePage.CropBox;
  const auto shown = [&](const pdf::TPdfRect& r) {
    switch (basePage.Rotation) {
    case 90:
      return Rect(r.Bottom - c.Bottom, c.Right - r.Right, r.Top - c.Bottom, c.Right - r.Left);
    case 180:
      return Rect(c.Right - r.Right, c.Top - r.Top, c.Right - r.Left, c.Top - r.Bottom);
    case 270:
      return Rect(c.Top - r.Top, r.Left - c.Left, c.Top - r.Bottom, r.Right - c.Left);
    // Any rotation other than 90, 180 or 270, including 0, only shifts the boxes by the crop box's
    // lower-left corner.
    default:
      return Rect(r.Left - c.Left, r.Bottom - c.Bottom, r.Right - c.Left, r.Top - c.Bottom);
    }
  };
  pdf::TPageGeometry overlay;
  overlay.MediaBox = shown(basePage.MediaBox);
  overlay.CropBox = shown(basePage.CropBox);
  overlay.BleedBox = shown(basePage.BleedBox);
  overlay.TrimBox = shown(basePage.TrimBox);
  overlay.ArtBox = shown(basePage.ArtBox);
  return overlay;
}

bool TPDFGenerator::LoadFields(std::string_view aJSONString, bool raiseOnParseError) {
  return Load(aJSONString, raiseOnParseError, FFieldsVar);
}

bool TPDFGenerator::LoadValues(std::string_view aJSONString, bool raiseOnParseError) {
  return Load(aJSONString, raiseOnParseError, FValues);
}

// A missing file and an unreadable one differ only in the message; exists takes an error code, so
// it does not throw here.
bool TPDFGenerator::LoadCoordinatesFromFile(const std::filesystem::path& aFileName,
                                            bool raiseOnParseError) {
  const std::optional<std::string> text = ReadWholeFile(aFileName);
  if (!text) {
    std::error_code ec;
    throw EFOpenError(aFileName, std::filesystem::exists(aFileName, ec)
                                     ? "The file cannot be read."
                                     : "The system cannot find the file specified.");
  }
  return LoadFields(*text, raiseOnParseError);
}

std::string TPDFGenerator::GenToString() {
  // The whole base file is read and checked before any drawing starts.
  std::optional<std::string> bytes = ReadWholeFile(FBasePDF);
  if (!bytes)
    throw EBasePdfError(FBasePDF, "does not exist or cannot be read");
  std::optional<pdf::TPdfDocument> base;
  try {
    base.emplace(pdf::TPdfDocument::Load(std::move(*bytes)));
  } catch (const pdf::EPdfError& error) {
    // Empty and Protected get their own messages; every other kind is reported as damaged with the
    // library's text.
    switch (error.Kind()) {
    case pdf::TPdfErrorKind::Empty:
      throw EBasePdfError(FBasePDF, "is empty");
    case pdf::TPdfErrorKind::Protected:
      throw EBasePdfError(FBasePDF, "is protected by a password");
    default:
      throw EBasePdfError(FBasePDF, std::string("is damaged: ") + error.what());
    }
  }
  if (base->PageCount() == 0)
    throw EBasePdfError(FBasePDF, "has no pages");
  pdf::TPageGeometry geometry;
  try {
    // Only page 1's geometry is read, and its visible size in mm sets the overlay canvas.
    geometry = base->PageGeometry(1);
  } catch (const pdf::EPdfError& error) {
    throw EBasePdfError(FBasePDF, std::string("is damaged: ") + error.what());
  }
  const double width = geometry.VisibleWidthMm();
  const double height = geometry.VisibleHeightMm();

  pdf::TPdfCanvas canvas(width, height);
  // A null coordinates document, which is what a generator holds before any load, draws no fields,
  // and the base PDF is still saved. Any other non-array throws.
  if (FFieldsVar.is_array()) {
    for (std::size_t i = 0; i < FFieldsVar.size(); ++i) {
      const TField field(FFieldsVar[i], i, FValues);
      const TJson* widget = Member(field.Json(), "widget");
      if (IsNull(widget)) {
        DrawField(canvas, field, field.PlainValue());
        continue;
      }
      const TJson* kind = Member(*widget, "kind");
      // A kind that is not a string reads as empty and matches no kind, so the field is skipped
      // like any unknown kind.
      const std::string kindText = kind && kind->is_string() ? kind->get<std::string>() : "";
      if (text::EqualsIgnoreCase(kindText, "checkbox") || text::EqualsIgnoreCase(kindText, "float"))
        DrawField(canvas, field, DisplayValue(*widget, field));
      else if (text::EqualsIgnoreCase(kindText, "datepart"))
        DrawField(canvas, field, DatePart(*widget, field));
    }
  } else if (!FFieldsVar.is_null()) {
    throw json::EConvertError("the coordinates are not a JSON array of fields");
  }
  pdf::TPdfDocument overlay = canvas.Finish();
  // The overlay page takes the base page's shown boxes, then is stretched over the visible width
  // and height of page 1.
  overlay.SetPageGeometry(1, OverlayPageGeometry(geometry));
  base->StampPage(1, overlay, 1, {1, 1, width, height}, pdf::TFit::Stretch);
  return base->Save();
}

bool TPDFGenerator::GenToStream(std::ostream& aStream) {
  // The PDF is built completely before anything is written, so a generation failure leaves aStream
  // untouched.
  const std::string bytes = GenToString();
  if (!aStream.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !aStream.flush())
    throw EPdfSaveError("the filled PDF could not be written (" + std::to_string(bytes.size()) +
                        " bytes)");
  return true;
}

} // namespace scrivana
