/*
 * Turns a page's boxes and rotation into a TPageGeometry, builds affine maps from millimetre
 * placements on the page as shown into the page's user space, and draws XObjects over the existing
 * content. Placement composes ShownToUser, which reads Geometry again, with a scale-and-flip from
 * the source box. It rejects results beyond MaxMatrixEntry before ToCm writes them. DrawXObject
 * names the object in the page's resources and appends its own content stream. The caller's
 * wrapped flag makes the bracketing of the original content happen only once.
 */
#include "platform/pdf/detail/pdf_page.h"

#include "platform/pdf/pdf_error.h"
#include "platform/text/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace scrivana::pdf::detail {
namespace {

// Numbers beyond this in a page box are damage, not geometry: they would overflow placements.
constexpr double MaxCoordinate = 1e7;
// A matrix entry beyond this places nothing a viewer could show; below it every entry fits the
// fixed notation of AppendNumber with room to spare.
constexpr double MaxMatrixEntry = 1e9;

void AppendNumber(std::string& text, double value) {
  if (std::fabs(value) < 5e-7)
    value = 0;
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  // Fails only when the integer digits, the point and six decimals overrun the 64-byte buffer.
  if (result.ec != std::errc())
    throw EPdfError(TPdfErrorKind::InvalidGeometry,
                    "a number too large for a content stream: " + text::ShortestText(value));
  std::string_view number(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (number.find('.') != std::string_view::npos) {
    while (number.back() == '0')
      number.remove_suffix(1);
    if (number.back() == '.')
      number.remove_suffix(1);
  }
  text.append(number);
}

std::optional<TPdfRect> Intersect(const TPdfRect& a, const TPdfRect& b) {
  const TPdfRect r{std::max(a.Left, b.Left), std::max(a.Bottom, b.Bottom),
                   std::min(a.Right, b.Right), std::min(a.Top, b.Top)};
  if (r.Left >= r.Right || r.Bottom >= r.Top)
    return std::nullopt;
  return r;
}

} // namespace

// Applying the result equals applying inner, then outer: with inner a shift by (10, 0) and outer a
// scale by 2, E = 2 * 10 = 20.
TAffine TAffine::Compose(const TAffine& o, const TAffine& i) {
  return {o.A * i.A + o.C * i.B, o.B * i.A + o.D * i.B,       o.A * i.C + o.C * i.D,
          o.B * i.C + o.D * i.D, o.A * i.E + o.C * i.F + o.E, o.B * i.E + o.D * i.F + o.F};
}

void TAffine::Apply(double x, double y, double& outX, double& outY) const {
  outX = A * x + C * y + E;
  outY = B * x + D * y + F;
}

// Written as a negated comparison so that NaN, for which every comparison is false, fails as well.
bool TAffine::IsWithin(double bound) const {
  for (double value : {A, B, C, D, E, F})
    if (!(std::fabs(value) <= bound))
      return false;
  return true;
}

std::string TAffine::ToCm() const {
  std::string text;
  for (double value : {A, B, C, D, E, F}) {
    AppendNumber(text, value);
    text += ' ';
  }
  return text + "cm";
}

// All four corners are mapped because a rotation or flip can send any of them to an extreme.
TPdfRect TAffine::Bounds(const TPdfRect& rect) const {
  double xs[4], ys[4];
  Apply(rect.Left, rect.Bottom, xs[0], ys[0]);
  Apply(rect.Right, rect.Bottom, xs[1], ys[1]);
  Apply(rect.Left, rect.Top, xs[2], ys[2]);
  Apply(rect.Right, rect.Top, xs[3], ys[3]);
  return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
          *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4)};
}

// Corners may come in either order and are sorted so that Left <= Right and Bottom <= Top; rect is
// written only on success.
bool ReadRect(QPDFObjectHandle array, TPdfRect& rect) {
  if (!array.isArray() || array.getArrayNItems() != 4)
    return false;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle item = array.getArrayItem(i);
    if (!item.isNumber())
      return false;
    v[i] = item.getNumericValue();
    if (!std::isfinite(v[i]) || std::fabs(v[i]) > MaxCoordinate)
      return false;
  }
  rect = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
  return true;
}

TPageGeometry TPdfPage::Geometry() const {
  QPDFPageObjectHelper page = FPage;
  TPageGeometry geometry;
  if (!ReadRect(page.getAttribute("/MediaBox", false), geometry.MediaBox) ||
      geometry.MediaBox.Width() <= 0 || geometry.MediaBox.Height() <= 0)
    throw EPdfError(TPdfErrorKind::Damaged, "a page without a usable /MediaBox");
  // A viewer shows the part of the crop box that lies on the media box.
  TPdfRect crop;
  geometry.CropBox = geometry.MediaBox;
  if (ReadRect(page.getAttribute("/CropBox", false), crop))
    geometry.CropBox = Intersect(crop, geometry.MediaBox).value_or(geometry.MediaBox);
  QPDFObjectHandle dictionary = page.getObjectHandle();
  // Read from the page itself, not inherited, and not clipped to the media box.
  for (auto [key, box] :
       {std::pair{"/BleedBox", &geometry.BleedBox}, std::pair{"/TrimBox", &geometry.TrimBox},
        std::pair{"/ArtBox", &geometry.ArtBox}})
    if (!ReadRect(dictionary.getKey(key), *box))
      *box = geometry.CropBox;
  QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
  if (rotate.isInteger()) {
    // % keeps the sign here: -90 stays -90 until (degrees + 360) % 360 makes it 270, and 450 gives
    // 90.
    const long long degrees = rotate.getIntValue() % 360;
    // Viewers ignore a rotation that is not a multiple of 90.
    if (degrees % 90 == 0)
      geometry.Rotation = static_cast<int>((degrees + 360) % 360);
  }
  return geometry;
}

TAffine TPdfPage::ShownToUser() const {
  const TPageGeometry geometry = Geometry();
  const TPdfRect& c = geometry.CropBox;
  // Each case sends shown (0, 0) to the crop box corner that appears top-left under that rotation;
  // unrotated, that is (Left, Top), with y negated.
  switch (geometry.Rotation) {
  case 90:
    return {0, 1, 1, 0, c.Left, c.Bottom};
  case 180:
    return {-1, 0, 0, 1, c.Right, c.Bottom};
  case 270:
    return {0, -1, -1, 0, c.Right, c.Top};
  default:
    return {1, 0, 0, -1, c.Left, c.Top};
  }
}

TAffine TPdfPage::Placement(const TPdfRect& from, const TMmRect& placement, TFit fit) const {
  if (from.Width() <= 0 || from.Height() <= 0)
    throw EPdfError(TPdfErrorKind::Damaged, "an empty source box cannot be placed");
  double x = MmToPoints(placement.X);
  double y = MmToPoints(placement.Y);
  const double width = MmToPoints(placement.W);
  const double height = MmToPoints(placement.H);
  double scaleX = width / from.Width();
  double scaleY = height / from.Height();
  // The smaller scale fits both sides, and the spare length is split evenly: a 100 by 50 source in
  // a 100 by 100 point area gets scale 1, and y moves down by 25.
  if (fit == TFit::KeepAspectRatio) {
    const double scale = std::min(scaleX, scaleY);
    x += (width - from.Width() * scale) / 2;
    y += (height - from.Height() * scale) / 2;
    scaleX = scaleY = scale;
  }
  // From the source (y up) to the page as shown (y down from the top-left corner).
  const TAffine toShown{scaleX, 0, 0, -scaleY, x - from.Left * scaleX, y + from.Top * scaleY};
  const TAffine result = TAffine::Compose(ShownToUser(), toShown);
  // Checked after composing, because the crop box offsets added by ShownToUser can push an entry
  // out of range.
  if (!result.IsWithin(MaxMatrixEntry))
    throw EPdfError(TPdfErrorKind::InvalidGeometry,
                    "a placement of " + text::ShortestText(placement.W) + " by " +
                        text::ShortestText(placement.H) + " mm at (" +
                        text::ShortestText(placement.X) + ", " + text::ShortestText(placement.Y) +
                        ") mm lies beyond the numbers a page can hold");
  return result;
}

void TPdfPage::DrawXObject(QPDF& pdf, QPDFObjectHandle xobject, const std::string& prefix,
                           const TAffine& cm, bool& wrapped) {
  QPDFPageObjectHelper page = FPage;
  QPDFObjectHandle pageDictionary = page.getObjectHandle();
  // Copied onto the page when inherited from the page tree, so the change stays on this page.
  QPDFObjectHandle resources = page.getAttribute("/Resources", true);
  if (!resources.isDictionary()) {
    resources = QPDFObjectHandle::newDictionary();
    pageDictionary.replaceKey("/Resources", resources);
  }
  QPDFObjectHandle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) {
    xobjects = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
  }
  int suffix = 0;
  // A name starting with prefix that the resources do not yet use, so an earlier draw is not
  // replaced.
  const std::string name = resources.getUniqueResourceName(prefix, suffix);
  xobjects.replaceKey(name, xobject);
  // Content added by later draws goes after this Q, so it starts from the graphics state the page
  // began with.
  if (!wrapped) {
    page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
    page.addPageContents(QPDFObjectHandle::newStream(&pdf, "\nQ\n"), false);
    wrapped = true;
  }
  // Its own q ... Q keeps this draw's cm from reaching the next draw.
  page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q " + cm.ToCm() + " " + name + " Do Q\n"),
                       false);
}

} // namespace scrivana::pdf::detail
