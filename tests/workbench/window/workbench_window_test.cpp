/*
 * Screenshot tests of the workbench window as a real display server shows it. TWorkbenchWindowTest
 * opens the demo's MedicalHistory definition in the source tree, where the designer finds and
 * loads the demo template. TNewTemplateWindowTest copies only the definition into an empty folder,
 * so the designer starts with no template. One test lays out a whole page through the same
 * placing, typing and clicking a user would do, then checks the element counts and heading format.
 * The other selects a data-bound text, grabs the window and its preview, checks that neither is
 * blank, and closes the preview with Escape.
 */
#include "workbench/designer_fixture.h"
#include "workbench/property_editor.h"
#include "workbench/qt_printers.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <cstdlib>

// Runs under Xvfb with the xcb platform: the window as a real X server shows it.
namespace scrivana::workbench::test {
namespace {

const std::filesystem::path kDemoExchange =
    std::filesystem::path(SCRIVANA_SOURCE_DIR) / "demo/exchange";
const std::filesystem::path kDemoDefinition = kDemoExchange / "FormDefs/MedicalHistory.xml";
const std::filesystem::path kDemoTemplate = kDemoExchange / "FormTpls/MedicalHistory.rtm";

// An unset or empty SCRIVANA_SCREENSHOT_DIR falls back to the build directory.
std::filesystem::path ScreenshotFolder() {
  const char* folder = std::getenv("SCRIVANA_SCREENSHOT_DIR");
  return folder != nullptr && *folder != '\0' ? std::filesystem::path(folder)
                                              : std::filesystem::path(SCRIVANA_BINARY_DIR);
}

// The pixels as the X server has them, not as Qt painted them for itself.
QImage Grab(QWidget& widget) {
  return widget.screen()->grabWindow(widget.winId()).toImage();
}

// Samples every third pixel in each direction and counts the distinct colours. An 869 by 661 grab
// gives 290 by 221 samples, and a blank window yields only a handful of colours.
int DistinctColours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3)
      colours.insert(image.pixel(x, y));
  return colours.size();
}

// The demo's definition in its exchange folder, where the designer opens the demo's template.
class TWorkbenchWindowTest : public TDesignerFixture {
protected:
  void SetUp() override { OpenOn(kDemoDefinition); }

  // Places a label, then types its text and width. A positive size also sets the font size and a
  // height of half that size: 16 gives a height of 8. Settle runs after all the edits so the next
  // placement sees the settled scene.
  void AddLabel(TBandKind band, QPointF at, const QString& text, double width, bool bold = false,
                double size = 0) {
    Place(TElementKind::Label, band, at);
    TypeProperty(QStringLiteral("Text"), text);
    TypeProperty(QStringLiteral("Width"), QString::number(width));
    if (size > 0) {
      TypeProperty(QStringLiteral("Font size"), QString::number(size));
      TypeProperty(QStringLiteral("Height"), QString::number(size * 0.5));
    }
    if (bold) {
      // On the box itself, at the left of the editor's row.
      QWidget* box = Designer().PropertyEditor().Editor(QStringLiteral("Bold"));
      QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    }
    Settle();
  }

  // A width of 0 keeps the width the drop gives. The default pipeline is FormData; the practice
  // name comes from SiteDetailsData instead.
  void AddField(const QString& field, TBandKind band, QPointF at, double width = 0,
                const QString& pipeline = QStringLiteral("FormData")) {
    DropField(pipeline, field, band, at);
    if (width > 0)
      TypeProperty(QStringLiteral("Width"), QString::number(width));
  }

  // A page a clinic would recognise: the practice, the patient's details, a few conditions.
  void LayOutThePage() {
    // The header gets the heading, the practice field and a rule: 3 elements. The detail band gets
    // 4 labels, 6 patient fields, the round rect, its heading, and 4 fields with 4 labels: 20 in
    // all. The footer gets 1. These are the counts checked below.
    AddLabel(TBandKind::Header, {0, 3}, QStringLiteral("Medical history questionnaire"), 110, true,
             16);
    AddField(QStringLiteral("PracticeName"), TBandKind::Header, {130, 4}, 67,
             QStringLiteral("SiteDetailsData"));
    Place(TElementKind::Line, TBandKind::Header, {0, 15});
    TypeProperty(QStringLiteral("Width"), QStringLiteral("197"));

    AddLabel(TBandKind::Detail, {0, 2}, QStringLiteral("Your details"), 60, true, 12);
    AddLabel(TBandKind::Detail, {0, 11}, QStringLiteral("Name"), 28);
    AddField(QStringLiteral("Patient.Title"), TBandKind::Detail, {30, 11}, 12);
    AddField(QStringLiteral("Patient.firstName"), TBandKind::Detail, {44, 11}, 40);
    AddField(QStringLiteral("Patient.lastName"), TBandKind::Detail, {86, 11}, 50);
    AddLabel(TBandKind::Detail, {0, 18}, QStringLiteral("Date of birth"), 28);
    AddField(QStringLiteral("Patient.dob"), TBandKind::Detail, {30, 18}, 30);
    AddLabel(TBandKind::Detail, {0, 25}, QStringLiteral("Address"), 28);
    AddField(QStringLiteral("Patient.homeAddress.1"), TBandKind::Detail, {30, 25}, 80);
    AddField(QStringLiteral("Patient.homeAddress.2"), TBandKind::Detail, {30, 31}, 80);

    Place(TElementKind::RoundRect, TBandKind::Detail, {0, 41});
    TypeProperty(QStringLiteral("Width"), QStringLiteral("197"));
    TypeProperty(QStringLiteral("Height"), QStringLiteral("34"));
    AddLabel(TBandKind::Detail, {3, 43}, QStringLiteral("Medical conditions"), 80, true, 12);
    const char* conditions[][2] = {
        {"UnderDoctorCare", "Under the care of a doctor or hospital"},
        {"HeartCondition", "Heart problems, angina or high blood pressure"},
        {"BleedingDisorder", "Bleeding problems or bruising easily"},
        {"Diabetes", "Diabetes"}};
    // Condition rows sit at 51, 57, 63 and 69, all inside the round rect, which spans 41 to 75.
    // Each label sits half a unit above its field.
    double y = 51;
    for (const auto& [field, title] : conditions) {
      AddField(QString::fromUtf8(field), TBandKind::Detail, {4, y});
      AddLabel(TBandKind::Detail, {10, y - 0.5}, QString::fromUtf8(title), 120);
      y += 6;
    }
    AddLabel(TBandKind::Footer, {0, 2}, QStringLiteral("Please tell us about any change."), 100);
  }
};

// The demo's definition on its own, without a template yet.
class TNewTemplateWindowTest : public TWorkbenchWindowTest {
protected:
  void SetUp() override {
    // Only the definition is copied, not a FormTpls folder, so no template is found and the
    // document has no file name.
    std::filesystem::copy_file(kDemoDefinition, FFolder.Path() / kDemoDefinition.filename());
    OpenOn(FFolder.Path() / kDemoDefinition.filename());
  }
};

TEST_F(TNewTemplateWindowTest, APageLaidOutByHandUnderARealXServer) {
  QWindow* window = FWindow->windowHandle();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(),
            "Template Desginer - " + Q(FFolder.Path() / kDemoDefinition.filename()));
  EXPECT_TRUE(Document().FileName().empty());
  // The platform window's geometry, not just the widget's, must be the designer's fixed 869 by
  // 661.
  EXPECT_EQ(window->geometry().size(), QSize(869, 661));

  LayOutThePage();
  EXPECT_EQ(Band(TBandKind::Header).Elements.size(), 3u);
  EXPECT_EQ(Band(TBandKind::Detail).Elements.size(), 20u);
  EXPECT_EQ(Band(TBandKind::Footer).Elements.size(), 1u);
  // std::get requires the first header element to be a label; elements keep placement order, so
  // the heading comes first.
  const auto& heading = std::get<reports::TLabel>(Band(TBandKind::Header).Elements[0].Body);
  EXPECT_EQ(heading.Text, "Medical history questionnaire");
  EXPECT_TRUE(heading.Format.Font.Bold);
  EXPECT_EQ(heading.Format.Font.Size, 16);
  const QImage shot = Grab(*FWindow);
  EXPECT_EQ(shot.size(), QSize(869, 661));
  EXPECT_TRUE(
      shot.save(QString::fromStdString((ScreenshotFolder() / "workbench-by-hand.png").string())));
}

// The demo's own template of the form, opened in the designer: the screenshots of the README.
TEST_F(TWorkbenchWindowTest, TheDemoTemplateInTheDesignerAndItsPreview) {
  // Opening the definition inside the demo exchange folder is what makes the designer load the
  // demo template.
  EXPECT_EQ(Document().FileName(), kDemoTemplate);
  EXPECT_FALSE(Band(TBandKind::Detail).Elements.empty());
  Designer().Action(QStringLiteral("zoomWidth"))->trigger();
  // A bound text of the patient's details, so that the property editor shows a field's
  // attributes.
  const auto& detail = Band(TBandKind::Detail).Elements;
  // Selects the first data-bound text in the detail band and stops there.
  for (int i = 0; i < static_cast<int>(detail.size()); ++i)
    if (std::holds_alternative<reports::TDbText>(detail[i].Body)) {
      Scene().SelectRefs({{TBandKind::Detail, i}});
      break;
    }
  ASSERT_EQ(Scene().SelectedRefs().size(), 1u);
  // Forces the property editor to show the selection before the grab, rather than waiting for a
  // deferred update.
  Designer().PropertyEditor().UpdateNow();
  View().verticalScrollBar()->setValue(View().verticalScrollBar()->minimum());
  Settle();
  // Gives the display server time to show the repainted window before its pixels are read.
  QTest::qWait(200);
  const QImage shot = Grab(*FWindow);
  EXPECT_EQ(shot.size(), QSize(869, 661));
  // Fewer than 50 sampled colours is taken as an empty window.
  EXPECT_GT(DistinctColours(shot), 50) << "the window looks empty";
  EXPECT_TRUE(shot.save(QString::fromStdString((ScreenshotFolder() / "workbench.png").string())));

  Designer().ShowPreview();
  // The preview dialog exists only after ShowPreview.
  QDialog* preview = Designer().PreviewWindow();
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
  QTest::qWait(200);
  const QImage previewShot = Grab(*preview);
  EXPECT_GT(DistinctColours(previewShot), 20) << "the preview looks empty";
  EXPECT_TRUE(previewShot.save(
      QString::fromStdString((ScreenshotFolder() / "workbench-preview.png").string())));

  // The preview has the keyboard: Escape, wherever the focus is in it, closes it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(preview));
  // Escape is sent to whichever widget inside the preview holds the focus, not to the dialog
  // itself.
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  QTest::keyClick(focused, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !preview->isVisible(); }, 2000));
}

} // namespace
} // namespace scrivana::workbench::test
