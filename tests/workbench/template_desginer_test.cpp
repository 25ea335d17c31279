/*
 * Drives TTemplateDesginer::FormCreate through its startup dialogs with a TModalScript that lists
 * the dialogs expected, in order. ExpectScriptDone confirms that every handler ran. The flow is a
 * file dialog for an .xml definition, then an input dialog for the patient details class, then the
 * designer. The tests cover cancelling at each step, refusing an unregistered class name, and
 * definitions that fail to load. In every failure shown, Designer() stays null; FormCreate returns
 * false only when the file dialog is cancelled.
 */
#include "designer_fixture.h"
#include "qt_printers.h"
#include "support/temp_folder.h"
#include "workbench/template_desginer.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

namespace scrivana::workbench::test {
namespace {

const std::filesystem::path kData = SCRIVANA_TEST_DATA_DIR;

// Must match the dialog's label exactly, CRLF line breaks and spelling included. The class list is
// in the same order as the combo box items checked below.
const QString kPrompt = QStringLiteral(
    "Which patient record structure would you like to use in the report design process?\r\n"
    "Please type one of the valid structurtes ids listed below\r\n"
    "TExactPatientDetails, TExactPatientDetailsAus, TExactPatientDetailsBase, "
    "TExactPatientDetailsEire, TExactPatientDetailsNL, TExactPatientDetailsNZ, "
    "TExactPatientDetailsUK, TPatientDetails");

// Converts the path to a QString for the shared helper.
void ChooseFile(QFileDialog* dialog, const std::filesystem::path& file) {
  test::ChooseFile(dialog, Q(file));
}

// The names the dialog's file list shows in its current folder, once the folder has loaded.
QStringList ListedFiles(QFileDialog* dialog, int expected) {
  auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
  // Without the widget-based file dialog's list view there is nothing to read, so an empty list is
  // returned and the caller's comparison fails.
  if (view == nullptr)
    return {};
  QStringList names;
  // The file list fills asynchronously after setDirectory. This waits up to 5 s for at least the
  // expected number of rows and returns an empty list on timeout.
  if (!QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= expected; },
                       5000))
    return {};
  for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
    names << view->model()->index(row, 0, view->rootIndex()).data().toString();
  // Sorted so that the comparison does not depend on the model's row order.
  names.sort();
  return names;
}

TEST(TemplateDesginerTest, OpensAtItsSizeAndCancellingTheFileDialogEndsTheProgram) {
  scrivana::test::TTempFolder folder;
  // Four files, of which only the two .xml ones may be listed: notes.txt and form.xml.bak must be
  // filtered out.
  folder.Write("b.xml", "<form/>");
  folder.Write("a.xml", "<form/>");
  folder.Write("notes.txt", "");
  folder.Write("form.xml.bak", "");
  TTemplateDesginer window;
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Template Desginer"));
  EXPECT_EQ(window.size(), QSize(869, 661));

  TModalScript script;
  script.Expect<QFileDialog>([&](QFileDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select a form definiiton file"));
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("XML Form definition (*.xml)")});
    // The widget dialog is required so that findChild and the key clicks can reach its list view
    // and edits.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    dialog->setDirectory(Q(folder.Path()));
    EXPECT_EQ(ListedFiles(dialog, 2), (QStringList{"a.xml", "b.xml"}));
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  // Cancelling the file choice makes FormCreate return false and leaves the caption and designer
  // untouched.
  EXPECT_FALSE(window.FormCreate());
  ExpectScriptDone(script);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Template Desginer"));
  EXPECT_EQ(window.Designer(), nullptr);
}

TEST(TemplateDesginerTest, TheCaptionGetsTheFullPathAndCancellingTheClassQuestionOpensNoDesigner) {
  TTemplateDesginer window;
  QString prompt, answer, title;
  QStringList offered;
  TModalScript script;
  script
      .Expect<QFileDialog>([&](QFileDialog* dialog) { ChooseFile(dialog, kData / "consent.xml"); })
      .Expect<QInputDialog>([&](QInputDialog* dialog) {
        title = dialog->windowTitle();
        prompt = dialog->labelText();
        answer = dialog->textValue();
        offered = dialog->comboBoxItems();
        QTest::keyClick(dialog, Qt::Key_Escape);
      });
  // Once a file is chosen, FormCreate returns true even though the class question is then
  // cancelled.
  EXPECT_TRUE(window.FormCreate());
  ExpectScriptDone(script);
  // The caption takes the chosen file's full path before the class is asked for.
  EXPECT_EQ(window.windowTitle(), "Template Desginer - " + Q(kData / "consent.xml"));
  EXPECT_EQ(window.FormDef(), Q(kData / "consent.xml"));
  EXPECT_EQ(title, QStringLiteral("Select Patient Record Class"));
  EXPECT_EQ(prompt, kPrompt);
  // The answer is pre-filled with TExactPatientDetailsUK.
  EXPECT_EQ(answer, QStringLiteral("TExactPatientDetailsUK"));
  EXPECT_EQ(offered, QStringList({"TExactPatientDetails", "TExactPatientDetailsAus",
                                  "TExactPatientDetailsBase", "TExactPatientDetailsEire",
                                  "TExactPatientDetailsNL", "TExactPatientDetailsNZ",
                                  "TExactPatientDetailsUK", "TPatientDetails"}));
  EXPECT_EQ(window.Designer(), nullptr);
}

TEST(TemplateDesginerTest, AnUnknownClassNameIsRefusedAndAskedAgainWithTheAnswerKept) {
  TTemplateDesginer window;
  QString refusal, askedAgainWith;
  TModalScript script;
  script
      .Expect<QFileDialog>([&](QFileDialog* dialog) { ChooseFile(dialog, kData / "consent.xml"); })
      .Expect<QInputDialog>([&](QInputDialog* dialog) {
        // The first line edit in the input dialog is the one the answer is typed into.
        auto* edit = dialog->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->clear();
        // Letter case counts: the lower-case spelling of a registered name is not one.
        TypeAndEnter(edit, QStringLiteral("texactpatientdetailsuk"));
      })
      .Expect<QMessageBox>([&](QMessageBox* box) {
        refusal = box->text();
        QTest::keyClick(box, Qt::Key_Return);
      })
      .Expect<QInputDialog>([&](QInputDialog* dialog) {
        askedAgainWith = dialog->textValue();
        QTest::keyClick(dialog, Qt::Key_Escape);
      });
  EXPECT_TRUE(window.FormCreate());
  ExpectScriptDone(script);
  EXPECT_EQ(refusal, QStringLiteral("\"texactpatientdetailsuk\" is not a registered patient "
                                    "details class; the registered ones are: "
                                    "TExactPatientDetails, TExactPatientDetailsAus, "
                                    "TExactPatientDetailsBase, TExactPatientDetailsEire, "
                                    "TExactPatientDetailsNL, TExactPatientDetailsNZ, "
                                    "TExactPatientDetailsUK, TPatientDetails"));
  // The question is asked again with the refused text still in it, not with the default.
  EXPECT_EQ(askedAgainWith, QStringLiteral("texactpatientdetailsuk"));
  EXPECT_EQ(window.Designer(), nullptr);
}

TEST(TemplateDesginerTest, ADefinitionThatDoesNotLoadIsShownAndTheWindowOpensWithoutDesigner) {
  struct TCase {
    const char* content;
    bool asksClass;   // the failure comes after the details class is chosen
    QString expected; // %1 is the file's full path
  };
  // Load failures are reported as path:line:column followed by the parser's message. The third and
  // fourth cases both fail the field check: one has an empty tab, and the other has fields under a
  // root other than <form>. The last case fails only on the field type, which is checked after the
  // class question, so that question is first accepted with its default.
  const TCase cases[] = {
      {"<form><tab><field name=\"a\"", false, "%1:1:26: Error parsing start element tag"},
      {"not xml at all", false, "%1:1:15: No document element found"},
      {"<form title=\"empty\"><tab/></form>", false,
       "The form definition %1 has no fields: a form definition lists its fields as <field> "
       "elements of <tab> elements under <form>."},
      {"<contents><tab><field name=\"a\" type=\"text\"/></tab></contents>", false,
       "The form definition %1 has no fields: a form definition lists its fields as <field> "
       "elements of <tab> elements under <form>."},
      {"<form><tab><field name=\"Notes\" type=\"memo\"/></tab></form>", true,
       "%1: Unknown field type memo for field Notes"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.content);
    scrivana::test::TTempFolder folder;
    folder.Write("broken.xml", c.content);
    // A fresh window for each case, so that the caption and designer from one case cannot leak
    // into the next.
    TTemplateDesginer window;
    QString shown;
    TModalScript script;
    script.Expect<QFileDialog>(
        [&](QFileDialog* dialog) { ChooseFile(dialog, folder / "broken.xml"); });
    if (c.asksClass)
      script.Expect<QInputDialog>(
          [](QInputDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
    script.Expect<QMessageBox>([&](QMessageBox* box) {
      shown = box->text();
      QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_TRUE(window.FormCreate());
    ExpectScriptDone(script);
    // %1 is replaced with the case's full file path before comparing.
    EXPECT_EQ(shown, c.expected.arg(Q(folder / "broken.xml")));
    EXPECT_EQ(window.windowTitle(), "Template Desginer - " + Q(folder / "broken.xml"));
    EXPECT_EQ(window.Designer(), nullptr);
  }
}

} // namespace
} // namespace scrivana::workbench::test
