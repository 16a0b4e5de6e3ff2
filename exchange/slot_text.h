#ifndef TZDS_EXCHANGE_SLOT_TEXT_H_
#define TZDS_EXCHANGE_SLOT_TEXT_H_

// Text cells of a binary row buffer written straight into the UTF-16 text
// slot of a row image (engine/column_info.h): no text is built on the
// way.  A slot of `limit` units has room for `limit` units and a
// terminator, which is always written; units after the terminator are
// left as they are.  The cell bytes are only read.

#include <cstddef>
#include <string_view>

namespace tzds {

// UTF-8 bytes decoded as DecodeUtf8 decodes them (one U+FFFD per maximal
// bad subpart), ending at the first zero byte (the only byte that decodes
// to U+0000) or after `limit` units; a pair that does not fit keeps its
// first unit, as cutting the decoded text would.  A text of plain ASCII
// that fits, the common case, widens in blocks of eight or four bytes.
void WriteUtf8Slot(char16_t* out, size_t limit, const unsigned char* in, size_t n);

// Slots with room for this many units (and the terminator) or more take
// WriteUtf8BlankSlot.
constexpr size_t kWideSlotUnits = 16;

// WriteUtf8Slot for a slot that is blank (all zero) and has room for at
// least kWideSlotUnits units and its terminator, where the 16 bytes from
// `in` may be read (the cell's n bytes first; the others are not used):
// plain ASCII of up to 16 bytes, the common text, is widened from one
// load, with zeros after it as the blank slot has them.  The slot ends
// as WriteUtf8Slot leaves it.
void WriteUtf8BlankSlot(char16_t* out, size_t limit, const unsigned char* in, size_t n);

// A UTF-16LE cell (after its byte order mark, up to its zero unit, as
// CellTextBytes cuts it) copied unit by unit, cut to the slot.
void WriteUtf16Slot(char16_t* out, size_t limit, std::string_view cell);

}  // namespace tzds

#endif  // TZDS_EXCHANGE_SLOT_TEXT_H_
