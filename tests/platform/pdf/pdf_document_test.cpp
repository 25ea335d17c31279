#include "platform/crypto/signing_identity.h"
#include "platform/pdf/canvas.h"
#include "platform/pdf/page_renderer.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"
#include "platform/pdf/pdf_test_support.h"
#include "support/sample_pdf.h"
#include "support/service_process.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace scrivana;
using pdf::TPdfDocument;
using pdf::TPdfErrorKind;

namespace {

// Half a millimetre, in points: how far a position read back may be from the one meant.
constexpr double Tolerance = 0.5 * pdf::PointsPerMm;

// Reading a document loads its objects into it, so only PageCount may be called on a const one:
// a base PDF shared between threads as const allows nothing that touches the PDF, and stamping
// from it (which adds to it) does not compile.
template <class TDocument>
concept CanStampFrom = requires(TPdfDocument& target, TDocument& source) {
  target.StampPage(1, source, 1, pdf::TMmRect{});
};
template <class TDocument>
concept CanRead = requires(TDocument& document) {
  document.Xmp();
  document.HasSignatures();
  document.PageGeometry(1);
  document.Save();
};
static_assert(CanStampFrom<TPdfDocument> && !CanStampFrom<const TPdfDocument>);
static_assert(CanRead<TPdfDocument> && !CanRead<const TPdfDocument>);
static_assert(requires(const TPdfDocument& document) { document.PageCount(); });

TPdfErrorKind LoadErrorKind(std::string bytes) {
  try {
    TPdfDocument::Load(std::move(bytes));
  } catch (const pdf::EPdfError& error) {
    return error.Kind();
  }
  ADD_FAILURE() << "loaded";
  return TPdfErrorKind::SigningFailed;
}

class PdfDocumentTest : public testing::Test {
protected:
  std::filesystem::path Write(std::string_view name, std::string_view bytes) {
    FFolder.Write(name, bytes);
    return FFolder / name;
  }
  // qpdf --check passes without warnings.
  void ExpectQpdfCheckPasses(std::string_view bytes) {
    const auto file = Write("checked.pdf", bytes);
    std::string output;
    EXPECT_NO_THROW(output = test::RunTool("qpdf", {"--check", file.string()}));
    EXPECT_NE(output.find("No syntax or stream encoding errors found"), std::string::npos)
        << output;
  }

  test::TTempFolder FFolder;
};

} // namespace

TEST_F(PdfDocumentTest, RefusesEmptyDamagedAndProtectedFilesWithTheirKind) {
  const std::string good = test::ThreePagePdf();
  EXPECT_EQ(TPdfDocument::Load(good).PageCount(), 3);
  const auto plain = Write("plain.pdf", good);
  test::RunTool("qpdf", {"--encrypt", "user", "owner", "256", "--", plain.string(),
                         (FFolder / "user.pdf").string()});
  test::RunTool("qpdf", {"--encrypt", "", "owner", "256", "--", plain.string(),
                         (FFolder / "owner.pdf").string()});
  std::string badXref = good;
  badXref.replace(badXref.rfind("startxref\n") + 10, 3, "999");

  struct TCase {
    std::string name;
    std::string bytes;
    TPdfErrorKind kind;
  };
  const TCase cases[] = {
      {"no bytes", "", TPdfErrorKind::Empty},
      {"blanks", " \r\n\t ", TPdfErrorKind::Empty},
      {"not a PDF", "hello, this is text", TPdfErrorKind::Damaged},
      {"first half", good.substr(0, good.size() / 2), TPdfErrorKind::Damaged},
      {"startxref off", badXref, TPdfErrorKind::Damaged},
      {"user password", FFolder.Read("user.pdf"), TPdfErrorKind::Protected},
      {"owner password only", FFolder.Read("owner.pdf"), TPdfErrorKind::Protected},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadErrorKind(c.bytes), c.kind);
  }
}

TEST_F(PdfDocumentTest, ReadsTheBoxesAndRotationOfEachPage) {
  TPdfDocument document = TPdfDocument::Load(test::ThreePagePdf());
  struct TCase {
    int page;
    pdf::TPdfRect media, crop;
    int rotation;
    double widthMm, heightMm;
  };
  const pdf::TPdfRect a4{0, 0, 595.28, 841.89};
  const TCase cases[] = {
      {1, a4, a4, 0, 210.0, 297.0},
      {2, a4, a4, 90, 297.0, 210.0},
      {3,
       {0, 0, 600, 800},
       {100, 150, 400, 650},
       0,
       300 / pdf::PointsPerMm,
       500 / pdf::PointsPerMm},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.page);
    const pdf::TPageGeometry geometry = document.PageGeometry(c.page);
    for (auto [got, wanted] :
         {std::pair{geometry.MediaBox, c.media}, std::pair{geometry.CropBox, c.crop},
          std::pair{geometry.TrimBox, c.crop}, std::pair{geometry.ArtBox, c.crop},
          std::pair{geometry.BleedBox, c.crop}}) {
      EXPECT_DOUBLE_EQ(got.Left, wanted.Left);
      EXPECT_DOUBLE_EQ(got.Bottom, wanted.Bottom);
      EXPECT_DOUBLE_EQ(got.Right, wanted.Right);
      EXPECT_DOUBLE_EQ(got.Top, wanted.Top);
    }
    EXPECT_EQ(geometry.Rotation, c.rotation);
    EXPECT_NEAR(geometry.VisibleWidthMm(), c.widthMm, 0.01);
    EXPECT_NEAR(geometry.VisibleHeightMm(), c.heightMm, 0.01);
  }
  for (int page : {0, 4, -1}) {
    SCOPED_TRACE(page);
    try {
      document.PageGeometry(page);
      ADD_FAILURE() << "no error";
    } catch (const pdf::EPdfError& error) {
      EXPECT_EQ(error.Kind(), TPdfErrorKind::PageOutOfRange);
      EXPECT_STREQ(error.what(), ("page " + std::to_string(page) + " of 3").c_str());
    }
  }
}

// An overlay the size of each page, stamped at (1 mm, 1 mm) stretched to the page, puts its text
// 1 mm right of and below where it stands on the overlay: on a plain page, on a rotated one and
// on one whose crop box is not at the origin.
TEST_F(PdfDocumentTest, StampsAnOverlayAtItsPlaceOnRotatedAndCroppedPages) {
  TPdfDocument document = TPdfDocument::Load(test::ThreePagePdf());
  std::vector<TPdfDocument> overlays;
  std::vector<test::TWord> onOverlay;
  for (int page = 1; page <= 3; ++page) {
    const pdf::TPageGeometry geometry = document.PageGeometry(page);
    pdf::TPdfCanvas canvas(geometry.VisibleWidthMm(), geometry.VisibleHeightMm());
    canvas.DrawText({20, 30, 0, 0}, "Stamp" + std::to_string(page), pdf::TFont{});
    const std::string bytes = canvas.FinishPdf();
    onOverlay.push_back(
        test::TextBoxes(Write("overlay.pdf", bytes), 1).Find("Stamp" + std::to_string(page)));
    ASSERT_FALSE(onOverlay.back().Text.empty());
    overlays.push_back(TPdfDocument::Load(bytes));
    document.StampPage(page, overlays.back(), 1,
                       {1, 1, geometry.VisibleWidthMm(), geometry.VisibleHeightMm()});
  }
  overlays.clear(); // the stamped document keeps what it needs of them
  const std::string saved = document.Save();
  ExpectQpdfCheckPasses(saved);
  const auto file = Write("stamped.pdf", saved);
  const double shift = pdf::MmToPoints(1);
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    const test::TWord word = test::TextBoxes(file, page).Find("Stamp" + std::to_string(page));
    const test::TWord& wanted = onOverlay[static_cast<std::size_t>(page - 1)];
    ASSERT_FALSE(word.Text.empty());
    EXPECT_NEAR(word.XMin, wanted.XMin + shift, Tolerance);
    EXPECT_NEAR(word.YMin, wanted.YMin + shift, Tolerance);
    EXPECT_NEAR(word.XMax, wanted.XMax + shift, Tolerance);
    EXPECT_NEAR(word.YMax, wanted.YMax + shift, Tolerance);
  }
  // The pages' own text stays where it was.
  EXPECT_NEAR(test::TextBoxes(file, 1).Find("First").XMin, 72, Tolerance);
  EXPECT_NEAR(test::TextBoxes(file, 3).Find("Third").XMin, 20, Tolerance);
}

TEST_F(PdfDocumentTest, StretchesOrKeepsTheAspectRatioOfWhatItStamps) {
  pdf::TPdfCanvas canvas(100, 50);
  canvas.DrawText({0, 0, 0, 0}, "Corner", pdf::TFont{});
  const std::string overlayBytes = canvas.FinishPdf();
  const test::TWord onOverlay =
      test::TextBoxes(Write("overlay.pdf", overlayBytes), 1).Find("Corner");
  TPdfDocument overlay = TPdfDocument::Load(overlayBytes);

  struct TCase {
    pdf::TFit fit;
    double scaleX, scaleY, x, y; // what the overlay's 100 x 50 mm become, in mm
  };
  // Into 50 x 100 mm at (10, 20): stretched by 0.5 and 2, or shrunk by 0.5 and centred.
  const TCase cases[] = {{pdf::TFit::Stretch, 0.5, 2, 10, 20},
                         {pdf::TFit::KeepAspectRatio, 0.5, 0.5, 10, 20 + (100 - 25) / 2.0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fit));
    TPdfDocument document = TPdfDocument::Load(test::ThreePagePdf());
    document.StampPage(1, overlay, 1, {10, 20, 50, 100}, c.fit);
    const test::TWord word = test::TextBoxes(Write("fit.pdf", document.Save()), 1).Find("Corner");
    EXPECT_NEAR(word.XMin, pdf::MmToPoints(c.x) + onOverlay.XMin * c.scaleX, Tolerance);
    EXPECT_NEAR(word.XMax, pdf::MmToPoints(c.x) + onOverlay.XMax * c.scaleX, Tolerance);
    EXPECT_NEAR(word.YMin, pdf::MmToPoints(c.y) + onOverlay.YMin * c.scaleY, Tolerance);
    EXPECT_NEAR(word.YMax, pdf::MmToPoints(c.y) + onOverlay.YMax * c.scaleY, Tolerance);
  }
}

// A grey and alpha image, its left half opaque black and its right half transparent white, drawn
// over the blue background of page 1: black where it is opaque, the page where it is not.
TEST_F(PdfDocumentTest, DrawsAnImageWithItsTransparencyInAMillimetreBox) {
  pdf::TRasterImage stamp(40, 20, pdf::TPixelFormat::GreyAlpha);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      stamp.Pixel(x, y)[0] = x < 20 ? 0 : 255;
      stamp.Pixel(x, y)[1] = x < 20 ? 255 : 0;
    }
  TPdfDocument document = TPdfDocument::Load(test::ThreePagePdf());
  const pdf::TPdfImage image = document.AddPngImage(pdf::EncodePng(stamp));
  EXPECT_EQ(image.Width(), 40);
  const pdf::TMmRect box{50, 100, 40, 20};
  document.DrawImage(1, image, box);
  document.DrawImage(3, image, {0, 0, 10, 10});
  const std::string saved = document.Save();
  ExpectQpdfCheckPasses(saved);
  EXPECT_NE(saved.find("/SMask"), std::string::npos);

  const pdf::TRasterImage page = pdf::RenderPage(saved, 1);
  auto pixelAtMm = [&](double x, double y) {
    const std::uint8_t* p =
        page.Pixel(static_cast<int>(pdf::MmToPoints(x)), static_cast<int>(pdf::MmToPoints(y)));
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const std::array<int, 3> black{0, 0, 0};
  // 0.8 0.9 1 rg, as poppler rounds it.
  const std::array<int, 3> background{204, 229, 255};
  EXPECT_EQ(pixelAtMm(box.X + 5, box.Y + 10), black);
  EXPECT_EQ(pixelAtMm(box.X + 15, box.Y + 2), black);
  EXPECT_EQ(pixelAtMm(box.X + 25, box.Y + 10), background) << "transparent half";
  EXPECT_EQ(pixelAtMm(box.X + 35, box.Y + 18), background);
  EXPECT_EQ(pixelAtMm(box.X - 3, box.Y + 10), background) << "left of the box";
  EXPECT_EQ(pixelAtMm(box.X + 5, box.Y + 23), background) << "below the box";

  TPdfDocument other = TPdfDocument::Load(test::ThreePagePdf());
  EXPECT_THROW(other.DrawImage(1, image, box), std::invalid_argument);
  EXPECT_THROW(document.DrawImage(4, image, box), pdf::EPdfError);
  EXPECT_THROW(document.AddPngImage("not a png"), pdf::EPdfError);
}

// A placement too far out once wrote the bytes after its number into the page's "cm" operator.
TEST_F(PdfDocumentTest, RefusesAPlacementBeyondTheNumbersAPageHoldsBeforeItReachesThePage) {
  struct TCase {
    const char* name;
    pdf::TMmRect box;
    bool accepted;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const TCase cases[] = {
      {"x 1e300", {1e300, 10, 40, 20}, false},
      {"w 1e300", {10, 10, 1e300, 20}, false},
      {"h -1e300", {10, 10, 40, -1e300}, false},
      {"y 1e12", {10, 1e12, 40, 20}, false},
      {"x infinite", {inf, 10, 40, 20}, false},
      {"w not a number", {10, 10, std::nan(""), 20}, false},
      {"far off the page, yet a number a page holds", {-5080, 5080, 5080, 5080}, true},
  };
  pdf::TRasterImage stamp(4, 2, pdf::TPixelFormat::Grey);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPdfDocument document = TPdfDocument::Load(test::ThreePagePdf());
    const pdf::TPdfImage image = document.AddImage(stamp);
    try {
      document.DrawImage(1, image, c.box);
      EXPECT_TRUE(c.accepted);
    } catch (const pdf::EPdfError& error) {
      EXPECT_FALSE(c.accepted);
      EXPECT_EQ(error.Kind(), TPdfErrorKind::InvalidGeometry);
      EXPECT_NE(std::string(error.what()).find("beyond the numbers a page can hold"),
                std::string::npos)
          << error.what();
    }
    // Whatever happened, the saved page holds only well-formed numbers.
    ExpectQpdfCheckPasses(document.Save());
  }
}

TEST_F(PdfDocumentTest, ReplacesTheXmpPacket) {
  TPdfDocument document = TPdfDocument::Load(test::ThreePagePdf());
  EXPECT_EQ(document.Xmp(), "");
  const std::string first = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><first/></x:xmpmeta>";
  const std::string second = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><second/></x:xmpmeta>";
  document.SetXmp(first);
  EXPECT_EQ(document.Xmp(), first);
  TPdfDocument reloaded = TPdfDocument::Load(document.Save());
  EXPECT_EQ(reloaded.Xmp(), first);
  reloaded.SetXmp(second);
  const std::string saved = reloaded.Save();
  ExpectQpdfCheckPasses(saved);
  const std::string meta = test::RunTool("pdfinfo", {"-meta", Write("meta.pdf", saved).string()});
  EXPECT_NE(meta.find(second), std::string::npos) << meta;
  EXPECT_EQ(meta.find("<first/>"), std::string::npos);
  EXPECT_EQ(test::CountOccurrences(saved, "/Type /Metadata"), 1);
  EXPECT_NE(saved.find(second), std::string::npos) << "the packet is stored uncompressed";
}

// A one-page PDF whose metadata is bytes blanks written in hexadecimal (/ASCIIHexDecode).
std::string HexMetadataPdf(std::size_t bytes) {
  const std::string hex(2 * bytes, '2');
  return test::BuildPdf({"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                         "<< /Type /Metadata /Subtype /XML /Filter /ASCIIHexDecode /Length " +
                             std::to_string(hex.size() + 1) + " >>\nstream\n" + hex +
                             ">\nendstream"});
}

// Each limit with a document just past it and its twin just within; the bombs are made here, a
// few kilobytes each.
TEST_F(PdfDocumentTest, RefusesWhatPassesALimitWhileItDecodesAndNamesTheLimit) {
  constexpr std::uint64_t MiB = 1 << 20;
  pdf::TPdfLimits small;
  small.MaxStreamBytes = MiB;
  small.MaxDocumentBytes = 8 * MiB;
  small.MaxObjects = 9;
  small.MaxPages = 2;
  struct TCase {
    std::string name;
    std::string bytes;
    pdf::TPdfLimits limits;
    std::string message; // "" when it is read
  };
  const TCase cases[] = {
      {"object stream past the stream limit", test::CompressedObjectsPdf(MiB + 1), small,
       "a stream decodes to more than 1 MiB (decoded bytes per stream)"},
      {"object stream within", test::CompressedObjectsPdf(MiB), small, ""},
      {"metadata past the stream limit", test::CompressedObjectsPdf(1000, MiB + 1), small,
       "a stream decodes to more than 1 MiB (decoded bytes per stream)"},
      {"metadata within", test::CompressedObjectsPdf(1000, MiB), small, ""},
      // A filter the limits do not replace (hexadecimal) is counted all the same.
      {"hexadecimal metadata past the stream limit", HexMetadataPdf(MiB + 1), small,
       "a stream decodes to more than 1 MiB (decoded bytes per stream)"},
      {"hexadecimal metadata within", HexMetadataPdf(MiB), small, ""},
      {"streams past the document limit together", test::CompressedObjectsPdf(MiB, MiB / 2 + 1),
       [&] {
         pdf::TPdfLimits limits = small;
         limits.MaxDocumentBytes = 3 * MiB / 2;
         return limits;
       }(),
       "the streams decode to more than 1536 KiB together (decoded bytes per document)"},
      {"more objects than the limit", test::CompressedObjectsPdf(1000, 1000),
       [&] {
         pdf::TPdfLimits limits = small;
         limits.MaxObjects = 7;
         return limits;
       }(),
       "it lists 8 objects, more than 7 (objects)"},
      {"more pages than the limit", test::ThreePagePdf(), small,
       "it has more than 2 pages (pages)"},
      {"as many pages as the limit", test::ThreePagePdf(),
       [&] {
         pdf::TPdfLimits limits = small;
         limits.MaxPages = 3;
         return limits;
       }(),
       ""},
      // QPDF's own walk of the page tree ran off the stack at 100,000 levels.
      {"a page tree 100,000 levels deep",
       test::DeepPageTreePdf(100000),
       {},
       "its page tree is nested deeper than 64 levels (page tree depth)"},
      {"a page tree 63 levels deep", test::DeepPageTreePdf(63), {}, ""},
      // With the default limits, from some 17 KB each.
      {"object stream bomb",
       test::CompressedObjectsPdf(17 * MiB),
       {},
       "a stream decodes to more than 16 MiB (decoded bytes per stream)"},
      {"metadata bomb",
       test::CompressedObjectsPdf(1000, 17 * MiB),
       {},
       "a stream decodes to more than 16 MiB (decoded bytes per stream)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      TPdfDocument document = TPdfDocument::Load(c.bytes, c.limits);
      document.Xmp();
      EXPECT_EQ(c.message, "");
      // What was read is whole: it saves and loads again with everything in it.
      const TPdfDocument again = TPdfDocument::Load(document.Save());
      EXPECT_EQ(again.PageCount(), document.PageCount());
    } catch (const pdf::EPdfError& error) {
      EXPECT_EQ(error.Kind(), TPdfErrorKind::LimitExceeded) << error.what();
      EXPECT_EQ(error.what(), "the document is too large to read: " + c.message);
    }
  }
}

// Samples of bits each, read and written from the most significant bit on, as PDF packs them.
unsigned Sample(const std::string& row, std::size_t bit, int bits) {
  if (bits == 16)
    return static_cast<unsigned>(static_cast<unsigned char>(row[bit / 8])) << 8 |
           static_cast<unsigned char>(row[bit / 8 + 1]);
  return (static_cast<unsigned char>(row[bit / 8]) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}
void SetSample(std::string& row, std::size_t bit, int bits, unsigned value) {
  if (bits == 16) {
    row[bit / 8] = static_cast<char>(value >> 8);
    row[bit / 8 + 1] = static_cast<char>(value);
    return;
  }
  const unsigned shift = 8 - bits - bit % 8;
  const unsigned mask = ((1u << bits) - 1) << shift;
  row[bit / 8] =
      static_cast<char>((static_cast<unsigned char>(row[bit / 8]) & ~mask) | (value << shift));
}

// plain encoded as a predictor of the PDF format encodes it: PNG (each row after its filter type,
// the types taken in turn) or TIFF (each sample less the one of its colour to its left).
std::string Predicted(const std::string& plain, int predictor, int columns, int colors, int bits) {
  const std::size_t rowBytes = (static_cast<std::size_t>(columns) * colors * bits + 7) / 8;
  const std::size_t pixelBytes = std::max<std::size_t>(1, (colors * bits + 7) / 8);
  std::string out;
  std::string up(rowBytes, '\0');
  for (std::size_t at = 0; at < plain.size(); at += rowBytes) {
    const std::string row = plain.substr(at, rowBytes);
    if (predictor == 2) {
      std::string coded = row;
      for (int column = 1; column < columns; ++column)
        for (int colour = 0; colour < colors; ++colour) {
          const std::size_t bit = (static_cast<std::size_t>(column) * colors + colour) * bits;
          SetSample(coded, bit, bits,
                    (Sample(row, bit, bits) - Sample(row, bit - colors * bits, bits)) &
                        (bits == 16 ? 0xffffu : (1u << bits) - 1));
        }
      out += coded;
      continue;
    }
    const int type = static_cast<int>(at / rowBytes % 5);
    out += static_cast<char>(type);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      const int x = static_cast<unsigned char>(row[i]);
      const int left = i >= pixelBytes ? static_cast<unsigned char>(row[i - pixelBytes]) : 0;
      const int above = static_cast<unsigned char>(up[i]);
      const int upLeft = i >= pixelBytes ? static_cast<unsigned char>(up[i - pixelBytes]) : 0;
      const int estimate = left + above - upLeft;
      const int paeth = std::abs(estimate - left) <= std::abs(estimate - above) &&
                                std::abs(estimate - left) <= std::abs(estimate - upLeft)
                            ? left
                        : std::abs(estimate - above) <= std::abs(estimate - upLeft) ? above
                                                                                    : upLeft;
      const int predictedBy[] = {0, left, above, (left + above) / 2, paeth};
      out += static_cast<char>(x - predictedBy[type]);
    }
    up = row;
  }
  return out;
}

// The decoder of Flate streams is the service's own (it counts what it writes): it must read
// every predictor as QPDF's own does, which qpdf the program still uses.
TEST_F(PdfDocumentTest, DecodesFlateWithEveryPredictorAsQpdfDoes) {
  struct TCase {
    int predictor, columns, colors, bits;
  };
  // TIFF with 2-bit samples is left out: qpdf 11.3 decodes those to other bytes than the format
  // says (4-bit and 8-bit samples agree), so it is no reference there.
  const TCase cases[] = {{12, 7, 3, 8}, {15, 10, 1, 16}, {13, 9, 2, 4}, {10, 13, 1, 1},
                         {2, 7, 3, 8},  {2, 5, 2, 16},   {2, 9, 2, 4}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "predictor " << c.predictor << ", " << c.columns << " columns of " << c.colors
                 << " colours of " << c.bits << " bits");
    const std::size_t rowBytes = (static_cast<std::size_t>(c.columns) * c.colors * c.bits + 7) / 8;
    std::string plain;
    for (std::size_t i = 0; i < rowBytes * 40; ++i)
      plain += static_cast<char>('!' + (i * 7 + i / 13 * 5) % 90);
    const std::string coded =
        test::FlateOf(Predicted(plain, c.predictor, c.columns, c.colors, c.bits),
                      Predicted(plain, c.predictor, c.columns, c.colors, c.bits).size());
    const std::string parameters = "/DecodeParms << /Predictor " + std::to_string(c.predictor) +
                                   " /Columns " + std::to_string(c.columns) + " /Colors " +
                                   std::to_string(c.colors) + " /BitsPerComponent " +
                                   std::to_string(c.bits) + " >>";
    const std::string pdf = test::BuildPdf(
        {"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
         "<< /Type /Metadata /Subtype /XML /Filter /FlateDecode " + parameters + " /Length " +
             std::to_string(coded.size()) + " >>\nstream\n" + coded + "\nendstream"});
    EXPECT_EQ(TPdfDocument::Load(pdf).Xmp(), plain);
    EXPECT_EQ(test::RunTool("qpdf", {"--show-object=4", "--filtered-stream-data",
                                     Write("predicted.pdf", pdf).string()}),
              plain);
  }
}

// Codes of LZW data, each as wide as a decoder with EarlyChange 1 reads it: size is the table's
// size before the code.
class TLzwWriter {
public:
  void Clear() {
    Write(256);
    FSize = 258;
  }
  void Write(int code) {
    const int next = FSize + 1;
    const int width = next >= 2048 ? 12 : next >= 1024 ? 11 : next >= 512 ? 10 : 9;
    FBits = FBits << width | static_cast<unsigned>(code);
    for (FCount += width; FCount >= 8; FCount -= 8)
      FOut += static_cast<char>(FBits >> (FCount - 8));
    FBits &= (1u << FCount) - 1;
  }
  void Grow() { FSize = std::min(FSize + 1, 4096); }
  std::string Finish() {
    Write(257);
    if (FCount > 0)
      FOut += static_cast<char>(FBits << (8 - FCount));
    return FOut;
  }

private:
  std::string FOut;
  int FSize = 258;
  unsigned FBits = 0;
  int FCount = 0;
};

// LZW data decoding to runs of "A": each code after the first is the run before it and one
// more, until the table is full, then the table is cleared and it starts again.
std::string LzwRuns(int cycles) {
  TLzwWriter lzw;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    lzw.Clear();
    lzw.Write('A');
    for (int code = 258; code < 4096; ++code) {
      lzw.Write(code);
      lzw.Grow();
    }
  }
  return lzw.Finish();
}

TEST_F(PdfDocumentTest, DecodesLzwAsTheFormatSaysAndCountsWhatItDecodes) {
  const auto withMetadata = [](const std::string& data) {
    return test::BuildPdf({"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>",
                           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                           "<< /Type /Metadata /Subtype /XML /Filter /LZWDecode /Length " +
                               std::to_string(data.size()) + " >>\nstream\n" + data +
                               "\nendstream"});
  };
  // The example of the format's description: -----A---B.
  const std::string example = withMetadata("\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01");
  EXPECT_EQ(TPdfDocument::Load(example).Xmp(), "-----A---B");
  std::string runs;
  for (int length = 1; length <= 3839; ++length)
    runs += std::string(static_cast<std::size_t>(length), 'A');
  const std::string twoCycles = withMetadata(LzwRuns(2));
  EXPECT_EQ(TPdfDocument::Load(twoCycles).Xmp(), runs + runs);
  EXPECT_EQ(test::RunTool("qpdf", {"--show-object=4", "--filtered-stream-data",
                                   Write("lzw.pdf", twoCycles).string()}),
            runs + runs);

  // 7 MiB from 5.6 KB, and a stream limit of 1 MiB.
  pdf::TPdfLimits limits;
  limits.MaxStreamBytes = 1 << 20;
  TPdfDocument bomb = TPdfDocument::Load(withMetadata(LzwRuns(1)), limits);
  try {
    bomb.Xmp();
    ADD_FAILURE() << "decoded";
  } catch (const pdf::EPdfError& error) {
    EXPECT_STREQ(error.what(), "the document is too large to read: a stream decodes to more "
                               "than 1 MiB (decoded bytes per stream)");
  }
}

class PdfSigningTest : public PdfDocumentTest {
protected:
  static void SetUpTestSuite() {
    FCertificateFolder = new test::TTempFolder;
    FCertificate =
        new test::TTestCertificate(test::MakeTestCertificate(FCertificateFolder->Path()));
  }
  static void TearDownTestSuite() {
    delete FCertificate;
    delete FCertificateFolder;
  }
  static pdf::TPdfSignatureOptions Options(std::string reason = "") {
    pdf::TPdfSignatureOptions options;
    options.FieldName = "Scrivana Signature";
    options.Reason = std::move(reason);
    return options;
  }
  static crypto::TSigningIdentity Identity() {
    return crypto::TSigningIdentity::FromPkcs12(
        test::ReadFile(FCertificate->Pkcs12), crypto::TSecret(std::string(FCertificate->Password)));
  }
  std::string Pdfsig(std::string_view bytes) {
    const auto file = Write("signed.pdf", bytes);
    // pdfsig exits with 1 when a signature does not verify; the output says which.
    return test::RunProgram("/usr/bin/pdfsig", {file.string()}).Stdout;
  }

  static test::TTempFolder* FCertificateFolder;
  static test::TTestCertificate* FCertificate;
};
test::TTempFolder* PdfSigningTest::FCertificateFolder = nullptr;
test::TTestCertificate* PdfSigningTest::FCertificate = nullptr;

TEST_F(PdfSigningTest, SignsTheWholeDocumentWithAPadesSignature) {
  TPdfDocument document = TPdfDocument::Load(test::ThreePagePdf());
  EXPECT_FALSE(document.HasSignatures());
  const std::string signedPdf = document.SaveSigned(Options(), Identity());
  ExpectQpdfCheckPasses(signedPdf);
  const std::string report = Pdfsig(signedPdf);
  EXPECT_EQ(test::CountOccurrences(report, "Signature is Valid."), 1) << report;
  EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
  EXPECT_NE(report.find("ETSI.CAdES.detached"), std::string::npos) << report;
  EXPECT_NE(report.find("Scrivana Test Signer"), std::string::npos) << report;
  EXPECT_NE(report.find("Scrivana Signature"), std::string::npos) << report;

  TPdfDocument reloaded = TPdfDocument::Load(signedPdf);
  EXPECT_TRUE(reloaded.HasSignatures());
  EXPECT_EQ(reloaded.PageCount(), 3);
  EXPECT_NEAR(test::TextBoxes(Write("text.pdf", signedPdf), 3).Find("Third").XMin, 20, Tolerance);

  EXPECT_THROW(document.Save(), std::logic_error) << "the signed document is spent";
}

// A second signature goes into an incremental update: the first one's bytes stay, so both
// verify, and only the second covers the whole file.
// Revision 1 of pdf (a %PDF-1.4 header) with /ID in its trailer, then revision 2 writing the
// catalog again under a trailer without one.
std::string IdOnlyInTheFirstTrailer(std::string pdf, const std::string& id) {
  pdf.replace(0, 8, "%PDF-1.4");
  const std::size_t root = pdf.rfind("/Root 1 0 R >>");
  pdf.insert(root + 11, " /ID [" + id + " <FFEEDDCCBBAA99887766554433221100>]");
  const std::size_t previous = std::stoul(pdf.substr(pdf.rfind("startxref") + 10));
  const std::size_t sizeAt = pdf.rfind("/Size ") + 6;
  const std::string size = pdf.substr(sizeAt, pdf.find(' ', sizeAt) - sizeAt);
  const std::size_t bodyAt = pdf.find("1 0 obj\n") + 8;
  const std::string catalog = pdf.substr(bodyAt, pdf.find("\nendobj", bodyAt) - bodyAt);
  const std::size_t offset = pdf.size();
  pdf += "1 0 obj\n" + catalog + "\nendobj\n";
  const std::size_t xref = pdf.size();
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
  return pdf + "xref\n1 1\n" + entry + "trailer\n<< /Size " + size + " /Root 1 0 R /Prev " +
         std::to_string(previous) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// A new /ID pair once replaced the permanent identifier of a document whose last trailer had
// none. The catalog also declares what the signature uses: the ESIC extension (level 2,
// ETSI.CAdES.detached), whose base version 1.7 the document's version must reach.
TEST_F(PdfSigningTest, KeepsThePermanentIdAndDeclaresWhatTheSignatureNeeds) {
  const std::string id = "<00112233445566778899AABBCCDDEEFF>";
  struct TCase {
    const char* name;
    std::string original;
    bool updated; // signed by an incremental update, the header kept
  };
  const TCase cases[] = {
      {"rewritten", IdOnlyInTheFirstTrailer(test::ThreePagePdf(), id), false},
      {"updated", IdOnlyInTheFirstTrailer(test::SignedLookingPdf(), id), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(
        test::RunTool("qpdf", {"--show-object=trailer", Write("original.pdf", c.original).string()})
            .find("/ID"),
        std::string::npos);
    TPdfDocument document = TPdfDocument::Load(c.original);
    const std::string signedPdf = document.SaveSigned(Options(), Identity());
    const std::string file = Write("signed.pdf", signedPdf).string();
    const std::string trailer = test::RunTool("qpdf", {"--show-object=trailer", file});
    EXPECT_NE(trailer.find("/ID [ <00112233445566778899aabbccddeeff> <"), std::string::npos)
        << trailer;
    const std::size_t root = trailer.find("/Root ") + 6;
    const std::string catalog = test::RunTool(
        "qpdf", {"--show-object=" + trailer.substr(root, trailer.find(' ', root) - root), file});
    EXPECT_NE(catalog.find("/Extensions << /ESIC << /BaseVersion /1.7 /ExtensionLevel 2 >> >>"),
              std::string::npos)
        << catalog;
    EXPECT_EQ(catalog.find("/Version /1.7") != std::string::npos, c.updated) << catalog;
    EXPECT_TRUE(signedPdf.starts_with(c.updated ? "%PDF-1.4" : "%PDF-1.7"));
    const std::string report = Pdfsig(signedPdf);
    EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
    EXPECT_EQ(test::CountOccurrences(report, "Signature is Valid."), 1) << report;
  }
}

TEST_F(PdfSigningTest, SignsASignedDocumentAgainByAnIncrementalUpdate) {
  const std::string once =
      TPdfDocument::Load(test::ThreePagePdf()).SaveSigned(Options(), Identity());
  TPdfDocument document = TPdfDocument::Load(once);
  document.SetXmp("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
  const std::string twice = document.SaveSigned(Options("Second"), Identity());
  ASSERT_GT(twice.size(), once.size());
  EXPECT_EQ(twice.substr(0, once.size()), once);
  ExpectQpdfCheckPasses(twice);
  const std::string report = Pdfsig(twice);
  EXPECT_EQ(test::CountOccurrences(report, "Signature is Valid."), 2) << report;
  EXPECT_EQ(test::CountOccurrences(report, "Total document signed"), 1) << report;
  EXPECT_NE(report.find("Scrivana Signature 2"), std::string::npos) << "field names stay unique";
  EXPECT_EQ(TPdfDocument::Load(twice).Xmp(), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
}

// A document signed elsewhere whose last cross-reference section is a stream gets an update
// that ends in a stream too; saving it unsigned also appends rather than rewrites.
TEST_F(PdfSigningTest, UpdatesDocumentsWithCrossReferenceStreams) {
  const auto plain = Write("device.pdf", test::SignedLookingPdf());
  test::RunTool("qpdf",
                {"--object-streams=generate", plain.string(), (FFolder / "streams.pdf").string()});
  const std::string original = FFolder.Read("streams.pdf");
  ASSERT_EQ(original.find("\nxref"), std::string::npos) << "the fixture has a table";

  TPdfDocument document = TPdfDocument::Load(original);
  ASSERT_TRUE(document.HasSignatures());
  document.SetXmp("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
  const std::string saved = document.Save();
  EXPECT_EQ(saved.substr(0, original.size()), original);
  ExpectQpdfCheckPasses(saved);
  EXPECT_EQ(TPdfDocument::Load(saved).Xmp(), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");

  pdf::TPdfSignatureOptions visible = Options();
  visible.WidgetBox = pdf::TMmRect{10, 10, 40, 15};
  const std::string signedPdf = TPdfDocument::Load(saved).SaveSigned(visible, Identity());
  EXPECT_EQ(signedPdf.substr(0, saved.size()), saved);
  EXPECT_EQ(signedPdf.find("\nxref", saved.size()), std::string::npos);
  ExpectQpdfCheckPasses(signedPdf);
  const std::string report = Pdfsig(signedPdf);
  EXPECT_EQ(test::CountOccurrences(report, "Signature is Valid."), 1) << report;
  EXPECT_EQ(test::CountOccurrences(report, "Total document signed"), 1) << report;
  EXPECT_NE(report.find("Scrivana Signature"), std::string::npos) << report;
}

// Readers count offsets from the header when bytes come before it; so must an update, or the
// signed file no longer reads.
TEST_F(PdfSigningTest, UpdatesDocumentsWithBytesBeforeTheirHeader) {
  const std::string original = "junk %PDF-x\n" + test::SignedLookingPdf();
  TPdfDocument document = TPdfDocument::Load(original);
  ASSERT_TRUE(document.HasSignatures());
  const std::string signedPdf = document.SaveSigned(Options(), Identity());
  EXPECT_EQ(signedPdf.substr(0, original.size()), original);
  ExpectQpdfCheckPasses(signedPdf);
  EXPECT_TRUE(TPdfDocument::Load(signedPdf).HasSignatures());
  const std::string report = Pdfsig(signedPdf);
  EXPECT_EQ(test::CountOccurrences(report, "Signature is Valid."), 1) << report;
}
