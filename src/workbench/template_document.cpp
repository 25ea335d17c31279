/*
 * Holds the report template being edited and routes each edit through a QUndoStack. Each command
 * stores whole before and after copies of elements, bands or the page setup, writes them into
 * FTemplate on redo and undo, then calls Emit, which signals Changed and asks for a selection. The
 * stack's clean state drives ModifiedChanged. Load replaces the template and drops the history;
 * MarkSaved marks the current state as the saved one.
 */
#include "workbench/template_document.h"

#include "reports/report_template_format.h"

#include <algorithm>
#include <map>
#include <set>

namespace scrivana::workbench {

using reports::TReportBand;
using reports::TReportElement;
using reports::TReportTemplate;

// The base of the undo steps: the only code besides Load that writes the document's template.
class TDocumentCommand : public QUndoCommand {
protected:
  TDocumentCommand(TTemplateDocument& document, const QString& text)
      : QUndoCommand(text), FDocument(document) {}
  TReportTemplate& Template() { return FDocument.FTemplate; }
  void Emit(const TElementRefs& select) { FDocument.Emit(select); }

  TTemplateDocument& FDocument;
};

namespace {

class TChangeElementsCommand : public TDocumentCommand {
public:
  struct TEntry {
    TElementRef Ref;
    TReportElement Before;
    TReportElement After;
  };

  TChangeElementsCommand(TTemplateDocument& document, const QString& text,
                         std::vector<TEntry> entries, int mergeKey)
      : TDocumentCommand(document, text), FEntries(std::move(entries)), FMergeKey(mergeKey) {}

  void redo() override { Apply(true); }
  void undo() override { Apply(false); }
  // Key 0 gives id -1, which QUndoStack never merges; any other key lets consecutive pushes with
  // that key try mergeWith.
  int id() const override { return FMergeKey == 0 ? -1 : FMergeKey; }
  bool mergeWith(const QUndoCommand* other) override {
    const auto* next = dynamic_cast<const TChangeElementsCommand*>(other);
    // Merging needs the same refs in the same order. Example: two nudges of {Detail,2} with key 5
    // become one step, holding the original Before and the second nudge's After.
    if (next == nullptr || next->FMergeKey != FMergeKey || next->FEntries.size() != FEntries.size())
      return false;
    for (std::size_t i = 0; i < FEntries.size(); ++i)
      if (next->FEntries[i].Ref != FEntries[i].Ref)
        return false;
    for (std::size_t i = 0; i < FEntries.size(); ++i)
      FEntries[i].After = next->FEntries[i].After;
    return true;
  }

private:
  void Apply(bool after) {
    TElementRefs refs;
    for (const TEntry& entry : FEntries) {
      // Uses at(), so a ref past the band's end throws instead of writing outside the list.
      BandOf(Template(), entry.Ref.Band).Elements.at(entry.Ref.Index) =
          after ? entry.After : entry.Before;
      refs.push_back(entry.Ref);
    }
    Emit(refs);
  }

  std::vector<TEntry> FEntries;
  int FMergeKey;
};

class TChangeBandsCommand : public TDocumentCommand {
public:
  struct TEntry {
    TBandKind Band;
    TReportBand Before;
    TReportBand After;
  };

  TChangeBandsCommand(TTemplateDocument& document, const QString& text, std::vector<TEntry> entries,
                      TElementRefs selectAfter, TElementRefs selectBefore)
      : TDocumentCommand(document, text), FEntries(std::move(entries)),
        FSelectAfter(std::move(selectAfter)), FSelectBefore(std::move(selectBefore)) {}

  void redo() override {
    // Whole bands are swapped, so additions, removals and moves across bands are undone exactly,
    // whatever their indices.
    for (const TEntry& entry : FEntries)
      BandOf(Template(), entry.Band) = entry.After;
    // After redo the new or moved elements are selected; after undo, the refs they had before.
    Emit(FSelectAfter);
  }
  void undo() override {
    for (const TEntry& entry : FEntries)
      BandOf(Template(), entry.Band) = entry.Before;
    Emit(FSelectBefore);
  }

private:
  std::vector<TEntry> FEntries;
  TElementRefs FSelectAfter;
  TElementRefs FSelectBefore;
};

class TChangePageCommand : public TDocumentCommand {
public:
  TChangePageCommand(TTemplateDocument& document, const QString& text,
                     const reports::TPageSetup& before, const reports::TPageSetup& after)
      : TDocumentCommand(document, text), FBefore(before), FAfter(after) {}
  void redo() override {
    Template().Page = FAfter;
    Emit({});
  }
  void undo() override {
    Template().Page = FBefore;
    Emit({});
  }

private:
  reports::TPageSetup FBefore;
  reports::TPageSetup FAfter;
};

// Sorted, without repeats, only the refs the template holds.
TElementRefs Normalised(const TReportTemplate& reportTemplate, TElementRefs refs) {
  // Example: {Detail,3}, {Detail,9}, {Detail,3} in a band of five elements gives {Detail,3}.
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  std::erase_if(refs, [&](const TElementRef& ref) {
    return ref.Index < 0 ||
           ref.Index >= static_cast<int>(BandOf(reportTemplate, ref.Band).Elements.size());
  });
  return refs;
}

} // namespace

TTemplateDocument::TTemplateDocument(QObject* parent) : QObject(parent), FTemplate(NewTemplate()) {
  // History deeper than 1000 steps is dropped from the bottom.
  FUndoStack.setUndoLimit(1000);
  // The stack reports clean; the document reports the reverse, modified.
  connect(&FUndoStack, &QUndoStack::cleanChanged, this,
          [this](bool clean) { emit ModifiedChanged(!clean); });
}

TReportTemplate TTemplateDocument::NewTemplate() {
  TReportTemplate reportTemplate;
  const reports::TPageSetup& page = reportTemplate.Page;
  const double printable = page.PageHeight() - page.MarginTop - page.MarginBottom;
  reportTemplate.Header.Height = 20;
  reportTemplate.Footer.Height = 10;
  // The detail band takes the printable height left over after the header (20) and footer (10).
  // Example: a printable height of 250 gives a detail height of 220.
  reportTemplate.Detail.Height = printable - 30;
  return reportTemplate;
}

std::string TTemplateDocument::ProblemWith(const TReportTemplate& reportTemplate) {
  try {
    // Checks a template by writing it and reading it back. An empty string means it reads;
    // otherwise the description, prefixed with the failing element in angle brackets when the
    // reader named one.
    reports::TReportTemplateFormat::Read(reports::TReportTemplateFormat::Write(reportTemplate));
    return {};
  } catch (const reports::EReportTemplateError& error) {
    return error.Element().empty() ? error.Description()
                                   : "<" + error.Element() + ">: " + error.Description();
  }
}

bool TTemplateDocument::Contains(TElementRef ref) const {
  return ref.Index >= 0 &&
         ref.Index < static_cast<int>(BandOf(FTemplate, ref.Band).Elements.size());
}

const TReportElement& TTemplateDocument::Element(TElementRef ref) const {
  // Throws std::out_of_range for a ref past the band's end; callers check Contains first.
  return BandOf(FTemplate, ref.Band).Elements.at(ref.Index);
}

void TTemplateDocument::Load(TReportTemplate reportTemplate, std::filesystem::path fileName) {
  FTemplate = std::move(reportTemplate);
  // Loading is not undoable: the history goes, and the loaded state counts as saved.
  FUndoStack.clear();
  FUndoStack.setClean();
  FFileName = std::move(fileName);
  emit FileNameChanged();
  // Emitted directly because an already clean stack reports no change.
  emit ModifiedChanged(false);
  Emit({});
}

void TTemplateDocument::MarkSaved(std::filesystem::path fileName) {
  FFileName = std::move(fileName);
  FUndoStack.setClean();
  emit FileNameChanged();
}

void TTemplateDocument::Emit(const TElementRefs& select) {
  emit Changed();
  emit SelectionRequested(select);
}

void TTemplateDocument::ChangeElements(const QString& text, std::vector<TElementChange> changes,
                                       int mergeKey) {
  std::vector<TChangeElementsCommand::TEntry> entries;
  for (TElementChange& change : changes)
    if (Contains(change.Ref) && Element(change.Ref) != change.After)
      entries.push_back({change.Ref, Element(change.Ref), std::move(change.After)});
  if (entries.empty())
    return;
  // push runs redo at once, so the template changes here. It may instead merge into the top
  // command when the merge keys match.
  FUndoStack.push(new TChangeElementsCommand(*this, text, std::move(entries), mergeKey));
}

void TTemplateDocument::ChangeBands(const QString& text, std::vector<TBandChange> changes,
                                    TElementRefs select) {
  std::vector<TChangeBandsCommand::TEntry> entries;
  for (TBandChange& change : changes)
    if (BandOf(FTemplate, change.Band) != change.After)
      entries.push_back({change.Band, BandOf(FTemplate, change.Band), std::move(change.After)});
  if (entries.empty())
    return;
  FUndoStack.push(
      new TChangeBandsCommand(*this, text, std::move(entries), std::move(select), TElementRefs{}));
}

void TTemplateDocument::ChangePage(const QString& text, const reports::TPageSetup& page) {
  if (page == FTemplate.Page)
    return;
  FUndoStack.push(new TChangePageCommand(*this, text, FTemplate.Page, page));
}

TElementRefs
TTemplateDocument::AddElements(const QString& text,
                               const std::vector<std::pair<TBandKind, TReportElement>>& added) {
  std::map<TBandKind, TReportBand> bands;
  TElementRefs refs;
  for (const auto& [kind, element] : added) {
    // Each band is copied once, however many elements go into it. The new ref is the element's
    // position at the end of that copy. Example: adding two elements to a Detail band of four
    // returns {Detail,4} and {Detail,5}.
    auto [it, inserted] = bands.try_emplace(kind, BandOf(FTemplate, kind));
    it->second.Elements.push_back(element);
    refs.push_back({kind, static_cast<int>(it->second.Elements.size()) - 1});
  }
  std::vector<TChangeBandsCommand::TEntry> entries;
  for (auto& [kind, band] : bands)
    entries.push_back({kind, BandOf(FTemplate, kind), std::move(band)});
  if (!entries.empty())
    FUndoStack.push(new TChangeBandsCommand(*this, text, std::move(entries), refs, {}));
  return refs;
}

void TTemplateDocument::RemoveElements(const QString& text, TElementRefs refs) {
  refs = Normalised(FTemplate, std::move(refs));
  if (refs.empty())
    return;
  std::map<TBandKind, TReportBand> bands;
  // Erases from the highest index down, so the positions still to erase stay valid. Example:
  // removing 1 and 3 erases 3 first, then 1.
  for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
    auto [band, inserted] = bands.try_emplace(it->Band, BandOf(FTemplate, it->Band));
    band->second.Elements.erase(band->second.Elements.begin() + it->Index);
  }
  std::vector<TChangeBandsCommand::TEntry> entries;
  for (auto& [kind, band] : bands)
    entries.push_back({kind, BandOf(FTemplate, kind), std::move(band)});
  // Undo puts the elements back at their old indices, so the removed refs are selected again.
  FUndoStack.push(new TChangeBandsCommand(*this, text, std::move(entries), {}, refs));
}

void TTemplateDocument::RelocateElements(const QString& text,
                                         const std::vector<TRelocation>& moves) {
  std::map<TElementRef, const TRelocation*> byRef;
  for (const TRelocation& move : moves)
    if (Contains(move.Ref))
      byRef[move.Ref] = &move;
  if (byRef.empty())
    return;
  const bool crossesBands = std::any_of(byRef.begin(), byRef.end(), [](const auto& entry) {
    return entry.second->Band != entry.first.Band;
  });
  // Moves within their own bands keep every index, so they become element changes and may merge
  // with earlier ones.
  if (!crossesBands) {
    std::vector<TElementChange> changes;
    for (const auto& [ref, move] : byRef) {
      TReportElement element = Element(ref);
      element.Bounds = move->Bounds;
      changes.push_back({ref, std::move(element)});
    }
    ChangeElements(text, std::move(changes));
    return;
  }
  // New lists: each band keeps its elements that stay, in order, then takes those that arrive.
  std::map<TBandKind, TReportBand> bands;
  // Maps each moved element's old ref to its new one, for the selection on redo and undo.
  std::map<TElementRef, TElementRef> newRefs;
  for (TBandKind kind : BandKinds) {
    const TReportBand& band = BandOf(FTemplate, kind);
    TReportBand next = band;
    next.Elements.clear();
    for (int i = 0; i < static_cast<int>(band.Elements.size()); ++i) {
      const auto found = byRef.find({kind, i});
      if (found != byRef.end() && found->second->Band != kind)
        continue;
      TReportElement element = band.Elements[i];
      if (found != byRef.end()) {
        element.Bounds = found->second->Bounds;
        // An element that moves but stays gets its index after the leaving elements are dropped.
        // Example: in [a,b,c], when b leaves and c moves, c goes from 2 to 1.
        newRefs[{kind, i}] = {kind, static_cast<int>(next.Elements.size())};
      }
      next.Elements.push_back(std::move(element));
    }
    bands.emplace(kind, std::move(next));
  }
  for (const auto& [ref, move] : byRef) {
    if (move->Band == ref.Band)
      continue;
    TReportElement element = Element(ref);
    element.Bounds = move->Bounds;
    TReportBand& target = bands.at(move->Band);
    newRefs[ref] = {move->Band, static_cast<int>(target.Elements.size())};
    // Arrivals are appended in ref order. Example: moving {Detail,1} into a Header of one element
    // gives {Header,1}.
    target.Elements.push_back(std::move(element));
  }
  std::vector<TChangeBandsCommand::TEntry> entries;
  for (auto& [kind, band] : bands)
    if (band != BandOf(FTemplate, kind))
      entries.push_back({kind, BandOf(FTemplate, kind), std::move(band)});
  TElementRefs before, after;
  for (const auto& [ref, moved] : newRefs) {
    before.push_back(ref);
    after.push_back(moved);
  }
  FUndoStack.push(new TChangeBandsCommand(*this, text, std::move(entries), after, before));
}

void TTemplateDocument::Reorder(const QString& text, TElementRefs refs, bool toFront) {
  refs = Normalised(FTemplate, std::move(refs));
  if (refs.empty())
    return;
  const std::set<TElementRef> chosen(refs.begin(), refs.end());
  std::vector<TChangeBandsCommand::TEntry> entries;
  TElementRefs after;
  for (TBandKind kind : BandKinds) {
    const TReportBand& band = BandOf(FTemplate, kind);
    std::vector<TReportElement> picked, others;
    for (int i = 0; i < static_cast<int>(band.Elements.size()); ++i)
      (chosen.contains({kind, i}) ? picked : others).push_back(band.Elements[i]);
    if (picked.empty())
      continue;
    TReportBand next = band;
    // To front puts the chosen elements at the end of the list; to back puts them at the start.
    // Example: picking b in [a,b,c,d] gives [a,c,d,b] and {3}, or [b,a,c,d] and {0}.
    next.Elements = toFront ? others : picked;
    const auto& rest = toFront ? picked : others;
    next.Elements.insert(next.Elements.end(), rest.begin(), rest.end());
    const int first = toFront ? static_cast<int>(others.size()) : 0;
    for (int i = 0; i < static_cast<int>(picked.size()); ++i)
      after.push_back({kind, first + i});
    // A band already in the asked order adds no entry. If no band changes, no step is pushed.
    if (next != band)
      entries.push_back({kind, band, std::move(next)});
  }
  if (!entries.empty())
    FUndoStack.push(new TChangeBandsCommand(*this, text, std::move(entries), after, refs));
}

} // namespace scrivana::workbench
