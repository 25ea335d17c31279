#pragma once

#include "platform/dataset/data_set.h"
#include "workbench/element_factory.h"

#include <QTreeWidget>
#include <optional>
#include <string>
#include <vector>

namespace scrivana::workbench {

// One dataset of the report as the field list shows it.
struct TFieldListDataset {
  std::string Name; // the pipeline: "FormData", "PatientData", "SiteDetailsData"
  std::vector<dataset::TFieldDef> Columns;
  // Each column's sample value as the report prints it, by the column's index; may be shorter.
  std::vector<std::string> Samples;
};

// The report's datasets and their columns, each column's name beside its sample value; the
// name column is as wide as the longest name, and each row's tooltip says it all again. A column
// dragged onto a band becomes the element KindForColumn picks, bound to it.
class TFieldList : public QTreeWidget {
  Q_OBJECT
public:
  explicit TFieldList(QWidget* parent = nullptr);
  void SetDatasets(const std::vector<TFieldListDataset>& datasets);

  QTreeWidgetItem* FindField(const QString& pipeline, const QString& field) const;
  // The column an item stands for; nothing for a dataset's own item.
  std::optional<TFieldChoice> ChoiceOf(const QTreeWidgetItem* item) const;

protected:
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
};

} // namespace scrivana::workbench
