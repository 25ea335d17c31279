/*
 * Tests TPDFSigner: resolving a box's page selection, half-to-even rounding, finding a form's
 * coordinates entry, drawing strokes into a bitmap, stamping signature boxes on a document, the
 * budget that bounds that work, and Sign, which stamps and signs a PDF. Stamping tests load a
 * three-page PDF, call StampSignatures with a JSON array of boxes, save, render each page in grey
 * at one pixel per point, and count dark pixels where a stamp should or should not be. They then
 * read the box JSON back from the document with the private key. Sign is checked with the external
 * pdfsig tool.
 */
#include "platform/crypto/rsa_key.h"
#include "platform/json/object_json.h"
#include "platform/multipart/multi_part_form_helper.h"
#include "platform/pdf/canvas.h"
#include "platform/pdf/page_renderer.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"
#include "signing/pdf_signer.h"
#include "signing/signature_data.h"
#include "signing/signing_errors.h"
#include "signing/signing_test_support.h"

#include <cmath>
#include <optional>

using namespace scrivana;
using json::TJson;

namespace {

// Three blank A4 pages, each with its number in the top margin.
std::string ThreePagePdf() {
  // Sizes are in millimetres: 210 by 297 is A4.
  pdf::TPdfCanvas canvas(210, 297);
  for (int page = 1; page <= 3; ++page) {
    if (page > 1)
      canvas.AddPage(210, 297);
    // The page number sits between 5 and 15 mm from the top, so checks of areas from 20 mm down
    // see none of its ink.
    canvas.DrawText({20, 5, 100, 10}, "Page " + std::to_string(page), pdf::TFont{});
  }
  return canvas.FinishPdf();
}

// Pixels darker than mid-grey inside a rectangle of a page rendered at 72 dpi (one pixel per
// point).
int DarkPixels(const pdf::TRasterImage& page, const pdf::TMmRect& mm) {
  // Floor and ceil widen the rectangle to every pixel it touches: 20 mm is 56.69 points, giving
  // column 56.
  const int x0 = static_cast<int>(std::floor(pdf::MmToPoints(mm.X)));
  const int y0 = static_cast<int>(std::floor(pdf::MmToPoints(mm.Y)));
  const int x1 = static_cast<int>(std::ceil(pdf::MmToPoints(mm.X + mm.W)));
  const int y1 = static_cast<int>(std::ceil(pdf::MmToPoints(mm.Y + mm.H)));
  int dark = 0;
  // Clamps the rectangle to the page, so a box partly off the page counts only its visible pixels.
  for (int y = std::max(y0, 0); y < std::min(y1, page.Height()); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, page.Width()); ++x)
      dark += page.Pixel(x, y)[0] < 128 ? 1 : 0;
  return dark;
}

// Pages rendered in grey.
std::vector<pdf::TRasterImage> Render(const std::string& bytes) {
  std::vector<pdf::TRasterImage> pages;
  const int count = pdf::TPdfDocument::Load(bytes).PageCount();
  for (int page = 1; page <= count; ++page)
    pages.push_back(pdf::RenderPage(bytes, page).Converted(pdf::TPixelFormat::Grey));
  return pages;
}

// A box whose bitmap is 100 by 50 pixels crossed by a horizontal stroke through its middle,
// stamped 60 by 20 mm at (x, y).
TJson Box(const std::string& field, double x, double y, std::optional<TJson> page) {
  // The stroke runs from (0, 25) to (100, 25), the bitmap's full width at half height, so a stamp
  // draws a 60 mm horizontal line.
  TJson box = {{"field", field},
               {"signature", TJson::array({{{"mx", 0}, {"my", 25}, {"lx", 100}, {"ly", 25}}})},
               {"position", {{"x", x}, {"y", y}}},
               {"size_pdf", {{"w", 60}, {"h", 20}}},
               {"size", {{"w", 100}, {"h", 50}}}};
  // Without a page member the box goes on every page, as the absent case in the page selection
  // test shows.
  if (page)
    box["page"] = *page;
  return box;
}

class PDFSignerTest : public test::TKeyedTest {
protected:
  TSigningSettings Settings() {
    // The password is followed by another line; Sign succeeding shows that the extra line does not
    // get in the way.
    FFolder.Write("password.txt", FKeys->Password + "\nnot the password\n");
    TSigningSettings settings;
    settings.CertificateFile = FKeys->Pkcs12;
    settings.CertificatePasswordFile = FFolder / "password.txt";
    settings.SignatureDataPublicKey = FKeys->PublicKeyPem;
    return settings;
  }

  // Stamps the boxes on ThreePagePdf with the form "consent" and answers the saved document.
  std::string Stamped(const TJson& boxes) {
    pdf::TPdfDocument document = pdf::TPdfDocument::Load(ThreePagePdf());
    // StampSignatures takes the boxes as JSON text, the form id, the folder of coordinates files
    // and the public key.
    TPDFSigner::StampSignatures(document, boxes.dump(), "consent", FFolder / "FormTpls",
                                PublicPem());
    return document.Save();
  }

  std::string ReadBack(const std::string& bytes) {
    pdf::TPdfDocument document = pdf::TPdfDocument::Load(bytes);
    // Reads the stored box JSON using the private key that matches the public key given when
    // stamping.
    return ReadSignatureData(document, crypto::TPrivateKey::FromPem(PrivatePem()));
  }
};

} // namespace

TEST(PDFSignerPagesTest, ResolvesEveryRuleOfThePageSelection) {
  struct TCase {
    const char* page; // JSON text; nullptr: the member is absent
    int pageCount;
    std::vector<int> pages;
  };
  // Numbers, including numerals in strings, are zero-based indexes ("0" is page 1). A whole float
  // counts as an integer. The words first, last and all match in any letter case. Commas and
  // blanks separate items, and empty items are skipped, yet an empty string selects page 1.
  // Results keep order and repeats. Any other JSON type selects nothing.
  const TCase cases[] = {
      {nullptr, 3, {1, 2, 3}},
      {"0", 3, {1}},
      {"2", 3, {3}},
      {"3", 3, {}}, // beyond the last page: no page, not the page selected before
      {"7", 3, {}},
      {"-1", 3, {}},
      {"1.0", 3, {2}},
      {"1.5", 3, {}},
      {"18446744073709551615", 3, {}},
      {"\"first,last\"", 3, {1, 3}},
      {"\"7\"", 3, {}},
      {"\"\"", 3, {1}},
      {"\" \"", 3, {}},
      {"\"ALL\"", 2, {1, 2}},
      {"\"all,All\"", 2, {1, 2, 1, 2}},
      {"\"Last first 0\"", 3, {3, 1, 1}},
      {"\"1,,2\"", 3, {2, 3}},
      {"\" 1 , 2 \"", 3, {2, 3}},
      {"\"01\"", 3, {2}},
      {"\"-1,+1,1x,0x1\"", 3, {}},
      {"\"99999999999999999999\"", 3, {}},
      {"\"\\\"last\\\"\"", 3, {3}},        // a quoted item
      {"\"\\\"first last\\\"\"", 3, {}},   // its blanks kept: one item that names nothing
      {"\"\\\"2\\\"x,first\"", 3, {3, 1}}, // the quote ends the item
      {"\"last\"", 0, {}},
      {"\"\"", 0, {}},
      {"true", 3, {}},
      {"null", 3, {}},
      {"[0]", 3, {}},
      {"{\"page\":0}", 3, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.page ? c.page : "(absent)");
    const std::optional<TJson> page =
        c.page ? std::optional<TJson>(json::ParseText(c.page)) : std::nullopt;
    // A parse failure would give a discarded value, and the case would then test nothing.
    ASSERT_TRUE(!page || !page->is_discarded());
    EXPECT_EQ(TPDFSigner::ResolvePages(page ? &*page : nullptr, c.pageCount), c.pages);
  }
}

TEST(PDFSignerPagesTest, RefusesAPageListThatWouldTakeGigabytes) {
  const TJson allPages = "all";
  // The limit counts resolved entries, not distinct pages: 10000 fit, and "all,all" on 5001 pages
  // gives 10002 and is refused.
  EXPECT_EQ(TPDFSigner::ResolvePages(&allPages, 10000).size(), 10000u);
  EXPECT_THROW(TPDFSigner::ResolvePages(&allPages, 10001), ESignatureDataError);
  const TJson twice = "all,all";
  EXPECT_THROW(TPDFSigner::ResolvePages(&twice, 5001), ESignatureDataError);
}

TEST(PDFSignerRoundingTest, RoundsHalvesToEven) {
  // Exact halves go to the even neighbour; anything off a half goes to the nearest integer.
  // 4503599627370497 is 2^52 + 1, a double with no fractional part, so it stays unchanged, and so
  // does 1e300.
  const std::pair<double, double> cases[] = {
      {0.5, 0},       {1.5, 2},
      {2.5, 2},       {3.5, 4},
      {-0.5, 0},      {-1.5, -2},
      {-2.5, -2},     {2.49, 2},
      {2.500001, 3},  {-2.51, -3},
      {7, 7},         {0.4999999999, 0},
      {1e300, 1e300}, {4503599627370497.0, 4503599627370497.0}};
  for (const auto& [value, rounded] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(TPDFSigner::RoundHalfEven(value), rounded);
  }
}

TEST(PDFSignerTemplateTest, FindsTheFirstEntryOfTheFieldLetterCaseIgnored) {
  // Entries that are not objects, or whose name is not a string, are skipped; the key "NAME"
  // matches as name does.
  const TJson coordinates = json::ParseText(R"([
    "not an object",
    {"name": 7, "x": 0},
    {"x": 1},
    {"NAME": "Patient", "x": 2},
    {"name": "patient", "x": 3},
    {"name": "Dentist", "x": 4}])");
  struct TCase {
    const char* field;
    int x; // -1: none found
  };
  // The first match wins, so "patient" finds x 2, not 3. There is no prefix match ("Patien"), and
  // the number 7 is not matched by the text "7".
  const TCase cases[] = {{"patient", 2}, {"PATIENT", 2}, {"Dentist", 4},
                         {"7", -1},      {"", -1},       {"Patien", -1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.field);
    const TJson* entry = TPDFSigner::FindTemplateField(coordinates, c.field);
    EXPECT_EQ(entry ? entry->at("x").get<int>() : -1, c.x);
  }
  // A single object rather than an array finds nothing.
  EXPECT_EQ(TPDFSigner::FindTemplateField(TJson::object({{"name", "Patient"}}), "Patient"),
            nullptr);
}

TEST(PDFSignerBitmapTest, DrawsBlackStrokesTwoPixelsWideOnATransparentBitmap) {
  const TJson strokes = json::ParseText(R"([{"mx":10,"my":40,"lx":190,"ly":40},
                                             {"mx":100,"my":5,"lx":100,"ly":20}])");
  // Each stroke is drawn from (mx, my) to (lx, ly) in a GreyAlpha bitmap: channel 0 is grey,
  // channel 1 is alpha.
  const pdf::TRasterImage image = TPDFSigner::DrawSignature(strokes, 200, 80);
  ASSERT_EQ(image.Width(), 200);
  ASSERT_EQ(image.Height(), 80);
  ASSERT_EQ(image.Format(), pdf::TPixelFormat::GreyAlpha);
  struct TPixel {
    int x, y;
    bool ink;
  };
  // The horizontal stroke covers rows 39 and 40 from column 10 to 189; the vertical one
  // columns 99 and 100 from row 5 to 19.
  const TPixel pixels[] = {{50, 39, true},  {50, 40, true},   {10, 40, true},  {189, 39, true},
                           {50, 38, false}, {50, 41, false},  {9, 40, false},  {190, 40, false},
                           {99, 10, true},  {100, 10, true},  {98, 10, false}, {101, 10, false},
                           {0, 0, false},   {199, 79, false}, {100, 4, false}};
  for (const TPixel& p : pixels) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    const std::uint8_t* pixel = image.Pixel(p.x, p.y);
    // Ink is black and fully opaque; untouched pixels are white with alpha 0.
    EXPECT_EQ(pixel[0], p.ink ? 0 : 255);
    EXPECT_EQ(pixel[1], p.ink ? 255 : 0);
  }
  // White is transparent and everything else opaque, the anti-aliased edges of a slanted
  // stroke included.
  const pdf::TRasterImage slanted =
      TPDFSigner::DrawSignature(json::ParseText(R"([{"mx":0,"my":0,"lx":30,"ly":11}])"), 32, 12);
  int grey = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 32; ++x) {
      const std::uint8_t* pixel = slanted.Pixel(x, y);
      EXPECT_EQ(pixel[1], pixel[0] == 255 ? 0 : 255);
      // Counts values strictly between black and white, so anti-aliasing must have happened while
      // the alpha check stays opaque.
      grey += pixel[0] != 0 && pixel[0] != 255 ? 1 : 0;
    }
  EXPECT_GT(grey, 0);
}

TEST(PDFSignerBitmapTest, RoundsStrokeCoordinatesWithAFraction) {
  const TJson whole = json::ParseText(R"([{"mx":12,"my":4,"lx":30,"ly":16}])");
  const TJson fractions = json::ParseText(R"([{"mx":12.5,"my":3.5,"lx":29.7,"ly":16.2}])");
  // Fractions round half to even: 12.5 to 12, 3.5 to 4, 29.7 to 30 and 16.2 to 16, giving exactly
  // the whole-number stroke.
  EXPECT_EQ(TPDFSigner::DrawSignature(fractions, 40, 20).Pixels(),
            TPDFSigner::DrawSignature(whole, 40, 20).Pixels());
  // A coordinate given as a string, a missing ly, and an array instead of an object each throw
  // EJsonReadError.
  for (const char* bad : {R"([{"mx":"12","my":4,"lx":30,"ly":16}])",
                          R"([{"mx":12,"my":4,"lx":30}])", R"([[12,4,30,16]])"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(TPDFSigner::DrawSignature(json::ParseText(bad), 40, 20), json::EJsonReadError);
  }
}

TEST_F(PDFSignerTest, StampsEachBoxOnItsPagesAndSkipsOnlyTheBoxesThatDoNotRead) {
  // A fractional stroke coordinate still stamps, on the last page.
  TJson fractionStroke = Box("b", 20, 140, TJson("last"));
  fractionStroke["signature"][0]["my"] = 25.5;
  // Boxes c to f all sit at y 200, and each fails to read in a different way: a bitmap wider than
  // MaxBitmapSide, no size, a height of 0.4 that rounds to 0, and an x given as text. They must be
  // skipped without failing the call.
  TJson hugeBitmap = Box("c", 20, 200, TJson(0));
  hugeBitmap["size"]["w"] = TPDFSigner::MaxBitmapSide + 1;
  TJson noSize = Box("d", 20, 200, TJson(1));
  noSize.erase("size");
  TJson flat = Box("e", 20, 200, TJson(2));
  flat["size_pdf"]["h"] = 0.4; // rounds to no height
  TJson textPosition = Box("f", 20, 200, TJson("all"));
  textPosition["position"]["x"] = "20";
  const TJson boxes =
      TJson::array({Box("a", 20, 80, std::nullopt), fractionStroke, hugeBitmap, noSize, flat,
                    textPosition, Box("g", 120.5, 260.5, TJson("first, 7"))});
  const std::string stamped = Stamped(boxes);

  const std::vector<pdf::TRasterImage> pages = Render(stamped);
  ASSERT_EQ(pages.size(), 3u);
  struct TExpected {
    pdf::TMmRect area;
    std::vector<bool> onPage; // pages 1 to 3
  };
  const TExpected expected[] = {
      {{20, 80, 60, 20}, {true, true, true}},
      {{20, 140, 60, 20}, {false, false, true}},
      {{20, 200, 60, 20}, {false, false, false}}, // every box there failed to read
      {{120, 260, 60, 20}, {true, false, false}}, // 120.5 and 260.5 round to even
  };
  for (const TExpected& e : expected)
    for (int page = 0; page < 3; ++page) {
      SCOPED_TRACE(testing::Message()
                   << "page " << page + 1 << " at " << e.area.X << "," << e.area.Y);
      // The stroke crosses the whole box: a line 60 mm long, over 150 dark pixels.
      EXPECT_EQ(DarkPixels(pages[page], e.area) > 150, e.onPage[page])
          << DarkPixels(pages[page], e.area);
    }
  // Outside the boxes the pages stay as they were: the margin text only.
  for (int page = 0; page < 3; ++page)
    EXPECT_EQ(DarkPixels(pages[page], {0, 20, 210, 50}), 0);

  // The stored data is the JSON text exactly as sent, including the boxes that were skipped.
  EXPECT_EQ(ReadBack(stamped), boxes.dump());
}

TEST_F(PDFSignerTest, TheCoordinatesFileOfTheFormPlacesItsFields) {
  // Keys match in any letter case. The entry's x and y plus the bounding box's x and y give the
  // place, and its w and h give the size: x 100 + 10.5 and y 30 - 10.
  FFolder.Write("FormTpls/consent.json", R"([
    {"name": "Witness", "x": 100, "y": 30},
    {"Name": "PATIENT", "X": 100, "Y": 30, "BoundingBox": {"x": 10.5, "y": -10, "w": 40, "H": 30}}
  ])");
  // The entry wins over the box's own position and size; a field without an entry keeps them.
  const std::string stamped =
      Stamped(TJson::array({Box("patient", 20, 80, TJson(0)), Box("nobody", 20, 200, TJson(0))}));
  const pdf::TRasterImage page = Render(stamped)[0];
  EXPECT_GT(DarkPixels(page, {110, 20, 40, 30}), 100); // x 100 + 10.5 rounds to 110
  // The box's own position stays empty once the entry has moved it.
  EXPECT_EQ(DarkPixels(page, {20, 80, 60, 20}), 0);
  EXPECT_GT(DarkPixels(page, {20, 200, 60, 20}), 150);
  // Just right of the 40 mm stamp at 110, nothing is drawn.
  EXPECT_EQ(DarkPixels(page, {152, 20, 40, 30}), 0);

  // An entry without a bounding box makes that box fail to read.
  const std::string witness = Stamped(TJson::array({Box("witness", 20, 80, TJson(0))}));
  // Nothing is drawn anywhere below the margin text.
  EXPECT_EQ(DarkPixels(Render(witness)[0], {0, 20, 210, 277}), 0);
}

TEST_F(PDFSignerTest, ACoordinatesFileThatIsMissingBrokenOrOutsideTheFolderIsIgnored) {
  FFolder.Write("FormTpls/broken.json", "[{\"name\": \"patient\", \"x\": ");
  FFolder.Write("outside.json", R"([{"name":"patient","x":100,"y":30,
                                    "boundingbox":{"x":0,"y":0,"w":40,"h":30}}])");
  // A missing file, truncated JSON, a relative id that climbs out of the folder, and an absolute
  // path all fall back to the box's own position and size.
  for (const char* formId : {"missing", "broken", "../outside", "/etc/passwd"}) {
    SCOPED_TRACE(formId);
    pdf::TPdfDocument document = pdf::TPdfDocument::Load(ThreePagePdf());
    TPDFSigner::StampSignatures(document, TJson::array({Box("patient", 20, 80, TJson(0))}).dump(),
                                formId, FFolder / "FormTpls", PublicPem());
    const pdf::TRasterImage page = Render(document.Save())[0];
    EXPECT_GT(DarkPixels(page, {20, 80, 60, 20}), 150);
    EXPECT_EQ(DarkPixels(page, {100, 30, 40, 30}), 0);
  }
}

TEST_F(PDFSignerTest, SignaturesThatAreNotAnArrayStampAndStoreNothing) {
  // Empty text, an object, truncated JSON, a string holding "[]" and null: none stamps or writes
  // XMP.
  for (const char* signatures : {"", "{\"field\":\"a\"}", "[1,", "\"[]\"", "null"}) {
    SCOPED_TRACE(signatures);
    pdf::TPdfDocument document = pdf::TPdfDocument::Load(ThreePagePdf());
    TPDFSigner::StampSignatures(document, signatures, "consent", FFolder.Path(), PublicPem());
    EXPECT_EQ(document.Xmp(), "");
  }
  // An empty array stores its data all the same.
  EXPECT_EQ(ReadBack(Stamped(TJson::array())), "[]");
}

TEST_F(PDFSignerTest, AnElementThatIsNotAnObjectFailsTheCall) {
  pdf::TPdfDocument document = pdf::TPdfDocument::Load(ThreePagePdf());
  try {
    TPDFSigner::StampSignatures(document, "[{\"field\":\"a\"}, 7]", "consent", FFolder.Path(),
                                PublicPem());
    FAIL() << "no error";
  } catch (const ESignatureDataError& error) {
    // The message gives the element's zero-based index: 7 is at index 1.
    EXPECT_STREQ(error.what(), "The signature box 1 is not a JSON object");
  }
}

// A stamp at x 1e300 once put 64 bytes of the process's stack into the page's "cm" operator.
TEST_F(PDFSignerTest, AStampBeyondTheLargestPageFailsTheCallAndItsTwinWithinIsStamped) {
  // The "far" entry is used only by the last check of this test.
  FFolder.Write("FormTpls/consent.json",
                R"([{"name":"far","x":1e300,"y":0,"boundingbox":{"x":0,"y":0,"w":10,"h":10}}])");
  struct TCase {
    const char* name;
    std::string member; // "position" or "size_pdf"
    std::string key;
    double value;
    std::string message; // "" when accepted
  };
  // The three refused cases each exceed 5080 mm in one of x, y, w or h, and the message prints
  // such a value as 1E300. Exactly 5080 or -5080 is accepted, and h 5080 at y 80 passes, so each
  // value is checked on its own rather than the far edge.
  const TCase cases[] = {
      {"position x", "position", "x", 1e300,
       R"(The signature box "a" places a stamp of 60 by 20 mm at (1E300, 80) mm, beyond 5080 mm )"
       "from the page's corner"},
      {"size_pdf w", "size_pdf", "w", 1e300,
       R"(The signature box "a" places a stamp of 1E300 by 20 mm at (20, 80) mm, beyond 5080 mm )"
       "from the page's corner"},
      {"position y negative", "position", "y", -5081,
       R"(The signature box "a" places a stamp of 60 by 20 mm at (20, -5081) mm, beyond 5080 mm )"
       "from the page's corner"},
      {"size_pdf h at the bound", "size_pdf", "h", 5080, ""},
      {"position x at the bound", "position", "x", -5080, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TJson box = Box("a", 20, 80, TJson(0));
    box[c.member][c.key] = c.value;
    pdf::TPdfDocument document = pdf::TPdfDocument::Load(ThreePagePdf());
    try {
      TPDFSigner::StampSignatures(document, TJson::array({box}).dump(), "consent",
                                  FFolder / "FormTpls", PublicPem());
      EXPECT_EQ(c.message, "");
      // The saved bytes must contain "/Im", taken as the sign that an image was drawn.
      EXPECT_NE(document.Save().find("/Im"), std::string::npos) << "no stamp drawn";
    } catch (const ESignatureDataError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  // A coordinates file entry is held to the same bound.
  pdf::TPdfDocument document = pdf::TPdfDocument::Load(ThreePagePdf());
  // An x of 1e300 from the coordinates file is refused just as the box's own value is.
  EXPECT_THROW(TPDFSigner::StampSignatures(document,
                                           TJson::array({Box("far", 20, 80, TJson(0))}).dump(),
                                           "consent", FFolder / "FormTpls", PublicPem()),
               ESignatureDataError);
}

TEST(PDFSignerBudgetTest, CountsWhatBoxesTakeAndRefusesWhatGoesPastABound) {
  using TBudget = TPDFSigner::TStampBudget;
  TBudget budget;
  // Take adds a box's pixel count and one stamp for each listed page, repeats included: page 2
  // gets two here.
  budget.Take(TBudget::MaxPixels - 10, {1, 2, 2});
  // MaxPixels - 10 + 11 passes the bound and throws; the next line's 10 reaches it exactly and is
  // accepted.
  EXPECT_THROW(budget.Take(11, {3}), ESignatureDataError);
  budget.Take(10, std::vector<int>(TBudget::MaxStampsPerPage - 1, 1));
  // Page 1 already holds MaxStampsPerPage stamps. The refused call counts nothing: page 3 ends
  // with just the one stamp from the next line.
  EXPECT_THROW(budget.Take(0, {1, 3, 1}), ESignatureDataError);
  budget.Take(0, {3});
  EXPECT_THROW(budget.Take(0, {1}), ESignatureDataError);
  EXPECT_EQ(budget.Pixels, TBudget::MaxPixels);
  // Refused takes leave every total as it was: 3 + (MaxStampsPerPage - 1) + 1 stamps and exactly
  // MaxPixels.
  EXPECT_EQ(budget.Stamps, TBudget::MaxStampsPerPage + 3);
  EXPECT_EQ(budget.PageStamps,
            (std::map<int, std::size_t>{{1, TBudget::MaxStampsPerPage}, {2, 2}, {3, 1}}));

  TBudget stamps;
  // Twenty pages at MaxStamps / 20 each reach the overall stamp limit with no page near its own.
  for (int page = 1; page <= 20; ++page)
    stamps.Take(1, std::vector<int>(TBudget::MaxStamps / 20, page));
  EXPECT_THROW(stamps.Take(1, {21}), ESignatureDataError);
  EXPECT_EQ(stamps.Stamps, TBudget::MaxStamps);
}

TEST(PDFSignerBudgetTest, CountsStrokesByWhatTheyCostToDrawAndRefusesPastABound) {
  using TBudget = TPDFSigner::TStampBudget;
  const auto stroke = [](double mx, double my, double lx, double ly) {
    return TJson{{"mx", mx}, {"my", my}, {"lx", lx}, {"ly", ly}};
  };
  TBudget budget;
  // 3-4-5, a dot (1), one far past the bitmap (held to 10 + 20), and one that does not read.
  budget.TakeStrokes(TJson::array({stroke(0, 0, 3, 4), stroke(5, 5, 5, 5),
                                   stroke(-1e300, 0, 1e300, 0), TJson{{"mx", 1}}}),
                     10, 20);
  EXPECT_EQ(budget.Strokes, 3u);
  // Lengths 5, 1 for the dot, and 30 for the clipped stroke; the unreadable stroke counts neither
  // a stroke nor a length.
  EXPECT_EQ(budget.StrokeLength, 5 + 1 + 30);

  // 200,000 full diagonals of 4096 by 4096 bitmaps once took a minute of processor time.
  const TJson diagonal = TJson::array({stroke(0, 0, 4096, 4096)});
  const double length = std::hypot(4096, 4096);
  TBudget strokes;
  // A 4096 by 4096 diagonal is about 5792.6 pixels long, and 8388608 / 5792.6 gives 1448 that fit.
  // The 1449th throws and leaves the count at 1448.
  const auto fitting = static_cast<std::size_t>(TBudget::MaxStrokeLength / length);
  for (std::size_t i = 0; i < fitting; ++i)
    strokes.TakeStrokes(diagonal, 4096, 4096);
  EXPECT_THROW(strokes.TakeStrokes(diagonal, 4096, 4096), ESignatureDataError);
  EXPECT_EQ(strokes.Strokes, fitting);

  TBudget many;
  // An empty array counts nothing.
  many.TakeStrokes(TJson::array(), 10, 10);
  // MaxStrokes dots of length 1 reach the stroke count bound exactly.
  const TJson dots(TBudget::MaxStrokes, stroke(1, 1, 1, 1));
  many.TakeStrokes(dots, 10, 10);
  try {
    many.TakeStrokes(TJson::array({stroke(1, 1, 1, 1)}), 10, 10);
    FAIL() << "counted";
  } catch (const ESignatureDataError& error) {
    EXPECT_STREQ(error.what(), "The signatures draw more than 100000 strokes");
  }
  EXPECT_EQ(many.Strokes, TBudget::MaxStrokes);
}

TEST_F(PDFSignerTest, StrokesPastTheBudgetFailTheCallBeforeTheyAreDrawn) {
  TJson box = Box("a", 20, 80, TJson(0));
  // 1500 full diagonals, about 8.69 million pixels, exceed the 8388608 bound, so the call fails
  // before any drawing.
  box["size"] = {{"w", 4096}, {"h", 4096}};
  box["signature"] = TJson::array();
  for (int i = 0; i < 1500; ++i)
    box["signature"].push_back({{"mx", 0}, {"my", 0}, {"lx", 4096}, {"ly", 4096}});
  pdf::TPdfDocument document = pdf::TPdfDocument::Load(ThreePagePdf());
  try {
    TPDFSigner::StampSignatures(document, TJson::array({box}).dump(), "consent", FFolder.Path(),
                                PublicPem());
    FAIL() << "stamped";
  } catch (const ESignatureDataError& error) {
    EXPECT_STREQ(error.what(),
                 "The signatures draw strokes more than 8388608 pixels long together");
  }
}

// The strokes are counted while the text is read, before a tree of them is built: past the
// limit the call fails even when the objects would not read as strokes (and would be skipped).
TEST_F(PDFSignerTest, TooManyStrokeObjectsAreRefusedWhileTheTextIsRead) {
  struct TCase {
    std::size_t PerBox;
    bool Refused;
  };
  // Two boxes: MaxStrokes / 2 objects each reach the bound exactly and pass; one more per box is
  // refused, though none of the objects reads as a stroke.
  for (const TCase c : {TCase{TPDFSigner::TStampBudget::MaxStrokes / 2, false},
                        TCase{TPDFSigner::TStampBudget::MaxStrokes / 2 + 1, true}}) {
    SCOPED_TRACE(c.PerBox);
    TJson boxes = TJson::array();
    for (int i = 0; i < 2; ++i) {
      TJson box = Box("a", 20, 80, TJson(0));
      box["signature"] = TJson(c.PerBox, TJson{{"unread", 1}});
      boxes.push_back(std::move(box));
    }
    pdf::TPdfDocument document = pdf::TPdfDocument::Load(ThreePagePdf());
    if (!c.Refused) {
      EXPECT_NO_THROW(TPDFSigner::StampSignatures(document, boxes.dump(), "consent", FFolder.Path(),
                                                  PublicPem()));
      continue;
    }
    try {
      TPDFSigner::StampSignatures(document, boxes.dump(), "consent", FFolder.Path(), PublicPem());
      ADD_FAILURE() << "stamped";
    } catch (const ESignatureDataError& error) {
      EXPECT_STREQ(error.what(), "The signatures draw more than 100000 strokes");
    }
  }
}

TEST_F(PDFSignerTest, ASpentBudgetFailsTheCall) {
  TJson boxes = TJson::array();
  // MaxStampsPerPage + 1 boxes on index 1; the message names the page one-based, as page 2.
  for (std::size_t i = 0; i <= TPDFSigner::TStampBudget::MaxStampsPerPage; ++i)
    boxes.push_back(Box("a", 20, 80, TJson(1)));
  pdf::TPdfDocument document = pdf::TPdfDocument::Load(ThreePagePdf());
  try {
    TPDFSigner::StampSignatures(document, boxes.dump(), "consent", FFolder.Path(), PublicPem());
    FAIL() << "stamped";
  } catch (const ESignatureDataError& error) {
    EXPECT_STREQ(error.what(), "The signatures stamp more than 500 images on page 2");
  }
}

TEST_F(PDFSignerTest, SignsTheStampedDocumentWithItsField) {
  const std::string signatures = TJson::array({Box("a", 20, 80, TJson("last"))}).dump();
  // A multipart body with a file part holding the PDF and a signatures part holding the box JSON.
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n" + ThreePagePdf() +
      "\r\n--b\r\nContent-Disposition: form-data; name=\"signatures\"\r\n\r\n" + signatures +
      "\r\n--b--\r\n";
  const auto parts = multipart::TMultiPartFormHelper::ExtractMultiPartValues(body);
  const std::string signedPdf =
      TPDFSigner::Sign(parts->ValueByName("file"), parts->ValueByName("signatures"), Settings(),
                       "consent", FFolder.Path());
  FFolder.Write("signed.pdf", signedPdf);
  // The tool's output must report a valid signature that covers the whole document and carries the
  // expected name.
  const std::string check = test::RunTool("pdfsig", {(FFolder / "signed.pdf").string()});
  EXPECT_NE(check.find("Signature is Valid"), std::string::npos) << check;
  EXPECT_NE(check.find("Total document signed"), std::string::npos) << check;
  EXPECT_NE(check.find("Scrivana Signature"), std::string::npos) << check;
  EXPECT_EQ(ReadBack(signedPdf), signatures);
  // Index 2 is the last page, where the "last" box goes.
  EXPECT_GT(DarkPixels(Render(signedPdf)[2], {20, 80, 60, 20}), 150);

  // Nothing to sign without either part.
  EXPECT_EQ(TPDFSigner::Sign(static_cast<const multipart::TMultiPartValue*>(nullptr),
                             parts->ValueByName("signatures"), Settings(), "consent",
                             FFolder.Path()),
            "");
  EXPECT_EQ(
      TPDFSigner::Sign(parts->ValueByName("file"), nullptr, Settings(), "consent", FFolder.Path()),
      "");
  EXPECT_EQ(TPDFSigner::Sign(std::nullopt, parts->ValueByName("signatures"), Settings(), "consent",
                             FFolder.Path()),
            "");
}

TEST_F(PDFSignerTest, ADocumentThatIsNotAReadablePdfFailsWithItsKind) {
  const auto signatures = multipart::TMultiPartFormHelper::ExtractMultiPartValues(
      "--b\r\nContent-Disposition: form-data; name=\"signatures\"\r\n\r\n[]\r\n--b--\r\n");
  FFolder.Write("plain.pdf", ThreePagePdf());
  test::RunTool("qpdf", {"--encrypt", "user", "owner", "256", "--",
                         (FFolder / "plain.pdf").string(), (FFolder / "locked.pdf").string()});
  const std::string pdfBytes = ThreePagePdf();
  std::string brokenXref = pdfBytes;
  // Overwrites three digits of the cross-reference offset, skipping the 9 characters of
  // "startxref" and one line break.
  brokenXref.replace(brokenXref.rfind("startxref") + 10, 3, "999");
  struct TCase {
    std::string name;
    std::string bytes;
    pdf::TPdfErrorKind kind;
  };
  const TCase cases[] = {
      {"empty", "", pdf::TPdfErrorKind::Empty},
      {"not a PDF", "hello", pdf::TPdfErrorKind::Damaged},
      {"cut", pdfBytes.substr(0, pdfBytes.size() / 2), pdf::TPdfErrorKind::Damaged},
      {"broken cross-references", brokenXref, pdf::TPdfErrorKind::Damaged},
      {"encrypted", FFolder.Read("locked.pdf"), pdf::TPdfErrorKind::Protected}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      TPDFSigner::Sign(std::optional<std::string_view>(c.bytes),
                       signatures->ValueByName("signatures"), Settings(), "consent",
                       FFolder.Path());
      ADD_FAILURE() << "signed";
    } catch (const pdf::EPdfError& error) {
      // Each failure surfaces as pdf::EPdfError, whose Kind tells an empty, damaged or
      // password-protected file apart.
      EXPECT_EQ(error.Kind(), c.kind) << error.what();
    }
  }
}
