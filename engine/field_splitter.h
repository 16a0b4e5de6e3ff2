#ifndef TZDS_ENGINE_FIELD_SPLITTER_H_
#define TZDS_ENGINE_FIELD_SPLITTER_H_

// SplitFields cuts one data line (without its terminator) into fields.
//
//   - Outside quotes "," ends a field.  A double quote or an apostrophe
//     opens a quoted stretch that the next unescaped quote of the same kind
//     closes; the quotes are not kept, and a stretch may stand anywhere in
//     a field.
//   - Inside a stretch "," and carriage returns are ordinary, and a
//     backslash takes the next character literally.  Outside quotes a
//     backslash is dropped and the next character is read as usual.
//   - With a lead-byte table (double-byte code pages), a lead byte and the
//     byte after it are one ordinary character wherever they stand.
//   - A field keeps at most kMaxFieldLength units; the rest is dropped.
//
// For each field in order, field(index, view) is called with the field's
// text, empty for an empty field; the last field is reported only when it
// is not empty.  field returns false to stop the scan.  Plain fields are
// views into the line; only fields with escapes or several quoted stretches
// are built in *scratch, so the views are valid until the next call.
//
// Byte lines no longer than kMaxFieldLength (no field can reach the limit)
// go through a scan that looks at 64 bytes at a time and visits only the
// bytes that may change its state; other lines, and wide lines, through
// the general scan.  Both give the same fields.
//
// DataLineScanner (below) reads many lines straight from the bytes of a
// text response, finding each line's end in the same scan as its fields.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "engine/values.h"
#include "platform/processor.h"

namespace tzds {

namespace field_splitter_internal {

// Units below 0x80 that end a stretch of ordinary characters outside quotes.
struct AsciiSpecials {
  bool outside[128] = {};
  constexpr AsciiSpecials() {
    outside[static_cast<int>(',')] = outside[static_cast<int>('"')] = true;
    outside[static_cast<int>('\'')] = outside[static_cast<int>('\\')] = true;
  }
};
inline constexpr AsciiSpecials kSpecials{};

// The first index from `i` on whose byte may end a stretch of ordinary
// bytes, looked at 16 bytes at a time: outside quotes (quote 0) a
// separator, a quote or a backslash, inside a stretch its quote or a
// backslash, and with a lead-byte table any byte from 0x80 up.  The caller
// still decides each byte it stops at; every byte skipped is ordinary.
inline size_t SkipOrdinary(const char* p, size_t i, size_t n, char quote, bool highStops) {
  // A stop right here (a double-byte character follows another) needs no
  // block.
  if (i < n) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if ((highStops && c >= 0x80) || c == '\\' ||
        (quote != 0 ? c == static_cast<unsigned char>(quote)
                    : c == ',' || c == '"' || c == '\''))
      return i;
  }
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i dquote = _mm_set1_epi8('"');
  const __m128i squote = _mm_set1_epi8('\'');
  const __m128i own = _mm_set1_epi8(quote);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_cmpeq_epi8(v, backslash);
    if (quote == 0) {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, comma));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, dquote));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, squote));
    } else {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, own));
    }
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (highStops) mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#else
  (void)p, (void)n, (void)quote, (void)highStops;
#endif
  return i;
}

// The general scan: any unit, any length, fields cut at kMaxFieldLength.
template <typename Unit, typename Field>
void SplitPieces(const Unit* p, size_t n, const bool* lead,
                 std::basic_string<Unit>* scratch, Field field) {
  using View = std::basic_string_view<Unit>;
  auto isLead = [lead](Unit u) {
    if constexpr (sizeof(Unit) == 1) {
      return lead != nullptr && lead[static_cast<unsigned char>(u)];
    } else {
      (void)lead;
      return false;
    }
  };
  // The field so far: a run of the line, until a second run forces a copy.
  const Unit* run = nullptr;
  size_t runLen = 0;
  bool copied = false;
  // Stretches are pieces of ordinary units or one double-byte character
  // (len 2); a character that no longer fits is dropped whole.
  auto take = [&](const Unit* at, size_t len) {
    if (len == 0) return;
    if (!copied && runLen + len > kMaxFieldLength) {
      scratch->assign(run, runLen);
      copied = true;
    }
    if (!copied && runLen == 0) {
      run = at;
      runLen = len;
    } else if (!copied && run + runLen == at) {
      runLen += len;
    } else {
      if (!copied) {
        scratch->assign(run, runLen);
        copied = true;
      }
      size_t room = kMaxFieldLength - scratch->size();
      if (len <= room) scratch->append(at, len);
      else if (len > 2) scratch->append(at, room);
    }
  };
  auto value = [&]() -> View { return copied ? View(*scratch) : View(run, runLen); };
  auto reset = [&] {
    runLen = 0;
    copied = false;
  };
  size_t index = 0;
  Unit quote = 0;  // 0 outside quotes
  size_t i = 0;
  while (i < n) {
    // The longest stretch of ordinary characters in the current state.
    size_t j = i;
    // Pages with lead bytes stop too often for blocks to pay: they scan a
    // byte at a time.
    auto skip = [&] {
      if constexpr (sizeof(Unit) == 1)
        if (lead == nullptr) j = SkipOrdinary(p, j, n, quote, false);
    };
    if (quote == 0) {
      const bool* specials = kSpecials.outside;
      for (;; ++j) {
        skip();
        if (j >= n) break;
        auto c = static_cast<std::make_unsigned_t<Unit>>(p[j]);
        if (c < 0x80 ? specials[c] : isLead(p[j])) break;
      }
    } else {
      for (;; ++j) {
        skip();
        if (j >= n || p[j] == quote || p[j] == Unit('\\') || isLead(p[j])) break;
      }
    }
    take(p + i, j - i);
    i = j;
    if (i == n) break;
    const Unit u = p[i];
    if (isLead(u)) {
      size_t len = i + 1 < n ? 2 : 1;
      take(p + i, len);
      i += len;
    } else if (quote == 0 && u == Unit(',')) {
      if (!field(index++, value())) return;
      reset();
      ++i;
    } else if (quote == 0 && (u == Unit('"') || u == Unit('\''))) {
      quote = u;
      ++i;
    } else if (u == Unit('\\')) {
      ++i;  // outside quotes the backslash is dropped
      if (quote != 0 && i < n) {
        size_t len = isLead(p[i]) && i + 1 < n ? 2 : 1;
        take(p + i, len);
        i += len;
      }
    } else {  // the closing quote
      quote = 0;
      ++i;
    }
  }
  // A field cut at the limit on its first piece has no run but a copy.
  if (copied ? !scratch->empty() : runLen > 0) field(index, value());
}


// Bits of the 64 bytes at p that may change the state of a scan: ",", the
// two quotes, the backslash, and with highStops every byte from 0x80 up.
inline uint64_t StopMask(const char* p, bool highStops) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i dquote = _mm_set1_epi8('"');
  const __m128i squote = _mm_set1_epi8('\'');
  const __m128i backslash = _mm_set1_epi8('\\');
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, dquote)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, squote), _mm_cmpeq_epi8(v, backslash)));
    if (highStops) hit = _mm_or_si128(hit, v);  // the mask takes each byte's top bit
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << (16 * k);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    const unsigned char c = static_cast<unsigned char>(p[k]);
    if (c < 0x80 ? kSpecials.outside[c] : highStops) mask |= uint64_t{1} << k;
  }
  return mask;
#endif
}

// The scan of a byte line of at most kMaxFieldLength bytes.  Between the
// bytes of StopMask everything is ordinary in every state, so a field is
// the stretches between the stops that its state gives meaning to; the
// byte after a lead byte, and the character after a backslash in quotes,
// are marked as taken (`taken`) so that their own bits are passed over.
template <typename Field>
void SplitShortBytes(const char* p, size_t n, const bool* lead, std::string* scratch,
                     Field field) {
  using View = std::string_view;
  const bool highStops = lead != nullptr;
  // The field so far: a run of the line, until a second run forces a copy.
  const char* run = p;
  size_t runLen = 0;
  bool copied = false;
  auto take = [&](size_t from, size_t to) {
    if (from == to) return;
    const size_t len = to - from;
    if (copied) {
      scratch->append(p + from, len);
    } else if (runLen == 0) {
      run = p + from;
      runLen = len;
    } else if (run + runLen == p + from) {
      runLen += len;
    } else {
      scratch->assign(run, runLen);
      scratch->append(p + from, len);
      copied = true;
    }
  };
  size_t index = 0;
  size_t start = 0;  // the stretch of ordinary bytes being read
  size_t taken = 0;  // bytes before it belong to a character read whole
  char quote = 0;    // 0 outside quotes
  for (size_t base = 0; base < n; base += 64) {
    uint64_t mask;
    if (n - base >= 64) {
      mask = StopMask(p + base, highStops);
    } else {
      alignas(16) char tail[64] = {};  // NUL bytes stop nothing
      std::memcpy(tail, p + base, n - base);
      mask = StopMask(tail, highStops);
    }
    while (mask != 0) {
      const size_t at = base + static_cast<size_t>(__builtin_ctzll(mask));
      mask &= mask - 1;
      if (at < taken) continue;
      const unsigned char c = static_cast<unsigned char>(p[at]);
      if (c >= 0x80) {
        // With a lead-byte table only: the run of characters from 0x80 up
        // is passed in one go, a lead byte with the byte after it.
        size_t j = at;
        do {
          j += lead[static_cast<unsigned char>(p[j])] ? 2 : 1;
        } while (j < n && static_cast<unsigned char>(p[j]) >= 0x80);
        taken = j;
        const size_t past = j - base;  // the run's bits go, its last trail byte's too
        mask = past >= 64 ? 0 : mask & (~uint64_t{0} << past);
        continue;
      }
      if (quote == 0) {
        take(start, at);
        start = at + 1;
        if (c == ',') {
          if (!field(index++, copied ? View(*scratch) : View(run, runLen))) return;
          runLen = 0;
          copied = false;
        } else if (c != '\\') {  // outside quotes the backslash is dropped
          quote = static_cast<char>(c);
        }
      } else if (c == static_cast<unsigned char>(quote)) {
        take(start, at);
        start = at + 1;
        quote = 0;
      } else if (c == '\\') {
        // The next character is taken literally, a double-byte one whole.
        take(start, at);
        start = at + 1;
        if (start < n)
          taken = start + (highStops && lead[static_cast<unsigned char>(p[start])] &&
                                   start + 1 < n
                               ? 2
                               : 1);
      }
    }
  }
  take(start, n);
  if (copied ? !scratch->empty() : runLen > 0)
    field(index, copied ? View(*scratch) : View(run, runLen));
}

}  // namespace field_splitter_internal

template <typename Unit, typename Field>
void SplitFields(const Unit* p, size_t n, const bool* lead,
                 std::basic_string<Unit>* scratch, Field field) {
  if constexpr (std::is_same_v<Unit, char>) {
    if (n <= kMaxFieldLength)
      return field_splitter_internal::SplitShortBytes(p, n, lead, scratch, field);
  }
  field_splitter_internal::SplitPieces(p, n, lead, scratch, field);
}

namespace field_splitter_internal {

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
inline std::atomic<bool> wideStopsAllowed{true};

// The stop bits of DataLineScanner by AVX-512 compares.
__attribute__((target("avx512bw"))) inline uint64_t LineStopMaskWide(const char* p) {
  const __m512i v = _mm512_loadu_si512(p);
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(',')) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\'')) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\')) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
}

inline bool UseWideLineStops() {
  return ProcessorHasAvx512Bw() && wideStopsAllowed.load(std::memory_order_relaxed);
}
#else
inline uint64_t LineStopMaskWide(const char*) { return 0; }
inline bool UseWideLineStops() { return false; }
#endif

// Whether DataLineScanner may use AVX-512 compares where the processor has
// them (the default); turned off it uses SSE2 compares, so tests cover both
// on any processor.  Safe from any thread; a scanner keeps the choice it
// was made with.
inline void AllowWideLineStops(bool allowed) {
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
  wideStopsAllowed.store(allowed, std::memory_order_relaxed);
#else
  (void)allowed;
#endif
}

}  // namespace field_splitter_internal

// DataLineScanner reads the data lines of a text response straight from
// its bytes, and cuts each into fields in the same pass: one set of
// 64-byte masks gives both the line ends and the field stops, so each byte
// is looked at once however many lines a block holds.
//
// The lines are those of the text framing (TextLineSplitter) on a page
// without lead bytes: a line ends at a line feed outside quotes; a double
// quote or an apostrophe opens a stretch that the next same quote closes;
// inside it a backslash takes the next byte literally, and line feeds,
// carriage returns and commas are ordinary.  The scanner reads only the
// lines the framing hands on as they are and SplitFields cuts by its
// 64-byte scan; at any other line it stops (kOther) and leaves it to them:
//   - a line with a backslash or a carriage return outside quotes, other
//     than one carriage return right before the line feed (which is not
//     part of the line);
//   - an empty line;
//   - a line longer than kMaxFieldLength bytes.
// A line read gives the fields SplitFields gives for it, the first
// `maxFields` of them (an empty field included, the last field only when
// it is not empty); plain fields are views into the bytes, the others into
// the scanner's storage, valid until the next ReadLine.
//
// The bytes must begin at a line start and stay alive and unchanged while
// the scanner reads them.
class DataLineScanner {
 public:
  enum Stop {
    kLine,      // a line was read: field() gives its fields
    kNeedMore,  // no line end in the bytes from position() on
    kOther,     // the line at position() is not one the scanner reads
  };

  DataLineScanner() = default;
  DataLineScanner(const char* p, size_t n, size_t maxFields) { Start(p, n, maxFields); }
  DataLineScanner(const DataLineScanner&) = delete;
  DataLineScanner& operator=(const DataLineScanner&) = delete;

  // Starts over on other bytes; the storage of the fields is kept for them.
  void Start(const char* p, size_t n, size_t maxFields) {
    p_ = p;
    n_ = n;
    maxFields_ = maxFields;
    wide_ = field_splitter_internal::UseWideLineStops();
    pos_ = 0;
    maskBase_ = static_cast<size_t>(-1);
    fieldCount_ = 0;
  }

  // Reads the line at position(); on kLine position() moves past its line
  // feed, otherwise it stays.  Only allocation failures throw.
  Stop ReadLine();
  // The first byte not read yet: a line start.
  size_t position() const { return pos_; }
  size_t fieldCount() const { return fieldCount_; }
  std::string_view field(size_t index) const {
    const Span& s = spans_[index];
    return std::string_view(s.inScratch ? scratch_.data() + s.offset : p_ + s.offset, s.size);
  }

 private:
  struct Span {
    size_t offset;  // into the bytes, or into scratch_
    size_t size;
    bool inScratch;
  };

  // The stop bits of the 64-byte block at `base`: ",", both quotes, the
  // backslash, line feed and carriage return; by AVX-512 compares with
  // kWide.
  template <bool kWide>
  uint64_t BlockMask(size_t base) const;
  template <bool kWide>
  Stop Read();
  Stop ReadWide();

  static constexpr size_t kPrefetchAhead = 512;

  const char* p_ = nullptr;
  size_t n_ = 0;
  size_t maxFields_ = 0;
  bool wide_ = false;  // AVX-512 compares
  size_t pos_ = 0;
  size_t maskBase_ = static_cast<size_t>(-1);  // the block of mask_
  uint64_t mask_ = 0;
  size_t fieldCount_ = 0;
  std::vector<Span> spans_;
  std::string scratch_;
};

template <bool kWide>
inline uint64_t DataLineScanner::BlockMask(size_t base) const {
  const char* b = p_ + base;
  // The bytes come from the network or a large buffer: ask for them a few
  // blocks ahead.
  if (n_ - base > kPrefetchAhead) __builtin_prefetch(b + kPrefetchAhead);
  alignas(16) char tail[64];
  if (n_ - base < 64) {
    std::memset(tail, 0, sizeof tail);  // NUL bytes stop nothing
    std::memcpy(tail, b, n_ - base);
    b = tail;
  }
  if constexpr (kWide) return field_splitter_internal::LineStopMaskWide(b);
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i dquote = _mm_set1_epi8('"');
  const __m128i squote = _mm_set1_epi8('\'');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, dquote)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, squote), _mm_cmpeq_epi8(v, backslash))),
        _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << (16 * k);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    const unsigned char c = static_cast<unsigned char>(b[k]);
    if ((c < 0x80 && field_splitter_internal::kSpecials.outside[c]) || c == '\n' || c == '\r')
      mask |= uint64_t{1} << k;
  }
  return mask;
#endif
}

inline DataLineScanner::Stop DataLineScanner::ReadLine() {
  return wide_ ? ReadWide() : Read<false>();
}

// The AVX-512 form, with the compares inlined into the scan.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx512bw"), flatten))
#endif
inline DataLineScanner::Stop DataLineScanner::ReadWide() {
  return Read<true>();
}

template <bool kWide>
inline DataLineScanner::Stop DataLineScanner::Read() {
  const size_t start = pos_;
  if (start >= n_) return kNeedMore;
  if (spans_.size() < maxFields_) spans_.resize(maxFields_);
  scratch_.clear();
  fieldCount_ = 0;
  // The field so far (as in SplitShortBytes): a run of the bytes, until a
  // second run forces a copy into scratch_ from fieldCopy on.
  size_t run = start, runLen = 0, fieldCopy = 0;
  bool copied = false;
  auto take = [&](size_t from, size_t to) {
    if (from == to || fieldCount_ >= maxFields_) return;
    const size_t len = to - from;
    if (copied) {
      scratch_.append(p_ + from, len);
    } else if (runLen == 0) {
      run = from;
      runLen = len;
    } else if (run + runLen == from) {
      runLen += len;
    } else {
      fieldCopy = scratch_.size();
      scratch_.append(p_ + run, runLen);
      scratch_.append(p_ + from, len);
      copied = true;
    }
  };
  auto endField = [&] {
    if (fieldCount_ < maxFields_)
      spans_[fieldCount_++] = copied ? Span{fieldCopy, scratch_.size() - fieldCopy, true}
                                     : Span{run, runLen, false};
    runLen = 0;
    copied = false;
  };

  size_t base = start & ~size_t{63};
  uint64_t mask;
  if (base == maskBase_) {
    mask = mask_;
  } else {
    mask = BlockMask<kWide>(base);
    maskBase_ = base;
    mask_ = mask;
  }
  mask &= ~uint64_t{0} << (start - base);
  size_t stretch = start;  // the stretch of ordinary bytes being read
  size_t taken = start;    // bytes before it were read as a literal
  char quote = 0;          // 0 outside quotes
  size_t lineEnd, next;
  for (;;) {
    while (mask == 0) {
      base += 64;
      if (base >= n_) return kNeedMore;
      // A line longer than the field limit is the general scan's.
      if (base - start > kMaxFieldLength) return kOther;
      mask = BlockMask<kWide>(base);
      maskBase_ = base;
      mask_ = mask;
    }
    const size_t at = base + static_cast<size_t>(__builtin_ctzll(mask));
    mask &= mask - 1;
    if (at < taken) continue;
    const char c = p_[at];
    if (quote != 0) {
      if (c == quote) {
        take(stretch, at);
        stretch = at + 1;
        quote = 0;
      } else if (c == '\\') {
        // The next byte is taken literally.
        take(stretch, at);
        stretch = at + 1;
        taken = at + 2;
      }
      continue;
    }
    if (c == ',') {
      take(stretch, at);
      stretch = at + 1;
      endField();
    } else if (c == '"' || c == '\'') {
      take(stretch, at);
      stretch = at + 1;
      quote = c;
    } else if (c == '\n') {
      lineEnd = at;
      next = at + 1;
      break;
    } else if (c == '\r') {
      if (at + 1 >= n_) return kNeedMore;
      if (p_[at + 1] != '\n') return kOther;
      lineEnd = at;
      next = at + 2;
      break;
    } else {  // a backslash outside quotes: the framing removes it
      return kOther;
    }
  }
  if (lineEnd == start || lineEnd - start > kMaxFieldLength) return kOther;
  take(stretch, lineEnd);
  if (copied || runLen > 0) endField();
  pos_ = next;
  return kLine;
}

}  // namespace tzds

#endif  // TZDS_ENGINE_FIELD_SPLITTER_H_
