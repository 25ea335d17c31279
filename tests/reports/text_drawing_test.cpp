/*
 * Checks that DrawFixedPitchText, which draws monospaced lines at a fixed advance, gives exactly
 * what DrawLaidOutText gives through pango whenever it accepts the text, and that it declines
 * otherwise. Each drawing is a TDraw callback. PdfOf runs it onto an A4 PDF collected in a
 * TOutputBuffer, and PixelsOf runs it onto a 150 dpi ARGB image, each with a new reference pango
 * context. The first test compares extracted words and their positions, the whole PDF bytes and
 * the pixels. The second expects a false return and a page with no words.
 */
#include "platform/capi/output_buffer.h"
#include "platform/textlayout/reference_context.h"
#include "reports/detail/text_drawing.h"
#include "reports/pdf_words.h"

#include <cairo-pdf.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace scrivana::reports::detail {
namespace {

// These deleters release surfaces and contexts on every way out of a scope, including an early
// return from a failed ASSERT.
struct TSurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using TSurface = std::unique_ptr<cairo_surface_t, TSurfaceDeleter>;
struct TCairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using TCairo = std::unique_ptr<cairo_t, TCairoDeleter>;

using TDraw = std::function<void(cairo_t*, PangoContext*)>;

// A false from Append becomes CAIRO_STATUS_WRITE_ERROR, which tells cairo the stream failed.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  return static_cast<capi::TOutputBuffer*>(closure)->Append(data, length)
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

// An A4 page drawn by draw, with a fixed creation date so that two drawings can be compared byte
// for byte.
std::string PdfOf(const TDraw& draw) {
  capi::TOutputBuffer bytes;
  {
    // 595 by 842 points is A4 at 72 points to the inch.
    TSurface surface(cairo_pdf_surface_create_for_stream(&AppendBytes, &bytes, 595, 842));
    // Fixing the creation date keeps the timestamp from making two otherwise equal files differ.
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE,
                                   "2026-01-01T00:00:00Z");
    TCairo cr(cairo_create(surface.get()));
    draw(cr.get(), textlayout::NewReferenceContext().get());
    // The context is dropped first, then finishing the surface writes the rest of the file through
    // AppendBytes. The surface is destroyed at the end of the block, so bytes is complete before
    // Take.
    cr.reset();
    cairo_surface_finish(surface.get());
  }
  return bytes.Take();
}

// The page's pixels at 150 dpi: the scale brings the device space that a PNG has.
std::string PixelsOf(const TDraw& draw) {
  // 595 × 150 / 72 ≈ 1240 and 842 × 150 / 72 ≈ 1754, the A4 page in pixels after the scale below.
  TSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1240, 1754));
  {
    TCairo cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), 150.0 / 72, 150.0 / 72);
    draw(cr.get(), textlayout::NewReferenceContext().get());
  }
  cairo_surface_flush(surface.get());
  const auto* data = reinterpret_cast<const char*>(cairo_image_surface_get_data(surface.get()));
  // The copy covers stride × height bytes, so any row padding is compared too; it comes out the
  // same because both drawings use identical surfaces.
  return std::string(data, static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())) *
                               cairo_image_surface_get_height(surface.get()));
}

// Every case shares this monospaced family and colour; only the size, wrapping and boldness vary.
TTextFormat Mono(double size, bool wrap, bool bold = false) {
  TTextFormat format;
  format.Font.Family = "Liberation Mono";
  format.Font.Size = size;
  format.Font.Bold = bold;
  format.WordWrap = wrap;
  format.Colour = {11, 61, 102};
  return format;
}

struct TCase {
  const char* Name;
  std::string Text;
  TTextFormat Format;
  TBox Box;
};

// Text that the fixed advance draws must come out as pango draws it: the same file, so the same
// glyphs, places and extracted text, and the same pixels on an image.
TEST(TextDrawingTest, FixedPitchLinesAreDrawnAsPangoDrawsThem) {
  // The cases cover blank-padded columns, empty lines, a trailing break, ASCII punctuation, an
  // unwrapped line, lines below the box and a box lower than one line.
  const TCase cases[] = {
      {"columns padded with blanks, an empty line inside, a break at the end",
       "1    2026-05-14 09:12:01   ContentAdded   client  front-desk   ok      3f2a\n"
       "\n"
       "     file form7, sha256 9f86d081884c7d65\n",
       Mono(6.5, true),
       {28.35, 42.5, 538.6, 200}},
      {"an empty first line and blanks at both ends",
       "\n  two blanks each side  \n~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./",
       Mono(9, true, true),
       {40, 60, 400, 100}},
      {"one unwrapped line, as a data-bound text prints",
       "d2c7e1a0b9f84c3a",
       Mono(8, false),
       {76.5, 105.2, 453.5, 14.2}},
      {"more lines than the box holds: the ones below it are left out",
       "line one\nline two\nline three\nline four\nline five\nline six",
       Mono(10, true),
       {20, 300, 200, 36}},
      {"a box too low for one line", "nothing fits", Mono(10, true), {20, 500, 200, 5}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Captured by the callback so the result of the fixed-pitch call can be checked after PdfOf
    // returns.
    bool drawn = false;
    const TDraw fixed = [&](cairo_t* cr, PangoContext* context) {
      drawn = DrawFixedPitchText(cr, context, c.Text, c.Format, c.Box);
    };
    const TDraw laidOut = [&](cairo_t* cr, PangoContext* context) {
      DrawLaidOutText(cr, context, c.Text, c.Format, c.Box, nullptr);
    };
    const std::string fixedPdf = PdfOf(fixed);
    // If the fixed path had declined, both files would come only from pango paths, and the
    // comparisons would prove nothing about it.
    ASSERT_TRUE(drawn);
    const std::string laidOutPdf = PdfOf(laidOut);
    const auto fixedWords = test::PdfWords(fixedPdf);
    const auto laidOutWords = test::PdfWords(laidOutPdf);
    // Words are matched one to one by text, XMin, YMin and XMax.
    ASSERT_EQ(fixedWords.size(), laidOutWords.size());
    for (std::size_t i = 0; i < fixedWords.size(); ++i) {
      EXPECT_EQ(fixedWords[i].Text, laidOutWords[i].Text);
      EXPECT_DOUBLE_EQ(fixedWords[i].XMin, laidOutWords[i].XMin) << fixedWords[i].Text;
      EXPECT_DOUBLE_EQ(fixedWords[i].YMin, laidOutWords[i].YMin) << fixedWords[i].Text;
      EXPECT_DOUBLE_EQ(fixedWords[i].XMax, laidOutWords[i].XMax) << fixedWords[i].Text;
    }
    EXPECT_TRUE(fixedPdf == laidOutPdf) << "the two files differ";
    // Each PixelsOf call draws into its own new image with its own context.
    EXPECT_TRUE(PixelsOf(fixed) == PixelsOf(laidOut)) << "the two images differ";
  }
}

// Whatever needs shaping, wrapping, cutting or styling is left to pango, and nothing is drawn.
TEST(TextDrawingTest, TextThatNeedsPangoIsNotDrawnAtAFixedAdvance) {
  // Each of these differs from Mono in one property only, so each case isolates one reason to fall
  // back to pango.
  TTextFormat centred = Mono(10, true);
  centred.Alignment = TAlignment::Centre;
  TTextFormat underlined = Mono(10, true);
  underlined.Font.Underline = true;
  TTextFormat proportional = Mono(10, true);
  proportional.Font.Family = "Liberation Sans";
  const TBox box{20, 20, 200, 100};
  const TCase cases[] = {
      {"a letter outside ASCII", "Zo\u00eb Okonkwo", Mono(10, true), box},
      {"a tab", "seq\tevent", Mono(10, true), box},
      {"a carriage return", "one\r\ntwo", Mono(10, true), box},
      {"a line wider than the box, which wraps",
       "a line of text that is a good deal wider than its box",
       Mono(10, true),
       {20, 20, 100, 100}},
      {"a line wider than the box, which is cut",
       "a line of text wider than its box",
       Mono(10, false),
       {20, 20, 100, 100}},
      {"centred text", "middle", centred, box},
      {"underlined text", "underlined", underlined, box},
      {"a proportional font", "proportional", proportional, box},
      {"no text", "", Mono(10, true), box},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // It starts true, so a false afterwards can only come from the call.
    bool drawn = true;
    const std::string pdf = PdfOf([&](cairo_t* cr, PangoContext* context) {
      drawn = DrawFixedPitchText(cr, context, c.Text, c.Format, c.Box);
    });
    EXPECT_FALSE(drawn);
    // No extracted words means nothing was drawn on the page.
    EXPECT_TRUE(test::PdfWords(pdf).empty());
  }
}

} // namespace
} // namespace scrivana::reports::detail
