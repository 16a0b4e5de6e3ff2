#include "exchange/slot_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>


#include "exchange/binary_rows_reader.h"
#include "platform/code_page.h"
#include "platform/utf.h"

namespace tzds {

namespace {

// True when none of the eight bytes has its high bit set or is zero.
bool PlainAscii8(uint64_t x) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  constexpr uint64_t kLow = 0x0101010101010101ull;
  return ((x | ((x - kLow) & ~x)) & kHigh) == 0;
}

uint64_t Load8(const unsigned char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

uint32_t Load4(const unsigned char* p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  return x;
}

// Eight bytes widened to eight units at out.
void Widen8(uint64_t x, char16_t* out) {
#if defined(__SSE2__)
  const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(x)),
                                      _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
#else
  for (int k = 0; k < 8; ++k) out[k] = static_cast<char16_t>((x >> (8 * k)) & 0xFF);
#endif
}

void Widen4(uint32_t x, char16_t* out) {
#if defined(__SSE2__)
  const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(x)), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
#else
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char16_t>((x >> (8 * k)) & 0xFF);
#endif
}

// Plain ASCII bytes (none zero) widened into out, in loads of eight or
// four bytes where the last one overlaps the one before; false, with
// nothing written, when a byte is not plain ASCII.
bool WidenPlainAscii(const unsigned char* in, size_t n, char16_t* out) {
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (!PlainAscii8(Load8(in + i))) return false;
    const uint64_t last = Load8(in + n - 8);
    if (!PlainAscii8(last)) return false;
    for (size_t i = 0; i + 8 < n; i += 8) Widen8(Load8(in + i), out + i);
    Widen8(last, out + n - 8);
    return true;
  }
  if (n >= 4) {
    const uint32_t a = Load4(in), b = Load4(in + n - 4);
    if (!PlainAscii8(uint64_t{a} << 32 | b)) return false;
    Widen4(a, out);
    Widen4(b, out + n - 4);
    return true;
  }
  if (n == 0) return true;
  // One to three bytes: the first, the middle and the last cover them.
  const unsigned char a = in[0], b = in[n / 2], c = in[n - 1];
  if (a - 1u >= 0x7Fu || b - 1u >= 0x7Fu || c - 1u >= 0x7Fu) return false;
  out[0] = a;
  out[n / 2] = b;
  out[n - 1] = c;
  return true;
}

}  // namespace

void WriteUtf8Slot(char16_t* out, size_t limit, const unsigned char* in, size_t n) {
  const size_t text = n > 0 && in[n - 1] == 0 ? n - 1 : n;  // the usual terminator
  if (text <= limit && WidenPlainAscii(in, text, out)) {
    out[text] = 0;
    return;
  }
  size_t i = 0, o = 0;
  while (o < limit && i < n) {
    if (i + 8 <= n && o + 8 <= limit) {
      const uint64_t x = Load8(in + i);
      if (PlainAscii8(x)) {
        Widen8(x, out + o);
        i += 8;
        o += 8;
        continue;
      }
    }
    const unsigned char b = in[i];
    if (b < 0x80) {
      if (b == 0) break;
      out[o++] = b;
      ++i;
      continue;
    }
    // The three-byte characters of most CJK text (leads E1 to EC, EE, EF
    // take any two trail bytes).
    if (i + 2 < n && ((b >= 0xE1 && b <= 0xEC) || b >= 0xEE) && b <= 0xEF &&
        (in[i + 1] & 0xC0) == 0x80 && (in[i + 2] & 0xC0) == 0x80) {
      out[o++] = static_cast<char16_t>((b & 0x0F) << 12 | (in[i + 1] & 0x3F) << 6 |
                                       (in[i + 2] & 0x3F));
      i += 3;
      continue;
    }
    const Utf8Char c = DecodeUtf8Char(in + i, n - i);
    i += c.length;
    o += PutUtf16(c.codePoint, out + o, limit - o);
  }
  out[o] = 0;
}

namespace {

// ASCII and three-byte characters (leads E1 to EC, EE, EF with any two
// trail bytes) of a text of `text` bytes, none zero, and the terminator;
// false at any other byte.
bool WidenShortCjk(char16_t* out, const unsigned char* in, size_t text) {
  size_t i = 0, o = 0;
  while (i < text) {
    const unsigned char b = in[i];
    if (b < 0x80) {
      out[o++] = b;
      ++i;
      continue;
    }
    if (i + 2 < text && ((b >= 0xE1 && b <= 0xEC) || b >= 0xEE) && b <= 0xEF &&
        (in[i + 1] & 0xC0) == 0x80 && (in[i + 2] & 0xC0) == 0x80) {
      out[o++] = static_cast<char16_t>((b & 0x0F) << 12 | (in[i + 1] & 0x3F) << 6 |
                                       (in[i + 2] & 0x3F));
      i += 3;
      continue;
    }
    return false;
  }
  out[o] = 0;
  return true;
}

}  // namespace

void WriteUtf8BlankSlotDecoding(char16_t* out, size_t limit, const unsigned char* in, size_t n,
                                size_t text, unsigned zeros) {
  // No zero byte: plain ASCII and the three-byte characters of most CJK
  // text, which take no more units than bytes, so the slot holds them.
  // Anything else goes the general way, which writes the same units over
  // these and more.
  if (text <= 16 && text <= limit && (zeros & ((1u << text) - 1)) == 0 &&
      WidenShortCjk(out, in, text))
    return;
  WriteUtf8Slot(out, limit, in, n);
}

void WriteUtf16Slot(char16_t* out, size_t limit, std::string_view cell) {
  const std::string_view bytes = CellTextBytes(cell, CP_UTF16LE);
  const size_t n = std::min(bytes.size() / 2, limit);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
  out[n] = 0;
}

}  // namespace tzds
