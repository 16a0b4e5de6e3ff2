#ifndef TZDS_EXCHANGE_BINARY_ROWS_WRITER_H_
#define TZDS_EXCHANGE_BINARY_ROWS_WRITER_H_

// Writing a binary row buffer (layout in exchange/binary_rows_format.h)
// from a read-only table source: all rows, or the change set.
//
// The writer reads the source and changes nothing; it calls the source,
// the protector and the embedder only during WriteRowBuffer, and keeps no
// pointer to them or to the options afterwards.  Values are read from row
// images by the layout of engine/column_info.h (text slots are read up to
// their terminator or their slot's end).  On failure *out is emptied.
// Allocation failures are caught and reported (kWriteOutOfMemory).

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/column_info.h"
#include "exchange/binary_rows_format.h"
#include "platform/text.h"

namespace tzds {

// The three row lists of a table store.
enum class SourceList { kVisible, kFiltered, kSide };

struct SourceRow {
  const RowRecord* image = nullptr;   // current values; status, user status
                                      // and mark are in its header
  const RowRecord* loaded = nullptr;  // values as loaded: the original copy
                                      // of an updated row, else the image
  int status = 0;  // as the change set reads it: the combined status for a
                   // visible row, the plain status otherwise
};

// What the writer needs of a table.  Indices are 0-based and in range.
class RowBufferSource {
 public:
  virtual ~RowBufferSource() = default;
  virtual int ColumnCount() const = 0;
  // Columns in store order, constant and ref columns included; offsets
  // and byte lengths as the row images have them.
  virtual const ColumnInfo& Column(int column) const = 0;
  // The value of a constant column.
  virtual std::u16string_view ConstantText(int column) const = 0;
  virtual int RowCount(SourceList list) const = 0;
  virtual SourceRow Row(SourceList list, int index) const = 0;
};

// A clear value handed to the protector.
struct ClearValue {
  int32_t code = 0;  // the column's unprotected buffer code
  int32_t int32 = 0;            // code 2
  int64_t int64 = 0;            // code 13
  std::u16string_view text;     // texts; for decimals the "%15.*f" text
};

// The value protection of listed columns.
class ValueProtector {
 public:
  virtual ~ValueProtector() = default;
  // True when the column (by its store name) is written protected.
  virtual bool Covers(const ColumnInfo& column) = 0;
  // Sets *stored to the bytes the buffer holds for the value, terminator
  // included (an empty result takes no bytes); false when the value
  // cannot be protected, which fails the write with kRowBufferRowRefused.
  virtual bool Protect(const ClearValue& value, std::string* stored) = 0;
};

// The embedding of url contents.
struct UrlContent {
  std::string kind;   // "RTF", a file extension or "NULL" (written as text)
  std::string bytes;  // the content as it is
};

class UrlEmbedder {
 public:
  virtual ~UrlEmbedder() = default;
  // Asked for each url value of a row whose contents may be embedded (the
  // rows the change set writes with embedding on).  Returns 1 with
  // *content set to embed, 0 to write the url column empty, or a negative
  // code that ends the write (kRowBufferWriteFailed or
  // kRowBufferOutOfMemory).
  virtual int Embed(const SourceRow& row, int column, std::u16string_view url,
                    UrlContent* content) = 0;
};

enum class RowSelection {
  kNone,     // columns and constants only
  kAllRows,  // every row but deleted and subtotal rows, kind 2
  kChanges,  // the change set
};

struct RowBufferOptions {
  std::u16string_view tableName;  // the control's display name
  int dataCharset = 0;
  int hostCodePage = 0;
  bool dataHeaderSizes = false;  // text sizes without the terminator
  bool useUpdate = false;        // kChanges: write updates as kind 3
  bool framed = true;
  char letter = kBlockWhole;       // the frame's letter
  ValueProtector* protector = nullptr;  // null: nothing is protected
  UrlEmbedder* embedder = nullptr;      // null: nothing is embedded
};

// Writer failures (besides kRowBufferRowRefused).
constexpr int kRowBufferWriteFailed = -1;
constexpr int kRowBufferOutOfMemory = -100;

// Writes the buffer into *out (replacing it); *rows receives the number
// of rows written.  Returns 0, kRowBufferRowRefused (a value that could not
// be protected, an embedded content above 2^31 - 1 bytes, a buffer that
// would exceed kRowBufferMaxContent), kRowBufferOutOfMemory, or the
// embedder's negative code.
//
// Rows of kChanges, each list visible then filtered-out:
//   1. deleted rows of the side list (status 2), then of the lists: values
//      as loaded, kind 4;
//   2. url mode (useUpdate, or a url column that is neither constant nor
//      ref): updated rows with a changed url (compared ignoring ASCII
//      case) as loaded, kind 4; the other updated rows, kind 3; the
//      changed-url rows again, kind 2 (embedding on);
//      otherwise: every updated row as loaded, kind 4, then current, kind 2;
//   3. inserted rows, kind 2 (embedding on in url mode).
// kAllRows writes every visible then every filtered-out row whose status is
// neither 2 nor 4, kind 2, embedding on.
int WriteRowBuffer(const RowBufferSource& source, RowSelection selection,
                   const RowBufferOptions& options, std::string* out, int32_t* rows);

// The frame for a content of `length` bytes (13 bytes).
std::string RowBufferFrameBytes(char letter, uint64_t length);

}  // namespace tzds

#endif  // TZDS_EXCHANGE_BINARY_ROWS_WRITER_H_
