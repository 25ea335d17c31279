#pragma once

#include "reports/generic_reporter.h"
#include "workbench/element_factory.h"
#include "workbench/element_ref.h"
#include "workbench/field_list.h"

#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

class QAction;
class QActionGroup;
class QDialog;
class QLabel;

namespace scrivana::workbench {

class TTemplateDocument;
class TDesignScene;
class TDesignView;
class TPropertyEditor;

// What the designer is opened on: the definition, and the reporter whose datasets hold the
// sample values (its design entry prepared them). The designer's owner keeps the reporter alive
// as long as the designer. The preview and the PDF export print through the reporter as the
// service prints a form; the reporter's template is their scratch copy of the document's.
struct TDesignContext {
  std::filesystem::path FormDefFile;
  // The template opened at start when it exists, and where Save proposes to write a new one
  // (DefaultTemplateFile).
  std::filesystem::path DefaultTemplateFile;
  TGenericReporter* Reporter = nullptr;
};

// Where the service reads a definition's templates: the "FormTpls" folder beside the definition's
// "FormDefs" folder (the exchange folder's layout); a definition kept in any other folder has its
// templates beside it.
std::filesystem::path TemplatesFolderOf(const std::filesystem::path& formDefFile);

// The template file of a definition, in TemplatesFolderOf: of the template attribute and the
// form id (the file's name) followed by ".rtm", the first that exists, as the service looks them
// up; else the first that names a file inside that folder. Nothing when neither does.
std::optional<std::filesystem::path> DefaultTemplateFile(const std::filesystem::path& formDefFile,
                                                         std::string_view templateAttribute);

// The report designer: the page canvas with its bands, the palette, the field list, the
// property editor, the menus of a desktop editor, the preview through the report engine and
// PDF export. It opens the default template file when one exists, else a new template.
class TReportDesigner : public QMainWindow {
  Q_OBJECT
public:
  explicit TReportDesigner(TDesignContext context, QWidget* parent = nullptr);
  ~TReportDesigner() override;

  TTemplateDocument& Document() const { return *FDocument; }
  TDesignScene& Scene() const { return *FScene; }
  TDesignView& View() const { return *FView; }
  TFieldList& FieldList() const { return *FFieldList; }
  TPropertyEditor& PropertyEditor() const { return *FPropertyEditor; }
  const TDesignContext& Context() const { return FContext; }
  // The action of that objectName ("save", "undo", "alignLeft", "tool.DbText"...).
  QAction* Action(const QString& name) const;
  // The preview window; null until the preview was first asked for.
  QDialog* PreviewWindow() const { return FPreview; }

  // False when the user cancels, or when saving fails; then the template stays open.
  bool MaybeSave();
  bool Save();
  bool SaveAs();
  // Reads a template file in place of the open one; a file that does not read leaves the open
  // template as it was and says why in a message box.
  bool OpenTemplate(const std::filesystem::path& file);
  // Writes the template to file; false with a message box when it cannot.
  bool SaveTo(const std::filesystem::path& file);
  void ShowPreview();
  // The page as the service prints it with the sample data, at dpi. Both hand the template being
  // edited to the reporter, which keeps it until the next call.
  QImage RenderPreview(double dpi);
  // The PDF the service prints with the sample data.
  std::string RenderPdf();
  bool ExportPdf(const std::filesystem::path& file);

private:
  void CreateActions();
  void CreateMenusAndToolbars();
  QAction* AddAction(const QString& name, const QString& text, const QList<QKeySequence>& shortcuts,
                     void (TReportDesigner::*slot)());
  void UpdateTitle();
  void UpdateActions();
  void RefreshPreview();

  void Open();
  // The template's file, else the definition's default template file; empty when neither.
  std::filesystem::path TemplateFileOrDefault() const;
  void SaveSlot() { Save(); }
  void SaveAsSlot() { SaveAs(); }
  void ExportPdfSlot();
  // Closes the window the designer is in, which asks about unsaved changes.
  void Quit();
  void DeleteSelection();
  void Copy();
  void Cut();
  void Paste();
  void SelectAll();
  void Escape();
  void Nudge(double dx, double dy, bool resize);
  void Align(int how);
  void SameSize(bool width, bool height);
  void Reorder(bool toFront);
  void Place(TElementKind kind, TBandKind band, QPointF position);
  void DropField(const TFieldChoice& field, TBandKind band, QPointF position);

  TDesignContext FContext;
  TTemplateDocument* FDocument;
  TDesignScene* FScene;
  TDesignView* FView;
  TFieldList* FFieldList;
  TPropertyEditor* FPropertyEditor;
  QActionGroup* FTools = nullptr;
  std::map<QString, QAction*> FActions;
  QDialog* FPreview = nullptr;
  QLabel* FPreviewImage = nullptr;
  QLabel* FPreviewNotes = nullptr;
  QLabel* FStatus = nullptr;
};

} // namespace scrivana::workbench
