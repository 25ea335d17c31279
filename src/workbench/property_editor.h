#pragma once

#include "workbench/element_properties.h"
#include "workbench/field_list.h"

#include <QScrollArea>
#include <functional>
#include <optional>
#include <vector>

class QFormLayout;

namespace scrivana::workbench {

class TTemplateDocument;
class TDesignScene;

// Every attribute of the selected elements, or of the page while none is selected. A value the
// selected elements do not share shows empty; a value typed here goes to all of them as one
// undo step. A value the template reader would refuse is not taken: a message box says why and
// the old value stays.
class TPropertyEditor : public QScrollArea {
  Q_OBJECT
public:
  TPropertyEditor(TTemplateDocument& document, TDesignScene& scene, QWidget* parent = nullptr);
  // The columns the Field editor offers, per pipeline.
  void SetDatasets(std::vector<TFieldListDataset> datasets);
  // The editor of the property of that name (its objectName); null while it is not shown.
  QWidget* Editor(const QString& name) const;
  // Brings the editors up to date now instead of at the next turn of the event loop.
  void UpdateNow();

private:
  void ScheduleUpdate();
  void Rebuild();
  void RefreshValues();
  QWidget* MakeEditor(const QString& name, TEditorKind editor,
                      const reports::TAttributeSchema* attribute, const QStringList& choices,
                      std::function<void(const QVariant&)> commit);
  void ShowValue(QWidget* editor, TEditorKind kind, const std::optional<QVariant>& value);
  void CommitElements(std::size_t property, const QVariant& value);
  void CommitPage(std::size_t property, const QVariant& value);
  void Refuse(const QString& property, const std::string& problem);
  QStringList FieldsOfSelection() const;

  TTemplateDocument& FDocument;
  TDesignScene& FScene;
  std::vector<TFieldListDataset> FDatasets;
  QWidget* FPanel = nullptr;
  QFormLayout* FForm = nullptr;
  bool FUpdatePending = false;
  bool FPageShown = false;
  std::vector<std::size_t> FShown; // indices into ElementProperties() or PageProperties()
  std::vector<QWidget*> FEditors;
};

} // namespace scrivana::workbench
