/*
 * Builds PDF files as byte strings for tests: pages listed by a classic cross-reference table,
 * objects packed in a Flate object stream, and a deep page tree. Each builder records every
 * object's byte offset as it appends it, then writes a cross-reference section from those offsets
 * with startxref pointing at it. FlateOf makes Flate data of any decoded size while holding only
 * the compressed output.
 */
#include "support/sample_pdf.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace scrivana::test {

std::string LetterPdf(int pages) {
  // Objects 1 to 3 are the catalog, the page tree (filled in once the kids are known) and the
  // font.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (int page = 1; page <= pages; ++page) {
    // Each page takes two objects: with 3 objects before it, page 1 is object 4 with content 5,
    // and page 2 is object 6 with content 7.
    const int pageObject = static_cast<int>(objects.size()) + 1;
    const std::string content = "0.5 g 0 300 595 250 re f 0 g BT /F1 14 Tf 72 780 Td (Page " +
                                std::to_string(page) + " of the letter) Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font "
                      "<< /F1 3 0 R >> >> /Contents " +
                      std::to_string(pageObject + 1) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
    kids += std::to_string(pageObject) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // Each line is 20 bytes: a ten-digit offset, a five-digit generation, n, and the two-byte line
    // end the format requires.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

std::string FlateOf(std::string_view text, std::uint64_t decodedBytes) {
  z_stream zs{};
  if (deflateInit(&zs, Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib does not start");
  std::string out;
  const std::string blanks(1 << 20, ' ');
  char buffer[1 << 16];
  // deflate runs until it leaves room in the buffer, meaning all input is taken and, under
  // Z_FINISH, the stream is ended.
  auto feed = [&](const char* data, std::size_t size, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      deflate(&zs, flush);
      out.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  // Longer text is cut at decodedBytes; shorter text is followed by blanks up to it.
  const std::size_t head =
      static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), decodedBytes));
  feed(text.data(), head, Z_NO_FLUSH);
  // With 100 bytes of text and decodedBytes 2,500,000, blanks follow in pieces of 1,048,576,
  // 1,048,576 and 402,748 from one buffer.
  for (std::uint64_t left = decodedBytes - head; left > 0;) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, blanks.size()));
    feed(blanks.data(), piece, Z_NO_FLUSH);
    left -= piece;
  }
  feed(nullptr, 0, Z_FINISH);
  deflateEnd(&zs);
  return out;
}

std::string CompressedObjectsPdf(std::uint64_t objectStreamBytes, std::uint64_t metadataBytes) {
  const std::string objects[] = {
      metadataBytes > 0 ? "<< /Type /Catalog /Pages 2 0 R /Metadata 7 0 R >>"
                        : "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> "
      ">> /Contents 6 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string header;
  std::string body;
  for (int i = 0; i < 4; ++i) {
    // The stream header pairs each object number with its offset from the start of the body: "1 0
    // 2 n ...", where n is the catalog's length plus its newline.
    header += std::to_string(i + 1) + " " + std::to_string(body.size()) + " ";
    body += objects[i] + "\n";
  }
  const std::string objectStream = FlateOf(header + body, objectStreamBytes);
  const std::string content = "BT /F1 24 Tf 72 770 Td (Compressed objects) Tj ET";
  const std::string packet = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/><?xpacket end=\"w\"?>";

  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::size_t offsets[9] = {};
  auto stream = [&](int number, const std::string& dictionary, const std::string& data) {
    offsets[number] = pdf.size();
    pdf += std::to_string(number) + " 0 obj\n<< " + dictionary + " /Length " +
           std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  };
  // /First is the header length, where the first object starts in the decoded data; the blanks lie
  // beyond the last listed object.
  stream(5, "/Type /ObjStm /N 4 /First " + std::to_string(header.size()) + " /Filter /FlateDecode",
         objectStream);
  stream(6, "", content);
  if (metadataBytes > 0)
    stream(7, "/Type /Metadata /Subtype /XML /Filter /FlateDecode", FlateOf(packet, metadataBytes));
  // Entries of 1 + 4 + 2 bytes: type, then offset or object stream, then generation or index.
  std::string entries;
  // Fields are big-endian: an offset of 0x1234 becomes the bytes 00 00 12 34.
  auto entry = [&](int type, std::uint64_t second, int third) {
    entries += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8)
      entries += static_cast<char>((second >> shift) & 0xff);
    entries += static_cast<char>((third >> 8) & 0xff);
    entries += static_cast<char>(third & 0xff);
  };
  // Taken before the entries join pdf, this is where object 8 will start, so the cross-reference
  // stream can list itself.
  offsets[8] = pdf.size();
  entry(0, 0, 65535);
  // Type 2: objects 1 to 4 sit in object stream 5 at indexes 0 to 3.
  for (int i = 0; i < 4; ++i)
    entry(2, 5, i);
  entry(1, offsets[5], 0);
  entry(1, offsets[6], 0);
  // Without metadata, object 7 is listed as free, keeping one entry for each number from 0 to 8 as
  // /Size 9 says.
  if (metadataBytes > 0)
    entry(1, offsets[7], 0);
  else
    entry(0, 0, 0);
  entry(1, offsets[8], 0);
  pdf += "8 0 obj\n<< /Type /XRef /Size 9 /W [1 4 2] /Root 1 0 R /Length " +
         std::to_string(entries.size()) + " >>\nstream\n" + entries + "\nendstream\nendobj\n";
  return pdf + "startxref\n" + std::to_string(offsets[8]) + "\n%%EOF\n";
}

std::string DeepPageTreePdf(int depth) {
  // 1 the catalog, 2 to depth + 1 the /Pages chain, depth + 2 the page.
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  auto add = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  add("<< /Type /Catalog /Pages 2 0 R >>");
  for (int level = 0; level < depth; ++level) {
    // With depth 3, objects 2, 3 and 4 are /Pages nodes, each naming the next as its kid, and the
    // page, object 5, names 4 as its parent; only object 2 lacks /Parent.
    const int number = level + 2;
    add("<< /Type /Pages " +
        (level == 0 ? std::string() : "/Parent " + std::to_string(number - 1) + " 0 R ") +
        "/Kids [" + std::to_string(number + 1) + " 0 R] /Count 1 >>");
  }
  add("<< /Type /Page /Parent " + std::to_string(depth + 1) + " 0 R /MediaBox [0 0 200 200] >>");
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  return pdf + "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

} // namespace scrivana::test
