// Stream persistence: the binary form of the whole persisted list, its
// round trip, and the refusal of streams that are not whole.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "shell/class_factory.h"
#include "shell/persisted_properties.h"
#include "shell/stream_persist.h"

namespace tzds {
namespace shell {
namespace {

std::string Describe(const Variant& v) {
  char buf[64];
  switch (v.vt) {
    case VT_I2: std::snprintf(buf, sizeof buf, "I2 %d", v.iVal); return buf;
    case VT_I4: std::snprintf(buf, sizeof buf, "I4 %d", v.lVal); return buf;
    case VT_BOOL: std::snprintf(buf, sizeof buf, "BOOL %d", v.boolVal); return buf;
    case VT_BSTR: return "BSTR \"" + v.bstrVal.ToUtf8() + "\"";
    default: std::snprintf(buf, sizeof buf, "vt %d", v.vt); return buf;
  }
}

// Every property of the list as its get answers, one per line.
std::string AllProperties(DataSet& ds) {
  std::string out;
  for (const PersistedProperty& p : kPersistedProperties) {
    Variant v;
    EXPECT_EQ(GetPersisted(ds, p, &v), S_OK);
    out += Text(p.name).ToUtf8() + "=" + Describe(v) + "\n";
  }
  return out;
}

// Little-endian pieces of hand-written streams.
std::string U16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v)) + U16(v >> 16); }
std::string Header(uint16_t count, size_t length, uint16_t version = 1) {
  return "TZPS" + U16(version) + U16(count) + U32(static_cast<uint32_t>(length));
}
std::string Rec(uint8_t place, uint8_t type, const std::string& value) {
  return std::string{static_cast<char>(place), static_cast<char>(type)} + value;
}
std::string TextValue(std::u16string_view s) {
  std::string out = U32(static_cast<uint32_t>(s.size()));
  for (char16_t c : s) out += U16(c);
  return out;
}
std::string Stream(uint16_t count, const std::string& records) {
  return Header(count, records.size()) + records;
}

// Places in the persisted list.
constexpr uint8_t kCx = 0, kLogical = 2, kDataID = 3, kTimeOut = 17, kRunTimeCheck = 22;

// DataID "ab", TimeOut 5000, RUNTIMECHECK on (written as 1, not -1).
std::string SmallStream() {
  return Stream(3, Rec(kDataID, VT_BSTR, TextValue(u"ab")) +
                       Rec(kTimeOut, VT_I4, U32(5000)) +
                       Rec(kRunTimeCheck, VT_BOOL, U16(1)));
}

Variant RawBool(int16_t raw) {
  Variant v;
  v.vt = VT_BOOL;
  v.boolVal = raw;
  return v;
}

class ShellStreamPersistTest : public ::testing::Test {
 protected:
  void Put(const char16_t* name, const Variant& value) {
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(ds_->GetIDOfName(name, &id), S_OK);
    ASSERT_EQ(ds_->Invoke(id, DISPATCH_PROPERTYPUT, {value}, nullptr), S_OK);
  }

  std::shared_ptr<DataSet> ds_ = CreateObject(kProgId);
};

TEST_F(ShellStreamPersistTest, RoundTripCarriesEveryPropertyToANewObject) {
  ds_->extentX = 300;
  ds_->extentY = -2;
  Put(u"Logical", Variant::Bool(true));
  Put(u"DataID", Variant::Str(Text(u"emp.jsp?q=\u00e9\U0001F600")));
  Put(u"Protocol", Variant::I2(3));
  Put(u"ReadOnly", Variant::Bool(true));
  Put(u"SyncLoad", Variant::Bool(true));
  Put(u"SubsumExpr", Variant::Str(Text(u"S")));
  Put(u"GroupExpr", Variant::Str(Text(u"G")));
  Put(u"SortExpr", Variant::Str(Text(u"-A")));
  Put(u"UseUpdate", Variant::Bool(false));
  Put(u"SecurityID", Variant::Str(Text(u"sec")));
  Put(u"EncodeColumns", Variant::Str(Text(u"PW,SSN")));
  Put(u"TimeOut", Variant::I4(4321));
  Put(u"SortExpr2", Variant::Str(Text(u"[B]")));
  Put(u"UseEncrypt", Variant::Bool(true));
  Put(u"EncryptMethod", Variant::Str(Text(u"SEED")));
  Put(u"RSAPK", Variant::Str(Text(u"PUBLICKEY")));
  Put(u"RunTimeCheck", Variant::Bool(true));  // its get answers 1
  Put(u"EditableSubSumColumn", RawBool(5));   // kept as given
  Put(u"SendUUIDKey", Variant::Bool(true));
  Put(u"UUIDKeyType", Variant::I4(-7));
  Put(u"NumberData", Variant::I4(2));
  const std::string before = AllProperties(*ds_);

  std::string bytes;
  ASSERT_EQ(SaveToStream(*ds_, &bytes), S_OK);
  auto copy = CreateObject(kProgId);
  ASSERT_EQ(LoadFromStream(*copy, bytes), S_OK);
  EXPECT_EQ(AllProperties(*copy), before);
  std::string again;
  ASSERT_EQ(SaveToStream(*copy, &again), S_OK);
  EXPECT_EQ(again, bytes);
}

TEST_F(ShellStreamPersistTest, SaveWritesTheDocumentedLayout) {
  std::string bytes;
  ASSERT_EQ(SaveToStream(*ds_, &bytes), S_OK);
  // 5 integers of 6 bytes, 13 booleans and 1 short of 4, 9 empty texts of 6.
  const size_t records = 5 * 6 + 14 * 4 + 9 * 6;
  ASSERT_EQ(bytes.size(), 12 + records);
  EXPECT_EQ(bytes.substr(0, 12), Header(28, records));
  EXPECT_EQ(bytes.substr(12, 6 + 6 + 4 + 6 + 4),
            Rec(kCx, VT_I4, U32(28)) + Rec(1, VT_I4, U32(28)) +
                Rec(kLogical, VT_BOOL, U16(0)) + Rec(kDataID, VT_BSTR, U32(0)) +
                Rec(4, VT_I2, U16(0)));
  EXPECT_EQ(SaveToStream(*ds_, nullptr), E_POINTER);
}

TEST_F(ShellStreamPersistTest, StreamWithSomePropertiesSetsThoseThroughTheirPuts) {
  ASSERT_EQ(LoadFromStream(*ds_, SmallStream()), S_OK);
  VARIANT_BOOL check = 0;
  int32_t timeOut = 0, status = 0;
  Text dataId;
  ds_->get_DataID(&dataId);
  ds_->get_TimeOut(&timeOut);
  ds_->get_RunTimeCheck(&check);
  ds_->get_Status(&status);
  // Reset ran after the puts: the address is composed, the load failed.
  EXPECT_EQ(dataId.ToUtf8(), "ab?X-UIClient=V40/D0,1,0,0");
  EXPECT_EQ(timeOut, 5000);
  EXPECT_EQ(check, 1);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(ds_->extentX, 28);
}

TEST_F(ShellStreamPersistTest, EveryTruncationIsRefusedAndSetsNothing) {
  Put(u"DataID", Variant::Str(Text(u"source")));
  Put(u"SortExpr2", Variant::Str(Text(u"[NAME]")));
  std::string bytes;
  ASSERT_EQ(SaveToStream(*ds_, &bytes), S_OK);
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto target = CreateObject(kProgId);
    target->put_DataID(u"keep");
    // A copy of exactly n bytes, so that a read past them is caught.
    std::unique_ptr<char[]> cut(new char[n + 1]);
    bytes.copy(cut.get(), n);
    ASSERT_EQ(LoadFromStream(*target, std::string_view(cut.get(), n)), E_FAIL) << n;
    Text dataId;
    target->get_DataID(&dataId);
    ASSERT_EQ(dataId.ToUtf8(), "keep") << n;
  }
}

TEST_F(ShellStreamPersistTest, ForeignAndMalformedStreamsAreRefusedAsAWhole) {
  const std::string ok = SmallStream();
  const std::string timeOut = Rec(kTimeOut, VT_I4, U32(5000));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"another magic", "TZPX" + ok.substr(4)},
      {"version 2", Header(3, ok.size() - 12, 2) + ok.substr(12)},
      {"one record more than counted", Header(2, ok.size() - 12) + ok.substr(12)},
      {"one record fewer than counted", Header(4, ok.size() - 12) + ok.substr(12)},
      {"length too long", Header(3, ok.size() - 11) + ok.substr(12)},
      {"a byte after the records", ok + '\0'},
      {"places out of order", Stream(2, timeOut + Rec(kDataID, VT_BSTR, TextValue(u"a")))},
      {"a place twice", Stream(2, timeOut + timeOut)},
      {"a place beyond the list", Stream(1, Rec(28, VT_I4, U32(1)))},
      {"the wrong type", Stream(1, Rec(kTimeOut, VT_I2, U16(1)))},
      {"a text longer than the stream",
       Stream(1, Rec(kDataID, VT_BSTR, U32(0xFFFFFFFFu) + U16('a')))},
      {"a text with an odd byte", Stream(1, Rec(kDataID, VT_BSTR, U32(1) + "a"))},
  };
  for (const Case& c : cases) {
    auto target = CreateObject(kProgId);
    EXPECT_EQ(LoadFromStream(*target, c.bytes), E_FAIL) << c.what;
    int32_t timeOutNow = 0;
    target->get_TimeOut(&timeOutNow);
    EXPECT_EQ(timeOutNow, 120000) << c.what;  // nothing was set
  }
  EXPECT_EQ(LoadFromStream(*ds_, Stream(0, "")), S_OK);  // an empty list is whole
}

}  // namespace
}  // namespace shell
}  // namespace tzds
