#ifndef TZDS_PLATFORM_BUDGETS_H_
#define TZDS_PLATFORM_BUDGETS_H_

// The budgets that bound what outside input may make this process hold:
// process settings (platform/settings.h) read as byte or item counts, each
// with a default that no legitimate load reaches.  A load that would go
// over one fails as out of memory (the out-of-memory error with the budget
// named in its detail); nothing is allocated for it first.
//
//   setting                    default         bounds
//   max_line_bytes             64 MiB          a text line (or the allow-list
//                                              line) while it is received
//   max_packet_bytes           256 MiB         the payload length a packet
//                                              header states
//   max_inflated_packet_bytes  256 MiB         one payload after inflating
//   max_inflated_load_bytes    16 GiB          all payloads of one load after
//                                              inflating
//   max_row_bytes              4 MiB           the row image of a layout
//   max_columns                16384           the columns of a layout
//   max_load_row_bytes         half the        the row images one load adds
//                              physical memory to the in-memory store
//   kept_row_bytes             1 GiB           row memory freed tables leave
//                                              for the next ones (never more
//                                              than an eighth of the physical
//                                              memory; 1 keeps none)
//
// A value is decimal digits with an optional K, M or G suffix (powers of
// 1024); a value that does not read as such, or reads as 0, gives the
// default.  Budgets are read each time they are asked for (cheap), so a
// change applies to the next check.  Safe from any thread.

#include <cstdint>
#include <string>

namespace tzds {

struct Budget {
  const char* name;  // the setting
  uint64_t fallback;
};

inline constexpr Budget kBudgetLineBytes{"max_line_bytes", uint64_t{64} << 20};
inline constexpr Budget kBudgetPacketBytes{"max_packet_bytes", uint64_t{256} << 20};
inline constexpr Budget kBudgetInflatedPacket{"max_inflated_packet_bytes",
                                              uint64_t{256} << 20};
inline constexpr Budget kBudgetInflatedLoad{"max_inflated_load_bytes", uint64_t{16} << 30};
inline constexpr Budget kBudgetRowBytes{"max_row_bytes", uint64_t{4} << 20};
inline constexpr Budget kBudgetColumns{"max_columns", 16384};
// Its fallback 0 stands for half the physical memory (at least 1 GiB).
inline constexpr Budget kBudgetLoadRowBytes{"max_load_row_bytes", 0};
inline constexpr Budget kBudgetKeptRowBytes{"kept_row_bytes", uint64_t{1} << 30};

// The physical memory in bytes; 0 when the system does not say.
uint64_t PhysicalMemoryBytes();

// The budget's value now.
uint64_t BudgetValue(const Budget& budget);

// The detail of a refusal: "<what> over the budget <name>=<value>".
std::string BudgetDetail(const std::string& what, const Budget& budget);

}  // namespace tzds

#endif  // TZDS_PLATFORM_BUDGETS_H_
