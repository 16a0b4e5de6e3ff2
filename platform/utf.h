#ifndef TZDS_PLATFORM_UTF_H_
#define TZDS_PLATFORM_UTF_H_

// Raw UTF-8 <-> UTF-16 transcoding into caller buffers, with no allocation.
// Invalid UTF-8 (bad lead or trail bytes, overlong forms, surrogates, values
// above U+10FFFF, truncated sequences) gives one U+FFFD per maximal bad
// subpart; a lone surrogate in UTF-16 is encoded as U+FFFD.

#include <cstddef>

namespace tzds {

// Decodes n bytes into out, which must have room for n units.  Returns the
// number of units written.
size_t DecodeUtf8(const unsigned char* in, size_t n, char16_t* out);

// Encodes n units into out, which must have room for 3 * n bytes.  Returns
// the number of bytes written.
size_t EncodeUtf8(const char16_t* in, size_t n, unsigned char* out);

}  // namespace tzds

#endif  // TZDS_PLATFORM_UTF_H_
