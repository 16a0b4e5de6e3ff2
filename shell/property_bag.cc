#include "shell/property_bag.h"

#include <new>

#include "engine/value_text.h"
#include "shell/persisted_properties.h"

namespace tzds {
namespace shell {

namespace {

// What a property-bag save writes, in its order: the name, the member, the
// given mark that decides whether it is written, and the value type.
struct SavedProperty {
  const char16_t* name;
  DISPID id;
  GivenProperty given;
  VARTYPE type;
};

constexpr SavedProperty kSaved[] = {
    {u"DataID", 0x2, kGivenDataID, VT_BSTR},
    {u"Protocol", 0xCC, kGivenProtocol, VT_I2},
    {u"Logical", 0x1, kGivenLogical, VT_BOOL},
    {u"GroupExpr", 0xB, kGivenGroupExpr, VT_BSTR},
    {u"SortExpr", 0xC, kGivenSortExpr, VT_BSTR},
    {u"CacheLoad", 0x7, kGivenCacheLoad, VT_BOOL},
    {u"ReadOnly", 0x4, kGivenReadOnly, VT_BOOL},
    {u"SyncLoad", 0x6, kGivenSyncLoad, VT_BOOL},
    {u"UseChangeInfo", 0xF, kGivenUseChangeInfo, VT_BOOL},
    {u"UseFilter", 0xD, kGivenUseFilter, VT_BOOL},
    {u"ViewDeletedRow", 0x5, kGivenViewDeletedRow, VT_BOOL},
    {u"UseUpdate", 0xE, kGivenUseUpdate, VT_BOOL},
    {u"SubsumExpr", 0xA, kGivenSubsumExpr, VT_BSTR},
    {u"SortExpr2", 0x1F8, kGivenSortExpr2, VT_BSTR},
};

}  // namespace

HRESULT MemoryPropertyBag::Read(TextRef name, Variant* value) {
  if (!value) return E_POINTER;
  for (const Entry& e : entries_) {
    if (CompareNameNoCase(e.first, name) == 0) {
      *value = e.second;
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT MemoryPropertyBag::Write(TextRef name, const Variant& value) try {
  if (name.IsNull()) return E_INVALIDARG;
  for (Entry& e : entries_) {
    if (CompareNameNoCase(e.first, name) == 0) {
      e.second = value;
      return S_OK;
    }
  }
  entries_.emplace_back(name.ToText(), value);
  return S_OK;
} catch (const std::bad_alloc&) {
  return E_OUTOFMEMORY;
}

HRESULT LoadProperties(DataSet& ds, PropertyBag& bag) {
  for (const PersistedProperty& p : kPersistedProperties) {
    Variant value;
    if (Failed(bag.Read(p.name, &value)) || value.vt == VT_EMPTY) continue;
    HRESULT hr = PutPersisted(ds, p, value);
    if (Failed(hr)) return hr;
  }
  return ResetAfterLoad(ds);
}

HRESULT SaveProperties(DataSet& ds, PropertyBag* bag, bool clearDirty) {
  if (!bag) return E_POINTER;
  for (const SavedProperty& s : kSaved) {
    if (!ds.IsGiven(s.given)) continue;
    Variant value;
    HRESULT hr = ds.Invoke(s.id, DISPATCH_PROPERTYGET, {}, &value);
    if (hr == E_NOTIMPL) continue;
    if (Failed(hr)) return hr;
    hr = ChangeVariantType(&value, value, s.type);
    if (Failed(hr)) return hr;
    hr = bag->Write(s.name, value);
    if (Failed(hr)) return hr;
  }
  if (clearDirty) ds.SetDirty(false);
  return S_OK;
}

}  // namespace shell
}  // namespace tzds
