#include "platform/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/text.h"
#include "platform/utf.h"

namespace tzds {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// How a page converts.
enum class Kind {
  kUtf8,
  kUtf16Le,
  kUtf16Be,
  kSingleByte,  // lookup tables built from iconv
  kDoubleByte,  // lookup tables built from iconv, with lead bytes
  kIconv,       // stateful or long sequences: iconv on every call
};

struct Tables;

struct Page {
  int codePage;
  Kind kind;
  bool asciiCompatible;
  // iconv names to try, in order; unused entries are null.
  const char* names[4];
};

const Page kPages[] = {
    {CP_UTF8, Kind::kUtf8, true, {nullptr}},
    {CP_UTF16LE, Kind::kUtf16Le, false, {nullptr}},
    {CP_UTF16BE, Kind::kUtf16Be, false, {nullptr}},
    {CP_UTF7, Kind::kIconv, false, {"UTF-7"}},
    {949, Kind::kDoubleByte, true, {"CP949", "UHC"}},
    {51949, Kind::kDoubleByte, true, {"EUC-KR"}},
    {932, Kind::kDoubleByte, true, {"CP932", "WINDOWS-31J", "SHIFT_JIS"}},
    {936, Kind::kDoubleByte, true, {"CP936", "GBK"}},
    {950, Kind::kDoubleByte, true, {"CP950", "BIG5"}},
    {1250, Kind::kSingleByte, true, {"CP1250"}},
    {1251, Kind::kSingleByte, true, {"CP1251"}},
    {1252, Kind::kSingleByte, true, {"CP1252"}},
    {1253, Kind::kSingleByte, true, {"CP1253"}},
    {1254, Kind::kSingleByte, true, {"CP1254"}},
    {1255, Kind::kSingleByte, true, {"CP1255"}},
    {1256, Kind::kSingleByte, true, {"CP1256"}},
    {1257, Kind::kSingleByte, true, {"CP1257"}},
    {1258, Kind::kSingleByte, true, {"CP1258"}},
    {874, Kind::kSingleByte, true, {"CP874"}},
    {437, Kind::kSingleByte, true, {"CP437"}},
    {850, Kind::kSingleByte, true, {"CP850"}},
    {866, Kind::kSingleByte, true, {"CP866"}},
    {28591, Kind::kSingleByte, true, {"ISO-8859-1"}},
    {28592, Kind::kSingleByte, true, {"ISO-8859-2"}},
    {28593, Kind::kSingleByte, true, {"ISO-8859-3"}},
    {28594, Kind::kSingleByte, true, {"ISO-8859-4"}},
    {28595, Kind::kSingleByte, true, {"ISO-8859-5"}},
    {28596, Kind::kSingleByte, true, {"ISO-8859-6"}},
    {28597, Kind::kSingleByte, true, {"ISO-8859-7"}},
    {28598, Kind::kSingleByte, true, {"ISO-8859-8"}},
    {28599, Kind::kSingleByte, true, {"ISO-8859-9"}},
    {28600, Kind::kSingleByte, true, {"ISO-8859-10"}},
    {28601, Kind::kSingleByte, true, {"ISO-8859-11"}},
    // There is no ISO 8859-12, so 28602 is not a page.
    {28603, Kind::kSingleByte, true, {"ISO-8859-13"}},
    {28604, Kind::kSingleByte, true, {"ISO-8859-14"}},
    {28605, Kind::kSingleByte, true, {"ISO-8859-15"}},
    {20127, Kind::kSingleByte, true, {"ASCII", "ANSI_X3.4-1968"}},
    {20866, Kind::kSingleByte, true, {"KOI8-R"}},
    {20932, Kind::kIconv, true, {"EUC-JP"}},
    {54936, Kind::kIconv, true, {"GB18030"}},
    {50220, Kind::kIconv, false, {"ISO-2022-JP"}},
    {50221, Kind::kIconv, false, {"ISO-2022-JP"}},
    {50222, Kind::kIconv, false, {"ISO-2022-JP"}},
    {50225, Kind::kIconv, false, {"ISO-2022-KR"}},
};

const Page* FindPage(int codePage) {
  // Callers convert many values in one page in a row.
  thread_local int lastCodePage = -1;
  thread_local const Page* lastPage = nullptr;
  if (codePage == lastCodePage) return lastPage;
  const Page* found = nullptr;
  for (const Page& p : kPages)
    if (p.codePage == codePage) {
      found = &p;
      break;
    }
  lastCodePage = codePage;
  lastPage = found;
  return found;
}

const iconv_t kBadCd = reinterpret_cast<iconv_t>(-1);

iconv_t OpenFirst(const char* const* names, bool toPage) {
  for (int k = 0; k < 4 && names[k]; ++k) {
    iconv_t cd = toPage ? iconv_open(names[k], "UTF-16LE")
                         : iconv_open("UTF-16LE", names[k]);
    if (cd != kBadCd) return cd;
  }
  return kBadCd;
}

// ---------------------------------------------------------------------------
// Lookup tables for single- and double-byte pages.

// Values of Tables::single that are not characters.
constexpr char16_t kInvalid = 0xFFFF;
constexpr char16_t kLead = 0xFFFE;
// Value of Tables::encode for a character the page cannot represent.
constexpr uint16_t kNoBytes = 0xFFFF;

struct Tables {
  // Character of each byte, or kInvalid, or kLead (double-byte pages only).
  char16_t single[256];
  // Character of lead * 256 + trail, or kInvalid; empty for single-byte pages.
  std::vector<char16_t> pairs;
  // Bytes of each BMP character: one byte (value below 0x100), two bytes
  // (high byte first, first byte never 0), or kNoBytes.
  std::vector<uint16_t> encode;
  // Every byte and character below 0x80 maps to itself.
  bool asciiIdentity;
  // Bytes that begin a two-byte character.
  bool lead[256];
};

// Runs iconv over the whole of in, flushing at the end.  Returns false when
// iconv fails or leaves input unconverted; outLen gets the bytes produced.
bool ConvertWhole(iconv_t cd, const char* in, size_t inLen, char* out,
                  size_t outCap, size_t* outLen, int* err) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = const_cast<char*>(in);
  size_t il = inLen;
  char* op = out;
  size_t ol = outCap;
  *err = 0;
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
    *err = errno;
    return false;
  }
  if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) {
    *err = errno;
    return false;
  }
  *outLen = static_cast<size_t>(op - out);
  return il == 0;
}

// One UTF-16 unit from a decoding result, or kInvalid when the result is not
// exactly one BMP character.
char16_t OneUnit(const char* buf, size_t len) {
  if (len != 2) return kInvalid;
  char16_t c = static_cast<char16_t>(static_cast<unsigned char>(buf[0]) |
                                     (static_cast<unsigned char>(buf[1]) << 8));
  if (c >= 0xD800 && c <= 0xDFFF) return kInvalid;
  if (c == kLead || c == kInvalid) return kInvalid;
  return c;
}

std::unique_ptr<Tables> BuildTables(const Page& page) {
  auto t = std::make_unique<Tables>();
  const bool dbcs = page.kind == Kind::kDoubleByte;
  for (int b = 0; b < 256; ++b) t->single[b] = b < 0x80 ? b : kInvalid;
  t->encode.assign(0x10000, kNoBytes);
  for (int c = 0; c < 0x80; ++c) t->encode[c] = static_cast<uint16_t>(c);

  iconv_t dec = OpenFirst(page.names, false);
  iconv_t enc = OpenFirst(page.names, true);
  char buf[16];
  size_t len;
  int err;

  if (dec != kBadCd) {
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      if (ConvertWhole(dec, &in, 1, buf, sizeof buf, &len, &err)) {
        t->single[b] = OneUnit(buf, len);
      } else {
        t->single[b] = (dbcs && err == EINVAL) ? kLead : kInvalid;
      }
    }
    if (dbcs) {
      t->pairs.assign(0x10000, kInvalid);
      for (int lead = 0; lead < 256; ++lead) {
        if (t->single[lead] != kLead) continue;
        for (int trail = 0; trail < 256; ++trail) {
          char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
          if (ConvertWhole(dec, in, 2, buf, sizeof buf, &len, &err))
            t->pairs[lead * 256 + trail] = OneUnit(buf, len);
        }
      }
    }
    iconv_close(dec);
  }

  if (enc != kBadCd) {
    for (int c = 0; c < 0x10000; ++c) {
      t->encode[c] = kNoBytes;
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      char in[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
      if (!ConvertWhole(enc, in, 2, buf, sizeof buf, &len, &err)) continue;
      unsigned char b0 = static_cast<unsigned char>(buf[0]);
      unsigned char b1 = static_cast<unsigned char>(buf[1]);
      if (len == 1) {
        t->encode[c] = b0;
      } else if (len == 2 && b0 != 0 && !(b0 == 0xFF && b1 == 0xFF)) {
        t->encode[c] = static_cast<uint16_t>((b0 << 8) | b1);
      }
    }
    iconv_close(enc);
  }

  for (int b = 0; b < 256; ++b) t->lead[b] = t->single[b] == kLead;
  t->asciiIdentity = true;
  for (int c = 0; c < 0x80; ++c)
    if (t->single[c] != c || t->encode[c] != c) t->asciiIdentity = false;
  return t;
}

// Tables of each entry of kPages, built at first use.
struct LazyTables {
  std::atomic<const Tables*> ready{nullptr};
  std::once_flag once;
  std::unique_ptr<Tables> tables;
};
LazyTables g_tables[sizeof kPages / sizeof kPages[0]];

const Tables& GetTables(const Page& page) {
  LazyTables& lazy = g_tables[&page - kPages];
  if (const Tables* t = lazy.ready.load(std::memory_order_acquire)) return *t;
  std::call_once(lazy.once, [&] {
    lazy.tables = BuildTables(page);
    lazy.ready.store(lazy.tables.get(), std::memory_order_release);
  });
  return *lazy.tables;
}

// The table walks write into a stack buffer and append it in pieces, which
// costs less than growing the string first for the short fields that are
// the common case.
constexpr size_t kChunk = 256;

void DecodeWithTables(const Tables& t, const unsigned char* in, size_t n,
                      std::u16string* out) {
  const bool ascii = t.asciiIdentity;
  char16_t buf[kChunk];
  size_t i = 0;
  while (i < n) {
    char16_t* o = buf;
    char16_t* const end = buf + kChunk;
    while (i < n && o < end) {
      if (ascii && in[i] < 0x80) {
        size_t stop = std::min(n, i + static_cast<size_t>(end - o));
        while (i < stop && in[i] < 0x80) *o++ = in[i++];
        continue;
      }
      unsigned char b = in[i];
      char16_t c = t.single[b];
      if (c == kLead) {
        char16_t p = i + 1 < n ? t.pairs[b * 256 + in[i + 1]] : kInvalid;
        if (p != kInvalid) {
          *o++ = p;
          i += 2;
        } else {
          // A bad or missing trail byte: replace the lead byte alone and
          // read the next byte afresh.
          *o++ = kReplacement;
          i += 1;
        }
        continue;
      }
      *o++ = c == kInvalid ? kReplacement : c;
      ++i;
    }
    out->append(buf, static_cast<size_t>(o - buf));
  }
}

inline bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void EncodeWithTables(const Tables& t, const char16_t* in, size_t n,
                      std::string* out) {
  const bool ascii = t.asciiIdentity;
  char buf[2 * kChunk];
  size_t i = 0;
  while (i < n) {
    char* o = buf;
    char* const end = buf + sizeof buf - 1;  // room for two bytes
    while (i < n && o < end) {
      if (ascii && in[i] < 0x80) {
        size_t stop = std::min(n, i + static_cast<size_t>(end - o));
        while (i < stop && in[i] < 0x80) *o++ = static_cast<char>(in[i++]);
        continue;
      }
      char16_t c = in[i];
      if (c >= 0xD800 && c <= 0xDFFF) {
        // None of the table pages holds characters beyond the BMP; a pair
        // counts as one character, as does a lone surrogate.
        i += (IsHigh(c) && i + 1 < n && IsLow(in[i + 1])) ? 2 : 1;
        *o++ = '?';
        continue;
      }
      uint16_t v = t.encode[c];
      if (v == kNoBytes) {
        *o++ = '?';
      } else if (v < 0x100) {
        *o++ = static_cast<char>(v);
      } else {
        *o++ = static_cast<char>(v >> 8);
        *o++ = static_cast<char>(v & 0xFF);
      }
      ++i;
    }
    out->append(buf, static_cast<size_t>(o - buf));
  }
}

// ---------------------------------------------------------------------------
// Pages converted by iconv on each call.  iconv_t holds conversion state, so
// each thread keeps its own descriptors.

class ThreadDescriptors {
 public:
  ~ThreadDescriptors() {
    for (const Entry& e : entries_)
      if (e.cd != kBadCd) iconv_close(e.cd);
  }
  // The descriptor for the page and direction, or kBadCd when iconv lacks
  // the page.
  iconv_t Get(const Page& page, bool toPage) {
    for (const Entry& e : entries_)
      if (e.page == &page && e.toPage == toPage) return e.cd;
    entries_.push_back({&page, toPage, OpenFirst(page.names, toPage)});
    return entries_.back().cd;
  }

 private:
  struct Entry {
    const Page* page;
    bool toPage;
    iconv_t cd;
  };
  std::vector<Entry> entries_;
};

ThreadDescriptors& Descriptors() {
  thread_local ThreadDescriptors descriptors;
  return descriptors;
}

void AppendLeUnits(const char* buf, size_t len, std::u16string* out) {
  for (size_t k = 0; k + 1 < len; k += 2)
    out->push_back(static_cast<char16_t>(
        static_cast<unsigned char>(buf[k]) |
        (static_cast<unsigned char>(buf[k + 1]) << 8)));
}

void DecodeWithIconv(const Page& page, const unsigned char* in, size_t n,
                     std::u16string* out) {
  size_t i = 0;
  if (page.asciiCompatible) {
    while (i < n && in[i] < 0x80) out->push_back(in[i++]);
    if (i == n) return;
  }
  iconv_t cd = Descriptors().Get(page, false);
  if (cd == kBadCd) {
    for (; i < n; ++i) out->push_back(in[i] < 0x80 ? in[i] : kReplacement);
    return;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buf[1024];
  char* ip = reinterpret_cast<char*>(const_cast<unsigned char*>(in + i));
  size_t il = n - i;
  for (;;) {
    char* op = buf;
    size_t ol = sizeof buf;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    int err = r == static_cast<size_t>(-1) ? errno : 0;
    AppendLeUnits(buf, static_cast<size_t>(op - buf), out);
    if (err == 0) break;
    if (err == E2BIG) continue;
    out->push_back(kReplacement);
    if (err != EILSEQ || il == 0) break;  // truncated at the end
    ++ip;
    --il;
  }
  char* op = buf;
  size_t ol = sizeof buf;
  iconv(cd, nullptr, nullptr, &op, &ol);
  AppendLeUnits(buf, static_cast<size_t>(op - buf), out);
}

// Runs iconv from ip until it consumes everything or stops on an error,
// appending the bytes to out.  Returns 0 or the errno that stopped it.
int RunEncode(iconv_t cd, char** ip, size_t* il, std::string* out) {
  char buf[1024];
  for (;;) {
    char* op = buf;
    size_t ol = sizeof buf;
    size_t r = iconv(cd, ip, il, &op, &ol);
    int err = r == static_cast<size_t>(-1) ? errno : 0;
    out->append(buf, static_cast<size_t>(op - buf));
    if (err == E2BIG) continue;
    return err;
  }
}

void EncodeWithIconv(const Page& page, const char16_t* in, size_t n,
                     std::string* out) {
  size_t i = 0;
  if (page.asciiCompatible) {
    while (i < n && in[i] < 0x80) out->push_back(static_cast<char>(in[i++]));
    if (i == n) return;
  }
  iconv_t cd = Descriptors().Get(page, true);
  if (cd == kBadCd) {
    for (; i < n; ++i) {
      if (IsHigh(in[i]) && i + 1 < n && IsLow(in[i + 1])) ++i;
      out->push_back(in[i] < 0x80 ? static_cast<char>(in[i]) : '?');
    }
    return;
  }
  thread_local std::string le;
  le.resize(2 * (n - i));
  for (size_t k = i; k < n; ++k) {
    le[2 * (k - i)] = static_cast<char>(in[k] & 0xFF);
    le[2 * (k - i) + 1] = static_cast<char>(in[k] >> 8);
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = &le[0];
  size_t il = le.size();
  while (il > 0) {
    int err = RunEncode(cd, &ip, &il, out);
    if (err == 0) break;
    // An unrepresentable character (a surrogate pair is one) or a lone
    // surrogate: skip it and write "?" through the converter, so that a
    // stateful page shifts back to a state where "?" means "?".
    size_t pos = (le.size() - il) / 2 + i;
    size_t skip = (IsHigh(in[pos]) && pos + 1 < n && IsLow(in[pos + 1])) ? 2 : 1;
    ip += 2 * skip;
    il -= 2 * skip;
    char q[2] = {'?', 0};
    char* qp = q;
    size_t ql = 2;
    if (RunEncode(cd, &qp, &ql, out) != 0) out->push_back('?');
  }
  char buf[64];
  char* op = buf;
  size_t ol = sizeof buf;
  iconv(cd, nullptr, nullptr, &op, &ol);
  out->append(buf, static_cast<size_t>(op - buf));
}

// ---------------------------------------------------------------------------
// UTF-16 as bytes.

void DecodeUtf16(bool bigEndian, const unsigned char* in, size_t n,
                 std::u16string* out) {
  size_t at = out->size();
  out->resize(at + n / 2 + (n & 1));
  char16_t* o = &(*out)[at];
  size_t k = 0;
  for (; k + 1 < n; k += 2) {
    *o++ = bigEndian ? static_cast<char16_t>((in[k] << 8) | in[k + 1])
                      : static_cast<char16_t>(in[k] | (in[k + 1] << 8));
  }
  if (k < n) *o++ = kReplacement;  // a byte left over
}

void EncodeUtf16(bool bigEndian, const char16_t* in, size_t n,
                 std::string* out) {
  size_t at = out->size();
  out->resize(at + 2 * n);
  char* o = &(*out)[at];
  for (size_t k = 0; k < n; ++k) {
    char hi = static_cast<char>(in[k] >> 8);
    char lo = static_cast<char>(in[k] & 0xFF);
    *o++ = bigEndian ? hi : lo;
    *o++ = bigEndian ? lo : hi;
  }
}

// ---------------------------------------------------------------------------
// Decoding into a bounded buffer.  Each gives the first `cap` units of what
// the appending decoder of the same kind gives.

inline bool IsUtf8Trail(unsigned char b) { return (b & 0xC0) == 0x80; }

// As DecodeUtf8 (platform/utf.h), stopping once `cap` units are written.
size_t DecodeUtf8Prefix(const unsigned char* in, size_t n, char16_t* out, size_t cap) {
  size_t i = 0, o = 0;
  while (i < n && o < cap) {
    unsigned char b = in[i];
    if (b < 0x80) {
      const size_t stop = std::min(n, i + (cap - o));
      do {
        out[o++] = b;
        if (++i == stop) break;
        b = in[i];
      } while (b < 0x80);
      continue;
    }
    // A whole three-byte character (most of the BMP) in one step.
    if ((b & 0xF0) == 0xE0 && i + 2 < n) {
      const unsigned char t1 = in[i + 1], t2 = in[i + 2];
      const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
      if (t1 >= lo && t1 <= hi && IsUtf8Trail(t2)) {
        out[o++] = static_cast<char16_t>(((b & 0x0F) << 12) | ((t1 & 0x3F) << 6) | (t2 & 0x3F));
        i += 3;
        continue;
      }
    }
    const Utf8Char c = DecodeUtf8Char(in + i, n - i);
    i += c.length;
    o += PutUtf16(c.codePoint, out + o, cap - o);  // a pair may be cut at the cap
  }
  return o;
}

// As DecodeWithTables: one unit for each character, single or double.
size_t DecodeTablesPrefix(const Tables& t, const unsigned char* in, size_t n,
                          char16_t* out, size_t cap) {
  const bool ascii = t.asciiIdentity;
  size_t i = 0, o = 0;
  while (i < n && o < cap) {
    const unsigned char b = in[i];
    if (ascii && b < 0x80) {
      out[o++] = b;
      ++i;
      continue;
    }
    const char16_t c = t.single[b];
    if (c == kLead) {
      const char16_t p = i + 1 < n ? t.pairs[b * 256 + in[i + 1]] : kInvalid;
      if (p != kInvalid) {
        out[o++] = p;
        i += 2;
      } else {
        out[o++] = kReplacement;  // the lead byte alone, as DecodeWithTables
        i += 1;
      }
      continue;
    }
    out[o++] = c == kInvalid ? kReplacement : c;
    ++i;
  }
  return o;
}

size_t DecodeUtf16Prefix(bool bigEndian, const unsigned char* in, size_t n,
                         char16_t* out, size_t cap) {
  size_t o = 0, k = 0;
  for (; k + 1 < n && o < cap; k += 2)
    out[o++] = bigEndian ? static_cast<char16_t>((in[k] << 8) | in[k + 1])
                         : static_cast<char16_t>(in[k] | (in[k + 1] << 8));
  if (k + 1 == n && o < cap) out[o++] = kReplacement;  // a byte left over
  return o;
}

// ---------------------------------------------------------------------------
// Process-wide settings.

constexpr int kCodePageUnset = -1;
std::atomic<int> gCodePage{kCodePageUnset};

constexpr uint64_t kLocaleUnset = ~uint64_t{0};
std::atomic<uint64_t> gLocale{kLocaleUnset};

int CodePageFromEnvironment() {
  const char* s = std::getenv("TZDATASET_CODEPAGE");
  if (s && *s) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno == 0 && *end == '\0' && v > 0 && v <= 0xFFFF &&
        FindPage(static_cast<int>(v)))
      return static_cast<int>(v);
  }
  return CP_UTF8;
}

uint32_t LocaleFromEnvironment() {
  const char* s = std::getenv("TZDATASET_LOCALE");
  if (s && *s) {
    // Decimal, or hex after 0x.
    bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char* digits = hex ? s + 2 : s;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    if (errno == 0 && end != digits && *end == '\0' && digits[0] != '-' &&
        digits[0] != '+' && v > 0 && v <= 0xFFFFFFFFull)
      return static_cast<uint32_t>(v);
  }
  const char* lang = std::getenv("LANG");
  if (lang) {
    auto starts = [lang](const char* p) {
      return std::strncmp(lang, p, std::strlen(p)) == 0;
    };
    if (starts("ko")) return 1042;
    if (starts("ja")) return 1041;
    if (starts("zh_CN")) return 2052;
    if (starts("zh_TW")) return 1028;
  }
  return 1033;
}

const Page& ResolvePage(int codePage) {
  const Page* p = codePage != 0 ? FindPage(codePage) : nullptr;
  if (!p) p = FindPage(SystemCodePage());
  return *p;
}

}  // namespace

int SystemCodePage() {
  int cp = gCodePage.load(std::memory_order_acquire);
  if (cp != kCodePageUnset) return cp;
  int fromEnv = CodePageFromEnvironment();
  int expected = kCodePageUnset;
  if (gCodePage.compare_exchange_strong(expected, fromEnv,
                                          std::memory_order_acq_rel))
    return fromEnv;
  return expected;  // another thread got there first
}

void SetSystemCodePage(int codePage) {
  if (codePage == 0 || !FindPage(codePage)) return;
  gCodePage.store(codePage, std::memory_order_release);
}

uint32_t SystemLocale() {
  uint64_t v = gLocale.load(std::memory_order_acquire);
  if (v != kLocaleUnset) return static_cast<uint32_t>(v);
  uint64_t fromEnv = LocaleFromEnvironment();
  uint64_t expected = kLocaleUnset;
  if (gLocale.compare_exchange_strong(expected, fromEnv,
                                       std::memory_order_acq_rel))
    return static_cast<uint32_t>(fromEnv);
  return static_cast<uint32_t>(expected);
}

void SetSystemLocale(uint32_t lcid) {
  gLocale.store(lcid, std::memory_order_release);
}

bool IsKnownCodePage(int codePage) {
  return codePage == CP_ACP || FindPage(codePage) != nullptr;
}

int ResolveCodePage(int codePage) { return ResolvePage(codePage).codePage; }

bool IsLeadByte(int codePage, unsigned char b) {
  const Page& page = ResolvePage(codePage);
  if (page.kind != Kind::kDoubleByte) return false;
  return GetTables(page).single[b] == kLead;
}

const bool* LeadBytes(int codePage) {
  const Page& page = ResolvePage(codePage);
  if (page.kind != Kind::kDoubleByte) return nullptr;
  return GetTables(page).lead;
}

bool IsAsciiCompatible(int codePage) {
  return ResolvePage(codePage).asciiCompatible;
}

void AppendCodePageAsUtf16(int codePage, std::string_view bytes,
                           std::u16string* out) {
  if (bytes.empty()) return;
  const Page& page = ResolvePage(codePage);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  switch (page.kind) {
    case Kind::kUtf8:
      return AppendUtf8AsUtf16(bytes, out);
    case Kind::kUtf16Le:
      return DecodeUtf16(false, in, n, out);
    case Kind::kUtf16Be:
      return DecodeUtf16(true, in, n, out);
    case Kind::kSingleByte:
    case Kind::kDoubleByte:
      return DecodeWithTables(GetTables(page), in, n, out);
    case Kind::kIconv:
      return DecodeWithIconv(page, in, n, out);
  }
}

void AppendUtf16AsCodePage(int codePage, std::u16string_view text,
                           std::string* out) {
  if (text.empty()) return;
  const Page& page = ResolvePage(codePage);
  const char16_t* in = text.data();
  size_t n = text.size();
  switch (page.kind) {
    case Kind::kUtf8:
      return AppendUtf16AsUtf8(text, out);
    case Kind::kUtf16Le:
      return EncodeUtf16(false, in, n, out);
    case Kind::kUtf16Be:
      return EncodeUtf16(true, in, n, out);
    case Kind::kSingleByte:
    case Kind::kDoubleByte:
      return EncodeWithTables(GetTables(page), in, n, out);
    case Kind::kIconv:
      return EncodeWithIconv(page, in, n, out);
  }
}

CodePageDecoder::CodePageDecoder(int codePage)
    : page_(&ResolvePage(codePage)) {
  codePage_ = static_cast<const Page*>(page_)->codePage;
}

bool CodePageDecoder::asciiCompatible() const {
  return static_cast<const Page*>(page_)->asciiCompatible;
}

const bool* CodePageDecoder::leadBytes() const {
  const Page& page = *static_cast<const Page*>(page_);
  return page.kind == Kind::kDoubleByte ? GetTables(page).lead : nullptr;
}

size_t CodePageDecoder::DecodePrefix(std::string_view bytes, char16_t* out,
                                     size_t cap) const {
  if (bytes.empty() || cap == 0) return 0;
  const Page& page = *static_cast<const Page*>(page_);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  switch (page.kind) {
    case Kind::kUtf8:
      return DecodeUtf8Prefix(in, n, out, cap);
    case Kind::kUtf16Le:
      return DecodeUtf16Prefix(false, in, n, out, cap);
    case Kind::kUtf16Be:
      return DecodeUtf16Prefix(true, in, n, out, cap);
    case Kind::kSingleByte:
    case Kind::kDoubleByte:
      return DecodeTablesPrefix(GetTables(page), in, n, out, cap);
    case Kind::kIconv:
      break;
  }
  // A stateful page decodes the whole text first.
  thread_local std::u16string whole;
  whole.clear();
  DecodeWithIconv(page, in, n, &whole);
  const size_t m = std::min(cap, whole.size());
  std::copy_n(whole.data(), m, out);
  return m;
}

size_t DecodeCodePagePrefix(int codePage, std::string_view bytes, char16_t* out,
                            size_t cap) {
  return CodePageDecoder(codePage).DecodePrefix(bytes, out, cap);
}

std::u16string CodePageToUtf16(int codePage, std::string_view bytes) {
  std::u16string out;
  AppendCodePageAsUtf16(codePage, bytes, &out);
  return out;
}

std::string Utf16ToCodePage(int codePage, std::u16string_view text) {
  std::string out;
  AppendUtf16AsCodePage(codePage, text, &out);
  return out;
}

}  // namespace tzds
