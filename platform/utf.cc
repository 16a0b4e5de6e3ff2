#include "platform/utf.h"

namespace tzds {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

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
    const Utf8Char c = DecodeUtf8Char(in + i, n - i);
    i += c.length;
    o += PutUtf16(c.codePoint, out + o, 2);  // four bytes give at most two units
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
