// The stream form of the persisted properties, version 1.  Integers are
// little-endian.  A stream is exactly a header followed by its records:
//
//   offset  size  field
//   0       4     magic "TZPS" (54 5A 50 53)
//   4       2     format version, 1
//   6       2     number of records
//   8       4     number of bytes of all records (the stream's size - 12)
//   12            the records
//
//   record
//   0       1     the property's place in the persisted list: 0 "_cx",
//                 1 "_cy", 2 Logical, 3 DataID, ... 27 NumberData; places
//                 increase strictly from one record to the next
//   1       1     value type, the property's own: 2 (16-bit integer),
//                 3 (32-bit integer), 8 (text) or 11 (boolean)
//   2             the value
//                   types 2 and 11: 2 bytes, signed.  A boolean is written
//                     as 0 (false) or -1 (true) and read as true when it is
//                     not 0; EditableSubSumColumn keeps its 16-bit value
//                     both ways.
//                   type 3: 4 bytes, signed
//                   type 8: the number n of UTF-16 code units (4 bytes),
//                     then the n units, 2 bytes each.  A text has no null
//                     state: a null text is written as the empty one.
//
// A save writes every property of the list in list order, 28 records.  A
// load takes any subset in list order.  Anything else is refused as a
// whole, before a property is set: another magic or version, a record
// count or byte count that does not match the records, a place out of
// order or beyond the list, a wrong value type, a value running past the
// end, bytes after the last record.  A format that adds or changes records
// takes the next version number.

#include "shell/stream_persist.h"

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "shell/persisted_properties.h"

namespace tzds {
namespace shell {

namespace {

constexpr char kMagic[4] = {'T', 'Z', 'P', 'S'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 12;

class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}
  void U8(uint8_t v) { out_->push_back(static_cast<char>(v)); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  // Overwrite bytes written before.
  void PatchU16(size_t at, uint16_t v) { Patch(at, v, 2); }
  void PatchU32(size_t at, uint32_t v) { Patch(at, v, 4); }

 private:
  void Patch(size_t at, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) (*out_)[at + i] = static_cast<char>(v >> (8 * i));
  }

  std::string* out_;
};

// Reads forward through the bytes; every read fails, reading nothing, when
// fewer bytes remain than it needs.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  size_t remaining() const { return in_.size() - pos_; }
  bool U8(uint8_t* v) { return Take(1, v); }
  bool U16(uint16_t* v) { return Take(2, v); }
  bool U32(uint32_t* v) { return Take(4, v); }
  bool Bytes(std::string_view expected) {
    if (remaining() < expected.size() || in_.substr(pos_, expected.size()) != expected)
      return false;
    pos_ += expected.size();
    return true;
  }

 private:
  template <typename T>
  bool Take(size_t size, T* v) {
    if (remaining() < size) return false;
    uint32_t x = 0;
    for (size_t i = 0; i < size; ++i)
      x |= static_cast<uint32_t>(static_cast<uint8_t>(in_[pos_ + i])) << (8 * i);
    pos_ += size;
    *v = static_cast<T>(x);
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
};

int16_t StreamBoolean(const PersistedProperty& p, int16_t value) {
  if (p.rawBoolean) return value;
  return value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
}

// Appends one record for the value as its get gave it.
HRESULT WriteRecord(Writer& w, uint8_t place, const PersistedProperty& p, const Variant& got) {
  Variant v;
  HRESULT hr = ChangeVariantType(&v, got, p.type);
  if (Failed(hr)) return hr;
  w.U8(place);
  w.U8(static_cast<uint8_t>(p.type));
  switch (p.type) {
    case VT_I2: w.U16(static_cast<uint16_t>(v.iVal)); break;
    case VT_BOOL: w.U16(static_cast<uint16_t>(StreamBoolean(p, v.boolVal))); break;
    case VT_I4: w.U32(static_cast<uint32_t>(v.lVal)); break;
    case VT_BSTR:
      w.U32(static_cast<uint32_t>(v.bstrVal.size()));
      for (char16_t c : v.bstrVal.view()) w.U16(c);
      break;
  }
  return S_OK;
}

bool ReadValue(Reader& r, const PersistedProperty& p, Variant* v) {
  uint16_t u16;
  uint32_t u32;
  switch (p.type) {
    case VT_I2:
      if (!r.U16(&u16)) return false;
      *v = Variant::I2(static_cast<int16_t>(u16));
      return true;
    case VT_BOOL:
      if (!r.U16(&u16)) return false;
      v->Clear();
      v->vt = VT_BOOL;
      v->boolVal = StreamBoolean(p, static_cast<int16_t>(u16));
      return true;
    case VT_I4:
      if (!r.U32(&u32)) return false;
      *v = Variant::I4(static_cast<int32_t>(u32));
      return true;
    case VT_BSTR: {
      if (!r.U32(&u32) || u32 > r.remaining() / 2) return false;
      std::u16string units(u32, u'\0');
      for (char16_t& c : units) {
        u16 = 0;
        r.U16(&u16);  // the length check above keeps every unit in range
        c = u16;
      }
      *v = Variant::Str(Text(std::move(units)));
      return true;
    }
  }
  return false;
}

using Record = std::pair<const PersistedProperty*, Variant>;

// The records of a whole stream, or false when it is not one.
bool ParseStream(std::string_view bytes, std::vector<Record>* records) {
  Reader r(bytes);
  uint16_t version, count;
  uint32_t length;
  if (!r.Bytes(std::string_view(kMagic, sizeof kMagic)) || !r.U16(&version) ||
      version != kVersion || !r.U16(&count) || !r.U32(&length) || length != r.remaining())
    return false;
  int next = 0;  // the lowest place the next record may have
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t place, type;
    if (!r.U8(&place) || place < next || place >= kPersistedProperties.size() ||
        !r.U8(&type))
      return false;
    const PersistedProperty& p = kPersistedProperties[place];
    Variant value;
    if (type != p.type || !ReadValue(r, p, &value)) return false;
    records->emplace_back(&p, std::move(value));
    next = place + 1;
  }
  return r.remaining() == 0;
}

}  // namespace

HRESULT SaveToStream(DataSet& ds, std::string* bytes, bool clearDirty) try {
  if (!bytes) return E_POINTER;
  std::string out(kMagic, sizeof kMagic);
  Writer w(&out);
  w.U16(kVersion);
  const size_t countAt = out.size();
  w.U16(0);
  w.U32(0);
  uint16_t count = 0;
  for (size_t i = 0; i < kPersistedProperties.size(); ++i) {
    const PersistedProperty& p = kPersistedProperties[i];
    Variant got;
    HRESULT hr = GetPersisted(ds, p, &got);
    if (hr == E_NOTIMPL) continue;
    if (Failed(hr)) return hr;
    hr = WriteRecord(w, static_cast<uint8_t>(i), p, got);
    if (Failed(hr)) return hr;
    ++count;
  }
  w.PatchU16(countAt, count);
  w.PatchU32(countAt + 2, static_cast<uint32_t>(out.size() - kHeaderSize));
  *bytes = std::move(out);
  if (clearDirty) ds.SetDirty(false);
  return S_OK;
} catch (const std::bad_alloc&) {
  return E_OUTOFMEMORY;
}

HRESULT LoadFromStream(DataSet& ds, std::string_view bytes) {
  std::vector<Record> records;
  try {
    if (!ParseStream(bytes, &records)) return E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (const Record& rec : records) {
    HRESULT hr = PutPersisted(ds, *rec.first, rec.second);
    if (Failed(hr)) return hr;
  }
  return ResetAfterLoad(ds);
}

}  // namespace shell
}  // namespace tzds
