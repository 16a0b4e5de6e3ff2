#ifndef TZDS_EXCHANGE_LOAD_REFUSAL_H_
#define TZDS_EXCHANGE_LOAD_REFUSAL_H_

// What a response reader reports when the store refuses part of a
// response: the error code and the detail that names what ran out or
// what was refused.  Shared by the text and packet readers.

#include <cstddef>
#include <cstdint>

#include "engine/values.h"
#include "platform/text.h"

namespace tzds {

// The most bytes one field of a text line can take and still be read
// whole: kMaxFieldLength units, each escaped and three bytes long, two
// quotes and a comma.  A line longer than its columns times this holds
// more than the fields can keep.
constexpr uint64_t kMaxFieldBytes = 2 * 3 * uint64_t{kMaxFieldLength} + 3;

// A refused row insert (a negative result of an Append*Row): kErrNoMemory
// for kNoRowMemory, kErrBadData otherwise (no columns, a text with a NUL).
int RowRefusalCode(int result);
// Its detail; `rows` is the count of rows loaded before it.
Text RowRefusalDetail(int result, int32_t rows);
// The detail of a layout the store refused (a budget).
Text LayoutRefusedDetail();

// The row images a load may hold in the in-memory store, read by a reader
// before its rows (kBudgetLoadRowBytes), and the check of each row against it.
class RowMemoryBudget {
 public:
  explicit RowMemoryBudget(uint64_t limit) : limit_(limit) {}
  // True while `rows` images of `rowSize` bytes (and their list entries)
  // stay within the budget.
  bool Allows(int64_t rows, int rowSize) const {
    return static_cast<uint64_t>(rows) * (static_cast<uint64_t>(rowSize) + sizeof(void*)) <=
           limit_;
  }
  Text Detail() const;

 private:
  uint64_t limit_;
};
RowMemoryBudget CurrentRowMemoryBudget();

}  // namespace tzds

#endif  // TZDS_EXCHANGE_LOAD_REFUSAL_H_
