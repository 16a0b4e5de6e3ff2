#include "platform/budgets.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/settings.h"

namespace tzds {

namespace {

// Digits with an optional K, M or G; nothing for other text, 0 or overflow.
std::optional<uint64_t> ReadAmount(const std::string& text) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  int shift = 0;
  if (i + 1 == text.size()) {
    switch (text[i]) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      default: return std::nullopt;
    }
  } else if (i != text.size()) {
    return std::nullopt;
  }
  if (shift && value > (UINT64_MAX >> shift)) return std::nullopt;
  value <<= shift;
  if (value == 0) return std::nullopt;
  return value;
}

uint64_t Fallback(const Budget& budget) {
  if (budget.fallback != 0) return budget.fallback;
  return std::max(PhysicalMemoryBytes() / 2, uint64_t{1} << 30);
}

}  // namespace

uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0
             ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
             : 0;
}

uint64_t BudgetValue(const Budget& budget) {
  std::optional<std::string> text = Setting(budget.name);
  if (!text) return Fallback(budget);
  std::optional<uint64_t> value = ReadAmount(*text);
  return value ? *value : Fallback(budget);
}

std::string BudgetDetail(const std::string& what, const Budget& budget) {
  return what + " over the budget " + budget.name + "=" + std::to_string(BudgetValue(budget));
}

}  // namespace tzds
