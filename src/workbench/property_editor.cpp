/*
 * Builds a form of editors for the properties that apply to the selected elements, or to the page
 * while nothing is selected, and keeps it in step with the document. Document and selection
 * changes are merged through ScheduleUpdate into one UpdateNow. UpdateNow rebuilds the form only
 * when the set of shown properties changes and otherwise just refreshes values. ShowValue writes
 * values with signals blocked and records each shown text, so commits fire only for real edits. A
 * commit runs the property's Set on a copy of the template and checks the copy with ProblemWith;
 * it either refuses with a message or hands the change to the document.
 */
#include "workbench/property_editor.h"

#include "workbench/design_scene.h"
#include "workbench/image_file.h"
#include "workbench/template_document.h"
#include "workbench/workbench_texts.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleValidator>
#include <QEvent>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace scrivana::workbench {

using reports::TReportElement;

namespace {

// Dynamic property holding the text ShowValue last wrote; editors compare against it so that a
// refreshed value never counts as an edit.
const char ShownProperty[] = "shownValue";

// Ten significant digits hide binary noise: 12.7 shows as "12.7", not as its 17-digit form.
QString NumberText(double value) {
  return QString::number(value, 'g', 10);
}

// Ends a plain text edit's editing when it loses the focus, as a line edit does.
class TFocusOutFilter : public QObject {
public:
  TFocusOutFilter(QObject* parent, std::function<void()> done)
      : QObject(parent), FDone(std::move(done)) {}
  // Returns false so the focus-out event still reaches the edit itself.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusOut)
      FDone();
    return false;
  }

private:
  std::function<void()> FDone;
};

void ShowColour(QPushButton* button, const QColor& colour, bool mixed) {
  // A mixed selection leaves the button blank, and an invalid colour shows "none"; in both cases
  // there is no swatch.
  if (mixed || !colour.isValid()) {
    button->setText(mixed ? QString() : QStringLiteral("none"));
    button->setIcon(QIcon());
    return;
  }
  QPixmap swatch(14, 14);
  swatch.fill(colour);
  button->setIcon(QIcon(swatch));
  // The text is the colour's #rrggbb name, which the click handler parses back as the dialog's
  // starting colour.
  button->setText(colour.name());
}

QString ImageInfo(const QByteArray& bytes) {
  if (bytes.isEmpty())
    return QStringLiteral("no image");
  const QImage image = QImage::fromData(bytes);
  reports::TImageType type{};
  // The type comes from the file signature, not from QImage; a signature that is neither type
  // gives "?".
  const QString kind = !DetectImageType(bytes, type)      ? QStringLiteral("?")
                       : type == reports::TImageType::Png ? QStringLiteral("PNG")
                                                          : QStringLiteral("JPEG");
  // A 2048-byte PNG of 100 by 50 pixels gives "PNG, 100 x 50 px, 2.0 kB".
  return QStringLiteral("%1, %2 x %3 px, %4 kB")
      .arg(kind)
      .arg(image.width())
      .arg(image.height())
      .arg(bytes.size() / 1024.0, 0, 'f', 1);
}

// An editable combo box hands its text to commit when an item is picked or the typing is done,
// unless it is empty or still the value shown.
void CommitTextOnEdit(QComboBox* combo, const std::function<void(const QVariant&)>& commit) {
  // Empty text is never committed, so clearing the box leaves the stored value unchanged.
  const auto done = [combo, commit] {
    if (!combo->currentText().isEmpty() &&
        combo->currentText() != combo->property(ShownProperty).toString())
      commit(combo->currentText());
  };
  // Picking an item from the list and finishing typed text both go through the same check.
  QObject::connect(combo, &QComboBox::activated, combo, done);
  QObject::connect(combo->lineEdit(), &QLineEdit::editingFinished, combo, done);
}

} // namespace

TPropertyEditor::TPropertyEditor(TTemplateDocument& document, TDesignScene& scene, QWidget* parent)
    : QScrollArea(parent), FDocument(document), FScene(scene) {
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMinimumWidth(220);
  // Document changes and selection changes both go through ScheduleUpdate, so a burst of them
  // costs a single update.
  connect(&FDocument, &TTemplateDocument::Changed, this, &TPropertyEditor::ScheduleUpdate);
  connect(&FScene, &TDesignScene::SelectedRefsChanged, this, &TPropertyEditor::ScheduleUpdate);
  // Builds an initial form at once; its rows come from FShown, which the first UpdateNow fills.
  Rebuild();
}

void TPropertyEditor::SetDatasets(std::vector<TFieldListDataset> datasets) {
  FDatasets = std::move(datasets);
  ScheduleUpdate();
}

// Finds a shown property's editor by the objectName MakeEditor gave it, which is the property
// name; returns null when that property is not shown.
QWidget* TPropertyEditor::Editor(const QString& name) const {
  for (QWidget* editor : FEditors)
    if (editor->objectName() == name)
      return editor;
  return nullptr;
}

void TPropertyEditor::ScheduleUpdate() {
  // An update is already pending and will cover this change as well.
  if (FUpdatePending)
    return;
  FUpdatePending = true;
  // Later, from the event loop: the change may come from an editor's own signal.
  QTimer::singleShot(0, this, [this] {
    if (FUpdatePending)
      UpdateNow();
  });
}

void TPropertyEditor::UpdateNow() {
  FUpdatePending = false;
  // With no selection, page properties are offered. Otherwise a property shows only if every
  // selected reference is still in the document and the property applies to its element.
  const TElementRefs refs = FScene.SelectedRefs();
  std::vector<std::size_t> shown;
  if (refs.empty()) {
    for (std::size_t i = 0; i < PageProperties().size(); ++i)
      if (PageProperties()[i].Applies(FDocument.Template()))
        shown.push_back(i);
  } else {
    for (std::size_t i = 0; i < ElementProperties().size(); ++i) {
      const bool all = std::all_of(refs.begin(), refs.end(), [&](const TElementRef& ref) {
        return FDocument.Contains(ref) && ElementProperties()[i].Applies(FDocument.Element(ref));
      });
      if (all)
        shown.push_back(i);
    }
  }
  // When the rows are the same as before and a form exists, only the values are refreshed, so the
  // open editors and their focus are kept.
  if (shown == FShown && refs.empty() == FPageShown && FForm != nullptr) {
    RefreshValues();
    return;
  }
  FShown = std::move(shown);
  FPageShown = refs.empty();
  Rebuild();
}

void TPropertyEditor::Rebuild() {
  FEditors.clear();
  if (FPanel != nullptr)
    FPanel->deleteLater();
  FPanel = new QWidget;
  // The rows at the top; the room left over below them.
  auto* column = new QVBoxLayout(FPanel);
  column->setContentsMargins(6, 6, 6, 6);
  FForm = new QFormLayout;
  FForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  column->addLayout(FForm);
  column->addStretch(1);
  // The heading counts the selection: three references give "3 elements selected".
  auto* heading = new QLabel(
      FPageShown ? QStringLiteral("<b>Page</b>")
                 : QStringLiteral("<b>%1 selected</b>")
                       .arg(FScene.SelectedRefs().size() == 1
                                ? QStringLiteral("1 element")
                                : QStringLiteral("%1 elements").arg(FScene.SelectedRefs().size())));
  FForm->addRow(heading);
  for (std::size_t index : FShown) {
    // page and index are captured by value, so each editor's commit targets the list and row it
    // was built from.
    const bool page = FPageShown;
    const QString name = page ? PageProperties()[index].Name : ElementProperties()[index].Name;
    const TEditorKind kind =
        page ? PageProperties()[index].Editor : ElementProperties()[index].Editor;
    const reports::TAttributeSchema* attribute =
        page ? PageProperties()[index].Attribute : ElementProperties()[index].Attribute;
    const QStringList choices =
        page ? PageProperties()[index].Choices() : ElementProperties()[index].Choices();
    QWidget* editor =
        MakeEditor(name, kind, attribute, choices, [this, index, page](const QVariant& value) {
          if (page)
            CommitPage(index, value);
          else
            CommitElements(index, value);
        });
    FForm->addRow(name, editor);
    // FEditors follows FShown's order, and RefreshValues relies on that order to pair each editor
    // with its property.
    FEditors.push_back(editor);
  }
  setWidget(FPanel);
  RefreshValues();
}

QStringList TPropertyEditor::FieldsOfSelection() const {
  QStringList fields;
  // Collects the columns of every dataset named by a selected element's pipeline, matched ignoring
  // case and without duplicates, to fill the Field editor's list.
  for (const TElementRef& ref : FScene.SelectedRefs()) {
    if (!FDocument.Contains(ref))
      continue;
    for (const TElementProperty& property : ElementProperties())
      if (property.Editor == TEditorKind::Pipeline && property.Applies(FDocument.Element(ref))) {
        const QString name = property.Get(FDocument.Element(ref)).toString();
        for (const TFieldListDataset& dataset : FDatasets)
          if (QString::fromStdString(dataset.Name).compare(name, Qt::CaseInsensitive) == 0)
            for (const dataset::TFieldDef& column : dataset.Columns)
              if (!fields.contains(QString::fromStdString(column.Name)))
                fields << QString::fromStdString(column.Name);
      }
  }
  return fields;
}

void TPropertyEditor::RefreshValues() {
  const TElementRefs refs = FScene.SelectedRefs();
  for (std::size_t i = 0; i < FShown.size() && i < FEditors.size(); ++i) {
    std::optional<QVariant> value;
    TEditorKind kind;
    if (FPageShown) {
      const TPageProperty& property = PageProperties()[FShown[i]];
      kind = property.Editor;
      value = property.Get(FDocument.Template());
    } else {
      const TElementProperty& property = ElementProperties()[FShown[i]];
      kind = property.Editor;
      // The value is kept only while every selected element yields the same one. A difference
      // resets it to nothing, which shows as mixed, and a later equal value cannot restore it
      // because value stays empty. With no remaining element, nothing is shown either.
      bool first = true;
      for (const TElementRef& ref : refs) {
        if (!FDocument.Contains(ref))
          continue;
        const QVariant next = property.Get(FDocument.Element(ref));
        if (first)
          value = next;
        else if (value && *value != next)
          value.reset();
        first = false;
      }
    }
    ShowValue(FEditors[i], kind, value);
  }
}

QWidget* TPropertyEditor::MakeEditor(const QString& name, TEditorKind kind,
                                     const reports::TAttributeSchema* attribute,
                                     const QStringList& choices,
                                     std::function<void(const QVariant&)> commit) {
  QWidget* editor = nullptr;
  switch (kind) {
  case TEditorKind::Position:
  case TEditorKind::Length:
  case TEditorKind::FontSize: {
    auto* edit = new QLineEdit;
    // The template format's range: what the reader would refuse cannot be typed.
    const double min = attribute != nullptr ? attribute->Min : 0;
    const double max = attribute != nullptr ? attribute->Max : 0;
    auto* validator = new QDoubleValidator(min, max, 3, edit);
    validator->setLocale(QLocale::c());
    validator->setNotation(QDoubleValidator::StandardNotation);
    edit->setValidator(validator);
    connect(edit, &QLineEdit::editingFinished, edit, [edit, commit] {
      // An empty field, as shown for a mixed selection, or unchanged text commits nothing.
      if (edit->text().isEmpty() || edit->text() == edit->property(ShownProperty).toString())
        return;
      bool ok = false;
      const double value = QLocale::c().toDouble(edit->text(), &ok);
      if (ok)
        commit(value);
    });
    editor = edit;
    break;
  }
  case TEditorKind::Text: {
    auto* edit = new QLineEdit;
    connect(edit, &QLineEdit::editingFinished, edit, [edit, commit] {
      if (edit->text() != edit->property(ShownProperty).toString())
        commit(edit->text());
    });
    editor = edit;
    break;
  }
  case TEditorKind::MultiLineText: {
    auto* edit = new QPlainTextEdit;
    // Tab moves the focus on instead of inserting a tab, so the focus-out filter ends the edit.
    edit->setTabChangesFocus(true);
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 5);
    // The filter is a child of the edit and is destroyed with it.
    edit->installEventFilter(new TFocusOutFilter(edit, [edit, commit] {
      if (edit->toPlainText() != edit->property(ShownProperty).toString())
        commit(edit->toPlainText());
    }));
    editor = edit;
    break;
  }
  case TEditorKind::Flag: {
    auto* box = new QCheckBox;
    connect(box, &QCheckBox::clicked, box, [box, commit] {
      // After one click a mixed box becomes two-state again; isChecked is true only for Checked,
      // so the committed value is a plain bool.
      box->setTristate(false);
      commit(box->isChecked());
    });
    editor = box;
    break;
  }
  case TEditorKind::Choice:
  case TEditorKind::Pipeline: {
    auto* combo = new QComboBox;
    // Choice items follow the schema's keyword order, so an item's index is the value committed.
    // The pipeline list is a fixed set of three dataset names.
    combo->addItems(kind == TEditorKind::Choice
                        ? choices
                        : QStringList{"FormData", "PatientData", "SiteDetailsData"});
    // activated fires only for the user's picks, never for setCurrentIndex in ShowValue.
    connect(combo, &QComboBox::activated, combo, [combo, kind, commit](int index) {
      if (kind == TEditorKind::Choice)
        commit(index);
      else
        commit(combo->itemText(index));
    });
    editor = combo;
    break;
  }
  case TEditorKind::Field: {
    auto* combo = new QComboBox;
    combo->setEditable(true);
    // NoInsert keeps typed names out of the list, which ShowValue rebuilds from the selection
    // anyway.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(6);
    CommitTextOnEdit(combo, commit);
    editor = combo;
    break;
  }
  case TEditorKind::FontFamily: {
    auto* combo = new QFontComboBox;
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(6);
    CommitTextOnEdit(combo, commit);
    editor = combo;
    break;
  }
  case TEditorKind::Colour:
  case TEditorKind::OptionalColour: {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("colour"));
    row->addWidget(button, 1);
    // The dialog starts from the shown colour, parsed back from the button's text, or from black
    // when that text is no colour.
    connect(button, &QPushButton::clicked, holder, [this, button, name, commit] {
      const QColor start(button->text());
      const QColor colour = QColorDialog::getColor(start.isValid() ? start : QColor(Qt::black),
                                                   this, name, QColorDialog::DontUseNativeDialog);
      if (colour.isValid())
        commit(colour);
    });
    if (kind == TEditorKind::OptionalColour) {
      auto* none = new QToolButton;
      none->setObjectName(QStringLiteral("none"));
      none->setText(QStringLiteral("None"));
      none->setToolTip(QStringLiteral("No %1").arg(name.toLower()));
      row->addWidget(none);
      // Commits an invalid QColor, which an OptionalColour property takes as none.
      connect(none, &QToolButton::clicked, holder, [commit] { commit(QColor()); });
    }
    editor = holder;
    break;
  }
  case TEditorKind::ImageFile: {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    auto* info = new QLabel;
    info->setObjectName(QStringLiteral("info"));
    auto* load = new QPushButton(QStringLiteral("Load image..."));
    column->addWidget(info);
    column->addWidget(load);
    connect(load, &QPushButton::clicked, holder, [this, commit] {
      // ChooseImageFile has already warned about a bad file, so a refusal needs nothing more here.
      if (const std::optional<QByteArray> bytes = ChooseImageFile(this))
        commit(*bytes);
    });
    editor = holder;
    break;
  }
  }
  editor->setObjectName(name);
  return editor;
}

void TPropertyEditor::ShowValue(QWidget* editor, TEditorKind kind,
                                const std::optional<QVariant>& value) {
  // Blocks the editor's own signals so that showing a value never commits it; child widgets such
  // as a combo's line edit are not covered.
  const QSignalBlocker blocker(editor);
  switch (kind) {
  case TEditorKind::Position:
  case TEditorKind::Length:
  case TEditorKind::FontSize: {
    auto* edit = static_cast<QLineEdit*>(editor);
    const QString text = value ? NumberText(value->toDouble()) : QString();
    edit->setText(text);
    edit->setProperty(ShownProperty, text);
    break;
  }
  case TEditorKind::Text: {
    auto* edit = static_cast<QLineEdit*>(editor);
    edit->setText(value ? value->toString() : QString());
    edit->setProperty(ShownProperty, edit->text());
    break;
  }
  case TEditorKind::MultiLineText: {
    auto* edit = static_cast<QPlainTextEdit*>(editor);
    const QString text = value ? value->toString() : QString();
    // setPlainText runs only when the text differs, so a refresh does not reset the cursor of
    // unchanged text.
    if (edit->toPlainText() != text)
      edit->setPlainText(text);
    edit->setProperty(ShownProperty, text);
    break;
  }
  case TEditorKind::Flag: {
    auto* box = static_cast<QCheckBox*>(editor);
    // No value means a mixed selection and shows as partially checked; otherwise the box is
    // two-state.
    box->setTristate(!value);
    box->setCheckState(!value            ? Qt::PartiallyChecked
                       : value->toBool() ? Qt::Checked
                                         : Qt::Unchecked);
    break;
  }
  case TEditorKind::Choice:
    // Index -1 clears the combo for a mixed selection.
    static_cast<QComboBox*>(editor)->setCurrentIndex(value ? value->toInt() : -1);
    break;
  case TEditorKind::Pipeline: {
    auto* combo = static_cast<QComboBox*>(editor);
    // The name is matched ignoring case; a name that is not in the fixed list also gives -1 and an
    // empty box.
    combo->setCurrentIndex(value ? combo->findText(value->toString(), Qt::MatchFixedString) : -1);
    break;
  }
  case TEditorKind::Field:
  case TEditorKind::FontFamily: {
    auto* combo = static_cast<QComboBox*>(editor);
    if (kind == TEditorKind::Field) {
      const QSignalBlocker blockLine(combo->lineEdit());
      // The list is rebuilt on every refresh, because it depends on the pipelines of the selected
      // elements.
      combo->clear();
      combo->addItems(FieldsOfSelection());
    }
    const QString text = value ? value->toString() : QString();
    // findText gives -1 for a name not in the list, and setEditText then still shows the stored
    // text.
    combo->setCurrentIndex(combo->findText(text));
    combo->setEditText(text);
    // Moving the cursor to the start shows the beginning of a long name in the narrow box.
    combo->lineEdit()->setCursorPosition(0);
    combo->setProperty(ShownProperty, text);
    break;
  }
  case TEditorKind::Colour:
  case TEditorKind::OptionalColour:
    ShowColour(editor->findChild<QPushButton*>(QStringLiteral("colour")),
               value ? value->value<QColor>() : QColor(), !value);
    break;
  case TEditorKind::ImageFile:
    editor->findChild<QLabel*>(QStringLiteral("info"))
        ->setText(value ? ImageInfo(value->toByteArray()) : QString());
    break;
  }
}

// Sets the value on a copy of each selected element and writes the copies into a copy of the
// template. ProblemWith checks the whole result before the document sees anything, so either all
// changes go to ChangeElements in one call or none do.
void TPropertyEditor::CommitElements(std::size_t index, const QVariant& value) {
  const TElementProperty& property = ElementProperties()[index];
  std::vector<TElementChange> changes;
  reports::TReportTemplate changed = FDocument.Template();
  for (const TElementRef& ref : FScene.SelectedRefs()) {
    // References that no longer name an element are skipped.
    if (!FDocument.Contains(ref))
      continue;
    TReportElement element = FDocument.Element(ref);
    property.Set(element, value);
    // at() checks the index, so a stale index throws instead of writing past the list.
    BandOf(changed, ref.Band).Elements.at(ref.Index) = element;
    changes.push_back({ref, std::move(element)});
  }
  if (const std::string problem = TTemplateDocument::ProblemWith(changed); !problem.empty()) {
    Refuse(property.Name, problem);
    return;
  }
  FDocument.ChangeElements(QStringLiteral("Change %1").arg(property.Name.toLower()),
                           std::move(changes));
}

void TPropertyEditor::CommitPage(std::size_t index, const QVariant& value) {
  const TPageProperty& property = PageProperties()[index];
  reports::TReportTemplate changed = FDocument.Template();
  property.Set(changed, value);
  if (const std::string problem = TTemplateDocument::ProblemWith(changed); !problem.empty()) {
    Refuse(property.Name, problem);
    return;
  }
  const QString text = QStringLiteral("Change %1").arg(property.Name.toLower());
  // A page property changes either the page setup or band heights. A changed Page goes through
  // ChangePage; otherwise each band whose height differs is sent to ChangeBands.
  if (changed.Page != FDocument.Template().Page) {
    FDocument.ChangePage(text, changed.Page);
    return;
  }
  std::vector<TBandChange> bands;
  // Setting the header height from 20 to 25 sends only the Header band; an unchanged value sends
  // an empty list.
  for (TBandKind kind : BandKinds)
    if (BandOf(changed, kind).Height != BandOf(FDocument.Template(), kind).Height)
      bands.push_back({kind, BandOf(changed, kind)});
  FDocument.ChangeBands(text, std::move(bands), {});
}

void TPropertyEditor::Refuse(const QString& property, const std::string& problem) {
  QMessageBox::warning(
      this, QString::fromUtf8(texts::MainCaption),
      QString::fromUtf8(texts::ValueRefused).arg(property, QString::fromStdString(problem)));
  // The scheduled refresh puts the document's value back in place of the refused input.
  ScheduleUpdate();
}

} // namespace scrivana::workbench
