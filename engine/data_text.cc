// The data text format (described in data_text.h): the row reader, the
// header writers, the change-set and all-rows writers (wide and code-page,
// with embedded url contents), the change-line map, the export lines and
// the data header.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "engine/data_text.h"
#include "engine/field_splitter.h"
#include "engine/row_fields.h"
#include "engine/table_store.h"
#include "engine/value_text.h"
#include "platform/code_page.h"
#include "platform/number_text.h"

namespace tzds {

namespace {


const char* TypeWord(int type) {
  switch (type) {
    case kTypeInt: return "INT";
    case kTypeDecimal: return "DECIMAL";
    case kTypeDate: return "DATE";
    case kTypeUrl: return "URL";
    case kTypeBigint: return "BIGINT";
    default: return "STRING";
  }
}

const char* PropWords(int prop) {
  switch (prop) {
    case kPropConstKey: return "KEYVALUETYPE:CONSTANTKEY";
    case kPropKey: return "KEYVALUETYPE:NORMALKEY";
    case kPropSequence: return "KEYVALUETYPE:SEQUENCE";
    default: return "NORMALTYPE:NORMALKEY";
  }
}

template <typename Str>
void AppendAscii(const char* s, Str* out) {
  while (*s) out->push_back(static_cast<typename Str::value_type>(*s++));
}

// The type word of a header field with its ":"; the data header adds sizes.
std::string TypeField(const ColumnInfo& c, bool withSizes, bool codePage) {
  std::string w = codePage && c.type == kTypeUrl ? "BLOB" : TypeWord(c.type);
  if (withSizes && c.type != kTypeUrl) {
    w += "(" + std::to_string(c.size);
    if (c.type == kTypeDecimal) w += "." + std::to_string(c.dec);
    w += ")";
  }
  return w + ":";
}

void AppendBlock(int codePage, std::u16string_view kind, std::string_view content,
                 std::string* out) {
  out->push_back(kEmbedMark);
  AppendUtf16AsCodePage(codePage, kind, out);
  out->push_back(kEmbedMark);
  *out += std::to_string(content.size());
  out->push_back(kEmbedMark);
  out->append(content);
  out->push_back(kEmbedMark);
}

void AppendNullBlock(std::string* out) {
  static constexpr char kNull[] = "\xFFNULL\xFF" "0\xFF\xFF";
  out->append(kNull, sizeof kNull - 1);
}

// Reads a whole file; false when it cannot be opened as a file (a folder,
// a pipe or a device is not one).  *content is left empty when the file is
// empty or cannot be read.
bool ReadWholeFile(const std::string& path, std::string* content) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  try {
    content->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < content->size()) {
      ssize_t r = ::read(fd, &(*content)[got], content->size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    if (got != content->size()) content->clear();
  } catch (const std::bad_alloc&) {
    content->clear();
  }
  ::close(fd);
  return true;
}

// True when a writer puts at least one column on a line.
bool HasWrittenColumn(const Columns& cols) {
  for (int c = 0; c < cols.Count(); ++c)
    if (cols[c].prop != kPropRef) return true;
  return false;
}

bool NamesComponent(std::u16string_view v) {
  return !v.empty() && v.find_first_of(u".\\/:") == v.npos;
}

}  // namespace

// ---- the row reader ----

template <typename Unit, typename SetField>
void TableStore::ReadFields(const Unit* p, size_t n, int codePage, SetField set) {
  auto& scratch = [this]() -> auto& {
    if constexpr (sizeof(Unit) == 1) return fieldBytes_;
    else return field_;
  }();
  const bool* lead = sizeof(Unit) == 1 ? LeadBytes(codePage) : nullptr;
  ReadRowFields(cols_, p, n, lead, &scratch, set);
}

int TableStore::InsertTextRow(int row, TextRef line, int status, int level) {
  RowRecord* r;
  int at = InsertRow(row, status, level, &r);
  if (at < 0 || line.IsNull()) return at;
  bool nul = false;
  ReadFields(line.data(), line.size(), 0,
             [&](int column, std::u16string_view f) {
               nul |= cols_.SetValueText(r, column, f) == kHoldsNul;
             });
  return nul ? DropNewRow(at) : at;
}

int TableStore::InsertCodePageRow(int row, int codePage, CodePageBytes line,
                                  int status, int level) {
  RowRecord* r;
  int at = InsertRow(row, status, level, &r);
  if (at < 0 || line.data() == nullptr) return at;
  codePage = ResolveCodePage(codePage);
  bool nul = false;
  const bool asciiPage = IsAsciiCompatible(codePage);
  ReadFields(line.data(), line.size(), codePage,
             [&](int column, std::string_view f) {
               if (cols_[column].HasStorage())
                 nul |= cols_.FillCodePageField(r, column, codePage, asciiPage, f) == kHoldsNul;
             });
  return nul ? DropNewRow(at) : at;
}

// A row whose text held a value the columns refuse is taken out again.
int TableStore::DropNewRow(int at) {
  RowRecord* r = visible_[at];
  visible_.erase(visible_.begin() + at);
  RowsMoved(visible_, at);
  Discard(r);
  return kHoldsNul;
}

// ---- line enumeration ----

bool TableStore::HasUrlChange(const RowRecord* r) const {
  const RowRecord* org = Original(r);
  if (!org) return false;
  for (int c = 0; c < cols_.Count(); ++c) {
    const ColumnInfo& col = cols_[c];
    if (col.type != kTypeUrl || col.IsConstant() || col.prop == kPropRef) continue;
    if (CompareNameNoCase(cols_.SlotText(r, c), cols_.SlotText(org, c)) != 0)
      return true;
  }
  return false;
}

bool TableStore::CallerSetUrl(const RowRecord* r) const {
  return r->status == kStatusInserted || (r->status == kStatusUpdated && HasUrlChange(r));
}

template <typename Visit>
void TableStore::ForEachChangeLine(bool useUpdate, Visit visit) const {
  const bool urlMode = useUpdate || cols_.HasWritableUrl();
  // One pass over each list sorts the changed rows into the groups that the
  // change set writes in turn; each group keeps visible rows first.  The
  // row numbers are those ChangeLineRow answers: index + 1 for a visible
  // row, the complement of the index for a filtered-out one.
  struct Group {
    std::vector<std::pair<const RowRecord*, int>> rows;
  };
  Group deleted, updatedUrl, updated, inserted;
  auto sortIn = [&](const RowRecord* r, int status, int number) {
    switch (status) {
      case kStatusDeleted: deleted.rows.push_back({r, number}); break;
      case kStatusInserted: inserted.rows.push_back({r, number}); break;
      case kStatusUpdated:
        (urlMode && HasUrlChange(r) ? updatedUrl : updated).rows.push_back({r, number});
        break;
    }
  };
  for (int i = 0; i < static_cast<int>(visible_.size()); ++i)
    sortIn(visible_[i], CombinedStatusOf(visible_[i], true), i + 1);
  for (int i = 0; i < static_cast<int>(filtered_.size()); ++i)
    sortIn(filtered_[i], filtered_[i]->status, ~i);
  auto emit = [&](const Group& g, char letter, bool original, bool embed) {
    for (const auto& [r, number] : g.rows)
      if (!visit(ChangeLine{letter, original ? AsLoaded(r) : r, number,
                            embed && CallerSetUrl(r)}))
        return false;
    return true;
  };
  for (const RowRecord* r : side_)
    if (r && r->status == kStatusDeleted)
      if (!visit(ChangeLine{'D', r, 0, false})) return;
  if (!emit(deleted, 'D', true, false)) return;
  if (urlMode) {
    // Rows whose url changed go as delete and insert, the rest as updates.
    if (!emit(updatedUrl, 'D', true, false)) return;
    if (!emit(updated, 'U', false, false)) return;
    if (!emit(updatedUrl, 'I', false, true)) return;
  } else {
    if (!emit(updated, 'D', true, false)) return;
    if (!emit(updated, 'I', false, false)) return;
  }
  emit(inserted, 'I', false, urlMode);
}

template <typename Visit>
void TableStore::ForEachAllRowsLine(Visit visit) const {
  auto written = [](int s) { return s != kStatusDeleted && s != kStatusSubtotal; };
  for (int i = 0; i < static_cast<int>(visible_.size()); ++i)
    if (written(CombinedStatusOf(visible_[i], true)))
      if (!visit(ChangeLine{'I', visible_[i], i + 1, CallerSetUrl(visible_[i])})) return;
  for (int i = 0; i < static_cast<int>(filtered_.size()); ++i)
    if (written(filtered_[i]->status))
      if (!visit(ChangeLine{'I', filtered_[i], ~i, CallerSetUrl(filtered_[i])})) return;
}

// ---- wide writers ----

void TableStore::AppendHeader(bool withSizes, std::u16string* out,
                              int* written) const {
  std::u16string line = u"RowStatus:STRING:NORMALTYPE:NORMALKEY";
  *written = 0;
  for (int i = 0; i < cols_.Count(); ++i) {
    const ColumnInfo& c = cols_[i];
    if (c.prop == kPropRef) continue;
    if (i == 0) {
      line.assign(c.id.view());
    } else {
      line += u',';
      line += c.id.view();
    }
    line += u':';
    AppendAscii(TypeField(c, withSizes, false).c_str(), &line);
    AppendAscii(PropWords(c.prop), &line);
    ++*written;
  }
  line += u"\r\n";
  *out += line;
}

void TableStore::AppendFields(const RowRecord* row, bool withConstants,
                              std::u16string* out) const {
  bool first = true;
  for (int c = 0; c < cols_.Count(); ++c) {
    const ColumnInfo& col = cols_[c];
    if (col.prop == kPropRef || (col.IsConstant() && !withConstants)) continue;
    if (!first) out->push_back(u',');
    first = false;
    if (col.IsConstant() || (col.IsText() && col.type != kTypeDate))
      AppendQuoted(cols_.SlotText(row, c), out);
    else
      cols_.AppendValueText(row, c, out);
  }
}

int TableStore::WriteHeader(Text* out) {
  std::u16string line;
  int written;
  AppendHeader(false, &line, &written);
  *out = Text(std::move(line));
  return written;
}

int TableStore::WriteDataHeader(Text* out) {
  std::u16string line;
  int written;
  AppendHeader(true, &line, &written);
  *out = Text(std::move(line));
  return written;
}

int TableStore::WriteChanges(std::u16string* text, bool useUpdate) {
  int lines = 0;
  const bool fields = HasWrittenColumn(cols_);
  ForEachChangeLine(useUpdate, [&](const ChangeLine& l) {
    text->push_back(static_cast<char16_t>(l.letter));
    if (fields) text->push_back(u',');
    AppendFields(l.values, true, text);
    *text += u"\r\n";
    ++lines;
    return true;
  });
  return lines;
}

int TableStore::WriteAllRows(std::u16string* text) {
  int lines = 0;
  const bool fields = HasWrittenColumn(cols_);
  ForEachAllRowsLine([&](const ChangeLine& l) {
    *text += fields ? u"I," : u"I";
    AppendFields(l.values, true, text);
    *text += u"\r\n";
    ++lines;
    return true;
  });
  return lines;
}

int TableStore::ChangeLineRow(int line, bool useUpdate) {
  int n = 0, row = 0;
  ForEachChangeLine(useUpdate, [&](const ChangeLine& l) {
    if (++n < line) return true;
    row = l.rowNumber;
    return false;
  });
  return line >= 1 ? row : 0;
}

int TableStore::ExportRows(int first, int count, bool withConstants, Text* out) {
  std::u16string text;
  int written = 0;
  const int rows = static_cast<int>(visible_.size());
  if (first < 1) first = rows + 1;  // nothing to write (and no first - 1 below 1)
  for (int i = first - 1; written < count && i < rows; ++i) {
    AppendFields(visible_[i], withConstants, &text);
    text += u"\r\n";
    ++written;
  }
  *out = Text(std::move(text));
  return written;
}

// ---- code-page writers ----

int TableStore::WriteCodePageHeader(int codePage, std::string* buffer) {
  codePage = ResolveCodePage(codePage);
  try {
    buffer->clear();
    int written = 0;
    for (int i = 0; i < cols_.Count(); ++i) {
      const ColumnInfo& c = cols_[i];
      if (c.prop == kPropRef) continue;
      if (i > 0) buffer->push_back(',');
      *buffer += LongestFittingPrefix(codePage, c.id.view(), kMaxHeaderNameBytes);
      buffer->push_back(':');
      *buffer += TypeField(c, false, true);
      *buffer += PropWords(c.prop);
      ++written;
    }
    *buffer += "\r\n";
    return written;
  } catch (const std::bad_alloc&) {
    std::string().swap(*buffer);
    return kWriteFailed;
  }
}

int TableStore::AppendEmbedded(const EmbedContext& host, int codePage,
                               TextRef value, std::string* out) {
  std::u16string_view v = value.view();
  // A row without a file carries no content.
  if (v.empty()) {
    AppendNullBlock(out);
    return 0;
  }
  if (host.site && NamesComponent(v) && CompareNameNoCase(v, host.ownName) != 0) {
    if (auto component = host.site->FindContentComponent(value)) {
      std::string content;
      HRESULT hr = component->GetContent(&content);
      if (Failed(hr) && hr != E_OUTOFMEMORY) {
        content.clear();
        hr = component->GetContentAlternate(&content);
      }
      if (Failed(hr)) return hr == E_OUTOFMEMORY ? kWriteOutOfMemory : kWriteFailed;
      AppendBlock(codePage, u"RTF", content, out);
      return 0;
    }
  }
  // POSIX files are opened without share modes: readers and writers may
  // share a file whatever host.fileUploadShareWrite says.
  std::string content;
  if (!ReadWholeFile(Utf16ToUtf8(v), &content)) return kWriteFailed;
  if (content.empty()) {
    AppendNullBlock(out);
    return 0;
  }
  size_t dot = v.rfind(u'.');
  std::u16string_view kind = dot == v.npos ? u"NULL" : v.substr(dot + 1, kMaxEmbedKindUnits);
  AppendBlock(codePage, kind, content, out);
  return 0;
}

int TableStore::AppendCodePageLine(const EmbedContext& host, int codePage,
                                   char letter, const RowRecord* row, bool embed,
                                   std::string* out) {
  out->push_back(letter);
  std::u16string quoted;
  for (int c = 0; c < cols_.Count(); ++c) {
    const ColumnInfo& col = cols_[c];
    if (col.prop == kPropRef) continue;
    out->push_back(',');
    if (col.type == kTypeUrl && !col.IsConstant()) {
      if (!embed) continue;  // the url text itself is never sent
      int r = AppendEmbedded(host, codePage, cols_.SlotText(row, c), out);
      if (r < 0) return r;
      continue;
    }
    quoted.clear();
    if (col.IsConstant() || (col.IsText() && col.type != kTypeDate))
      AppendQuoted(cols_.SlotText(row, c), &quoted);
    else
      cols_.AppendValueText(row, c, &quoted);
    AppendUtf16AsCodePage(codePage, quoted, out);
  }
  *out += "\r\n";
  return 0;
}

template <typename Lines>
int TableStore::WriteCodePageLines(const EmbedContext& host, int codePage,
                                   std::string* buffer, Lines lines) {
  codePage = ResolveCodePage(codePage);
  int count = 0, failure = 0;
  bool sideLine = false;
  try {
    lines([&](const ChangeLine& l) {
      sideLine = l.rowNumber == 0;
      failure = AppendCodePageLine(host, codePage, l.letter, l.values, l.embed, buffer);
      if (failure < 0) return false;
      ++count;
      return true;
    });
  } catch (const std::bad_alloc&) {
    failure = sideLine ? kWriteFailed : kWriteOutOfMemory;
  }
  if (failure < 0) {
    std::string().swap(*buffer);
    return failure;
  }
  return count;
}

int TableStore::WriteCodePageChanges(const EmbedContext& host, int codePage,
                                     std::string* buffer, bool useUpdate) {
  return WriteCodePageLines(host, codePage, buffer, [&](auto visit) {
    ForEachChangeLine(useUpdate, visit);
  });
}

int TableStore::WriteCodePageAllRows(const EmbedContext& host, int codePage,
                                     std::string* buffer) {
  return WriteCodePageLines(host, codePage, buffer,
                            [&](auto visit) { ForEachAllRowsLine(visit); });
}

}  // namespace tzds
