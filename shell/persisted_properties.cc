#include "shell/persisted_properties.h"

#include <vector>

namespace tzds {
namespace shell {

HRESULT PutPersisted(DataSet& ds, const PersistedProperty& p, const Variant& value) {
  if (p.slot == PersistedSlot::kMember)
    return ds.Invoke(p.id, DISPATCH_PROPERTYPUT, {value}, nullptr);
  Variant extent;
  HRESULT hr = ChangeVariantType(&extent, value, VT_I4);
  if (Failed(hr)) return hr;
  (p.slot == PersistedSlot::kExtentX ? ds.extentX : ds.extentY) = extent.lVal;
  return S_OK;
}

HRESULT GetPersisted(DataSet& ds, const PersistedProperty& p, Variant* value) {
  value->Clear();
  switch (p.slot) {
    case PersistedSlot::kExtentX: *value = Variant::I4(ds.extentX); return S_OK;
    case PersistedSlot::kExtentY: *value = Variant::I4(ds.extentY); return S_OK;
    case PersistedSlot::kMember: break;
  }
  return ds.Invoke(p.id, DISPATCH_PROPERTYGET, {}, value);
}

HRESULT ResetAfterLoad(DataSet& ds) {
  HRESULT hr = ds.Invoke(kDispReset, DISPATCH_METHOD, {}, nullptr);
  if (hr == E_NOTIMPL || Succeeded(hr)) return S_OK;
  return hr;
}

}  // namespace shell
}  // namespace tzds
