#pragma once

#include "platform/pdf/pdf_limits.h"

#include <cstdint>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <string>

namespace scrivana::pdf::detail {

// What the streams of one document have decoded so far, against its limits. QPDF swallows an
// exception thrown while it decodes a stream (it warns and goes on with what it has), so the
// first limit passed is remembered here and the document's guard raises it once QPDF returns.
class TDecodeBudget {
public:
  explicit TDecodeBudget(const TPdfLimits& limits = {}) : FLimits(limits) {}

  const TPdfLimits& Limits() const { return FLimits; }
  std::uint64_t DocumentBytes() const { return FDocumentBytes; }
  // The message of the first limit passed; "" while none was.
  const std::string& Exceeded() const { return FExceeded; }

  // Counts more decoded bytes of one stream (streamBytes: its count so far) against streamLimit
  // and, when countsForDocument, the document's limit. Past one it remembers the message and
  // throws std::runtime_error.
  void Take(std::uint64_t& streamBytes, std::size_t more, std::uint64_t streamLimit,
            const char* streamLimitName, bool countsForDocument);
  // Remembers a limit the document passed elsewhere (objects, pages) and throws EPdfError.
  [[noreturn]] void Fail(const std::string& message);
  // Throws EPdfError (LimitExceeded) with the remembered message, if any.
  void ThrowIfExceeded() const;

private:
  TPdfLimits FLimits;
  std::uint64_t FDocumentBytes = 0;
  std::string FExceeded;
};

// The budget QPDF's decoding on this thread counts against while the scope lives; outside every
// scope each stream is held to the default limits on its own.
class TDecodeScope {
public:
  explicit TDecodeScope(TDecodeBudget& budget);
  ~TDecodeScope();
  TDecodeScope(const TDecodeScope&) = delete;
  TDecodeScope& operator=(const TDecodeScope&) = delete;

private:
  TDecodeBudget* FPrevious;
};

// Passes bytes on to next, counting them against the current budget with streamLimit (named
// streamLimitName in the error) and, when countsForDocument, the document's limit: a second
// count of bytes a decoder already counted leaves the document's total alone.
class TCountingPipeline final : public Pipeline {
public:
  TCountingPipeline(Pipeline* next, std::uint64_t streamLimit, const char* streamLimitName,
                    bool countsForDocument = true);
  void write(unsigned char const* data, size_t length) override;
  void finish() override;

private:
  TDecodeBudget FOwn; // counts when no scope gives a budget
  TDecodeBudget* FBudget;
  std::uint64_t FLimit;
  const char* FLimitName;
  bool FCountsForDocument;
  std::uint64_t FBytes = 0;
};

// Replaces QPDF's decoders of /FlateDecode and /LZWDecode (the filters that turn a few kilobytes
// into gigabytes) with ones that count what they write against the current budget, predictors
// included. Process-wide; every call after the first does nothing.
void InstallLimitedDecoders();

// Walks the page tree from the catalog's /Pages without recursion (QPDF's own walk recurses
// once per level) and fails the budget past MaxPages pages or MaxPageTreeDepth levels; checks
// the objects of the cross-reference tables against MaxObjects.
void CheckStructure(QPDF& pdf, TDecodeBudget& budget);

} // namespace scrivana::pdf::detail
