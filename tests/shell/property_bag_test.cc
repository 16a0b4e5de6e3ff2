// Property-bag persistence: a page's parameters loaded through the puts in
// list order, and the save of the given properties.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/class_factory.h"
#include "shell/persisted_properties.h"
#include "shell/property_bag.h"

namespace tzds {
namespace shell {
namespace {

Variant S(const char16_t* s) { return Variant::Str(Text(s)); }

std::string Describe(const Variant& v) {
  char buf[64];
  switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_I2: std::snprintf(buf, sizeof buf, "I2 %d", v.iVal); return buf;
    case VT_I4: std::snprintf(buf, sizeof buf, "I4 %d", v.lVal); return buf;
    case VT_BOOL: std::snprintf(buf, sizeof buf, "BOOL %d", v.boolVal); return buf;
    case VT_BSTR: return "BSTR \"" + v.bstrVal.ToUtf8() + "\"";
    default: std::snprintf(buf, sizeof buf, "vt %d", v.vt); return buf;
  }
}

std::string Describe(const std::vector<MemoryPropertyBag::Entry>& entries) {
  std::string out;
  for (const auto& e : entries) out += e.first.ToUtf8() + "=" + Describe(e.second) + "; ";
  return out;
}

class ShellPropertyBagTest : public ::testing::Test {
 protected:
  Variant Get(const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(ds_->GetIDOfName(name, &id), S_OK);
    Variant v;
    EXPECT_EQ(ds_->Invoke(id, DISPATCH_PROPERTYGET, {}, &v), S_OK);
    return v;
  }
  void Put(const char16_t* name, const Variant& value) {
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(ds_->GetIDOfName(name, &id), S_OK);
    ASSERT_EQ(ds_->Invoke(id, DISPATCH_PROPERTYPUT, {value}, nullptr), S_OK);
  }
  std::string SortKeys() {
    std::string out;
    for (int i = 0; i < ds_->store().CountSortKey(); ++i) {
      Text name;
      int direction = 0;
      ds_->store().GetSortKey(i, &name, &direction);
      out += (direction < 0 ? "-" : "+") + name.ToUtf8();
    }
    return out;
  }
  std::string Saved() {
    MemoryPropertyBag bag;
    EXPECT_EQ(SaveProperties(*ds_, &bag), S_OK);
    return Describe(bag.entries());
  }

  std::shared_ptr<DataSet> ds_ = CreateObject(kProgId);
};

TEST_F(ShellPropertyBagTest, PersistedListNamesTheMembersThatReadAndWriteEachProperty) {
  for (const PersistedProperty& p : kPersistedProperties) {
    if (p.slot != PersistedSlot::kMember) continue;
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(ds_->GetIDOfName(p.name, &id), S_OK) << Text(p.name).ToUtf8();
    EXPECT_EQ(id, p.id) << Text(p.name).ToUtf8();
    MemberInfo info;
    ASSERT_EQ(ds_->GetMemberInfo(id, &info), S_OK);
    EXPECT_EQ(info.kinds, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT) << Text(p.name).ToUtf8();
    EXPECT_EQ(info.getParams, 0) << Text(p.name).ToUtf8();
  }
}

TEST_F(ShellPropertyBagTest, LoadSetsEachHeldPropertyThroughItsPut) {
  MemoryPropertyBag bag({{Text(u"DataID"), S(u"emp.jsp")},
                         {Text(u"timeout"), S(u"30000")},
                         {Text(u"RunTimeCheck"), S(u"true")},
                         {Text(u"Protocol"), S(u"2")},
                         {Text(u"_cx"), S(u"120")},
                         {Text(u"Name"), S(u"not persisted")}});
  EXPECT_EQ(LoadProperties(*ds_, bag), S_OK);

  // The load ends with Reset, which composed the request address and could
  // not fetch it (no server by that name).
  EXPECT_EQ(Describe(Get(u"DataID")), "BSTR \"emp.jsp?X-UIClient=V40/D0,1,0,0\"");
  EXPECT_EQ(Describe(Get(u"Status")), "I4 2");
  EXPECT_EQ(Describe(Get(u"TimeOut")), "I4 30000");
  EXPECT_EQ(Describe(Get(u"RunTimeCheck")), "BOOL 1");  // the switch's own "on"
  EXPECT_EQ(Describe(Get(u"Protocol")), "I2 2");
  EXPECT_TRUE(ds_->IsGiven(kGivenProtocol));
  EXPECT_TRUE(ds_->IsDirty());
  EXPECT_EQ(ds_->extentX, 120);
  EXPECT_EQ(ds_->extentY, 28);
  EXPECT_EQ(Describe(Get(u"Name")), "BSTR \"\"");
}

TEST_F(ShellPropertyBagTest, LoadFollowsTheListOrderNotTheBagOrder) {
  // SortExpr and SortExpr2 share the sort keys; SortExpr2 comes later in
  // the list, so its keys win wherever the bag has it.
  MemoryPropertyBag bag({{Text(u"SortExpr2"), S(u"[NAME]-[AGE]")},
                         {Text(u"SortExpr"), S(u"+DEPT")}});
  EXPECT_EQ(LoadProperties(*ds_, bag), S_OK);
  EXPECT_EQ(SortKeys(), "+NAME-AGE");
  EXPECT_EQ(Describe(Get(u"SortExpr")), "BSTR \"+DEPT\"");
}

TEST_F(ShellPropertyBagTest, PageTextsConvertToBooleans) {
  struct Case {
    const char16_t* text;
    HRESULT result;
    int16_t readOnly;
  } cases[] = {
      {u"true", S_OK, VARIANT_TRUE},   {u"FALSE", S_OK, VARIANT_FALSE},
      {u" True ", S_OK, VARIANT_TRUE}, {u"-1", S_OK, VARIANT_TRUE},
      {u"1", S_OK, VARIANT_TRUE},      {u"0", S_OK, VARIANT_FALSE},
      {u"yes", DISP_E_TYPEMISMATCH, VARIANT_FALSE},
      {u"", DISP_E_TYPEMISMATCH, VARIANT_FALSE},
  };
  for (const Case& c : cases) {
    auto ds = CreateObject(kProgId);
    MemoryPropertyBag bag({{Text(u"ReadOnly"), S(c.text)}});
    EXPECT_EQ(LoadProperties(*ds, bag), c.result) << Text(c.text).ToUtf8();
    VARIANT_BOOL readOnly = 7;
    ds->get_ReadOnly(&readOnly);
    EXPECT_EQ(readOnly, c.readOnly) << Text(c.text).ToUtf8();
  }
}

TEST_F(ShellPropertyBagTest, FailingPutStopsTheLoadWithItsCode) {
  MemoryPropertyBag bag({{Text(u"SortExpr2"), S(u"[NAME]")},
                         {Text(u"TimeOut"), S(u"soon")},
                         {Text(u"ReadOnly"), S(u"true")}});
  EXPECT_EQ(LoadProperties(*ds_, bag), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Describe(Get(u"ReadOnly")), "BOOL -1");    // before TimeOut in the list
  EXPECT_EQ(Describe(Get(u"SortExpr2")), "BSTR \"\"");  // after it
}

TEST_F(ShellPropertyBagTest, EmptyValuesAndUnknownNamesAreNotLoaded) {
  // A DataID put with no text would record an error.
  MemoryPropertyBag bag({{Text(u"DataID"), Variant()}, {Text(u"Unknown"), S(u"1")}});
  EXPECT_EQ(LoadProperties(*ds_, bag), S_OK);
  EXPECT_EQ(Describe(Get(u"ErrorCode")), "I4 0");
  // The load's Reset found no DataID: the table is empty, nothing loads.
  EXPECT_EQ(Describe(Get(u"Status")), "I4 1");
}

TEST_F(ShellPropertyBagTest, SaveOfANewObjectWritesNothing) {
  EXPECT_EQ(Saved(), "");
  // Values equal to the defaults, and properties the save never reads.
  Put(u"ReadOnly", Variant::Bool(false));
  Put(u"DataID", S(u""));
  Put(u"RunTimeCheck", Variant::Bool(true));
  Put(u"UUIDKeyType", Variant::I4(3));
  Put(u"EncryptMethod", S(u"SEED"));
  Put(u"TimeOut", Variant::I4(500));
  EXPECT_EQ(Saved(), "");
}

TEST_F(ShellPropertyBagTest, UseUpdateGivenByFalseSavesItsCurrentValue) {
  Put(u"UseUpdate", Variant::Bool(false));
  Put(u"UseUpdate", Variant::Bool(true));
  EXPECT_EQ(Saved(), "UseUpdate=BOOL -1; ");
}

TEST_F(ShellPropertyBagTest, SaveWritesGivenPropertiesInSaveOrderWithTheirTypes) {
  Put(u"SortExpr2", S(u"[B]"));
  Put(u"SubsumExpr", S(u"SUM"));
  Put(u"UseUpdate", Variant::Bool(false));
  Put(u"ViewDeletedRow", Variant::Bool(true));
  Put(u"UseFilter", Variant::Bool(true));
  Put(u"UseChangeInfo", Variant::Bool(false));
  Put(u"SyncLoad", S(u"true"));
  Put(u"ReadOnly", Variant::I4(1));
  Put(u"CacheLoad", Variant::Bool(true));
  Put(u"SortExpr", S(u"-A"));
  Put(u"GroupExpr", S(u"G"));
  Put(u"Logical", Variant::Bool(true));
  Put(u"Protocol", Variant::I4(5));
  Put(u"DataID", S(u"emp.jsp"));
  EXPECT_EQ(Saved(),
            "DataID=BSTR \"emp.jsp\"; Protocol=I2 5; Logical=BOOL -1; GroupExpr=BSTR \"G\"; "
            "SortExpr=BSTR \"-A\"; CacheLoad=BOOL -1; ReadOnly=BOOL -1; SyncLoad=BOOL -1; "
            "UseChangeInfo=BOOL 0; UseFilter=BOOL -1; ViewDeletedRow=BOOL -1; "
            "UseUpdate=BOOL 0; SubsumExpr=BSTR \"SUM\"; SortExpr2=BSTR \"[B]\"; ");

  // What was saved loads into a new object and saves the same.
  MemoryPropertyBag bag;
  ASSERT_EQ(SaveProperties(*ds_, &bag), S_OK);
  std::string first = Describe(bag.entries());
  ds_ = CreateObject(kProgId);
  ASSERT_EQ(LoadProperties(*ds_, bag), S_OK);
  EXPECT_EQ(Saved(), first);
}

TEST_F(ShellPropertyBagTest, SaveRefusesANullBagAndClearsTheDirtyMark) {
  EXPECT_EQ(SaveProperties(*ds_, nullptr), E_POINTER);
  Put(u"Protocol", Variant::I4(1));
  ASSERT_TRUE(ds_->IsDirty());
  MemoryPropertyBag bag;
  ASSERT_EQ(SaveProperties(*ds_, &bag, /*clearDirty=*/false), S_OK);
  EXPECT_TRUE(ds_->IsDirty());
  ASSERT_EQ(SaveProperties(*ds_, &bag), S_OK);
  EXPECT_FALSE(ds_->IsDirty());
}

TEST(ShellMemoryPropertyBagTest, ReadsIgnoreAsciiCaseAndWritesReplaceInPlace) {
  MemoryPropertyBag bag({{Text(u"DataID"), S(u"a")}, {Text(u"TimeOut"), Variant::I4(1)}});
  Variant v;
  EXPECT_EQ(bag.Read(u"dataid", &v), S_OK);
  EXPECT_EQ(Describe(v), "BSTR \"a\"");
  EXPECT_EQ(bag.Read(u"DataID2", &v), E_INVALIDARG);
  EXPECT_EQ(bag.Read(u"DataID", nullptr), E_POINTER);

  EXPECT_EQ(bag.Write(u"DATAID", S(u"b")), S_OK);
  EXPECT_EQ(bag.Write(u"SortExpr", S(u"c")), S_OK);
  EXPECT_EQ(bag.Write(TextRef(), S(u"d")), E_INVALIDARG);
  EXPECT_EQ(Describe(bag.entries()),
            "DataID=BSTR \"b\"; TimeOut=I4 1; SortExpr=BSTR \"c\"; ");
}

}  // namespace
}  // namespace shell
}  // namespace tzds
