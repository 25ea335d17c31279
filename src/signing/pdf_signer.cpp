/*
 * Turns a tablet's signatures JSON into image stamps on a PDF and then signs it. The Sign
 * overloads funnel into SignAtLevel, which loads the document, calls StampSignatures and hands the
 * stamped document to TLevelSigner. StampSignatures counts strokes in a SAX pass, then parses the
 * boxes, loads the form's coordinates file and stamps each box through StampSignature.
 * StampSignature resolves pages, applies template coordinates, charges one per-call TStampBudget
 * and draws the bitmap. The budget is the only state shared across boxes, and a box is charged
 * before its image is made.
 */
#include "signing/pdf_signer.h"

#include "platform/fs/safe_path.h"
#include "platform/json/object_json.h"
#include "platform/multipart/multi_part_value.h"
#include "platform/pdf/canvas.h"
#include "platform/pdf/pdf_document.h"
#include "platform/text/ascii_text.h"
#include "signing/signature_data.h"
#include "signing/signing_errors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace scrivana {
namespace {

// Counts the objects nested as strokes are (in an array in an object in the boxes' array) without
// building the document, and stops at the first one past a limit: a body of hundreds of thousands
// of strokes is refused before it takes the memory of a parsed tree.
class TStrokeCounter final : public nlohmann::json_sax<json::TJson> {
public:
  explicit TStrokeCounter(std::size_t limit) : FLimit(limit) {}
  bool TooMany() const { return FCount > FLimit; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Arrays and objects both raise the depth. In [ { "signature": [ { the stroke object opens at
  // depth 4 and is counted, while the box at depth 2 is not. Objects nested inside strokes count
  // too. Returning false ends the SAX pass at the first object past the limit.
  bool start_object(std::size_t) override {
    if (++FDepth >= StrokeDepth && ++FCount > FLimit)
      return false;
    return true;
  }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --FDepth, true; }
  bool start_array(std::size_t) override { return ++FDepth, true; }
  bool end_array() override { return --FDepth, true; }
  // A syntax error only ends the count. The later ParseText call deals with the text, and its
  // result is then not an array.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

private:
  static constexpr int StrokeDepth = 4; // boxes [ box { "signature": [ stroke {
  std::size_t FLimit;
  std::size_t FCount = 0;
  int FDepth = 0;
};

using json::TJson;

// One millimetre of a canvas at this resolution is one pixel: strokes are drawn in pixels.
constexpr double PixelDpi = 25.4;
constexpr double PenWidthPixels = 2;

constexpr std::size_t MaxStamps = TPDFSigner::TStampBudget::MaxStamps;

[[noreturn]] void TooManyStamps() {
  throw ESignatureDataError("The signatures stamp more than " + std::to_string(MaxStamps) +
                            " images");
}

// Scans the members in order so that a case-insensitive match is possible, and returns the first
// key that matches. Anything that is not an object gives nullptr.
const TJson* Member(const TJson& object, std::string_view name, bool ignoreCase) {
  if (!object.is_object())
    return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (ignoreCase ? text::EqualsIgnoreCase(it.key(), name) : it.key() == name)
      return &it.value();
  return nullptr;
}

const TJson& Required(const TJson& object, std::string_view name, bool ignoreCase = false) {
  const TJson* member = Member(object, name, ignoreCase);
  if (member == nullptr)
    throw json::EJsonReadError("no member \"" + std::string(name) + "\"");
  return *member;
}

// NaN and infinity are refused along with non-numbers, so rounding and range checks downstream
// only see finite values.
double Number(const TJson& object, std::string_view name, bool ignoreCase = false) {
  const TJson& value = Required(object, name, ignoreCase);
  if (!value.is_number() || !std::isfinite(value.get<double>()))
    throw json::EJsonReadError("\"" + std::string(name) + "\" is not a number");
  return value.get<double>();
}

double Rounded(const TJson& object, std::string_view name, bool ignoreCase = false) {
  return TPDFSigner::RoundHalfEven(Number(object, name, ignoreCase));
}

// Rounds before the range check: 0.5 becomes 0 and is refused, while 4096.4 becomes 4096 and
// passes.
int BitmapSide(const TJson& size, std::string_view name) {
  const double side = Rounded(size, name);
  if (side < 1 || side > TPDFSigner::MaxBitmapSide)
    throw json::EJsonReadError("a bitmap side of " + json::FormatNumber(side) + " pixels");
  return static_cast<int>(side);
}

// Checks the cap before appending, so "all" on a long document or a long page text stops at
// MaxStamps entries instead of building a huge list.
void AddPage(std::vector<int>& pages, int page) {
  if (pages.size() >= MaxStamps)
    TooManyStamps();
  pages.push_back(page);
}

// The items of a page text: split at commas and blanks (every character up to the space); a
// double-quoted item runs to its closing quote, "" inside standing for one quote.
std::vector<std::string> PageItems(std::string_view text) {
  // Every byte up to the space, control characters included, counts as a blank.
  auto separates = [](char c) { return c == ',' || static_cast<unsigned char>(c) <= ' '; };
  std::vector<std::string> items;
  std::size_t i = 0;
  while (i < text.size()) {
    if (separates(text[i])) {
      ++i;
      continue;
    }
    std::string item;
    // An unclosed quote runs to the end of the text. For example, "a ""b"" c",2 gives the items a
    // "b" c and 2.
    if (text[i] == '"') {
      for (++i; i < text.size(); ++i) {
        if (text[i] != '"') {
          item += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          item += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else {
      while (i < text.size() && !separates(text[i]))
        item += text[i++];
    }
    // A bare "" yields an empty item, which names no page.
    items.push_back(std::move(item));
  }
  return items;
}

// The page an item of decimal digits names, or 0.
int NumberedPage(std::string_view item, int pageCount) {
  if (item.empty())
    return 0;
  long long value = 0;
  for (char c : item) {
    if (c < '0' || c > '9')
      return 0;
    value = value * 10 + (c - '0');
    // Stops once the value reaches pageCount, so long digit strings cannot overflow. With 3 pages,
    // "002" gives page 3, while "3" and "0003" give 0. With 0 pages every digit string gives 0.
    if (value >= pageCount)
      return 0;
  }
  return static_cast<int>(value) + 1;
}

void ResolvePageText(std::string_view text, int pageCount, std::vector<int>& pages) {
  // Page 1 here, like "first" and "last", can lie outside the document; ResolvePages removes it
  // afterwards.
  if (text.empty()) {
    AddPage(pages, 1);
    return;
  }
  for (const std::string& item : PageItems(text)) {
    if (text::EqualsIgnoreCase(item, "all")) {
      for (int page = 1; page <= pageCount; ++page)
        AddPage(pages, page);
    } else if (text::EqualsIgnoreCase(item, "first")) {
      AddPage(pages, 1);
    } else if (text::EqualsIgnoreCase(item, "last")) {
      AddPage(pages, pageCount);
    } else if (const int page = NumberedPage(item, pageCount); page != 0) {
      AddPage(pages, page);
    }
  }
}

// A form id that does not resolve under the folder, a file that cannot be opened or read, and text
// that does not parse all give an empty array. Boxes then keep their own positions.
TJson LoadCoordinates(const std::filesystem::path& templatesFolder, std::string_view formId) {
  const auto file = fs::TSafePath::TryResolve(templatesFolder, std::string(formId) + ".json");
  if (!file)
    return TJson::array();
  std::ifstream in(*file, std::ios::binary);
  if (!in)
    return TJson::array();
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return TJson::array();
  TJson coordinates = json::ParseText(text);
  return coordinates.is_discarded() ? TJson::array() : coordinates;
}

} // namespace

std::string TPDFSigner::Sign(std::string Document, std::string_view Signatures,
                             const TSigningCredentials& Credentials, std::string_view FormId,
                             const std::filesystem::path& TemplatesFolder) {
  // Default long-term settings; only the signed bytes are kept.
  return SignAtLevel(std::move(Document), Signatures, Credentials, FormId, TemplatesFolder, {}).Pdf;
}

TSigningResult TPDFSigner::SignAtLevel(std::string Document, std::string_view Signatures,
                                       const TSigningCredentials& Credentials,
                                       std::string_view FormId,
                                       const std::filesystem::path& TemplatesFolder,
                                       const TLongTermSettings& LongTerm) {
  pdf::TPdfDocument pdf = pdf::TPdfDocument::Load(std::move(Document));
  // Stamping and storing the signature data come first, so both are in the document TLevelSigner
  // signs.
  StampSignatures(pdf, Signatures, FormId, TemplatesFolder, Credentials.PublicKeyPem);
  pdf::TPdfSignatureOptions options;
  options.FieldName = SignatureFieldName;
  return TLevelSigner(LongTerm).Sign(pdf, std::move(options), Credentials.Identity);
}

std::string TPDFSigner::Sign(std::optional<std::string_view> DocumentStream,
                             const multipart::TMultiPartValue* Signatures,
                             const TSigningSettings& Settings, std::string_view FormId,
                             const std::filesystem::path& TemplatesFolder) {
  // Missing input gives an empty result before any credentials are loaded.
  if (!DocumentStream || Signatures == nullptr)
    return {};
  // Without credentials nothing else is worth doing.
  const TSigningCredentials credentials = LoadSigningCredentials(Settings);
  return SignAtLevel(std::string(*DocumentStream), Signatures->Stream(), credentials, FormId,
                     TemplatesFolder, Settings.LongTerm)
      .Pdf;
}

std::string TPDFSigner::Sign(const multipart::TMultiPartValue* DocumentPart,
                             const multipart::TMultiPartValue* Signatures,
                             const TSigningSettings& Settings, std::string_view FormId,
                             const std::filesystem::path& TemplatesFolder) {
  if (DocumentPart == nullptr)
    return {};
  // The stream overload copies the part's body into the owned document string.
  return Sign(std::optional<std::string_view>(DocumentPart->Stream()), Signatures, Settings, FormId,
              TemplatesFolder);
}

void TPDFSigner::StampSignatures(pdf::TPdfDocument& Pdf, std::string_view Signatures,
                                 std::string_view FormId,
                                 const std::filesystem::path& TemplatesFolder,
                                 std::string_view PublicKeyPem) {
  TStrokeCounter counter(TStampBudget::MaxStrokes);
  // Counts strokes on the raw text before any tree is built, so an oversized body fails without
  // the memory a parsed document would take.
  json::TJson::sax_parse(Signatures, &counter, nlohmann::detail::input_format_t::json, false);
  if (counter.TooMany())
    throw ESignatureDataError("The signatures draw more than " +
                              std::to_string(TStampBudget::MaxStrokes) + " strokes");
  const TJson boxes = json::ParseText(Signatures);
  // Text that does not parse or is not an array returns here, so no signature data is stored
  // either.
  if (!boxes.is_array())
    return;
  const TJson coordinates = LoadCoordinates(TemplatesFolder, FormId);
  TStampBudget budget;
  // Boxes share one budget, so the limits hold for the call as a whole. A box whose members fail
  // to read before the budget is charged costs nothing. A box whose strokes fail to draw has
  // already been charged.
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const TJson& box = boxes[i];
    if (!box.is_object())
      throw ESignatureDataError("The signature box " + std::to_string(i) + " is not a JSON object");
    try {
      StampSignature(Pdf, box, coordinates, budget);
    } catch (const json::EJsonReadError&) {
      // A box whose members do not read is left out; the others are still stamped.
    }
  }
  // Runs after every box, with the raw text exactly as received.
  StoreSignatureData(Pdf, Signatures, PublicKeyPem);
}

void TPDFSigner::StampSignature(pdf::TPdfDocument& Pdf, const TJson& Box, const TJson& Coordinates,
                                TStampBudget& Budget) {
  // Members are read in this order; the first missing or mistyped one throws, and the caller skips
  // the box.
  const TJson& field = Required(Box, "field");
  if (!field.is_string())
    throw json::EJsonReadError("\"field\" is not a string");
  const TJson& strokes = Required(Box, "signature");
  if (!strokes.is_array())
    throw json::EJsonReadError("\"signature\" is not an array");
  const TJson& position = Required(Box, "position");
  double left = Rounded(position, "x");
  double top = Rounded(position, "y");
  const TJson* page = Member(Box, "page", false);
  // size_pdf and position are required even when a template entry replaces them below.
  const TJson& sizePdf = Required(Box, "size_pdf");
  double width = Rounded(sizePdf, "w");
  double height = Rounded(sizePdf, "h");
  const TJson& size = Required(Box, "size");
  const int bitmapWidth = BitmapSide(size, "w");
  const int bitmapHeight = BitmapSide(size, "h");

  // No selected page skips the box before the template lookup, the size check and the budget.
  const std::vector<int> pages = ResolvePages(page, Pdf.PageCount());
  if (pages.empty())
    return;
  // Template values replace position and size_pdf. For example, an entry x of 10 with a
  // boundingbox x of 5.5 gives left = RoundHalfEven(15.5) = 16.
  if (const TJson* entry = FindTemplateField(Coordinates, field.get<std::string>())) {
    const TJson& bounds = Required(*entry, "boundingbox", true);
    left = RoundHalfEven(Number(*entry, "x", true) + Number(bounds, "x", true));
    top = RoundHalfEven(Number(*entry, "y", true) + Number(bounds, "y", true));
    width = Rounded(bounds, "w", true);
    height = Rounded(bounds, "h", true);
  }
  // Sizes are already rounded, so a width of 0.4 becomes 0 and is refused here.
  if (!(width > 0 && height > 0))
    throw json::EJsonReadError("a stamp of " + json::FormatNumber(width) + " by " +
                               json::FormatNumber(height) + " mm");
  for (double value : {left, top, width, height})
    if (!(std::fabs(value) <= MaxStampMm))
      throw ESignatureDataError("The signature box \"" + field.get<std::string>() +
                                "\" places a stamp of " + json::FormatNumber(width) + " by " +
                                json::FormatNumber(height) + " mm at (" + json::FormatNumber(left) +
                                ", " + json::FormatNumber(top) + ") mm, beyond " +
                                json::FormatNumber(MaxStampMm) + " mm from the page's corner");

  // The product cannot overflow size_t, because each side is at most 4096. One maximal bitmap is
  // 16,777,216 pixels, so four of them fill MaxPixels exactly.
  Budget.Take(static_cast<std::size_t>(bitmapWidth) * static_cast<std::size_t>(bitmapHeight),
              pages);
  Budget.TakeStrokes(strokes, bitmapWidth, bitmapHeight);
  // One image object is shared by every page the box is drawn on.
  const pdf::TPdfImage image = Pdf.AddImage(DrawSignature(strokes, bitmapWidth, bitmapHeight));
  for (int number : pages)
    Pdf.DrawImage(number, image, {left, top, width, height});
}

// Every bound is checked before any count changes, so a throw leaves the budget as it was.
void TPDFSigner::TStampBudget::Take(std::size_t pixels, const std::vector<int>& pages) {
  if (Pixels + pixels > MaxPixels)
    throw ESignatureDataError("The signature bitmaps take more than " + std::to_string(MaxPixels) +
                              " pixels");
  if (Stamps + pages.size() > MaxStamps)
    TooManyStamps();
  std::map<int, std::size_t> boxStamps;
  // Repeats of a page are grouped, so "1,1" charges page 1 twice against MaxStampsPerPage.
  for (int page : pages)
    ++boxStamps[page];
  for (const auto& [page, count] : boxStamps) {
    const auto taken = PageStamps.find(page);
    if ((taken == PageStamps.end() ? 0 : taken->second) + count > MaxStampsPerPage)
      throw ESignatureDataError("The signatures stamp more than " +
                                std::to_string(MaxStampsPerPage) + " images on page " +
                                std::to_string(page));
  }
  Pixels += pixels;
  Stamps += pages.size();
  for (const auto& [page, count] : boxStamps)
    PageStamps[page] += count;
}

void TPDFSigner::TStampBudget::TakeStrokes(const TJson& strokes, int width, int height) {
  std::size_t count = 0;
  double length = 0;
  // Past the bitmap a stroke costs nothing more to draw: cairo clips it.
  const double across = static_cast<double>(width) + height;
  for (const TJson& stroke : strokes) {
    double mx = 0, my = 0, lx = 0, ly = 0;
    try {
      mx = Rounded(stroke, "mx");
      my = Rounded(stroke, "my");
      lx = Rounded(stroke, "lx");
      ly = Rounded(stroke, "ly");
    } catch (const json::EJsonReadError&) {
      // An unreadable stroke is not charged here; DrawStroke later throws EJsonReadError for it,
      // which fails the box.
      continue;
    }
    ++count;
    length += std::max(1.0, std::min(std::hypot(lx - mx, ly - my), across));
  }
  if (Strokes + count > MaxStrokes)
    throw ESignatureDataError("The signatures draw more than " + std::to_string(MaxStrokes) +
                              " strokes");
  if (StrokeLength + length > MaxStrokeLength)
    throw ESignatureDataError("The signatures draw strokes more than " +
                              json::FormatNumber(MaxStrokeLength) + " pixels long together");
  Strokes += count;
  StrokeLength += length;
}

pdf::TRasterImage TPDFSigner::DrawSignature(const TJson& Strokes, int Width, int Height) {
  if (!Strokes.is_array())
    throw json::EJsonReadError("the strokes are not an array");
  // At 25.4 dpi one millimetre is one pixel, so stroke coordinates in pixels map one to one onto
  // the canvas.
  pdf::TRasterCanvas canvas(Width, Height, PixelDpi);
  canvas.DrawRect({0, 0, static_cast<double>(Width), static_cast<double>(Height)},
                  {pdf::White, std::nullopt});
  for (const TJson& stroke : Strokes)
    DrawStroke(canvas, stroke);
  pdf::TRasterImage image = canvas.Image().Converted(pdf::TPixelFormat::GreyAlpha);
  std::vector<std::uint8_t>& pixels = image.Pixels();
  // Each pixel is a grey byte followed by an alpha byte. Pure white becomes fully transparent, and
  // any other grey, anti-aliased edges included, becomes fully opaque.
  for (std::size_t i = 0; i + 1 < pixels.size(); i += 2)
    pixels[i + 1] = pixels[i] == 255 ? 0 : 255;
  return image;
}

void TPDFSigner::DrawStroke(pdf::TRasterCanvas& Canvas, const TJson& Stroke) {
  if (!Stroke.is_object())
    throw json::EJsonReadError("a stroke that is not an object");
  // Coordinates are rounded half to even: 10.5 becomes 10 and 11.5 becomes 12.
  const pdf::TMmPoint from{Rounded(Stroke, "mx"), Rounded(Stroke, "my")};
  const pdf::TMmPoint to{Rounded(Stroke, "lx"), Rounded(Stroke, "ly")};
  Canvas.DrawLine(from, to, pdf::TStroke{pdf::Black, PenWidthPixels});
}

const TJson* TPDFSigner::FindTemplateField(const TJson& Coordinates, std::string_view Field) {
  if (!Coordinates.is_array())
    return nullptr;
  // Entries that are not objects or lack a string name are passed over, and the first match wins.
  for (const TJson& entry : Coordinates) {
    const TJson* name = Member(entry, "name", true);
    if (name != nullptr && name->is_string() &&
        text::EqualsIgnoreCase(name->get_ref<const std::string&>(), Field))
      return &entry;
  }
  return nullptr;
}

std::vector<int> TPDFSigner::ResolvePages(const TJson* Page, int PageCount) {
  std::vector<int> pages;
  if (Page == nullptr) {
    ResolvePageText("all", PageCount, pages);
  } else if (Page->is_number_unsigned()) {
    // Non-negative numbers can arrive as unsigned. max guards against a negative PageCount turning
    // into a huge unsigned bound.
    const std::uint64_t n = Page->get<std::uint64_t>();
    if (n < static_cast<std::uint64_t>(std::max(PageCount, 0)))
      AddPage(pages, static_cast<int>(n) + 1);
  } else if (Page->is_number_integer()) {
    const std::int64_t n = Page->get<std::int64_t>();
    if (n >= 0 && n < PageCount)
      AddPage(pages, static_cast<int>(n) + 1);
  } else if (Page->is_number_float()) {
    const double n = Page->get<double>();
    // A whole float such as 2.0 selects page 3; 2.5 selects nothing.
    if (n >= 0 && n < PageCount && n == std::floor(n))
      AddPage(pages, static_cast<int>(n) + 1);
  } else if (Page->is_string()) {
    ResolvePageText(Page->get_ref<const std::string&>(), PageCount, pages);
  }
  // A document without pages has no page 1 nor a last page.
  std::erase_if(pages, [PageCount](int page) { return page < 1 || page > PageCount; });
  return pages;
}

// Example with -2.5: below is -3 and fraction is 0.5. fmod(-3, 2) is -1, which is not 0, so the
// result is -2. With 3.5 the result is 4.
double TPDFSigner::RoundHalfEven(double Value) {
  const double below = std::floor(Value);
  const double fraction = Value - below;
  if (fraction < 0.5)
    return below;
  if (fraction > 0.5)
    return below + 1;
  return std::fmod(below, 2) == 0 ? below : below + 1;
}

} // namespace scrivana
