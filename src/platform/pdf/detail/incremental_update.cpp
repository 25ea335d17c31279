/*
 * Appends an incremental update to a PDF's original bytes. Each object of the edited QPDF is
 * serialised and compared with the same object in a second, untouched parse of the original, and
 * only the objects that differ or are new are written after the copied bytes. A new
 * cross-reference section of the same kind as the last one (a classic table or a cross-reference
 * stream) follows, and its /Prev points back at that last section. Offsets in the new section
 * count from the header, as the original's do. KeepDocumentId walks every earlier trailer so that
 * the update's first /ID entry carries the identifier they name.
 */
#include "platform/pdf/detail/incremental_update.h"

#include "platform/crypto/random_bytes.h"
#include "platform/pdf/detail/document_impl.h"

#include <algorithm>
#include <charconv>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QUtil.hh>
#include <set>
#include <stdexcept>
#include <vector>

namespace scrivana::pdf::detail {
namespace {

bool IsPdfWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Where the header "%PDF-" followed by a version (digits, ".", digits) starts among the first
// 1024 bytes, as QPDF finds it; 0 when there is none.
std::size_t HeaderOffset(std::string_view original) {
  // Only occurrences that start before byte 1024 count, and one without a version is skipped for
  // the next; three bytes of junk before "%PDF-1.7" give 3.
  for (std::size_t at = original.find("%PDF-"); at != std::string_view::npos && at < 1024;
       at = original.find("%PDF-", at + 1)) {
    std::size_t i = at + 5;
    const std::size_t major = i;
    while (i < original.size() && IsDigit(original[i]))
      ++i;
    // At least one major digit is required, and i + 1 < size keeps the digit after "." inside
    // original.
    if (i > major && i + 1 < original.size() && original[i] == '.' && IsDigit(original[i + 1]))
      return at;
  }
  return 0;
}

// The offset after the last "startxref" of original (counted from base), and whether it points
// at a classic table.
struct TLastXref {
  std::size_t Offset = 0;
  bool IsTable = true;
};

TLastXref FindLastXref(std::string_view original, std::size_t base) {
  // rfind takes the last "startxref", the one that names the newest cross-reference section.
  const std::size_t keyword = original.rfind("startxref");
  if (keyword == std::string_view::npos)
    throw std::runtime_error("no startxref");
  std::size_t i = keyword + 9;
  while (i < original.size() && IsPdfWhitespace(original[i]))
    ++i;
  TLastXref last;
  const auto result =
      std::from_chars(original.data() + i, original.data() + original.size(), last.Offset);
  // The offset counts from the header, so it must fall short of the bytes after base; a missing or
  // non-numeric value fails here too.
  if (result.ec != std::errc() || last.Offset >= original.size() - base)
    throw std::runtime_error("startxref does not point into the file");
  std::size_t at = base + last.Offset;
  while (at < original.size() && IsPdfWhitespace(original[at]))
    ++at;
  // Anything but the "xref" keyword is taken to be a cross-reference stream's object.
  last.IsTable = original.substr(at, 4) == "xref";
  return last;
}

// An object's serial form for comparison and writing: streams as their dictionary without
// /Length followed by their raw (still filtered) bytes.
struct TSerialised {
  std::string Dictionary; // the whole object when it is not a stream
  std::string Data;
  bool IsStream = false;
};

TSerialised Serialise(QPDFObjectHandle object) {
  TSerialised result;
  if (object.isStream()) {
    result.IsStream = true;
    // The shallow copy lets /Length go without touching the object; the raw data itself stands in
    // for it in the comparison.
    QPDFObjectHandle dictionary = object.getDict().shallowCopy();
    dictionary.removeKey("/Length");
    result.Dictionary = dictionary.unparse();
    std::shared_ptr<Buffer> data = object.getRawStreamData();
    result.Data.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  } else {
    // unparseResolved writes the object's own contents in full, while references inside it stay as
    // "n g R".
    result.Dictionary = object.unparseResolved();
  }
  return result;
}

bool operator==(const TSerialised& a, const TSerialised& b) {
  return a.IsStream == b.IsStream && a.Dictionary == b.Dictionary && a.Data == b.Data;
}

// serial is taken by value because a stream's data may be replaced by its deflated form before it
// is written.
void WriteObject(std::string& out, QPDFObjGen og, QPDFObjectHandle object, TSerialised serial) {
  out += std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " obj\n";
  if (!serial.IsStream) {
    out += serial.Dictionary;
    out += "\nendobj\n";
    return;
  }
  QPDFObjectHandle dictionary = object.getDict().shallowCopy();
  const bool filtered = !dictionary.getKey("/Filter").isNull();
  const bool metadata = dictionary.getKey("/Type").isNameAndEquals("/Metadata");
  // New streams arrive unfiltered; metadata stays readable to tools that scan for packets.
  if (!filtered && !metadata && serial.Data.size() > 64) {
    serial.Data = Deflate(serial.Data);
    dictionary.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
    dictionary.removeKey("/DecodeParms");
  }
  // /Length is set from the bytes actually written, after any compression, not taken from the
  // object's dictionary.
  dictionary.replaceKey("/Length",
                        QPDFObjectHandle::newInteger(static_cast<long long>(serial.Data.size())));
  out += dictionary.unparse();
  out += "\nstream\n";
  out += serial.Data;
  out += "\nendstream\nendobj\n";
}

// previous is the last section's offset as startxref gave it, so it already counts from the
// header.
std::string TrailerEntries(QPDF& pdf, long long size, std::size_t previous) {
  QPDFObjectHandle trailer = pdf.getTrailer();
  std::string text =
      "/Size " + std::to_string(size) + " /Root " + trailer.getKey("/Root").unparse();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (info.isIndirect())
    text += " /Info " + info.unparse();
  // The first identifier names the document and stays; the second names this version.
  QPDFObjectHandle id = trailer.getKey("/ID");
  const std::string fresh = crypto::RandomBytes(16);
  std::string first = fresh;
  // Without a two-entry /ID whose first entry is a string, both entries get the same fresh 16
  // random bytes.
  if (id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString())
    first = id.getArrayItem(0).getStringValue();
  text += " /ID [" + QPDFObjectHandle::newString(first).unparse() + " " +
          QPDFObjectHandle::newString(fresh).unparse() + "]";
  text += " /Prev " + std::to_string(previous);
  return text;
}

// Runs of consecutive object numbers, as cross-reference subsections list them.
template <class F> void ForEachRun(const std::vector<int>& numbers, F&& run) {
  // Each call gets a half-open index range: numbers {3, 4, 5, 9} give run(0, 3) for objects 3 to 5
  // and run(3, 4) for object 9; the callers' numbers come sorted from a std::map.
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i + 1;
    while (j < numbers.size() && numbers[j] == numbers[j - 1] + 1)
      ++j;
    run(i, j);
    i = j;
  }
}

// The dictionary that follows offset of original: a classic section's trailer, or the
// dictionary of a cross-reference stream. Null when there is none.
QPDFObjectHandle SectionDictionary(QPDF& pdf, std::string_view original, std::size_t at) {
  std::size_t start = std::string_view::npos;
  // A classic section's dictionary follows the first "trailer" keyword after the table.
  if (original.substr(at, 4) == "xref") {
    const std::size_t trailer = original.find("trailer", at);
    if (trailer != std::string_view::npos)
      start = trailer + 7;
  } else {
    // A stream's dictionary follows its "n g obj" header, whose "obj" must start within 32 bytes
    // of at.
    const std::size_t obj = original.find("obj", at);
    if (obj != std::string_view::npos && obj - at < 32)
      start = obj + 3;
  }
  if (start == std::string_view::npos)
    return QPDFObjectHandle::newNull();
  // The buffer only points at original, which outlives the parse.
  Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(original.data())),
                original.size());
  // Parsing with pdf as context lets indirect references in the dictionary, such as /Root, resolve
  // to pdf's objects.
  auto input = std::make_shared<BufferInputSource>("trailer", &buffer);
  input->seek(static_cast<qpdf_offset_t>(start), SEEK_SET);
  QPDFTokenizer tokenizer;
  bool empty = false;
  QPDFObjectHandle dictionary =
      QPDFObjectHandle::parse(input, "trailer", tokenizer, empty, nullptr, &pdf);
  return dictionary.isDictionary() ? dictionary : QPDFObjectHandle::newNull();
}

} // namespace

// Walks the sections from the newest back along /Prev and overwrites id at each trailer with a
// string first /ID entry. The result is the identifier of the oldest section reached that has one,
// or nullopt when none does.
std::optional<std::string> FirstDocumentId(QPDF& pdf, std::string_view original) {
  std::optional<std::string> id;
  try {
    const std::size_t base = HeaderOffset(original);
    std::size_t offset = FindLastXref(original, base).Offset;
    std::set<std::size_t> seen;
    // seen ends a /Prev chain that loops back to a section already read; an offset past the end
    // also ends the walk.
    while (seen.insert(offset).second && base + offset < original.size()) {
      std::size_t at = base + offset;
      while (at < original.size() && IsPdfWhitespace(original[at]))
        ++at;
      QPDFObjectHandle dictionary = SectionDictionary(pdf, original, at);
      if (dictionary.isNull())
        break;
      QPDFObjectHandle found = dictionary.getKey("/ID");
      if (found.isArray() && found.getArrayNItems() >= 1 && found.getArrayItem(0).isString())
        id = found.getArrayItem(0).getStringValue();
      QPDFObjectHandle previous = dictionary.getKey("/Prev");
      if (!previous.isInteger() || previous.getIntValue() < 0)
        break;
      offset = static_cast<std::size_t>(previous.getIntValue());
    }
  } catch (const std::exception&) {
    // A section that does not read ends the walk; what was found so far stands.
  }
  return id;
}

// Does nothing when no section names an identifier. Otherwise, if pdf's trailer /ID is not a
// two-entry array with that first entry, it becomes [first first], which TrailerEntries then
// keeps.
void KeepDocumentId(QPDF& pdf, std::string_view original) {
  const std::optional<std::string> first = FirstDocumentId(pdf, original);
  if (!first)
    return;
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle id = trailer.getKey("/ID");
  const bool kept = id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString() &&
                    id.getArrayItem(0).getStringValue() == *first;
  if (!kept)
    trailer.replaceKey("/ID", QPDFObjectHandle::newArray({QPDFObjectHandle::newString(*first),
                                                          QPDFObjectHandle::newString(*first)}));
}

TIncrementalUpdate WriteIncrementalUpdate(QPDF& pdf, std::string_view original) {
  // Readers, QPDF among them, count offsets from the header when bytes come before it; the
  // update's offsets must count the same way as the original's.
  const std::size_t base = HeaderOffset(original);
  const TLastXref last = FindLastXref(original, base);

  // A second parse of the unmodified bytes, without recovery, gives the baseline that each of
  // pdf's objects is compared with.
  QPDF pristine;
  pristine.setSuppressWarnings(true);
  pristine.setAttemptRecovery(false);
  pristine.processMemoryFile("original", original.data(), original.size());
  const std::map<QPDFObjGen, QPDFXRefEntry> originalTable = pristine.getXRefTable();

  TIncrementalUpdate update;
  ReserveForOutput(update.Bytes, original);
  // The update starts as a byte-for-byte copy of original, so the earlier revision stays intact; a
  // missing final end-of-line is added so that the first object header begins a line.
  update.Bytes.assign(original);
  if (!update.Bytes.empty() && update.Bytes.back() != '\n' && update.Bytes.back() != '\r')
    update.Bytes += '\n';

  // The original trailer's /Size is the floor of the new /Size, or 0 when it is missing.
  long long size = pristine.getTrailer().getKey("/Size").isInteger()
                       ? pristine.getTrailer().getKey("/Size").getIntValue()
                       : 0;
  std::map<int, std::pair<int, std::size_t>> written; // number -> generation, offset
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    const QPDFObjGen og = object.getObjGen();
    TSerialised serial = Serialise(object);
    // Objects in the original table whose serial form matches their pristine counterpart are left
    // out; objects absent from that table are always written.
    if (originalTable.count(og) != 0 && Serialise(pristine.getObject(og)) == serial)
      continue;
    const std::size_t offset = update.Bytes.size();
    WriteObject(update.Bytes, og, object, std::move(serial));
    // update.Offsets holds positions in update.Bytes as they are, while the section's entries
    // subtract base.
    update.Offsets[og] = offset;
    written[og.getObj()] = {og.getGen(), offset};
    // Writing object 40 raises /Size to at least 41.
    size = std::max<long long>(size, og.getObj() + 1);
  }

  // Entries count from the header: an object at byte 5000 after a 3-byte prefix is listed at 4997.
  const auto entryOffset = [&](int number) { return written.at(number).second - base; };
  if (last.IsTable) {
    std::vector<int> numbers;
    for (const auto& [number, entry] : written)
      numbers.push_back(number);
    // The position of the "xref" keyword, less base, becomes the new startxref.
    const std::size_t xref = update.Bytes.size();
    std::string& out = update.Bytes;
    out += "xref\n";
    ForEachRun(numbers, [&](std::size_t from, std::size_t to) {
      out += std::to_string(numbers[from]) + " " + std::to_string(to - from) + "\n";
      for (std::size_t k = from; k < to; ++k) {
        char line[32];
        // Each entry is exactly 20 bytes: a ten-digit offset, a five-digit generation and "n",
        // ended by CR LF.
        std::snprintf(line, sizeof line, "%010zu %05d n\r\n", entryOffset(numbers[k]),
                      written.at(numbers[k]).first);
        out += line;
      }
    });
    out += "trailer\n<< " + TrailerEntries(pdf, size, last.Offset) + " >>\nstartxref\n" +
           std::to_string(xref - base) + "\n%%EOF\n";
    return update;
  }

  // A cross-reference stream, which lists itself too: type 1, a four-byte offset, a two-byte
  // generation per entry.
  const int streamNumber = static_cast<int>(size);
  // The stream takes the next free number, size, and lists itself with generation 0 at the offset
  // where its header is about to be written.
  const std::size_t streamOffset = update.Bytes.size();
  written[streamNumber] = {0, streamOffset};
  size += 1;
  std::vector<int> numbers;
  for (const auto& [number, entry] : written)
    numbers.push_back(number);
  std::string index;
  std::string entries;
  ForEachRun(numbers, [&](std::size_t from, std::size_t to) {
    index += std::to_string(numbers[from]) + " " + std::to_string(to - from) + " ";
    for (std::size_t k = from; k < to; ++k) {
      const std::size_t offset = entryOffset(numbers[k]);
      const int generation = written.at(numbers[k]).first;
      // Four bytes hold offsets up to 0xffffffff; larger ones throw rather than wrap.
      if (offset > 0xffffffffu)
        throw std::runtime_error("a document of more than 4 GiB");
      entries += '\x01';
      // Big-endian: an offset of 0x12345 with generation 0 gives the bytes 01 00 01 23 45 00 00.
      for (int shift = 24; shift >= 0; shift -= 8)
        entries += static_cast<char>((offset >> shift) & 0xff);
      entries += static_cast<char>((generation >> 8) & 0xff);
      entries += static_cast<char>(generation & 0xff);
    }
  });
  // Drops the trailing space; index is never empty, since written holds at least the stream's own
  // entry.
  index.pop_back();
  std::string& out = update.Bytes;
  // The entries are left unfiltered, so /Length is seven bytes per listed object.
  out += std::to_string(streamNumber) + " 0 obj\n<< /Type /XRef /W [1 4 2] /Index [" + index +
         "] " + TrailerEntries(pdf, size, last.Offset) + " /Length " +
         std::to_string(entries.size()) + " >>\nstream\n";
  out += entries;
  // startxref names the stream's object, counted from the header like the entries.
  out += "\nendstream\nendobj\nstartxref\n" + std::to_string(streamOffset - base) + "\n%%EOF\n";
  return update;
}

} // namespace scrivana::pdf::detail
