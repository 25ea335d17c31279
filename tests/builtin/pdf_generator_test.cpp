/*
 * Tests TPDFGenerator, which stamps values onto the first page of a base PDF at positions given by
 * a coordinates text. The fixture writes a three-page base into a temporary folder. Fill runs the
 * order every use here follows: load the fields, load the values, set the base PDF, then generate
 * to a stream. Results are read back as pdftotext words, often with Drawn removing the base page's
 * own words, or as rendered pixels. The tests cover each drawing rule, the page geometry under
 * rotation and crop, the refusal of bad JSON, and the errors for files and streams that cannot be
 * used.
 */
#include "builtin/builtin_test_support.h"
#include "builtin/pdf_generator.h"
#include "builtin/pdf_pages.h"
#include "model/model_errors.h"
#include "platform/json/published.h"
#include "platform/pdf/canvas.h"
#include "platform/pdf/page_renderer.h"
#include "platform/pdf/pdf_document.h"
#include "support/temp_folder.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace scrivana::test {
namespace {

// Millimetres allowed between an expected word position and where pdftotext reports it.
constexpr double Tolerance = 0.5;
// The resolution pages are rendered at. A pixel index is mm / 25.4 * 72, so 22.3 mm falls in pixel
// column 63.
constexpr double Dpi = 72;

// The top of a word pdftotext reports for text of that size whose baseline is at y (mm): the
// font's ascent above it.
double TopOverBaseline(double y, double points) {
  // The ascent is taken as 0.905 of the size in points, then converted to mm by 25.4 / 72. For 12
  // points that is about 3.83 mm, so a baseline at 31 gives a top near 27.17.
  return y - points * 0.905 * 25.4 / 72;
}

// Three pages: an A4 page with a dark band from 100 to 130 mm and the words "Base first", an A4
// landscape page and a small one. The first page is turned by rotation and cut to its crop box
// inset by cropInset mm on every side.
std::string BasePdf(int rotation = 0, double cropInset = 0) {
  // Canvas sizes are in millimetres. The band's grey of 0.2 renders as 51 in each channel, which
  // the colour test reads beside the erased box.
  pdf::TPdfCanvas canvas(210, 297);
  canvas.DrawRect({0, 100, 210, 30}, {pdf::TRgbColour{0.2, 0.2, 0.2}, std::nullopt});
  canvas.DrawText({150, 250, 50, 10}, "Base first", {});
  canvas.AddPage(297, 210);
  canvas.DrawText({20, 20, 100, 10}, "Second page", {});
  canvas.AddPage(100, 150);
  canvas.DrawText({10, 10, 80, 10}, "Third page", {});
  pdf::TPdfDocument document = canvas.Finish();
  // Only page 1 is changed. Its inset is converted to points because the page boxes are held in
  // PDF points, and the bleed, trim and art boxes are made equal to the crop box.
  pdf::TPageGeometry geometry = document.PageGeometry(1);
  geometry.Rotation = rotation;
  const double inset = pdf::MmToPoints(cropInset);
  geometry.CropBox = {geometry.MediaBox.Left + inset, geometry.MediaBox.Bottom + inset,
                      geometry.MediaBox.Right - inset, geometry.MediaBox.Top - inset};
  geometry.BleedBox = geometry.TrimBox = geometry.ArtBox = geometry.CropBox;
  document.SetPageGeometry(1, geometry);
  return document.Save();
}

class TPdfGeneratorTest : public ::testing::Test {
protected:
  // Each test gets a fresh folder holding the plain base, neither turned nor cut.
  TPdfGeneratorTest() { FFolder.Write("base.pdf", BasePdf()); }

  // The filled PDF of one coordinates text and one values text over base.
  std::string Fill(const std::string& fields, const std::string& values,
                   const std::string& base = "base.pdf") {
    TPDFGenerator generator;
    // true asks for strict loading, so a text that is not JSON throws here instead of returning
    // false.
    EXPECT_TRUE(generator.LoadFields(fields, true));
    EXPECT_TRUE(generator.LoadValues(values, true));
    generator.SetBasePDF(FFolder / base);
    std::ostringstream out;
    // Each step is checked with EXPECT, so a failing load still lets generation run and return
    // what it gives.
    EXPECT_TRUE(generator.GenToStream(out));
    return out.str();
  }

  // The words drawn on the first page: all but the base page's own.
  static std::vector<TPdfWord> Drawn(const std::string& pdf) {
    std::vector<TPdfWord> drawn;
    // Drops every word "Base" or "first", so a value containing either word would be dropped too.
    for (const TPdfWord& word : PageWords(pdf, 1))
      if (word.Text != "Base" && word.Text != "first")
        drawn.push_back(word);
    return drawn;
  }

  TTempFolder FFolder;
};

// One field and one values document, and what the first page then shows: the words drawn
// (nothing for an empty list) with where the first one starts.
struct TRuleCase {
  std::string Name;
  std::string Field;
  std::string Values;
  std::vector<std::string> Words;
  double Left = 0; // of the first word, mm from the page's left edge
  double Top = 0;  // of the first word
};

TEST_F(TPdfGeneratorTest, EachRuleDrawsItsText) {
  // A field without a box places its baseline, not its top, 1 mm below y, and a field without a
  // size prints at 12 points. Such a field's first word therefore has its top here, at about 27.17
  // mm. With a box, the text's top sits 1 mm right of x and 1 mm below y, at 21 and 31.
  const double baseline12 = TopOverBaseline(31, 12);
  // A name missing from the values prints itself, and null prints nothing. Check box rules are
  // tried in order and the first match wins. A rule without "match" is the default, and with no
  // default "n/a" prints. A datepart code picks one character of the date text: of "2016-04-01",
  // M2 gives "4", D1 gives "0" and Y4 gives "6". A text too short prints nothing, and a value that
  // is not text prints "E".
  const TRuleCase cases[] = {
      {"a text field draws its value in its box",
       R"({"name":"surname","x":20,"y":30,"size":10,"boundingbox":{"w":60,"h":5}})",
       R"({"surname":"Okonkwo"})",
       {"Okonkwo"},
       21,
       31},
      {"member names match in any letter case",
       R"({"NAME":"Surname","X":20,"Y":30,"Size":10,"BoundingBox":{"W":60,"H":5}})",
       R"({"SURNAME":"Okonkwo"})",
       {"Okonkwo"},
       21,
       31},
      {"a name missing from the values draws the name itself",
       R"({"name":"nickname","x":20,"y":30})",
       R"({"surname":"Okonkwo"})",
       {"nickname"},
       21,
       baseline12},
      {"a value of null draws nothing",
       R"({"name":"surname","x":20,"y":30})",
       R"({"surname":null})",
       {}},
      {"a field without a name draws nothing",
       R"({"x":20,"y":30})",
       R"({"surname":"Okonkwo"})",
       {}},
      {"a boolean draws as True",
       R"({"name":"flag","x":20,"y":30})",
       R"({"flag":true})",
       {"True"},
       21,
       baseline12},
      {"a number draws as its text",
       R"({"name":"count","x":20,"y":30})",
       R"({"count":42})",
       {"42"},
       21,
       baseline12},
      {"a check box matching true draws X",
       R"({"name":"b","x":20,"y":30,"widget":{"kind":"checkbox","rules":[{"match":true,"displayvalue":"X"},{"displayvalue":""}]}})",
       R"({"b":true})",
       {"X"},
       21,
       baseline12},
      {"a check box falling to its empty default draws nothing",
       R"({"name":"b","x":20,"y":30,"widget":{"kind":"checkbox","rules":[{"match":true,"displayvalue":"X"},{"displayvalue":""}]}})",
       R"({"b":false})",
       {}},
      {"a check box without a default draws n/a",
       R"({"name":"b","x":20,"y":30,"widget":{"kind":"CheckBox","rules":[{"match":true,"displayvalue":"X"}]}})",
       R"({"b":false})",
       {"n/a"},
       21,
       baseline12},
      {"a number matches a number, not a string",
       R"({"name":"g","x":20,"y":30,"widget":{"kind":"checkbox","rules":[{"match":3,"displayvalue":"three"}]}})",
       R"({"g":"3"})",
       {"n/a"},
       21,
       baseline12},
      {"a whole number matches the same number written with a fraction",
       R"({"name":"g","x":20,"y":30,"widget":{"kind":"checkbox","rules":[{"match":3,"displayvalue":"three"}]}})",
       R"({"g":3.0})",
       {"three"},
       21,
       baseline12},
      {"the first matching rule wins",
       R"({"name":"g","x":20,"y":30,"widget":{"kind":"checkbox","rules":[{"match":"a","displayvalue":"winner"},{"match":"a","displayvalue":"second"}]}})",
       R"({"g":"a"})",
       {"winner"},
       21,
       baseline12},
      {"a default rule without a display value is passed over",
       R"({"name":"g","x":20,"y":30,"widget":{"kind":"checkbox","rules":[{"displayvalue":null},{"displayvalue":"later"}]}})",
       R"({"g":1})",
       {"later"},
       21,
       baseline12},
      {"a float draws its value through {value}",
       R"({"name":"fee","x":20,"y":30,"widget":{"kind":"float","rules":[{"displayvalue":"{Value}"}]}})",
       R"({"fee":12.5})",
       {"12.5"},
       21,
       baseline12},
      {"a float of 0 matching an empty rule draws nothing",
       R"({"name":"fee","x":20,"y":30,"widget":{"kind":"float","rules":[{"match":0,"displayvalue":""},{"displayvalue":"{value}"}]}})",
       R"({"fee":0})",
       {}},
      {"{value} of a missing member draws nothing",
       R"({"name":"fee","x":20,"y":30,"widget":{"kind":"float","rules":[{"displayvalue":"{value}"}]}})",
       R"({})",
       {}},
      {"datepart M2",
       R"({"name":"d","x":20,"y":30,"widget":{"kind":"datepart","datepart":"M2"}})",
       R"({"d":"2016-04-01"})",
       {"4"},
       21,
       baseline12},
      {"datepart D1",
       R"({"name":"d","x":20,"y":30,"widget":{"kind":"DatePart","datepart":"d1"}})",
       R"({"d":"2016-04-01"})",
       {"0"},
       21,
       baseline12},
      {"datepart Y4",
       R"({"name":"d","x":20,"y":30,"widget":{"kind":"datepart","datepart":"Y4"}})",
       R"({"d":"2016-04-01"})",
       {"6"},
       21,
       baseline12},
      {"datepart of a missing value",
       R"({"name":"d","x":20,"y":30,"widget":{"kind":"datepart","datepart":"Y4"}})",
       R"({})",
       {"n/a"},
       21,
       baseline12},
      {"datepart of a code outside the list",
       R"({"name":"d","x":20,"y":30,"widget":{"kind":"datepart","datepart":"Q1"}})",
       R"({"d":"2016-04-01"})",
       {"n/a"},
       21,
       baseline12},
      {"datepart of a text too short",
       R"({"name":"d","x":20,"y":30,"widget":{"kind":"datepart","datepart":"D2"}})",
       R"({"d":"2016"})",
       {}},
      {"datepart of a value without text",
       R"({"name":"d","x":20,"y":30,"widget":{"kind":"datepart","datepart":"D2"}})",
       R"({"d":[2016,4,1]})",
       {"E"},
       21,
       baseline12},
      {"a widget of another kind draws nothing",
       R"({"name":"surname","x":20,"y":30,"widget":{"kind":"signature"}})",
       R"({"surname":"Okonkwo"})",
       {}},
      {"a box wraps the text and leaves out the lines that do not fit",
       R"({"name":"t","x":20,"y":30,"size":10,"boundingbox":{"w":12,"h":8}})",
       R"({"t":"one two three four"})",
       {"one", "two"},
       21,
       31},
      {"a box of width 30 and no height cuts the text to 30 mm",
       R"({"name":"t","x":20,"y":30,"boundingbox":{"w":30,"h":0}})",
       R"({"t":"Pneumonoultramicroscopic"})",
       {"Pneumonoultr"},
       21,
       baseline12},
      {"without a box the text stays on one line",
       R"({"name":"t","x":20,"y":30,"size":10})",
       R"({"t":"a long line of words that runs on well past the width of the page"})",
       {"a", "long", "line", "of", "words", "that", "runs", "on", "well", "past", "the", "width",
        "of"},
       21,
       TopOverBaseline(31, 10)},
      {"an erased box moves the text by its offsets",
       R"({"name":"s","x":20,"y":100,"size":10,"boundingbox":{"x":2,"y":1,"w":40,"h":6,"eraseback":true}})",
       R"({"s":"Moved"})",
       {"Moved"},
       23,
       102},
      {"an erase box missing its y is not drawn and moves nothing",
       R"({"name":"s","x":20,"y":30,"size":10,"boundingbox":{"x":2,"w":40,"h":6,"eraseback":true}})",
       R"({"s":"Stays"})",
       {"Stays"},
       21,
       31},
  };
  // Each case uses a one-field coordinates array. It compares the words drawn, then the first
  // word's position.
  for (const TRuleCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<TPdfWord> drawn = Drawn(Fill("[" + c.Field + "]", c.Values));
    std::vector<std::string> texts;
    for (const TPdfWord& word : drawn)
      texts.push_back(word.Text);
    // The cut point depends on the font's letter widths, so only a prefix of the word is required.
    // It must end within the 30 mm from 21, and no more than 3 mm short of that.
    if (c.Name.starts_with("a box of width 30")) {
      // Cut at a letter boundary: what is drawn is a start of the word that ends within 30 mm.
      ASSERT_EQ(drawn.size(), 1u);
      EXPECT_TRUE(std::string("Pneumonoultramicroscopic").starts_with(drawn[0].Text));
      EXPECT_LT(drawn[0].Text.size(), 24u);
      EXPECT_LE(drawn[0].XMax, 21 + 30 + 0.1);
      EXPECT_GT(drawn[0].XMax, 21 + 30 - 3) << "no more is cut than needed";
    } else if (c.Name.starts_with("without a box")) {
      ASSERT_EQ(std::vector<std::string>(texts.begin(),
                                         texts.begin() + std::min<std::size_t>(13, texts.size())),
                c.Words);
      for (const TPdfWord& word : drawn)
        EXPECT_NEAR(word.YMin, drawn[0].YMin, 0.01) << word.Text << " is on the first line";
    } else {
      EXPECT_EQ(texts, c.Words);
    }
    // Cases that expect nothing skip the position check.
    if (!drawn.empty()) {
      EXPECT_NEAR(drawn[0].XMin, c.Left, Tolerance);
      EXPECT_NEAR(drawn[0].YMin, c.Top, Tolerance);
    }
  }
}

TEST_F(TPdfGeneratorTest, NumbersDrawWithTheHostDecimalSeparator) {
  // Sets the host separator to a comma for this test's scope, so {value} of 12.5 prints as "12,5".
  THostSeparatorScope comma(",");
  const std::vector<TPdfWord> drawn = Drawn(Fill(
      R"([{"name":"fee","x":20,"y":30,"widget":{"kind":"float","rules":[{"displayvalue":"{value}"}]}}])",
      R"({"fee":12.5})"));
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].Text, "12,5");
}

// Colours: what the pixels of the text and of the erased box are.
TEST_F(TPdfGeneratorTest, ColoursOfTextAndErasedBoxes) {
  // Each case gives colours to the text and to its erased box. Colours that do not read, or are
  // not strings, fall back to black text and a white box.
  struct TCase {
    std::string Name;
    std::string TextColour;  // JSON member text, "" for none
    std::string EraseColour; // the same for the box
    std::array<int, 3> Text; // the darkest pixel of the text
    std::array<int, 3> Box;  // a pixel of the box beside the text
  };
  const TCase cases[] = {
      {"defaults", "", "", {0, 0, 0}, {255, 255, 255}},
      {"given colours", R"("color":"#FF0000",)", R"(,"color":"#00ff00")", {255, 0, 0}, {0, 255, 0}},
      {"colours that do not read",
       R"("color":"red",)",
       R"(,"color":"#00ff0")",
       {0, 0, 0},
       {255, 255, 255}},
      {"colours that are not texts",
       R"("color":16711680,)",
       R"(,"color":[0,255,0])",
       {0, 0, 0},
       {255, 255, 255}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The field sits at y 105, inside the grey band from 100 to 130 mm. Its erased box runs from
    // 21 to 81 mm across and from 106 to 121 mm down, so (70, 112) lies in the box and (90, 112)
    // lies in the band outside it.
    const std::string field =
        R"([{"name":"s","x":20,"y":105,)" + c.TextColour +
        R"("size":30,"boundingbox":{"x":0,"y":0,"w":60,"h":15,"eraseback":true)" + c.EraseColour +
        "}}]";
    const pdf::TRasterImage page =
        pdf::RenderPage(Fill(field, R"({"s":"M"})"), 1, Dpi).Converted(pdf::TPixelFormat::Rgb);
    const auto at = [&](double x, double y) {
      const std::uint8_t* pixel =
          page.Pixel(static_cast<int>(x / 25.4 * Dpi), static_cast<int>(y / 25.4 * Dpi));
      return std::array<int, 3>{pixel[0], pixel[1], pixel[2]};
    };
    // "M" at 30 points spans about 9 mm from x 21; its left stem is solid at x 22.
    EXPECT_EQ(at(22.3, 112), c.Text);
    EXPECT_EQ(at(70, 112), c.Box);
    // The band keeps its grey of 51 outside the box, which shows the erase covers only the box.
    EXPECT_EQ(at(90, 112), (std::array<int, 3>{51, 51, 51})) << "the band beside the box";
  }
}

TEST_F(TPdfGeneratorTest, OnlyTheFirstPageIsStampedAndTheOthersStayAsTheyWere) {
  // Pages 2 and 3 must keep every word, in order, within 0.01 mm of where the base had it.
  const std::string base = FFolder.Read("base.pdf");
  const std::string filled =
      Fill(R"([{"name":"surname","x":20,"y":30}])", R"({"surname":"Okonkwo"})");
  EXPECT_EQ(QpdfProblems(filled), "");
  ASSERT_EQ(PdfPageCount(filled), 3);
  for (int page : {2, 3}) {
    SCOPED_TRACE(page);
    const std::vector<TPdfWord> before = PageWords(base, page);
    const std::vector<TPdfWord> after = PageWords(filled, page);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].Text, before[i].Text);
      EXPECT_NEAR(after[i].XMin, before[i].XMin, 0.01);
      EXPECT_NEAR(after[i].YMin, before[i].YMin, 0.01);
    }
  }
  const std::vector<TPdfWord> first = PageWords(filled, 1);
  // The stamp is laid over page 1, so the base's own words remain beside the value.
  EXPECT_EQ(WordsNamed(first, "Base").size(), 1u) << "the base page's own content stays";
  EXPECT_EQ(WordsNamed(first, "Okonkwo").size(), 1u);
}

// The values land where the coordinates say, 1 mm right and down, on the page as a viewer shows
// it, whatever the page's rotation and crop box.
TEST_F(TPdfGeneratorTest, PositionsAreOnThePageAsShown) {
  struct TCase {
    int Rotation;
    double CropInset;
  };
  // Each quarter turn without a crop, then two cases with a 10 mm inset, one of them turned.
  for (const TCase& c :
       {TCase{0, 0}, TCase{90, 0}, TCase{180, 0}, TCase{270, 0}, TCase{0, 10}, TCase{90, 10}}) {
    SCOPED_TRACE("rotation " + std::to_string(c.Rotation) + ", crop inset " +
                 std::to_string(c.CropInset));
    // Overwrites turned.pdf for each case; Fill is pointed at it by name.
    FFolder.Write("turned.pdf", BasePdf(c.Rotation, c.CropInset));
    const std::string filled = Fill(
        R"([{"name":"a","x":20,"y":30,"size":10,"boundingbox":{"w":40,"h":5}},
            {"name":"b","x":120,"y":150,"size":10,"boundingbox":{"w":40,"h":5}}])",
        R"({"a":"Alpha","b":"Beta"})", "turned.pdf");
    EXPECT_EQ(QpdfProblems(filled), "");
    EXPECT_EQ(PdfPageCount(filled), 3);
    const std::vector<TPdfWord> words = PageWords(filled, 1);
    for (const auto& [text, x, y] :
         {std::tuple{"Alpha", 21.0, 31.0}, std::tuple{"Beta", 121.0, 151.0}}) {
      SCOPED_TRACE(text);
      const std::vector<TPdfWord> found = WordsNamed(words, text);
      ASSERT_EQ(found.size(), 1u);
      // pdftotext measures from the media box, the filler from the crop box a viewer shows.
      EXPECT_NEAR(found[0].XMin, x + c.CropInset, Tolerance);
      EXPECT_NEAR(found[0].YMin, y + c.CropInset, Tolerance);
      // A 10-point word is under 5 mm tall when upright; a word drawn turned would span more than
      // that down the page.
      EXPECT_LT(found[0].YMax - found[0].YMin, 5) << "upright, not turned";
    }
  }
}

// OverlayPageGeometry returns the five boxes moved so that the crop box's lower-left is the origin
// and turned as the page is shown, with Rotation 0.
TEST(OverlayPageGeometryTest, TurnsAndMovesTheFiveBoxesAsThePageIsShown) {
  pdf::TPageGeometry page;
  page.MediaBox = {0, 0, 600, 800};
  page.CropBox = {100, 150, 400, 650};
  page.BleedBox = {90, 140, 410, 660};
  page.TrimBox = {110, 160, 390, 640};
  page.ArtBox = {120, 200, 300, 600};
  struct TCase {
    int Rotation;
    pdf::TPdfRect Media, Crop, Bleed, Trim, Art;
  };
  // Traced at 0: subtracting the crop box's lower-left (100, 150) takes the media box
  // {0,0,600,800} to {-100,-150,500,650}. At 90 the art box {120,200,300,600} maps its y range
  // onto x as 200-150 to 600-150, giving 50 to 450. It maps its x range onto y as 400-300 to
  // 400-120, giving 100 to 280.
  const TCase cases[] = {
      {0,
       {-100, -150, 500, 650},
       {0, 0, 300, 500},
       {-10, -10, 310, 510},
       {10, 10, 290, 490},
       {20, 50, 200, 450}},
      // Turned a quarter clockwise: the shown width is the crop box's height.
      {90,
       {-150, -200, 650, 400},
       {0, 0, 500, 300},
       {-10, -10, 510, 310},
       {10, 10, 490, 290},
       {50, 100, 450, 280}},
      {180,
       {-200, -150, 400, 650},
       {0, 0, 300, 500},
       {-10, -10, 310, 510},
       {10, 10, 290, 490},
       {100, 50, 280, 450}},
      {270,
       {-150, -100, 650, 500},
       {0, 0, 500, 300},
       {-10, -10, 510, 310},
       {10, 10, 490, 290},
       {50, 20, 450, 200}},
  };
  const auto expectRect = [](const pdf::TPdfRect& got, const pdf::TPdfRect& wanted,
                             const char* box) {
    // Compared exactly as tuples: every expected coordinate is a whole number.
    EXPECT_EQ(std::tuple(got.Left, got.Bottom, got.Right, got.Top),
              std::tuple(wanted.Left, wanted.Bottom, wanted.Right, wanted.Top))
        << box;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rotation);
    page.Rotation = c.Rotation;
    const pdf::TPageGeometry overlay = OverlayPageGeometry(page);
    expectRect(overlay.MediaBox, c.Media, "media");
    expectRect(overlay.CropBox, c.Crop, "crop");
    expectRect(overlay.BleedBox, c.Bleed, "bleed");
    expectRect(overlay.TrimBox, c.Trim, "trim");
    expectRect(overlay.ArtBox, c.Art, "art");
    // The overlay carries the turn in its boxes, so its own rotation is 0.
    EXPECT_EQ(overlay.Rotation, 0);
  }
}

TEST_F(TPdfGeneratorTest, TextThatIsNotJsonIsRefusedAsTheCallerAsks) {
  // Each text here is refused, including "null" and the lone byte "\xff", which is not valid
  // UTF-8.
  for (const char* text : {"", "[", "{\"a\":}", "null", "[1,]", "\xff"}) {
    SCOPED_TRACE(text);
    TPDFGenerator generator;
    EXPECT_TRUE(generator.LoadValues(R"({"kept":1})", true));
    // Lenient loading (false) returns false rather than throwing.
    EXPECT_FALSE(generator.LoadValues(text, false));
    EXPECT_FALSE(generator.LoadFields(text, false));
    // A refused load leaves the earlier values in place.
    EXPECT_EQ(json::Dump(generator.Values()), R"({"kept":1})") << "what was loaded stays";
    for (const auto& load :
         {std::function<bool()>([&] { return generator.LoadValues(text, true); }),
          std::function<bool()>([&] { return generator.LoadFields(text, true); })}) {
      try {
        load();
        ADD_FAILURE() << "no error";
      } catch (const EPlainError& e) {
        EXPECT_EQ(e.ClassName(), "Exception");
        EXPECT_STREQ(e.what(), "Error parsing JSON");
      }
    }
  }
  TPDFGenerator generator;
  // An empty array and an empty object are accepted, whether loading is strict or not.
  EXPECT_TRUE(generator.LoadFields("[]", true)) << "the accepted twin";
  EXPECT_TRUE(generator.LoadValues("{}", false));
}

// A base PDF, coordinates or output stream that cannot be used: an error of its own naming the
// file, and nothing written.
TEST_F(TPdfGeneratorTest, EachFailureIsAClearErrorAndWritesNothing) {
  FFolder.Write("empty.pdf", "");
  FFolder.Write("damaged.pdf", "%PDF-1.4\nthis is not a PDF at all\n");
  FFolder.Write("protected.pdf", Encrypted(FFolder.Read("base.pdf")));
  struct TCase {
    std::string Name;
    std::string Fields;
    std::string Base;
    std::string ClassName;
    std::string Message;
  };
  // The trailing slash makes the messages below name the file inside the folder.
  const std::string path = FFolder.Path().string() + "/";
  // Field errors count fields from 1 and name the member at fault. They add the field's name in
  // parentheses only when it has one. "1e300" is a number, but it is out of range.
  const TCase cases[] = {
      {"a missing base PDF", "[]", "missing.pdf", "EBasePdfError",
       "The base PDF \"" + path + "missing.pdf\" does not exist or cannot be read"},
      {"an empty base PDF", "[]", "empty.pdf", "EBasePdfError",
       "The base PDF \"" + path + "empty.pdf\" is empty"},
      {"a protected base PDF", "[]", "protected.pdf", "EBasePdfError",
       "The base PDF \"" + path + "protected.pdf\" is protected by a password"},
      {"a field that is not an object", "[42]", "base.pdf", "EConvertError",
       "coordinates field 1: not a JSON object"},
      {"a field without x", R"([{"name":"a","y":1}])", "base.pdf", "EConvertError",
       "coordinates field 1 (\"a\"): \"x\" is missing"},
      {"an x that is a text", R"([{"name":"a","x":"12","y":1}])", "base.pdf", "EConvertError",
       "coordinates field 1 (\"a\"): \"x\" is not a number"},
      {"a y far off the page", R"([{"x":1,"y":1e300}])", "base.pdf", "EConvertError",
       "coordinates field 1: \"y\" is out of range"},
      {"a size of 0", R"([{"name":"a","x":1,"y":1,"size":0}])", "base.pdf", "EConvertError",
       "coordinates field 1 (\"a\"): \"size\" is out of range"},
      {"a size that is a text", R"([{"name":"a","x":1,"y":1,"size":"big"}])", "base.pdf",
       "EConvertError", "coordinates field 1 (\"a\"): \"size\" is not a number"},
      {"coordinates that are not an array", R"({"name":"a","x":1,"y":1})", "base.pdf",
       "EConvertError", "the coordinates are not a JSON array of fields"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPDFGenerator generator;
    // Load results are not checked here, because the expected errors come from GenToStream.
    generator.LoadFields(c.Fields, true);
    generator.LoadValues(R"({"a":"x"})", true);
    generator.SetBasePDF(FFolder / c.Base);
    std::ostringstream out;
    try {
      generator.GenToStream(out);
      ADD_FAILURE() << "no error";
    } catch (const EServiceError& e) {
      EXPECT_EQ(e.ClassName(), c.ClassName);
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    // Every failure leaves the stream empty.
    EXPECT_EQ(out.str(), "");
  }
  // The damaged file's reason comes from the PDF reader; the file is named all the same.
  TPDFGenerator generator;
  generator.LoadFields("[]", true);
  generator.SetBasePDF(FFolder / "damaged.pdf");
  try {
    // GenToString fails the same way as GenToStream.
    generator.GenToString();
    ADD_FAILURE() << "no error";
  } catch (const EBasePdfError& e) {
    // Only the start of the message is fixed; the reader's reason follows the colon.
    EXPECT_TRUE(
        std::string(e.what()).starts_with("The base PDF \"" + path + "damaged.pdf\" is damaged: "))
        << e.what();
  }
}

TEST_F(TPdfGeneratorTest, AMissingCoordinatesFileIsAFileError) {
  TPDFGenerator generator;
  try {
    // Strict loading from a missing file throws EFOpenError naming the full path.
    generator.LoadCoordinatesFromFile(FFolder / "missing.json", true);
    ADD_FAILURE() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.ClassName(), "EFOpenError");
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + (FFolder / "missing.json").string() +
                                         "\". The system cannot find the file specified.");
  }
  FFolder.Write("fields.json", R"([{"name":"a","x":1,"y":2}])");
  // The same generator then loads an existing file, so the failed attempt left it usable.
  EXPECT_TRUE(generator.LoadCoordinatesFromFile(FFolder / "fields.json", true));
}

// A stream that refuses every byte.
class TFailingBuffer : public std::streambuf {
protected:
  // overflow returning eof and xsputn returning 0 make every write fail, so the stream sets its
  // bad state.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(TPdfGeneratorTest, AFailedSaveIsAnErrorNotAnEmptySuccess) {
  TPDFGenerator generator;
  generator.LoadFields(R"([{"name":"a","x":1,"y":2}])", true);
  generator.LoadValues("{}", true);
  generator.SetBasePDF(FFolder / "base.pdf");
  TFailingBuffer buffer;
  std::ostream failing(&buffer);
  // A save that writes nothing throws EPdfSaveError instead of returning true.
  EXPECT_THROW(generator.GenToStream(failing), EPdfSaveError);
  std::ostringstream out;
  // The same generator still produces a whole three-page document after the failed save.
  EXPECT_TRUE(generator.GenToStream(out)) << "the accepted twin";
  EXPECT_EQ(PdfPageCount(out.str()), 3);
  std::ostringstream again;
  EXPECT_TRUE(generator.GenToStream(again)) << "a second call gives a second whole document";
  // Equal word counts on page 1 show that the second call stamps the values once over the base,
  // not over the first output.
  EXPECT_EQ(PageWords(again.str(), 1).size(), PageWords(out.str(), 1).size());
}

} // namespace
} // namespace scrivana::test
