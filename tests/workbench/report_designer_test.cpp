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

namespace scrivana::workbench::test {
namespace {

using reports::TBounds;
using reports::TDbText;

constexpr double Tolerance = 0.01; // mm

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
  content.id = definitionFile.stem().string();
  TFormDataExchange item;
  item.Name = content.id;
  item.Data = values;
  TExactPatientDetailsUK patient;
  TDentalServiceProviderDetails site;
  std::string pdf;
  TGenericReporter::CreatePDFReport(&item, &content, &definition, &site, &patient, templatesFolder,
                                    pdf);
  EXPECT_FALSE(pdf.empty()) << "no template found in " << templatesFolder;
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
  EXPECT_EQ(dropped.Name, "dbText1");
  // Dropped on the 1-mm grid, at the size of a text.
  ExpectBounds(dropped.Bounds, {30, 20, 40, 5});

  // Moved by its middle 10 mm right and 5 mm down.
  Drag(ViewPoint(TBandKind::Detail, {50, 22.5}), ViewPoint(TBandKind::Detail, {60, 27.5}));
  ExpectBounds(Document().Element(first).Bounds, {40, 25, 40, 5});
  // Resized by its bottom-right handle: 20 mm wider, 3 mm taller.
  Drag(ViewPoint(TBandKind::Detail, {80, 30}), ViewPoint(TBandKind::Detail, {100, 33}));
  ExpectBounds(Document().Element(first).Bounds, {40, 25, 60, 8});
  EXPECT_EQ(Shown(first), QRectF(40, 25, 60, 8));

  Key(Qt::Key_Z, Qt::ControlModifier);
  ExpectBounds(Document().Element(first).Bounds, {40, 25, 40, 5});
  Key(Qt::Key_Z, Qt::ControlModifier);
  ExpectBounds(Document().Element(first).Bounds, {30, 20, 40, 5});
  Key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(Band(TBandKind::Detail).Elements.empty());
  EXPECT_EQ(Scene().ItemAt(first), nullptr);
  EXPECT_FALSE(Document().IsModified());
  for (int i = 0; i < 3; ++i)
    Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  ExpectBounds(Document().Element(first).Bounds, {40, 25, 60, 8});
  EXPECT_EQ(Shown(first), QRectF(40, 25, 60, 8));
  EXPECT_TRUE(Document().IsModified());

  // Ctrl+S on a new template asks where, proposing the form id followed by ".rtm" beside the
  // definition.
  QString proposed;
  TModalScript script;
  script.Expect<QFileDialog>([&](QFileDialog* dialog) {
    proposed = dialog->selectedFiles().value(0);
    QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
  });
  Key(Qt::Key_S, Qt::ControlModifier);
  ExpectScriptDone(script);
  EXPECT_EQ(proposed, Q(FFolder / "consent.rtm"));
  ASSERT_TRUE(std::filesystem::exists(FFolder / "consent.rtm"));
  EXPECT_EQ(Document().FileName(), FFolder / "consent.rtm");
  EXPECT_FALSE(Document().IsModified());
  EXPECT_EQ(reports::TReportTemplateFormat::ReadFile(FFolder / "consent.rtm"),
            Document().Template());

  // The service prints the posted value inside the box the canvas showed.
  const std::vector<scrivana::test::TPdfWord> words =
      PrintSaved(FFolder.Path(), FDefinition, {{"Patient.lastName", "Okonkwo-Barrett"}});
  const std::vector<scrivana::test::TPdfWord> found =
      scrivana::test::WordsNamed(words, "Okonkwo-Barrett");
  ASSERT_EQ(found.size(), 1u);
  const reports::TBandOrigins origins = reports::TReportEngine::BandOrigins(Document().Template());
  const QRectF shown = Shown(first).translated(origins.Left, origins.DetailTop);
  EXPECT_NEAR(found[0].XMin, shown.left(), 0.5);
  EXPECT_GE(found[0].YMin, shown.top() - 0.2);
  EXPECT_LE(found[0].YMax, shown.bottom() + 0.2);
  EXPECT_LE(found[0].XMax, shown.right());
}

} // namespace
} // namespace scrivana::workbench::test
