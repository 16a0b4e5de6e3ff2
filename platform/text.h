#ifndef TZDS_PLATFORM_TEXT_H_
#define TZDS_PLATFORM_TEXT_H_

// Text is the automation string of this platform: UTF-16 code units with a
// null state.  A null Text and an empty Text both read as "", but IsNull()
// tells them apart (a missing field, an absent argument).  Text owns its
// code units; copies are deep.

#include <cstddef>
#include <string>
#include <string_view>

namespace tzds {

class Text {
 public:
  Text() = default;  // null
  Text(const char16_t* s) : null_(s == nullptr) {  // NOLINT: implicit like BSTR
    if (s) s_ = s;
  }
  Text(std::u16string s) : s_(std::move(s)), null_(false) {}  // NOLINT
  Text(std::u16string_view s) : s_(s), null_(false) {}        // NOLINT
  Text(const char16_t* s, size_t n) : s_(s, n), null_(false) {}

  static Text Null() { return Text(); }
  // Converts UTF-8 (invalid sequences become U+FFFD).
  static Text FromUtf8(std::string_view utf8);

  bool IsNull() const { return null_; }
  bool empty() const { return s_.empty(); }
  size_t size() const { return s_.size(); }
  const char16_t* data() const { return s_.c_str(); }
  std::u16string_view view() const { return s_; }
  const std::u16string& str() const { return s_; }
  char16_t operator[](size_t i) const { return s_[i]; }

  std::string ToUtf8() const;

  // Makes the text null and empty.
  void SetNull() {
    s_.clear();
    null_ = true;
  }
  // Replaces the text; the result is not null.
  void Assign(std::u16string_view s) {
    s_.assign(s.data(), s.size());
    null_ = false;
  }

  // Equality of content and null state.
  bool operator==(const Text& o) const { return null_ == o.null_ && s_ == o.s_; }
  bool operator!=(const Text& o) const { return !(*this == o); }

 private:
  std::u16string s_;
  bool null_ = true;
};

// TextRef is a borrowed view of a text with its null state, for arguments:
// it binds to a Text, a UTF-16 view or a (possibly null) pointer without
// copying.  The caller keeps the characters alive for the call.
class TextRef {
 public:
  TextRef() = default;  // null
  TextRef(const Text& t) : v_(t.view()), null_(t.IsNull()) {}  // NOLINT
  TextRef(std::u16string_view v) : v_(v), null_(false) {}     // NOLINT
  TextRef(const std::u16string& s) : v_(s), null_(false) {}   // NOLINT
  TextRef(const char16_t* s) : null_(s == nullptr) {          // NOLINT
    if (s) v_ = s;
  }
  bool IsNull() const { return null_; }
  bool empty() const { return v_.empty(); }
  size_t size() const { return v_.size(); }
  const char16_t* data() const { return v_.data(); }
  std::u16string_view view() const { return v_; }
  char16_t operator[](size_t i) const { return v_[i]; }
  Text ToText() const { return null_ ? Text() : Text(v_); }

 private:
  std::u16string_view v_;
  bool null_ = true;
};

// UTF-8 <-> UTF-16 helpers used throughout the platform layer.  Invalid input
// becomes U+FFFD (decoding) or is encoded as U+FFFD (lone surrogates).
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Appends, without clearing the output.
void AppendUtf8AsUtf16(std::string_view utf8, std::u16string* out);
void AppendUtf16AsUtf8(std::u16string_view utf16, std::string* out);

// ASCII widening, for literals in code: only bytes below 0x80 are meaningful.
std::u16string Widen(std::string_view ascii);

}  // namespace tzds

#endif  // TZDS_PLATFORM_TEXT_H_
