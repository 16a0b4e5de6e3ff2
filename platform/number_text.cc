#include "platform/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tzds {

size_t FormatDouble(double value, char* buf) {
  if (!std::isfinite(value)) return 0;
  // std::to_chars with a precision behaves as printf in the C locale.
  auto r = std::to_chars(buf, buf + 31, value, std::chars_format::general, 15);
  size_t n = static_cast<size_t>(r.ptr - buf);
  for (size_t i = 0; i < n; ++i)
    if (buf[i] == 'e') buf[i] = 'E';
  buf[n] = '\0';
  return n;
}

bool FormatDouble(double value, std::string* out) {
  char buf[32];
  size_t n = FormatDouble(value, buf);
  out->assign(buf, n);
  return n > 0;
}

size_t FormatInt64(int64_t value, char* buf) {
  auto r = std::to_chars(buf, buf + 20, value);
  *r.ptr = '\0';
  return static_cast<size_t>(r.ptr - buf);
}

namespace {

inline bool IsSpace(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }

// Reads [spaces][sign]digits, saturating at the bounds of T.
template <typename T, typename Ch>
T LeadingInteger(const Ch* p, size_t n) {
  size_t i = 0;
  while (i < n && IsSpace(static_cast<unsigned>(p[i]))) ++i;
  bool neg = false;
  if (i < n && (p[i] == '-' || p[i] == '+')) neg = p[i++] == '-';
  using U = std::make_unsigned_t<T>;
  const U limit = neg ? U(std::numeric_limits<T>::max()) + 1
                      : U(std::numeric_limits<T>::max());
  U acc = 0;
  bool over = false;
  for (; i < n && IsDigit(static_cast<unsigned>(p[i])); ++i) {
    U d = static_cast<U>(p[i] - '0');
    if (over || acc > (limit - d) / 10) {
      over = true;
      continue;
    }
    acc = acc * 10 + d;
  }
  if (over) acc = limit;
  if (neg) return acc == 0 ? T(0) : static_cast<T>(U(0) - acc);
  return static_cast<T>(acc);
}

// Whether the out-of-range number in [p, end) is too small rather than too
// large: its decimal order of magnitude (digits before the point from the
// first nonzero one, less the zeros that open the fraction, plus the
// exponent) is not positive.  "0.000...1" has no exponent yet is tiny.
bool IsTiny(const char* p, const char* end) {
  int64_t order = 0;
  bool point = false, nonzero = false;
  for (; p < end && (IsDigit(static_cast<unsigned char>(*p)) || *p == '.'); ++p) {
    if (*p == '.') {
      point = true;
      continue;
    }
    nonzero = nonzero || *p != '0';
    if (!point && nonzero) ++order;
    if (point && !nonzero) --order;
  }
  if (p < end) {  // a complete exponent: 'e', optional sign, digits
    bool neg = *++p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t e = 0;
    for (; p < end; ++p) e = std::min<int64_t>(e * 10 + (*p - '0'), 1000000000);
    order += neg ? -e : e;
  }
  return order <= 0;
}

}  // namespace

int32_t LeadingInt32(std::string_view b) {
  return LeadingInteger<int32_t>(b.data(), b.size());
}
int64_t LeadingInt64(std::string_view b) {
  return LeadingInteger<int64_t>(b.data(), b.size());
}
int32_t LeadingInt32(std::u16string_view t) {
  return LeadingInteger<int32_t>(t.data(), t.size());
}
int64_t LeadingInt64(std::u16string_view t) {
  return LeadingInteger<int64_t>(t.data(), t.size());
}

double LeadingDouble(std::string_view b) {
  const char* p = b.data();
  const char* end = p + b.size();
  while (p < end && IsSpace(static_cast<unsigned char>(*p))) ++p;
  bool neg = false;
  if (p < end && (*p == '-' || *p == '+')) neg = *p++ == '-';
  // from_chars takes no sign and no white space; it rejects a sign here too.
  if (p < end && (*p == '-' || *p == '+')) return 0.0;
  double v = 0.0;
  auto r = std::from_chars(p, end, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    v = IsTiny(p, r.ptr) ? 0.0 : HUGE_VAL;
  } else if (r.ec != std::errc()) {
    v = 0.0;
  }
  return neg ? -v : v;
}

}  // namespace tzds
