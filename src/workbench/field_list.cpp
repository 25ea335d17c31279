#include "workbench/field_list.h"

#include <QMimeData>

namespace scrivana::workbench {

namespace {

enum TRole { PipelineRole = Qt::UserRole, FieldRole, KindRole };

QString TypeText(const dataset::TFieldDef& column) {
  switch (column.Type) {
  case dataset::TFieldType::String:
    return QStringLiteral("Text (%1)").arg(column.Size);
  case dataset::TFieldType::Date:
    return QStringLiteral("Date");
  case dataset::TFieldType::DateTime:
    return QStringLiteral("Date and time");
  case dataset::TFieldType::Boolean:
    return QStringLiteral("Yes/no");
  case dataset::TFieldType::ShortInt:
  case dataset::TFieldType::Integer:
    return QStringLiteral("Whole number");
  case dataset::TFieldType::Single:
  case dataset::TFieldType::Double:
  case dataset::TFieldType::Currency:
    return QStringLiteral("Number");
  }
  return QString();
}

} // namespace

TFieldList::TFieldList(QWidget* parent) : QTreeWidget(parent) {
  // One column: the names are long and the dock is narrow; the type is in each tooltip.
  setColumnCount(1);
  setHeaderHidden(true);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setRootIsDecorated(true);
  setToolTip(QStringLiteral("Drag a field onto a band of the page"));
}

void TFieldList::SetDatasets(const std::vector<TFieldListDataset>& datasets) {
  clear();
  for (const TFieldListDataset& dataset : datasets) {
    auto* top = new QTreeWidgetItem(this, {QString::fromStdString(dataset.Name)});
    top->setFlags(Qt::ItemIsEnabled);
    QFont bold = top->font(0);
    bold.setBold(true);
    top->setFont(0, bold);
    for (const dataset::TFieldDef& column : dataset.Columns) {
      auto* item = new QTreeWidgetItem(top, {QString::fromStdString(column.Name)});
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
      item->setData(0, PipelineRole, QString::fromStdString(dataset.Name));
      item->setData(0, FieldRole, QString::fromStdString(column.Name));
      item->setData(0, KindRole, static_cast<int>(KindForColumn(column)));
      item->setToolTip(0, QStringLiteral("%1.%2 (%3): drag it onto a band to place a %4")
                              .arg(QString::fromStdString(dataset.Name),
                                   QString::fromStdString(column.Name), TypeText(column),
                                   KindTitle(KindForColumn(column))));
    }
    top->setExpanded(true);
  }
}

QTreeWidgetItem* TFieldList::FindField(const QString& pipeline, const QString& field) const {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = topLevelItem(i);
    if (top->text(0) != pipeline)
      continue;
    for (int j = 0; j < top->childCount(); ++j)
      if (top->child(j)->text(0) == field)
        return top->child(j);
  }
  return nullptr;
}

std::optional<TFieldChoice> TFieldList::ChoiceOf(const QTreeWidgetItem* item) const {
  if (item == nullptr || !item->data(0, FieldRole).isValid())
    return std::nullopt;
  return TFieldChoice{item->data(0, PipelineRole).toString().toStdString(),
                      item->data(0, FieldRole).toString().toStdString(),
                      static_cast<TElementKind>(item->data(0, KindRole).toInt())};
}

QStringList TFieldList::mimeTypes() const {
  return {QString::fromUtf8(FieldMimeType)};
}

QMimeData* TFieldList::mimeData(const QList<QTreeWidgetItem*>& items) const {
  if (items.size() != 1)
    return nullptr;
  const std::optional<TFieldChoice> choice = ChoiceOf(items.constFirst());
  if (!choice)
    return nullptr;
  auto* mime = new QMimeData;
  WriteFieldMime(*mime, *choice);
  return mime;
}

} // namespace scrivana::workbench
