#include "exchange/row_block_load.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/column_info.h"
#include "engine/error_codes.h"
#include "largestore/huge_store.h"
#include "exchange/slot_text.h"
#include "exchange/work_split.h"
#include "platform/code_page.h"

namespace tzds {

namespace {

// Where one buffer cell goes: a store column (or none) and how to read it.
struct CellTarget {
  const RowBufferColumn* column = nullptr;
  int storeColumn = -1;  // -1: not loaded
  bool isProtected = false;
};

// A text slot takes at most `size` units and its terminator.
void WriteTextSlot(RowRecord* row, const ColumnInfo& c, std::u16string_view text) {
  text = text.substr(0, std::min(text.find(u'\0'), static_cast<size_t>(c.size)));
  char16_t* p = reinterpret_cast<char16_t*>(reinterpret_cast<uint8_t*>(row) + c.offset);
  if (!text.empty()) std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
  p[text.size()] = 0;
}

// Plain ASCII bytes widen unit by unit in every code page but UTF-16.
bool WriteAsciiSlot(RowRecord* row, const ColumnInfo& c, std::string_view bytes) {
  size_t n = std::min(bytes.find('\0'), bytes.size());
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  n = std::min(n, static_cast<size_t>(c.size));
  char16_t* p = reinterpret_cast<char16_t*>(reinterpret_cast<uint8_t*>(row) + c.offset);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(bytes[i]);
  p[n] = 0;
  return true;
}

template <typename T>
void WriteNumberSlot(RowRecord* row, const ColumnInfo& c, T value) {
  std::memcpy(reinterpret_cast<uint8_t*>(row) + c.offset, &value, sizeof value);
}

// A value of any type written into a slot by the store column's type.
void WriteVariantSlot(RowRecord* row, const ColumnInfo& c, const Variant& value) {
  Variant v = value;
  switch (c.type) {
    case kTypeInt:
      if (ConvertVariant(&v, VT_I4) == 0) WriteNumberSlot<int32_t>(row, c, v.lVal);
      return;
    case kTypeBigint:
      if (ConvertVariant(&v, VT_I8) == 0) WriteNumberSlot<int64_t>(row, c, v.llVal);
      return;
    case kTypeDecimal:
      if (ConvertVariant(&v, VT_R8) == 0) WriteNumberSlot<double>(row, c, v.dblVal);
      return;
    default:
      if (ConvertVariant(&v, VT_BSTR) == 0) WriteTextSlot(row, c, v.bstrVal.view());
  }
}

// What one load reads the same way for every cell.
struct FillContext {
  const BlockLoadOptions& options;
  const char* readEnd;     // cells may be read up to here (the data area's end)
  std::u16string scratch;  // code-page text that is not ASCII
};

// Text in the host code page: ASCII widens in place, anything else is
// decoded into the load's one scratch text first.
void WriteCodePageSlot(RowRecord* row, const ColumnInfo& c, std::string_view cell,
                       FillContext& fc) {
  if (WriteAsciiSlot(row, c, cell)) return;
  const std::string_view bytes = CellTextBytes(cell, fc.options.dataCharset);
  fc.scratch.clear();
  AppendCodePageAsUtf16(fc.options.hostCodePage, bytes, &fc.scratch);
  WriteTextSlot(row, c, fc.scratch);
}

int32_t Be32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(__builtin_bswap32(v));
}

int64_t Be64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return static_cast<int64_t>(__builtin_bswap64(v));
}

// How a loaded cell is written, decided once per block from the buffer
// code, the store column's type and the text encoding.
enum class CellOp : uint8_t {
  kInt32,     // 4 bytes big-endian (Open checked the length)
  kInt64,     // 8 bytes big-endian
  kDecimal,   // the text of a double
  kUtf8,      // UTF-8 text into a text slot
  kUtf8Wide,  // the same into a slot of kWideSlotUnits or more
  kUtf16,     // UTF-16LE text into a text slot
  kCodePage,  // host code-page text into a text slot
  kOther,     // protected cells and values of another type than the slot's
};

struct CellStep {
  int cell = 0;
  CellOp op = CellOp::kOther;
  uint32_t offset = 0;  // the slot's byte offset in the image
  uint32_t units = 0;   // a text slot's units before its terminator
  const ColumnInfo* column = nullptr;
  const CellTarget* target = nullptr;
};

CellOp OpOf(const CellTarget& t, const ColumnInfo& c, const BlockLoadOptions& o) {
  if (t.isProtected) return CellOp::kOther;
  const int32_t code = t.column->code;
  if (code == kBufferInt) return c.type == kTypeInt ? CellOp::kInt32 : CellOp::kOther;
  if (code == kBufferBigint) return c.type == kTypeBigint ? CellOp::kInt64 : CellOp::kOther;
  if (code == kBufferDecimal) return c.type == kTypeDecimal ? CellOp::kDecimal : CellOp::kOther;
  if (!c.IsText()) return CellOp::kOther;
  if (o.dataCharset == CP_UTF16LE) return CellOp::kUtf16;
  if (o.dataCharset == CP_UTF8 || ResolveCodePage(o.hostCodePage) == CP_UTF8)
    return c.size >= int32_t{kWideSlotUnits} ? CellOp::kUtf8Wide : CellOp::kUtf8;
  return CellOp::kCodePage;
}

std::vector<CellStep> StepsOf(const Columns& cols, const std::vector<CellTarget>& targets,
                              const BlockLoadOptions& o) {
  std::vector<CellStep> steps;
  for (size_t i = 0; i < targets.size(); ++i) {
    const CellTarget& t = targets[i];
    if (t.storeColumn < 0) continue;
    const ColumnInfo& c = cols[t.storeColumn];
    CellStep s;
    s.cell = static_cast<int>(i);
    s.op = OpOf(t, c, o);
    s.offset = static_cast<uint32_t>(c.offset);
    s.units = static_cast<uint32_t>(std::max(c.size, 0));
    s.column = &c;
    s.target = &t;
    steps.push_back(s);
  }
  return steps;
}

// A cell through the general path: protected cells and values converted
// to the slot's type.
void FillOther(RowRecord* row, const CellStep& s, std::string_view cell, FillContext& fc) {
  const BlockLoadOptions& o = fc.options;
  const ColumnInfo& c = *s.column;
  Variant v;
  if (s.target->isProtected) {
    if (!o.unprotector || !o.unprotector->Unprotect(*s.target->column, cell, o.dataCharset, &v))
      return;
  } else if (!CellVariant(*s.target->column, cell, o.dataCharset, o.hostCodePage, &v)) {
    return;
  }
  WriteVariantSlot(row, c, v);
}

// Rows are filled in batches, column by column: one step runs over every
// row of the batch, so its branch and the lengths of its texts repeat,
// and a batch's images and cells stay in the first-level cache.  A batch
// holds up to kBatchRows rows, fewer where their cell bounds or their
// images (large-table loads) would take more than a few pages: its memory
// never grows past that with the width of a table.
constexpr int kBatchRows = 32;
constexpr size_t kBatchBoundBytes = 16 << 10;
constexpr size_t kBatchImageBytes = 256 << 10;

int BatchRows(int cellCount, size_t imageBytes) {
  size_t rows = kBatchBoundBytes / (sizeof(uint32_t) * (size_t(cellCount) + 1));
  if (imageBytes > 0) rows = std::min(rows, kBatchImageBytes / imageBytes);
  return static_cast<int>(std::clamp<size_t>(rows, 1, kBatchRows));
}

// The rows of one batch: each image and where its cells lie.
struct Batch {
  int rows = 0;
  int capacity;
  RowRecord* images[kBatchRows];
  const char* values[kBatchRows];
  std::vector<uint32_t> bounds;  // capacity x (cell count + 1)
  size_t stride;                 // cell count + 1

  // `imageBytes`: the size of the images the batch holds itself, or 0.
  Batch(int cellCount, size_t imageBytes)
      : capacity(BatchRows(cellCount, imageBytes)),
        bounds(size_t(capacity) * (size_t(cellCount) + 1)),
        stride(size_t(cellCount) + 1) {}
  bool full() const { return rows == capacity; }
  void Add(RowRecord* image, const RowBufferRowView& view) {
    images[rows] = image;
    values[rows] = view.values();
    view.CellBounds(bounds.data() + size_t(rows) * stride);
    ++rows;
  }
  std::string_view Cell(int k, int cell) const {
    const uint32_t* b = bounds.data() + size_t(k) * stride + cell;
    return {values[k] + b[0], size_t(b[1] - b[0])};
  }
};

// One step over every row of a batch (empty cells stay as the zeros of a
// blank image).
template <typename Write>
void ForEachCell(const Batch& batch, const CellStep& s, Write write) {
  for (int k = 0; k < batch.rows; ++k) {
    const std::string_view cell = batch.Cell(k, s.cell);
    if (!cell.empty()) write(batch.images[k], reinterpret_cast<uint8_t*>(batch.images[k]) + s.offset, cell);
  }
}

void FillBatch(const Batch& batch, const std::vector<CellStep>& steps, FillContext& fc) {
  for (const CellStep& s : steps) {
    switch (s.op) {
      case CellOp::kInt32:
        ForEachCell(batch, s, [](RowRecord*, uint8_t* slot, std::string_view cell) {
          const int32_t v = Be32(cell.data());
          std::memcpy(slot, &v, sizeof v);
        });
        break;
      case CellOp::kInt64:
        ForEachCell(batch, s, [](RowRecord*, uint8_t* slot, std::string_view cell) {
          const int64_t v = Be64(cell.data());
          std::memcpy(slot, &v, sizeof v);
        });
        break;
      case CellOp::kDecimal:
        ForEachCell(batch, s, [](RowRecord*, uint8_t* slot, std::string_view cell) {
          const double v = CellDecimal(cell);
          std::memcpy(slot, &v, sizeof v);
        });
        break;
      case CellOp::kUtf8:
        ForEachCell(batch, s, [&s](RowRecord*, uint8_t* slot, std::string_view cell) {
          WriteUtf8Slot(reinterpret_cast<char16_t*>(slot), s.units,
                        reinterpret_cast<const unsigned char*>(cell.data()), cell.size());
        });
        break;
      case CellOp::kUtf8Wide:
        // Images are blank; a cell 16 bytes before the data area's end is
        // read in one load.
        ForEachCell(batch, s, [&s, &fc](RowRecord*, uint8_t* slot, std::string_view cell) {
          auto* out = reinterpret_cast<char16_t*>(slot);
          const auto* in = reinterpret_cast<const unsigned char*>(cell.data());
          if (fc.readEnd - cell.data() >= 16)
            WriteUtf8BlankSlot(out, s.units, in, cell.size());
          else
            WriteUtf8Slot(out, s.units, in, cell.size());
        });
        break;
      case CellOp::kUtf16:
        ForEachCell(batch, s, [&s](RowRecord*, uint8_t* slot, std::string_view cell) {
          WriteUtf16Slot(reinterpret_cast<char16_t*>(slot), s.units, cell);
        });
        break;
      case CellOp::kCodePage:
        ForEachCell(batch, s, [&s, &fc](RowRecord* row, uint8_t*, std::string_view cell) {
          WriteCodePageSlot(row, *s.column, cell, fc);
        });
        break;
      case CellOp::kOther:
        ForEachCell(batch, s, [&s, &fc](RowRecord* row, uint8_t*, std::string_view cell) {
          FillOther(row, s, cell, fc);
        });
        break;
    }
  }
}

int AddColumns(StoreSwitch& store, const RowBufferReader& reader, const BlockLoadOptions& o) {
  for (const RowBufferColumn& column : reader.columns()) {
    StoreColumnPlan plan = StoreColumnOf(column, o.dataCharset, o.hostCodePage);
    const Text name(plan.name);
    int rc;
    if (plan.isConstant) {
      Variant v;
      Text value;
      if (!column.IsProtected() &&
          CellVariant(column, column.constant, o.dataCharset, o.hostCodePage, &v) &&
          ConvertVariant(&v, VT_BSTR) == 0)
        value = v.bstrVal;
      rc = store.AddConstColumn(name, value);
    } else {
      rc = store.AddColumn(name, plan.type, plan.prop, plan.size, plan.dec);
      if (rc >= 0 && (plan.prop == kPropKey || plan.prop == kPropSequence)) store.AddKey(name, 1);
    }
    if (rc == -kErrBufferLoad || rc == -kErrStoreFailed) return -rc;
    if (rc < 0) return kErrBadData;
  }
  return 0;
}

std::vector<CellTarget> Targets(StoreSwitch& store, const RowBufferReader& reader,
                                const BlockLoadOptions& o) {
  std::vector<CellTarget> targets(reader.cellCount());
  const Columns& cols = store.memory().columns();
  for (const RowBufferColumn& column : reader.columns()) {
    if (column.cell < 0) continue;
    StoreColumnPlan plan = StoreColumnOf(column, o.dataCharset, o.hostCodePage);
    CellTarget& t = targets[column.cell];
    t.column = &column;
    t.isProtected = plan.isProtected;
    if (!plan.loadsValues) continue;
    int c = cols.Find(Text(plan.name));
    if (c >= 0 && cols[c].HasStorage() && cols[c].prop != kPropRef) t.storeColumn = c;
  }
  return targets;
}

// Fills the images of rows [first, first + count) in batches.
void FillRows(const RowBufferReader& reader, RowRecord* const* images, int first, int count,
              const std::vector<CellStep>& steps, const BlockLoadOptions& o) {
  FillContext fc{o, reader.dataEnd(), {}};
  Batch batch(reader.cellCount(), 0);
  for (int k = 0; k < count;) {
    batch.rows = 0;
    for (; k < count && !batch.full(); ++k) batch.Add(images[k], reader.RowView(first + k));
    FillBatch(batch, steps, fc);
  }
}

// Appends the blank images of rows [first, first + count) to the store a
// batch at a time, each filled while it is still in the cache.  Rows that
// cannot be added for want of memory end the load (kErrNoMemory); the
// rows added before them are filled first.
int AppendRows(TableStore& memory, const RowBufferReader& reader, int first, int count,
               const std::vector<CellStep>& steps, const BlockLoadOptions& o) {
  FillContext fc{o, reader.dataEnd(), {}};
  Batch batch(reader.cellCount(), 0);
  for (int done = 0; done < count;) {
    const size_t want = std::min<size_t>(size_t(batch.capacity), size_t(count - done));
    RowRecord* const* slice = nullptr;
    const size_t added = memory.AppendBlankRows(want, kStatusNormal, &slice);
    batch.rows = 0;
    for (size_t k = 0; k < added; ++k) batch.Add(slice[k], reader.RowView(first + done + int(k)));
    FillBatch(batch, steps, fc);
    if (added < want) return kErrNoMemory;
    done += static_cast<int>(added);
  }
  return 0;
}

// The rows published to the helpers at a time.
constexpr size_t kPublishedRows = 2048;

// Whether a block's cells may be filled on another thread: only the steps
// that read bytes and write slots (no unprotector, no values converted).
bool FillsOnAnyThread(const std::vector<CellStep>& steps) {
  for (const CellStep& s : steps)
    if (s.op == CellOp::kOther) return false;
  return true;
}

// Helpers filling a large block beside this thread: one a processor beyond
// this thread's, at most three.
constexpr int kMaxFillHelpers = 3;

// A large block is filled by several threads where there are several
// processors: the rows of its first part (all but this thread's share) are
// appended blank and published slice by slice; helpers take the published
// slices one at a time, while this thread goes on to append and fill the
// last share.  A helper reads only the buffer and the entries it took, and
// writes only their images; every helper is joined before anything else
// touches them.  When no helper could start, or one ran out of memory,
// this thread fills the published rows again (the same bytes give the same
// images).
int LoadInMemory(TableStore& memory, const RowBufferReader& reader,
                 const std::vector<CellTarget>& targets, const BlockLoadOptions& o) {
  const std::vector<CellStep> steps = StepsOf(memory.columns(), targets, o);
  const int rows = reader.rowCount();
  memory.ReserveRows(static_cast<size_t>(rows));
  if (rows < kTwoThreadRows || !SeveralProcessors() || !FillsOnAnyThread(steps))
    return AppendRows(memory, reader, 0, rows, steps, o);

  // The first part's entries stay where they are: the room for all rows
  // was made above.
  const int helpers = std::min(kMaxFillHelpers, ProcessorCount() - 1);
  const int shared = static_cast<int>(int64_t{rows} * helpers / (helpers + 1));
  RowRecord* const* images = nullptr;
  std::atomic<int> published{0};
  std::atomic<int> taken{0};
  std::atomic<bool> appending{true};
  std::atomic<bool> helperFailed{false};
  auto fillPublished = [&] {
    try {
      for (;;) {
        const bool last = !appending.load(std::memory_order_acquire);
        const int upTo = published.load(std::memory_order_acquire);
        int from = taken.load(std::memory_order_relaxed);
        if (from < upTo) {
          const int to = std::min(upTo, from + static_cast<int>(kPublishedRows));
          if (!taken.compare_exchange_weak(from, to, std::memory_order_relaxed)) continue;
          FillRows(reader, images + from, from, to - from, steps, o);
        } else if (last) {
          return;
        } else {
          std::this_thread::yield();
        }
      }
    } catch (const std::bad_alloc&) {
      helperFailed = true;
    }
  };
  std::vector<std::thread> started;
  try {
    started.reserve(static_cast<size_t>(helpers));
    for (int h = 0; h < helpers; ++h) started.emplace_back(fillPublished);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  auto stopHelpers = [&] {
    appending.store(false, std::memory_order_release);
    for (std::thread& t : started)
      if (t.joinable()) t.join();
  };
  int rc = 0;
  try {
    int added = 0;
    while (added < shared) {
      const size_t want = std::min(kPublishedRows, size_t(shared - added));
      RowRecord* const* slice = nullptr;
      const size_t got = memory.AppendBlankRows(want, kStatusNormal, &slice);
      if (added == 0) images = slice;
      added += static_cast<int>(got);
      published.store(added, std::memory_order_release);
      if (got < want) {
        rc = kErrNoMemory;
        break;
      }
    }
    if (rc == 0) rc = AppendRows(memory, reader, shared, rows - shared, steps, o);
  } catch (...) {
    stopHelpers();
    throw;
  }
  const bool helped = !started.empty();
  stopHelpers();
  if (!helped || helperFailed)
    FillRows(reader, images, 0, published.load(std::memory_order_relaxed), steps, o);
  return rc;
}

// The large-table store: each row is filled in one image of the row size
// and handed over whole.
int LoadIntoLargeStore(HugeStore& large, const Columns& cols, const RowBufferReader& reader,
                       const std::vector<CellTarget>& targets, const BlockLoadOptions& o) {
  const std::vector<CellStep> steps = StepsOf(cols, targets, o);
  FillContext fc{o, reader.dataEnd(), {}};
  // One batch of images of the row size, handed over after each fill.
  const size_t words = (static_cast<size_t>(cols.RowSize()) + 7) / 8;
  Batch batch(reader.cellCount(), 8 * words);
  std::vector<uint64_t> images(words * size_t(batch.capacity));
  for (int r = 0; r < reader.rowCount();) {
    std::fill(images.begin(), images.end(), 0);
    batch.rows = 0;
    for (; r < reader.rowCount() && !batch.full(); ++r)
      batch.Add(reinterpret_cast<RowRecord*>(images.data() + words * size_t(batch.rows)),
                reader.RowView(r));
    FillBatch(batch, steps, fc);
    for (int k = 0; k < batch.rows; ++k) {
      const int at = large.AppendImage(batch.images[k], kStatusNormal, 0);
      if (at == -kErrBufferLoad || at == -kErrStoreFailed) return -at;
      if (at < 0) return kErrStoreFailed;
    }
  }
  return 0;
}

}  // namespace

int LoadBlock(StoreSwitch& store, const RowBufferReader& reader, const BlockLoadOptions& o) {
  try {
    if (o.freshLayout) {
      if (int rc = AddColumns(store, reader, o)) return rc;
    }
    const std::vector<CellTarget> targets = Targets(store, reader, o);
    if (reader.rowCount() == 0) return 0;
    if (store.memory().columns().RowSize() == 0) return kErrBadData;
    // A buffer's empty cells take no bytes but a full slot in a row image:
    // the rows are checked against the budget before one is added.
    if (o.rowsAllowed && !o.rowsAllowed(int64_t{store.CountRow()} + reader.rowCount(),
                                        store.memory().columns().RowSize()))
      return kErrNoMemory;
    if (store.largeTableMode()) {
      auto* large = dynamic_cast<HugeStore*>(store.largeStore());
      if (!large) return kErrStoreFailed;
      return LoadIntoLargeStore(*large, store.memory().columns(), reader, targets, o);
    }
    return LoadInMemory(store.memory(), reader, targets, o);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
}

}  // namespace tzds
