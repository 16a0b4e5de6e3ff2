#include "exchange/response_framing.h"
#include "platform/ascii.h"
#include "platform/processor.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace tzds {

namespace {

constexpr std::string_view kMagic = "QrRwWkKmMpPzZxX";
constexpr unsigned char kPacketMarker = 0xFE;
constexpr unsigned char kBinaryMarker = 0xFF;

// The marker, the magic and one byte more: the bytes from the marker on
// that must be present before the magic is judged.
constexpr size_t kMagicProbe = 1 + 15 + 1;

// Header offsets from the marker.
constexpr size_t kKindAt = 34;
constexpr size_t kBlockAt = 76;
constexpr size_t kCompressedAt = 78;
constexpr size_t kRawLengthAt = 79;
constexpr size_t kPayloadLengthAt = 118;

// A deflate stream cannot expand by more than this factor (one 258-byte
// match in two bits).
constexpr uint64_t kMaxDeflateRatio = 1032;

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The fixed-width field s[at, at + width) as an unsigned number (see the
// header).  width is at most 10, so the value fits.
uint64_t FieldNumber(std::string_view s, size_t at, size_t width) {
  const size_t end = at + width;
  size_t i = at;
  while (i < end && s[i] == ' ') ++i;
  uint64_t value = 0;
  for (; i < end && IsDigit(s[i]); ++i) value = value * 10 + (s[i] - '0');
  return value;
}

int64_t SignedFieldNumber(std::string_view s, size_t at, size_t width) {
  const size_t end = at + width;
  size_t i = at;
  while (i < end && s[i] == ' ') ++i;
  bool negative = false;
  if (i < end && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint64_t value = FieldNumber(s, i, end - i);
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// The bytes from the first packet marker on, or npos.
size_t FindPacketMarker(std::string_view buffer) {
  if (buffer.empty()) return std::string_view::npos;
  const void* m = std::memchr(buffer.data(), kPacketMarker, buffer.size());
  return m == nullptr ? std::string_view::npos
                      : static_cast<const char*>(m) - buffer.data();
}

bool HasMagic(std::string_view packet) {
  return packet.substr(1, kMagic.size()) == kMagic;
}

// ---- characters ----

// True when s[i] and s[i + 1] are one double-byte character.
bool IsPair(const char* s, size_t i, size_t n, const bool* lead) {
  return lead != nullptr && lead[Byte(s[i])] && i + 1 < n && Byte(s[i + 1]) >= 0x40;
}

size_t CharLength(const char* s, size_t i, size_t n, const bool* lead) {
  return IsPair(s, i, n, lead) ? 2 : 1;
}

// True when the byte at j (0x40 or above) is the trail byte of the lead
// byte before it, given that a character starts at `from`.  Pairs form from
// the start of the run of lead bytes before j: a byte that is no lead byte
// ends a character wherever it stands, and all lead bytes are 0x80 or above.
bool IsTrailByte(const char* p, size_t from, size_t j, const bool* lead) {
  if (lead == nullptr) return false;
  size_t run = 0;
  while (j - run > from && lead[Byte(p[j - run - 1])]) ++run;
  return run % 2 == 1;
}

// ---- scanning ----

struct ByteSet {
  bool in[256] = {};
  constexpr ByteSet(std::string_view bytes) {
    for (char c : bytes) in[static_cast<unsigned char>(c)] = true;
  }
};
constexpr ByteSet kOutsideQuotes{std::string_view("\n\r\"'\\", 5)};

// The first byte at or after i that matters outside quotes (line feed,
// carriage return, quote, backslash), or n.
size_t FindOutside(const char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i dq = _mm_set1_epi8('"');
  const __m128i sq = _mm_set1_epi8('\'');
  const __m128i bs = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq)),
                     _mm_cmpeq_epi8(v, bs)));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; i < n; ++i)
    if (kOutsideQuotes.in[Byte(p[i])]) return i;
  return n;
}

// The first `quote` or backslash at or after i, or n.
size_t FindInQuote(const char* p, size_t i, size_t n, char quote) {
#if defined(__SSE2__)
  const __m128i q = _mm_set1_epi8(quote);
  const __m128i bs = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int mask = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, q), _mm_cmpeq_epi8(v, bs)));
    if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; i < n; ++i)
    if (p[i] == quote || p[i] == '\\') return i;
  return n;
}

using framing_internal::LineScan;

#if defined(__SSE2__)
// Bit k of each mask: byte k of the 64 at p is that character.
struct BlockMasks {
  uint64_t dquote = 0, squote = 0, backslash = 0, lineEnd = 0;
};

inline __attribute__((always_inline)) BlockMasks Masks64(const char* p) {
  BlockMasks m;
  const __m128i dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\'');
  const __m128i bs = _mm_set1_epi8('\\'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto bits = [&](__m128i hit) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * k);
    };
    m.dquote |= bits(_mm_cmpeq_epi8(v, dq));
    m.squote |= bits(_mm_cmpeq_epi8(v, sq));
    m.backslash |= bits(_mm_cmpeq_epi8(v, bs));
    m.lineEnd |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
  }
  return m;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same masks by AVX-512 compares, where the processor has them.
__attribute__((target("avx512bw"))) BlockMasks Masks64Wide(const char* p) {
  const __m512i v = _mm512_loadu_si512(p);
  BlockMasks m;
  m.dquote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  m.squote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\''));
  m.backslash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
  m.lineEnd = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) |
              _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
  return m;
}

std::atomic<bool> wideAllowed{true};

bool HasWideMasks() {
  return ProcessorHasAvx512Bw() && wideAllowed.load(std::memory_order_relaxed);
}
#else
BlockMasks Masks64Wide(const char* p) { return Masks64(p); }
bool HasWideMasks() { return false; }
#endif

// Bit k: the parity of the set bits at positions 0 to k.
uint64_t PrefixParity(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}
#endif

// The part of NextOutside for pages without lead bytes, outside an
// apostrophe stretch and not after an escaping backslash: whole blocks of
// 64 bytes that hold no apostrophe and no backslash, where the only
// bytes that matter are double quotes and line ends, are scanned by bit
// masks (a line end is outside quotes where the quotes before it, with
// the stretch open at the block's start, are even).  Returns the line end
// found, as NextOutside would, or n with *i at the first byte left to
// the general scan; *scan as the general scan leaves it.
size_t NextOutsideByBlocks(const char* p, size_t* i, size_t n, LineScan* scan) {
#if defined(__SSE2__)
  for (; *i + 64 <= n; *i += 64) {
    const BlockMasks m = Masks64(p + *i);
    if (m.squote | m.backslash) break;
    uint64_t inside = PrefixParity(m.dquote);
    if (scan->quote != 0) inside = ~inside;
    const uint64_t ends = m.lineEnd & ~inside;
    const uint64_t quotes =
        ends ? m.dquote & ((uint64_t{1} << __builtin_ctzll(ends)) - 1) : m.dquote;
    if (__builtin_popcountll(quotes) & 1) scan->quote = scan->quote != 0 ? 0 : '"';
    if (quotes) scan->charStart = *i + 64 - static_cast<size_t>(__builtin_clzll(quotes));
    if (ends) {
      const size_t j = *i + static_cast<size_t>(__builtin_ctzll(ends));
      scan->charStart = j + 1;
      return j;
    }
  }
#else
  (void)p, (void)i, (void)scan;
#endif
  return n;
}

// The next line feed, carriage return or backslash outside quotes at or
// after i, or n; quotes met on the way open and close stretches in *scan.
// scan->charStart stays a character boundary: the byte after the returned
// position, or one before n when the scan ran out.
size_t NextOutside(const char* p, size_t i, size_t n, const bool* lead, LineScan* scan) {
  while (i < n) {
    if (scan->quote != 0 && scan->escape) {  // a literal character
      scan->escape = false;
      scan->charStart = i++;
      continue;
    }
    if (lead == nullptr && scan->quote != '\'') {
      const size_t j = NextOutsideByBlocks(p, &i, n, scan);
      if (j != n) return j;
      if (i >= n) return n;
    }
    const size_t j = scan->quote != 0 ? FindInQuote(p, i, n, scan->quote)
                                      : FindOutside(p, i, n);
    if (j == n) return n;
    const char c = p[j];
    const bool trail = c == '\\' && IsTrailByte(p, scan->charStart, j, lead);
    i = scan->charStart = j + 1;
    if (trail) continue;
    if (scan->quote != 0) {
      if (c == '\\')
        scan->escape = true;
      else
        scan->quote = 0;
    } else if (c == '"' || c == '\'') {
      scan->quote = c;
    } else {
      return j;
    }
  }
  return n;
}

// Appends line s[0, n) to *out without the backslashes and carriage
// returns that stand outside quotes.
void AppendCleanLine(const char* s, size_t n, const bool* lead, std::string* out) {
  const size_t base = out->size();
  out->resize(base + n);
  char* w = &(*out)[base];
  LineScan scan;
  size_t copied = 0;
  for (size_t i = 0; (i = NextOutside(s, i, n, lead, &scan)) < n; copied = ++i) {
    std::memcpy(w, s + copied, i - copied);
    w += i - copied;
  }
  std::memcpy(w, s + copied, n - copied);
  w += n - copied;
  out->resize(w - out->data());
}

// Calls on(field) for each field of `line` (see SplitQuotedFields) until it
// returns false.  `field` is reused between calls.
template <typename OnField>
void ScanFields(std::string_view line, const bool* lead, OnField on) {
  if (line.empty()) return;
  const char* s = line.data();
  const size_t n = line.size();
  std::string field;
  char quote = 0;
  for (size_t i = 0; i < n;) {
    if (IsPair(s, i, n, lead)) {
      field.append(s + i, 2);
      i += 2;
      continue;
    }
    const char c = s[i++];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\') {
        if (i < n) {
          size_t len = CharLength(s, i, n, lead);
          field.append(s + i, len);
          i += len;
        }
      } else {
        field.push_back(c);
      }
    } else if (c == ',') {
      if (!on(field)) return;
      field.clear();
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      field.push_back(c);
    }
  }
  on(field);
}


// ---- binary packets ----

// Checks as much of the binary packet at the start of `b` as is there.
// *inDataBlock tells where the scan stopped: before or after 25 + D.
BinaryScan ScanBinary(std::string_view b, BinaryPacket* out, bool* inDataBlock) {
  const uint64_t n = b.size();
  auto at = [&b](uint64_t i) { return Byte(b[i]); };
  *inDataBlock = false;
  if (n < 1) return BinaryScan::kNeedMore;
  if (at(0) != kBinaryMarker) return BinaryScan::kBadResultBlock;
  if (n < 12) return BinaryScan::kNeedMore;
  if (at(11) != kBinaryMarker) return BinaryScan::kBadResultBlock;
  if (n < 13) return BinaryScan::kNeedMore;
  if (b[12] != 'E') return BinaryScan::kBadResultBlock;
  if (n < 23) return BinaryScan::kNeedMore;
  const uint64_t d = FieldNumber(b, 13, 10);
  if (d < 10) return BinaryScan::kBadResultBlock;
  if (n < 24) return BinaryScan::kNeedMore;
  if (at(23) != kBinaryMarker) return BinaryScan::kBadResultBlock;
  if (n < 25 + d) return BinaryScan::kNeedMore;
  if (at(24 + d) != kBinaryMarker) return BinaryScan::kBadResultBlock;

  *inDataBlock = true;
  if (n < 35 + d) return BinaryScan::kNeedMore;
  if (FieldNumber(b, 25 + d, 10) < 1) return BinaryScan::kNoDataBlock;
  if (n < 36 + d) return BinaryScan::kNeedMore;
  if (at(35 + d) != kBinaryMarker) return BinaryScan::kNoDataBlock;
  if (n < 48 + d) {
    return BinaryScan::kNeedMore;
  }
  if (at(47 + d) != kBinaryMarker) return BinaryScan::kNoDataBlock;
  const uint64_t h = FieldNumber(b, 37 + d, 10);
  if (n - (48 + d) < h) return BinaryScan::kNeedMore;

  out->resultCode = SignedFieldNumber(b, 24, 10);
  std::string_view message = b.substr(34, d - 10);
  message.remove_prefix(std::min(message.find_first_not_of(' '), message.size()));
  out->resultMessage = message.substr(0, kMaxResultMessage);
  out->dataLetter = b[36 + d];
  out->rowBuffer = b.substr(35 + d, h + 13);
  out->end = 48 + d + h;
  return BinaryScan::kComplete;
}

}  // namespace

void framing_internal::AllowWideLineMasks(bool allowed) {
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
  wideAllowed.store(allowed, std::memory_order_relaxed);
#else
  (void)allowed;
#endif
}

// ---- packets ----

bool StartsPacketStream(std::string_view buffer) {
  const size_t start = FindPacketMarker(buffer);
  if (start == std::string_view::npos) return false;
  std::string_view packet = buffer.substr(start);
  return packet.size() >= kMagicProbe && HasMagic(packet);
}

PacketScan ScanPacket(std::string_view buffer, PacketFrame* frame) {
  const size_t start = FindPacketMarker(buffer);
  if (start == std::string_view::npos) {
    frame->start = buffer.size();
    return PacketScan::kNoMarker;
  }
  frame->start = start;
  std::string_view packet = buffer.substr(start);
  if (packet.size() < kMagicProbe) return PacketScan::kNeedMore;
  if (!HasMagic(packet)) return PacketScan::kBadMagic;
  if (packet.size() < kPacketHeaderSize) return PacketScan::kNeedMore;

  PacketHeader header;
  header.kind = static_cast<int>(FieldNumber(packet, kKindAt, 2));
  header.block = packet[kBlockAt];
  header.compressed = packet[kCompressedAt] == 'L';
  header.rawLength = FieldNumber(packet, kRawLengthAt, 10);
  header.payloadLength = FieldNumber(packet, kPayloadLengthAt, 10);
  frame->header = header;
  frame->headerRead = true;
  if (header.payloadLength > packet.size() - kPacketHeaderSize)
    return PacketScan::kNeedMore;

  frame->payload = packet.substr(kPacketHeaderSize, header.payloadLength);
  frame->end = start + kPacketHeaderSize + header.payloadLength;
  return PacketScan::kComplete;
}

int PacketShortfallCode(std::string_view buffer) {
  PacketFrame frame;
  switch (ScanPacket(buffer, &frame)) {
    case PacketScan::kComplete:
    case PacketScan::kNoMarker:
      return 0;
    case PacketScan::kBadMagic:
      return kErrPacketBadMagic;
    case PacketScan::kNeedMore:
      break;
  }
  const size_t n = buffer.size() - frame.start;
  if (n < kMagicProbe) return kErrPacketCutAtMagic;
  if (n < kKindAt + 2) return kErrPacketCutAtKind;
  if (n < kRawLengthAt + 10) return kErrPacketCutAtLengths;
  if (n < kPacketHeaderSize) return kErrPacketCutAtPayloadSize;
  return kErrPacketPayloadShort;
}

namespace {

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor a thread, made on its first payload; null when there
// was no memory for it.
libdeflate_decompressor* ThreadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

}  // namespace

int InflatePayload(const PacketHeader& header, std::string_view payload,
                   std::string* out) {
  const uint64_t raw = header.rawLength;
  if (raw > kMaxInflatedLength || raw > kMaxDeflateRatio * payload.size()) {
    out->clear();
    return kErrPacketInflateFailed;
  }
  // The bytes *out holds already are overwritten, not cleared first.
  libdeflate_decompressor* decompressor = ThreadDecompressor();
  try {
    if (!decompressor) throw std::bad_alloc();
    out->resize(raw);
  } catch (const std::bad_alloc&) {
    std::string().swap(*out);
    return kErrNoMemory;
  }
  // The whole stream into exactly rawLength bytes: one that stops short
  // (LIBDEFLATE_SHORT_OUTPUT) or would run past them
  // (LIBDEFLATE_INSUFFICIENT_SPACE) fails as a broken one does.  The
  // decoder stops at the end of the zlib stream, its checksum checked.
  static const char kNothing = 0;
  const char* in = payload.empty() ? &kNothing : payload.data();
  const libdeflate_result rc = libdeflate_zlib_decompress(
      decompressor, in, payload.size(), &(*out)[0], static_cast<size_t>(raw), nullptr);
  if (rc != LIBDEFLATE_SUCCESS) {
    out->clear();
    return kErrPacketInflateFailed;
  }
  return 0;
}

// ---- binary packets ----

BinaryScan ScanBinaryPacket(std::string_view buffer, BinaryPacket* out) {
  bool inDataBlock;
  return ScanBinary(buffer, out, &inDataBlock);
}

int BinaryShortfallCode(std::string_view buffer) {
  BinaryPacket packet;
  bool inDataBlock;
  switch (ScanBinary(buffer, &packet, &inDataBlock)) {
    case BinaryScan::kComplete:
      return 0;
    case BinaryScan::kBadResultBlock:
      return kBinaryBadResultBlock;
    case BinaryScan::kNoDataBlock:
      return kBinaryNoDataBlock;
    case BinaryScan::kNeedMore:
      break;
  }
  return inDataBlock ? kBinaryNoDataBlock : kBinaryBadResultBlock;
}

bool LooksLike4022(std::string_view buffer) {
  if (buffer.size() < 23 || Byte(buffer[0]) != kBinaryMarker || buffer[12] != 'E')
    return false;
  const uint64_t d = FieldNumber(buffer, 13, 10);
  return d >= 10 && buffer.size() > 36 + d && buffer[36 + d] == 'S';
}

// ---- text responses ----

void TextLineSplitter::Reset() {
  scanned_ = 0;
  scan_ = LineScan();
  lastCr_ = kNone;
  rewrite_ = false;
}

void TextLineSplitter::Emit(const char* begin, size_t size,
                            std::vector<std::string_view>* lines) {
  if (!rewrite_) {
    // A carriage return right before the line feed is the only one.
    if (lastCr_ != kNone) --size;
    lines->emplace_back(begin, size);
    return;
  }
  const size_t offset = scratch_.size();
  AppendCleanLine(begin, size, lead_, &scratch_);
  rewritten_.push_back({lines->size(), offset, scratch_.size() - offset});
  lines->emplace_back();
}

size_t TextLineSplitter::Split(std::string_view buffer,
                               std::vector<std::string_view>* lines) {
  lines->clear();
  scratch_.clear();
  rewritten_.clear();
  const char* p = buffer.data();
  const size_t n = buffer.size();
  if (scanned_ > n) Reset();  // not the rest of the previous buffer

  size_t line = 0;  // the pending line's first byte
  for (size_t i = scanned_;; ++i) {
    if (lead_ == nullptr) i = SplitBlocks(p, i, n, &line, lines);
    if ((i = NextOutside(p, i, n, lead_, &scan_)) >= n) break;
    if (p[i] == '\n') {
      if (lastCr_ != kNone && line + lastCr_ + 1 != i) rewrite_ = true;
      Emit(p + line, i - line, lines);
      line = i + 1;
      lastCr_ = kNone;
      rewrite_ = false;
    } else if (p[i] == '\r') {
      if (lastCr_ != kNone) rewrite_ = true;
      lastCr_ = i - line;
    } else {  // a backslash
      rewrite_ = true;
    }
  }
  scanned_ = n - line;
  scan_.charStart -= line;
  for (const Rewritten& r : rewritten_)
    (*lines)[r.index] = std::string_view(scratch_.data() + r.offset, r.size);
  return line;
}

// Whole blocks of 64 bytes from i on that hold no apostrophe and no
// backslash, on a page without lead bytes, outside an apostrophe stretch
// and not after an escaping backslash: each block's masks give every line
// feed and carriage return outside double quotes at once (as in
// NextOutsideByBlocks), and are made once per block, however many lines
// end in it.  Returns where the general scan goes on.
size_t TextLineSplitter::SplitBlocks(const char* p, size_t i, size_t n, size_t* line,
                                     std::vector<std::string_view>* lines) {
#if defined(__SSE2__)
  if (scan_.quote == '\'' || scan_.escape) return i;
  const bool wide = HasWideMasks();
  for (; i + 64 <= n; i += 64) {
    const BlockMasks m = wide ? Masks64Wide(p + i) : Masks64(p + i);
    if (m.squote | m.backslash) break;
    uint64_t inside = PrefixParity(m.dquote);
    if (scan_.quote != 0) inside = ~inside;
    for (uint64_t ends = m.lineEnd & ~inside; ends != 0; ends &= ends - 1) {
      const size_t j = i + static_cast<size_t>(__builtin_ctzll(ends));
      if (p[j] == '\n') {
        if (lastCr_ != kNone && *line + lastCr_ + 1 != j) rewrite_ = true;
        Emit(p + *line, j - *line, lines);
        *line = j + 1;
        lastCr_ = kNone;
        rewrite_ = false;
      } else {
        if (lastCr_ != kNone) rewrite_ = true;
        lastCr_ = j - *line;
      }
    }
    if (__builtin_popcountll(m.dquote) & 1) scan_.quote = scan_.quote != 0 ? 0 : '"';
    scan_.charStart = i + 64;
  }
#else
  (void)p, (void)n, (void)line, (void)lines;
#endif
  return i;
}

bool IsBlankLine(std::string_view line) {
  return line.empty() || line == " " || line == "\t";
}

bool IsResultLine(std::string_view line, const bool* lead) {
  bool result = false;
  ScanFields(line, lead, [&result](const std::string& field) {
    result = EqualsIgnoreAsciiCase(field, "SUCC") || EqualsIgnoreAsciiCase(field, "FAIL");
    return false;
  });
  return result;
}

bool HasResultBlock(const std::vector<std::string_view>& lines, const bool* lead) {
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].empty() && IsResultLine(lines[i + 1], lead)) return true;
  return false;
}

void CleanFirstLines(std::vector<std::string_view>* lines, const bool* lead) {
  const bool resultBlock = HasResultBlock(*lines, lead);
  size_t kept = 0;
  for (std::string_view line : *lines) {
    const bool drop = resultBlock
                          ? line.empty() && kept > 0 && (*lines)[kept - 1].empty()
                          : IsBlankLine(line);
    if (!drop) (*lines)[kept++] = line;
  }
  lines->resize(kept);
}

// ---- result and message lines ----

std::vector<std::string> SplitQuotedFields(std::string_view line, const bool* lead) {
  std::vector<std::string> fields;
  ScanFields(line, lead, [&fields](const std::string& field) {
    fields.push_back(field);
    return true;
  });
  return fields;
}

bool SplitMessageLines(std::string_view payload, std::vector<std::string_view>* lines,
                       const bool* lead) {
  lines->clear();
  const char* s = payload.data();
  const size_t n = payload.size();
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < n;) {
    if (IsPair(s, i, n, lead)) {
      i += 2;
      continue;
    }
    const char c = s[i++];
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else if (c == '\\' && i < n)
        i += CharLength(s, i, n, lead);
    } else if (c == '\n') {
      size_t end = i - 1;
      if (end > start && s[end - 1] == '\r') --end;
      lines->emplace_back(s + start, end - start);
      start = i;
    } else if (c == '"' || c == '\'') {
      quote = c;
    }
  }
  if (n == 0 || start != n) {
    lines->clear();
    return false;
  }
  return true;
}

bool IsNumericCode(std::string_view code) {
  if (code.empty()) return false;
  for (char c : code)
    if (!IsDigit(c) && c != ' ' && c != '+' && c != '-' && c != '.') return false;
  return true;
}

int32_t LeadingInteger(std::string_view code) {
  size_t i = 0;
  while (i < code.size() && code[i] == ' ') ++i;
  bool negative = false;
  if (i < code.size() && (code[i] == '+' || code[i] == '-')) negative = code[i++] == '-';
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t value = 0;
  for (; i < code.size() && IsDigit(code[i]); ++i)
    value = std::min(value * 10 + (code[i] - '0'), kLimit);
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min(value, kLimit - 1));
}

}  // namespace tzds
