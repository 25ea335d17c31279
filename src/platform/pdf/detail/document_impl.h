#pragma once

#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"

#include <map>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <set>
#include <string>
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
  bool Spent = false;

  QPDF& Pdf() { return Loaded->Pdf; }
  // Throws EPdfError (PageOutOfRange).
  QPDFPageObjectHelper& Page(int number);
  void CheckNotSpent() const;
};

namespace detail {

// Runs work, turning what QPDF throws about the document (QPDFExc, std::runtime_error) into
// EPdfError (Damaged) naming what was being done. EPdfError passes unchanged.
template <class F> auto GuardQpdf(const char* doing, F&& work) -> decltype(work());

[[noreturn]] void ThrowDamaged(const char* doing, const std::exception& error);

template <class F> auto GuardQpdf(const char* doing, F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const EPdfError&) {
    throw;
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception& error) {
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
