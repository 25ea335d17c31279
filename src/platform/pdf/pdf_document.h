#pragma once

#include "platform/pdf/geometry.h"
#include "platform/pdf/pdf_limits.h"
#include "platform/pdf/pdf_signature.h"
#include "platform/pdf/raster_image.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::crypto {
class TSigningIdentity;
}

namespace scrivana::pdf {

class TPdfDocument;

// An image added to one document (TPdfDocument::AddImage); drawn on any of its pages as often as
// wanted, stored once.
class TPdfImage {
public:
  int Width() const { return FWidth; }   // pixels
  int Height() const { return FHeight; } // pixels

private:
  friend class TPdfDocument;
  TPdfImage(std::uint64_t document, int index, int width, int height)
      : FDocument(document), FIndex(index), FWidth(width), FHeight(height) {}
  std::uint64_t FDocument;
  int FIndex;
  int FWidth;
  int FHeight;
};

enum class TFit {
  Stretch,         // fill the placement rectangle, aspect ratio not kept
  KeepAspectRatio, // as large as fits, centred in the placement rectangle
};

// One PDF document in memory, read with QPDF. Pages are numbered from 1. Positions on a page are
// millimetres from the top-left corner of the page as a viewer shows it: its crop box, with the
// page's rotation applied (TPageGeometry::VisibleWidthMm).
//
// A document belongs to one thread at a time; make one per call. Documents share nothing, so
// different threads work on different documents without locking.
//
// QPDF reads a document's objects from its bytes when they are first used and keeps them, so
// every call that looks at the PDF changes the document, reading calls included: they are not
// const, and only PageCount is. A document can thus be shared between threads only as const,
// which allows nothing that touches the PDF; to stamp pages of a shared base PDF, each thread
// loads its own copy (StampPage takes its source as one it may change).
class TPdfDocument {
public:
  // Reads bytes as a PDF. The document keeps the bytes. Cross-references are not rebuilt: a file
  // they do not describe is refused as damaged. Throws EPdfError: Empty for no bytes, Damaged for
  // bytes that are not a readable PDF, Protected for an encrypted one (also one that opens
  // without a password: it could not be saved or signed as it stands), LimitExceeded for one
  // that asks for more than limits allows. The limits hold for every later call too: a stream
  // decoded by any of them counts, and a call that passes a limit throws LimitExceeded (as does
  // every call after it).
  static TPdfDocument Load(std::string bytes, const TPdfLimits& limits = {});

  TPdfDocument(TPdfDocument&&) noexcept;
  TPdfDocument& operator=(TPdfDocument&&) noexcept;
  ~TPdfDocument();

  int PageCount() const;
  // Throws EPdfError (PageOutOfRange) for a page outside 1 to PageCount(), here and in every call
  // that takes a page number.
  TPageGeometry PageGeometry(int page);
  // Gives page the five boxes and the rotation of geometry, in the page's user space (points).
  // Content and stamps already placed stay where they are in user space.
  void SetPageGeometry(int page, const TPageGeometry& geometry);

  // Draws page sourcePage of source onto page as a form XObject, on top of what the page shows,
  // mapping the source page's crop box (with its rotation) onto placement. The source changes: a
  // form XObject of its page is added to it (and kept for further stamps), and its objects are
  // read again when this document is saved. It must therefore stay unchanged, and with no other
  // thread using it, until this document is saved; this document holds on to what it needs of
  // it, so it may be destroyed before.
  //   document.StampPage(1, overlay, 1, {1, 1, geometry.VisibleWidthMm(),
  //   geometry.VisibleHeightMm()});
  // puts a one-page overlay at (1 mm, 1 mm) stretched to the whole of page 1.
  void StampPage(int page, TPdfDocument& source, int sourcePage, const TMmRect& placement,
                 TFit fit = TFit::Stretch);

  // Adds image as an image XObject (Flate-compressed; grey or RGB, its alpha as an /SMask when
  // it has transparent pixels). Throws EPdfError (InvalidImage) for an image without pixels.
  TPdfImage AddImage(const TRasterImage& image);
  // The same from PNG bytes (DecodePng).
  TPdfImage AddPngImage(std::string_view png);
  // Draws image stretched to box on page, on top of what the page shows. Throws
  // std::invalid_argument for an image of another document.
  void DrawImage(int page, const TPdfImage& image, const TMmRect& box);

  // The text of the document's XMP metadata stream (the catalog's /Metadata), "" when it has none.
  // Throws EPdfError (LimitExceeded) when it decodes to more than MaxStreamBytes.
  std::string Xmp();
  // Replaces the document's XMP metadata with packet (UTF-8 XML, stored uncompressed so that
  // tools which scan for packets find it).
  void SetXmp(std::string_view packet);

  // Whether a signature field of the document holds a signature.
  bool HasSignatures();

  // The document as PDF bytes. A document without signatures is written anew (QPDF, object
  // streams kept as they were); one with signatures gets the changes appended to its original
  // bytes as an incremental update, so that its signatures stay valid.
  std::string Save();

  // Saves the document with a new signature field that signs it: /ByteRange and /Contents are
  // filled with a detached CMS signature by identity of the whole result (SubFilter
  // ETSI.CAdES.detached, so the signature is PAdES B-B; B-T with a time-stamp from
  // options.TimestampSignature). A document that already holds signatures is signed by an
  // incremental update and its earlier signatures stay valid. The field is added to this document
  // too, so it is of no further use: saving it again throws std::logic_error; load the result
  // instead. Throws EPdfError (SigningFailed, PageOutOfRange) and ECryptoError.
  std::string SaveSigned(const TPdfSignatureOptions& options,
                         const crypto::TSigningIdentity& identity);

  // The /Contents value (the bytes of the string, padding included) of each signature field that
  // holds a signature or a document time-stamp, in the order of the form's fields.
  std::vector<std::string> SignatureContents();

  // Saves the document, which must hold signatures, with a document security store added by an
  // incremental update: the catalog's /DSS gets /Certs, /OCSPs and /CRLs (one stream per item,
  // items already there kept and none twice) and a /VRI entry per signature, keyed by the
  // upper-case hexadecimal SHA-1 of its /Contents value, naming that signature's items. The
  // document is spent as by SaveSigned. Throws EPdfError (SigningFailed) for a document without
  // signatures.
  std::string SaveWithValidationData(const std::vector<TPdfSignatureValidation>& signatures);

  // Saves the document with a document time-stamp field added (see TPdfTimestampOptions), by an
  // incremental update when it holds signatures. The document is spent as by SaveSigned. Throws
  // EPdfError (SigningFailed) and what options.Token throws.
  std::string SaveTimestamped(const TPdfTimestampOptions& options);

private:
  // What SaveSigned and SaveTimestamped share: a signature field whose value has the given /Type
  // and /SubFilter (and /M when signingTime is set), /Contents reserved contentsSize bytes and
  // filled with what sign makes of the two byte ranges.
  std::string SaveWithSignatureField(
      const TPdfSignatureOptions& options, bool documentTimestamp, std::size_t contentsSize,
      const std::function<std::string(std::string_view, std::string_view)>& sign);

  struct TImpl;
  explicit TPdfDocument(std::unique_ptr<TImpl> impl);
  std::unique_ptr<TImpl> FImpl;
};

} // namespace scrivana::pdf
