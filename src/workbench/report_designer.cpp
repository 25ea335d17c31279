/*
 * Hosts the report designer: the design view sits in the middle, with docks for the field list and
 * the property editor, and named actions feed the menus, tool bars and canvas keys. The scene
 * supplies the selection as element refs. Each edit reads the chosen elements from the
 * TTemplateDocument, changes copies of them and hands them back as one named undo step. Templates
 * are read and written through TReportTemplateFormat. The preview and the PDF are rendered by the
 * context's reporter after the current template is copied into it. Free functions find the folder
 * and file that a form definition's template lives in.
 */
#include "workbench/report_designer.h"

#include "platform/fs/atomic_file.h"
#include "platform/fs/safe_path.h"
#include "reports/report_template_format.h"
#include "workbench/design_scene.h"
#include "workbench/design_view.h"
#include "workbench/element_item.h"
#include "workbench/image_file.h"
#include "workbench/property_editor.h"
#include "workbench/service_layout.h"
#include "workbench/template_document.h"
#include "workbench/workbench_texts.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <system_error>

namespace scrivana::workbench {

using reports::TReportElement;
using reports::TReportTemplate;

namespace {

// The clipboard format that Copy writes and Paste reads. Paste ignores clipboard data of any other
// format.
constexpr char ElementsMimeType[] = "application/x-scrivana-report-elements";
constexpr double FineStep = 0.1;  // mm, Ctrl with an arrow key
constexpr double PasteOffset = 2; // mm, so that a pasted copy does not hide its original
// The smallest width or height that a keyboard resize leaves; Nudge applies it.
constexpr double MinSize = 0.5;   // mm

// The order must match alignNames and alignTexts in CreateActions. AlignIcon also relies on it:
// values 0 to 2 are horizontal and 3 to 5 vertical, and how % 3 gives start, centre or end.
enum TAlign { AlignLeft, AlignCentre, AlignRight, AlignTop, AlignMiddle, AlignBottom };

// Converts a filesystem path to a QString through its std::string form; P does the reverse.
QString Q(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}
std::filesystem::path P(const QString& path) {
  return std::filesystem::path(path.toStdString());
}

// A dialog of the workbench's own (tests drive it) for files of filter, opening in the folder of
// near when there is one.
void PrepareFileDialog(QFileDialog& dialog, const char* filter, const std::filesystem::path& near) {
  // The workbench's own dialog rather than the platform's, so the same widget is shown everywhere.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(QString::fromUtf8(filter));
  // With no path to start near, the dialog keeps its own starting folder.
  if (!near.empty())
    dialog.setDirectory(Q(near.parent_path()));
}

// The file chosen in the dialog; nothing when it was cancelled.
std::optional<std::filesystem::path> ChosenFile(QFileDialog& dialog) {
  // Rejected, and also accepted with no file chosen, both count as cancelled.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  // In the modes used here only the first selected file is taken.
  return P(dialog.selectedFiles().constFirst());
}

// Small pictures of the element kinds and layout verbs for the tool bars.
QIcon PaintedIcon(const std::function<void(QPainter&)>& draw) {
  // Every icon is 24 by 24 on a transparent ground, drawn with antialiasing and a dark blue pen of
  // 1.4 px before the callback runs.
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(30, 45, 70), 1.4));
  draw(painter);
  return QIcon(pixmap);
}

// Draws one icon per element kind. The DbCheckBox icon is the CheckBox cross with a dot added,
// which tells the data-bound kind apart.
QIcon KindIcon(TElementKind kind) {
  return PaintedIcon([kind](QPainter& p) {
    QFont font = p.font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    // A kind with no case here gets an empty icon.
    switch (kind) {
    case TElementKind::Label:
      p.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, QStringLiteral("Aa"));
      break;
    case TElementKind::DbText:
      p.drawRect(2, 6, 20, 12);
      p.drawText(QRect(2, 6, 20, 12), Qt::AlignCenter, QStringLiteral("ab"));
      break;
    case TElementKind::DbMemo:
      p.drawRect(2, 3, 20, 18);
      for (int y = 7; y <= 17; y += 4)
        p.drawLine(5, y, 19, y);
      break;
    case TElementKind::DbCheckBox:
      p.drawRect(5, 5, 14, 14);
      p.drawLine(8, 8, 16, 16);
      p.drawLine(16, 8, 8, 16);
      p.drawText(QRect(12, 12, 12, 12), Qt::AlignCenter, QStringLiteral("·"));
      break;
    case TElementKind::CheckBox:
      p.drawRect(5, 5, 14, 14);
      p.drawLine(8, 8, 16, 16);
      p.drawLine(16, 8, 8, 16);
      break;
    case TElementKind::Rect:
      p.drawRect(3, 6, 18, 12);
      break;
    case TElementKind::RoundRect:
      p.drawRoundedRect(3, 6, 18, 12, 4, 4);
      break;
    case TElementKind::Ellipse:
      p.drawEllipse(3, 6, 18, 12);
      break;
    case TElementKind::Line:
      p.drawLine(3, 20, 21, 4);
      break;
    case TElementKind::Image:
      p.drawRect(3, 5, 18, 14);
      p.drawLine(5, 17, 10, 11);
      p.drawLine(10, 11, 13, 14);
      p.drawLine(13, 14, 16, 10);
      p.drawLine(16, 10, 19, 17);
      break;
    case TElementKind::RichText:
      p.drawText(QRect(0, 0, 14, 24), Qt::AlignCenter, QStringLiteral("B"));
      font.setItalic(true);
      font.setBold(false);
      p.setFont(font);
      p.drawText(QRect(10, 0, 14, 24), Qt::AlignCenter, QStringLiteral("i"));
      break;
    }
  });
}

// Two filled bars, 16 and 10 px long, lined up on one edge or on the centre, with a red guide line
// through that edge. For centre, the offsets are 12 - 8 = 4 and 12 - 5 = 7, so both bars are
// centred on 12.
QIcon AlignIcon(int how) {
  return PaintedIcon([how](QPainter& p) {
    const bool vertical = how >= AlignTop;
    const int at = how % 3; // 0 start, 1 centre, 2 end
    p.setBrush(QColor(120, 160, 220));
    for (int i = 0; i < 2; ++i) {
      const int length = i == 0 ? 16 : 10;
      // Start puts both bars at 4. End puts the 16 px bar at 4 and the 10 px bar at 10, so both
      // end at 20.
      const int offset = at == 0 ? 4 : at == 1 ? 12 - length / 2 : 20 - length;
      if (vertical)
        p.drawRect(4 + i * 9, offset, 6, length);
      else
        p.drawRect(offset, 4 + i * 9, length, 6);
    }
    p.setPen(QPen(QColor(200, 40, 40), 1.2));
    // The guide sits at 3, 12 or 21 px, just outside the bars' start or end, or on their shared
    // centre.
    const int line = at == 0 ? 3 : at == 1 ? 12 : 21;
    if (vertical)
      p.drawLine(1, line, 23, line);
    else
      p.drawLine(line, 1, line, 23);
  });
}

// Two bars that get the same length (18) in each direction being made equal, and different lengths
// otherwise.
QIcon SizeIcon(bool width, bool height) {
  return PaintedIcon([width, height](QPainter& p) {
    p.setBrush(QColor(120, 160, 220));
    p.drawRect(3, 3, width ? 18 : 10, height ? 8 : 6);
    p.drawRect(3, 13, width ? 18 : 14, height ? 8 : 5);
  });
}

// The elements as a template whose bands hold nothing else.
// Every binding the platform has for a standard key, then the extra ones, so that
// Ctrl+Shift+Z redoes where Ctrl+Y is the platform's first choice.
QList<QKeySequence> Keys(QKeySequence::StandardKey key, const QList<QKeySequence>& extra = {}) {
  // The platform bindings come first, so the first one is the shortcut shown in menus. Extras
  // already among them are not added twice.
  QList<QKeySequence> keys = QKeySequence::keyBindings(key);
  for (const QKeySequence& sequence : extra)
    if (!keys.contains(sequence))
      keys << sequence;
  return keys;
}

// Each column's value as a data-bound text prints it, on one line.
std::vector<std::string> SampleTexts(const std::string& pipeline,
                                     const std::vector<dataset::TFieldDef>& columns,
                                     const reports::TReportPipelines& pipelines,
                                     const locale::TFormatSettings& settings) {
  // One sample per column, in the order of columns, so the list can pair them up by index.
  std::vector<std::string> samples;
  for (const dataset::TFieldDef& column : columns) {
    // A throwaway data-bound text bound to this pipeline and column. Its printed text is the
    // sample.
    reports::TDbText text;
    text.Binding = {pipeline, column.Name};
    std::string sample;
    try {
      sample = reports::TReportEngine::DisplayText(text, pipelines, settings);
    } catch (const reports::EReportRenderError&) {
      // A column's own display format that does not print: the list shows no sample.
    }
    // A multi-line value is shown on one line by turning each line break into a space.
    std::replace(sample.begin(), sample.end(), '\n', ' ');
    samples.push_back(std::move(sample));
  }
  return samples;
}

// Copying the whole source keeps its page and band settings. Only the element lists are emptied
// and then refilled.
std::string ElementsAsTemplate(const TReportTemplate& source, const TElementRefs& refs) {
  TReportTemplate part = source;
  for (TBandKind kind : BandKinds)
    BandOf(part, kind).Elements.clear();
  // The elements keep the band they came from, in the order of refs. An index out of range throws
  // from at().
  for (const TElementRef& ref : refs)
    BandOf(part, ref.Band).Elements.push_back(BandOf(source, ref.Band).Elements.at(ref.Index));
  return reports::TReportTemplateFormat::Write(part);
}

} // namespace

// A form definition in <root>/<FormDefsFolder>/x gives <root>/<TemplatesFolder>. A definition in
// any other folder keeps its templates beside it.
std::filesystem::path TemplatesFolderOf(const std::filesystem::path& formDefFile) {
  const std::filesystem::path definitions = formDefFile.parent_path();
  if (definitions.filename() == servicelayout::FormDefsFolder)
    return definitions.parent_path() / servicelayout::TemplatesFolder;
  return definitions;
}

std::optional<std::filesystem::path> DefaultTemplateFile(const std::filesystem::path& formDefFile,
                                                         std::string_view templateAttribute) {
  const std::filesystem::path folder = TemplatesFolderOf(formDefFile);
  std::vector<std::filesystem::path> candidates;
  // Candidates are the name in the form's template attribute, then the definition's own stem with
  // .rtm. For example, an empty attribute and invoice.def leave only invoice.rtm.
  for (const std::string& name :
       {std::string(templateAttribute), formDefFile.stem().string() + ".rtm"})
    if (!name.empty())
      if (auto file = fs::TSafePath::TryResolve(folder, name))
        candidates.push_back(std::move(*file));
  if (candidates.empty())
    return std::nullopt;
  // The one the service would print with, else the one a new template is saved as.
  std::error_code error;
  // An error while checking a candidate counts as the file not being there.
  for (const std::filesystem::path& file : candidates)
    if (std::filesystem::is_regular_file(file, error))
      return file;
  return candidates.front();
}

TReportDesigner::TReportDesigner(TDesignContext context, QWidget* parent)
    : QMainWindow(parent), FContext(std::move(context)), FDocument(new TTemplateDocument(this)),
      FScene(new TDesignScene(*FDocument, this)), FView(new TDesignView(*FScene)),
      FFieldList(new TFieldList), FPropertyEditor(new TPropertyEditor(*FDocument, *FScene)) {
  // Lets this main window be embedded as a child widget instead of standing as a top-level window.
  setWindowFlags(Qt::Widget);
  setObjectName(QStringLiteral("ReportDesigner"));
  setCentralWidget(FView);

  // The field lists and their samples are built once, from the reporter's pipelines as they are at
  // construction.
  std::vector<TFieldListDataset> datasets;
  const reports::TReportPipelines pipelines = FContext.Reporter->Pipelines();
  for (const auto& [name, dataSet] : pipelines.Items())
    datasets.push_back({name, dataSet->FieldDefs(),
                        SampleTexts(name, dataSet->FieldDefs(), pipelines,
                                    FContext.Reporter->LocalFormatSettings)});
  // The field list and the property editor get the same datasets, so both offer the same columns.
  FFieldList->SetDatasets(datasets);
  FPropertyEditor->SetDatasets(datasets);

  auto* fields = new QDockWidget(QStringLiteral("Fields"), this);
  fields->setObjectName(QStringLiteral("FieldsDock"));
  fields->setWidget(FFieldList);
  // The docks can be moved and floated but not closed, because there is no action to show them
  // again.
  fields->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  addDockWidget(Qt::LeftDockWidgetArea, fields);
  auto* properties = new QDockWidget(QStringLiteral("Properties"), this);
  properties->setObjectName(QStringLiteral("PropertiesDock"));
  properties->setWidget(FPropertyEditor);
  properties->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  addDockWidget(Qt::RightDockWidgetArea, properties);
  // Starting widths in pixels for the fields and properties docks.
  resizeDocks({fields, properties}, {250, 265}, Qt::Horizontal);

  FStatus = new QLabel;
  statusBar()->addWidget(FStatus, 1);
  CreateActions();
  CreateMenusAndToolbars();

  // The title and status follow the modified flag and the file name.
  connect(FDocument, &TTemplateDocument::ModifiedChanged, this, &TReportDesigner::UpdateTitle);
  connect(FDocument, &TTemplateDocument::FileNameChanged, this, &TReportDesigner::UpdateTitle);
  // Every change to the document re-renders the preview, once one has been opened.
  connect(FDocument, &TTemplateDocument::Changed, this, &TReportDesigner::RefreshPreview);
  connect(FScene, &TDesignScene::SelectedRefsChanged, this, &TReportDesigner::UpdateActions);
  connect(FScene, &TDesignScene::PlaceRequested, this, &TReportDesigner::Place);
  connect(FScene, &TDesignScene::FieldDropped, this, &TReportDesigner::DropField);
  // Keeps the checked tool action in step when the scene changes the tool itself, for example
  // after Escape. The names match the ones built in CreateActions.
  connect(FScene, &TDesignScene::ToolChanged, this, [this] {
    const std::optional<TElementKind> tool = FScene->Tool();
    const QString name = tool ? QStringLiteral("tool.%1").arg(static_cast<int>(*tool))
                              : QStringLiteral("tool.select");
    if (QAction* action = Action(name))
      action->setChecked(true);
  });

  std::error_code error;
  // The default template is opened only if it exists. Otherwise the designer starts on a new
  // template that SaveAs will propose saving under that name.
  if (!FContext.DefaultTemplateFile.empty() &&
      std::filesystem::is_regular_file(FContext.DefaultTemplateFile, error))
    OpenTemplate(FContext.DefaultTemplateFile);
  UpdateTitle();
  UpdateActions();
}

// The view lets go of the scene first, and the scene is deleted here while the document still
// exists, instead of during the QObject cleanup of children.
TReportDesigner::~TReportDesigner() {
  // The scene's items read the document while they go.
  FView->setScene(nullptr);
  delete FScene;
}

// Returns null for an unknown name. Callers that dereference the result rely on the name having
// been created in CreateActions.
QAction* TReportDesigner::Action(const QString& name) const {
  const auto found = FActions.find(name);
  return found != FActions.end() ? found->second : nullptr;
}

// The action is added to the window, so its shortcut works anywhere in it. A null slot leaves the
// connection to the caller. A name used twice replaces the earlier entry in FActions.
QAction* TReportDesigner::AddAction(const QString& name, const QString& text,
                                    const QList<QKeySequence>& shortcuts,
                                    void (TReportDesigner::*slot)()) {
  auto* action = new QAction(text, this);
  action->setObjectName(name);
  action->setShortcuts(shortcuts);
  if (slot != nullptr)
    connect(action, &QAction::triggered, this, slot);
  addAction(action);
  FActions[name] = action;
  return action;
}

// Every action is registered by name in FActions. Menus, tool bars, UpdateActions and the
// ToolChanged handler find them by those names.
void TReportDesigner::CreateActions() {
  const QStyle* look = style();
  AddAction("open", "&Open template...", Keys(QKeySequence::Open), &TReportDesigner::Open)
      ->setIcon(look->standardIcon(QStyle::SP_DialogOpenButton));
  AddAction("save", "&Save", Keys(QKeySequence::Save), &TReportDesigner::SaveSlot)
      ->setIcon(look->standardIcon(QStyle::SP_DialogSaveButton));
  AddAction("saveAs", "Save &As...",
            Keys(QKeySequence::SaveAs, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}),
            &TReportDesigner::SaveAsSlot);
  AddAction("preview", "&Preview", {QKeySequence(Qt::Key_F5)}, &TReportDesigner::ShowPreview)
      ->setIcon(look->standardIcon(QStyle::SP_FileDialogContentsView));
  AddAction("exportPdf", "&Export PDF...", {QKeySequence(Qt::CTRL | Qt::Key_E)},
            &TReportDesigner::ExportPdfSlot);
  // Closing the window asks about unsaved changes first.
  AddAction("quit", "&Quit", Keys(QKeySequence::Quit, {QKeySequence(Qt::CTRL | Qt::Key_Q)}),
            &TReportDesigner::Quit);

  // The undo stack's own actions enable, disable and relabel themselves as the stack changes. Here
  // they only get names, shortcuts and icons.
  QAction* undo = FDocument->UndoStack().createUndoAction(this, QStringLiteral("&Undo"));
  undo->setObjectName(QStringLiteral("undo"));
  undo->setShortcuts(Keys(QKeySequence::Undo, {QKeySequence(Qt::CTRL | Qt::Key_Z)}));
  undo->setIcon(look->standardIcon(QStyle::SP_ArrowBack));
  addAction(undo);
  FActions["undo"] = undo;
  QAction* redo = FDocument->UndoStack().createRedoAction(this, QStringLiteral("&Redo"));
  redo->setObjectName(QStringLiteral("redo"));
  redo->setShortcuts(Keys(QKeySequence::Redo, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                                               QKeySequence(Qt::CTRL | Qt::Key_Y)}));
  redo->setIcon(look->standardIcon(QStyle::SP_ArrowForward));
  addAction(redo);
  FActions["redo"] = redo;

  AddAction("cut", "Cu&t", Keys(QKeySequence::Cut), &TReportDesigner::Cut);
  AddAction("copy", "&Copy", Keys(QKeySequence::Copy), &TReportDesigner::Copy);
  AddAction("paste", "&Paste", Keys(QKeySequence::Paste), &TReportDesigner::Paste);
  AddAction("delete", "&Delete", Keys(QKeySequence::Delete), &TReportDesigner::DeleteSelection)
      ->setIcon(look->standardIcon(QStyle::SP_TrashIcon));
  AddAction("selectAll", "Select &All", Keys(QKeySequence::SelectAll), &TReportDesigner::SelectAll);

  // Keys that belong to the canvas: in a text box they edit the text.
  const auto canvasKey = [this](const QString& name, const QKeySequence& key, double dx, double dy,
                                bool resize) {
    // Owned by the view and limited to it by Qt::WidgetShortcut, so arrow keys fire only while the
    // canvas has focus.
    auto* action = new QAction(name, FView);
    action->setObjectName(name);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetShortcut);
    connect(action, &QAction::triggered, this, [this, dx, dy, resize] { Nudge(dx, dy, resize); });
    FView->addAction(action);
    FActions[name] = action;
  };
  // A step of 0 stands for a grid step (or 0.5 mm without snapping).
  canvasKey("moveLeft", QKeySequence(Qt::Key_Left), -1, 0, false);
  // A step of ±1 means a grid step (see Nudge). The fine variants move by FineStep millimetres as
  // they stand.
  canvasKey("moveRight", QKeySequence(Qt::Key_Right), 1, 0, false);
  canvasKey("moveUp", QKeySequence(Qt::Key_Up), 0, -1, false);
  canvasKey("moveDown", QKeySequence(Qt::Key_Down), 0, 1, false);
  canvasKey("moveLeftFine", QKeySequence(Qt::CTRL | Qt::Key_Left), -FineStep, 0, false);
  canvasKey("moveRightFine", QKeySequence(Qt::CTRL | Qt::Key_Right), FineStep, 0, false);
  canvasKey("moveUpFine", QKeySequence(Qt::CTRL | Qt::Key_Up), 0, -FineStep, false);
  canvasKey("moveDownFine", QKeySequence(Qt::CTRL | Qt::Key_Down), 0, FineStep, false);
  // With Shift the same steps resize instead of move: left and up shrink, right and down grow.
  canvasKey("narrower", QKeySequence(Qt::SHIFT | Qt::Key_Left), -1, 0, true);
  canvasKey("wider", QKeySequence(Qt::SHIFT | Qt::Key_Right), 1, 0, true);
  canvasKey("shorter", QKeySequence(Qt::SHIFT | Qt::Key_Up), 0, -1, true);
  canvasKey("taller", QKeySequence(Qt::SHIFT | Qt::Key_Down), 0, 1, true);
  // Escape is also limited to the canvas, so it does not close or cancel other widgets' state.
  auto* escape = new QAction(QStringLiteral("escape"), FView);
  escape->setShortcut(QKeySequence(Qt::Key_Escape));
  escape->setShortcutContext(Qt::WidgetShortcut);
  connect(escape, &QAction::triggered, this, &TReportDesigner::Escape);
  FView->addAction(escape);

  const char* alignNames[] = {"alignLeft", "alignCentre", "alignRight",
                              "alignTop",  "alignMiddle", "alignBottom"};
  const char* alignTexts[] = {"Align &left edges", "Align &centres", "Align &right edges",
                              "Align &top edges",  "Align &middles", "Align &bottom edges"};
  // Each alignment action passes its TAlign value to Align. The value doubles as the index into
  // both name arrays.
  for (int how = AlignLeft; how <= AlignBottom; ++how) {
    QAction* action = AddAction(alignNames[how], alignTexts[how], {}, nullptr);
    action->setIcon(AlignIcon(how));
    connect(action, &QAction::triggered, this, [this, how] { Align(how); });
  }
  const auto sizeAction = [this](const char* name, const char* text, bool width, bool height) {
    QAction* action = AddAction(name, text, {}, nullptr);
    action->setIcon(SizeIcon(width, height));
    connect(action, &QAction::triggered, this, [this, width, height] { SameSize(width, height); });
  };
  sizeAction("sameWidth", "Same &width", true, false);
  sizeAction("sameHeight", "Same &height", false, true);
  sizeAction("sameSize", "Same &size", true, true);
  // Bring to front and send to back pass their direction to Reorder.
  connect(AddAction("bringToFront", "Bring to &front",
                    {QKeySequence(Qt::CTRL | Qt::Key_BracketRight)}, nullptr),
          &QAction::triggered, this, [this] { Reorder(true); });
  connect(AddAction("sendToBack", "Send to &back", {QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)},
                    nullptr),
          &QAction::triggered, this, [this] { Reorder(false); });

  AddAction("zoomIn", "Zoom &in", Keys(QKeySequence::ZoomIn), nullptr);
  connect(Action("zoomIn"), &QAction::triggered, FView, &TDesignView::ZoomIn);
  // Replaces the shortcuts that AddAction set with the platform's zoom-in keys plus Ctrl+=.
  Action("zoomIn")->setShortcuts(
      Keys(QKeySequence::ZoomIn, {QKeySequence(Qt::CTRL | Qt::Key_Equal)}));
  AddAction("zoomOut", "Zoom &out", Keys(QKeySequence::ZoomOut), nullptr);
  connect(Action("zoomOut"), &QAction::triggered, FView, &TDesignView::ZoomOut);
  AddAction("zoomActual", "&Actual size", {QKeySequence(Qt::CTRL | Qt::Key_0)}, nullptr);
  connect(Action("zoomActual"), &QAction::triggered, FView, [this] { FView->SetZoom(1); });
  AddAction("zoomWidth", "Fit &width", {QKeySequence(Qt::CTRL | Qt::Key_9)}, nullptr);
  connect(Action("zoomWidth"), &QAction::triggered, FView, &TDesignView::ZoomToWidth);
  QAction* grid = AddAction("showGrid", "Show &grid", {}, nullptr);
  grid->setCheckable(true);
  grid->setChecked(FScene->GridVisible());
  connect(grid, &QAction::toggled, FScene, &TDesignScene::SetGridVisible);
  QAction* snap = AddAction("snapToGrid", "&Snap to grid", {}, nullptr);
  snap->setCheckable(true);
  snap->setChecked(FScene->SnapToGrid());
  connect(snap, &QAction::toggled, FScene, &TDesignScene::SetSnapToGrid);
  // An exclusive group, so exactly one grid size is checked once the user picks one. A scene grid
  // size that is not in the list starts with none checked.
  auto* gridSizes = new QActionGroup(this);
  for (double size : {0.5, 1.0, 2.0, 2.5, 5.0}) {
    // The name comes from QString::arg on the double, for example grid.0.5 or grid.2.
    // CreateMenusAndToolbars rebuilds the same names from the same list, so the two lists must
    // stay equal.
    QAction* action = AddAction(QStringLiteral("grid.%1").arg(size),
                                QStringLiteral("Grid of %1 mm").arg(size), {}, nullptr);
    action->setCheckable(true);
    action->setChecked(size == FScene->GridSize());
    gridSizes->addAction(action);
    connect(action, &QAction::triggered, FScene, [this, size] { FScene->SetGridSize(size); });
  }

  // The select tool and one tool per element kind form an exclusive group. Select starts checked
  // and sets no placing tool on the scene.
  FTools = new QActionGroup(this);
  QAction* select = AddAction("tool.select", "Select", {}, nullptr);
  select->setIcon(PaintedIcon([](QPainter& p) {
    QPainterPath arrow;
    arrow.moveTo(7, 3);
    arrow.lineTo(7, 20);
    arrow.lineTo(11, 15);
    arrow.lineTo(15, 22);
    arrow.lineTo(17, 21);
    arrow.lineTo(13, 14);
    arrow.lineTo(19, 14);
    arrow.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(arrow);
  }));
  select->setCheckable(true);
  select->setChecked(true);
  FTools->addAction(select);
  connect(select, &QAction::triggered, FScene, [this] { FScene->SetTool(std::nullopt); });
  // The tool names use the kind's integer value; the ToolChanged handler and the menus build the
  // same names.
  for (TElementKind kind : ElementKinds) {
    QAction* action = AddAction(QStringLiteral("tool.%1").arg(static_cast<int>(kind)),
                                KindTitle(kind), {}, nullptr);
    action->setToolTip(QStringLiteral("%1: click on a band to place one").arg(KindTitle(kind)));
    action->setIcon(KindIcon(kind));
    action->setCheckable(true);
    FTools->addAction(action);
    connect(action, &QAction::triggered, FScene, [this, kind] { FScene->SetTool(kind); });
  }
}

void TReportDesigner::CreateMenusAndToolbars() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  // Menus and tool bars only arrange the actions; CreateActions must already have created each
  // name.
  for (const char* name : {"open", "save", "saveAs"})
    file->addAction(Action(name));
  file->addSeparator();
  file->addAction(Action("preview"));
  file->addAction(Action("exportPdf"));
  file->addSeparator();
  file->addAction(Action("quit"));

  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  for (const char* name : {"undo", "redo"})
    edit->addAction(Action(name));
  edit->addSeparator();
  for (const char* name : {"cut", "copy", "paste", "delete"})
    edit->addAction(Action(name));
  edit->addSeparator();
  edit->addAction(Action("selectAll"));

  QMenu* layout = menuBar()->addMenu(QStringLiteral("&Layout"));
  for (const char* name :
       {"alignLeft", "alignCentre", "alignRight", "alignTop", "alignMiddle", "alignBottom"})
    layout->addAction(Action(name));
  layout->addSeparator();
  for (const char* name : {"sameWidth", "sameHeight", "sameSize"})
    layout->addAction(Action(name));
  layout->addSeparator();
  layout->addAction(Action("bringToFront"));
  layout->addAction(Action("sendToBack"));

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  for (const char* name : {"zoomIn", "zoomOut", "zoomActual", "zoomWidth"})
    view->addAction(Action(name));
  view->addSeparator();
  view->addAction(Action("showGrid"));
  view->addAction(Action("snapToGrid"));
  QMenu* grid = view->addMenu(QStringLiteral("Grid &size"));
  for (double size : {0.5, 1.0, 2.0, 2.5, 5.0})
    grid->addAction(Action(QStringLiteral("grid.%1").arg(size)));

  QMenu* insert = menuBar()->addMenu(QStringLiteral("&Insert"));
  for (TElementKind kind : ElementKinds)
    insert->addAction(Action(QStringLiteral("tool.%1").arg(static_cast<int>(kind))));

  QToolBar* main = addToolBar(QStringLiteral("File and edit"));
  main->setObjectName(QStringLiteral("MainToolBar"));
  main->setIconSize(QSize(20, 20));
  // The main tool bar carries the alignment actions and same width and height, but not same size.
  for (const char* name : {"save", "undo", "redo", "delete", "preview"})
    main->addAction(Action(name));
  main->addSeparator();
  for (const char* name : {"alignLeft", "alignCentre", "alignRight", "alignTop", "alignMiddle",
                           "alignBottom", "sameWidth", "sameHeight"})
    main->addAction(Action(name));

  // The palette starts on a row of its own below the main tool bar.
  addToolBarBreak();
  QToolBar* palette = addToolBar(QStringLiteral("Palette"));
  palette->setObjectName(QStringLiteral("Palette"));
  palette->setIconSize(QSize(20, 20));
  palette->addAction(Action("tool.select"));
  for (TElementKind kind : ElementKinds)
    palette->addAction(Action(QStringLiteral("tool.%1").arg(static_cast<int>(kind))));
}

void TReportDesigner::UpdateTitle() {
  const std::filesystem::path& file = FDocument->FileName();
  // The status bar shows the full path, or a note that the template has never been saved, and
  // marks unsaved changes.
  QString text = file.empty() ? QStringLiteral("New template, not saved yet") : Q(file);
  if (FDocument->IsModified())
    text += QStringLiteral("  (changed)");
  FStatus->setText(text);
  // Sets the window's modified flag as well, for a title that shows it.
  setWindowModified(FDocument->IsModified());
}

void TReportDesigner::UpdateActions() {
  // Cut, copy, delete and reordering need one selected element. Aligning and sizing need at least
  // two, because they take the first selected as the model.
  const std::size_t selected = FScene->SelectedRefs().size();
  for (const char* name : {"cut", "copy", "delete", "bringToFront", "sendToBack"})
    Action(name)->setEnabled(selected > 0);
  for (const char* name : {"alignLeft", "alignCentre", "alignRight", "alignTop", "alignMiddle",
                           "alignBottom", "sameWidth", "sameHeight", "sameSize"})
    Action(name)->setEnabled(selected > 1);
}

// Files

bool TReportDesigner::MaybeSave() {
  // The return value tells the caller whether it may go on and replace or close the document.
  // Nothing unsaved means yes at once.
  if (!FDocument->IsModified())
    return true;
  const QMessageBox::StandardButton answer = QMessageBox::question(
      this, QString::fromUtf8(texts::MainCaption), QString::fromUtf8(texts::SaveChangesQuestion),
      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
  // Save lets the caller go on only if the save succeeds. Discard lets it go on. Cancel, or
  // closing the box, stops it.
  if (answer == QMessageBox::Save)
    return Save();
  return answer == QMessageBox::Discard;
}

bool TReportDesigner::Save() {
  // A template that was never saved goes through the Save As dialog.
  if (FDocument->FileName().empty())
    return SaveAs();
  return SaveTo(FDocument->FileName());
}

bool TReportDesigner::SaveAs() {
  QFileDialog dialog(this, QString::fromUtf8(texts::SaveTemplateTitle));
  // Proposes the current file, else the context's default template file.
  const std::filesystem::path proposed = TemplateFileOrDefault();
  // The service reads templates from there: a first template makes the folder.
  std::error_code error;
  // Only the last folder is made, and only when its parent exists. An error is ignored here, and
  // the dialog then opens wherever it can.
  if (!proposed.empty() &&
      std::filesystem::is_directory(proposed.parent_path().parent_path(), error))
    std::filesystem::create_directory(proposed.parent_path(), error);
  PrepareFileDialog(dialog, texts::TemplateFilter, proposed);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("rtm"));
  if (!proposed.empty())
    dialog.selectFile(Q(proposed.filename()));
  const std::optional<std::filesystem::path> file = ChosenFile(dialog);
  return file && SaveTo(*file);
}

bool TReportDesigner::SaveTo(const std::filesystem::path& file) {
  try {
    // A template that the document check refuses is not written. Its problem is reported with the
    // same message as a failed write.
    const std::string problem = TTemplateDocument::ProblemWith(FDocument->Template());
    if (!problem.empty())
      throw std::runtime_error(problem);
    reports::TReportTemplateFormat::WriteFile(FDocument->Template(), file);
  } catch (const std::exception& error) {
    QMessageBox::critical(
        this, QString::fromUtf8(texts::MainCaption),
        QString::fromUtf8(texts::TemplateNotSaved).arg(Q(file), QString::fromUtf8(error.what())));
    return false;
  }
  // Reached only after a successful write. On failure the document keeps its old file name and
  // modified flag.
  FDocument->MarkSaved(file);
  return true;
}

void TReportDesigner::Open() {
  // Cancelling the save question, or a failed save, leaves the current template open.
  if (!MaybeSave())
    return;
  QFileDialog dialog(this, QString::fromUtf8(texts::OpenTemplateTitle));
  PrepareFileDialog(dialog, texts::TemplateFilter, TemplateFileOrDefault());
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (const std::optional<std::filesystem::path> file = ChosenFile(dialog))
    OpenTemplate(*file);
}

std::filesystem::path TReportDesigner::TemplateFileOrDefault() const {
  return !FDocument->FileName().empty() ? FDocument->FileName() : FContext.DefaultTemplateFile;
}

bool TReportDesigner::OpenTemplate(const std::filesystem::path& file) {
  try {
    // The document is replaced only after the whole file has been read. A read error leaves the
    // open template as it was.
    FDocument->Load(reports::TReportTemplateFormat::ReadFile(file), file);
    return true;
  } catch (const std::exception& error) {
    QMessageBox::critical(
        this, QString::fromUtf8(texts::MainCaption),
        QString::fromUtf8(texts::TemplateNotOpened).arg(QString::fromUtf8(error.what())));
    return false;
  }
}

// Preview and PDF

QImage TReportDesigner::RenderPreview(double dpi) {
  // The reporter gets a copy of the current template and runs its before-print step, then the
  // engine draws the first page image at the given resolution.
  TGenericReporter& reporter = *FContext.Reporter;
  reporter.ppReport = FDocument->Template();
  reporter.ppReportBeforePrint();
  const reports::TPageImage page = reports::TReportEngine::RenderImage(
      reporter.ppReport, reporter.Pipelines(), reporter.LocalFormatSettings, dpi);
  // The QImage only wraps the page's pixel buffer. copy() gives it data of its own before the
  // buffer goes out of scope.
  const QImage view(reinterpret_cast<const uchar*>(page.Pixels.data()), page.Width, page.Height,
                    page.Stride, QImage::Format_ARGB32_Premultiplied);
  return view.copy();
}

std::string TReportDesigner::RenderPdf() {
  // Prints the current template through the reporter into a byte string.
  FContext.Reporter->ppReport = FDocument->Template();
  std::string pdf;
  FContext.Reporter->PrintToStream(pdf);
  return pdf;
}

void TReportDesigner::ShowPreview() {
  // The dialog is built on first use and kept. Later calls only refresh it and show it again.
  if (FPreview == nullptr) {
    FPreview = new QDialog(this);
    FPreview->setObjectName(QStringLiteral("PreviewWindow"));
    FPreview->setWindowTitle(QString::fromUtf8(texts::PreviewTitle) +
                             QString::fromUtf8(texts::CaptionSeparator) +
                             Q(FContext.FormDefFile.filename()));
    auto* layout = new QVBoxLayout(FPreview);
    auto* scroll = new QScrollArea;
    scroll->setBackgroundRole(QPalette::Dark);
    FPreviewImage = new QLabel;
    FPreviewImage->setObjectName(QStringLiteral("PreviewImage"));
    scroll->setWidget(FPreviewImage);
    scroll->setAlignment(Qt::AlignHCenter);
    layout->addWidget(scroll, 1);
    FPreviewNotes = new QLabel;
    FPreviewNotes->setObjectName(QStringLiteral("PreviewNotes"));
    FPreviewNotes->setWordWrap(true);
    layout->addWidget(FPreviewNotes);
    auto* exportPdf = new QPushButton(QStringLiteral("Export PDF..."));
    connect(exportPdf, &QPushButton::clicked, this, &TReportDesigner::ExportPdfSlot);
    layout->addWidget(exportPdf, 0, Qt::AlignRight);
    // Wherever the focus is inside the preview, not only on the dialog itself.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), FPreview);
    connect(close, &QShortcut::activated, FPreview, &QDialog::close);
  }
  RefreshPreview();
  // Sizing happens only when the dialog opens with a page to show. A size the user gave it stays
  // while it is visible.
  if (!FPreview->isVisible() && FPreviewImage->pixmap().width() > 0) {
    // The page's width and as much of its height as the screen has room for.
    const QSize page = FPreviewImage->pixmap().size();
    const int height = screen() != nullptr ? screen()->availableGeometry().height() - 80 : 900;
    // For example, a 794 by 1123 px page on a screen with 1080 px free gives a height of min(1233,
    // max(400, 1000)) = 1000 and a width of 854.
    FPreview->resize(page.width() + 60, std::min(page.height() + 110, std::max(400, height)));
  }
  FPreview->show();
  FPreview->raise();
  // Its keys (Escape) go to it, not to the canvas behind it.
  FPreview->activateWindow();
}

void TReportDesigner::Quit() {
  // Closes the top-level window, which may be a window this designer is embedded in, so the close
  // handling there runs.
  window()->close();
}

void TReportDesigner::RefreshPreview() {
  // Does nothing until the preview has been opened once. After that it keeps rendering on every
  // change, even while the dialog is hidden.
  if (FPreview == nullptr)
    return;
  try {
    const QImage image = RenderPreview(FPreview->logicalDpiX());
    FPreviewImage->setPixmap(QPixmap::fromImage(image));
    FPreviewImage->resize(image.size());
    QStringList notes;
    // The engine's notes on the template, one per line, under the page.
    for (const std::string& note : reports::TReportEngine::CheckTemplate(
             FDocument->Template(), FContext.Reporter->Pipelines()))
      notes << QString::fromStdString(note);
    FPreviewNotes->setText(notes.join(QLatin1Char('\n')));
  } catch (const std::exception& error) {
    FPreviewImage->setPixmap(QPixmap());
    FPreviewNotes->setText(
        QString::fromUtf8(texts::PreviewFailed).arg(QString::fromUtf8(error.what())));
  }
}

void TReportDesigner::ExportPdfSlot() {
  QFileDialog dialog(this, QString::fromUtf8(texts::ExportPdfTitle));
  const std::filesystem::path base = TemplateFileOrDefault();
  PrepareFileDialog(dialog, texts::PdfFilter, base);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("pdf"));
  // Proposes the template's stem with .pdf, in the template's folder.
  if (!base.empty())
    dialog.selectFile(Q(base.stem()) + QStringLiteral(".pdf"));
  if (const std::optional<std::filesystem::path> file = ChosenFile(dialog))
    ExportPdf(*file);
}

bool TReportDesigner::ExportPdf(const std::filesystem::path& file) {
  try {
    // Rendering and writing share one handler, so a failure in either is reported the same way.
    fs::WriteFileAtomically(file, RenderPdf());
    return true;
  } catch (const std::exception& error) {
    QMessageBox::critical(
        this, QString::fromUtf8(texts::MainCaption),
        QString::fromUtf8(texts::PdfNotWritten).arg(Q(file), QString::fromUtf8(error.what())));
    return false;
  }
}

// Editing

void TReportDesigner::Place(TElementKind kind, TBandKind band, QPointF position) {
  TReportElement element = NewElement(kind, position.x(), position.y());
  // Placing an image first asks for the file. Cancelling places nothing.
  if (kind == TElementKind::Image) {
    const std::optional<QByteArray> bytes = ChooseImageFile(this);
    if (!bytes)
      return;
    auto& image = std::get<reports::TImage>(element.Body);
    DetectImageType(*bytes, image.Type);
    image.Data.assign(bytes->constData(), static_cast<std::size_t>(bytes->size()));
    const QImage picture = QImage::fromData(*bytes);
    // Keeps the picture's aspect at the new element's width, rounded to 0.1 mm. For example, a
    // width of 40 and a 300 by 200 picture give 26.667, which rounds to 26.7.
    if (picture.width() > 0)
      element.Bounds.H =
          std::round(element.Bounds.W * picture.height() / picture.width() * 10) / 10;
  }
  // Named after its type and made unique against every element of the template.
  element.Name = UniqueElementName(FDocument->Template(), reports::ElementTypeName(element.Body));
  FDocument->AddElements(QStringLiteral("Add %1").arg(KindTitle(kind).toLower()),
                         {{band, std::move(element)}});
  // Focus goes back to the canvas so that its arrow keys act on the new element at once.
  FView->setFocus();
}

void TReportDesigner::DropField(const TFieldChoice& field, TBandKind band, QPointF position) {
  TReportElement element = NewFieldElement(field, position.x(), position.y());
  element.Name = UniqueElementName(FDocument->Template(), reports::ElementTypeName(element.Body));
  // The undo step is named after the pipeline and field, for example Add orders.total.
  FDocument->AddElements(
      QStringLiteral("Add %1").arg(QString::fromStdString(field.Pipeline + "." + field.Field)),
      {{band, std::move(element)}});
  FView->setFocus();
}

void TReportDesigner::DeleteSelection() {
  FDocument->RemoveElements(QStringLiteral("Delete"), FScene->SelectedRefs());
}

// With nothing selected the clipboard keeps what it had.
void TReportDesigner::Copy() {
  const TElementRefs refs = FScene->SelectedRefs();
  if (refs.empty())
    return;
  // The clipboard takes ownership of the mime data.
  auto* mime = new QMimeData;
  const std::string text = ElementsAsTemplate(FDocument->Template(), refs);
  mime->setData(QString::fromUtf8(ElementsMimeType), QByteArray::fromStdString(text));
  QApplication::clipboard()->setMimeData(mime);
}

void TReportDesigner::Cut() {
  // The selection is read again after Copy, and those elements are removed as one Cut step.
  Copy();
  FDocument->RemoveElements(QStringLiteral("Cut"), FScene->SelectedRefs());
}

void TReportDesigner::Paste() {
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  if (mime == nullptr || !mime->hasFormat(QString::fromUtf8(ElementsMimeType)))
    return;
  TReportTemplate part;
  try {
    part = reports::TReportTemplateFormat::Read(
        mime->data(QString::fromUtf8(ElementsMimeType)).toStdString(), "clipboard");
  } catch (const reports::EReportTemplateError&) {
    return; // not ours after all: nothing to paste
  }
  std::vector<std::pair<TBandKind, TReportElement>> added;
  // Grows with each pasted element, so names and free positions are checked against the earlier
  // elements of this paste too.
  TReportTemplate growing = FDocument->Template();
  for (TBandKind kind : BandKinds)
    for (TReportElement element : BandOf(part, kind).Elements) {
      // A copy lands beside what it was copied from, and beside an earlier copy.
      const auto taken = [&](const reports::TBounds& bounds) {
        const auto& elements = BandOf(growing, kind).Elements;
        return std::any_of(elements.begin(), elements.end(), [&](const TReportElement& other) {
          return other.Bounds.X == bounds.X && other.Bounds.Y == bounds.Y;
        });
      };
      // Only an exact match of X and Y in the same band counts as taken. A copy of an element at
      // (10, 20) lands at (12, 22), and a second paste lands at (14, 24).
      while (taken(element.Bounds)) {
        element.Bounds.X += PasteOffset;
        element.Bounds.Y += PasteOffset;
      }
      element.Name = UniqueElementName(growing, reports::ElementTypeName(element.Body));
      BandOf(growing, kind).Elements.push_back(element);
      added.emplace_back(kind, std::move(element));
    }
  // All pasted elements are added as one undo step.
  FDocument->AddElements(QStringLiteral("Paste"), added);
}

void TReportDesigner::SelectAll() {
  TElementRefs refs;
  for (TBandKind kind : BandKinds)
    for (int i = 0; i < static_cast<int>(BandOf(FDocument->Template(), kind).Elements.size()); ++i)
      refs.push_back({kind, i});
  FScene->SelectRefs(refs);
}

void TReportDesigner::Escape() {
  // One press drops a placing tool; with no tool it clears the selection.
  if (FScene->Tool())
    FScene->SetTool(std::nullopt);
  else
    FScene->SelectRefs({});
}

void TReportDesigner::Nudge(double dx, double dy, bool resize) {
  const TElementRefs refs = FScene->SelectedRefs();
  if (refs.empty())
    return;
  // Whole steps are grid steps; fractions are millimetres as they stand.
  const double step = FScene->SnapToGrid() ? FScene->GridSize() : 0.5;
  if (std::abs(dx) == 1)
    dx *= step;
  if (std::abs(dy) == 1)
    dy *= step;
  std::vector<TElementChange> changes;
  for (const TElementRef& ref : refs) {
    TReportElement element = FDocument->Element(ref);
    reports::TBounds& b = element.Bounds;
    if (resize) {
      // A zero width or height stays zero unless that very direction is resized, so lines keep
      // their shape. Otherwise the size never drops below MinSize.
      b.W = b.W == 0 && dx == 0 ? 0 : std::max(MinSize, b.W + dx);
      b.H = b.H == 0 && dy == 0 ? 0 : std::max(MinSize, b.H + dy);
    } else {
      // Moves stop at the band's edges. For a band 190 mm wide and an element 50 mm wide, X stays
      // within 0 to 140. An element wider than its band is held at 0.
      b.X = std::clamp(b.X + dx, 0.0, std::max(0.0, FScene->BandWidth() - b.W));
      b.Y = std::clamp(b.Y + dy, 0.0, std::max(0.0, FScene->BandHeight(ref.Band) - b.H));
    }
    changes.push_back({ref, std::move(element)});
  }
  // All selected elements change in one undo step.
  FDocument->ChangeElements(resize ? QStringLiteral("Resize") : QStringLiteral("Move"),
                            std::move(changes), resize ? 2 : 1);
}

void TReportDesigner::Align(int how) {
  const TElementRefs refs = FScene->SelectedRefs();
  if (refs.size() < 2)
    return;
  // The first selected element is the model and is never changed itself.
  const reports::TBounds lead = FDocument->Element(refs.front()).Bounds;
  std::vector<TElementChange> changes;
  for (std::size_t i = 1; i < refs.size(); ++i) {
    TReportElement element = FDocument->Element(refs[i]);
    reports::TBounds& b = element.Bounds;
    switch (how) {
    case AlignLeft:
      b.X = lead.X;
      break;
    case AlignCentre:
      // Centres match. For a model at X 10 and width 40 (centre 30), an element 20 wide goes to X
      // 20.
      b.X = lead.X + lead.W / 2 - b.W / 2;
      break;
    case AlignRight:
      b.X = lead.X + lead.W - b.W;
      break;
    case AlignTop:
      b.Y = lead.Y;
      break;
    case AlignMiddle:
      b.Y = lead.Y + lead.H / 2 - b.H / 2;
      break;
    case AlignBottom:
      b.Y = lead.Y + lead.H - b.H;
      break;
    }
    changes.push_back({refs[i], std::move(element)});
  }
  // Selects the same refs again afterwards, so the aligned elements stay selected.
  FDocument->ChangeElements(QStringLiteral("Align"), std::move(changes));
  FScene->SelectRefs(refs);
}

void TReportDesigner::SameSize(bool width, bool height) {
  const TElementRefs refs = FScene->SelectedRefs();
  if (refs.size() < 2)
    return;
  // Copies the first selected element's width, height or both onto the others.
  const reports::TBounds lead = FDocument->Element(refs.front()).Bounds;
  std::vector<TElementChange> changes;
  for (std::size_t i = 1; i < refs.size(); ++i) {
    TReportElement element = FDocument->Element(refs[i]);
    if (width)
      element.Bounds.W = lead.W;
    if (height)
      element.Bounds.H = lead.H;
    changes.push_back({refs[i], std::move(element)});
  }
  FDocument->ChangeElements(QStringLiteral("Same size"), std::move(changes));
  FScene->SelectRefs(refs);
}

void TReportDesigner::Reorder(bool toFront) {
  // The document moves the selected elements within their band's order, front or back as asked.
  FDocument->Reorder(toFront ? QStringLiteral("Bring to front") : QStringLiteral("Send to back"),
                     FScene->SelectedRefs(), toFront);
}

} // namespace scrivana::workbench
