/*
 * End-to-end tests of the report designer, driven through the fixture's mouse, keyboard and dialog
 * helpers. Each test changes elements by dropping, dragging, arrow keys, actions or the property
 * editor. It then checks the document's bounds in millimetres and, where it matters, the box the
 * canvas shows. Most tests then walk undo and redo back through the same steps. One test saves
 * with Ctrl+S and prints the saved template through the service's reporter, checking that the
 * printed word lies in the box the canvas showed.
 */
#include "designer_fixture.h"
#include "qt_printers.h"
#include "reports/generic_reporter.h"
#include "reports/pdf_words.h"
#include "reports/report_engine.h"
#include "reports/report_template_format.h"
#include "workbench/report_designer.h"

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <cmath>

namespace scrivana::workbench::test {
namespace {

using reports::TBounds;
using reports::TDbText;

// Bounds are compared within a hundredth of a millimetre, which absorbs floating-point sums such
// as 10 + 0.1.
constexpr double Tolerance = 0.01; // mm

// Each of the four values is checked on its own, so a failure names the one that differs.
void ExpectBounds(const TBounds& got, const TBounds& wanted) {
  EXPECT_NEAR(got.X, wanted.X, Tolerance);
  EXPECT_NEAR(got.Y, wanted.Y, Tolerance);
  EXPECT_NEAR(got.W, wanted.W, Tolerance);
  EXPECT_NEAR(got.H, wanted.H, Tolerance);
}

// Prints the saved template as the service prints a posted form, and gives the words with
// their positions as pdftotext reads them.
std::vector<scrivana::test::TPdfWord> PrintSaved(const std::filesystem::path& templatesFolder,
                                                 const std::filesystem::path& definitionFile,
                                                 const TRawValuePairs& values) {
  const TFormDefinition definition = TFormDefinition::LoadFromFile(definitionFile);
  TCPContentForm content;
  // The form and the posted item carry the definition file's stem as their id, for example consent
  // for consent.xml.
  content.id = definitionFile.stem().string();
  TFormDataExchange item;
  item.Name = content.id;
  item.Data = values;
  // Patient and site details are left at their defaults; only the posted values are looked for in
  // the output.
  TExactPatientDetailsUK patient;
  TDentalServiceProviderDetails site;
  std::string pdf;
  TGenericReporter::CreatePDFReport(&item, &content, &definition, &site, &patient, templatesFolder,
                                    pdf);
  EXPECT_FALSE(pdf.empty()) << "no template found in " << templatesFolder;
  // An empty PDF is not parsed, and the caller then finds no words.
  return pdf.empty() ? std::vector<scrivana::test::TPdfWord>{} : scrivana::test::PdfWords(pdf);
}

TEST_F(TDesignerFixture, AFieldDroppedMovedResizedUndoneRedoneAndSavedPrintsWhereItWasShown) {
  const TElementRef first{TBandKind::Detail, 0};
  DropField("FormData", "Patient.lastName", TBandKind::Detail, {30.2, 20.2});
  ASSERT_EQ(Band(TBandKind::Detail).Elements.size(), 1u);
  const reports::TReportElement& dropped = Document().Element(first);
  ASSERT_TRUE(std::holds_alternative<TDbText>(dropped.Body));
  EXPECT_EQ(std::get<TDbText>(dropped.Body).Binding,
            (reports::TDataBinding{"FormData", "Patient.lastName"}));
  // The first data text is named after its kind, numbered from 1.
  EXPECT_EQ(dropped.Name, "dbText1");
  // Dropped on the 1-mm grid, at the size of a text.
  ExpectBounds(dropped.Bounds, {30, 20, 40, 5});

  // Moved by its middle 10 mm right and 5 mm down.
  DragMm(TBandKind::Detail, {50, 22.5}, TBandKind::Detail, {60, 27.5});
  // The box (30, 20, 40, 5) has its middle at (50, 22.5); dragging that point to (60, 27.5) shifts
  // the box by (10, 5).
  ExpectBounds(Document().Element(first).Bounds, {40, 25, 40, 5});
  // Resized by its bottom-right handle, just outside the corner: 20 mm wider, 3 mm taller.
  DragMm(TBandKind::Detail, {80.8, 30.8}, TBandKind::Detail, {100.8, 33.8});
  // The corner (80, 30) is dragged to (100, 33), so the width grows from 40 to 60 and the height
  // from 5 to 8, while the top-left stays at (40, 25).
  ExpectBounds(Document().Element(first).Bounds, {40, 25, 60, 8});
  // The canvas item shows the same box the document holds.
  EXPECT_EQ(Shown(first), QRectF(40, 25, 60, 8));

  // Each Ctrl+Z undoes one whole gesture: first the resize, then the move, then the drop.
  Key(Qt::Key_Z, Qt::ControlModifier);
  ExpectBounds(Document().Element(first).Bounds, {40, 25, 40, 5});
  Key(Qt::Key_Z, Qt::ControlModifier);
  ExpectBounds(Document().Element(first).Bounds, {30, 20, 40, 5});
  Key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(Band(TBandKind::Detail).Elements.empty());
  EXPECT_EQ(Scene().ItemAt(first), nullptr);
  // Undoing back to the state that was opened leaves the document unmodified.
  EXPECT_FALSE(Document().IsModified());
  // Ctrl+Shift+Z redoes the three gestures in order, ending at the resized box.
  for (int i = 0; i < 3; ++i)
    Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  ExpectBounds(Document().Element(first).Bounds, {40, 25, 60, 8});
  EXPECT_EQ(Shown(first), QRectF(40, 25, 60, 8));
  EXPECT_TRUE(Document().IsModified());

  // Ctrl+S on a new template asks where, proposing the form id followed by ".rtm" beside the
  // definition.
  QString proposed;
  // The script is armed before Ctrl+S, because the save dialog opens within Key's call.
  TModalScript script;
  script.Expect<QFileDialog>([&](QFileDialog* dialog) {
    // Reads the name the dialog proposes, then accepts it unchanged with Return.
    proposed = dialog->selectedFiles().value(0);
    QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
  });
  Key(Qt::Key_S, Qt::ControlModifier);
  ExpectScriptDone(script);
  EXPECT_EQ(proposed, Q(FFolder / "consent.rtm"));
  ASSERT_TRUE(std::filesystem::exists(FFolder / "consent.rtm"));
  EXPECT_EQ(Document().FileName(), FFolder / "consent.rtm");
  EXPECT_FALSE(Document().IsModified());
  // Reading the saved file back gives the same template the designer holds.
  EXPECT_EQ(reports::TReportTemplateFormat::ReadFile(FFolder / "consent.rtm"),
            Document().Template());

  // The service prints the posted value inside the box the canvas showed.
  const std::vector<scrivana::test::TPdfWord> words =
      PrintSaved(FFolder.Path(), FDefinition, {{"Patient.lastName", "Okonkwo-Barrett"}});
  // Exactly one word matches, so the value is printed once.
  const std::vector<scrivana::test::TPdfWord> found =
      scrivana::test::WordsNamed(words, "Okonkwo-Barrett");
  ASSERT_EQ(found.size(), 1u);
  // The band origins move the band-local box onto the page, where the engine places the detail
  // band.
  const reports::TBandOrigins origins = reports::TReportEngine::BandOrigins(Document().Template());
  const QRectF shown = Shown(first).translated(origins.Left, origins.DetailTop);
  // The left edges agree within half a millimetre, the word's top and bottom lie within 0.2 mm of
  // the box, and the word ends inside the box's right edge.
  EXPECT_NEAR(found[0].XMin, shown.left(), 0.5);
  EXPECT_GE(found[0].YMin, shown.top() - 0.2);
  EXPECT_LE(found[0].YMax, shown.bottom() + 0.2);
  EXPECT_LE(found[0].XMax, shown.right());
}

TEST_F(TDesignerFixture, ArrowKeysMoveAndResizeAndARunOfThemIsOneUndoStep) {
  const TElementRef ref{TBandKind::Detail, 0};
  DropField("FormData", "Visits", TBandKind::Detail, {10, 10});
  ExpectBounds(Document().Element(ref).Bounds, {10, 10, 40, 5});
  // Plain arrows move by 1 mm and Ctrl+arrow by 0.1 mm, so three Rights and one Ctrl+Down take
  // (10, 10) to (13, 10.1).
  for (int i = 0; i < 3; ++i)
    Key(Qt::Key_Right);
  Key(Qt::Key_Down, Qt::ControlModifier); // a tenth of a millimetre
  ExpectBounds(Document().Element(ref).Bounds, {13, 10.1, 40, 5});
  // Shift+arrows resize: two Shift+Rights widen the box by 2 mm to 42, and Shift+Up shortens it by
  // 1 mm to 4.
  Key(Qt::Key_Right, Qt::ShiftModifier);
  Key(Qt::Key_Right, Qt::ShiftModifier);
  Key(Qt::Key_Up, Qt::ShiftModifier);
  ExpectBounds(Document().Element(ref).Bounds, {13, 10.1, 42, 4});
  EXPECT_EQ(Shown(ref), QRectF(13, 10.1, 42, 4));

  // The run of resizes undoes as one step, then the run of moves, plain and Ctrl together, as
  // another.
  Key(Qt::Key_Z, Qt::ControlModifier);
  ExpectBounds(Document().Element(ref).Bounds, {13, 10.1, 40, 5});
  Key(Qt::Key_Z, Qt::ControlModifier);
  ExpectBounds(Document().Element(ref).Bounds, {10, 10, 40, 5});
  Key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(Band(TBandKind::Detail).Elements.empty());
}

TEST_F(TDesignerFixture, TheRubberBandSelectsAndAlignAndSameSizeFollowTheFirstSelected) {
  const double widths[] = {30, 20, 10};
  const QPointF places[] = {{10, 10}, {30, 20}, {60, 30}};
  // Each label is placed, which selects it, and then given its width through the property editor.
  for (int i = 0; i < 3; ++i) {
    Place(TElementKind::Label, TBandKind::Detail, places[i]);
    TypeProperty("Width", QString::number(widths[i]));
  }
  ASSERT_EQ(Band(TBandKind::Detail).Elements.size(), 3u);
  // From empty paper across the first two; the third is outside the band drawn.
  DragMm(TBandKind::Detail, {5, 5}, TBandKind::Detail, {45, 27});
  // The band from (5, 5) to (45, 27) encloses the labels at (10, 10, 30, 5) and (30, 20, 20, 5);
  // the third starts at (60, 30).
  EXPECT_EQ(Scene().SelectedRefs(), (TElementRefs{{TBandKind::Detail, 0}, {TBandKind::Detail, 1}}));
  // Ctrl+click at (62, 32), inside the third label, adds it to the selection and keeps the first
  // label first.
  Click(ViewPoint(TBandKind::Detail, {62, 32}), Qt::ControlModifier);
  ASSERT_EQ(Scene().SelectedRefs().size(), 3u);
  EXPECT_EQ(Scene().SelectedRefs().front(), (TElementRef{TBandKind::Detail, 0}));

  // Both actions follow the first selected label: every x becomes 10 and every width 30, while
  // each y stays as it was.
  Designer().Action("alignLeft")->trigger();
  Designer().Action("sameWidth")->trigger();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ExpectBounds(Document().Element({TBandKind::Detail, i}).Bounds, {10, places[i].y(), 30, 5});
  }
  // Two undos revert the two actions, each of which changed all three labels as one step.
  Key(Qt::Key_Z, Qt::ControlModifier);
  Key(Qt::Key_Z, Qt::ControlModifier);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ExpectBounds(Document().Element({TBandKind::Detail, i}).Bounds,
                 {places[i].x(), places[i].y(), widths[i], 5});
  }
}

TEST_F(TDesignerFixture, CopyPasteAndDeleteWithTheUsualKeys) {
  DropField("FormData", "Patient.lastName", TBandKind::Detail, {10, 10});
  Key(Qt::Key_C, Qt::ControlModifier);
  Key(Qt::Key_V, Qt::ControlModifier);
  Key(Qt::Key_V, Qt::ControlModifier);
  const auto& elements = Band(TBandKind::Detail).Elements;
  ASSERT_EQ(elements.size(), 3u);
  const char* names[] = {"dbText1", "dbText2", "dbText3"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(elements[i].Name, names[i]);
    EXPECT_EQ(std::get<TDbText>(elements[i].Body).Binding.Field, "Patient.lastName");
    // Each copy lands beside the one before, not over it.
    ExpectBounds(elements[i].Bounds, {10.0 + 2 * i, 10.0 + 2 * i, 40, 5});
  }
  // Only the last pasted copy is selected, so Delete removes it, and Ctrl+Z restores it at index 2
  // and selects it again.
  EXPECT_EQ(Scene().SelectedRefs(), (TElementRefs{{TBandKind::Detail, 2}}));
  Key(Qt::Key_Delete);
  EXPECT_EQ(Band(TBandKind::Detail).Elements.size(), 2u);
  Key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Band(TBandKind::Detail).Elements.size(), 3u);
  EXPECT_EQ(Scene().SelectedRefs(), (TElementRefs{{TBandKind::Detail, 2}}));
}

TEST_F(TDesignerFixture, BandBarsChangeHeightsAndElementsMoveBetweenBands) {
  const double detailHeight = Band(TBandKind::Detail).Height;
  const double footerTop = Scene().BandTop(TBandKind::Footer);
  // The detail band's bar, dragged 100 mm up.
  const double bar =
      Scene().BandTop(TBandKind::Detail) + detailHeight + TDesignScene::BarHeight / 2;
  // Brings into view both the bar and the point 100 mm above it, so both ends of the drag map into
  // the viewport.
  View().ensureVisible(QRectF(50, bar - 100, 1, 101), 10, 10);
  Drag(View().mapFromScene(QPointF(50, bar)), View().mapFromScene(QPointF(50, bar - 100)));
  // The new height lands on a whole millimetre: detailHeight − 100, rounded.
  EXPECT_NEAR(Band(TBandKind::Detail).Height, std::round(detailHeight - 100), Tolerance);
  // The footer moves up by exactly what the detail band lost.
  EXPECT_NEAR(Scene().BandTop(TBandKind::Footer),
              footerTop - (detailHeight - Band(TBandKind::Detail).Height), Tolerance);

  // A box dragged from the detail band down onto the footer belongs to the footer.
  DropField("FormData", "Agreed", TBandKind::Detail, {20, 20});
  ASSERT_EQ(Band(TBandKind::Detail).Elements.size(), 1u);
  // The next drag goes through the view's mapping at half scale, and DragMm brings both of its
  // ends into sight.
  View().SetZoom(0.5);
  DragMm(TBandKind::Detail, {22, 22}, TBandKind::Footer, {42, 4});
  EXPECT_TRUE(Band(TBandKind::Detail).Elements.empty());
  ASSERT_EQ(Band(TBandKind::Footer).Elements.size(), 1u);
  // The box's middle, (22, 22) in the detail band, lands at (42, 4) in the footer, so its 4-by-4
  // box starts at (40, 2).
  ExpectBounds(Band(TBandKind::Footer).Elements[0].Bounds, {40, 2, 4, 4});
  EXPECT_EQ(Scene().SelectedRefs(), (TElementRefs{{TBandKind::Footer, 0}}));

  // The move across bands undoes as one step; the next two undos remove the drop and the bar drag.
  Key(Qt::Key_Z, Qt::ControlModifier);
  ASSERT_EQ(Band(TBandKind::Detail).Elements.size(), 1u);
  EXPECT_TRUE(Band(TBandKind::Footer).Elements.empty());
  Key(Qt::Key_Z, Qt::ControlModifier);
  Key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_NEAR(Band(TBandKind::Detail).Height, detailHeight, Tolerance);
}

TEST_F(TDesignerFixture, EachColumnBecomesTheElementForItsKind) {
  struct TCase {
    const char* pipeline;
    const char* field;
    std::string_view typeName;
  };
  const TCase cases[] = {{"FormData", "Patient.lastName", "dbText"},
                         {"FormData", "Agreed", "dbCheckBox"},
                         {"FormData", "Notes", "dbMemo"},
                         {"FormData", "SignedOn", "dbText"},
                         {"PatientData", "homeAddress", "dbMemo"},
                         {"PatientData", "NhsNumber", "dbText"},
                         {"SiteDetailsData", "PracticeName", "dbText"}};
  // Drops go 20 mm apart down the detail band.
  double y = 2;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.field);
    DropField(c.pipeline, c.field, TBandKind::Detail, {2, y});
    const reports::TReportElement& element = Band(TBandKind::Detail).Elements.back();
    // The kind follows the column: Agreed gives a check box, Notes and homeAddress give a memo,
    // and the other columns give a text.
    EXPECT_EQ(reports::ElementTypeName(element.Body), c.typeName);
    y += 20;
  }
}

TEST_F(TDesignerFixture, ThePropertyEditorChangesEverySelectedElementAndRefusesWhatCannotBeSaved) {
  Place(TElementKind::Label, TBandKind::Detail, {10, 10});
  Place(TElementKind::Label, TBandKind::Detail, {10, 30});
  // Ctrl+A selects both labels, so each typed property goes to both.
  Key(Qt::Key_A, Qt::ControlModifier);
  TypeProperty("X", "25.5");
  TypeProperty("Text", "Signed");
  for (int i = 0; i < 2; ++i) {
    const reports::TReportElement& element = Band(TBandKind::Detail).Elements[i];
    EXPECT_EQ(element.Bounds.X, 25.5);
    EXPECT_EQ(std::get<reports::TLabel>(element.Body).Text, "Signed");
  }
  // Undo reverts only the last edit, the text, back to the new label's Label, while X stays at
  // 25.5.
  Key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(std::get<reports::TLabel>(Band(TBandKind::Detail).Elements[1].Body).Text, "Label");
  EXPECT_EQ(Band(TBandKind::Detail).Elements[1].Bounds.X, 25.5);

  Place(TElementKind::RichText, TBandKind::Detail, {10, 50});
  const std::string before =
      std::get<reports::TRichText>(Band(TBandKind::Detail).Elements[2].Body).Html;
  QString refusal;
  // A value that cannot be saved raises a message box, which the script reads and accepts with
  // Return.
  TModalScript script;
  script.Expect<QMessageBox>([&](QMessageBox* box) {
    refusal = box->text();
    QTest::keyClick(box, Qt::Key_Return);
  });
  TypeProperty("Rich text", "<b>not closed");
  ExpectScriptDone(script);
  EXPECT_TRUE(refusal.startsWith("This Rich text cannot be saved in a template: <richText>: "))
      << refusal.toStdString();
  // The refused HTML leaves the element's HTML as it was.
  EXPECT_EQ(std::get<reports::TRichText>(Band(TBandKind::Detail).Elements[2].Body).Html, before);
}

} // namespace
} // namespace scrivana::workbench::test
