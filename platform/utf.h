#ifndef TZDS_PLATFORM_UTF_H_
#define TZDS_PLATFORM_UTF_H_

// Raw UTF-8 <-> UTF-16 transcoding into caller buffers, with no allocation.
// Invalid UTF-8 (bad lead or trail bytes, overlong forms, surrogates, values
// above U+10FFFF, truncated sequences) gives one U+FFFD per maximal bad
// subpart; a lone surrogate in UTF-16 is encoded as U+FFFD.

#include <cstddef>

namespace tzds {

// One character of UTF-8 at `in` (n > 0 bytes, in[0] not ASCII): its code
// point, or U+FFFD for a byte that starts no character or a sequence cut
// short (the maximal bad subpart), and the bytes it takes (at least 1).
struct Utf8Char {
  char32_t codePoint;
  size_t length;
};
inline Utf8Char DecodeUtf8Char(const unsigned char* in, size_t n) {
  const unsigned char b = in[0];
  // Length and the allowed range of the second byte (Unicode table 3-7).
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1};
  }
  size_t k = 1;
  for (; k < len && k < n; ++k) {
    const unsigned char t = in[k];
    if (k == 1 ? (t < lo || t > hi) : (t & 0xC0) != 0x80) break;
    cp = (cp << 6) | (t & 0x3F);
  }
  if (k < len) return {0xFFFD, k};
  return {cp, len};
}

// Writes `codePoint` as UTF-16 at out, in at most `room` (at least 1)
// units: a surrogate pair is cut after its first unit when room is 1.
// Returns the units written.
inline size_t PutUtf16(char32_t codePoint, char16_t* out, size_t room) {
  if (codePoint < 0x10000) {
    out[0] = static_cast<char16_t>(codePoint);
    return 1;
  }
  codePoint -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (codePoint >> 10));
  if (room < 2) return 1;
  out[1] = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
  return 2;
}

// Decodes n bytes into out, which must have room for n units.  Returns the
// number of units written.
size_t DecodeUtf8(const unsigned char* in, size_t n, char16_t* out);

// Encodes n units into out, which must have room for 3 * n bytes.  Returns
// the number of bytes written.
size_t EncodeUtf8(const char16_t* in, size_t n, unsigned char* out);

}  // namespace tzds

#endif  // TZDS_PLATFORM_UTF_H_
