#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace scrivana::test {

// A PDF of A4 pages written byte by byte (Helvetica, one cross-reference table), each with a
// mid-grey band from 103 to 191 mm below the top edge, where stamps show their transparency, and
// the line "Page N of the letter" near the top.
std::string LetterPdf(int pages);

// zlib (Flate) data that decodes to text followed by blanks up to decodedBytes in all, made
// piece by piece: a bomb of gigabytes takes kilobytes to make and to hold.
std::string FlateOf(std::string_view text, std::uint64_t decodedBytes);

// A one-page A4 PDF ("Compressed objects" in Helvetica) whose catalog, page tree, page and font
// lie in an object stream of Flate data decoding to objectStreamBytes (the objects, then blanks),
// listed by a cross-reference stream. With metadataBytes above 0 the catalog has a /Metadata
// stream of Flate data decoding to that many bytes: an XMP packet, then blanks.
std::string CompressedObjectsPdf(std::uint64_t objectStreamBytes, std::uint64_t metadataBytes = 0);

// A PDF with one page under a chain of depth /Pages nodes, each the only kid of the one above.
std::string DeepPageTreePdf(int depth);

} // namespace scrivana::test
