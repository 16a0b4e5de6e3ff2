#ifndef TZDS_PLATFORM_CODE_PAGE_H_
#define TZDS_PLATFORM_CODE_PAGE_H_

// Conversions between UTF-16 and 8-bit text in Windows code page numbers.
//
// Code page 0 means the process-wide system code page (SystemCodePage()).
// Known pages: 65001 (UTF-8), 65000 (UTF-7), 1200 (UTF-16LE), 1201
// (UTF-16BE), the double-byte pages 949, 932, 936, 950 and 51949 (EUC-KR),
// the single-byte Windows and DOS pages (1250 to 1258, 874, 437, 850, 866),
// 28591 to 28605 (ISO 8859), 20127 (ASCII), 20866 (KOI8-R), 20932 (EUC-JP),
// 54936 (GB18030), 50220 to 50222 (ISO-2022-JP), 50225 (ISO-2022-KR).  An
// unknown page converts as the system code page.
//
// Bytes that do not decode become U+FFFD; characters that the page cannot
// represent become "?".  Converters are built once per page and are safe to
// use from any thread.  Appending functions never clear their output.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tzds {

constexpr int CP_ACP = 0;
constexpr int CP_UTF7 = 65000;
constexpr int CP_UTF8 = 65001;
constexpr int CP_UTF16LE = 1200;
constexpr int CP_UTF16BE = 1201;

// The process-wide system code page: TZDATASET_CODEPAGE at first use, else
// 65001.  Setting 0 or an unknown page is ignored.
int SystemCodePage();
void SetSystemCodePage(int codePage);

// The process-wide system locale (an LCID): TZDATASET_LOCALE at first use,
// else from LANG: ko -> 1042, ja -> 1041, zh_CN -> 2052, zh_TW -> 1028,
// otherwise 1033.
uint32_t SystemLocale();
void SetSystemLocale(uint32_t lcid);

// True for the code page numbers listed above (0 included).
bool IsKnownCodePage(int codePage);

// Resolves 0 and unknown pages to the system code page.
int ResolveCodePage(int codePage);

// True when byte b begins a two-byte character in the code page (false for
// every page that is not a double-byte page).
bool IsLeadByte(int codePage, unsigned char b);

// Flags of the bytes that begin a two-byte character (256 entries), or
// null for a page without such bytes.  The table lives as long as the
// process.
const bool* LeadBytes(int codePage);

// True when every byte below 0x80 stands for the same ASCII character in
// any context (false for UTF-16, UTF-7 and the ISO-2022 pages).
bool IsAsciiCompatible(int codePage);

void AppendCodePageAsUtf16(int codePage, std::string_view bytes,
                           std::u16string* out);
void AppendUtf16AsCodePage(int codePage, std::u16string_view text,
                           std::string* out);

// Writes into out the first `cap` units (all of them when there are fewer)
// of what AppendCodePageAsUtf16 appends for the same bytes, and returns how
// many it wrote: a text cut to a slot without a string in between.  A
// surrogate pair cut at `cap` leaves its first unit.  UTF-8, UTF-16 and the
// table pages allocate nothing; the iconv pages go through a per-thread
// buffer.
size_t DecodeCodePagePrefix(int codePage, std::string_view bytes, char16_t* out,
                            size_t cap);

// DecodeCodePagePrefix with the page resolved once, for a caller that
// decodes many values in one page.  Copyable; valid as long as the process.
class CodePageDecoder {
 public:
  explicit CodePageDecoder(int codePage);
  // The page it decodes: 0 and unknown pages are resolved to the system
  // page of the moment, so only a resolved number matches it.
  int codePage() const { return codePage_; }
  bool asciiCompatible() const;  // IsAsciiCompatible
  const bool* leadBytes() const;  // LeadBytes
  size_t DecodePrefix(std::string_view bytes, char16_t* out, size_t cap) const;

 private:
  int codePage_;
  const void* page_;  // the resolved page's entry
};

std::u16string CodePageToUtf16(int codePage, std::string_view bytes);
std::string Utf16ToCodePage(int codePage, std::u16string_view text);

}  // namespace tzds

#endif  // TZDS_PLATFORM_CODE_PAGE_H_
