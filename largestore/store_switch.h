#ifndef TZDS_LARGESTORE_STORE_SWITCH_H_
#define TZDS_LARGESTORE_STORE_SWITCH_H_

// StoreSwitch is the one store a data set owns.  It forwards every table
// operation to the store of the current mode; today that is always the
// in-memory TableStore.  The switch owns the stores it forwards to.

#include <memory>

#include "engine/store.h"
#include "engine/table_store.h"

namespace tzds {

class StoreSwitch : public Store {
 public:
  StoreSwitch() : memory_(new TableStore), active_(memory_.get()) {}
  StoreSwitch(const StoreSwitch&) = delete;
  StoreSwitch& operator=(const StoreSwitch&) = delete;

  // The in-memory store, for neighbours that read its columns directly.
  TableStore& memory() { return *memory_; }
  bool largeTableMode() const { return false; }

  void RowSizeChanged(int rowSize) override { active_->RowSizeChanged(rowSize); }
  int SortKeyValueChanged() override { return active_->SortKeyValueChanged(); }
  uint64_t RowHandle(int row) override { return active_->RowHandle(row); }
  int RowOfHandle(uint64_t handle) override { return active_->RowOfHandle(handle); }
  int ColumnIndex(TextRef name) override { return active_->ColumnIndex(name); }
  int FindRow(int column, TextRef text) override { return active_->FindRow(column, text); }
  int FindFilteredRow(int column, TextRef text) override { return active_->FindFilteredRow(column, text); }
  int Sort() override { return active_->Sort(); }
  int RemoveSubtotalRows() override { return active_->RemoveSubtotalRows(); }
  int ClearRows() override { return active_->ClearRows(); }
  int ClearAll() override { return active_->ClearAll(); }
  int RowLevel(int row) override { return active_->RowLevel(row); }
  int CombinedStatus(int row) override { return active_->CombinedStatus(row); }
  int FilteredCombinedStatus(int row) override { return active_->FilteredCombinedStatus(row); }
  int SysStatus(int row) override { return active_->SysStatus(row); }
  int FilteredSysStatus(int row) override { return active_->FilteredSysStatus(row); }
  int UserStatus(int row) override { return active_->UserStatus(row); }
  int FilteredUserStatus(int row) override { return active_->FilteredUserStatus(row); }
  int RowMark(int row) override { return active_->RowMark(row); }
  int SetRowMark(int row, int mark) override { return active_->SetRowMark(row, mark); }
  int ResetStatus() override { return active_->ResetStatus(); }
  int ResetUserStatus() override { return active_->ResetUserStatus(); }
  int MarkAll() override { return active_->MarkAll(); }
  int MarkRows(int first, int last) override { return active_->MarkRows(first, last); }
  int ClearAllMark() override { return active_->ClearAllMark(); }
  int CanEdit(int row, int column) override { return active_->CanEdit(row, column); }
  int CanEditFiltered(int row, int column) override { return active_->CanEditFiltered(row, column); }
  int SetUserStatus(int row, int status) override { return active_->SetUserStatus(row, status); }
  int SetFilteredUserStatus(int row, int status) override { return active_->SetFilteredUserStatus(row, status); }
  int AddConstColumn(const Text& name, const Text& value) override { return active_->AddConstColumn(name, value); }
  int AddColumn(const Text& name, int type, int prop, int size, int dec) override { return active_->AddColumn(name, type, prop, size, dec); }
  int CountColumn() override { return active_->CountColumn(); }
  int GetColumn(int column, Text* name, int* type, int* prop, int* size, int* dec) override { return active_->GetColumn(column, name, type, prop, size, dec); }
  void ClearKeys() override { active_->ClearKeys(); }
  void ClearSortKeys() override { active_->ClearSortKeys(); }
  int AddKey(const Text& name, int factor) override { return active_->AddKey(name, factor); }
  int AddSortKey(const Text& name, int direction) override { return active_->AddSortKey(name, direction); }
  int CountKey() override { return active_->CountKey(); }
  int CountSortKey() override { return active_->CountSortKey(); }
  int GetKey(int index, Text* name, int* factor) override { return active_->GetKey(index, name, factor); }
  int GetSortKey(int index, Text* name, int* direction) override { return active_->GetSortKey(index, name, direction); }
  int CountRow() override { return active_->CountRow(); }
  int CountFiltered() override { return active_->CountFiltered(); }
  int CountReal(int first, int end) override { return active_->CountReal(first, end); }
  int ConstValue(int column, Variant* out) override { return active_->ConstValue(column, out); }
  int ConstString(int column, Text* out) override { return active_->ConstString(column, out); }
  int Value(int row, int column, Variant* out) override { return active_->Value(row, column, out); }
  int String(int row, int column, Text* out) override { return active_->String(row, column, out); }
  int FilteredValue(int row, int column, Variant* out) override { return active_->FilteredValue(row, column, out); }
  int FilteredString(int row, int column, Text* out) override { return active_->FilteredString(row, column, out); }
  int OrgValue(int row, int column, Variant* out) override { return active_->OrgValue(row, column, out); }
  int OrgString(int row, int column, Text* out) override { return active_->OrgString(row, column, out); }
  int FilteredOrgValue(int row, int column, Variant* out) override { return active_->FilteredOrgValue(row, column, out); }
  int FilteredOrgString(int row, int column, Text* out) override { return active_->FilteredOrgString(row, column, out); }
  int Sum(int column, Variant* out, int first, int end) override { return active_->Sum(column, out, first, end); }
  int Max(int column, Variant* out, int first, int end) override { return active_->Max(column, out, first, end); }
  int Min(int column, Variant* out, int first, int end) override { return active_->Min(column, out, first, end); }
  int SetConstValue(int column, const Variant& value, bool check) override { return active_->SetConstValue(column, value, check); }
  int SetConstString(int column, TextRef text, bool check) override { return active_->SetConstString(column, text, check); }
  int SetValue(int row, int column, const Variant& value, bool track) override { return active_->SetValue(row, column, value, track); }
  int SetString(int row, int column, TextRef text, bool track) override { return active_->SetString(row, column, text, track); }
  int SetStringLimited(int row, int column, int codePage, TextRef text, bool track) override { return active_->SetStringLimited(row, column, codePage, text, track); }
  int SetFilteredValue(int row, int column, const Variant& value, bool track) override { return active_->SetFilteredValue(row, column, value, track); }
  int SetFilteredString(int row, int column, TextRef text, bool track) override { return active_->SetFilteredString(row, column, text, track); }
  int SetFilteredStringLimited(int row, int column, int codePage, TextRef text, bool track) override { return active_->SetFilteredStringLimited(row, column, codePage, text, track); }
  int SetConstCodePageString(int column, int codePage, CodePageBytes bytes, bool check) override { return active_->SetConstCodePageString(column, codePage, bytes, check); }
  int SetCodePageString(int row, int column, int codePage, CodePageBytes bytes, bool track) override { return active_->SetCodePageString(row, column, codePage, bytes, track); }
  int InsertCodePageRow(int row, int codePage, CodePageBytes line, int status, int level) override { return active_->InsertCodePageRow(row, codePage, line, status, level); }
  int InsertTextRow(int row, TextRef line, int status, int level) override { return active_->InsertTextRow(row, line, status, level); }
  int AppendCodePageRow(int codePage, CodePageBytes line, int status, int level) override { return active_->AppendCodePageRow(codePage, line, status, level); }
  int AppendTextRow(TextRef line, int status, int level) override { return active_->AppendTextRow(line, status, level); }
  int DeleteRow(int row, bool removeFromView) override { return active_->DeleteRow(row, removeFromView); }
  int DeleteFilteredRow(int row, bool removeFromView) override { return active_->DeleteFilteredRow(row, removeFromView); }
  int DeleteAllVisible(bool removeFromView) override { return active_->DeleteAllVisible(removeFromView); }
  int DeleteAllFiltered(bool removeFromView) override { return active_->DeleteAllFiltered(removeFromView); }
  int DeleteAll(bool removeFromView) override { return active_->DeleteAll(removeFromView); }
  int DeleteMarked(bool removeFromView) override { return active_->DeleteMarked(removeFromView); }
  int HideDeletedRows() override { return active_->HideDeletedRows(); }
  int ShowDeletedRows() override { return active_->ShowDeletedRows(); }
  int FilterOut(int row) override { return active_->FilterOut(row); }
  int FilterIn(int row) override { return active_->FilterIn(row); }
  int Undo(int row) override { return active_->Undo(row); }
  int UndoFiltered(int row) override { return active_->UndoFiltered(row); }
  int UndoAll() override { return active_->UndoAll(); }
  int UndoMarked() override { return active_->UndoMarked(); }
  int FirstEmptyRequired(int row) override { return active_->FirstEmptyRequired(row); }
  int FindDuplicateKey(int row) override { return active_->FindDuplicateKey(row); }
  int FindDuplicateKeyFiltered(int row) override { return active_->FindDuplicateKeyFiltered(row); }
  int WriteHeader(Text* out) override { return active_->WriteHeader(out); }
  int WriteChanges(std::u16string* text, bool useUpdate) override { return active_->WriteChanges(text, useUpdate); }
  int WriteAllRows(std::u16string* text) override { return active_->WriteAllRows(text); }
  int WriteCodePageHeader(int codePage, std::string* buffer) override { return active_->WriteCodePageHeader(codePage, buffer); }
  int WriteCodePageChanges(const EmbedContext& host, int codePage, std::string* buffer, bool useUpdate) override { return active_->WriteCodePageChanges(host, codePage, buffer, useUpdate); }
  int WriteCodePageAllRows(const EmbedContext& host, int codePage, std::string* buffer) override { return active_->WriteCodePageAllRows(host, codePage, buffer); }
  int WriteBinaryHeader(const BinaryWriteContext& context, std::string* buffer) override { return active_->WriteBinaryHeader(context, buffer); }
  int WriteBinaryChanges(const BinaryWriteContext& context, std::string* buffer) override { return active_->WriteBinaryChanges(context, buffer); }
  int WriteBinaryAllRows(const BinaryWriteContext& context, std::string* buffer) override { return active_->WriteBinaryAllRows(context, buffer); }
  int ChangeLineRow(int line, bool useUpdate) override { return active_->ChangeLineRow(line, useUpdate); }
  int ExportRows(int first, int count, bool withConstants, Text* out) override { return active_->ExportRows(first, count, withConstants, out); }
  int WriteDataHeader(Text* out) override { return active_->WriteDataHeader(out); }

 private:
  std::unique_ptr<TableStore> memory_;
  Store* active_;
};

}  // namespace tzds

#endif  // TZDS_LARGESTORE_STORE_SWITCH_H_
