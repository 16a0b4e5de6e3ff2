/*
 * Links a data set to the companion object that transforms its column values, and converts those
 * values between their stored form and what the companion takes. SecurityLink finds the companion
 * and holds its interfaces; the protector and unprotector work on the value interface they are
 * constructed with. Protect and Unprotect mirror each other, so a change to the form one of them
 * writes or expects, such as the leading 0xFF or the byte order of integers, has to be made in
 * both.
 */
#include "exchange/value_protection.h"

#include <cstring>

#include "engine/value_text.h"
#include "platform/ascii.h"
#include "platform/code_page.h"
#include "platform/user_prompt.h"

namespace tzds {

namespace {

bool SameId(std::u16string_view a, std::u16string_view b) {
  return EqualsIgnoreAsciiCase<char16_t>(a, b);
}

bool WideCharset(int dataCharset) { return dataCharset == CP_UTF16LE || dataCharset == CP_UTF8; }

// A text in the data character set with its terminator.
void AppendCharsetText(int dataCharset, std::u16string_view text, std::string* out) {
  if (dataCharset == CP_UTF16LE) {
    for (char16_t u : text) {
      out->push_back(static_cast<char>(u & 0xFF));
      out->push_back(static_cast<char>(u >> 8));
    }
    out->append(2, '\0');
    return;
  }
  *out += Utf16ToUtf8(text);
  out->push_back('\0');
}

// Lowest byte first, whatever the machine's own order: 258 as uint32_t gives 02 01 00 00.
template <typename T>
std::string LittleEndianBytes(T v) {
  std::string bytes(sizeof v, '\0');
  for (size_t i = 0; i < sizeof v; ++i) bytes[i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
  return bytes;
}

// Bytes missing from a short input count as zero and those past sizeof(T) are ignored: 02 01 alone
// gives 258.
template <typename T>
T FromLittleEndian(std::string_view bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T) && i < bytes.size(); ++i)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return static_cast<T>(v);
}

}  // namespace

SecurityLink::~SecurityLink() {
  // shared_from_this no longer works once the last owner is gone, so the companion gets null here,
  // where Unlink passes the link itself.
  if (attach_) attach_->Detach(nullptr);
}

void SecurityLink::Unlink() {
  if (attach_) attach_->Detach(shared_from_this());
  attach_.reset();
  values_.reset();
}

std::shared_ptr<ProtectionAttach> SecurityLink::Find(TextRef id) {
  HostSite& site = site_();
  // On an HTML page the search ends here, found or not; items and embedded objects are tried for
  // other containers only.
  if (site.IsHtmlDocument()) return QueryInterface<ProtectionAttach>(site.ElementById(id));
  if (auto item = QueryInterface<ProtectionAttach>(site.ItemByName(id))) return item;
  for (const std::shared_ptr<Unknown>& object : site.Objects()) {
    auto attach = QueryInterface<ProtectionAttach>(object);
    if (attach && SameId(attach->Identifier().view(), id.view())) return attach;
  }
  return nullptr;
}

HRESULT SecurityLink::Link(TextRef id) {
  // Cleared before anything else, so that an empty id, which returns early and without a message,
  // leaves the link not ready.
  ready_ = 0;
  Unlink();
  if (id.empty()) return S_OK;
  HRESULT hr = S_OK;
  attach_ = Find(id);
  if (attach_) {
    values_ = QueryInterface<ProtectionValues>(attach_);
    hr = attach_->Attach(shared_from_this());
  }
  int16_t flag = 0;
  // Readiness is asked even when Attach failed, and needs both a successful call and a flag of
  // exactly -1.
  if (values_ && Succeeded(values_->Ready(&flag))) ready_ = flag == -1 ? -1 : 0;
  if (ready_ != -1)
    CurrentUserPrompt()->Message(Text(kSecurityInitFailedText), Text(kSecurityCaption), MB_OK);
  return Failed(hr) ? hr : S_OK;
}

bool LinkedProtector::Covers(const ColumnInfo& column) {
  for (const std::u16string& name : columns_)
    if (name == column.id.view()) return true;
  return false;
}

bool LinkedProtector::Protect(const ClearValue& value, std::string* stored) {
  stored->clear();
  const int32_t kind = value.code & 0x0F;
  HRESULT hr;
  std::string out;
  if (kind == kBufferInt || kind == kBufferBigint) {
    std::string bytes = kind == kBufferInt ? LittleEndianBytes<uint32_t>(value.int32)
                                           : LittleEndianBytes<uint64_t>(value.int64);
    hr = values_.Protect(bytes, static_cast<int32_t>(bytes.size()), &out, kProtectionMode);
    if (Failed(hr)) return false;
    // Kept up to the first zero byte, or whole when there is none (find then gives npos, and min
    // picks the size), so the terminator added next is the only zero in the cell.
    stored->assign(out.data(), std::min(out.find('\0'), out.size()));
    stored->push_back('\0');
    return true;
  }
  if (WideCharset(dataCharset_)) {
    std::u16string wide;
    // The count includes the terminator though the view does not: "ab" is passed with 3.
    hr = values_.ProtectWide(value.text, static_cast<int32_t>(value.text.size() + 1), &wide,
                             kProtectionMode);
    if (Failed(hr)) return false;
    // The mark tells Unprotect that the wide form was used; without it the cell would be read as a
    // byte text.
    stored->push_back('\xFF');
    AppendCharsetText(dataCharset_, wide.substr(0, wide.find(u'\0')), stored);
    return true;
  }
  std::string bytes;
  AppendUtf16AsCodePage(hostCodePage_, value.text, &bytes);
  bytes.push_back('\0');
  hr = values_.Protect(bytes, static_cast<int32_t>(bytes.size()), &out, kProtectionMode);
  if (Failed(hr)) return false;
  stored->assign(out.data(), std::min(out.find('\0'), out.size()));
  stored->push_back('\0');
  return true;
}

bool LinkedUnprotector::Unprotect(const RowBufferColumn& column, std::string_view cell,
                                  int dataCharset, Variant* out) {
  const int32_t kind = column.code & 0x0F;
  std::string clear;
  const bool integer = kind == kBufferInt || kind == kBufferBigint;
  // Integers skip this test because Protect stores them without the mark in every character set.
  if (!integer && WideCharset(dataCharset) && !cell.empty() &&
      static_cast<unsigned char>(cell[0]) == 0xFF) {
    cell.remove_prefix(1);
    std::u16string text;
    if (dataCharset == CP_UTF8) {
      text = CodePageToUtf16(CP_UTF8, CellTextBytes(cell, CP_UTF8));
    } else {
      // UTF-16LE up to a zero unit.
      for (size_t i = 0; i + 1 < cell.size(); i += 2) {
        char16_t u = static_cast<char16_t>(static_cast<unsigned char>(cell[i]) |
                                           (static_cast<unsigned char>(cell[i + 1]) << 8));
        if (u == 0) break;
        text.push_back(u);
      }
    }
    std::u16string wide;
    if (Failed(values_.UnprotectWide(text, static_cast<int32_t>(text.size() + 1), &wide,
                                     kProtectionMode)))
      return false;
    wide = wide.substr(0, wide.find(u'\0'));
    *out = Variant::Str(Text(wide));
    // Decimals are protected as text, so the clear text is turned back into a number here.
    if (kind == kBufferDecimal) ConvertVariant(out, VT_R8);
    return true;
  }
  // CP_UTF8 is passed whatever the data character set is, since the byte form ends at a single
  // zero byte, not at a two-byte unit.
  std::string_view stored = CellTextBytes(cell, CP_UTF8);
  std::string bytes(stored);
  bytes.push_back('\0');
  if (Failed(values_.Unprotect(bytes, static_cast<int32_t>(bytes.size()), &clear,
                               kProtectionMode)))
    return false;
  // Integers are taken before the cut at a zero byte below, as their bytes may hold zeros: 256 is
  // 00 01 00 00 and would be cut to nothing.
  if (kind == kBufferInt) {
    *out = Variant::I4(FromLittleEndian<int32_t>(clear));
    return true;
  }
  if (kind == kBufferBigint) {
    *out = Variant::I8(FromLittleEndian<int64_t>(clear));
    return true;
  }
  clear = clear.substr(0, clear.find('\0'));
  *out = Variant::Str(Text(CodePageToUtf16(hostCodePage_, clear)));
  if (kind == kBufferDecimal) ConvertVariant(out, VT_R8);
  return true;
}

}  // namespace tzds
