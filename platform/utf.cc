#include "platform/utf.h"

namespace tzds {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

inline bool IsTrail(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

size_t DecodeUtf8(const unsigned char* in, size_t n, char16_t* out) {
  size_t i = 0, o = 0;
  while (i < n) {
    unsigned char b = in[i];
    if (b < 0x80) {
      out[o++] = b;
      ++i;
      continue;
    }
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
      out[o++] = kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len; ++k) {
      if (i + k >= n) break;
      unsigned char t = in[i + k];
      if (k == 1 ? (t < lo || t > hi) : !IsTrail(t)) break;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (k < len) {
      out[o++] = kReplacement;
      i += k;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(cp);
    }
  }
  return o;
}

size_t EncodeUtf8(const char16_t* in, size_t n, unsigned char* out) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = in[i];
    if (c < 0x80) {
      out[o++] = static_cast<unsigned char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
      out[o++] = static_cast<unsigned char>(0xF0 | (c >> 18));
      out[o++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    if (c < 0x800) {
      out[o++] = static_cast<unsigned char>(0xC0 | (c >> 6));
      out[o++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      out[o++] = static_cast<unsigned char>(0xE0 | (c >> 12));
      out[o++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  return o;
}

}  // namespace tzds
