/*
 * Fills a tree with one bold dataset item per dataset and one draggable child per column. Each
 * child carries its pipeline, field name and element kind in custom item data roles. ChoiceOf
 * reads those roles back, so only column items yield a choice. mimeData turns a single dragged
 * column into the payload WriteFieldMime writes. SetDatasets clears and refills the whole tree, so
 * items returned by FindField are gone after the next call.
 */
#include "workbench/field_list.h"

#include <QHeaderView>
#include <QMimeData>

namespace scrivana::workbench {

namespace {

// The roles start at Qt::UserRole so they never clash with Qt's own display or tooltip roles; only
// column items get them.
enum TRole { PipelineRole = Qt::UserRole, FieldRole, KindRole };

// Describes a column's type for its tooltip; a string column adds its size, so Size 40 gives "Text
// (40)".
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
  // Reached for a type value the switch does not list; the tooltip then shows empty parentheses.
  return QString();
}

} // namespace

TFieldList::TFieldList(QWidget* parent) : QTreeWidget(parent) {
  // The names are long: their column fits the longest one and the list scrolls sideways.
  setColumnCount(2);
  setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Sample value")});
  header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  header()->setStretchLastSection(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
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
    // A dataset's own item is enabled but neither selectable nor draggable, so only columns can be
    // picked or dragged.
    top->setFlags(Qt::ItemIsEnabled);
    QFont bold = top->font(0);
    bold.setBold(true);
    top->setFont(0, bold);
    for (std::size_t i = 0; i < dataset.Columns.size(); ++i) {
      const dataset::TFieldDef& column = dataset.Columns[i];
      // The index check leaves the sample cell empty for columns past the end of a short sample
      // list.
      const QString sample =
          i < dataset.Samples.size() ? QString::fromStdString(dataset.Samples[i]) : QString();
      auto* item = new QTreeWidgetItem(top, {QString::fromStdString(column.Name), sample});
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
      item->setData(0, PipelineRole, QString::fromStdString(dataset.Name));
      item->setData(0, FieldRole, QString::fromStdString(column.Name));
      item->setData(0, KindRole, static_cast<int>(KindForColumn(column)));
      // The sample cell is drawn in the disabled text colour to set it apart from the name.
      item->setForeground(1, palette().brush(QPalette::Disabled, QPalette::Text));
      const QString tip =
          QStringLiteral("%1.%2 (%3), sample \"%4\": drag it onto a band to place a %5")
              .arg(QString::fromStdString(dataset.Name), QString::fromStdString(column.Name),
                   TypeText(column), sample, KindTitle(KindForColumn(column)));
      item->setToolTip(0, tip);
      item->setToolTip(1, tip);
    }
    top->setExpanded(true);
  }
}

QTreeWidgetItem* TFieldList::FindField(const QString& pipeline, const QString& field) const {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = topLevelItem(i);
    // Dataset and column are matched by their display text exactly, letter case included.
    if (top->text(0) != pipeline)
      continue;
    for (int j = 0; j < top->childCount(); ++j)
      if (top->child(j)->text(0) == field)
        return top->child(j);
  }
  return nullptr;
}

std::optional<TFieldChoice> TFieldList::ChoiceOf(const QTreeWidgetItem* item) const {
  // Only column items have FieldRole set, so a dataset item or null yields nothing.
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
  // With single selection one item is dragged; any other count yields no payload.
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
