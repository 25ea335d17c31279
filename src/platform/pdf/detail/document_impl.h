#pragma once

#include "platform/pdf/detail/decode_limits.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"

#include <map>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace scrivana::pdf {

// What a document was read from. Shared with every document that stamped one of its pages:
// QPDF copies stream data from a foreign QPDF lazily, when the copy is written.
struct TLoadedPdf {
  std::string Bytes; // QPDF reads them in place
  QPDF Pdf;
};

struct TPdfDocument::TImpl {
  std::shared_ptr<TLoadedPdf> Loaded;
  std::uint64_t Serial = 0; // tells this document's TPdfImage from others'
  std::vector<QPDFPageObjectHelper> Pages;
  std::vector<QPDFObjectHandle> Images;
  std::vector<std::shared_ptr<TLoadedPdf>> Sources;
  // Form XObjects made of this document's pages, to stamp them onto other documents' pages.
  std::map<int, QPDFObjectHandle> PageForms;
  // Pages whose own content is already enclosed in q ... Q.
  std::set<QPDFObjGen> WrappedPages;
  // What the document's streams may still decode; every QPDF call on it counts against it.
  detail::TDecodeBudget Budget;
  bool Spent = false;

  QPDF& Pdf() { return Loaded->Pdf; }
  // Throws EPdfError (PageOutOfRange).
  QPDFPageObjectHelper& Page(int number);
  void CheckNotSpent() const;
};

namespace detail {

// Runs work with budget counting what QPDF decodes, turning what QPDF throws about the document
// (QPDFExc, std::runtime_error) into EPdfError (Damaged) naming what was being done. A limit of
// the budget passed during the work (now or before) throws EPdfError (LimitExceeded) instead,
// whatever QPDF made of it: QPDF goes on with what it decoded up to there. EPdfError and
// std::logic_error pass unchanged otherwise.
template <class F>
auto GuardQpdf(TDecodeBudget& budget, const char* doing, F&& work) -> decltype(work());

[[noreturn]] void ThrowDamaged(const char* doing, const std::exception& error);

template <class F>
auto GuardQpdf(TDecodeBudget& budget, const char* doing, F&& work) -> decltype(work()) {
  TDecodeScope scope(budget);
  try {
    budget.ThrowIfExceeded();
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      budget.ThrowIfExceeded();
    } else {
      auto result = work();
      budget.ThrowIfExceeded();
      return result;
    }
  } catch (const EPdfError&) {
    budget.ThrowIfExceeded();
    throw;
  } catch (const std::logic_error&) {
    budget.ThrowIfExceeded();
    throw;
  } catch (const std::exception& error) {
    budget.ThrowIfExceeded();
    ThrowDamaged(doing, error);
  }
}

// Whether a field of the document's form holds a signature (a /Sig field with a /V dictionary).
bool HasSignatureFields(QPDF& pdf);

// Reserves room in output for a document written from original and a little more, so that it is
// written in one allocation rather than grown (and copied) step by step; returns output.
std::string& ReserveForOutput(std::string& output, std::string_view original);

// Deflate-compressed bytes.
std::string Deflate(std::string_view bytes);

} // namespace detail
} // namespace scrivana::pdf
