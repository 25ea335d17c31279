#pragma once

#include "platform/pdf/geometry.h"
#include "platform/pdf/pdf_document.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <string>
#include <string_view>

namespace scrivana::pdf::detail {

// An affine map of PDF space: x' = A x + C y + E, y' = B x + D y + F.
struct TAffine {
  double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;
  // outer after inner.
  static TAffine Compose(const TAffine& outer, const TAffine& inner);
  void Apply(double x, double y, double& outX, double& outY) const;
  // Whether every entry is finite and at most bound in magnitude.
  bool IsWithin(double bound) const;
  // "a b c d e f cm", numbers written without locale.
  std::string ToCm() const;
  // The axis-aligned bounds of rect mapped by this.
  TPdfRect Bounds(const TPdfRect& rect) const;
};

// Our verbs over one page of a QPDF document. Holds nothing but the handle.
class TPdfPage {
public:
  explicit TPdfPage(QPDFPageObjectHelper page) : FPage(page) {}
  QPDFPageObjectHelper Page() const { return FPage; }

  // Throws EPdfError (Damaged) for a page without a usable media box.
  TPageGeometry Geometry() const;

  // Maps a point of the page as shown (points from the top-left corner of the crop box, y down)
  // into the page's user space.
  TAffine ShownToUser() const;
  // Maps from (a rectangle of some source space, y up) onto placement (millimetres on the page
  // as shown) in the page's user space. Throws EPdfError (Damaged) for an empty source box and
  // InvalidGeometry when the numbers overflow or exceed what a content stream should hold.
  TAffine Placement(const TPdfRect& from, const TMmRect& placement, TFit fit) const;

  // Draws xobject with the matrix cm on top of the page's content. The page's own content is
  // enclosed in q ... Q the first time (wrapped tells whether that is done), so that whatever
  // state it leaves does not move what is drawn over it.
  void DrawXObject(QPDF& pdf, QPDFObjectHandle xobject, const std::string& prefix,
                   const TAffine& cm, bool& wrapped);

private:
  QPDFPageObjectHelper FPage;
};

// A rectangle read from a PDF array of four finite numbers; false when it is not one.
bool ReadRect(QPDFObjectHandle array, TPdfRect& rect);

} // namespace scrivana::pdf::detail
