#ifndef TZDS_PLATFORM_GUID_H_
#define TZDS_PLATFORM_GUID_H_

// Globally unique identifiers: random (version 4) GUIDs from the kernel's
// random source.

#include <cstdint>

namespace tzds {

struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

Guid NewGuid();

}  // namespace tzds

#endif  // TZDS_PLATFORM_GUID_H_
