/*
 * Adds a signature field, a document time-stamp field or a document security store to a
 * TPdfDocument and returns the saved bytes. SaveSigned and SaveTimestamped both go through
 * SaveWithSignatureField. It builds a signature value with a placeholder /ByteRange and a
 * zero-filled /Contents, hangs it on a widget in the form and on the page, and writes the
 * document: rewritten by QPDFWriter, or as an incremental update when it already holds signatures.
 * It then finds the placeholders by the signature object's offset, patches the byte range in
 * place, signs the two ranges and writes the hex digits over the zeros. SaveWithValidationData
 * fills /DSS and /VRI and appends an incremental update. Each save first checks CheckNotSpent and
 * marks the document spent before writing, so one document is saved this way at most once.
 */
#include "platform/pdf/pdf_signature.h"

#include "platform/crypto/digest.h"
#include "platform/pdf/detail/cms_ranges.h"
#include "platform/pdf/detail/document_impl.h"
#include "platform/pdf/detail/incremental_update.h"
#include "platform/pdf/detail/pdf_page.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <utility>
#include <vector>

namespace scrivana::pdf {
namespace {

// Room for ByteRange numbers of files up to 10 GB; patched in place, padded with blanks.
constexpr long long ByteRangePlaceholder = 9999999999;
// Beyond the size of a trial signature: the DER of one signature may come out a few bytes longer
// than another's.
constexpr std::size_t SignatureSlack = 256;

// The time is rendered in UTC with a trailing Z: "D:" followed by fourteen digits. to_time_t drops
// any fraction of a second.
std::string PdfDate(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "D:%Y%m%d%H%M%SZ", &utc);
  return text;
}

// Only the /T of each item of the top-level array counts; kids are not looked at, and items whose
// /T is missing or not a string are skipped. A non-array gives an empty set.
std::set<std::string> TopLevelFieldNames(QPDFObjectHandle fields) {
  std::set<std::string> names;
  if (!fields.isArray())
    return names;
  for (int i = 0; i < fields.getArrayNItems(); ++i) {
    QPDFObjectHandle name = fields.getArrayItem(i).getKey("/T");
    if (name.isString())
      names.insert(name.getUTF8Value());
  }
  return names;
}

// Appends " 2", " 3", … until the name is free. For example, with "Signature" and "Signature 2"
// taken, the result is "Signature 3". The loop ends because taken is finite.
std::string UniqueName(const std::string& wanted, const std::set<std::string>& taken) {
  if (taken.count(wanted) == 0)
    return wanted;
  for (int n = 2;; ++n) {
    std::string candidate = wanted + " " + std::to_string(n);
    if (taken.count(candidate) == 0)
      return candidate;
  }
}

// A version as two numbers ("1.4" is {1, 4}); {0, 0} for text that is none.
std::pair<int, int> VersionNumbers(std::string_view text) {
  // A leading slash is dropped so that a catalog /Version name such as "/1.7" reads like the
  // header's "1.7". "2" (no point), "1.x" and "1.7a" all give {0, 0}, since both parts must be
  // digits that fill their side exactly.
  if (!text.empty() && text.front() == '/')
    text.remove_prefix(1);
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos)
    return {0, 0};
  int major = 0;
  int minor = 0;
  const char* end = text.data() + text.size();
  const auto majorRead = std::from_chars(text.data(), text.data() + point, major);
  const auto minorRead = std::from_chars(text.data() + point + 1, end, minor);
  if (majorRead.ec != std::errc() || majorRead.ptr != text.data() + point ||
      minorRead.ec != std::errc() || minorRead.ptr != end)
    return {0, 0};
  return {major, minor};
}

// What a PAdES signature asks of the document: the extension of the format it uses (ESIC
// level 2, ETSI.CAdES.detached; its base version is 1.7), and so a version of at least 1.7. A
// rewritten document gets it in its header (QPDFWriter); an updated one keeps its header, so its
// catalog's /Version says it.
void DeclareSignatureNeeds(QPDF& pdf, bool incremental) {
  using H = QPDFObjectHandle;
  H root = pdf.getRoot();
  if (incremental) {
    // Pairs compare lexicographically: {1, 4} < {1, 7} raises /Version, while {2, 0} is left
    // alone. The version is only ever raised. A rewritten document instead gets 1.7 through
    // setMinimumPDFVersion when it is written.
    std::pair<int, int> version = VersionNumbers(pdf.getPDFVersion());
    H declared = root.getKey("/Version");
    if (declared.isName())
      version = std::max(version, VersionNumbers(declared.getName()));
    if (version < std::pair{1, 7})
      root.replaceKey("/Version", H::newName("/1.7"));
  }
  H esic = H::newDictionary();
  esic.replaceKey("/BaseVersion", H::newName("/1.7"));
  esic.replaceKey("/ExtensionLevel", H::newInteger(2));
  // Any dictionary with /ExtensionLevel 2 counts as already declared, whatever its /BaseVersion
  // says.
  const auto isOurs = [](H entry) {
    return entry.isDictionary() && entry.getKey("/ExtensionLevel").isInteger() &&
           entry.getKey("/ExtensionLevel").getIntValue() == 2;
  };
  H extensions = root.getKey("/Extensions");
  if (!extensions.isDictionary()) {
    extensions = H::newDictionary();
    root.replaceKey("/Extensions", extensions);
  }
  // Four cases: an array gets esic appended unless it already holds a level-2 entry; a dictionary
  // of another level becomes an array of both; a level-2 dictionary matches neither branch and is
  // left as is; anything else is replaced by esic.
  H present = extensions.getKey("/ESIC");
  if (present.isArray()) {
    for (int i = 0; i < present.getArrayNItems(); ++i)
      if (isOurs(present.getArrayItem(i)))
        return;
    present.appendItem(esic);
  } else if (present.isDictionary() && !isOurs(present)) {
    // Another level (1 is the document security store): both are declared, as PDF 2.0 lists
    // several levels of one extension.
    extensions.replaceKey("/ESIC", H::newArray({present, esic}));
  } else if (!present.isDictionary()) {
    extensions.replaceKey("/ESIC", esic);
  }
}

// Offsets into the written bytes, found by FindPlaceholders and patched by SaveWithSignatureField.
struct TPlaceholders {
  std::size_t ByteRangeStart = 0; // "["
  std::size_t ByteRangeEnd = 0;   // after "]"
  std::size_t ContentsStart = 0;  // "<"
  std::size_t ContentsEnd = 0;    // after ">"
};

// All three searches start at the signature object's offset, and the key and the zeros must both
// lie before the next "endobj". contentsSize zero bytes are written as 2 * contentsSize hex zeros,
// so contentsSize 3 is searched as "<000000>".
TPlaceholders FindPlaceholders(const std::string& bytes, std::size_t objectOffset,
                               std::size_t contentsSize) {
  const std::size_t end = bytes.find("endobj", objectOffset);
  const std::size_t key = bytes.find("/ByteRange", objectOffset);
  std::string hexZeros(2 * contentsSize + 2, '0');
  hexZeros.front() = '<';
  hexZeros.back() = '>';
  const std::size_t contents = bytes.find(hexZeros, objectOffset);
  if (end == std::string::npos || key == std::string::npos || key > end ||
      contents == std::string::npos || contents > end)
    throw EPdfError(TPdfErrorKind::SigningFailed, "the signature placeholders were not written");
  TPlaceholders places;
  places.ByteRangeStart = bytes.find('[', key);
  places.ByteRangeEnd = bytes.find(']', key) + 1;
  places.ContentsStart = contents;
  places.ContentsEnd = contents + hexZeros.size();
  return places;
}

// The signature dictionaries of the fields below field (itself included), in order.
void CollectSignatureValues(QPDFObjectHandle field, std::set<QPDFObjGen>& seen, int depth,
                            std::vector<QPDFObjectHandle>& values) {
  // The depth cap of 32 and the seen set of indirect objects stop cycles and overly deep trees.
  // The walk is depth-first, with a field before its kids.
  if (!field.isDictionary() || depth > 32)
    return;
  if (field.isIndirect() && !seen.insert(field.getObjGen()).second)
    return;
  QPDFObjectHandle value = field.getKey("/V");
  // Only a value with a string /Contents and an array /ByteRange counts as a signature; an empty
  // field has no /V dictionary.
  if (value.isDictionary() && value.getKey("/Contents").isString() &&
      value.getKey("/ByteRange").isArray())
    values.push_back(value);
  QPDFObjectHandle kids = field.getKey("/Kids");
  if (kids.isArray())
    for (int i = 0; i < kids.getArrayNItems(); ++i)
      CollectSignatureValues(kids.getArrayItem(i), seen, depth + 1, values);
}

// Two digits per byte, high nibble first: byte 0x3A gives "3A".
std::string UpperHex(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string hex;
  for (char c : bytes) {
    hex += Digits[static_cast<unsigned char>(c) >> 4];
    hex += Digits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// An array of the catalog's security store, made when it has none.
QPDFObjectHandle StoreArray(QPDFObjectHandle dss, const char* key) {
  // A key holding something other than an array is overwritten with a new empty array.
  QPDFObjectHandle array = dss.getKey(key);
  if (!array.isArray()) {
    array = QPDFObjectHandle::newArray();
    dss.replaceKey(key, array);
  }
  return array;
}

// The stream of array holding bytes, added (compressed when written) when none does yet.
QPDFObjectHandle StoreItem(QPDF& pdf, QPDFObjectHandle array,
                           std::map<std::string, QPDFObjectHandle>& known,
                           const std::string& bytes) {
  // The items already in the store, read once; a store of another writer may hold them too.
  if (known.empty())
    for (int i = 0; i < array.getArrayNItems(); ++i) {
      QPDFObjectHandle item = array.getArrayItem(i);
      if (!item.isStream())
        continue;
      const auto data = item.getStreamData(qpdf_dl_generalized);
      known.emplace(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
                    item);
    }
  // Known persists across calls for one kind, so a certificate shared by two signatures, or given
  // twice, is stored once and referenced from both.
  auto found = known.find(bytes);
  if (found != known.end())
    return found->second;
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, bytes);
  array.appendItem(stream);
  known.emplace(bytes, stream);
  return stream;
}

} // namespace

// Results follow the form's top-level fields, each followed by its kids. seen is shared across
// fields, so a field object reached twice is reported once. getStringValue gives the raw bytes,
// including the trailing zero padding.
std::vector<std::string> TPdfDocument::SignatureContents() {
  return detail::GuardQpdf(FImpl->Budget, "reading the form", [&] {
    std::vector<QPDFObjectHandle> values;
    QPDFObjectHandle fields = FImpl->Pdf().getRoot().getKey("/AcroForm").getKey("/Fields");
    std::set<QPDFObjGen> seen;
    for (int i = 0; fields.isArray() && i < fields.getArrayNItems(); ++i)
      CollectSignatureValues(fields.getArrayItem(i), seen, 0, values);
    std::vector<std::string> contents;
    for (QPDFObjectHandle value : values)
      contents.push_back(value.getKey("/Contents").getStringValue());
    return contents;
  });
}

std::string
TPdfDocument::SaveWithValidationData(const std::vector<TPdfSignatureValidation>& signatures) {
  FImpl->CheckNotSpent();
  // Checked before anything changes, so a refused document stays usable.
  if (!HasSignatures())
    throw EPdfError(TPdfErrorKind::SigningFailed, "validation data belongs to a signed document");
  QPDF& pdf = FImpl->Pdf();
  detail::GuardQpdf(FImpl->Budget, "adding the validation data", [&] {
    using H = QPDFObjectHandle;
    H root = pdf.getRoot();
    H dss = root.getKey("/DSS");
    if (!dss.isDictionary()) {
      // The store is made indirect so that the incremental update writes it as an object of its
      // own, referenced from the catalog.
      dss = pdf.makeIndirectObject(H::newDictionary());
      root.replaceKey("/DSS", dss);
    }
    H vri = dss.getKey("/VRI");
    if (!vri.isDictionary()) {
      vri = H::newDictionary();
      dss.replaceKey("/VRI", vri);
    }
    // The member pointer lets one loop handle the three lists. Known belongs to a kind and lives
    // across all signatures of the call.
    struct TKind {
      const char* StoreKey;
      const char* VriKey;
      std::vector<std::string> TPdfSignatureValidation::*Items;
      std::map<std::string, H> Known;
    };
    TKind kinds[] = {{"/Certs", "/Cert", &TPdfSignatureValidation::Certificates, {}},
                     {"/OCSPs", "/OCSP", &TPdfSignatureValidation::OcspResponses, {}},
                     {"/CRLs", "/CRL", &TPdfSignatureValidation::Crls, {}}};
    // A kind without items is left out of the entry. An entry whose key (a slash and 40 hex digits
    // of the SHA-1) is already in /VRI is replaced.
    for (const TPdfSignatureValidation& signature : signatures) {
      H entry = H::newDictionary();
      for (TKind& kind : kinds) {
        const std::vector<std::string>& items = signature.*kind.Items;
        if (items.empty())
          continue;
        H store = StoreArray(dss, kind.StoreKey);
        H references = H::newArray();
        for (const std::string& item : items)
          references.appendItem(StoreItem(pdf, store, kind.Known, item));
        entry.replaceKey(kind.VriKey, references);
      }
      vri.replaceKey("/" + UpperHex(crypto::Sha1(signature.Contents)),
                     pdf.makeIndirectObject(entry));
    }
    // Document security store: extension level 1 of the same extension as the signatures.
    H extensions = root.getKey("/Extensions");
    // Same case analysis as DeclareSignatureNeeds, but for level 1: an array gets it appended, a
    // dictionary of another level becomes an array of both, and nothing else is replaced.
    H esic = extensions.isDictionary() ? extensions.getKey("/ESIC") : H::newNull();
    bool declared = false;
    const auto isLevel1 = [](H item) {
      return item.isDictionary() && item.getKey("/ExtensionLevel").isInteger() &&
             item.getKey("/ExtensionLevel").getIntValue() == 1;
    };
    if (esic.isArray())
      for (int i = 0; i < esic.getArrayNItems(); ++i)
        declared = declared || isLevel1(esic.getArrayItem(i));
    else
      declared = isLevel1(esic);
    if (!declared) {
      H level1 = H::newDictionary();
      level1.replaceKey("/BaseVersion", H::newName("/1.7"));
      level1.replaceKey("/ExtensionLevel", H::newInteger(1));
      if (!extensions.isDictionary()) {
        extensions = H::newDictionary();
        root.replaceKey("/Extensions", extensions);
      }
      if (esic.isArray())
        esic.appendItem(level1);
      else if (esic.isDictionary())
        extensions.replaceKey("/ESIC", H::newArray({esic, level1}));
      else
        extensions.replaceKey("/ESIC", level1);
    }
  });
  // Set before writing, so the document counts as spent even when writing throws.
  FImpl->Spent = true;
  return detail::GuardQpdf(FImpl->Budget, "writing the validation data", [&] {
    detail::KeepDocumentId(pdf, FImpl->Loaded->Bytes);
    return detail::WriteIncrementalUpdate(pdf, FImpl->Loaded->Bytes).Bytes;
  });
}

std::string TPdfDocument::SaveSigned(const TPdfSignatureOptions& options,
                                     const crypto::TSigningIdentity& identity) {
  FImpl->CheckNotSpent();
  // The reserve is a trial signature over empty ranges plus SignatureSlack. ExtraContentsBytes is
  // added only when CompleteSignature or TimestampSignature may make the final CMS larger than the
  // trial one.
  const std::size_t contentsSize =
      detail::SignRanges(identity, {}, {}).size() + SignatureSlack +
      (options.CompleteSignature || options.TimestampSignature ? options.ExtraContentsBytes : 0);
  return SaveWithSignatureField(
      options, false, contentsSize, [&](std::string_view first, std::string_view second) {
        // The real CMS covers both ranges and carries the time-stamp option; CompleteSignature,
        // when set, gets the last say over the bytes stored.
        std::string cms = detail::SignRanges(identity, first, second, options.TimestampSignature);
        return options.CompleteSignature ? options.CompleteSignature(std::move(cms)) : cms;
      });
}

std::string TPdfDocument::SaveTimestamped(const TPdfTimestampOptions& options) {
  FImpl->CheckNotSpent();
  // Only FieldName is taken over, so the field has no reason, location, signer name or visible
  // box; the token fills ContentsBytes of /Contents.
  if (!options.Token || options.ContentsBytes == 0)
    throw EPdfError(TPdfErrorKind::SigningFailed, "a document time-stamp needs a token source");
  TPdfSignatureOptions field;
  field.FieldName = options.FieldName;
  return SaveWithSignatureField(field, true, options.ContentsBytes, options.Token);
}

std::string TPdfDocument::SaveWithSignatureField(
    const TPdfSignatureOptions& options, bool documentTimestamp, std::size_t contentsSize,
    const std::function<std::string(std::string_view, std::string_view)>& sign) {
  // These checks and the page lookup (which throws PageOutOfRange) come before any change to the
  // document.
  if (options.FieldName.empty())
    throw EPdfError(TPdfErrorKind::SigningFailed, "a signature field needs a name");
  QPDFPageObjectHelper& page = FImpl->Page(options.WidgetPage);
  // Decided from the document as it is, before the new field is added.
  const bool incremental = HasSignatures();

  QPDF& pdf = FImpl->Pdf();
  QPDFObjectHandle signature = detail::GuardQpdf(FImpl->Budget, "adding the signature field", [&] {
    using H = QPDFObjectHandle;
    H value = H::newDictionary();
    value.replaceKey("/Type", H::newName(documentTimestamp ? "/DocTimeStamp" : "/Sig"));
    value.replaceKey("/Filter", H::newName("/Adobe.PPKLite"));
    value.replaceKey("/SubFilter",
                     H::newName(documentTimestamp ? "/ETSI.RFC3161" : "/ETSI.CAdES.detached"));
    // The three large numbers make the written array "[0 9999999999 9999999999 9999999999]", 37
    // characters: room for the real numbers, which are later written over it.
    value.replaceKey(
        "/ByteRange",
        H::newArray({H::newInteger(0), H::newInteger(ByteRangePlaceholder),
                     H::newInteger(ByteRangePlaceholder), H::newInteger(ByteRangePlaceholder)}));
    // Zero bytes, which QPDF writes as a hex string: the signature's hex digits go over them.
    value.replaceKey("/Contents", H::newString(std::string(contentsSize, '\0')));
    // A document time-stamp's time is its token's.
    if (!documentTimestamp)
      value.replaceKey("/M", H::newString(PdfDate(
                                 options.SigningTime.value_or(std::chrono::system_clock::now()))));
    for (auto [key, text] :
         {std::pair{"/Reason", &options.Reason}, std::pair{"/Location", &options.Location},
          std::pair{"/ContactInfo", &options.ContactInfo}, std::pair{"/Name", &options.SignerName}})
      if (!text->empty())
        value.replaceKey(key, H::newUnicodeString(*text));
    value = pdf.makeIndirectObject(value);

    H root = pdf.getRoot();
    H form = root.getKey("/AcroForm");
    if (!form.isDictionary()) {
      form = pdf.makeIndirectObject(H::newDictionary());
      root.replaceKey("/AcroForm", form);
    }
    H fields = form.getKey("/Fields");
    if (!fields.isArray()) {
      fields = H::newArray();
      form.replaceKey("/Fields", fields);
    }
    // Bit 1 says signatures exist and bit 2 that the file may only be appended to; OR keeps any
    // other bits already set.
    const long long flags =
        form.getKey("/SigFlags").isInteger() ? form.getKey("/SigFlags").getIntValue() : 0;
    // Signatures exist, and the file is to be changed by appending only.
    form.replaceKey("/SigFlags", H::newInteger(flags | 3));

    detail::TPdfPage pageHelper(page);
    TPdfRect rect{0, 0, 0, 0};
    // Without a WidgetBox the rectangle stays all zeros and the widget is invisible.
    if (options.WidgetBox)
      rect = pageHelper.Placement({0, 0, 1, 1}, *options.WidgetBox, TFit::Stretch)
                 .Bounds({0, 0, 1, 1});
    H widget = H::newDictionary();
    widget.replaceKey("/Type", H::newName("/Annot"));
    widget.replaceKey("/Subtype", H::newName("/Widget"));
    widget.replaceKey("/FT", H::newName("/Sig"));
    // A second field wanted as "Signature" next to an existing one becomes "Signature 2".
    widget.replaceKey(
        "/T", H::newUnicodeString(UniqueName(options.FieldName, TopLevelFieldNames(fields))));
    widget.replaceKey("/V", value);
    widget.replaceKey("/F", H::newInteger(132)); // print, locked
    widget.replaceKey("/Rect",
                      H::newArray(H::Rectangle(rect.Left, rect.Bottom, rect.Right, rect.Top)));
    // The widget is both the field and the annotation: it goes into /Fields and into the page's
    // /Annots, and /P names the page.
    widget.replaceKey("/P", page.getObjectHandle());
    if (options.WidgetBox) {
      // A visible widget needs an appearance; an empty one leaves the page as it is.
      H appearance = H::newStream(&pdf, "");
      appearance.getDict().replaceKey("/Type", H::newName("/XObject"));
      appearance.getDict().replaceKey("/Subtype", H::newName("/Form"));
      appearance.getDict().replaceKey("/BBox",
                                      H::newArray(H::Rectangle(0, 0, rect.Width(), rect.Height())));
      H normal = H::newDictionary();
      normal.replaceKey("/N", appearance);
      widget.replaceKey("/AP", normal);
    }
    widget = pdf.makeIndirectObject(widget);
    fields.appendItem(widget);
    H pageDictionary = page.getObjectHandle();
    H annotations = pageDictionary.getKey("/Annots");
    if (!annotations.isArray()) {
      annotations = H::newArray();
      pageDictionary.replaceKey("/Annots", annotations);
    }
    annotations.appendItem(widget);
    DeclareSignatureNeeds(pdf, incremental);
    return value;
  });
  // The document now holds the new field, so it is spent before writing.
  FImpl->Spent = true;

  std::string bytes;
  std::size_t offset = 0;
  detail::GuardQpdf(FImpl->Budget, "writing the document to sign", [&] {
    detail::KeepDocumentId(pdf, FImpl->Loaded->Bytes);
    if (incremental) {
      detail::TIncrementalUpdate update = detail::WriteIncrementalUpdate(pdf, FImpl->Loaded->Bytes);
      // The update reports where it put each object; the signature value's offset is looked up
      // there.
      offset = update.Offsets.at(signature.getObjGen());
      bytes = std::move(update.Bytes);
      return;
    }
    // Written straight into the result: no buffer of QPDF's to copy from.
    Pl_String output("document", nullptr, detail::ReserveForOutput(bytes, FImpl->Loaded->Bytes));
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&output);
    // Object streams off: the placeholders are found by the offset of their object.
    writer.setObjectStreamMode(qpdf_o_disable);
    // Existing streams are copied as stored, not decoded; streams without a filter are compressed
    // on writing.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(true);
    writer.setMinimumPDFVersion("1.7");
    writer.write();
    // QPDFWriter renumbers objects, so the signature's number in the output is looked up before
    // its offset.
    const QPDFObjGen written = writer.getRenumberedObjGen(signature.getObjGen());
    offset = static_cast<std::size_t>(writer.getWrittenXRefTable().at(written).getOffset());
  });

  // With contentsSize 100 the zeros span 202 characters. If they start at 3000 in a 10000-byte
  // file, afterContents is 3202 and the range is "[0 3000 3202 6798]". The signed bytes are
  // everything except the hex string and its brackets.
  const TPlaceholders places = FindPlaceholders(bytes, offset, contentsSize);
  const std::size_t afterContents = places.ContentsEnd;
  std::string byteRange = "[0 " + std::to_string(places.ContentsStart) + " " +
                          std::to_string(afterContents) + " " +
                          std::to_string(bytes.size() - afterContents) + "]";
  // Blanks go before "]" so the array keeps its written length. Every offset recorded so far,
  // including the two ranges, stays valid only because the size of the bytes does not change.
  const std::size_t room = places.ByteRangeEnd - places.ByteRangeStart;
  if (byteRange.size() > room)
    throw EPdfError(TPdfErrorKind::SigningFailed, "the document is too large to sign");
  byteRange.insert(byteRange.size() - 1, room - byteRange.size(), ' ');
  bytes.replace(places.ByteRangeStart, room, byteRange);

  const std::string_view all(bytes);
  // Signing happens after the patch because the first range includes the /ByteRange text.
  const std::string cms = sign(all.substr(0, places.ContentsStart), all.substr(afterContents));
  // A shorter CMS leaves trailing hex zeros as padding; a longer one has no room and is refused.
  if (cms.size() > contentsSize)
    throw EPdfError(TPdfErrorKind::SigningFailed, "the signature (" + std::to_string(cms.size()) +
                                                      " bytes) does not fit its placeholder (" +
                                                      std::to_string(contentsSize) + " bytes)");
  static constexpr char Digits[] = "0123456789ABCDEF";
  // Digits start just after "<": byte i goes to positions ContentsStart + 1 + 2i and + 2 + 2i.
  for (std::size_t i = 0; i < cms.size(); ++i) {
    const auto byte = static_cast<unsigned char>(cms[i]);
    bytes[places.ContentsStart + 1 + 2 * i] = Digits[byte >> 4];
    bytes[places.ContentsStart + 2 + 2 * i] = Digits[byte & 15];
  }
  return bytes;
}

} // namespace scrivana::pdf
