/*
 * Checks the report template text format from both sides: what Write produces must Read back equal
 * and rewrite to identical text, and what Read refuses must throw EReportTemplateError with a
 * fixed message. FullTemplate builds one template that exercises every element kind, and both the
 * string and the file round-trip tests use it. Hand-written XML checks how missing attributes fall
 * back to defaults. Table-driven cases pair each bad input with a near-identical accepted one.
 * Messages carry the source name passed to Read, a location, the element and a reason, and must
 * never echo the content of a file that is not a template.
 */
#include "reports/report_template_format.h"
#include "reports/test_images.h"
#include "support/temp_folder.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace scrivana::reports {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every kind of element, every member away from its default.
TReportTemplate FullTemplate() {
  // The page, all three bands and every element body variant get values away from their defaults,
  // so a member that Write skips or Read drops breaks the equality in the round-trip tests.
  TReportTemplate t;
  // A custom size makes CustomWidth and CustomHeight part of the written page; the refusal cases
  // show the reader rejects width and height with any other size.
  t.Page.Size = TPaperSize::Custom;
  t.Page.CustomWidth = 100.5;
  t.Page.CustomHeight = 150.25;
  t.Page.Orientation = TOrientation::Landscape;
  t.Page.MarginLeft = 1.1;
  t.Page.MarginTop = 2.2;
  t.Page.MarginRight = 3.3;
  t.Page.MarginBottom = 0.1 + 0.2; // not exactly 0.3: the writer must keep every bit

  TTextFormat format;
  // One non-default format is shared by several text-bearing elements, so a TTextFormat field lost
  // on any of them shows up as an inequality.
  format.Font = TFont{"Liberation Serif", 8.5, true, true, true};
  format.Colour = TColour{0x0b, 0x3d, 0x66};
  format.Alignment = TAlignment::Right;
  format.WordWrap = true;

  t.Header.Height = 24;
  t.Header.Elements.push_back(
      {"title", {4, 1.5, 100, 8}, TLabel{"Consent & <form>\nline 2", format}});
  t.Header.Elements.push_back(
      {"",
       {0, 0, 30, 15},
       TImage{TImageType::Png, test::MakePng(4, 2, 0xff0000, 0x00ff00), false}});
  // A fractional height, the same one the hand-written test reads, checks that decimals survive
  // the trip.
  t.Detail.Height = 195.792;
  t.Detail.Elements.push_back({"lastName",
                               {40, 15, 80, 6},
                               TDbText{{"PatientData", "lastName"}, "dd/MM/yyyy", true, format}});
  t.Detail.Elements.push_back({"notes", {0, 48, 120, 30}, TDbMemo{{"FormData", "Notes"}, format}});
  t.Detail.Elements.push_back(
      {"consent",
       {40, 31, 8, 8},
       TDbCheckBox{{"FormData", "consent"}, "S", true, TColour{1, 2, 3}, 0.25}});
  t.Detail.Elements.push_back({"", {125, 48, 8, 8}, TCheckBox{true, true, TColour{4, 5, 6}, 0.3}});
  t.Detail.Elements.push_back(
      {"panel",
       {0, 12, 180, 30},
       TShape{TShapeKind::RoundRect, TColour{0xee, 0xf5, 0xfb}, std::nullopt, 0.5, 3}});
  // A line shape with zero height, no fill and a default-constructed stroke colour covers the
  // empty-optional and zero-size cases.
  t.Detail.Elements.push_back(
      {"", {0, 80, 180, 0}, TShape{TShapeKind::Line, std::nullopt, TColour{}, 0.35, 0}});
  t.Detail.Elements.push_back(
      {"photo",
       {150, 0, 20, 25},
       TImage{TImageType::Jpeg, test::MakeJpeg(8, 8, 0x112233, 0x445566), true}});
  // The markup uses only tags the reader accepts, with the font color in #rrggbb form, so it
  // passes the rich-text checks and must come back unchanged.
  t.Detail.Elements.push_back(
      {"wording",
       {0, 85, 180, 20},
       TRichText{"I <b>consent</b> to <font color=\"#ff0000\" size=\"12\">x</font><br/>", format}});
  // A label whose text is only spaces must read back equal, so whitespace content is kept rather
  // than trimmed.
  t.Detail.Elements.push_back({"blank", {1, 2, 3, 4}, TLabel{"   ", TTextFormat{}}});
  t.Footer.Height = 8;
  // The negative x must read back, so a negative x is accepted even though the refusal cases
  // reject a negative w.
  t.Footer.Elements.push_back({"", {-2, 0, 50, 5}, TLabel{"Page footer", TTextFormat{}}});
  return t;
}

TEST(ReportTemplateFormatTest, WhatTheWriterWritesReadsBackEqual) {
  const TReportTemplate original = FullTemplate();
  // The written text is checked twice: the read-back template must equal the original, and writing
  // it again must give the same text, so output depends only on the template.
  const std::string text = TReportTemplateFormat::Write(original);
  const TReportTemplate read = TReportTemplateFormat::Read(text);
  // The written text is printed on failure so the mismatching attribute can be found.
  EXPECT_TRUE(read == original) << text;
  EXPECT_EQ(TReportTemplateFormat::Write(read), text);

  // A template with nothing but defaults, and one with empty bands, round-trips as well.
  for (const TReportTemplate& plain : {TReportTemplate{}, [] {
                                         TReportTemplate t;
                                         t.Detail.Height = 10;
                                         return t;
                                       }()}) {
    EXPECT_TRUE(TReportTemplateFormat::Read(TReportTemplateFormat::Write(plain)) == plain);
  }
}

TEST(ReportTemplateFormatTest, AFileRoundTripsThroughTheDisk) {
  test::TTempFolder folder;
  const TReportTemplate original = FullTemplate();
  // WriteFile and ReadFile add the file layer on top of the string round trip, using the same path
  // for both.
  TReportTemplateFormat::WriteFile(original, folder / "consent.rtm");
  EXPECT_TRUE(TReportTemplateFormat::ReadFile(folder / "consent.rtm") == original);
}

TEST(ReportTemplateFormatTest, AHandWrittenTemplateReadsWithItsDefaults) {
  // The text leaves out many attributes and the header band entirely, so each assertion below
  // checks a default that the reader fills in.
  const TReportTemplate t = TReportTemplateFormat::Read(R"(<?xml version="1.0"?>
<reportTemplate xmlns="urn:scrivana:report-template" formatVersion="1" units="mm">
  <!-- designed by hand -->
  <page size="A4" orientation="landscape" marginLeft="10" marginTop="6.35" marginRight="6.35" marginBottom="6.35"/>
  <band type="detail" height="195.792">
    <label x="4" y="15" w="35" h="6" font="Liberation Sans" size="10" style="bold">Patient name:</label>
    <dbText x="40" y="15" w="80" h="6" pipeline="PatientData" field="lastName" displayFormat=""/>
    <shape kind="roundRect" x="0" y="12" w="180" h="30" radius="3" fill="#EEF5FB" stroke="#0b3d66" strokeWidth="0.35"/>
    <richText x="0" y="85" w="180" h="20"><![CDATA[I <b>consent</b> ...]]></richText>
  </band>
</reportTemplate>)");
  EXPECT_EQ(t.Page.Size, TPaperSize::A4);
  // With landscape orientation the A4 sizes come back swapped: width 297 and height 210.
  EXPECT_DOUBLE_EQ(t.Page.PageWidth(), 297);
  EXPECT_DOUBLE_EQ(t.Page.PageHeight(), 210);
  EXPECT_DOUBLE_EQ(t.Page.MarginLeft, 10);
  // A band absent from the text reads as a default, empty band.
  EXPECT_EQ(t.Header, TReportBand{});
  ASSERT_EQ(t.Detail.Elements.size(), 4u);

  const TLabel& label = std::get<TLabel>(t.Detail.Elements[0].Body);
  EXPECT_EQ(label.Text, "Patient name:");
  EXPECT_TRUE(label.Format.Font.Bold);
  EXPECT_FALSE(label.Format.Font.Italic);
  // A label without wordWrap reads with wrapping off, while the rich text below reads with it on,
  // so the default differs by element kind.
  EXPECT_FALSE(label.Format.WordWrap);
  EXPECT_EQ(t.Detail.Elements[0].Bounds, (TBounds{4, 15, 35, 6}));

  const TDbText& text = std::get<TDbText>(t.Detail.Elements[1].Body);
  EXPECT_EQ(text.Binding, (TDataBinding{"PatientData", "lastName"}));
  // No font attributes are given and displayFormat is empty, so the format equals a default
  // TTextFormat.
  EXPECT_EQ(text.Format, TTextFormat{});

  const TShape& shape = std::get<TShape>(t.Detail.Elements[2].Body);
  // Hex colours read regardless of case: the fill is written in upper case and the stroke in lower
  // case.
  EXPECT_EQ(shape.Fill, (TColour{0xee, 0xf5, 0xfb}));
  EXPECT_EQ(shape.Stroke, (TColour{0x0b, 0x3d, 0x66}));

  const TRichText& rich = std::get<TRichText>(t.Detail.Elements[3].Body);
  // The CDATA content becomes Html verbatim, its markup kept as text.
  EXPECT_EQ(rich.Html, "I <b>consent</b> ...");
  EXPECT_TRUE(rich.Format.WordWrap);
}

// Each refusal names the line and the element; each comes with an accepted twin, so the test
// shows the rule refused it, not a typo in the case.
TEST(ReportTemplateFormatTest, RefusesWhatItCannotRead) {
  const std::string png = test::MakePng(2, 2, 0, 0);
  // The PNG bytes are base64-encoded so image cases carry valid data; GLib returns a newly
  // allocated string, which is copied into pngText before it is freed.
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
  const std::string pngText(base64);
  g_free(base64);

  struct TCase {
    std::string Inside; // in the detail band, on line 3
    // Differs from Inside only in the offending detail and must read without throwing.
    std::string Accepted;
    std::string Message;
  };
  // nested(n) wraps x in n <b> tags inside a richText CDATA block; nested(2) gives
  // <b><b>x</b></b>. 64 levels is accepted and 65 is refused.
  const auto nested = [](std::size_t depth) {
    std::string html;
    for (std::size_t i = 0; i < depth; ++i)
      html += "<b>";
    html += "x";
    for (std::size_t i = 0; i < depth; ++i)
      html += "</b>";
    return "<richText><![CDATA[" + html + "]]></richText>";
  };
  // Several pairs sit on a boundary: 65 against 64 nesting levels, w -1 against 0, size 0 against
  // 0.5, a five-digit colour against six digits. The JPEG case declares PNG bytes as JPEG, so the
  // decoded data is checked against the declared type. A newline after the base64 is accepted, a
  // trailing asterisk is not.
  const TCase cases[] = {
      // 100,000 levels once ran the reader off the stack.
      {nested(100000), nested(64),
       "line 3: <richText>: the rich text nests its tags deeper than 64 levels"},
      {nested(65), nested(64),
       "line 3: <richText>: the rich text nests its tags deeper than 64 levels"},
      {"<label x='1' colour='#12345'/>", "<label x='1' colour='#123456'/>",
       "line 3: <label>: colour is not a colour \"#rrggbb\""},
      {"<label x='1mm'/>", "<label x='1'/>", "line 3: <label>: x is not a number"},
      {"<label w='-1'/>", "<label w='0'/>", "line 3: <label>: w is outside 0 to 5000"},
      {"<label size='0'/>", "<label size='0.5'/>", "line 3: <label>: size is outside 0.5 to 1000"},
      {"<label align='center'/>", "<label align='centre'/>",
       "line 3: <label>: align is not one of \"left\", \"centre\", \"right\""},
      {"<label style='bold,italic'/>", "<label style='bold italic'/>",
       "line 3: <label>: style is not a list of \"bold\", \"italic\", \"underline\""},
      {"<label wordWrap='yes'/>", "<label wordWrap='true'/>",
       "line 3: <label>: wordWrap is not one of \"true\", \"false\""},
      {"<label colour='#000000' fill='#000000'/>", "<label colour='#000000'/>",
       "line 3: <label>: unknown attribute \"fill\""},
      {"<label><b>x</b></label>", "<label>x</label>",
       "line 3: <b>: unknown element inside <label>"},
      {"<dbText field='a'>text</dbText>", "<dbText field='a'/>",
       "line 3: <dbText>: holds text where none belongs"},
      {"<barcode x='1'/>", "<shape x='1'/>", "line 3: <barcode>: unknown element"},
      {"<shape kind='star'/>", "<shape kind='ellipse'/>",
       "line 3: <shape>: kind is not one of \"rect\", \"roundRect\", \"ellipse\", \"line\""},
      {"<image mime='image/gif'>" + pngText + "</image>",
       "<image mime='image/png'>" + pngText + "</image>",
       "line 3: <image>: mime is not one of \"image/png\", \"image/jpeg\""},
      {"<image mime='image/jpeg'>" + pngText + "</image>",
       "<image mime='image/png'>" + pngText + "</image>",
       "line 3: <image>: the image data is not a JPEG image"},
      {"<image mime='image/png'>" + pngText + "*</image>",
       "<image mime='image/png'>" + pngText + "\n</image>",
       "line 3: <image>: the image data is not base64"},
      {"<image encoding='hex'/>", "<image encoding='base64'/>",
       "line 3: <image>: encoding is not \"base64\""},
      {"<richText><![CDATA[<blink>x</blink>]]></richText>",
       "<richText><![CDATA[<u>x</u>]]></richText>",
       "line 3: <richText>: the rich text holds a tag outside <b>, <i>, <u>, <br/>, <p> and "
       "<font>"},
      {"<richText><![CDATA[<b>x]]></richText>", "<richText><![CDATA[<b>x</b>]]></richText>",
       "line 3: <richText>: the rich text is not well-formed"},
      {"<richText><![CDATA[<font color='red'>x</font>]]></richText>",
       "<richText><![CDATA[<font color='#ff0000'>x</font>]]></richText>",
       "line 3: <richText>: the rich text's font color is not \"#rrggbb\""},
  };
  // Wraps a case in a minimal valid document whose first two lines hold the root and the band, so
  // the case text always starts on the third line, where each error must be reported.
  const auto document = [](const std::string& inside) {
    return "<reportTemplate xmlns='urn:scrivana:report-template' formatVersion='1'>\n"
           "<band type='detail' height='10'>\n" +
           inside + "\n</band></reportTemplate>";
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Inside);
    // The accepted twin is read first, so a refusal below can only come from the difference
    // between the two inputs.
    EXPECT_NO_THROW(TReportTemplateFormat::Read(document(c.Accepted), "consent.rtm"));
    try {
      TReportTemplateFormat::Read(document(c.Inside), "consent.rtm");
      // Getting here means Read returned without throwing, which fails the case.
      ADD_FAILURE() << "accepted";
    } catch (const EReportTemplateError& error) {
      // Matched as a substring that starts at the source name passed to Read, so nothing before
      // the name is pinned.
      EXPECT_THAT(error.what(), HasSubstr("consent.rtm: " + c.Message));
      EXPECT_EQ(error.Line(), 3u);
      EXPECT_EQ(error.ClassName(), "EReportTemplateError");
    }
  }
}

TEST(ReportTemplateFormatTest, RefusesADocumentItCannotRead) {
  struct TCase {
    std::string Text;
    std::string Message;
  };
  // Here the whole message is compared exactly. A repeated page or band type is reported at the
  // line of its second occurrence, not the first.
  const TCase cases[] = {
      {"<reportTemplate xmlns='urn:scrivana:report-template' formatVersion='2'/>",
       "t.rtm: line 1: <reportTemplate>: formatVersion 2 is newer than this program reads (1)"},
      {"<reportTemplate xmlns='urn:scrivana:report-template'/>",
       "t.rtm: line 1: <reportTemplate>: formatVersion is missing"},
      {"<reportTemplate xmlns='urn:scrivana:report-template' formatVersion='1.0'/>",
       "t.rtm: line 1: <reportTemplate>: formatVersion is not a positive whole number"},
      {"<reportTemplate xmlns='urn:scrivana:report-template' formatVersion='1' units='pt'/>",
       "t.rtm: line 1: <reportTemplate>: units is not \"mm\""},
      {"<reportTemplate xmlns='urn:scrivana:report-template' formatVersion='1'>\n"
       "<band type='detail'/>\n<band type='detail'/></reportTemplate>",
       "t.rtm: line 3: <band>: the detail band is given twice"},
      {"<reportTemplate xmlns='urn:scrivana:report-template' formatVersion='1'>\n"
       "<band height='3'/></reportTemplate>",
       "t.rtm: line 2: <band>: type is missing"},
      {"<reportTemplate xmlns='urn:scrivana:report-template' formatVersion='1'>\n"
       "<page size='custom' width='100'/></reportTemplate>",
       "t.rtm: line 2: <page>: a custom size needs width and height"},
      {"<reportTemplate xmlns='urn:scrivana:report-template' formatVersion='1'>\n"
       "<page size='A4' width='100'/></reportTemplate>",
       "t.rtm: line 2: <page>: width and height are given only with size=\"custom\""},
      {"<reportTemplate xmlns='urn:scrivana:report-template' formatVersion='1'>\n"
       "<page/>\n<page/></reportTemplate>",
       "t.rtm: line 3: <page>: the page is given twice"},
      {"<reportTemplate xmlns='urn:scrivana:report-template' formatVersion='1'>\n"
       "<band type='detail'>stray text</band></reportTemplate>",
       "t.rtm: line 2: <band>: holds text where only elements belong"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      TReportTemplateFormat::Read(c.Text, "t.rtm");
      ADD_FAILURE() << "accepted";
    } catch (const EReportTemplateError& error) {
      EXPECT_EQ(std::string(error.what()), c.Message);
    }
  }
}

// A file named as a template may be anything; its content must not reach the message, which
// goes back to a client.
TEST(ReportTemplateFormatTest, AFileThatIsNotATemplateIsRefusedWithoutEchoingIt) {
  // Each text is something other than a readable template: foreign markup, a root without the
  // namespace, plain text, binary-looking text, an empty text and an unclosed root. All must give
  // the same generic refusal.
  const std::string cases[] = {
      "<credentials><password>hunter2-secret</password></credentials>",
      "<reportTemplate formatVersion='1'><secretValue/></reportTemplate>",
      "password=hunter2-secret\n",
      "%PDF-1.7 hunter2-secret",
      "",
      "<reportTemplate xmlns='urn:scrivana:report-template' formatVersion='1'>hunter2-secret",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    try {
      TReportTemplateFormat::Read(text, "FormTpls/consent.rtm");
      ADD_FAILURE() << "accepted";
    } catch (const EReportTemplateError& error) {
      // The message keeps the source name so the caller knows which file failed, while the checks
      // below forbid any fragment of the content from appearing.
      EXPECT_THAT(error.what(), HasSubstr("FormTpls/consent.rtm: "));
      EXPECT_THAT(error.what(), HasSubstr("not a report template"));
      EXPECT_THAT(error.what(), Not(HasSubstr("hunter2")));
      EXPECT_THAT(error.what(), Not(HasSubstr("secret")));
      EXPECT_THAT(error.what(), Not(HasSubstr("credentials")));
    }
  }
}

TEST(ReportTemplateFormatTest, AMissingFileIsAClearError) {
  test::TTempFolder folder;
  try {
    TReportTemplateFormat::ReadFile(folder / "none.rtm");
    ADD_FAILURE() << "accepted";
  } catch (const EReportTemplateError& error) {
    // A missing file is reported as the full path and a fixed reason, with no line, since nothing
    // was read.
    EXPECT_EQ(std::string(error.what()),
              (folder / "none.rtm").string() + ": the file does not exist");
  }
}

} // namespace
} // namespace scrivana::reports
