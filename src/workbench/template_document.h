#pragma once

#include "reports/report_template.h"
#include "workbench/element_ref.h"

#include <QObject>
#include <QString>
#include <QUndoStack>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace scrivana::workbench {

// One new value for one element.
struct TElementChange {
  TElementRef Ref;
  reports::TReportElement After;
};

// One band's new height and element list.
struct TBandChange {
  TBandKind Band = TBandKind::Detail;
  reports::TReportBand After;
};

// The template being designed, the file it belongs to and its undo history. The designer
// changes the template only through the edit operations below; each is one step of the undo
// stack (pushed, so it is done at once), and doing, undoing or redoing any step emits Changed
// and then SelectionRequested with the elements that step touched.
class TTemplateDocument : public QObject {
  Q_OBJECT
public:
  // A new template: A4 portrait, margins of 6.35 mm, a header, a detail and a footer band that
  // fill the page between the margins, no elements.
  explicit TTemplateDocument(QObject* parent = nullptr);
  static reports::TReportTemplate NewTemplate();
  // What the template reader would refuse in the template once written; empty when nothing.
  // The designer checks every change with it, so that what it saves always reads back.
  static std::string ProblemWith(const reports::TReportTemplate& reportTemplate);

  const reports::TReportTemplate& Template() const { return FTemplate; }
  bool Contains(TElementRef ref) const;
  // The element at ref, which must be contained.
  const reports::TReportElement& Element(TElementRef ref) const;
  QUndoStack& UndoStack() { return FUndoStack; }

  // The file the template was read from or last saved to; empty while it has none.
  const std::filesystem::path& FileName() const { return FFileName; }
  // Whether the template differs from what was last loaded or saved.
  bool IsModified() const { return !FUndoStack.isClean(); }
  // Replaces the template and forgets the undo history.
  void Load(reports::TReportTemplate reportTemplate, std::filesystem::path fileName);
  // The template now is what fileName holds.
  void MarkSaved(std::filesystem::path fileName);

  // Replaces elements in place. Steps with the same non-zero mergeKey that change the same
  // elements one after the other become one step (a run of arrow-key nudges).
  void ChangeElements(const QString& text, std::vector<TElementChange> changes, int mergeKey = 0);
  // Replaces whole bands; select names the elements to select afterwards (in the new bands).
  void ChangeBands(const QString& text, std::vector<TBandChange> changes, TElementRefs select);
  void ChangePage(const QString& text, const reports::TPageSetup& page);

  // Appends the elements to the end of their bands and selects them; returns where they went.
  TElementRefs AddElements(const QString& text,
                           const std::vector<std::pair<TBandKind, reports::TReportElement>>& added);
  void RemoveElements(const QString& text, TElementRefs refs);
  // Moves each element to a new band and place in one step; elements moved within their band
  // keep their place in its list, elements moved to another band go to the end of its list.
  struct TRelocation {
    TElementRef Ref;
    TBandKind Band;
    reports::TBounds Bounds;
  };
  void RelocateElements(const QString& text, const std::vector<TRelocation>& moves);
  // Moves the elements to the end of their band's list (drawn last, over the others) or to the
  // start (drawn first).
  void Reorder(const QString& text, TElementRefs refs, bool toFront);

signals:
  void Changed();
  void SelectionRequested(const scrivana::workbench::TElementRefs& refs);
  void ModifiedChanged(bool modified);
  void FileNameChanged();

private:
  friend class TDocumentCommand;
  void Emit(const TElementRefs& select);

  reports::TReportTemplate FTemplate;
  std::filesystem::path FFileName;
  QUndoStack FUndoStack;
};

} // namespace scrivana::workbench
