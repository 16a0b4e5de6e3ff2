#include "platform/text.h"

#include "platform/utf.h"

namespace tzds {

Text Text::FromUtf8(std::string_view utf8) { return Text(Utf8ToUtf16(utf8)); }

std::string Text::ToUtf8() const { return Utf16ToUtf8(s_); }

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  AppendUtf8AsUtf16(utf8, &out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  AppendUtf16AsUtf8(utf16, &out);
  return out;
}

void AppendUtf8AsUtf16(std::string_view utf8, std::u16string* out) {
  size_t at = out->size();
  out->resize(at + utf8.size());  // UTF-16 never needs more units than bytes
  size_t n = DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()),
                        utf8.size(), &(*out)[at]);
  out->resize(at + n);
}

void AppendUtf16AsUtf8(std::u16string_view utf16, std::string* out) {
  size_t at = out->size();
  out->resize(at + utf16.size() * 3);  // one unit gives at most 3 bytes
  size_t n = EncodeUtf8(utf16.data(), utf16.size(),
                        reinterpret_cast<unsigned char*>(&(*out)[at]));
  out->resize(at + n);
}

std::u16string Widen(std::string_view ascii) {
  std::u16string out(ascii.size(), u'\0');
  for (size_t i = 0; i < ascii.size(); ++i)
    out[i] = static_cast<unsigned char>(ascii[i]);
  return out;
}

}  // namespace tzds
