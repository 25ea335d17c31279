/*
 * Registers /FlateDecode and /LZWDecode filters for QPDF that decode LZW and both predictor
 * families here and count every decoded byte. A TDecodeScope makes a TDecodeBudget current on its
 * thread; a TCountingPipeline built within one charges it, one built outside a budget of its own.
 * Bytes pass decoder, predictor, then counter, so the final bytes are counted. The first limit
 * broken is kept in the budget for ThrowIfExceeded to report as EPdfError, and CheckStructure
 * bounds objects, pages and page tree depth the same way.
 */
#include "platform/pdf/detail/decode_limits.h"

#include "platform/pdf/pdf_error.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFStreamFilter.hh>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace scrivana::pdf::detail {
namespace {

// One per thread, so scopes on different threads never see each other's budget; null outside any
// scope.
thread_local TDecodeBudget* CurrentBudget = nullptr;

// Names a size in the largest unit that divides it: 3072 gives 3 KiB, 1536 gives 1536 bytes.
std::string Size(std::uint64_t bytes) {
  if (bytes > 0 && bytes % (1 << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  if (bytes > 0 && bytes % (1 << 10) == 0)
    return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// A predictor row is held whole; one of more bytes than this is no image or table row.
constexpr std::size_t MaxRowBytes = 16 << 20;

// The row layout of a predictor: columns samples of colors components of bits each.
struct TRowLayout {
  // The defaults are the PDF format's for a parameter that is absent.
  int Columns = 1;
  int Colors = 1;
  int Bits = 8;
  // Rounded up to whole bytes: 5 columns of 3 colours at 4 bits is 60 bits, 8 bytes; PixelBytes is
  // then 2.
  std::size_t RowBytes() const {
    return (static_cast<std::size_t>(Columns) * Colors * Bits + 7) / 8;
  }
  std::size_t PixelBytes() const { return (static_cast<std::size_t>(Colors) * Bits + 7) / 8; }
  bool Valid() const {
    // Computed in 64 bits: with Columns capped at 2^30 by setDecodeParms, 256 colours of 16 bits
    // cannot overflow.
    return Columns >= 1 && Colors >= 1 && Colors <= 256 &&
           (Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8 || Bits == 16) &&
           static_cast<std::uint64_t>(Columns) * Colors * Bits / 8 < MaxRowBytes;
  }
};

// Collects rows of a fixed size and hands each to Decode; a last row cut short is filled with
// zeros.
class TRowPipeline : public Pipeline {
public:
  TRowPipeline(const char* name, Pipeline* next, std::size_t rowBytes)
      : Pipeline(name, next), FRow(rowBytes) {}
  // A chunk may finish several rows or only part of one; the rest waits in FRow.
  void write(unsigned char const* data, size_t length) override {
    while (length > 0) {
      const std::size_t take = std::min(length, FRow.size() - FFill);
      std::memcpy(FRow.data() + FFill, data, take);
      FFill += take;
      data += take;
      length -= take;
      if (FFill == FRow.size())
        Flush();
    }
  }
  void finish() override {
    if (FFill > 0) {
      std::fill(FRow.begin() + static_cast<std::ptrdiff_t>(FFill), FRow.end(), 0);
      Flush();
    }
    getNext()->finish();
  }

protected:
  // Decodes row in place and answers the bytes to pass on.
  virtual std::pair<const unsigned char*, std::size_t> Decode(std::vector<unsigned char>& row) = 0;

private:
  void Flush() {
    // Decode may change FRow; filling restarts only after the result is passed on.
    const auto [data, size] = Decode(FRow);
    getNext()->write(data, size);
    FFill = 0;
  }
  std::vector<unsigned char> FRow;
  std::size_t FFill = 0;
};

// PNG predictors (10 to 15): each row starts with the byte of its filter type.
class TPngPredictor final : public TRowPipeline {
public:
  // A row carries one filter byte before its data. FPrevious starts as zeros, so Up, Average and
  // Paeth see an all-zero row above the first.
  TPngPredictor(Pipeline* next, const TRowLayout& layout)
      : TRowPipeline("png predictor", next, layout.RowBytes() + 1), FPrevious(layout.RowBytes(), 0),
        FPixelBytes(layout.PixelBytes()) {}

protected:
  std::pair<const unsigned char*, std::size_t> Decode(std::vector<unsigned char>& row) override {
    unsigned char* current = row.data() + 1;
    const unsigned char* up = FPrevious.data();
    const std::size_t size = FPrevious.size();
    const std::size_t bpp = FPixelBytes;
    switch (row[0]) {
    case 1: // Sub
      // The first bpp bytes have no left neighbour and stay unchanged.
      for (std::size_t i = bpp; i < size; ++i)
        current[i] = static_cast<unsigned char>(current[i] + current[i - bpp]);
      break;
    case 2: // Up
      for (std::size_t i = 0; i < size; ++i)
        current[i] = static_cast<unsigned char>(current[i] + up[i]);
      break;
    case 3: // Average
      for (std::size_t i = 0; i < size; ++i) {
        const unsigned left = i >= bpp ? current[i - bpp] : 0;
        // The sum is taken in unsigned before halving: left 200 and up 100 add 150, not a wrapped
        // value.
        current[i] = static_cast<unsigned char>(current[i] + (left + up[i]) / 2);
      }
      break;
    case 4: // Paeth
      for (std::size_t i = 0; i < size; ++i) {
        const int left = i >= bpp ? current[i - bpp] : 0;
        const int upLeft = i >= bpp ? up[i - bpp] : 0;
        const int estimate = left + up[i] - upLeft;
        const int toLeft = std::abs(estimate - left);
        const int toUp = std::abs(estimate - up[i]);
        const int toUpLeft = std::abs(estimate - upLeft);
        // Ties go to left, then up, then upper left.
        const int predicted = toLeft <= toUp && toLeft <= toUpLeft ? left
                              : toUp <= toUpLeft                   ? up[i]
                                                                   : upLeft;
        current[i] = static_cast<unsigned char>(current[i] + predicted);
      }
      break;
    default: // 0, and a type no writer uses: the bytes as they are
      break;
    }
    // The decoded row, even one left as it was, becomes the row above the next.
    std::memcpy(FPrevious.data(), current, size);
    return {current, size};
  }

private:
  std::vector<unsigned char> FPrevious;
  std::size_t FPixelBytes;
};

// The TIFF predictor (2): each sample is the difference from the one of its colour to its left.
class TTiffPredictor final : public TRowPipeline {
public:
  TTiffPredictor(Pipeline* next, const TRowLayout& layout)
      : TRowPipeline("tiff predictor", next, layout.RowBytes()), FLayout(layout),
        FLeft(static_cast<std::size_t>(layout.Colors)) {}

protected:
  std::pair<const unsigned char*, std::size_t> Decode(std::vector<unsigned char>& row) override {
    const int bits = FLayout.Bits;
    // Sums wrap to the sample width: at 4 bits a difference of 9 on a left value of 10 decodes to
    // 19 & 15 = 3.
    const unsigned mask = bits == 16 ? 0xffff : (1u << bits) - 1;
    // Each row starts from zero; prediction never crosses rows.
    std::fill(FLeft.begin(), FLeft.end(), 0);
    std::size_t bit = 0;
    // Samples are taken in order, colour within column, packed from the top bit.
    for (int column = 0; column < FLayout.Columns; ++column)
      for (std::size_t colour = 0; colour < FLeft.size(); ++colour, bit += bits) {
        const unsigned value = (Read(row, bit, bits) + FLeft[colour]) & mask;
        Write(row, bit, bits, value);
        FLeft[colour] = value;
      }
    return {row.data(), row.size()};
  }

private:
  static unsigned Read(const std::vector<unsigned char>& row, std::size_t bit, int bits) {
    if (bits == 16)
      return static_cast<unsigned>(row[bit / 8]) << 8 | row[bit / 8 + 1];
    // High bits first: at 4 bits the sample at bit 0 shifts by 4, the one at bit 4 by 0.
    const int shift = 8 - bits - static_cast<int>(bit % 8);
    return (row[bit / 8] >> shift) & ((1u << bits) - 1);
  }
  static void Write(std::vector<unsigned char>& row, std::size_t bit, int bits, unsigned value) {
    if (bits == 16) {
      row[bit / 8] = static_cast<unsigned char>(value >> 8);
      row[bit / 8 + 1] = static_cast<unsigned char>(value);
      return;
    }
    const int shift = 8 - bits - static_cast<int>(bit % 8);
    const unsigned mask = ((1u << bits) - 1) << shift;
    row[bit / 8] = static_cast<unsigned char>((row[bit / 8] & ~mask) | (value << shift));
  }
  TRowLayout FLayout;
  std::vector<unsigned> FLeft;
};

// /LZWDecode: codes of 9 to 12 bits, 256 clears the table, 257 ends the data; with EarlyChange 1
// (the default) the codes grow a bit one entry before the table needs it.
class TLzwDecoder final : public Pipeline {
public:
  TLzwDecoder(Pipeline* next, bool earlyChange)
      : Pipeline("limited lzw", next), FEarly(earlyChange ? 1 : 0) {
    Clear();
  }
  void write(unsigned char const* data, size_t length) override {
    // Bits gather most significant first; everything after the end code is ignored, and FEnded
    // also stops the inner loop.
    for (size_t i = 0; i < length && !FEnded; ++i) {
      FBits = FBits << 8 | data[i];
      FBitCount += 8;
      // One byte can complete a code, and the width may change between codes.
      while (FBitCount >= FWidth && !FEnded) {
        FBitCount -= FWidth;
        Code(static_cast<int>((FBits >> FBitCount) & ((1u << FWidth) - 1)));
      }
      // Only the unread bits are kept, at most 11, so FBits never overflows.
      FBits &= (1u << FBitCount) - 1;
    }
  }
  void finish() override { getNext()->finish(); }

private:
  struct TEntry {
    int Prefix; // the entry this one extends by Last; -1 for the single bytes
    unsigned char Last;
    unsigned char First;
    std::size_t Length;
  };
  void Clear() {
    // Room for the whole table: an entry is read while the next one is added.
    FTable.reserve(4096);
    FTable.clear();
    for (int c = 0; c < 256; ++c)
      FTable.push_back({-1, static_cast<unsigned char>(c), static_cast<unsigned char>(c), 1});
    // Placeholders keep 256 and 257 taken, so new entries start at 258.
    FTable.push_back({-1, 0, 0, 0}); // 256, clear
    FTable.push_back({-1, 0, 0, 0}); // 257, end of data
    FWidth = 9;
    FPrevious = -1;
  }
  const TEntry& Entry(int code) const { return FTable[static_cast<std::size_t>(code)]; }
  void Emit(int code) {
    FOut.resize(Entry(code).Length);
    // Walks the prefixes from the last byte back, filling from the end: an entry for abc writes c,
    // b, a.
    for (std::size_t at = FOut.size(); code >= 0; code = Entry(code).Prefix)
      FOut[--at] = Entry(code).Last;
    getNext()->write(FOut.data(), FOut.size());
  }
  void Code(int code) {
    if (code == 256) {
      Clear();
      return;
    }
    if (code == 257) {
      FEnded = true;
      return;
    }
    const int size = static_cast<int>(FTable.size());
    // Refused: a code past the next entry, the next entry itself with nothing before it, or a
    // multi-byte code straight after a clear.
    if (code > size || (code == size && FPrevious < 0) || (FPrevious < 0 && code > 255))
      throw std::runtime_error("LZW data holds a code past its table");
    if (FPrevious >= 0 && size < 4096) {
      const TEntry& previous = Entry(FPrevious);
      // A code equal to the next entry is the case where the new string is the previous one plus
      // its own first byte.
      const unsigned char first = code < size ? Entry(code).First : previous.First;
      FTable.push_back({FPrevious, first, previous.First, previous.Length + 1});
    } else if (code == size) {
      throw std::runtime_error("LZW data holds a code past its full table");
    }
    Emit(code);
    FPrevious = code;
    const int next = static_cast<int>(FTable.size()) + FEarly;
    // The width follows the size the table will reach: with EarlyChange 1, 511 entries already
    // count as 512 and switch to 10 bits one code early.
    FWidth = next >= 2048 ? 12 : next >= 1024 ? 11 : next >= 512 ? 10 : 9;
  }

  int FEarly;
  std::vector<TEntry> FTable;
  std::vector<unsigned char> FOut;
  int FWidth = 9;
  int FPrevious = -1;
  unsigned FBits = 0;
  int FBitCount = 0;
  bool FEnded = false;
};

// /FlateDecode and /LZWDecode with their predictors, as the PDF format defines them, counting
// the decoded bytes.
class TLimitedFlate final : public QPDFStreamFilter {
public:
  explicit TLimitedFlate(bool lzw) : FLzw(lzw) {}
  static std::shared_ptr<QPDFStreamFilter> MakeFlate() {
    return std::make_shared<TLimitedFlate>(false);
  }
  static std::shared_ptr<QPDFStreamFilter> MakeLzw() {
    return std::make_shared<TLimitedFlate>(true);
  }

  // Answering false refuses the parameters; only the keys this filter understands are read, others
  // are skipped.
  bool setDecodeParms(QPDFObjectHandle parameters) override {
    if (!parameters.isDictionary())
      return true; // null, or something no writer means: no predictor
    for (const std::string& key : parameters.getKeys()) {
      QPDFObjectHandle value = parameters.getKey(key);
      int* target = key == "/EarlyChange" && FLzw ? &FEarlyChange
                    : key == "/Predictor"         ? &FPredictor
                    : key == "/Columns"           ? &FLayout.Columns
                    : key == "/Colors"            ? &FLayout.Colors
                    : key == "/BitsPerComponent"  ? &FLayout.Bits
                                                  : nullptr;
      if (target == nullptr)
        continue;
      // Non-integer, negative or over 2^30 values are refused, which keeps the int cast and
      // Valid's product in range.
      if (!value.isInteger() || value.getIntValue() < 0 || value.getIntValue() > 1 << 30)
        return false;
      *target = static_cast<int>(value.getIntValue());
    }
    // EarlyChange can only be 0 or 1.
    if (FEarlyChange > 1)
      return false;
    // Predictor 1 means none, and the row layout then does not matter.
    if (FPredictor == 1)
      return true;
    // Predictors 3 to 9 and above 15 are refused, as is any invalid layout.
    return (FPredictor == 2 || (FPredictor >= 10 && FPredictor <= 15)) && FLayout.Valid();
  }

  Pipeline* getDecodePipeline(Pipeline* next) override {
    // Built back to front, each stage writing into the one made before it: decoder, then
    // predictor, then counter, then next.
    Pipeline* counted = Own(
        std::make_unique<TCountingPipeline>(next, MaxStreamBytes(), "decoded bytes per stream"));
    Pipeline* predicted = counted;
    // Any of 10 to 15 means PNG: each row's own filter byte picks the filter.
    if (FPredictor >= 10)
      predicted = Own(std::make_unique<TPngPredictor>(counted, FLayout));
    else if (FPredictor == 2)
      predicted = Own(std::make_unique<TTiffPredictor>(counted, FLayout));
    if (FLzw)
      return Own(std::make_unique<TLzwDecoder>(predicted, FEarlyChange == 1));
    return Own(std::make_unique<Pl_Flate>("limited flate", predicted, Pl_Flate::a_inflate));
  }

private:
  static std::uint64_t MaxStreamBytes() {
    return CurrentBudget != nullptr ? CurrentBudget->Limits().MaxStreamBytes
                                    : TPdfLimits{}.MaxStreamBytes;
  }
  // The filter keeps its stages alive; the returned pointer is valid while the filter lives.
  Pipeline* Own(std::unique_ptr<Pipeline> pipeline) {
    FPipelines.push_back(std::move(pipeline));
    return FPipelines.back().get();
  }

  bool FLzw;
  int FEarlyChange = 1;
  int FPredictor = 1;
  TRowLayout FLayout;
  std::vector<std::unique_ptr<Pipeline>> FPipelines;
};

} // namespace

// Charges the stream always and the document only when asked; the stream limit is tested first, so
// its name is the one reported. The first message is kept for ThrowIfExceeded, later ones only
// thrown.
void TDecodeBudget::Take(std::uint64_t& streamBytes, std::size_t more, std::uint64_t streamLimit,
                         const char* streamLimitName, bool countsForDocument) {
  streamBytes += more;
  if (countsForDocument)
    FDocumentBytes += more;
  std::string message;
  if (streamBytes > streamLimit)
    message = std::string("a stream decodes to more than ") + Size(streamLimit) + " (" +
              streamLimitName + ")";
  else if (FDocumentBytes > FLimits.MaxDocumentBytes)
    message = "the streams decode to more than " + Size(FLimits.MaxDocumentBytes) +
              " together (decoded bytes per document)";
  if (message.empty())
    return;
  if (FExceeded.empty())
    FExceeded = message;
  throw std::runtime_error(message);
}

void TDecodeBudget::Fail(const std::string& message) {
  if (FExceeded.empty())
    FExceeded = message;
  // FExceeded is set now, so this always throws; the logic_error only ends the function.
  ThrowIfExceeded();
  throw std::logic_error("unreachable");
}

void TDecodeBudget::ThrowIfExceeded() const {
  if (!FExceeded.empty())
    throw EPdfError(TPdfErrorKind::LimitExceeded,
                    "the document is too large to read: " + FExceeded);
}

// Scopes nest: each restores the budget it replaced, so they must end on their thread in reverse
// order.
TDecodeScope::TDecodeScope(TDecodeBudget& budget) : FPrevious(CurrentBudget) {
  CurrentBudget = &budget;
}

TDecodeScope::~TDecodeScope() {
  CurrentBudget = FPrevious;
}

// The budget is chosen once, when the pipeline is built, not at each write.
TCountingPipeline::TCountingPipeline(Pipeline* next, std::uint64_t streamLimit,
                                     const char* streamLimitName, bool countsForDocument)
    : Pipeline("counting", next), FBudget(CurrentBudget != nullptr ? CurrentBudget : &FOwn),
      FLimit(streamLimit), FLimitName(streamLimitName), FCountsForDocument(countsForDocument) {}

void TCountingPipeline::write(unsigned char const* data, size_t length) {
  FBudget->Take(FBytes, length, FLimit, FLimitName, FCountsForDocument);
  getNext()->write(data, length);
}

void TCountingPipeline::finish() {
  getNext()->finish();
}

void InstallLimitedDecoders() {
  static std::once_flag once;
  std::call_once(once, [] {
    QPDF::registerStreamFilter("/FlateDecode", &TLimitedFlate::MakeFlate);
    QPDF::registerStreamFilter("/LZWDecode", &TLimitedFlate::MakeLzw);
  });
}

void CheckStructure(QPDF& pdf, TDecodeBudget& budget) {
  const TPdfLimits& limits = budget.Limits();
  const std::size_t objects = pdf.getXRefTable().size();
  if (objects > limits.MaxObjects)
    budget.Fail("it lists " + std::to_string(objects) + " objects, more than " +
                std::to_string(limits.MaxObjects) + " (objects)");
  struct TNode {
    QPDFObjectHandle Node;
    int Depth;
  };
  // An explicit stack keeps deep trees off the call stack; the root /Pages is at depth 1 and each
  // child one deeper.
  std::vector<TNode> pending{{pdf.getRoot().getKey("/Pages"), 1}};
  std::set<QPDFObjGen> seen;
  long long pages = 0;
  while (!pending.empty()) {
    TNode current = std::move(pending.back());
    pending.pop_back();
    QPDFObjectHandle node = current.Node;
    if (!node.isDictionary())
      continue;
    // Indirect nodes are recorded, so a kid listed twice or a loop back up the tree is visited
    // once.
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
      continue;
    QPDFObjectHandle kids = node.getKey("/Kids");
    // Any dictionary without a /Kids array is counted as a page.
    if (!kids.isArray()) {
      if (++pages > limits.MaxPages)
        budget.Fail("it has more than " + std::to_string(limits.MaxPages) + " pages (pages)");
      continue;
    }
    // Only nodes with kids are checked: with a limit of 3, a node at depth 3 that has kids fails.
    if (current.Depth >= limits.MaxPageTreeDepth)
      budget.Fail("its page tree is nested deeper than " + std::to_string(limits.MaxPageTreeDepth) +
                  " levels (page tree depth)");
    const int count = kids.getArrayNItems();
    // Pushed in reverse, so kids are popped in order.
    for (int i = count - 1; i >= 0; --i)
      pending.push_back({kids.getArrayItem(i), current.Depth + 1});
  }
}

} // namespace scrivana::pdf::detail
