#include "engine/values.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/value_text.h"
#include "platform/budgets.h"
#include "platform/code_page.h"
#include "platform/number_text.h"

namespace tzds {

namespace {

constexpr char16_t kNoDate[] = u"00000101";
constexpr size_t kMaxNumberBytes = 127;

inline const uint8_t* Bytes(const RowRecord* r) {
  return reinterpret_cast<const uint8_t*>(r);
}
inline uint8_t* Bytes(RowRecord* r) { return reinterpret_cast<uint8_t*>(r); }

template <typename T>
T Load(const RowRecord* r, const ColumnInfo& c) {
  T v;
  std::memcpy(&v, Bytes(r) + c.offset, sizeof v);
  return v;
}

template <typename T>
int StoreNumber(RowRecord* r, const ColumnInfo& c, T v) {
  if (Load<T>(r, c) == v) return kEqual;
  std::memcpy(Bytes(r) + c.offset, &v, sizeof v);
  return kChanged;
}

std::u16string_view TextOf(const RowRecord* r, const ColumnInfo& c) {
  const char16_t* p = reinterpret_cast<const char16_t*>(Bytes(r) + c.offset);
  size_t cap = static_cast<size_t>(c.byteLength) / 2, n = 0;
  while (n < cap && p[n]) ++n;
  return {p, n};
}

// The x86 conversions: a value out of range (or NaN) gives the "integer
// indefinite" minimum.
int32_t TruncToInt32(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}
int64_t TruncToInt64(double d) {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// The leading number of a UTF-16 text read as the system code page would
// give it: only an ASCII prefix can form a number.
double LeadingDoubleOfText(std::u16string_view t) {
  char buf[kMaxNumberBytes + 1];
  size_t n = 0;
  while (n < t.size() && n < kMaxNumberBytes && t[n] < 0x80) {
    buf[n] = static_cast<char>(t[n]);
    ++n;
  }
  return LeadingDouble(std::string_view(buf, n));
}

std::u16string_view AsciiView(const char* s, size_t n, char16_t* buf) {
  for (size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(s[i]);
  return {buf, n};
}

// Eight ASCII digits at p (in the line) as their value, or -1 when any of
// the bytes is not a digit.
inline int64_t EightDigits(const char* p) {
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  (void)p;
  return -1;  // the digits one by one
#endif
  uint64_t w;
  std::memcpy(&w, p, sizeof w);  // the first digit in the lowest byte
  // Every byte within 0x30..0x3F, and still so with 6 added: 0x30..0x39.
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kZeros = 0x3030303030303030ull;
  if ((w & kHigh) != kZeros || ((w + 0x0606060606060606ull) & kHigh) != kZeros) return -1;
  // Digit pairs, then fours, then all eight, each step within its lanes.
  uint64_t v = w - kZeros;
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
  v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
  return static_cast<int64_t>(v);
}

// Reads the digits of b from *i on into *acc, eight at a time while it
// can; stops at the first other byte.  Returns the number of digits.  The
// caller bounds the digits so that *acc cannot overflow.
inline size_t ReadDigits(std::string_view b, size_t* i, uint64_t* acc) {
  const size_t from = *i, n = b.size();
  size_t k = from;
  uint64_t a = *acc;
  while (n - k >= 8) {
    const int64_t eight = EightDigits(b.data() + k);
    if (eight < 0) break;
    a = a * 100000000u + static_cast<uint64_t>(eight);
    k += 8;
  }
  for (; k < n; ++k) {
    const unsigned d = static_cast<unsigned char>(b[k]) - '0';
    if (d >= 10) break;
    a = a * 10 + d;
  }
  *acc = a;
  *i = k;
  return k - from;
}

// The leading number of a field that is nothing but [-]digits[.digits]
// with at most 15 digits: the digits as an integer divided by a power of
// ten, both exact doubles, so the one rounding is the division's and the
// result is the correctly rounded value that LeadingDouble gives too.
// Any other field goes to LeadingDouble.
double LeadingDoubleOfField(std::string_view b) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const size_t n = b.size();
  if (n > 17) return LeadingDouble(b);  // more than 15 digits, or not plain
  const bool neg = n > 0 && b[0] == '-';
  size_t i = neg ? 1 : 0;
  uint64_t m = 0;
  size_t digits = ReadDigits(b, &i, &m), fraction = 0;
  if (i < n && b[i] == '.') {
    ++i;
    fraction = ReadDigits(b, &i, &m);
    digits += fraction;
  }
  if (i != n || digits == 0 || digits > 15) return LeadingDouble(b);
  double v = static_cast<double>(m);
  if (fraction > 0) v /= kPow10[fraction];
  return neg ? -v : v;
}

// The leading integer of a field that is nothing but [-]digits, short
// enough that it cannot overflow T; any other field goes to the general
// reader (spaces, "+", saturation, trailing text).
template <typename T>
T LeadingIntegerOfField(std::string_view b) {
  constexpr size_t kSafeDigits = sizeof(T) == 4 ? 9 : 18;
  const bool neg = !b.empty() && b[0] == '-';
  const size_t start = neg ? 1 : 0, n = b.size();
  if (n > start && n - start <= kSafeDigits) {
    size_t i = start;
    uint64_t acc = 0;
    ReadDigits(b, &i, &acc);
    if (i == n) {
      const int64_t v = static_cast<int64_t>(acc);
      return static_cast<T>(neg ? -v : v);
    }
  }
  if constexpr (sizeof(T) == 4) return LeadingInt32(b);
  else return LeadingInt64(b);
}

// Widens eight bytes from 0x01 to 0x7F into units; false (and nothing
// written) when one is not.
inline bool WidenEightAscii(const unsigned char* in, char16_t* out) {
  uint64_t w;
  std::memcpy(&w, in, sizeof w);
  constexpr uint64_t kTops = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
  if ((w & kTops) != 0 || ((w - kOnes) & ~w & kTops) != 0) return false;  // high or NUL
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
#else
  for (int k = 0; k < 8; ++k) out[k] = in[k];
#endif
  return true;
}

// A refused text leaves the fresh slot as it was: all zero.
int RefuseFill(char16_t* slot, size_t written) {
  std::fill_n(slot, written, u'\0');
  return kHoldsNul;
}

template <typename T>
int Sign(T a, T b) {
  return (a > b) - (a < b);
}

}  // namespace

int Columns::Add(const Text& name, int32_t type, int32_t prop, int32_t size,
                 int32_t dec) {
  if (!IsKnownColumnType(type)) return -1;
  // A constant column always holds its value in the constant list.
  if (prop == kPropConstKey) return AddConstant(name, Text());
  ColumnInfo c;
  c.id = name;
  c.type = type;
  c.prop = prop;
  c.size = NormalizedSize(type, size);
  c.dec = type == kTypeDecimal && dec > 0 ? dec : 0;
  c.byteLength = SlotBytes(type, c.size);
  // The columns before keep their places: the new one goes at the end of
  // the image, checked against the budgets in 64 bits first.
  const int64_t start = cols_.empty() ? kRowHeaderSize : rowSize_;
  const int64_t end = start + c.byteLength;
  if (!WithinBudgets(end)) return -1;
  c.offset = static_cast<int32_t>(start);
  cols_.push_back(std::move(c));
  rowSize_ = static_cast<int>(end);
  IndexName(Count() - 1);
  return Count() - 1;
}

int Columns::AddConstant(const Text& name, const Text& value) {
  const int64_t start = cols_.empty() ? kRowHeaderSize : rowSize_;
  if (!WithinBudgets(start)) return -1;
  ColumnInfo c;
  c.id = name;
  c.type = kTypeString;
  c.prop = kPropConstKey;
  c.size = static_cast<int32_t>(value.size());
  c.byteLength = c.size * 2 + 2;
  c.offset = static_cast<int32_t>(constants_.size());  // its rank
  cols_.push_back(std::move(c));
  constants_.push_back(value.empty() ? Text() : value);
  rowSize_ = static_cast<int>(start);
  IndexName(Count() - 1);
  return Count() - 1;
}

// One column more, with a row image of `rowBytes`.
bool Columns::WithinBudgets(int64_t rowBytes) const {
  const uint64_t columns = cols_.size() + 1;
  return columns <= BudgetValue(kBudgetColumns) &&
         static_cast<uint64_t>(rowBytes) <= BudgetValue(kBudgetRowBytes) &&
         rowBytes <= std::numeric_limits<int32_t>::max();
}

void Columns::Clear() {
  cols_.clear();
  constants_.clear();
  firstByName_.clear();
  rowSize_ = 0;  // no row image without columns
}

// Names compare ignoring ASCII case (CompareNameNoCase): the index keys
// are the names in ASCII lower case.
std::u16string Columns::NameKey(TextRef name) {
  std::u16string key(name.view());
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return key;
}

int Columns::Find(TextRef name) const {
  if (Count() <= kScanLimit) {
    for (int i = 0; i < Count(); ++i)
      if (CompareNameNoCase(cols_[i].id, name) == 0) return i;
    return -1;
  }
  auto it = firstByName_.find(NameKey(name));
  return it == firstByName_.end() ? -1 : it->second;
}

void Columns::IndexName(int column) {
  firstByName_.emplace(NameKey(cols_[column].id), column);  // the first keeps its place
}

bool Columns::HasWritableUrl() const {
  for (const ColumnInfo& c : cols_)
    if (c.type == kTypeUrl && !c.IsConstant() && c.prop != kPropRef) return true;
  return false;
}

// ---- readers ----

std::u16string_view Columns::SlotText(const RowRecord* row, int column) const {
  if (!Valid(column)) return {};
  const ColumnInfo& c = cols_[column];
  if (c.IsConstant()) return Constant(column).view();
  if (!c.HasStorage() || !c.IsText()) return {};
  return TextOf(row, c);
}

void Columns::AppendValueText(const RowRecord* row, int column,
                              std::u16string* out) const {
  if (!Valid(column)) return;
  const ColumnInfo& c = cols_[column];
  if (c.IsConstant() || (c.HasStorage() && c.IsText())) {
    out->append(SlotText(row, column));
    return;
  }
  if (!c.HasStorage()) return;
  char buf[24];
  size_t n = 0;
  switch (c.type) {
    case kTypeInt: n = FormatInt64(Load<int32_t>(row, c), buf); break;
    case kTypeBigint: n = FormatInt64(Load<int64_t>(row, c), buf); break;
    case kTypeDecimal: AppendDecimalText(Load<double>(row, c), out); return;
  }
  for (size_t i = 0; i < n; ++i) out->push_back(static_cast<char16_t>(buf[i]));
}

Text Columns::ValueText(const RowRecord* row, int column) const {
  if (!Valid(column)) return Text();
  const ColumnInfo& c = cols_[column];
  if (c.IsConstant()) return Constant(column);
  if (!c.HasStorage()) return Text();
  std::u16string s;
  AppendValueText(row, column, &s);
  return Text(std::move(s));
}

int32_t Columns::ValueInt32(const RowRecord* row, int column) const {
  if (!Valid(column)) return 0;
  const ColumnInfo& c = cols_[column];
  if (c.IsConstant()) return LeadingInt32(Constant(column).view());
  if (!c.HasStorage()) return 0;
  switch (c.type) {
    case kTypeInt: return Load<int32_t>(row, c);
    case kTypeDecimal: return TruncToInt32(Load<double>(row, c));
    case kTypeString: case kTypeChar: case kTypeDate:
      return LeadingInt32(TextOf(row, c));
    default: return 0;
  }
}

int64_t Columns::ValueInt64(const RowRecord* row, int column) const {
  if (!Valid(column)) return 0;
  const ColumnInfo& c = cols_[column];
  if (!c.HasStorage() || c.type != kTypeBigint) return 0;
  return Load<int64_t>(row, c);
}

double Columns::ValueDouble(const RowRecord* row, int column) const {
  if (!Valid(column)) return 0.0;
  const ColumnInfo& c = cols_[column];
  if (c.IsConstant()) return LeadingDoubleOfText(Constant(column).view());
  if (!c.HasStorage()) return 0.0;
  switch (c.type) {
    case kTypeDecimal: return Load<double>(row, c);
    case kTypeInt: return Load<int32_t>(row, c);
    case kTypeBigint: return static_cast<double>(Load<int64_t>(row, c));
    case kTypeString: case kTypeChar: case kTypeDate:
      return LeadingDoubleOfText(TextOf(row, c));
    default: return 0.0;
  }
}

bool Columns::ValueVariant(const RowRecord* row, int column, Variant* out) const {
  out->Clear();
  if (!Valid(column)) return false;
  const ColumnInfo& c = cols_[column];
  if (c.IsConstant()) {
    *out = Variant::Str(Text(Constant(column).view()));
    return true;
  }
  if (!c.HasStorage()) return false;
  switch (c.type) {
    case kTypeInt: *out = Variant::I4(Load<int32_t>(row, c)); break;
    case kTypeDecimal: *out = Variant::R8(Load<double>(row, c)); break;
    case kTypeBigint: *out = Variant::I8(Load<int64_t>(row, c)); break;
    default: *out = Variant::Str(Text(TextOf(row, c))); break;
  }
  return true;
}

// ---- setters ----

int Columns::CheckWritable(int column) const {
  if (!Valid(column)) return kBadColumn;
  const ColumnInfo& c = cols_[column];
  if (c.IsConstant()) return kConstColumn;
  if (!c.HasStorage()) return kNotAccepted;
  return 0;
}

int Columns::StoreText(RowRecord* row, const ColumnInfo& c,
                       std::u16string_view text) {
  // A slot holds a NUL-terminated text: NULs at the end (the padding of
  // fixed-width sources) go, a NUL before more text is refused.
  text = text.substr(0, std::min(text.size(), static_cast<size_t>(c.size)));
  const size_t nul = text.find(u'\0');
  if (nul != text.npos) {
    if (text.find_first_not_of(u'\0', nul) != text.npos) return kHoldsNul;
    text = text.substr(0, nul);
  }
  if (TextOf(row, c) == text) return kEqual;
  char16_t* p = reinterpret_cast<char16_t*>(Bytes(row) + c.offset);
  if (!text.empty()) std::memmove(p, text.data(), text.size() * sizeof(char16_t));
  p[text.size()] = 0;
  return kChanged;
}

int Columns::StoreAsciiText(RowRecord* row, const ColumnInfo& c,
                            std::string_view ascii) {
  // ascii is already cut to the column size; NULs as in StoreText.
  const size_t nul = ascii.find('\0');
  if (nul != ascii.npos) {
    if (ascii.find_first_not_of('\0', nul) != ascii.npos) return kHoldsNul;
    ascii = ascii.substr(0, nul);
  }
  char16_t* p = reinterpret_cast<char16_t*>(Bytes(row) + c.offset);
  size_t n = ascii.size(), i = 0;
  while (i < n && p[i] == static_cast<unsigned char>(ascii[i])) ++i;
  if (i == n && p[n] == 0) return kEqual;
  for (; i < n; ++i) p[i] = static_cast<unsigned char>(ascii[i]);
  p[n] = 0;
  return kChanged;
}

int Columns::SetValueText(RowRecord* row, int column, TextRef text) {
  if (int refused = CheckWritable(column)) return refused;
  const ColumnInfo& c = cols_[column];
  std::u16string_view v = text.view();
  switch (c.type) {
    case kTypeInt: return StoreNumber<int32_t>(row, c, LeadingInt32(v));
    case kTypeBigint: return StoreNumber<int64_t>(row, c, LeadingInt64(v));
    case kTypeDecimal: return StoreNumber<double>(row, c, LeadingDoubleOfText(v));
  }
  if (text.IsNull() && c.type == kTypeDate && TextOf(row, c) == kNoDate)
    return kEqual;
  return StoreText(row, c, v);
}

int Columns::SetValueCodePageText(RowRecord* row, int column, int codePage,
                                  CodePageBytes bytes) {
  if (int refused = CheckWritable(column)) return refused;
  const ColumnInfo& c = cols_[column];
  switch (c.type) {
    case kTypeInt: return StoreNumber<int32_t>(row, c, LeadingInt32(bytes));
    case kTypeBigint: return StoreNumber<int64_t>(row, c, LeadingInt64(bytes));
    case kTypeDecimal: return StoreNumber<double>(row, c, LeadingDouble(bytes));
  }
  if (bytes.data() == nullptr)
    return SetValueText(row, column, TextRef());
  // Plain ASCII up to the column size reads the same in every
  // ASCII-compatible page: widen it without a converter.
  size_t keep = bytes.size() < static_cast<size_t>(c.size) ? bytes.size()
                                                           : c.size;
  bool ascii = IsAsciiCompatible(codePage);
  for (size_t i = 0; ascii && i < keep; ++i)
    ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
  if (ascii) return StoreAsciiText(row, c, bytes.substr(0, keep));
  scratch_.clear();
  AppendCodePageAsUtf16(codePage, bytes, &scratch_);
  return StoreText(row, c, scratch_);
}

int Columns::FillCodePageField(RowRecord* fresh, int column, int codePage, bool asciiPage,
                               CodePageBytes bytes) {
  const ColumnInfo& c = cols_[column];
  uint8_t* slot = Bytes(fresh) + c.offset;
  switch (c.type) {
    case kTypeInt: {
      const int32_t v = LeadingIntegerOfField<int32_t>(bytes);
      std::memcpy(slot, &v, sizeof v);
      return 0;
    }
    case kTypeBigint: {
      const int64_t v = LeadingIntegerOfField<int64_t>(bytes);
      std::memcpy(slot, &v, sizeof v);
      return 0;
    }
    case kTypeDecimal: {
      // As the setter: a value equal to the slot's 0.0 (-0.0 too) is not
      // written.
      const double v = LeadingDoubleOfField(bytes);
      if (v != 0.0) std::memcpy(slot, &v, sizeof v);
      return 0;
    }
  }
  // As SetValueCodePageText, straight into the slot: a text whose bytes up
  // to the size are ASCII is widened as it is; any other text is converted
  // and cut at the size in code units.
  char16_t* p = reinterpret_cast<char16_t*>(slot);
  const size_t size = static_cast<size_t>(c.size);
  const size_t keep = std::min(bytes.size(), size);
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  if (asciiPage) {
    for (; keep - i >= 8; i += 8)
      if (!WidenEightAscii(b + i, p + i)) break;
    while (i < keep && b[i] - 1u < 0x7Fu) {  // 0x01 to 0x7F
      p[i] = b[i];
      ++i;
    }
    if (i == keep) return 0;  // the slot was zero: the text ends here
    if (b[i] == 0) {
      // A NUL before more text is refused, NULs at the end go (StoreText).
      for (size_t k = i + 1; k < keep; ++k)
        if (b[k] != 0) return RefuseFill(p, i);
      return 0;
    }
  }
  // The whole text is converted again: a page may read its ASCII bytes
  // otherwise once it holds other characters.
  if (fillDecoder_.codePage() != codePage) fillDecoder_ = CodePageDecoder(codePage);
  const size_t m = fillDecoder_.DecodePrefix(bytes, p, size);
  for (size_t k = 0; k < m; ++k) {
    if (p[k] != 0) continue;
    for (size_t j = k + 1; j < m; ++j)
      if (p[j] != 0) return RefuseFill(p, m);
    break;  // NULs at the end: they are the slot's zeros already
  }
  return 0;
}

int Columns::SetValueInt32(RowRecord* row, int column, int32_t value) {
  // Every type takes a 32-bit integer as the same 64-bit value.
  return SetValueInt64(row, column, value);
}

int Columns::SetValueInt64(RowRecord* row, int column, int64_t value) {
  if (int refused = CheckWritable(column)) return refused;
  const ColumnInfo& c = cols_[column];
  switch (c.type) {
    case kTypeUrl: return kNotAccepted;
    case kTypeInt:  // the low 32 bits
      return StoreNumber<int32_t>(row, c, static_cast<int32_t>(
                                              static_cast<uint32_t>(value)));
    case kTypeDecimal: return StoreNumber<double>(row, c, static_cast<double>(value));
    case kTypeBigint: return StoreNumber<int64_t>(row, c, value);
  }
  char buf[24];
  size_t n = FormatInt64(value, buf);
  char16_t wbuf[24];
  return StoreText(row, c, AsciiView(buf, n, wbuf));
}

int Columns::SetValueDouble(RowRecord* row, int column, double value) {
  if (int refused = CheckWritable(column)) return refused;
  const ColumnInfo& c = cols_[column];
  switch (c.type) {
    case kTypeUrl: return kNotAccepted;
    case kTypeInt: return StoreNumber<int32_t>(row, c, TruncToInt32(value));
    case kTypeDecimal: return StoreNumber<double>(row, c, value);
    case kTypeBigint: return StoreNumber<int64_t>(row, c, TruncToInt64(value));
  }
  char buf[32];
  size_t n = FormatDouble(value, buf);
  if (n == 0) {
    // The conversion failed: the text becomes empty, reported as a change.
    StoreText(row, c, std::u16string_view());
    return kChanged;
  }
  char16_t wbuf[32];
  return StoreText(row, c, AsciiView(buf, n, wbuf));
}

int Columns::SetValueVariant(RowRecord* row, int column, const Variant& v) {
  switch (v.vt) {
    case VT_I2: return SetValueInt32(row, column, v.iVal);
    case VT_I4: return SetValueInt32(row, column, v.lVal);
    case VT_R4: return SetValueDouble(row, column, v.fltVal);
    case VT_R8: return SetValueDouble(row, column, v.dblVal);
    case VT_BSTR: return SetValueText(row, column, v.bstrVal);
    case VT_I8: return SetValueInt64(row, column, v.llVal);
    default:
      // Other types store nothing; the check of the column still applies.
      if (int refused = CheckWritable(column)) return refused;
      return kChanged;
  }
}

// ---- comparison ----

int Columns::CompareValues(const RowRecord* a, const RowRecord* b,
                           int column) const {
  const ColumnInfo& c = cols_[column];
  if (!c.HasStorage()) return 0;
  switch (c.type) {
    case kTypeInt: return Sign(Load<int32_t>(a, c), Load<int32_t>(b, c));
    case kTypeDecimal: return Sign(Load<double>(a, c), Load<double>(b, c));
    case kTypeBigint: return Sign(Load<int64_t>(a, c), Load<int64_t>(b, c));
    default: return CompareText(TextOf(a, c), TextOf(b, c));
  }
}

bool Columns::RowsEqual(const RowRecord* a, const RowRecord* b) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareValues(a, b, i) != 0) return false;
  return true;
}

}  // namespace tzds
