#pragma once

#include "platform/json/json_text.h"
#include "platform/pdf/raster_image.h"
#include "signing/signing_credentials.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana {

namespace multipart {
class TMultiPartValue;
}
namespace pdf {
class TPdfDocument;
class TRasterCanvas;
} // namespace pdf

// Signs a PDF with the signatures a tablet captured. The signatures JSON is an array of boxes:
//
//   {"field": "PatientSignature",                  looked up in the form's coordinates file
//    "signature": [{"mx":10,"my":40,"lx":60,"ly":42}, ...],   pen strokes, bitmap pixels
//    "position": {"x": 120, "y": 250},             stamp's top-left corner, mm from the page's
//    "page": "last",                               which pages (ResolvePages); "all" if absent
//    "size_pdf": {"w": 60, "h": 20},               stamp size on the page, mm
//    "size": {"w": 300, "h": 100}}                 bitmap size, pixels
//
// Each box becomes a transparent image stamped on its pages; the raw signatures bytes are
// encrypted into the XMP (StoreSignatureData); the result carries a PAdES signature in the field
// "Scrivana Signature", added by an incremental update when the PDF was signed before.
//
// Calls share nothing but the files they read and the credentials, which signing only reads, so
// any number of threads may sign at once.
class TPDFSigner {
public:
  static constexpr std::string_view SignatureFieldName = "Scrivana Signature";
  // A bitmap side beyond this is no tablet capture; such a box is skipped like any other
  // failure inside a box, before its memory is taken.
  static constexpr int MaxBitmapSide = 4096;
  // The largest page a PDF viewer shows is 200 inches a side: a stamp placed or sized beyond
  // this many millimetres is refused (ESignatureDataError) rather than written into the page.
  static constexpr double MaxStampMm = 5080;

  // The signed PDF of Document with the boxes of the signatures JSON, signed with Credentials.
  // The document's bytes are moved into the PDF document that reads them in place, so no copy
  // of them is made. The document is loaded, stamped (StampSignatures) and signed; the
  // coordinates file is TemplatesFolder + FormId + ".json". Throws EPdfError for a document that
  // is not a PDF, damaged or protected, ESignatureDataError for a box that is not a JSON object
  // and (with ECryptoError) when the signature data cannot be stored, EPdfError (SigningFailed)
  // and ECryptoError when signing fails. Nothing is returned on failure.
  static std::string Sign(std::string Document, std::string_view Signatures,
                          const TSigningCredentials& Credentials, std::string_view FormId,
                          const std::filesystem::path& TemplatesFolder);
  // The same, taken up the levels LongTerm asks for (TLevelSigner): a time-stamp or validation
  // server that fails leaves the document at the level reached, said in the result's warnings.
  static TSigningResult SignAtLevel(std::string Document, std::string_view Signatures,
                                    const TSigningCredentials& Credentials, std::string_view FormId,
                                    const std::filesystem::path& TemplatesFolder,
                                    const TLongTermSettings& LongTerm);
  // The same with the credentials read first (LoadSigningCredentials; ESigningError when they
  // do not load) and the document copied from DocumentStream; empty when DocumentStream or
  // Signatures is missing. For tools and tests; the service reads its credentials once
  // (TSigningCredentialsCache).
  static std::string Sign(std::optional<std::string_view> DocumentStream,
                          const multipart::TMultiPartValue* Signatures,
                          const TSigningSettings& Settings, std::string_view FormId,
                          const std::filesystem::path& TemplatesFolder);
  // The same with the body of DocumentPart (empty result when it is missing).
  static std::string Sign(const multipart::TMultiPartValue* DocumentPart,
                          const multipart::TMultiPartValue* Signatures,
                          const TSigningSettings& Settings, std::string_view FormId,
                          const std::filesystem::path& TemplatesFolder);

  // ---- The steps of Sign, for tests and tools.

  // Stamps every box of the signatures JSON, in order, then stores the signatures bytes with
  // publicKeyPem. Signatures that are not a JSON array stamp and store nothing. A box whose
  // members do not read (StampSignature throws json::EJsonReadError) is skipped without a
  // message; an element that is not an object, a spent TStampBudget, a stamp beyond MaxStampMm
  // and a page the toolkit cannot draw on fail the call. A coordinates file that is missing,
  // unreadable or not JSON, or a form id that cannot name a file in TemplatesFolder, counts as an
  // empty array.
  static void StampSignatures(pdf::TPdfDocument& Pdf, std::string_view Signatures,
                              std::string_view FormId, const std::filesystem::path& TemplatesFolder,
                              std::string_view PublicKeyPem);

  // What the boxes of one call may take all together. Past a bound the call fails with
  // ESignatureDataError instead of running for minutes or taking gigabytes; forms signed on a
  // tablet stay far below each.
  struct TStampBudget {
    static constexpr std::size_t MaxStamps = 10000;      // images drawn
    static constexpr std::size_t MaxStampsPerPage = 500; // drawn on any one page
    static constexpr std::size_t MaxPixels = 64 << 20;   // bitmap pixels
    static constexpr std::size_t MaxStrokes = 100000;    // strokes drawn
    // The strokes' lengths added up, in bitmap pixels, each counted at most across its bitmap
    // (width plus height) and at least 1: what drawing them costs.
    static constexpr double MaxStrokeLength = 8 << 20;
    std::size_t Stamps = 0;
    std::size_t Pixels = 0;
    std::map<int, std::size_t> PageStamps;
    std::size_t Strokes = 0;
    double StrokeLength = 0;
    // Counts a box's bitmap and stamps before they are made; throws when a bound would be
    // passed, leaving the counts as they were.
    void Take(std::size_t pixels, const std::vector<int>& pages);
    // Counts the strokes of a box before they are drawn on its width by height bitmap, the same
    // way; a stroke that does not read counts for nothing (drawing it fails the box).
    void TakeStrokes(const json::TJson& strokes, int width, int height);
  };

  // Stamps one box on its pages; where the coordinates have an entry for its "field", the
  // entry's "x", "y" plus its "boundingbox" "x", "y" and the box's "w", "h" replace "position"
  // and "size_pdf". Throws json::EJsonReadError for a member that is missing or of the wrong
  // type, a bitmap size outside 1 to MaxBitmapSide and a stamp size that is not positive;
  // ESignatureDataError when the budget (stamps, pixels, strokes) is spent or the stamp's position
  // or size lies beyond MaxStampMm.
  static void StampSignature(pdf::TPdfDocument& Pdf, const json::TJson& Box,
                             const json::TJson& Coordinates, TStampBudget& Budget);

  // The bitmap of the strokes: width by height pixels of 8-bit grey with alpha, white with the
  // strokes in black 2 pixels wide, and every white pixel made transparent.
  static pdf::TRasterImage DrawSignature(const json::TJson& Strokes, int Width, int Height);
  // One stroke object ("mx", "my" to "lx", "ly"). A coordinate with a fraction is rounded to
  // the nearest integer, halves to even. Throws json::EJsonReadError for a stroke that is not
  // an object or lacks a numeric coordinate.
  static void DrawStroke(pdf::TRasterCanvas& Canvas, const json::TJson& Stroke);

  // The first element of Coordinates (a JSON array; anything else has none) that is an object
  // whose "name" is a string equal to Field, letter case ignored in both; nullptr when none is.
  // Member names of the coordinates file match regardless of letter case.
  static const json::TJson* FindTemplateField(const json::TJson& Coordinates,
                                              std::string_view Field);

  // The pages (from 1) the "page" value selects, in order, repeats kept, none outside 1 to
  // PageCount; a list longer than TStampBudget::MaxStamps throws ESignatureDataError:
  //   absent (nullptr)      as the string "all";
  //   a number n            page n + 1 (n counts from 0); none when n is not a whole number or
  //                         lies outside 0 to PageCount - 1;
  //   a string              "" is page 1; otherwise split at commas and blanks (a double-quoted
  //                         item keeps its blanks, "" inside it stands for "), each item, letter
  //                         case ignored: "all" every page, "first" page 1, "last" the last page,
  //                         decimal digits i below PageCount page i + 1, anything else nothing;
  //   anything else         none.
  static std::vector<int> ResolvePages(const json::TJson* Page, int PageCount);

  // Rounds to the nearest integer, halves to the even neighbour (2.5 to 2, 3.5 to 4).
  static double RoundHalfEven(double Value);
};

} // namespace scrivana
