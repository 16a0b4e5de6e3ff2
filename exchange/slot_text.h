#ifndef TZDS_EXCHANGE_SLOT_TEXT_H_
#define TZDS_EXCHANGE_SLOT_TEXT_H_

// Text cells of a binary row buffer written straight into the UTF-16 text
// slot of a row image (engine/column_info.h): no text is built on the
// way.  A slot of `limit` units has room for `limit` units and a
// terminator, which is always written; units after the terminator are
// left as they are.  The cell bytes are only read.

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tzds {

// UTF-8 bytes decoded as DecodeUtf8 decodes them (one U+FFFD per maximal
// bad subpart), ending at the first zero byte (the only byte that decodes
// to U+0000) or after `limit` units; a pair that does not fit keeps its
// first unit, as cutting the decoded text would.  A text of plain ASCII
// that fits, the common case, widens in blocks of eight or four bytes.
void WriteUtf8Slot(char16_t* out, size_t limit, const unsigned char* in, size_t n);

// The part of WriteUtf8BlankSlot past plain ASCII: `text` is the text's
// length, `zeros` the zero bytes among the 16 read (bit i for byte i).
void WriteUtf8BlankSlotDecoding(char16_t* out, size_t limit, const unsigned char* in, size_t n,
                                size_t text, unsigned zeros);

// Slots with room for this many units (and the terminator) or more take
// WriteUtf8BlankSlot.
constexpr size_t kWideSlotUnits = 16;

// WriteUtf8Slot for a slot that is blank (all zero) and has room for at
// least kWideSlotUnits units and its terminator, where the 16 bytes from
// `in` may be read (the cell's n bytes first; the others are not used):
// plain ASCII of up to 16 bytes, the common text, is widened from one
// load, with zeros after it as the blank slot has them.  The slot ends
// as WriteUtf8Slot leaves it.
inline void WriteUtf8BlankSlot(char16_t* out, size_t limit, const unsigned char* in, size_t n) {
  const size_t text = n > 0 && in[n - 1] == 0 ? n - 1 : n;  // the usual terminator
  unsigned zeros = ~0u;
#if defined(__SSE2__)
  if (text <= 16 && text <= limit) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const unsigned inText = (1u << text) - 1;
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    if (((high | zeros) & inText) == 0) {
      const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      const __m128i t =
          _mm_and_si128(v, _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(text))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(t, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(t, zero));
      out[text] = 0;  // for 16 units, the one after them
      return;
    }
  }
#endif
  WriteUtf8BlankSlotDecoding(out, limit, in, n, text, zeros);
}

// A UTF-16LE cell (after its byte order mark, up to its zero unit, as
// CellTextBytes cuts it) copied unit by unit, cut to the slot.
void WriteUtf16Slot(char16_t* out, size_t limit, std::string_view cell);

}  // namespace tzds

#endif  // TZDS_EXCHANGE_SLOT_TEXT_H_
