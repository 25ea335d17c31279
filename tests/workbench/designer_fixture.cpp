/*
 * Drives the designer window as a person would, for the tests built on this fixture. SetUp copies
 * the consent definition into the temporary folder, and OpenOn opens the window on it, answering
 * the file dialog and the details prompt through a modal script before showing and focusing the
 * window. The pointing helpers turn band-local millimetre points into viewport pixels through the
 * scene's band tops and the view's mapping, scrolling first so the point is on screen. Every input
 * helper ends with Settle, so edits queued by the events have run before a test checks the
 * document. TearDown marks the document saved, so destroying the window raises no prompt.
 */
#include "designer_fixture.h"

#include "workbench/field_list.h"
#include "workbench/property_editor.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <fstream>

namespace scrivana::workbench::test {

// Test data folder, fixed at build time by the SCRIVANA_TEST_DATA_DIR macro.
const std::filesystem::path kData = SCRIVANA_TEST_DATA_DIR;

// Converts a path to a Qt string for Qt calls that take file names, such as the file dialog's name
// box.
QString Q(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// Records a script with steps left as one failure and each dialog failure it saw as another,
// without ending the test.
void ExpectScriptDone(const TModalScript& script) {
  EXPECT_TRUE(script.Done());
  for (const std::string& failure : script.Failures())
    ADD_FAILURE() << failure;
}

void TDesignerFixture::SetUp() {
  // The test works on a copy, so edits and saves stay in the temporary folder.
  std::filesystem::copy_file(kData / "consent.xml", FFolder / "consent.xml");
  OpenOn(FFolder / "consent.xml");
}

void TDesignerFixture::OpenOn(const std::filesystem::path& definition) {
  FDefinition = definition;
  FWindow = std::make_unique<TTemplateDesginer>();
  TModalScript script;
  // The script must be armed before FormCreate, because both dialogs open inside that call and the
  // script's timer answers them from within their modal loops.
  script.Expect<QFileDialog>([&](QFileDialog* dialog) { ChooseFile(dialog, Q(FDefinition)); })
      .Expect<QInputDialog>([](QInputDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
  // The result is held so the script's failures are reported before the assertion can end the
  // test.
  const bool created = FWindow->FormCreate();
  ExpectScriptDone(script);
  ASSERT_TRUE(created);
  ASSERT_NE(FWindow->Designer(), nullptr);
  FWindow->show();
  // Waits until the window is exposed and then active, so later key and mouse events go to a shown
  // window that has the focus.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  FWindow->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
  // Zoom 1 fixes the scale, so a millimetre point maps to the same pixels in each test.
  View().SetZoom(1);
  View().setFocus();
  Settle();
}

void TDesignerFixture::TearDown() {
  // Nothing may ask whether to save on the way out.
  if (FWindow && FWindow->Designer())
    Document().MarkSaved(Document().FileName());
  FWindow.reset();
}

QPoint TDesignerFixture::ViewPoint(TBandKind band, QPointF mm) const {
  // Scrolled into sight first, as a person would before pointing at it.
  const QPointF scene(mm.x(), Scene().BandTop(band) + mm.y());
  // Margins of 20 pixels keep the point away from the viewport's edge.
  View().ensureVisible(QRectF(scene, QSizeF(1, 1)), 20, 20);
  return View().mapFromScene(scene);
}

void TDesignerFixture::DropField(const QString& pipeline, const QString& field, TBandKind band,
                                 QPointF mm) {
  TFieldList& list = Designer().FieldList();
  QTreeWidgetItem* item = list.FindField(pipeline, field);
  ASSERT_NE(item, nullptr) << pipeline.toStdString() << "." << field.toStdString();
  list.setCurrentItem(item);
  // What the list hands to a drag it starts.
  std::unique_ptr<QMimeData> mime(list.model()->mimeData(list.selectionModel()->selectedIndexes()));
  ASSERT_NE(mime, nullptr);
  QWidget* target = View().viewport();
  const QPoint at = ViewPoint(band, mm);
  // Enter, move and drop go in that order, all at one point with the same data, and each must be
  // accepted before the next is sent.
  QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDragMoveEvent move(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  ASSERT_TRUE(move.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  ASSERT_TRUE(drop.isAccepted());
  Settle();
}

void TDesignerFixture::Drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers) {
  QWidget* viewport = View().viewport();
  QTest::mousePress(viewport, Qt::LeftButton, modifiers, from);
  // Five intermediate moves; from (0, 0) to (100, 50) they pass (20, 10), (40, 20), (60, 30), (80,
  // 40) and (100, 50), so the view sees a drag rather than a jump.
  constexpr int Steps = 5;
  for (int step = 1; step <= Steps; ++step)
    QTest::mouseMove(viewport, from + (to - from) * step / Steps);
  QTest::mouseRelease(viewport, Qt::LeftButton, modifiers, to);
  Settle();
}

void TDesignerFixture::DragMm(TBandKind fromBand, QPointF from, TBandKind toBand, QPointF to) {
  const QPointF start(from.x(), Scene().BandTop(fromBand) + from.y());
  const QPointF end(to.x(), Scene().BandTop(toBand) + to.y());
  // One rectangle spanning both points is normalised for upward or leftward drags, grown by a
  // millimetre and scrolled into sight, so both ends map to viewport pixels after the scroll.
  View().ensureVisible(QRectF(start, end).normalized().adjusted(-1, -1, 1, 1), 10, 10);
  Drag(View().mapFromScene(start), View().mapFromScene(end));
}

void TDesignerFixture::Click(QPoint at, Qt::KeyboardModifiers modifiers) {
  QTest::mouseClick(View().viewport(), Qt::LeftButton, modifiers, at);
  Settle();
}

void TDesignerFixture::Place(TElementKind kind, TBandKind band, QPointF mm) {
  // Palette actions are named tool. followed by the number of the element kind.
  QAction* tool = Designer().Action(QStringLiteral("tool.%1").arg(static_cast<int>(kind)));
  ASSERT_NE(tool, nullptr);
  tool->trigger();
  Click(ViewPoint(band, mm));
}

void TDesignerFixture::TypeProperty(const QString& name, const QString& value) {
  // Refreshes the editor for the current selection, so the box for name exists.
  Designer().PropertyEditor().UpdateNow();
  QWidget* editor = Designer().PropertyEditor().Editor(name);
  ASSERT_NE(editor, nullptr) << name.toStdString();
  editor->setFocus();
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    line->selectAll();
    QTest::keyClicks(line, value);
    QTest::keyClick(line, Qt::Key_Return);
  } else if (auto* text = qobject_cast<QPlainTextEdit*>(editor)) {
    text->selectAll();
    QTest::keyClicks(text, value);
  } else {
    FAIL() << name.toStdString() << " is not typed into";
  }
  // Moving the focus back to the canvas leaves the box; for a plain-text box, which gets no
  // Return, leaving it is the only ending sent.
  View().setFocus();
  Settle();
  // Refreshes again, so the editor shows the value as the document now holds it.
  Designer().PropertyEditor().UpdateNow();
}

void TDesignerFixture::Key(int key, Qt::KeyboardModifiers modifiers) {
  View().setFocus();
  QTest::keyClick(&View(), static_cast<Qt::Key>(key), modifiers);
  Settle();
}

void TDesignerFixture::Settle() {
  // Three passes let work that the handlers of one pass post also run.
  for (int i = 0; i < 3; ++i)
    QApplication::processEvents();
}

QRectF TDesignerFixture::Shown(TElementRef ref) const {
  TElementItem* item = Scene().ItemAt(ref);
  // An element with no item on the canvas gives an empty rectangle.
  if (item == nullptr)
    return {};
  // Subtracting the band's top from the item's scene position gives its band-local corner; the
  // size comes from the item's Bounds.
  const QPointF topLeft = item->scenePos() - QPointF(0, Scene().BandTop(ref.Band));
  const reports::TBounds bounds = item->Bounds();
  return QRectF(topLeft.x(), topLeft.y(), bounds.W, bounds.H);
}

} // namespace scrivana::workbench::test
