#include "largestore/huge_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "huge_test_support.h"
#include "largestore/huge_path.h"

namespace tzds {
namespace {

constexpr int kUtf8 = 65001;

// A column list and a large-table store over it.
struct Table {
  Columns cols;
  HugeStore store{&cols};

  Table() {
    store.SetOrigin("http://site.example");
    store.SetReuse(true);
  }
  void Define(const char16_t* name, int type, int size, int prop = kPropNormal, int dec = 0) {
    cols.Add(Text(name), type, prop, size, dec);
    store.RowSizeChanged(cols.RowSize());
  }
  int Add(const std::string& line, int status = kStatusNormal) {
    return store.AppendCodePageRow(kUtf8, line, status, 0);
  }
  std::string Str(int row, int column) {
    Text t;
    store.String(RowList::kVisible, row, column, &t);
    return t.ToUtf8();
  }
  Variant Val(int row, int column) {
    Variant v;
    store.Value(RowList::kVisible, row, column, &v);
    return v;
  }
  // Defines the columns a reopen reports.
  void Adopt(const std::vector<ColumnInfo>& defs) {
    for (const ColumnInfo& c : defs) cols.Add(c.id, c.type, c.prop, c.size, c.dec);
    store.RowSizeChanged(cols.RowSize());
  }
};

// Little-endian bytes, written out by hand for the fixture.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& Raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& I16(int v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Bytes& I32(int64_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return *this;
  }
  Bytes& I64(int64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return *this;
  }
  Bytes& Zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // UTF-16 text padded with zeros to `field` bytes.
  Bytes& Wide(const std::u16string& s, size_t field) {
    for (char16_t c : s) I16(c);
    return Zeros(field - 2 * s.size());
  }
  Bytes& Descriptor(const std::u16string& id, int type, int prop, int size, int dec,
                    int byteLength, int offset) {
    Wide(id, 256);
    return I32(type).I32(prop).I32(size).I32(dec).I32(byteLength).I32(offset).I32(-1).I32(0);
  }
};

// ID int (4 bytes at 12), NAME string(4) (12 bytes at 16), BIG bigint (8
// bytes at 28): row size 36.
void DefineSmall(Table* t) {
  t->Define(u"ID", kTypeInt, 10);
  t->Define(u"NAME", kTypeString, 4);
  t->Define(u"BIG", kTypeBigint, 20);
}

std::vector<uint8_t> SmallFixture() {
  Bytes f;
  f.Raw("_\\_DATAFRAME\\");
  // Row 0: 7, "ab", 5000000000; row 1: -1, "", 2.
  f.Zeros(12).I32(7).Wide(u"ab", 12).I64(5000000000LL);
  f.Zeros(12).I32(-1).Wide(u"", 12).I64(2);
  // The NAME column block.
  f.I32(1).I32(12).I32(2).Zeros(16).Wide(u"ab", 12).Wide(u"", 12);
  f.Descriptor(u"ID", kTypeInt, 0, 10, 0, 4, 12);
  f.Descriptor(u"NAME", kTypeString, 0, 4, 0, 12, 16);
  f.Descriptor(u"BIG", kTypeBigint, 0, 20, 0, 8, 28);
  f.I32(0x6F212B3D).I32(2).I32(3).I32(36).I32(1).I32(0).I64(72);
  return f.b;
}

class HugeStoreTest : public ::testing::Test {
 protected:
  // Loads the small table under the name "t1" and finishes it.
  void LoadSmall(Table* t) {
    t->store.SetFileName(u"t1");
    t->store.CacheColumn(u"Add", u"name");
    DefineSmall(t);
    ASSERT_EQ(t->Add("7,ab,5000000000"), 0);
    ASSERT_EQ(t->Add("-1,,2"), 1);
    ASSERT_TRUE(t->store.Finish()) << t->store.error();
  }
  TempBase base_;
};

TEST_F(HugeStoreTest, FinishedFileIsByteExact) {
  Table t;
  // Before Finish the table has only a temporary name: it is not reusable.
  t.store.SetFileName(u"t1");
  t.store.CacheColumn(u"Add", u"name");
  DefineSmall(&t);
  ASSERT_EQ(t.Add("7,ab,5000000000"), 0);
  EXPECT_FALSE(t.store.HasReusableFile());
  std::string tmp = t.store.FilePath();
  EXPECT_NE(tmp.find("/.tzd-"), std::string::npos) << tmp;
  struct stat st;
  ASSERT_EQ(::stat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(t.Add("-1,,2"), 1);
  ASSERT_TRUE(t.store.Finish()) << t.store.error();

  std::string path = t.store.FilePath();
  EXPECT_EQ(path.substr(path.size() - 3), "/t1");
  EXPECT_EQ(ReadBytes(path), SmallFixture());
  EXPECT_NE(::stat(tmp.c_str(), &st), 0);  // renamed, not copied
  EXPECT_TRUE(t.store.HasReusableFile());
}

TEST_F(HugeStoreTest, ReopenGivesTheRowsBack) {
  {
    Table t;
    LoadSmall(&t);
  }  // reuse keeps the file
  Table t;
  t.store.SetFileName(u"t1");
  ASSERT_TRUE(t.store.HasReusableFile());
  std::vector<ColumnInfo> defs;
  ASSERT_EQ(t.store.Reopen(&defs), 0) << t.store.error();
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[1].id.ToUtf8(), "NAME");
  EXPECT_EQ(t.Str(0, 0), "");  // no value before the columns are defined
  t.Adopt(defs);
  EXPECT_TRUE(t.store.reopened());
  EXPECT_EQ(t.store.CountRow(), 2);
  EXPECT_EQ(t.Str(0, 1), "ab");
  EXPECT_EQ(t.Str(1, 0), "-1");
  // A bigint reads back as VT_I8 whatever its size.
  EXPECT_EQ(t.Val(0, 2).vt, VT_I8);
  EXPECT_EQ(t.Val(0, 2).llVal, 5000000000LL);
  EXPECT_EQ(t.Val(1, 2).vt, VT_I8);
  EXPECT_EQ(t.store.FindRow(RowList::kVisible, 1, u"ab"), 0);
  Variant sum;
  EXPECT_EQ(t.store.Sum(0, &sum, 0, 2), 1);
  EXPECT_EQ(sum.lVal, 6);
  EXPECT_TRUE(t.store.Finish());  // nothing written for a reopened table
  EXPECT_EQ(ReadBytes(t.store.FilePath()), SmallFixture());
}

TEST_F(HugeStoreTest, ReopenRefusesAnythingButAValidFile) {
  const std::vector<uint8_t> good = SmallFixture();
  const size_t trailer = good.size() - 32;
  const size_t descs = trailer - 3 * 288;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
  } cases[] = {
      {"valid", [](std::vector<uint8_t>&) {}},
      {"magic", [&](std::vector<uint8_t>& f) { f[trailer] ^= 1; }},
      {"row count", [&](std::vector<uint8_t>& f) { f[trailer + 4] = 3; }},
      {"negative row count", [&](std::vector<uint8_t>& f) { f[trailer + 7] = 0x80; }},
      {"row size", [&](std::vector<uint8_t>& f) { f[trailer + 12] = 40; }},
      {"block count", [&](std::vector<uint8_t>& f) { f[trailer + 16] = 2; }},
      {"reserved word", [&](std::vector<uint8_t>& f) { f[trailer + 20] = 1; }},
      {"first block offset", [&](std::vector<uint8_t>& f) { f[trailer + 24] = 73; }},
      {"offset high word", [&](std::vector<uint8_t>& f) { f[trailer + 28] = 1; }},
      {"header", [](std::vector<uint8_t>& f) { f[1] = '/'; }},
      {"extra byte", [&](std::vector<uint8_t>& f) { f.insert(f.begin() + descs, 0); }},
      {"constant column", [&](std::vector<uint8_t>& f) { f[descs + 288 + 260] = 1; }},
      {"unknown type", [&](std::vector<uint8_t>& f) { f[descs + 256] = 6; }},
      {"offset of a column", [&](std::vector<uint8_t>& f) { f[descs + 288 + 276] = 17; }},
      {"byte length", [&](std::vector<uint8_t>& f) { f[descs + 272] = 8; }},
      {"id without terminator",
       [&](std::vector<uint8_t>& f) { std::memset(&f[descs], 'A', 256); }},
      {"block column", [&](std::vector<uint8_t>& f) { f[13 + 72] = 9; }},
      {"block value size", [&](std::vector<uint8_t>& f) { f[13 + 72 + 4] = 8; }},
      {"block row count", [&](std::vector<uint8_t>& f) { f[13 + 72 + 8] = 1; }},
      {"truncated", [](std::vector<uint8_t>& f) { f.resize(f.size() - 1); }},
      {"too short", [](std::vector<uint8_t>& f) { f.resize(20); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.spoil(bytes);
    std::string path = base_.path() + "/case";
    WriteBytes(path, bytes);
    auto file = std::make_unique<HugeFile>();
    file->Adopt(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    Table t;
    std::vector<ColumnInfo> defs;
    int result = t.store.ReopenFrom(std::move(file), &defs);
    EXPECT_EQ(result, std::string(c.name) == "valid" ? 0 : 1) << c.name;
    if (result == 0) {
      t.Adopt(defs);
      EXPECT_EQ(t.Str(0, 1), "ab");
    }
  }
}

TEST_F(HugeStoreTest, ALoadWithoutRowsFinishesAnEmptyTable) {
  {
    Table t;
    t.store.SetFileName(u"empty");
    t.store.CacheColumn(u"Add", u"ID");
    DefineSmall(&t);
    ASSERT_TRUE(t.store.Finish()) << t.store.error();
    EXPECT_EQ(t.store.CountRow(), 0);
  }
  Table t;
  t.store.SetFileName(u"empty");
  std::vector<ColumnInfo> defs;
  ASSERT_EQ(t.store.Reopen(&defs), 0) << t.store.error();
  t.Adopt(defs);
  EXPECT_EQ(t.store.CountRow(), 0);
  EXPECT_EQ(t.Str(0, 0), "");
}

TEST_F(HugeStoreTest, TableWithConstantColumnsIsNotReused) {
  {
    Table t;
    t.store.SetFileName(u"c1");
    t.cols.AddConstant(Text(u"K"), Text(u"v"));
    DefineSmall(&t);
    ASSERT_EQ(t.Add("7,ab,1"), 0);
    EXPECT_EQ(t.Str(0, 0), "v");
    EXPECT_EQ(t.Str(0, 2), "ab");
    ASSERT_TRUE(t.store.Finish());
  }
  Table t;
  t.store.SetFileName(u"c1");
  EXPECT_FALSE(t.store.HasReusableFile());
  std::vector<ColumnInfo> defs;
  EXPECT_EQ(t.store.Reopen(&defs), 1);
}

TEST_F(HugeStoreTest, EditsAreReadBackAfterEveryCacheFlush) {
  Table t;
  t.store.SetFileName(u"e1");
  t.store.CacheColumn(u"Add", u"N");
  t.Define(u"N", kTypeInt, 10);
  t.Define(u"S", kTypeString, 10);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(t.Add(std::to_string(i) + ",s" + std::to_string(i)), i);
  ASSERT_TRUE(t.store.Finish());
  ASSERT_TRUE(t.store.HasReusableFile());
  EXPECT_EQ(t.Str(5, 1), "s5");  // the read cache now holds rows 5 to 204
  // The edit goes to the write cache; the next edit elsewhere flushes it
  // while the read cache still holds the row's old image.
  EXPECT_EQ(t.store.SetString(RowList::kVisible, 5, 1, u"changed", false), kChanged);
  EXPECT_EQ(t.store.SetString(RowList::kVisible, 100, 1, u"near", false), kChanged);
  EXPECT_EQ(t.Str(5, 1), "changed");
  EXPECT_EQ(t.store.SetString(RowList::kVisible, 900, 1, u"far", false), kChanged);
  EXPECT_EQ(t.store.SetString(RowList::kVisible, 600, 1, u"again", false), kChanged);
  EXPECT_EQ(t.Str(5, 1), "changed");
  EXPECT_EQ(t.Str(100, 1), "near");
  EXPECT_EQ(t.Str(900, 1), "far");
  EXPECT_EQ(t.Str(6, 1), "s6");
  // A cached column reads from the column cache, which the put updates.
  EXPECT_EQ(t.store.SetString(RowList::kVisible, 7, 0, u"-70", false), kChanged);
  EXPECT_EQ(t.store.SetString(RowList::kVisible, 8, 0, u"80", false), kChanged);
  EXPECT_EQ(t.Val(7, 0).lVal, -70);
  EXPECT_EQ(t.Val(8, 0).lVal, 80);
  Variant max;
  t.store.Max(0, &max, 0, 1000);
  EXPECT_EQ(max.lVal, 999);
  // A changed table is no longer the server's data: it is not reused.
  EXPECT_FALSE(t.store.HasReusableFile());
}

TEST_F(HugeStoreTest, TrackedEditsKeepTheOriginal) {
  Table t;
  t.Define(u"K", kTypeString, 10, kPropKey);
  t.Define(u"V", kTypeString, 10);
  ASSERT_EQ(t.Add("k1,a"), 0);
  ASSERT_EQ(t.Add("k2,b", kStatusInserted), 1);
  ASSERT_TRUE(t.store.Finish());
  EXPECT_EQ(t.store.SetString(RowList::kVisible, 0, 0, u"x", true), kKeyLocked);
  EXPECT_EQ(t.store.SetString(RowList::kVisible, 1, 0, u"x", true), kChanged);
  EXPECT_EQ(t.store.SetString(RowList::kVisible, 0, 1, u"z", true), kChanged);
  EXPECT_EQ(t.store.SysStatus(RowList::kVisible, 0), kStatusUpdated);
  Text org;
  t.store.OrgString(RowList::kVisible, 0, 1, &org);
  EXPECT_EQ(org.ToUtf8(), "a");
  EXPECT_EQ(t.Str(0, 1), "z");
  EXPECT_EQ(t.store.SetString(RowList::kVisible, 0, 1, u"a", true), kChanged);
  EXPECT_EQ(t.store.SysStatus(RowList::kVisible, 0), kStatusNormal);
  EXPECT_EQ(t.store.SetString(RowList::kVisible, 9, 1, u"a", true), kBadRow);
  EXPECT_EQ(t.store.SetString(RowList::kVisible, 0, 7, u"a", true), kBadColumn);
  // A row added to a finished table is a memory row.
  ASSERT_EQ(t.store.InsertCodePageRow(1, kUtf8, "s,t", kStatusSubtotal, 1), 1);
  EXPECT_EQ(t.store.CountRow(), 3);
  EXPECT_EQ(t.Str(1, 1), "t");
  EXPECT_EQ(t.store.SetString(RowList::kVisible, 1, 1, u"u", true), kSubtotalRow);
  EXPECT_EQ(t.store.CanEdit(RowList::kVisible, 1, 1), 0);
  EXPECT_EQ(t.store.CountReal(0, 3), 2);
  EXPECT_EQ(t.store.RemoveSubtotalRows(), 1);
  EXPECT_EQ(t.Str(1, 0), "x");
  // A value put answers whether its type was taken and keeps the status.
  EXPECT_EQ(t.store.SetValue(RowList::kVisible, 0, 1, Variant::I4(5), true), 1);
  EXPECT_EQ(t.Str(0, 1), "5");
  EXPECT_EQ(t.store.SysStatus(RowList::kVisible, 0), kStatusNormal);
  EXPECT_EQ(t.store.SetValue(RowList::kVisible, 0, 1, Variant(), false), 0);
}

TEST_F(HugeStoreTest, WindowCountsEachRowOnce) {
  struct Case {
    const char16_t* range;
    bool beforeLoad;
    int count;
    int firstValue;  // value of row 0, -1 for no row
  } cases[] = {
      {u"10,5", false, 5, 10},  {u"10,-1", false, 90, 10}, {u"200,5", false, 0, -1},
      {u"7", false, 0, -1},     {u"-3,2", false, 2, 0},    {u"95,10", false, 5, 95},
      {u"10,5", true, 5, 10},   {u"0,-1", true, 100, 0},
  };
  for (const Case& c : cases) {
    Table t;
    t.store.SetReuse(false);
    t.Define(u"N", kTypeInt, 10);
    if (c.beforeLoad) t.store.SetRowRange(c.range);
    for (int i = 0; i < 100; ++i) ASSERT_GE(t.Add(std::to_string(i)), 0);
    ASSERT_TRUE(t.store.Finish());
    if (!c.beforeLoad) t.store.SetRowRange(c.range);
    EXPECT_EQ(t.store.CountRow(), c.count) << Text(c.range).ToUtf8();
    Variant v;
    EXPECT_EQ(t.store.Value(RowList::kVisible, 0, 0, &v), c.firstValue >= 0 ? 1 : 0) << Text(c.range).ToUtf8();
    if (c.firstValue >= 0) {
      EXPECT_EQ(v.lVal, c.firstValue);
    }
    // The row just past the window is no row, never the window's first.
    EXPECT_EQ(t.store.Value(RowList::kVisible, c.count, 0, &v), 0) << Text(c.range).ToUtf8();
    EXPECT_EQ(t.store.Value(RowList::kVisible, -1, 0, &v), 0);
    // The subtotal rebuild sees every row and gives the window back.
    t.store.WidenWindow();
    EXPECT_EQ(t.store.CountRow(), 100);
    t.store.RestoreWindow();
    EXPECT_EQ(t.store.CountRow(), c.count);
  }
}

TEST_F(HugeStoreTest, MarksStatusesAndAggregates) {
  Table t;
  t.store.SetReuse(false);
  t.Define(u"N", kTypeInt, 10);
  t.Define(u"D", kTypeDecimal, 10, kPropNormal, 2);
  t.Define(u"B", kTypeBigint, 20);
  const char* lines[] = {"2147483647,0.125,9000000000000000000", "1,0.001,1",
                         "5,1,0", "0,0,0", "0,0,0", "0,0,0"};
  for (const char* l : lines) ASSERT_GE(t.Add(l), 0);
  Variant v;
  EXPECT_EQ(t.store.Sum(0, &v, 0, 6), 0);  // not before the table is ready
  ASSERT_TRUE(t.store.Finish());
  EXPECT_EQ(t.store.Sum(0, &v, 0, 2), 1);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, INT32_MIN);
  EXPECT_EQ(t.store.Sum(1, &v, 0, 2), 1);
  EXPECT_DOUBLE_EQ(v.dblVal, 0.13);
  EXPECT_EQ(t.store.Sum(2, &v, 0, 2), 1);
  EXPECT_EQ(v.vt, VT_I8);
  EXPECT_EQ(v.llVal, 9000000000000000001LL);
  EXPECT_EQ(t.store.Min(0, &v, 1, 6), 1);
  EXPECT_EQ(v.lVal, 0);
  EXPECT_EQ(t.store.Max(2, &v, 0, 6), 1);
  EXPECT_EQ(v.vt, VT_I8);

  EXPECT_EQ(t.store.SetRowMark(3, 1), 1);
  EXPECT_EQ(t.store.MarkRows(2, 5), 3);
  EXPECT_EQ(t.store.SetRowMark(0, 1), 1);
  EXPECT_EQ(t.store.ClearAllMark(), 5);  // every mark, not only the last one
  for (int r = 0; r < 6; ++r) EXPECT_EQ(t.store.RowMark(r), 0);
  EXPECT_EQ(t.store.RowMark(6), 0);
}

TEST_F(HugeStoreTest, CacheColumnMatchesExactNameBeforePrefix) {
  Table t;
  t.store.SetReuse(false);
  EXPECT_EQ(t.store.CacheColumn(u"Add", u"NAME"), 0);
  EXPECT_EQ(t.store.CacheColumn(u"add", u"name"), 1);   // already there
  EXPECT_EQ(t.store.CacheColumn(u"Del", u"other"), 1);
  EXPECT_EQ(t.store.CacheColumn(u"Sort", u"other"), 0);
  t.Define(u"NAMEX", kTypeString, 10);
  t.Define(u"Name", kTypeString, 10);
  ASSERT_EQ(t.Add("x,n"), 0);
  ASSERT_TRUE(t.store.Finish());
  // With every read failing, only the cached column still answers.
  t.store.file()->SetReadHookForTesting(
      [](int, void*, size_t, off_t) -> ssize_t { errno = EIO; return -1; });
  EXPECT_EQ(t.Str(0, 1), "n");
  EXPECT_EQ(t.Str(0, 0), "");
  EXPECT_TRUE(t.store.broken());
}

TEST_F(HugeStoreTest, ShortReadBreaksTheTableAndNothingIsCached) {
  Table t;
  t.store.SetFileName(u"r1");
  t.Define(u"N", kTypeInt, 10);
  for (int i = 0; i < 50; ++i) ASSERT_GE(t.Add(std::to_string(i)), 0);
  ASSERT_TRUE(t.store.Finish());
  ASSERT_TRUE(t.store.HasReusableFile());
  int calls = 0;
  // Half of what is asked, then the end of the file.
  t.store.file()->SetReadHookForTesting([&](int fd, void* p, size_t n, off_t at) -> ssize_t {
    return calls++ == 0 ? ::pread(fd, p, n / 2, at) : 0;
  });
  Variant v;
  EXPECT_EQ(t.store.Value(RowList::kVisible, 3, 0, &v), 0);
  EXPECT_TRUE(t.store.broken());
  EXPECT_FALSE(t.store.error().empty());
  t.store.file()->SetReadHookForTesting(nullptr);
  EXPECT_EQ(t.store.Value(RowList::kVisible, 3, 0, &v), 0);  // still no row: nothing half-read is served
  EXPECT_EQ(t.store.CountRow(), 0);
  EXPECT_FALSE(t.store.HasReusableFile());  // and the file is never reused
}

TEST_F(HugeStoreTest, FilesAreRemovedUnlessKeptAndForeignFilesNeverTouched) {
  std::string folder;
  {
    Table t;
    t.store.SetReuse(false);
    t.store.SetFileName(u"gone");
    t.Define(u"N", kTypeInt, 10);
    ASSERT_EQ(t.Add("1"), 0);
    ASSERT_TRUE(t.store.Finish());
    std::string path = t.store.FilePath();
    folder = path.substr(0, path.rfind('/'));
    EXPECT_EQ(t.store.ClearRows(), 1);
    EXPECT_TRUE(FilesUnder(folder).empty());
  }
  // A foreign file at the reusable name is neither deleted nor replaced.
  WriteBytes(folder + "/mine", {'h', 'e', 'l', 'l', 'o'});
  for (bool reuse : {false, true}) {
    Table t;
    t.store.SetReuse(reuse);
    t.store.SetFileName(u"mine");
    t.Define(u"N", kTypeInt, 10);
    ASSERT_EQ(t.Add("1"), 0);
    EXPECT_TRUE(t.store.Finish());
    EXPECT_EQ(t.Str(0, 0), "1");
    EXPECT_FALSE(t.store.HasReusableFile());
  }
  EXPECT_EQ(ReadBytes(folder + "/mine"), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(FilesUnder(folder).size(), 1u);
}

TEST_F(HugeStoreTest, RowsNeedALayoutAnnouncedToTheStore) {
  Table t;
  t.cols.Add(Text(u"N"), kTypeInt, 0, 10, 0);  // the store is not told
  EXPECT_EQ(t.Add("1"), -1);
  EXPECT_EQ(t.store.CountRow(), 0);
  // Clearing a table keeps its layout for the next load.
  t.store.RowSizeChanged(t.cols.RowSize());
  EXPECT_EQ(t.Add("1"), 0);
  EXPECT_EQ(t.store.ClearRows(), 1);
  EXPECT_EQ(t.Add("2"), 0);
  EXPECT_EQ(t.Str(0, 0), "2");
}

TEST_F(HugeStoreTest, DataIdNamesTheFileUnlessANameWasGiven) {
  Table t;
  t.store.NameFromDataId(u"http://h/app/data.jsp?id=7");
  t.Define(u"N", kTypeInt, 10);
  ASSERT_EQ(t.Add("1"), 0);
  ASSERT_TRUE(t.store.Finish());
  std::string path = t.store.FilePath();
  EXPECT_NE(path.find("/data.jsp.id=7."), std::string::npos) << path;
  Table other;
  other.store.SetOrigin("http://other.example");  // same data, another site
  other.store.NameFromDataId(u"http://h/app/data.jsp?id=7");
  EXPECT_FALSE(other.store.HasReusableFile());
  Table same;
  same.store.NameFromDataId(u"http://h/app/data.jsp?id=7");
  EXPECT_TRUE(same.store.HasReusableFile());
  same.store.SetFileName(u"null");  // explicit: no name, the identifier unused
  same.store.NameFromDataId(u"http://h/app/data.jsp?id=7");
  EXPECT_FALSE(same.store.HasReusableFile());
}

TEST_F(HugeStoreTest, ExplicitNamesAndFolderTemplates) {
  Table t;
  t.store.SetFileName(u"a:b?c");
  t.store.SetFolderTemplate(u"C:\\data\\%TZDS_HUGE_NO_SUCH_VAR%\\");
  t.store.SetFolderTemplate(u"");  // changes nothing
  t.store.NameFromDataId(u"http://h/x.jsp");  // an explicit name wins
  t.Define(u"N", kTypeInt, 10);
  ASSERT_EQ(t.Add("1"), 0);
  ASSERT_TRUE(t.store.Finish());
  const std::string path = t.store.FilePath();
  const std::string tail = "/data/%TZDS_HUGE_NO_SUCH_VAR%/a.b.c";
  ASSERT_GT(path.size(), tail.size());
  EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
  EXPECT_EQ(path.rfind(base_.path() + "/site-", 0), 0u) << path;

  Table out;
  out.store.SetFolderTemplate(u"..\\elsewhere");
  out.Define(u"N", kTypeInt, 10);
  EXPECT_EQ(out.Add("1"), -1);  // no file outside the base folder
  EXPECT_NE(out.store.error().find(".."), std::string::npos) << out.store.error();
}

// A small filesystem that fills up during the load.
TEST(HugeStoreDiskTest, DiskFullFailsTheLoadAndLeavesNoFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  char dir[] = "/tmp/tzds-huge-full-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  if (::mount("tmpfs", dir, "tmpfs", 0, "size=1m,mode=0700") != 0) {
    ::rmdir(dir);
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  SetSetting("large_table_folder", std::string(dir) + "/base");
  for (int workers : {0, 2}) {  // rows filled on this thread, and on workers
    SCOPED_TRACE(workers);
    Table t;
    t.store.SetFillWorkers(workers);
    t.Define(u"S", kTypeString, 1000);  // 2016-byte rows
    t.store.SetFileName(u"full");
    int added = 0;
    while (added < 20000 && t.Add("some text") >= 0) ++added;
    EXPECT_LT(added, 20000);
    EXPECT_TRUE(t.store.failed());
    EXPECT_NE(t.store.error().find("No space"), std::string::npos) << t.store.error();
    EXPECT_FALSE(t.store.Finish());
    EXPECT_FALSE(t.store.HasReusableFile());
    EXPECT_TRUE(FilesUnder(dir).empty());
  }
  SetSetting("large_table_folder", std::nullopt);
  ::umount(dir);
  ::rmdir(dir);
}

}  // namespace
}  // namespace tzds
