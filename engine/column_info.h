#ifndef TZDS_ENGINE_COLUMN_INFO_H_
#define TZDS_ENGINE_COLUMN_INFO_H_

// Column descriptors, type and property codes, and the row image header.
//
// Row image layout (a file format: large-table files store it byte for
// byte; all fields little-endian):
//
//   bytes 0-1   status       signed 16-bit row status (RowStatus below)
//   bytes 2-3   userStatus   signed 16-bit, set by callers; 0 when none
//   bytes 4-7   link         32-bit link to the row's original copy (a live
//                            row) or to its live row (a copy); 0 for none.
//                            The link is a store-local number, never a
//                            pointer, and is written as 0 when an image
//                            leaves memory.
//   bytes 8-9   mark         signed 16-bit; any nonzero value is marked
//   bytes 10-11 level        signed 16-bit; 0 for data rows, the subtotal
//                            level (1 or more) for subtotal rows
//   bytes 12-   values       one slot per stored column at its offset:
//                            text as NUL-terminated UTF-16, int as int32,
//                            decimal as IEEE double, bigint as int64.
//
// Slots are 4-byte aligned at most, so values are read and written with
// memcpy.  A new row image is all zero bytes: empty texts and zeros.

#include <cstdint>

#include "platform/text.h"

namespace tzds {

enum ColumnType : int32_t {
  kTypeString = 1,
  kTypeInt = 2,
  kTypeDecimal = 3,
  kTypeDate = 4,
  kTypeUrl = 5,
  kTypeChar = 8,
  kTypeBigint = 9,
};

enum ColumnProp : int32_t {
  kPropNormal = 0,
  kPropConstKey = 1,  // no storage in rows: one value for every row
  kPropKey = 2,
  kPropSequence = 3,
  kPropNotNull = 4,
  kPropRef = 5,       // read, never written
};

enum RowStatus : int16_t {
  kStatusNormal = 0,
  kStatusInserted = 1,
  kStatusDeleted = 2,
  kStatusUpdated = 3,
  kStatusSubtotal = 4,
};

// Size limits of text columns.
constexpr int32_t kMaxTextSize = 6144;   // kept as given
constexpr int32_t kCutTextSize = 6143;   // what a larger size becomes
constexpr int32_t kDefaultTextSize = 255;
constexpr int32_t kDefaultNumberSize = 20;
constexpr int32_t kDateSize = 8;
constexpr int32_t kUrlSize = 2047;

constexpr int kRowHeaderSize = 12;

struct RowRecord {
  int16_t status;
  int16_t userStatus;
  uint32_t link;
  int16_t mark;
  int16_t level;
};
static_assert(sizeof(RowRecord) == kRowHeaderSize, "row header is 12 bytes");

struct ColumnInfo {
  Text id;                 // column name (may be empty)
  int32_t type = 0;        // ColumnType
  int32_t prop = 0;        // ColumnProp
  int32_t size = 0;        // after the size rule
  int32_t dec = 0;         // decimals; 0 for every type but decimal
  int32_t byteLength = 0;  // bytes in a row image (constants: 2 * len + 2)
  int32_t offset = -1;     // byte offset in a row image; constant rank for
                           // constant columns; -1 without storage
  int32_t reserved1 = -1;  // two words the engine does not use
  int32_t reserved2 = 0;

  bool IsConstant() const { return prop == kPropConstKey; }
  bool HasStorage() const { return offset >= 0 && !IsConstant(); }
  bool IsText() const {
    return type == kTypeString || type == kTypeChar || type == kTypeDate ||
           type == kTypeUrl;
  }
  bool IsRequired() const {
    return prop == kPropKey || prop == kPropSequence || prop == kPropNotNull;
  }
  bool IsKeyLike() const { return prop == kPropKey || prop == kPropSequence; }
};

// True for the seven type codes.
bool IsKnownColumnType(int32_t type);

// The size rule of a type: what a declared size becomes.
int32_t NormalizedSize(int32_t type, int32_t size);

// Bytes a value of the type and (normalized) size takes in a row image;
// 0 for an unknown type.
int32_t SlotBytes(int32_t type, int32_t size);

}  // namespace tzds

#endif  // TZDS_ENGINE_COLUMN_INFO_H_
