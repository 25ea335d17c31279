#pragma once

#include <cstddef>
#include <cstdint>

namespace scrivana::pdf {

// What reading one PDF may cost. A document asking for more is refused with EPdfError
// (LimitExceeded) whose message names the limit; decoding is stopped as the limit is passed, not
// after the whole stream is in memory. The defaults leave room for any document a practice
// prints or scans; they are there to stop a few kilobytes from asking for gigabytes.
struct TPdfLimits {
  // Decoded bytes of any one stream (object streams, cross-reference streams, the XMP metadata),
  // counted while it decodes. QPDF holds a stream it decodes whole, copied once or twice while
  // its buffer grows, so this bounds the memory one stream takes: the streams decoded here are
  // a few megabytes at most in real documents.
  std::uint64_t MaxStreamBytes = std::uint64_t(16) << 20;
  // Decoded bytes of all the streams of one document together, over its whole life: what bounds
  // the time spent decoding.
  std::uint64_t MaxDocumentBytes = std::uint64_t(512) << 20;
  // Objects the cross-reference tables list.
  std::size_t MaxObjects = 1'000'000;
  // Pages of the page tree, and the levels of /Kids down to a page.
  int MaxPages = 10'000;
  int MaxPageTreeDepth = 64;
  // Pixels of one page rendered to a bitmap (RenderPage): about an A0 page at 72 dpi. A larger
  // page is refused, not scaled down, so that one pixel stays one point where a page is shown.
  double MaxRenderPixels = 10e6;
  // Revisions (the original and each incremental update) a signature check reads and compares,
  // each one a reading of the file up to its end.
  std::size_t MaxRevisions = 100;
};

} // namespace scrivana::pdf
