#include "engine/column_info.h"

namespace tzds {

bool IsKnownColumnType(int32_t type) {
  switch (type) {
    case kTypeString: case kTypeInt: case kTypeDecimal: case kTypeDate:
    case kTypeUrl: case kTypeChar: case kTypeBigint:
      return true;
    default:
      return false;
  }
}

int32_t NormalizedSize(int32_t type, int32_t size) {
  switch (type) {
    case kTypeString:
    case kTypeChar:
      if (size <= 0) return kDefaultTextSize;
      return size > kMaxTextSize ? kCutTextSize : size;
    case kTypeInt:
    case kTypeDecimal:
    case kTypeBigint:
      return size <= 0 ? kDefaultNumberSize : size;
    case kTypeDate:
      return kDateSize;
    case kTypeUrl:
      return kUrlSize;
    default:
      return size;
  }
}

int32_t SlotBytes(int32_t type, int32_t size) {
  switch (type) {
    case kTypeString: case kTypeChar: case kTypeDate: case kTypeUrl:
      return (size / 2) * 4 + 4;  // size units and a terminator, 4-aligned
    case kTypeInt:
      return 4;
    case kTypeDecimal:
    case kTypeBigint:
      return 8;
    default:
      return 0;
  }
}

}  // namespace tzds
