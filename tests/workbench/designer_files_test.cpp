/*
 * GoogleTest cases for how the template designer opens, saves, previews, exports and closes report
 * template files, driven through Qt. Each case lists the modal dialogs it expects in a
 * TModalScript, whose handlers answer them in that order, and then checks the script with
 * ExpectScriptDone. Files are made in a TTempFolder. Results are checked against the document, the
 * files on disk, or the words found in a rendered PDF. Most cases build on TDesignerFixture and
 * its window, FFolder and helpers such as DropField and Place.
 */
#include "designer_fixture.h"
#include "qt_printers.h"
#include "reports/pdf_words.h"
#include "reports/report_engine.h"
#include "reports/report_template_format.h"
#include "workbench/field_list.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

namespace scrivana::workbench::test {
namespace {

const std::filesystem::path kData = SCRIVANA_TEST_DATA_DIR;

// The names are sorted so that comparing them with an expected list does not depend on directory
// order.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ASSERT_NE returns only from this helper, so a missing button skips the click while the calling
// test goes on and is marked failed.
void ClickButton(QMessageBox* box, QMessageBox::StandardButton which) {
  QAbstractButton* button = box->button(which);
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

// A definition under a FormDefs folder maps to the sibling FormTpls folder, using the attribute as
// a relative name, or the definition's stem plus .rtm when the attribute is empty or would leave
// that folder.
TEST(DefaultTemplateFileTest, TheTemplateAttributeElseTheFormIdInTheTemplatesFolder) {
  struct TCase {
    std::filesystem::path definition;
    std::string_view attribute;
    std::optional<std::filesystem::path> expected;
  };
  const std::filesystem::path exchange = "/srv/exchange/FormDefs/consent.xml";
  const std::filesystem::path elsewhere = "/home/ann/forms/consent.xml";
  const TCase cases[] = {
      {exchange, "", "/srv/exchange/FormTpls/consent.rtm"},
      {exchange, "ConsentForm.rtm", "/srv/exchange/FormTpls/ConsentForm.rtm"},
      {exchange, "layouts/consent.rtm", "/srv/exchange/FormTpls/layouts/consent.rtm"},
      // A name that would leave the folder is not proposed; the form id is.
      {exchange, "../FormDefs/consent.rtm", "/srv/exchange/FormTpls/consent.rtm"},
      {exchange, "/etc/passwd", "/srv/exchange/FormTpls/consent.rtm"},
      // Outside an exchange folder the templates stay beside the definition.
      {elsewhere, "", "/home/ann/forms/consent.rtm"},
      {elsewhere, "ConsentForm.rtm", "/home/ann/forms/ConsentForm.rtm"},
  };
  for (const TCase& c : cases) {
    // SCOPED_TRACE names the case in any failure, since every case goes through the same
    // EXPECT_EQ.
    SCOPED_TRACE(c.definition.string() + " " + std::string(c.attribute));
    EXPECT_EQ(DefaultTemplateFile(c.definition, c.attribute), c.expected);
  }

  // A named template that is not there yet gives way to the form id's one that is.
  scrivana::test::TTempFolder folder;
  // Only the form id's template exists here, so the named ConsentForm.rtm gives way to it; once
  // ConsentForm.rtm is written below, it is chosen instead.
  folder.Write("exchange/FormTpls/consent.rtm", "");
  const std::filesystem::path definition = folder / "exchange/FormDefs/consent.xml";
  EXPECT_EQ(DefaultTemplateFile(definition, "ConsentForm.rtm"),
            folder / "exchange/FormTpls/consent.rtm");
  folder.Write("exchange/FormTpls/ConsentForm.rtm", "");
  EXPECT_EQ(DefaultTemplateFile(definition, "ConsentForm.rtm"),
            folder / "exchange/FormTpls/ConsentForm.rtm");
}

// The definition's template file, present at start, is opened; one that does not read is
// reported with where it failed and a new template is opened that is not tied to the file.
TEST(DesignerStartTest, TheDefaultTemplateIsOpenedWhenItReads) {
  // A template with one label, written in the file format, is the content that reads.
  reports::TReportTemplate saved = TTemplateDocument::NewTemplate();
  saved.Detail.Elements.push_back({"lblTitle", {1, 2, 30, 5}, reports::TLabel{"Consent", {}}});
  const std::string good = reports::TReportTemplateFormat::Write(saved);
  std::string newer = good;
  // 17 is the length of formatVersion="1", so exactly that attribute is replaced, producing a file
  // one version newer than the reader accepts.
  newer.replace(newer.find("formatVersion=\"1\""), 17, "formatVersion=\"2\"");
  struct TCase {
    std::string content;
    bool opens;
    QString message; // %1 the template's path
  };
  // Messages are compared with startsWith after %1 is filled in, so the parser's text after the
  // given prefix may vary, as it does for the unclosed tag.
  const TCase cases[] = {
      {good, true, ""},
      {newer, false,
       "The report template could not be opened: %1: line 2: <reportTemplate>: formatVersion 2 is "
       "newer than this program reads (1)"},
      {"<reportTemplate", false, "The report template could not be opened: %1: line 1: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 60));
    // Each case gets a fresh folder, so a file written by one case cannot affect the next.
    scrivana::test::TTempFolder folder;
    std::filesystem::copy_file(kData / "consent.xml", folder / "consent.xml");
    folder.Write("consent.rtm", c.content);
    TTemplateDesginer window;
    QString shown;
    // Expected order: choose the definition in the file dialog, accept the input dialog with
    // Return, and, only when the template fails to read, record the error box's text and dismiss
    // it.
    TModalScript script;
    script
        .Expect<QFileDialog>(
            [&](QFileDialog* dialog) { ChooseFile(dialog, Q(folder / "consent.xml")); })
        .Expect<QInputDialog>(
            [](QInputDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
    if (!c.opens)
      script.Expect<QMessageBox>([&](QMessageBox* box) {
        shown = box->text();
        QTest::keyClick(box, Qt::Key_Return);
      });
    ASSERT_TRUE(window.FormCreate());
    ExpectScriptDone(script);
    ASSERT_NE(window.Designer(), nullptr);
    const TTemplateDocument& document = window.Designer()->Document();
    if (c.opens) {
      EXPECT_EQ(document.FileName(), folder / "consent.rtm");
      EXPECT_EQ(document.Template(), saved);
    } else {
      EXPECT_TRUE(shown.startsWith(c.message.arg(Q(folder / "consent.rtm"))))
          << shown.toStdString();
      EXPECT_TRUE(document.FileName().empty());
      EXPECT_EQ(document.Template(), TTemplateDocument::NewTemplate());
      // A template that does not read is left on disk byte for byte.
      EXPECT_EQ(folder.Read("consent.rtm"), c.content);
    }
    // Whether it opened or not, the document starts out unmodified.
    EXPECT_FALSE(document.IsModified());
  }
}

TEST_F(TDesignerFixture, OpeningATemplateThatDoesNotReadKeepsTheWorkInTheWindow) {
  DropField("FormData", "Notes", TBandKind::Detail, {10, 10});
  ASSERT_TRUE(Designer().SaveTo(FFolder / "consent.rtm"));
  DropField("FormData", "Agreed", TBandKind::Detail, {10, 40});
  const reports::TReportTemplate work = Document().Template();
  FFolder.Write("damaged.rtm", "<reportTemplate xmlns=\"urn:scrivana:report-template\" "
                               "formatVersion=\"1\"><band type=\"detail\" height=\"x\"/>"
                               "</reportTemplate>");
  QString shown;
  TModalScript script;
  // Discard answers the question about unsaved changes, yet because the open then fails, the
  // changed template stays in the window, still modified and still tied to consent.rtm.
  script.Expect<QMessageBox>([](QMessageBox* box) { ClickButton(box, QMessageBox::Discard); })
      .Expect<QFileDialog>(
          [&](QFileDialog* dialog) { ChooseFile(dialog, Q(FFolder / "damaged.rtm")); })
      .Expect<QMessageBox>([&](QMessageBox* box) {
        shown = box->text();
        QTest::keyClick(box, Qt::Key_Return);
      });
  Designer().Action("open")->trigger();
  ExpectScriptDone(script);
  EXPECT_TRUE(shown.startsWith("The report template could not be opened: " +
                               Q(FFolder / "damaged.rtm") + ": line 1: <band>: "))
      << shown.toStdString();
  EXPECT_EQ(Document().Template(), work);
  EXPECT_EQ(Document().FileName(), FFolder / "consent.rtm");
  EXPECT_TRUE(Document().IsModified());
}

TEST_F(TDesignerFixture, ClosingAChangedTemplateAsksFirst) {
  DropField("FormData", "Notes", TBandKind::Detail, {10, 10});
  QString question;
  {
    TModalScript cancel;
    cancel.Expect<QMessageBox>([&](QMessageBox* box) {
      question = box->text();
      ClickButton(box, QMessageBox::Cancel);
    });
    // Cancel in the question makes close() return false and keeps the window shown.
    EXPECT_FALSE(FWindow->close());
    ExpectScriptDone(cancel);
  }
  EXPECT_EQ(question, "The report template has changed. Save the changes?");
  EXPECT_TRUE(FWindow->isVisible());
  EXPECT_TRUE(Document().IsModified());

  TModalScript save;
  // Save with no file name yet opens a file dialog, and Return in its name field accepts the
  // proposed name; reading the file back shows that name is consent.rtm in FFolder.
  save.Expect<QMessageBox>([](QMessageBox* box) { ClickButton(box, QMessageBox::Save); })
      .Expect<QFileDialog>([](QFileDialog* dialog) {
        QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")),
                        Qt::Key_Return);
      });
  EXPECT_TRUE(FWindow->close());
  ExpectScriptDone(save);
  EXPECT_FALSE(FWindow->isVisible());
  EXPECT_EQ(reports::TReportTemplateFormat::ReadFile(FFolder / "consent.rtm"),
            Document().Template());
}

TEST_F(TDesignerFixture, AFailedSaveSaysWhereAndLeavesNothingBehind) {
  DropField("FormData", "Notes", TBandKind::Detail, {10, 10});
  // A folder named taken.rtm makes writing a file at that path fail.
  std::filesystem::create_directory(FFolder / "taken.rtm");
  QString shown;
  TModalScript script;
  script.Expect<QMessageBox>([&](QMessageBox* box) {
    shown = box->text();
    QTest::keyClick(box, Qt::Key_Return);
  });
  EXPECT_FALSE(Designer().SaveTo(FFolder / "taken.rtm"));
  ExpectScriptDone(script);
  EXPECT_TRUE(shown.startsWith("The report template could not be saved to " +
                               Q(FFolder / "taken.rtm") + ": "))
      << shown.toStdString();
  EXPECT_TRUE(Document().IsModified());
  EXPECT_TRUE(Document().FileName().empty());
  // Only consent.xml and the blocking folder remain, so the failed save leaves no partial or
  // temporary file behind.
  EXPECT_EQ(FilesIn(FFolder.Path()), (std::vector<std::string>{"consent.xml", "taken.rtm"}));
}

TEST_F(TDesignerFixture, PreviewAndExportedPdfPrintTheSampleDataWhereTheCanvasShowsIt) {
  DropField("FormData", "Patient.lastName", TBandKind::Detail, {20, 30});
  TypeProperty("Width", "60");
  const QRectF shown = Shown({TBandKind::Detail, 0});

  Designer().ShowPreview();
  QDialog* preview = Designer().PreviewWindow();
  ASSERT_NE(preview, nullptr);
  // The preview image is a whole A4 page, 210 by 297 mm, at the preview's logical DPI; at 96 dpi
  // that is about 794 by 1123 pixels.
  const QPixmap page = preview->findChild<QLabel*>("PreviewImage")->pixmap();
  const double dpi = preview->logicalDpiX();
  EXPECT_NEAR(page.width(), 210 / 25.4 * dpi, 1);
  EXPECT_NEAR(page.height(), 297 / 25.4 * dpi, 1);
  preview->close();

  TModalScript script;
  QString proposed;
  script.Expect<QFileDialog>([&](QFileDialog* dialog) {
    // The proposed name is read before Return accepts it; it is the definition's stem with .pdf,
    // in the same folder.
    proposed = dialog->selectedFiles().value(0);
    QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
  });
  Designer().Action("exportPdf")->trigger();
  ExpectScriptDone(script);
  EXPECT_EQ(proposed, Q(FFolder / "consent.pdf"));
  const std::string pdf = FFolder.Read("consent.pdf");
  // QpdfProblems must report nothing for the exported file.
  EXPECT_EQ(scrivana::test::QpdfProblems(pdf), "");
  // The sample value of a text column: twenty X.
  const auto found =
      scrivana::test::WordsNamed(scrivana::test::PdfWords(pdf), "XXXXXXXXXXXXXXXXXXXX");
  ASSERT_EQ(found.size(), 1u);
  // BandOrigins gives where the detail band starts on the page; adding the canvas rectangle of the
  // field gives its page position, checked within 0.5 horizontally and 0.2 vertically.
  const reports::TBandOrigins origins = reports::TReportEngine::BandOrigins(Document().Template());
  EXPECT_NEAR(found[0].XMin, origins.Left + shown.left(), 0.5);
  EXPECT_GE(found[0].YMin, origins.DetailTop + shown.top() - 0.2);
  EXPECT_LE(found[0].YMax, origins.DetailTop + shown.bottom() + 0.2);
}

// A definition in a service's exchange folder: its template comes from the templates folder and
// dates print as the service prints them (its configuration's locale), not as this machine would.
class TExchangeFolderTest : public TDesignerFixture {
protected:
  void SetUp() override {
    reports::TReportTemplate saved = TTemplateDocument::NewTemplate();
    reports::TDbText signedOn;
    signedOn.Binding = {"FormData", "SignedOn"};
    saved.Detail.Elements.push_back({"txtSignedOn", {10, 10, 60, 6}, signedOn});
    FSaved = saved;
    // The service's configuration gives locale id 2057, the same id the test formats with below.
    FFolder.Write("scrivanalink.cfg", "Port=8080\r\nlocale=2057\r\n");
    FFolder.Write("exchange/FormDefs/consent.xml", scrivana::test::ReadFile(kData / "consent.xml"));
    FFolder.Write("exchange/FormTpls/consent.rtm", reports::TReportTemplateFormat::Write(saved));
    OpenOn(FFolder / "exchange/FormDefs/consent.xml");
  }
  reports::TReportTemplate FSaved;
};

TEST_F(TExchangeFolderTest, TheTemplateOfTheTemplatesFolderOpensAndDatesPrintInTheServicesLocale) {
  EXPECT_EQ(Document().FileName(), FFolder / "exchange/FormTpls/consent.rtm");
  EXPECT_EQ(Document().Template(), FSaved);

  const locale::TFormatSettings british = locale::TFormatSettings::OfLocaleId(2057);
  const double signedOn = FWindow->Reporter()->cds.FieldByName("SignedOn").AsDateTime().Days();
  const std::string wanted = locale::FormatDateTime(signedOn, british.ShortDatePattern, british);
  // If the locale's short date matched the M/d/yy pattern, the checks below could pass without the
  // configured locale having been applied.
  ASSERT_NE(wanted, locale::FormatDateTime(signedOn, "M/d/yy", british)) << "no test of the locale";
  const std::vector<scrivana::test::TPdfWord> words =
      scrivana::test::PdfWords(Designer().RenderPdf());
  EXPECT_EQ(scrivana::test::WordsNamed(words, wanted).size(), 1u) << wanted;

  // The field list shows the same text beside the column's name, the whole name in sight.
  TFieldList& list = Designer().FieldList();
  const QTreeWidgetItem* item = list.FindField("FormData", "SignedOn");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(1).toStdString(), wanted);
  const QTreeWidgetItem* longest = list.FindField("FormData", "Patient.lastName");
  ASSERT_NE(longest, nullptr);
  // The first column must be at least the longest shown name plus the indentation.
  EXPECT_GE(list.header()->sectionSize(0),
            list.fontMetrics().horizontalAdvance(longest->text(0)) + list.indentation());
  EXPECT_TRUE(longest->toolTip(0).contains("FormData.Patient.lastName"));
}

TEST_F(TDesignerFixture, FileQuitClosesTheWindowAfterAskingAboutChanges) {
  DropField("FormData", "Notes", TBandKind::Detail, {10, 10});
  ASSERT_TRUE(Document().IsModified());
  {
    TModalScript cancelled;
    cancelled.Expect<QMessageBox>([](QMessageBox* box) { ClickButton(box, QMessageBox::Cancel); });
    // Ctrl+Q reaches the same quit path, and Cancel in the changes question keeps the window open.
    Key(Qt::Key_Q, Qt::ControlModifier);
    ExpectScriptDone(cancelled);
  }
  EXPECT_TRUE(FWindow->isVisible());

  // The first menu in the menu bar is taken as the File menu, which must hold the quit action.
  const QList<QAction*> fileMenu = Designer().menuBar()->actions().constFirst()->menu()->actions();
  ASSERT_TRUE(fileMenu.contains(Designer().Action("quit")));
  {
    TModalScript discarded;
    discarded.Expect<QMessageBox>([](QMessageBox* box) { ClickButton(box, QMessageBox::Discard); });
    Designer().Action("quit")->trigger();
    ExpectScriptDone(discarded);
  }
  EXPECT_FALSE(FWindow->isVisible());
}

TEST_F(TDesignerFixture, AnImageIsPlacedFromAPictureFileAndAnythingElseIsRefused) {
  // 60 by 30 pixels is a 2:1 ratio, so an image that starts 30 wide is placed 30 / 2 = 15 tall.
  QImage picture(60, 30, QImage::Format_RGB32);
  picture.fill(QColor(11, 61, 102));
  ASSERT_TRUE(picture.save(Q(FFolder / "logo.png")));
  // A .png name with text inside, so the refusal must come from the content, not the extension.
  FFolder.Write("notes.png", "these are notes, not a picture");

  QString refusal;
  {
    TModalScript refused;
    refused
        .Expect<QFileDialog>(
            [&](QFileDialog* dialog) { ChooseFile(dialog, Q(FFolder / "notes.png")); })
        .Expect<QMessageBox>([&](QMessageBox* box) {
          refusal = box->text();
          QTest::keyClick(box, Qt::Key_Return);
        });
    Place(TElementKind::Image, TBandKind::Header, {5, 2});
    ExpectScriptDone(refused);
  }
  EXPECT_EQ(refusal, "The image file " + Q(FFolder / "notes.png") +
                         " cannot be used: it is not a PNG or JPEG image.");
  // A refused file places nothing in the band.
  EXPECT_TRUE(Band(TBandKind::Header).Elements.empty());

  TModalScript placed;
  placed.Expect<QFileDialog>(
      [&](QFileDialog* dialog) { ChooseFile(dialog, Q(FFolder / "logo.png")); });
  Place(TElementKind::Image, TBandKind::Header, {5, 2});
  ExpectScriptDone(placed);
  ASSERT_EQ(Band(TBandKind::Header).Elements.size(), 1u);
  const reports::TReportElement& element = Band(TBandKind::Header).Elements[0];
  const auto& image = std::get<reports::TImage>(element.Body);
  EXPECT_EQ(image.Type, reports::TImageType::Png);
  // The stored image data equals the file's bytes, so it is kept as read, not re-encoded.
  EXPECT_EQ(image.Data, FFolder.Read("logo.png"));
  // As wide as an image starts, as tall as the picture's proportions make it.
  EXPECT_EQ(element.Bounds.W, 30);
  EXPECT_EQ(element.Bounds.H, 15);
  // Saving and reading back the file must give the same template, image included.
  ASSERT_TRUE(Designer().SaveTo(FFolder / "consent.rtm"));
  EXPECT_EQ(reports::TReportTemplateFormat::ReadFile(FFolder / "consent.rtm"),
            Document().Template());
}

} // namespace
} // namespace scrivana::workbench::test
