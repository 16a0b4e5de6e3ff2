#include "exchange/row_block_load.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/column_info.h"
#include "engine/error_codes.h"
#include "largestore/huge_store.h"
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
  std::u16string scratch;  // code-page text that is not ASCII
};

// True when none of the eight bytes has its high bit set or is zero.
bool PlainAscii8(uint64_t x) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  constexpr uint64_t kLow = 0x0101010101010101ull;
  return ((x | ((x - kLow) & ~x)) & kHigh) == 0;
}

uint64_t Load8(const unsigned char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

uint32_t Load4(const unsigned char* p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  return x;
}

// Eight bytes widened to eight units at out.
void Widen8(uint64_t x, char16_t* out) {
#if defined(__SSE2__)
  const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(x)),
                                      _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
#else
  for (int k = 0; k < 8; ++k) out[k] = static_cast<char16_t>((x >> (8 * k)) & 0xFF);
#endif
}

void Widen4(uint32_t x, char16_t* out) {
#if defined(__SSE2__)
  const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(x)), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
#else
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char16_t>((x >> (8 * k)) & 0xFF);
#endif
}

// Plain ASCII bytes (none zero) widened into out, in loads of eight or
// four bytes where the last one overlaps the one before; false, with
// nothing written, when a byte is not plain ASCII.
bool WidenPlainAscii(const unsigned char* in, size_t n, char16_t* out) {
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (!PlainAscii8(Load8(in + i))) return false;
    const uint64_t last = Load8(in + n - 8);
    if (!PlainAscii8(last)) return false;
    for (size_t i = 0; i + 8 < n; i += 8) Widen8(Load8(in + i), out + i);
    Widen8(last, out + n - 8);
    return true;
  }
  if (n >= 4) {
    const uint32_t a = Load4(in), b = Load4(in + n - 4);
    if (!PlainAscii8(uint64_t{a} << 32 | b)) return false;
    Widen4(a, out);
    Widen4(b, out + n - 4);
    return true;
  }
  if (n == 0) return true;
  // One to three bytes: the first, the middle and the last cover them.
  const unsigned char a = in[0], b = in[n / 2], c = in[n - 1];
  if (a - 1u >= 0x7Fu || b - 1u >= 0x7Fu || c - 1u >= 0x7Fu) return false;
  out[0] = a;
  out[n / 2] = b;
  out[n - 1] = c;
  return true;
}

// UTF-8 bytes decoded straight into a slot of `limit` units and its
// terminator, as DecodeUtf8 decodes them (one U+FFFD per maximal bad
// subpart), ending at the first zero byte (the only byte that decodes to
// U+0000) or after `limit` units; a pair that does not fit keeps its
// first unit, as cutting the decoded text would.  A text of plain ASCII
// that fits, the common case, widens in blocks.
void WriteUtf8Slot(char16_t* out, size_t limit, const unsigned char* in, size_t n) {
  const size_t text = n > 0 && in[n - 1] == 0 ? n - 1 : n;  // the usual terminator
  if (text <= limit && WidenPlainAscii(in, text, out)) {
    out[text] = 0;
    return;
  }
  size_t i = 0, o = 0;
  while (o < limit && i < n) {
    if (i + 8 <= n && o + 8 <= limit) {
      const uint64_t x = Load8(in + i);
      if (PlainAscii8(x)) {
        Widen8(x, out + o);
        i += 8;
        o += 8;
        continue;
      }
    }
    const unsigned char b = in[i];
    if (b < 0x80) {
      if (b == 0) break;
      out[o++] = b;
      ++i;
      continue;
    }
    // The three-byte characters of most CJK text (leads E1 to EC, EE, EF
    // take any two trail bytes).
    if (i + 2 < n && ((b >= 0xE1 && b <= 0xEC) || b >= 0xEE) && b <= 0xEF &&
        (in[i + 1] & 0xC0) == 0x80 && (in[i + 2] & 0xC0) == 0x80) {
      out[o++] = static_cast<char16_t>((b & 0x0F) << 12 | (in[i + 1] & 0x3F) << 6 |
                                       (in[i + 2] & 0x3F));
      i += 3;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out[o++] = 0xFFFD;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const unsigned char t = in[i + k];
      if (k == 1 ? (t < lo || t > hi) : (t & 0xC0) != 0x80) break;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (k < len) {
      out[o++] = 0xFFFD;
      i += k;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      if (o == limit) break;
      out[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(cp);
    }
  }
  out[o] = 0;
}

// UTF-16LE text (after its byte order mark, up to its zero unit) copied
// unit by unit, cut to the slot.
void WriteUtf16Slot(char16_t* out, size_t limit, std::string_view cell) {
  const std::string_view bytes = CellTextBytes(cell, CP_UTF16LE);
  const size_t n = std::min(bytes.size() / 2, limit);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
  out[n] = 0;
}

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
    return CellOp::kUtf8;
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
// and a batch's images and cells stay in the first-level cache.
constexpr int kBatchRows = 32;

// The rows of one batch: each image and where its cells lie.
struct Batch {
  int rows = 0;
  RowRecord* images[kBatchRows];
  const char* values[kBatchRows];
  std::vector<uint32_t> bounds;  // kBatchRows x (cell count + 1)
  size_t stride = 0;             // cell count + 1

  explicit Batch(int cellCount)
      : bounds(size_t(kBatchRows) * (size_t(cellCount) + 1)), stride(size_t(cellCount) + 1) {}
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
  FillContext fc{o, {}};
  Batch batch(reader.cellCount());
  for (int k = 0; k < count;) {
    batch.rows = 0;
    for (; k < count && batch.rows < kBatchRows; ++k) batch.Add(images[k], reader.RowView(first + k));
    FillBatch(batch, steps, fc);
  }
}

// Appends the blank images of rows [first, first + count) to the store.
// With `fill` they are filled batch by batch while they are still in the
// cache; without, they are left blank and listed in images[0, count).  A
// row that cannot be added ends the load (kErrBadData, or
// std::bad_alloc); the rows added before it are filled first either way.
int AppendRows(TableStore& memory, const RowBufferReader& reader, int first, int count,
               bool fill, const std::vector<CellStep>& steps, const BlockLoadOptions& o,
               RowRecord** images) {
  FillContext fc{o, {}};
  Batch batch(reader.cellCount());
  int added = 0;
  auto fillAdded = [&] {
    if (fill) {
      FillBatch(batch, steps, fc);
      batch.rows = 0;
    } else {
      FillRows(reader, images, first, added, steps, o);
    }
  };
  try {
    for (; added < count; ++added) {
      RowRecord* image = memory.AppendBlankRow(kStatusNormal);
      if (!image) {
        fillAdded();
        return kErrBadData;
      }
      if (!fill) {
        images[added] = image;
        continue;
      }
      batch.Add(image, reader.RowView(first + added));
      if (batch.rows == kBatchRows) fillAdded();
    }
  } catch (const std::bad_alloc&) {
    fillAdded();
    throw;
  }
  if (fill) fillAdded();
  return 0;
}

// Whether a block's cells may be filled on another thread: only the steps
// that read bytes and write slots (no unprotector, no values converted).
bool FillsOnAnyThread(const std::vector<CellStep>& steps) {
  for (const CellStep& s : steps)
    if (s.op == CellOp::kOther) return false;
  return true;
}

// A large block is filled by two threads, when there are two processors:
// the rows of its first half are appended blank and handed to a helper,
// while this thread appends and fills the second half.  The helper reads
// only the buffer and writes only its rows' images; it is joined before
// anything else touches them.  A helper that cannot start leaves the
// whole block to this thread.
int LoadInMemory(TableStore& memory, const RowBufferReader& reader,
                 const std::vector<CellTarget>& targets, const BlockLoadOptions& o) {
  const std::vector<CellStep> steps = StepsOf(memory.columns(), targets, o);
  const int rows = reader.rowCount();
  memory.ReserveRows(static_cast<size_t>(rows));
  if (rows < kTwoThreadRows || !SeveralProcessors() || !FillsOnAnyThread(steps))
    return AppendRows(memory, reader, 0, rows, true, steps, o, nullptr);

  const int half = rows / 2;
  std::vector<RowRecord*> images(static_cast<size_t>(half));
  if (int rc = AppendRows(memory, reader, 0, half, false, steps, o, images.data())) return rc;
  std::atomic<bool> helperFailed{false};
  std::thread helper;
  try {
    helper = std::thread([&] {
      try {
        FillRows(reader, images.data(), 0, half, steps, o);
      } catch (const std::bad_alloc&) {
        helperFailed = true;
      }
    });
  } catch (const std::system_error&) {
    FillRows(reader, images.data(), 0, half, steps, o);
  }
  int rc;
  try {
    rc = AppendRows(memory, reader, half, rows - half, true, steps, o, nullptr);
  } catch (...) {
    if (helper.joinable()) helper.join();
    throw;
  }
  if (helper.joinable()) helper.join();
  // A helper that ran out of memory leaves its rows to this thread.
  if (helperFailed) FillRows(reader, images.data(), 0, half, steps, o);
  return rc;
}

// The large-table store: each row is filled in one image of the row size
// and handed over whole.
int LoadIntoLargeStore(HugeStore& large, const Columns& cols, const RowBufferReader& reader,
                       const std::vector<CellTarget>& targets, const BlockLoadOptions& o) {
  const std::vector<CellStep> steps = StepsOf(cols, targets, o);
  FillContext fc{o, {}};
  // One batch of images of the row size, handed over after each fill.
  const size_t words = (static_cast<size_t>(cols.RowSize()) + 7) / 8;
  std::vector<uint64_t> images(words * kBatchRows);
  Batch batch(reader.cellCount());
  for (int r = 0; r < reader.rowCount();) {
    std::fill(images.begin(), images.end(), 0);
    batch.rows = 0;
    for (; r < reader.rowCount() && batch.rows < kBatchRows; ++r)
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
