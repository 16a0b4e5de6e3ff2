#include "engine/table_store.h"

#include <algorithm>
#include <unordered_set>
#include <charconv>
#include <cstring>
#include <new>

#include "engine/field_splitter.h"
#include "engine/row_sort.h"
#include "engine/value_text.h"
#include "platform/code_page.h"
#include "platform/number_text.h"

namespace tzds {

namespace {

constexpr size_t kMaxConstUnits = 8191;

int Count(const std::vector<RowRecord*>& list) {
  return static_cast<int>(list.size());
}

bool IsSubtotal(const RowRecord* r) {
  return r->status == kStatusSubtotal && r->level > 0;
}

}  // namespace

TableStore::TableStore() = default;
TableStore::~TableStore() = default;

// ---- rows, links and the side list ----

RowRecord* TableStore::NewRow() {
  ++rowsMade_;
  return arena_.New();
}

RowRecord* TableStore::Original(const RowRecord* row) const {
  if (!row->link || row->link > links_.size()) return nullptr;
  const Link& l = links_[row->link - 1];
  return l.live == row ? l.copy : nullptr;
}

void TableStore::AttachOriginal(RowRecord* row, RowRecord* copy) {
  uint32_t n;
  if (!freeLinks_.empty()) {
    n = freeLinks_.back();
    freeLinks_.pop_back();
  } else {
    links_.push_back(Link{});
    n = static_cast<uint32_t>(links_.size());
  }
  links_[n - 1] = Link{row, copy, side_.size()};
  row->link = copy->link = n;
  side_.push_back(copy);
}

RowRecord* TableStore::ReleaseLink(RowRecord* row) {
  Link& l = links_[row->link - 1];
  RowRecord* copy = l.copy;
  freeLinks_.push_back(row->link);
  l = Link{};
  row->link = 0;
  copy->link = 0;
  return copy;
}

RowRecord* TableStore::DetachOriginal(RowRecord* row) {
  RemoveSideAt(links_[row->link - 1].sideIndex);
  return ReleaseLink(row);
}

void TableStore::RestoreOriginal(RowRecord* row) {
  RowRecord* copy = DetachOriginal(row);
  std::memcpy(row, copy, arena_.rowSize());
  row->link = 0;
  arena_.Free(copy);
}

void TableStore::RemoveSideAt(size_t index) {
  side_[index] = nullptr;
  if (++sideHoles_ > 64 && sideHoles_ * 2 > side_.size()) CompactSide();
}

void TableStore::CompactSide() {
  size_t out = 0;
  for (RowRecord* r : side_) {
    if (!r) continue;
    if (r->link && links_[r->link - 1].copy == r) links_[r->link - 1].sideIndex = out;
    side_[out++] = r;
  }
  side_.resize(out);
  sideHoles_ = 0;
}

void TableStore::Discard(RowRecord* row) {
  if (Original(row)) arena_.Free(DetachOriginal(row));
  arena_.Free(row);
}

int TableStore::InsertRow(int row, int status, int level, RowRecord** out) {
  // No row without columns (ClearAll leaves none).
  if (cols_.Count() == 0 || cols_.RowSize() == 0) return -1;
  // An index at or past the end (or below 0) appends.
  int at = row >= 0 && row < Count(visible_) ? row : Count(visible_);
  RowRecord* r = nullptr;
  try {
    r = NewRow();
    visible_.insert(visible_.begin() + at, r);  // unchanged when it throws
  } catch (const std::bad_alloc&) {
    if (r) arena_.Free(r);
    return kNoRowMemory;
  }
  RowsMoved(visible_, at);
  r->status = static_cast<int16_t>(status);
  r->level = static_cast<int16_t>(status == kStatusSubtotal ? level : 0);
  *out = r;
  return at;
}

bool TableStore::HoldsRows() const {
  return !visible_.empty() || !filtered_.empty() || side_.size() > sideHoles_;
}

// ---- bindings and comparison ----

void TableStore::Bind(KeyEntry* e, int missingOffset) const {
  e->columnIndex = cols_.Find(e->name);
  if (e->columnIndex >= 0) {
    e->columnType = cols_[e->columnIndex].type;
    e->valueOffset = cols_[e->columnIndex].offset;
  } else {
    e->columnType = 0;
    e->valueOffset = missingOffset;
  }
}

void TableStore::BindAll() {
  for (KeyEntry& e : keys_) Bind(&e, kRowHeaderSize);
  for (KeyEntry& e : sortKeys_) Bind(&e, -1);
}

// After a column was appended: columns keep their places, so only the
// entries that named no column yet can change.
void TableStore::BindUnbound() {
  for (KeyEntry& e : keys_)
    if (e.columnIndex < 0) Bind(&e, kRowHeaderSize);
  for (KeyEntry& e : sortKeys_)
    if (e.columnIndex < 0) Bind(&e, -1);
}

int TableStore::CompareByKeys(const RowRecord* a, const RowRecord* b,
                              const std::vector<KeyEntry>& keys) const {
  for (const KeyEntry& k : keys) {
    if (!cols_.Valid(k.columnIndex)) continue;  // not found: skipped
    int c = cols_.CompareValues(a, b, k.columnIndex);
    if (c != 0) return c * k.direction;
  }
  return 0;
}

// ---- the operations, in interface order ----

int TableStore::SortKeyValueChanged() {
  for (const RowRecord* r : visible_) {
    if (r->status != kStatusUpdated) continue;
    const RowRecord* org = Original(r);
    if (!org) continue;
    for (int c = 0; c < cols_.Count(); ++c) {
      if (cols_.CompareValues(r, org, c) == 0) continue;
      for (const KeyEntry& k : sortKeys_)
        if (CompareText(k.name, cols_[c].id) == 0) return 1;
    }
  }
  return 0;
}

uint64_t TableStore::RowHandle(int row) {
  return reinterpret_cast<uintptr_t>(At(visible_, row));
}

int TableStore::RowOfHandle(uint64_t handle) {
  if (handle == 0) return -1;
  for (int i = 0; i < Count(visible_); ++i)
    if (reinterpret_cast<uintptr_t>(visible_[i]) == handle) return i;
  return -1;
}

int TableStore::ColumnIndex(TextRef name) { return cols_.Find(name); }

int TableStore::FindIn(const RowVector& list, int column, TextRef text) const {
  if (!cols_.Valid(column)) return -1;
  std::u16string value;
  for (int i = 0; i < Count(list); ++i) {
    value.clear();
    cols_.AppendValueText(list[i], column, &value);
    if (CompareText(value, text) == 0) return i;
  }
  return -1;
}

int TableStore::FindRow(RowList list, int column, TextRef text) {
  return FindIn(Rows(list), column, text);
}

int TableStore::Sort() {
  if (sortKeys_.empty() || visible_.empty()) return 0;
  // The row headers are read ahead: after an earlier sort the list order
  // is far from the memory order.
  constexpr int kAhead = 16;
  for (int i = Count(visible_) - 1; i >= 0; --i) {
    if (i >= kAhead) __builtin_prefetch(visible_[i - kAhead]);
    if (IsSubtotal(visible_[i])) DeleteRow(RowList::kVisible, i, true);
  }
  std::vector<SortKeySpec> keys;
  for (const KeyEntry& k : sortKeys_) keys.push_back({k.columnIndex, k.direction});
  SortRows(cols_, keys, &visible_);
  aggregates_.Truncate(0);
  return 1;
}

int TableStore::RemoveSubtotalRows() {
  int n = 0;
  auto end = std::remove_if(visible_.begin(), visible_.end(), [&](RowRecord* r) {
    if (!IsSubtotal(r)) return false;
    Discard(r);
    ++n;
    return true;
  });
  visible_.erase(end, visible_.end());
  if (n) aggregates_.Truncate(0);
  return n;
}

int TableStore::ClearRows() {
  int n = Count(visible_) + Count(filtered_);
  visible_.clear();
  filtered_.clear();
  side_.clear();
  sideHoles_ = 0;
  links_.clear();
  freeLinks_.clear();
  aggregates_.Clear();
  arena_.Reset(cols_.RowSize());
  return n;
}

int TableStore::ClearAll() {
  ClearRows();
  cols_.Clear();
  keys_.clear();
  BindAll();  // the sort keys name no column now
  return 1;
}

int TableStore::RowLevel(int row) {
  RowRecord* r = At(visible_, row);
  return r ? r->level : 0;
}

// A user status of "inserted" or "deleted" shows through the system status
// of rows that could take it.
int TableStore::CombinedStatusOf(const RowRecord* r, bool visible) const {
  const int s = r->status, u = r->userStatus;
  if (u == kStatusInserted)
    return (s == kStatusNormal || s == kStatusUpdated) ? kStatusInserted : s;
  if (u == kStatusDeleted) {
    bool takes = s == kStatusNormal || s == kStatusInserted || (visible && s == kStatusUpdated);
    return takes ? kStatusDeleted : s;
  }
  return s;
}

int TableStore::CombinedStatus(RowList list, int row) {
  RowRecord* r = At(Rows(list), row);
  return r ? CombinedStatusOf(r, list == RowList::kVisible) : 0;
}

int TableStore::SysStatus(RowList list, int row) {
  RowRecord* r = At(Rows(list), row);
  return r ? r->status : 0;
}

int TableStore::UserStatus(RowList list, int row) {
  RowRecord* r = At(Rows(list), row);
  return r ? r->userStatus : 0;
}

int TableStore::RowMark(int row) {
  RowRecord* r = At(visible_, row);
  return r ? r->mark : 0;
}

int TableStore::SetRowMark(int row, int mark) {
  RowRecord* r = At(visible_, row);
  if (!r || r->mark == static_cast<int16_t>(mark)) return 0;
  r->mark = static_cast<int16_t>(mark);
  if (r->mark != 0) anyMark_ = true;
  return 1;
}

int TableStore::ResetStatus() {
  for (RowRecord* r : side_) {
    if (!r) continue;
    if (r->link && links_[r->link - 1].copy == r) ReleaseLink(links_[r->link - 1].live);
    arena_.Free(r);
  }
  side_.clear();
  sideHoles_ = 0;
  int changed = 0;
  auto reset = [&](RowVector& list, bool count) {
    auto end = std::remove_if(list.begin(), list.end(), [&](RowRecord* r) {
      if (r->status == kStatusSubtotal) return false;
      if (r->status == kStatusDeleted) {
        Discard(r);
        if (count) ++changed;
        return true;
      }
      if (r->status == kStatusInserted || r->status == kStatusUpdated) {
        r->status = kStatusNormal;
        if (count) ++changed;
      }
      return false;
    });
    list.erase(end, list.end());
  };
  const size_t before = visible_.size();
  reset(visible_, true);
  reset(filtered_, false);
  if (visible_.size() != before) aggregates_.Truncate(0);
  return changed;
}

int TableStore::ResetUserStatus() {
  for (RowRecord* r : visible_) r->userStatus = 0;
  for (RowRecord* r : filtered_) r->userStatus = 0;
  return 0;
}

int TableStore::MarkAll() {
  if (!visible_.empty()) anyMark_ = true;
  int n = 0;
  for (RowRecord* r : visible_)
    if (r->mark != 1) {
      r->mark = 1;
      ++n;
    }
  return n;
}

int TableStore::MarkRows(int first, int last) {
  if (first <= last && last >= 0 && !visible_.empty()) anyMark_ = true;
  int n = 0;
  for (int i = std::max(first, 0); i <= last && i < Count(visible_); ++i)
    if (visible_[i]->mark == 0) {
      visible_[i]->mark = 1;
      ++n;
    }
  return n;
}

int TableStore::ClearAllMark() {
  if (!anyMark_) return 0;
  // Only the mark 1 of visible rows is cleared; any other mark stays.
  int n = 0;
  bool left = false;
  for (RowRecord* r : visible_) {
    if (r->mark == 1) {
      r->mark = 0;
      ++n;
    }
    left |= r->mark != 0;
  }
  // Rows that can come back into view keep theirs: filtered-out rows,
  // deleted rows held apart and the copies an undo restores.
  for (const RowRecord* r : filtered_) left |= r->mark != 0;
  for (const RowRecord* r : side_) left |= r && r->mark != 0;
  anyMark_ = left;
  return n;
}

int TableStore::CanEditRow(const RowRecord* r, int column) const {
  if (!r || !cols_.Valid(column) || cols_[column].IsConstant()) return 0;
  if (r->status == kStatusSubtotal) return 0;
  if (cols_[column].IsKeyLike()) return r->status == kStatusInserted ? 1 : 0;
  return r->status != kStatusDeleted ? 1 : 0;
}

int TableStore::CanEdit(RowList list, int row, int column) {
  return CanEditRow(At(Rows(list), row), column);
}

int TableStore::SetUserStatus(RowList list, int row, int status) {
  RowRecord* r = At(Rows(list), row);
  if (!r) return 0;
  r->userStatus = static_cast<int16_t>(status);
  return 1;
}

int TableStore::AddConstColumn(const Text& name, const Text& value) {
  if (HoldsRows()) return -1;
  int index = cols_.AddConstant(name, value);
  aggregates_.Clear();
  arena_.Reset(cols_.RowSize());
  return index;
}

int TableStore::AddColumn(const Text& name, int type, int prop, int size, int dec) {
  if (HoldsRows()) return -1;
  int index = cols_.Add(name, type, prop, size, dec);
  if (index < 0) return -1;
  aggregates_.Clear();
  arena_.Reset(cols_.RowSize());
  BindUnbound();
  return index;
}

int TableStore::CountColumn() { return cols_.Count(); }

int TableStore::GetColumn(int column, Text* name, int* type, int* prop,
                          int* size, int* dec) {
  if (!cols_.Valid(column)) return 0;
  const ColumnInfo& c = cols_[column];
  if (name) *name = c.id;
  if (type) *type = c.type;
  if (prop) *prop = c.prop;
  if (size) *size = c.size;
  if (dec) *dec = c.dec;
  return 1;
}

void TableStore::ClearKeys() { keys_.clear(); }
void TableStore::ClearSortKeys() { sortKeys_.clear(); }

int TableStore::AddKey(const Text& name, int factor) {
  KeyEntry e;
  e.name = name;
  e.direction = factor;
  Bind(&e, kRowHeaderSize);
  keys_.push_back(std::move(e));
  return static_cast<int>(keys_.size()) - 1;
}

int TableStore::AddSortKey(const Text& name, int direction) {
  KeyEntry e;
  e.name = name;
  e.direction = direction;
  Bind(&e, -1);
  sortKeys_.push_back(std::move(e));
  return static_cast<int>(sortKeys_.size()) - 1;
}

int TableStore::CountKey() { return static_cast<int>(keys_.size()); }
int TableStore::CountSortKey() { return static_cast<int>(sortKeys_.size()); }

int TableStore::GetKey(int index, Text* name, int* factor) {
  if (index < 0 || index >= CountKey()) return 0;
  if (name) *name = keys_[index].name;
  if (factor) *factor = keys_[index].direction;
  return 1;
}

int TableStore::GetSortKey(int index, Text* name, int* direction) {
  if (index < 0 || index >= CountSortKey()) return 0;
  if (name) *name = sortKeys_[index].name;
  if (direction) *direction = sortKeys_[index].direction;
  return 1;
}

int TableStore::CountRow() { return Count(visible_); }
int TableStore::CountFiltered() { return Count(filtered_); }

int TableStore::CountReal(int first, int end) {
  const size_t from = static_cast<size_t>(std::max(first, 0));
  const size_t to = static_cast<size_t>(std::max(std::min(end, Count(visible_)), 0));
  if (from >= to) return 0;
  int n = 0;
  if (const uint8_t* f = aggregates_.UseFlags(visible_)) {
    for (size_t i = from; i < to; ++i) n += f[i];
    return n;
  }
  for (size_t i = from; i < to; ++i)
    if (visible_[i]->level == 0 && visible_[i]->status != kStatusDeleted) ++n;
  return n;
}

int TableStore::ReadValue(const RowRecord* r, int column, Variant* out) const {
  if (!r) {
    out->Clear();
    return 0;
  }
  return cols_.ValueVariant(r, column, out) ? 1 : 0;
}

int TableStore::ReadString(const RowRecord* r, int column, Text* out) const {
  if (!r || !cols_.Valid(column)) {
    out->SetNull();
    return 0;
  }
  *out = cols_.ValueText(r, column);
  return 1;
}

int TableStore::ConstValue(int column, Variant* out) {
  if (!cols_.Valid(column)) {
    out->Clear();
    return 0;
  }
  // A constant column needs no row: its value is its text.
  if (cols_[column].IsConstant()) {
    *out = Variant::Str(Text(cols_.Constant(column).view()));
    return 1;
  }
  if (ReadValue(At(visible_, 0), column, out)) return 1;
  return ReadValue(At(filtered_, 0), column, out);
}

int TableStore::ConstString(int column, Text* out) {
  if (cols_.Valid(column) && cols_[column].IsConstant()) {
    *out = cols_.Constant(column);
    return 1;
  }
  if (ReadString(At(visible_, 0), column, out)) return 1;
  return ReadString(At(filtered_, 0), column, out);
}

int TableStore::Value(RowList list, int row, int column, Variant* out) {
  return ReadValue(At(Rows(list), row), column, out);
}

int TableStore::String(RowList list, int row, int column, Text* out) {
  return ReadString(At(Rows(list), row), column, out);
}

const RowRecord* TableStore::AsLoaded(const RowRecord* r) const {
  const RowRecord* org = r ? Original(r) : nullptr;
  return org ? org : r;
}

int TableStore::OrgValue(RowList list, int row, int column, Variant* out) {
  return ReadValue(AsLoaded(At(Rows(list), row)), column, out);
}

int TableStore::OrgString(RowList list, int row, int column, Text* out) {
  return ReadString(AsLoaded(At(Rows(list), row)), column, out);
}

int TableStore::Sum(int column, Variant* out, int first, int end) {
  out->Clear();
  if (!cols_.Valid(column)) return 0;
  const ColumnInfo& c = cols_[column];
  if (c.IsConstant()) {
    *out = Variant::Str(Text(u""));
    return 0;
  }
  if (!AggregateCache::Holds(c.type) || !c.HasStorage()) {
    *out = Variant::Str(Text(u""));
    return 1;
  }
  uint32_t sum32 = 0;
  uint64_t sum64 = 0;
  double sum = 0.0;
  const size_t from = static_cast<size_t>(std::max(first, 0));
  const size_t to = static_cast<size_t>(std::max(std::min(end, Count(visible_)), 0));
  if (const AggregateCache::Column* cached = aggregates_.Use(cols_, column, visible_)) {
    const uint8_t* f = aggregates_.flags();
    // A row that does not take part adds 0: the running sum is never -0,
    // so adding +0.0 leaves it as it is.
    switch (c.type) {
      case kTypeInt: {
        const int32_t* v = cached->ints.data();
        for (size_t i = from; i < to; ++i)
          sum32 += f[i] ? static_cast<uint32_t>(v[i]) : 0u;
        break;
      }
      case kTypeBigint: {
        const int64_t* v = cached->bigs.data();
        for (size_t i = from; i < to; ++i)
          sum64 += f[i] ? static_cast<uint64_t>(v[i]) : uint64_t{0};
        break;
      }
      default: {
        const double* v = cached->reals.data();
        for (size_t i = from; i < to; ++i) sum += f[i] ? v[i] : 0.0;
        break;
      }
    }
  } else {
    for (size_t i = from; i < to; ++i) {
      const RowRecord* r = visible_[i];
      if (r->level != 0 || r->status == kStatusDeleted) continue;
      switch (c.type) {
        case kTypeInt: sum32 += static_cast<uint32_t>(cols_.ValueInt32(r, column)); break;
        case kTypeBigint: sum64 += static_cast<uint64_t>(cols_.ValueInt64(r, column)); break;
        case kTypeDecimal: sum += cols_.ValueDouble(r, column); break;
      }
    }
  }
  switch (c.type) {
    case kTypeInt: *out = Variant::I4(static_cast<int32_t>(sum32)); break;
    case kTypeBigint: *out = Variant::I8(static_cast<int64_t>(sum64)); break;
    default: *out = Variant::R8(RoundToDecimals(sum, c.dec)); break;
  }
  return 1;
}

namespace {

// The running value starts at entry `first` whatever its flag; a later
// entry that takes part replaces it when better (so NaN is never taken,
// and a NaN start stays).
template <typename T, typename Better>
T ExtremeOf(const T* v, const uint8_t* f, size_t first, size_t end, Better better) {
  T best = v[first];
  for (size_t i = first + 1; i < end; ++i)
    if (f[i] && better(v[i], best)) best = v[i];
  return best;
}

}  // namespace

template <typename Better>
int TableStore::Extreme(int column, Variant* out, int first, int end,
                        Better better) {
  out->Clear();
  if (!cols_.Valid(column)) return 0;
  const ColumnInfo& c = cols_[column];
  if (c.IsConstant()) {
    *out = Variant::Str(Text(cols_.Constant(column).view()));
    return 1;
  }
  first = std::max(first, 0);
  const RowRecord* best = At(visible_, first);
  if (!best) {
    if (c.type == kTypeDecimal) *out = Variant::R8(0.0);
    else if (c.type == kTypeInt || c.type == kTypeBigint) *out = Variant::I4(0);
    else *out = Variant::Str(Text(u""));
    return 1;
  }
  const size_t from = static_cast<size_t>(first);
  const size_t to = std::max(from + 1, static_cast<size_t>(std::min(end, Count(visible_))));
  const AggregateCache::Column* cached =
      AggregateCache::Holds(c.type) && c.HasStorage()
          ? aggregates_.Use(cols_, column, visible_)
          : nullptr;
  if (cached) {
    const uint8_t* f = aggregates_.flags();
    switch (c.type) {
      case kTypeInt:
        *out = Variant::I4(ExtremeOf(cached->ints.data(), f, from, to, better));
        break;
      case kTypeBigint:
        *out = Variant::I8(ExtremeOf(cached->bigs.data(), f, from, to, better));
        break;
      default:
        *out = Variant::R8(ExtremeOf(cached->reals.data(), f, from, to, better));
        break;
    }
    return 1;
  }
  for (int i = first + 1; i < end && i < Count(visible_); ++i) {
    const RowRecord* r = visible_[i];
    if (r->level != 0 || r->status == kStatusDeleted) continue;
    if (better(cols_.CompareValues(r, best, column), 0)) best = r;
  }
  cols_.ValueVariant(best, column, out);
  return 1;
}

int TableStore::Max(int column, Variant* out, int first, int end) {
  return Extreme(column, out, first, end, [](auto a, auto b) { return a > b; });
}

int TableStore::Min(int column, Variant* out, int first, int end) {
  return Extreme(column, out, first, end, [](auto a, auto b) { return a < b; });
}

int TableStore::ConstRefusal(int column, bool check, int notConstantCode) const {
  if (!cols_.Valid(column)) return kBadColumn;
  if (!cols_[column].IsConstant()) return notConstantCode;
  if (check) {
    auto loaded = [](const RowRecord* r) {
      return r->status != kStatusInserted && r->status != kStatusSubtotal;
    };
    if (std::any_of(visible_.begin(), visible_.end(), loaded) ||
        std::any_of(filtered_.begin(), filtered_.end(), loaded))
      return kKeyLocked;
  }
  return 0;
}

int TableStore::SetConstText(int column, TextRef value, bool check,
                             bool compare, int notConstantCode) {
  if (int refused = ConstRefusal(column, check, notConstantCode)) return refused;
  if (compare && CompareText(cols_.Constant(column), value) == 0) return kEqual;
  cols_.SetConstant(column, value.empty() ? Text() : value.ToText());
  return kChanged;
}

int TableStore::SetConstValue(int column, const Variant& v, bool check) {
  char buf[24];
  switch (v.vt) {
    case VT_I2:
    case VT_I4:
    case VT_I8: {
      int64_t x = v.vt == VT_I2 ? v.iVal : v.vt == VT_I4 ? v.lVal : v.llVal;
      std::u16string digits = Widen(std::string_view(buf, FormatInt64(x, buf)));
      return SetConstText(column, digits, check, true, kNotConstant);
    }
    case VT_R4:
    case VT_R8: {
      double d = v.vt == VT_R4 ? v.fltVal : v.dblVal;
      return SetConstText(column, DecimalText(d), check, false, kNotConstant);
    }
    case VT_BSTR:
      return SetConstText(column, v.bstrVal, check, true, kNotConstant);
    default:
      // Nothing is taken from other types, but the column and the check
      // still decide the result.
      if (int refused = ConstRefusal(column, check, kNotConstant)) return refused;
      return kChanged;
  }
}

int TableStore::SetConstString(int column, TextRef text, bool check) {
  return SetConstText(column, text, check, true, kNotConstant);
}

template <typename Set>
int TableStore::Edit(RowVector& list, int row, int column, bool track, Set set) {
  if (!cols_.Valid(column)) return kBadColumn;
  if (cols_[column].IsConstant()) return kConstColumn;
  RowRecord* r = At(list, row);
  if (!r) return kBadRow;
  int result = EditRow(r, column, track, set);
  RowChanged(list, row);
  return result;
}

template <typename Set>
int TableStore::EditRow(RowRecord* r, int column, bool track, Set set) {
  if (!track) return set(r);
  if (r->status == kStatusSubtotal) return kSubtotalRow;
  if (cols_[column].IsKeyLike() && r->status != kStatusInserted) return kKeyLocked;
  switch (r->status) {
    case kStatusNormal: {
      // The copy is taken before the write and kept only when the value
      // really changed.
      RowRecord* copy = arena_.Copy(r);
      int result = set(r);
      if (cols_.CompareValues(r, copy, column) != 0) {
        AttachOriginal(r, copy);
        r->status = kStatusUpdated;
      } else {
        arena_.Free(copy);
      }
      return result;
    }
    case kStatusUpdated: {
      // Whatever the write did, a row whose values are back to those of
      // its original copy is normal again.
      int result = set(r);
      RowRecord* org = Original(r);
      if (org && cols_.RowsEqual(r, org)) {
        arena_.Free(DetachOriginal(r));
        r->status = kStatusNormal;
      }
      return result;
    }
    case kStatusInserted:
      return set(r);
    default:
      return kNotAccepted;
  }
}

int TableStore::SetValue(RowList list, int row, int column, const Variant& v, bool track) {
  return Edit(Rows(list), row, column, track, [&](RowRecord* r) {
    return cols_.SetValueVariant(r, column, v);
  });
}

int TableStore::SetString(RowList list, int row, int column, TextRef text, bool track) {
  return Edit(Rows(list), row, column, track, [&](RowRecord* r) {
    return cols_.SetValueText(r, column, text);
  });
}

int TableStore::SetCodePageString(int row, int column, int codePage,
                                  CodePageBytes bytes, bool track) {
  return Edit(visible_, row, column, track, [&](RowRecord* r) {
    return cols_.SetValueCodePageText(r, column, codePage, bytes);
  });
}

int TableStore::EditLimited(RowVector& list, int row, int column, int codePage,
                            TextRef text, bool track) {
  std::string bytes;
  if (cols_.Valid(column) && !text.IsNull()) {
    const ColumnInfo& c = cols_[column];
    std::u16string_view v = text.view();
    size_t budget = static_cast<size_t>(c.size);
    if (!v.empty() && v[0] == u'-') ++budget;
    if (c.type == kTypeDecimal && v.find(u'.') != v.npos) ++budget;
    bytes = LongestFittingPrefix(codePage, v, budget);
  }
  CodePageBytes arg = text.IsNull() ? CodePageBytes() : CodePageBytes(bytes);
  return Edit(list, row, column, track, [&](RowRecord* r) {
    return cols_.SetValueCodePageText(r, column, codePage, arg);
  });
}

std::string TableStore::LongestFittingPrefix(int codePage, std::u16string_view v,
                                             size_t budget) {
  std::string whole = Utf16ToCodePage(codePage, v);
  if (whole.size() <= budget) return whole;
  // The encoded length grows with the prefix: search the longest that fits,
  // never splitting a surrogate pair.
  size_t lo = 0, hi = v.size();
  std::string best;
  while (lo < hi) {
    size_t mid = (lo + hi + 1) / 2;
    size_t cut = mid;
    if (cut < v.size() && cut > 0 && v[cut] >= 0xDC00 && v[cut] <= 0xDFFF &&
        v[cut - 1] >= 0xD800 && v[cut - 1] <= 0xDBFF)
      --cut;
    std::string enc = Utf16ToCodePage(codePage, v.substr(0, cut));
    if (enc.size() <= budget) {
      lo = mid;
      best = std::move(enc);
    } else {
      hi = mid - 1;
    }
  }
  return best;
}

int TableStore::SetStringLimited(RowList list, int row, int column, int codePage,
                                 TextRef text, bool track) {
  return EditLimited(Rows(list), row, column, codePage, text, track);
}

int TableStore::SetConstCodePageString(int column, int codePage,
                                       CodePageBytes bytes, bool check) {
  std::u16string text = CodePageToUtf16(codePage, bytes);
  if (text.size() > kMaxConstUnits) text.resize(kMaxConstUnits);
  return SetConstText(column, text, check, true, kConstColumn);
}

int TableStore::AppendCodePageRow(int codePage, CodePageBytes line, int status,
                                  int level) {
  return InsertCodePageRow(Count(visible_), codePage, line, status, level);
}

TableStore::LinesAppended TableStore::AppendCodePageLines(int codePage,
                                                        std::string_view bytes) {
  LinesAppended done;
  const CodePageDecoder page(codePage);  // resolved once for all the lines
  if (page.leadBytes() != nullptr || bytes.empty()) return done;
  codePage = page.codePage();
  const bool asciiPage = page.asciiCompatible();
  // Field k goes to the k-th column that is not constant (ReadRowFields);
  // -1 for one without storage.
  try {
    lineTargets_.clear();
    for (int c = 0; c < cols_.Count(); ++c)
      if (!cols_[c].IsConstant()) lineTargets_.push_back(cols_[c].HasStorage() ? c : -1);
    if (!lineScanner_) lineScanner_ = std::make_unique<DataLineScanner>();
  } catch (const std::bad_alloc&) {
    done.refusal = kNoRowMemory;
    return done;
  }
  DataLineScanner& scanner = *lineScanner_;
  scanner.Start(bytes.data(), bytes.size(), lineTargets_.size());
  for (;;) {
    try {
      if (scanner.ReadLine() != DataLineScanner::kLine) break;
    } catch (const std::bad_alloc&) {
      done.refusal = kNoRowMemory;
      break;
    }
    RowRecord* r;
    const int at = InsertRow(Count(visible_), kStatusNormal, 0, &r);
    if (at < 0) {
      done.refusal = at;
      return done;
    }
    bool nul = false;
    for (size_t k = 0; k < scanner.fieldCount(); ++k) {
      const int column = lineTargets_[k];
      const std::string_view f = scanner.field(k);
      if (column >= 0 && !f.empty())
        nul |= cols_.FillCodePageField(r, column, codePage, asciiPage, f) == kHoldsNul;
    }
    if (nul) {
      done.refusal = DropNewRow(at);
      return done;
    }
    done.consumed = scanner.position();
  }
  return done;
}

int TableStore::AppendTextRow(TextRef line, int status, int level) {
  return InsertTextRow(Count(visible_), line, status, level);
}

int TableStore::DeleteFrom(RowVector& list, int row, bool removeFromView) {
  RowRecord* r = At(list, row);
  if (!r) return 0;
  switch (r->status) {
    case kStatusUpdated:
      if (Original(r)) {
        if (!removeFromView) {
          RestoreOriginal(r);  // values and header as loaded
          r->status = kStatusDeleted;
          RowChanged(list, row);
          return 1;
        }
        // The copy, already in the side list, becomes the deleted row.
        RowRecord* copy = ReleaseLink(r);
        copy->status = kStatusDeleted;
        list.erase(list.begin() + row);
        RowsMoved(list, row);
        arena_.Free(r);
        return 1;
      }
      [[fallthrough]];
    case kStatusNormal:
      r->status = kStatusDeleted;
      if (removeFromView) {
        list.erase(list.begin() + row);
        RowsMoved(list, row);
        side_.push_back(r);
      } else {
        RowChanged(list, row);
      }
      return 1;
    case kStatusInserted:
    case kStatusSubtotal:
      list.erase(list.begin() + row);
      RowsMoved(list, row);
      Discard(r);
      return 1;
    default:
      return 0;
  }
}

int TableStore::DeleteRow(RowList list, int row, bool removeFromView) {
  return DeleteFrom(Rows(list), row, removeFromView);
}

int TableStore::DeleteAllIn(RowList list, bool removeFromView) {
  RowVector& rows = Rows(list);
  int n = 0;
  for (int i = Count(rows) - 1; i >= 0; --i) n += DeleteFrom(rows, i, removeFromView);
  return n;
}

int TableStore::DeleteAll(bool removeFromView) {
  DeleteAllIn(RowList::kFiltered, removeFromView);
  return DeleteAllIn(RowList::kVisible, removeFromView);
}

int TableStore::DeleteMarked(bool removeFromView) {
  int n = 0;
  for (int i = Count(visible_) - 1; i >= 0; --i)
    if (visible_[i]->mark != 0) n += DeleteFrom(visible_, i, removeFromView);
  return n;
}

int TableStore::MoveDeletedToSide(RowVector& list) {
  int n = 0;
  for (int i = Count(list) - 1; i >= 0; --i)
    if (list[i]->status == kStatusDeleted) {
      side_.push_back(list[i]);
      list[i] = nullptr;
      RowsMoved(list, i);
      ++n;
    }
  list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
  return n;
}

int TableStore::HideDeletedRows() {
  int n = MoveDeletedToSide(visible_);
  MoveDeletedToSide(filtered_);
  return n;
}

int TableStore::ShowDeletedRows() {
  int n = 0;
  for (size_t i = side_.size(); i-- > 0;) {
    RowRecord* r = side_[i];
    if (r && r->status == kStatusDeleted) {
      visible_.push_back(r);
      side_[i] = nullptr;
      ++sideHoles_;
      ++n;
    }
  }
  if (n) CompactSide();
  return n;
}

int TableStore::FilterOut(int row) {
  RowRecord* r = At(visible_, row);
  if (!r) return -1;
  visible_.erase(visible_.begin() + row);
  RowsMoved(visible_, row);
  if (IsSubtotal(r)) {
    Discard(r);
    return 0;
  }
  filtered_.push_back(r);
  return Count(filtered_) - 1;
}

int TableStore::FilterOutRows(const std::vector<uint64_t>& handles) {
  if (handles.empty()) return 0;
  std::unordered_set<uint64_t> out(handles.begin(), handles.end());
  std::unordered_set<uint64_t> found;
  found.reserve(handles.size());
  size_t kept = 0, firstGone = visible_.size();
  for (size_t i = 0; i < visible_.size(); ++i) {
    RowRecord* r = visible_[i];
    const uint64_t h = reinterpret_cast<uintptr_t>(r);
    if (out.count(h)) {
      found.insert(h);
      firstGone = std::min(firstGone, i);
    } else {
      visible_[kept++] = r;
    }
  }
  visible_.resize(kept);
  RowsMoved(visible_, static_cast<int>(firstGone));
  int moved = 0;
  for (uint64_t h : handles) {
    if (!found.erase(h)) continue;  // gone meanwhile, or named twice
    RowRecord* r = reinterpret_cast<RowRecord*>(static_cast<uintptr_t>(h));
    ++moved;
    if (IsSubtotal(r)) Discard(r);
    else filtered_.push_back(r);
  }
  return moved;
}

int TableStore::FilterIn(int row) {
  RowRecord* r = At(filtered_, row);
  if (!r) return -1;
  filtered_.erase(filtered_.begin() + row);
  visible_.push_back(r);
  return Count(visible_) - 1;
}

int TableStore::UndoIn(RowVector& list, int row) {
  RowRecord* r = At(list, row);
  if (!r) return 0;
  switch (r->status) {
    case kStatusInserted:
      list.erase(list.begin() + row);
      RowsMoved(list, row);
      Discard(r);
      return 1;
    case kStatusDeleted:
    case kStatusUpdated:
      if (Original(r)) RestoreOriginal(r);
      r->status = kStatusNormal;
      RowChanged(list, row);
      return 1;
    case kStatusSubtotal:
      return 1;
    default:
      return 0;
  }
}

int TableStore::Undo(RowList list, int row) { return UndoIn(Rows(list), row); }

int TableStore::UndoAll() {
  int n = 0;
  for (int i = Count(visible_) - 1; i >= 0; --i) n += UndoIn(visible_, i) != 0;
  for (int i = Count(filtered_) - 1; i >= 0; --i) n += UndoIn(filtered_, i) != 0;
  return n;
}

int TableStore::UndoMarked() {
  int n = 0;
  for (int i = Count(visible_) - 1; i >= 0; --i)
    if (visible_[i]->mark != 0) n += UndoIn(visible_, i) != 0;
  return n;
}

int TableStore::FirstEmptyRequired(int row) {
  const RowRecord* r = At(visible_, row);
  if (!r || r->status == kStatusDeleted || r->status == kStatusSubtotal) return -1;
  for (int c = 0; c < cols_.Count(); ++c) {
    const ColumnInfo& col = cols_[c];
    if (!col.IsRequired()) continue;
    bool empty = !col.HasStorage() || (col.IsText() && cols_.SlotText(r, c).empty());
    if (empty) return c;
  }
  return -1;
}

int TableStore::FindDuplicateIn(const RowVector& list, const RowRecord* row) const {
  for (int i = 0; i < Count(list); ++i)
    if (list[i] != row && CompareByKeys(row, list[i], keys_) == 0) return i;
  return -1;
}

int TableStore::FindDuplicateKey(RowList list, int row) {
  const RowRecord* r = At(visible_, row);
  if (keys_.empty() || !r || r->status == kStatusDeleted ||
      r->status == kStatusSubtotal)
    return -1;
  return FindDuplicateIn(Rows(list), r);
}

}  // namespace tzds
