#ifndef TZDS_ENGINE_STORE_H_
#define TZDS_ENGINE_STORE_H_

// Store is the table interface that every table store offers: the
// in-memory TableStore, the file-backed large-table store and the switch
// between them.  The operations form one fixed, ordered interface; keep the
// order when adding implementations.
//
// Conventions: row and column indices are 0-based; a row index names a
// visible row unless the operation is a "Filtered" one, which takes an index
// into the filtered-out rows.  An index outside its list makes an operation
// do nothing and return its failure value (0, -1 or a negative code).
// Text results replace the caller's Text; Variant results replace the
// caller's Variant.  No operation throws, locks or notifies anyone.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/values.h"
#include "platform/result.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace tzds {

// Result codes of the value and constant setters beyond those of Columns.
constexpr int kBadRow = -3;
constexpr int kKeyLocked = -4;     // key edit of a row that is not inserted;
                                   // checked constant change with loaded rows
constexpr int kNotConstant = -6;
constexpr int kSubtotalRow = -7;
constexpr int kEmptySlot = -9;

// Writer failures.
constexpr int kWriteFailed = -1;
constexpr int kWriteOutOfMemory = -100;

// A page component whose content can be embedded in a url value of a
// change set.  The first method is asked first; the second only when the
// first fails for a reason other than E_OUTOFMEMORY.
class ContentComponent {
 public:
  virtual ~ContentComponent() = default;
  virtual HRESULT GetContent(std::string* bytes) = 0;
  virtual HRESULT GetContentAlternate(std::string* bytes) = 0;
};

// What the code-page change-set writers need of their host: the control's
// own name on the page and the lookup of page components by name.  The
// host side (elements by id on an HTML page, items by name elsewhere) is
// the host site's.
class ComponentLookup {
 public:
  virtual ~ComponentLookup() = default;
  // The component named `name` offering content, or null.
  virtual std::shared_ptr<ContentComponent> FindContentComponent(TextRef name) = 0;
};

struct EmbedContext {
  Text ownName;                          // the control's display name
  ComponentLookup* site = nullptr;       // may be null: files only
  bool fileUploadShareWrite = false;     // open files sharing writers too
};

// Defined by the binary buffer exchange.
struct BinaryWriteContext;

class Store {
 public:
  virtual ~Store() = default;

  virtual void RowSizeChanged(int rowSize) = 0;
  virtual int SortKeyValueChanged() = 0;
  virtual uint64_t RowHandle(int row) = 0;
  virtual int RowOfHandle(uint64_t handle) = 0;
  virtual int ColumnIndex(TextRef name) = 0;
  virtual int FindRow(int column, TextRef text) = 0;
  virtual int FindFilteredRow(int column, TextRef text) = 0;
  virtual int Sort() = 0;
  virtual int RemoveSubtotalRows() = 0;
  virtual int ClearRows() = 0;
  virtual int ClearAll() = 0;
  virtual int RowLevel(int row) = 0;
  virtual int CombinedStatus(int row) = 0;
  virtual int FilteredCombinedStatus(int row) = 0;
  virtual int SysStatus(int row) = 0;
  virtual int FilteredSysStatus(int row) = 0;
  virtual int UserStatus(int row) = 0;
  virtual int FilteredUserStatus(int row) = 0;
  virtual int RowMark(int row) = 0;
  virtual int SetRowMark(int row, int mark) = 0;
  virtual int ResetStatus() = 0;
  virtual int ResetUserStatus() = 0;
  virtual int MarkAll() = 0;
  virtual int MarkRows(int first, int last) = 0;
  virtual int ClearAllMark() = 0;
  virtual int CanEdit(int row, int column) = 0;
  virtual int CanEditFiltered(int row, int column) = 0;
  virtual int SetUserStatus(int row, int status) = 0;
  virtual int SetFilteredUserStatus(int row, int status) = 0;
  virtual int AddConstColumn(const Text& name, const Text& value) = 0;
  virtual int AddColumn(const Text& name, int type, int prop, int size, int dec) = 0;
  virtual int CountColumn() = 0;
  virtual int GetColumn(int column, Text* name, int* type, int* prop, int* size,
                        int* dec) = 0;
  virtual void ClearKeys() = 0;
  virtual void ClearSortKeys() = 0;
  virtual int AddKey(const Text& name, int factor) = 0;
  virtual int AddSortKey(const Text& name, int direction) = 0;
  virtual int CountKey() = 0;
  virtual int CountSortKey() = 0;
  virtual int GetKey(int index, Text* name, int* factor) = 0;
  virtual int GetSortKey(int index, Text* name, int* direction) = 0;
  virtual int CountRow() = 0;
  virtual int CountFiltered() = 0;
  virtual int CountReal(int first, int end) = 0;
  virtual int ConstValue(int column, Variant* out) = 0;
  virtual int ConstString(int column, Text* out) = 0;
  virtual int Value(int row, int column, Variant* out) = 0;
  virtual int String(int row, int column, Text* out) = 0;
  virtual int FilteredValue(int row, int column, Variant* out) = 0;
  virtual int FilteredString(int row, int column, Text* out) = 0;
  virtual int OrgValue(int row, int column, Variant* out) = 0;
  virtual int OrgString(int row, int column, Text* out) = 0;
  virtual int FilteredOrgValue(int row, int column, Variant* out) = 0;
  virtual int FilteredOrgString(int row, int column, Text* out) = 0;
  virtual int Sum(int column, Variant* out, int first, int end) = 0;
  virtual int Max(int column, Variant* out, int first, int end) = 0;
  virtual int Min(int column, Variant* out, int first, int end) = 0;
  virtual int SetConstValue(int column, const Variant& value, bool check) = 0;
  virtual int SetConstString(int column, TextRef text, bool check) = 0;
  virtual int SetValue(int row, int column, const Variant& value, bool track) = 0;
  virtual int SetString(int row, int column, TextRef text, bool track) = 0;
  virtual int SetStringLimited(int row, int column, int codePage, TextRef text,
                               bool track) = 0;
  virtual int SetFilteredValue(int row, int column, const Variant& value,
                               bool track) = 0;
  virtual int SetFilteredString(int row, int column, TextRef text, bool track) = 0;
  virtual int SetFilteredStringLimited(int row, int column, int codePage,
                                       TextRef text, bool track) = 0;
  virtual int SetConstCodePageString(int column, int codePage, CodePageBytes bytes,
                                     bool check) = 0;
  virtual int SetCodePageString(int row, int column, int codePage,
                                CodePageBytes bytes, bool track) = 0;
  virtual int InsertCodePageRow(int row, int codePage, CodePageBytes line,
                                int status, int level) = 0;
  virtual int InsertTextRow(int row, TextRef line, int status, int level) = 0;
  virtual int AppendCodePageRow(int codePage, CodePageBytes line, int status,
                                int level) = 0;
  virtual int AppendTextRow(TextRef line, int status, int level) = 0;
  virtual int DeleteRow(int row, bool removeFromView) = 0;
  virtual int DeleteFilteredRow(int row, bool removeFromView) = 0;
  virtual int DeleteAllVisible(bool removeFromView) = 0;
  virtual int DeleteAllFiltered(bool removeFromView) = 0;
  virtual int DeleteAll(bool removeFromView) = 0;
  virtual int DeleteMarked(bool removeFromView) = 0;
  virtual int HideDeletedRows() = 0;
  virtual int ShowDeletedRows() = 0;
  virtual int FilterOut(int row) = 0;
  virtual int FilterIn(int row) = 0;
  virtual int Undo(int row) = 0;
  virtual int UndoFiltered(int row) = 0;
  virtual int UndoAll() = 0;
  virtual int UndoMarked() = 0;
  virtual int FirstEmptyRequired(int row) = 0;
  virtual int FindDuplicateKey(int row) = 0;
  virtual int FindDuplicateKeyFiltered(int row) = 0;
  virtual int WriteHeader(Text* out) = 0;
  virtual int WriteChanges(std::u16string* text, bool useUpdate) = 0;
  virtual int WriteAllRows(std::u16string* text) = 0;
  virtual int WriteCodePageHeader(int codePage, std::string* buffer) = 0;
  virtual int WriteCodePageChanges(const EmbedContext& host, int codePage,
                                   std::string* buffer, bool useUpdate) = 0;
  virtual int WriteCodePageAllRows(const EmbedContext& host, int codePage,
                                   std::string* buffer) = 0;
  virtual int WriteBinaryHeader(const BinaryWriteContext& context,
                                std::string* buffer) = 0;
  virtual int WriteBinaryChanges(const BinaryWriteContext& context,
                                 std::string* buffer) = 0;
  virtual int WriteBinaryAllRows(const BinaryWriteContext& context,
                                 std::string* buffer) = 0;
  virtual int ChangeLineRow(int line, bool useUpdate) = 0;
  virtual int ExportRows(int first, int count, bool withConstants, Text* out) = 0;
  virtual int WriteDataHeader(Text* out) = 0;
};

}  // namespace tzds

#endif  // TZDS_ENGINE_STORE_H_
