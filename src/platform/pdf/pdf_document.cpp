/*
 * Implements TPdfDocument over QPDF. A loaded document keeps its original bytes, a decode budget
 * and its page list, and nearly every operation runs inside GuardQpdf, which reports QPDF failures
 * as EPdfError. Page boxes, stamped pages, images and XMP change the QPDF objects in memory. Save
 * writes an incremental update after the original bytes when the document has signature fields,
 * and otherwise rewrites the whole file. A spent document still reads but refuses edits, and
 * images are tied to the document that added them by a per-load serial.
 */
#include "platform/pdf/pdf_document.h"

#include "platform/pdf/detail/document_impl.h"
#include "platform/pdf/detail/incremental_update.h"
#include "platform/pdf/detail/pdf_page.h"
#include "platform/pdf/pdf_error.h"

#include <atomic>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
#include <stdexcept>
#include <zlib.h>

namespace scrivana::pdf {
namespace detail {

// The message names the step: "damaged PDF (reading): " followed by QPDF's text.
void ThrowDamaged(const char* doing, const std::exception& error) {
  throw EPdfError(TPdfErrorKind::Damaged,
                  std::string("damaged PDF (") + doing + "): " + error.what());
}

namespace {

// Walks a field and its /Kids depth first. type is passed by value, so a kid inherits its parent's
// /FT unless it sets its own. seen stops loops through indirect objects, and depth stops chains
// deeper than 32 levels.
bool IsSignatureField(QPDFObjectHandle field, std::string type, std::set<QPDFObjGen>& seen,
                      int depth) {
  if (depth > 32 || !field.isDictionary())
    return false;
  if (field.isIndirect() && !seen.insert(field.getObjGen()).second)
    return false;
  QPDFObjectHandle ownType = field.getKey("/FT");
  if (ownType.isName())
    type = ownType.getName();
  // Only a /Sig field with a value dictionary counts; an unsigned signature field does not.
  if (type == "/Sig" && field.getKey("/V").isDictionary())
    return true;
  QPDFObjectHandle kids = field.getKey("/Kids");
  if (kids.isArray())
    for (int i = 0; i < kids.getArrayNItems(); ++i)
      if (IsSignatureField(kids.getArrayItem(i), type, seen, depth + 1))
        return true;
  return false;
}

} // namespace

bool HasSignatureFields(QPDF& pdf) {
  QPDFObjectHandle fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
  if (!fields.isArray())
    return false;
  // One seen set serves all top-level fields, so a field reachable from two parents is walked
  // once.
  std::set<QPDFObjGen> seen;
  for (int i = 0; i < fields.getArrayNItems(); ++i)
    if (IsSignatureField(fields.getArrayItem(i), "", seen, 0))
      return true;
  return false;
}

std::string& ReserveForOutput(std::string& output, std::string_view original) {
  // About an eighth more than the input, plus 64 KiB: a 1 MiB input reserves 1 MiB + 128 KiB + 64
  // KiB.
  output.reserve(original.size() + original.size() / 8 + 64 * 1024);
  return output;
}

std::string Deflate(std::string_view bytes) {
  // compressBound is zlib's worst case, so the buffer is large enough. compress2 sets size to the
  // bytes it wrote, and the resize keeps only those.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string output(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(output.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib could not compress");
  output.resize(size);
  return output;
}

} // namespace detail

namespace {

// Serials start at 1, and each Load takes the next one atomically, so image handles can name their
// document across threads.
std::atomic<std::uint64_t> NextSerial{1};

bool IsBlank(std::string_view bytes) {
  return bytes.find_first_not_of(" \t\r\n\f\v", 0) == std::string_view::npos;
}

} // namespace

QPDFPageObjectHelper& TPdfDocument::TImpl::Page(int number) {
  // Pages count from 1: in a 3-page document, 0 and 4 throw PageOutOfRange and 3 reads Pages[2].
  if (number < 1 || number > static_cast<int>(Pages.size()))
    throw EPdfError(TPdfErrorKind::PageOutOfRange,
                    "page " + std::to_string(number) + " of " + std::to_string(Pages.size()));
  return Pages[static_cast<std::size_t>(number - 1)];
}

void TPdfDocument::TImpl::CheckNotSpent() const {
  // Every editing method here and Save call this first; PageCount, PageGeometry, Xmp and
  // HasSignatures do not.
  if (Spent)
    throw std::logic_error("the document was signed; load the signed bytes to go on");
}

TPdfDocument::TPdfDocument(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}
TPdfDocument::TPdfDocument(TPdfDocument&&) noexcept = default;
TPdfDocument& TPdfDocument::operator=(TPdfDocument&&) noexcept = default;
TPdfDocument::~TPdfDocument() = default;

TPdfDocument TPdfDocument::Load(std::string bytes, const TPdfLimits& limits) {
  if (IsBlank(bytes))
    throw EPdfError(TPdfErrorKind::Empty, "the document is empty");
  detail::InstallLimitedDecoders();
  auto impl = std::make_unique<TImpl>();
  impl->Serial = NextSerial++;
  impl->Budget = detail::TDecodeBudget(limits);
  // The bytes live in a shared TLoadedPdf, so a document that stamps pages from this one can hold
  // them in its Sources.
  impl->Loaded = std::make_shared<TLoadedPdf>();
  impl->Loaded->Bytes = std::move(bytes);
  QPDF& pdf = impl->Pdf();
  pdf.setSuppressWarnings(true);
  // A file its cross-references do not describe is refused rather than rebuilt: an incremental
  // update over a rebuilt file would not fit the bytes other signers saw.
  pdf.setAttemptRecovery(false);
  const std::string& data = impl->Loaded->Bytes;
  detail::GuardQpdf(impl->Budget, "reading", [&] {
    try {
      pdf.processMemoryFile("document", data.data(), data.size(), "");
    } catch (const QPDFExc& error) {
      // A QPDF exception may come from a decoder the budget stopped; that is reported as a limit
      // before the error is read as a password problem or damage.
      impl->Budget.ThrowIfExceeded();
      // A password problem is Protected; other QPDF errors are rethrown for GuardQpdf to report.
      if (error.getErrorCode() == qpdf_e_password)
        throw EPdfError(TPdfErrorKind::Protected, "the document is protected by a password");
      throw;
    }
  });
  // Even a file that opened without a password is refused when it is encrypted.
  if (pdf.isEncrypted())
    throw EPdfError(TPdfErrorKind::Protected, "the document is encrypted");
  detail::GuardQpdf(impl->Budget, "reading the pages", [&] {
    if (!pdf.getRoot().isDictionary())
      throw EPdfError(TPdfErrorKind::Damaged, "damaged PDF: no document catalog");
    // QPDF walks the page tree recursively: its depth is checked first.
    detail::CheckStructure(pdf, impl->Budget);
    // The page list is taken once; page numbers index it from here on.
    impl->Pages = QPDFPageDocumentHelper(pdf).getAllPages();
  });
  return TPdfDocument(std::move(impl));
}

int TPdfDocument::PageCount() const {
  return static_cast<int>(FImpl->Pages.size());
}

TPageGeometry TPdfDocument::PageGeometry(int page) {
  QPDFPageObjectHelper& helper = FImpl->Page(page);
  return detail::GuardQpdf(FImpl->Budget, "reading a page",
                           [&] { return detail::TPdfPage(helper).Geometry(); });
}

void TPdfDocument::SetPageGeometry(int page, const TPageGeometry& geometry) {
  FImpl->CheckNotSpent();
  QPDFPageObjectHelper& helper = FImpl->Page(page);
  detail::GuardQpdf(FImpl->Budget, "setting the page boxes", [&] {
    QPDFObjectHandle dictionary = helper.getObjectHandle();
    // All five boxes are written explicitly, including ones the page had left to their defaults.
    for (auto [key, box] :
         {std::pair{"/MediaBox", &geometry.MediaBox}, std::pair{"/CropBox", &geometry.CropBox},
          std::pair{"/BleedBox", &geometry.BleedBox}, std::pair{"/TrimBox", &geometry.TrimBox},
          std::pair{"/ArtBox", &geometry.ArtBox}})
      dictionary.replaceKey(key, QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                     box->Left, box->Bottom, box->Right, box->Top)));
    dictionary.replaceKey("/Rotate", QPDFObjectHandle::newInteger(geometry.Rotation));
  });
  // A form made of the page before is bounded by the old crop box.
  FImpl->PageForms.erase(page);
}

void TPdfDocument::StampPage(int page, TPdfDocument& source, int sourcePage,
                             const TMmRect& placement, TFit fit) {
  FImpl->CheckNotSpent();
  QPDFPageObjectHelper& target = FImpl->Page(page);
  TImpl& from = *source.FImpl;
  QPDFPageObjectHelper& sourceHelper = from.Page(sourcePage);
  detail::GuardQpdf(FImpl->Budget, "stamping a page", [&] {
    // Forms are cached per page in the source document, so stamping one page many times builds its
    // form only once.
    auto found = from.PageForms.find(sourcePage);
    if (found == from.PageForms.end()) {
      QPDFObjectHandle form = sourceHelper.getFormXObjectForPage(true);
      // The part of the page a viewer shows; QPDF bounds the form by the trim box.
      const TPageGeometry geometry = detail::TPdfPage(sourceHelper).Geometry();
      const TPdfRect& crop = geometry.CropBox;
      // /BBox becomes the crop box, so the stamp shows what a viewer shows of the source page.
      form.getDict().replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                             crop.Left, crop.Bottom, crop.Right, crop.Top)));
      found = from.PageForms.emplace(sourcePage, form).first;
    }
    QPDFObjectHandle form = found->second;
    // A page from another document is copied into this one's QPDF, and this document keeps the
    // source's loaded data in Sources for as long as it lives.
    if (&from != FImpl.get()) {
      form = FImpl->Pdf().copyForeignObject(form);
      FImpl->Sources.push_back(from.Loaded);
    }
    // The form's own matrix turns the source page as its /Rotate says; place what comes out.
    TPdfRect bbox;
    // The box and the matrix together give the area the form covers; without a six-number /Matrix
    // the default TAffine is used.
    detail::ReadRect(form.getDict().getKey("/BBox"), bbox);
    detail::TAffine matrix;
    QPDFObjectHandle m = form.getDict().getKey("/Matrix");
    if (m.isArray() && m.getArrayNItems() == 6) {
      double v[6];
      for (int i = 0; i < 6; ++i)
        v[i] = m.getArrayItem(i).getNumericValue();
      matrix = {v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    detail::TPdfPage targetPage(target);
    // Placement maps those bounds onto the millimetre placement according to fit.
    const detail::TAffine cm = targetPage.Placement(matrix.Bounds(bbox), placement, fit);
    // wrapped tells DrawXObject whether this page was drawn on before in this document; the page
    // is recorded after each draw.
    bool wrapped = FImpl->WrappedPages.count(target.getObjectHandle().getObjGen()) != 0;
    targetPage.DrawXObject(FImpl->Pdf(), form, "/Fx", cm, wrapped);
    FImpl->WrappedPages.insert(target.getObjectHandle().getObjGen());
  });
}

TPdfImage TPdfDocument::AddImage(const TRasterImage& image) {
  FImpl->CheckNotSpent();
  if (image.Width() <= 0 || image.Height() <= 0)
    throw EPdfError(TPdfErrorKind::InvalidImage, "an image without pixels");
  const int channels = image.Channels();
  const int colourChannels = channels - (image.HasAlpha() ? 1 : 0);
  const std::size_t count = static_cast<std::size_t>(image.Width()) * image.Height();
  // Colour samples are packed without alpha: a 2 by 2 image with four channels including alpha
  // gives 12 colour bytes and 4 alpha bytes.
  std::string colour(count * colourChannels, '\0');
  std::string alpha;
  bool transparent = false;
  if (image.HasAlpha())
    alpha.resize(count);
  const std::uint8_t* pixel = image.Pixels().data();
  for (std::size_t i = 0; i < count; ++i, pixel += channels) {
    for (int c = 0; c < colourChannels; ++c)
      colour[i * colourChannels + c] = static_cast<char>(pixel[c]);
    if (image.HasAlpha()) {
      alpha[i] = static_cast<char>(pixel[colourChannels]);
      // An alpha channel that is 255 everywhere adds no soft mask.
      transparent = transparent || pixel[colourChannels] != 255;
    }
  }
  QPDF& pdf = FImpl->Pdf();
  auto makeImage = [&](const std::string& samples, const char* colourSpace) {
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
    // Each stream holds zlib data declared as /FlateDecode, with no decode parameters.
    stream.replaceStreamData(detail::Deflate(samples), QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
    QPDFObjectHandle dictionary = stream.getDict();
    dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(image.Width()));
    dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(image.Height()));
    dictionary.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colourSpace));
    dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    return stream;
  };
  // One colour channel means gray; any other count is taken as RGB.
  QPDFObjectHandle xobject = makeImage(colour, colourChannels == 1 ? "/DeviceGray" : "/DeviceRGB");
  if (transparent)
    xobject.getDict().replaceKey("/SMask", makeImage(alpha, "/DeviceGray"));
  FImpl->Images.push_back(xobject);
  // The handle records this document's serial and the image's index in Images, both checked or
  // used again by DrawImage.
  return TPdfImage(FImpl->Serial, static_cast<int>(FImpl->Images.size() - 1), image.Width(),
                   image.Height());
}

TPdfImage TPdfDocument::AddPngImage(std::string_view png) {
  return AddImage(DecodePng(png));
}

void TPdfDocument::DrawImage(int page, const TPdfImage& image, const TMmRect& box) {
  FImpl->CheckNotSpent();
  // A handle from any other document, even one loaded from the same bytes, carries a different
  // serial and is refused.
  if (image.FDocument != FImpl->Serial)
    throw std::invalid_argument("an image added to another document");
  QPDFPageObjectHelper& target = FImpl->Page(page);
  detail::GuardQpdf(FImpl->Budget, "drawing an image", [&] {
    detail::TPdfPage targetPage(target);
    // The unit square is the image's own space, stretched to fill box exactly.
    const detail::TAffine cm = targetPage.Placement({0, 0, 1, 1}, box, TFit::Stretch);
    bool wrapped = FImpl->WrappedPages.count(target.getObjectHandle().getObjGen()) != 0;
    targetPage.DrawXObject(FImpl->Pdf(), FImpl->Images[static_cast<std::size_t>(image.FIndex)],
                           "/Im", cm, wrapped);
    FImpl->WrappedPages.insert(target.getObjectHandle().getObjGen());
  });
}

std::string TPdfDocument::Xmp() {
  return detail::GuardQpdf(FImpl->Budget, "reading the metadata", [&] {
    QPDFObjectHandle metadata = FImpl->Pdf().getRoot().getKey("/Metadata");
    // A document without a /Metadata stream gives an empty string.
    if (!metadata.isStream())
      return std::string();
    // Counted while it decodes whatever its filters: Flate and LZW data count at their decoders
    // already, so not again for the document.
    std::string packet;
    Pl_String text("metadata", nullptr, packet);
    // Each decoded byte passes this counter on its way to packet, which is limited to
    // MaxStreamBytes.
    detail::TCountingPipeline counted(&text, FImpl->Budget.Limits().MaxStreamBytes,
                                      "decoded bytes per stream", false);
    bool filtered = false;
    metadata.pipeStreamData(&counted, &filtered, 0, qpdf_dl_generalized, true, false);
    // A stop by the budget is reported as a limit before filtered is looked at.
    FImpl->Budget.ThrowIfExceeded();
    // As QPDF's getStreamData: a stream damaged part way gives what decodes.
    if (!filtered)
      throw EPdfError(TPdfErrorKind::Damaged, "damaged PDF: the metadata stream does not decode");
    return packet;
  });
}

void TPdfDocument::SetXmp(std::string_view packet) {
  FImpl->CheckNotSpent();
  detail::GuardQpdf(FImpl->Budget, "writing the metadata", [&] {
    QPDF& pdf = FImpl->Pdf();
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle metadata = root.getKey("/Metadata");
    // Replaced in place, so an incremental update holds only the new stream.
    if (!metadata.isStream()) {
      metadata = QPDFObjectHandle::newStream(&pdf);
      root.replaceKey("/Metadata", metadata);
    }
    // The packet is stored as given, with no filter.
    metadata.replaceStreamData(std::string(packet), QPDFObjectHandle::newNull(),
                               QPDFObjectHandle::newNull());
    metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  });
}

bool TPdfDocument::HasSignatures() {
  // Only reads the form, so it works on a spent document too.
  return detail::GuardQpdf(FImpl->Budget, "reading the form",
                           [&] { return detail::HasSignatureFields(FImpl->Pdf()); });
}

std::string TPdfDocument::Save() {
  FImpl->CheckNotSpent();
  // With signature fields present, only an update appended after the original bytes leaves the
  // earlier signed bytes as they were; otherwise the whole file is written anew.
  if (HasSignatures())
    return detail::GuardQpdf(FImpl->Budget, "writing", [&] {
      detail::KeepDocumentId(FImpl->Pdf(), FImpl->Loaded->Bytes);
      return detail::WriteIncrementalUpdate(FImpl->Pdf(), FImpl->Loaded->Bytes).Bytes;
    });
  return detail::GuardQpdf(FImpl->Budget, "writing", [&] {
    detail::KeepDocumentId(FImpl->Pdf(), FImpl->Loaded->Bytes);
    std::string bytes;
    Pl_String output("document", nullptr, detail::ReserveForOutput(bytes, FImpl->Loaded->Bytes));
    QPDFWriter writer(FImpl->Pdf());
    writer.setOutputPipeline(&output);
    // Streams that are already compressed are copied as they are, not decoded and compressed
    // again: faster, and nothing is lost.
    writer.setDecodeLevel(qpdf_dl_none);
    // Streams without filters are compressed on the way out; filtered ones are copied under
    // qpdf_dl_none.
    writer.setCompressStreams(true);
    writer.write();
    return bytes;
  });
}

} // namespace scrivana::pdf
