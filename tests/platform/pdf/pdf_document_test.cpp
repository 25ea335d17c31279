#include "platform/crypto/signing_identity.h"
#include "platform/pdf/canvas.h"
#include "platform/pdf/page_renderer.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"
#include "platform/pdf/pdf_test_support.h"
#include "support/service_process.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>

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
