/*
 * Rewrites a whole PDF through QPDF with the Title and Producer of its information dictionary
 * replaced. Loading refuses recovery and encrypted files, and the writer copies streams without
 * decoding them. A load failure becomes Damaged ("not a PDF"), and a later failure becomes Damaged
 * ("damaged PDF").
 */
#include "platform/pdf/document_info.h"

#include "platform/pdf/pdf_error.h"

#include <exception>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace scrivana::pdf {

std::string WithDocumentInfo(std::string_view pdf, const TDocumentInfo& info) {
  const std::string bytes(pdf);
  QPDF document;
  try {
    document.setSuppressWarnings(true);
    // A file whose cross-references do not describe it is refused as Damaged rather than rebuilt.
    document.setAttemptRecovery(false);
    document.processMemoryFile("document", bytes.data(), bytes.size());
  } catch (const std::exception& error) {
    throw EPdfError(TPdfErrorKind::Damaged, std::string("not a PDF: ") + error.what());
  }
  if (document.isEncrypted())
    throw EPdfError(TPdfErrorKind::Protected, "the document is encrypted");
  try {
    QPDFObjectHandle trailer = document.getTrailer();
    QPDFObjectHandle dictionary = trailer.getKey("/Info");
    // A missing /Info, or one that is not a dictionary, is replaced by a new indirect dictionary
    // hung on the trailer.
    if (!dictionary.isDictionary()) {
      dictionary = document.makeIndirectObject(QPDFObjectHandle::newDictionary());
      trailer.replaceKey("/Info", dictionary);
    }
    // Empty fields are skipped, so an existing title or producer survives.
    if (!info.Title.empty())
      dictionary.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(info.Title));
    if (!info.Producer.empty())
      dictionary.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(info.Producer));
    QPDFWriter writer(document);
    writer.setOutputMemory();
    // The streams are copied as they are: nothing is decoded or compressed again.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const EPdfError&) {
    throw;
  } catch (const std::exception& error) {
    throw EPdfError(TPdfErrorKind::Damaged, std::string("damaged PDF: ") + error.what());
  }
}

} // namespace scrivana::pdf
