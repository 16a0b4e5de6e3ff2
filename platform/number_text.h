#ifndef TZDS_PLATFORM_NUMBER_TEXT_H_
#define TZDS_PLATFORM_NUMBER_TEXT_H_

// Locale-free conversions between numbers and text.
//
// FormatDouble writes what the platform's variant conversion of a double to
// text gives: at most 15 significant digits, "." as decimal point, no digit
// grouping, and exponent form exactly as C's "%.15G" in the C locale
// (0.000015 -> "1.5E-05", 1.5e16 -> "1.5E+16").  Infinities and NaN do not
// convert.
//
// The leading-number readers follow the C library's atoi/atof family: they
// skip leading white space, take an optional sign and then as many digits
// (for doubles: digits, point, digits, exponent) as form a number, and give
// 0 when there is none.  Integers saturate at the limits of their type.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tzds {

// Returns false (and leaves *out empty) when the value is not finite.
bool FormatDouble(double value, std::string* out);
// Writes into buf (at least 32 bytes); returns the length, or 0 when the value
// is not finite.
size_t FormatDouble(double value, char* buf);

int32_t LeadingInt32(std::string_view bytes);
int64_t LeadingInt64(std::string_view bytes);
double LeadingDouble(std::string_view bytes);

int32_t LeadingInt32(std::u16string_view text);
int64_t LeadingInt64(std::u16string_view text);

// Decimal digits of an integer into buf (at least 21 bytes); returns length.
size_t FormatInt64(int64_t value, char* buf);

}  // namespace tzds

#endif  // TZDS_PLATFORM_NUMBER_TEXT_H_
