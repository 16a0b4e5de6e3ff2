#ifndef TZDS_SHELL_PROPERTY_BAG_H_
#define TZDS_SHELL_PROPERTY_BAG_H_

// Property-bag persistence of a data set: the form in which a page hands
// its object parameters to the control, and in which a container saves the
// properties it was given.
//
// LoadProperties sets every property of the persisted list
// (persisted_properties.h) that the bag holds, through its put, in list
// order; then it calls Reset.  Page parameters arrive as texts and are
// coerced as automation coerces arguments: numbers are read as numbers, and
// a boolean accepts "true"/"false" in any ASCII case (blanks around them
// ignored) as well as any number, non-zero meaning true ("-1", "1").  Text
// that does not convert (for example "yes", or "" for a boolean) is a type
// mismatch, which stops the load.
//
// SaveProperties writes the properties that were given a value, each read
// through its get, in the save order and with the value types of the save
// table in property_bag.cc.

#include <utility>
#include <vector>

#include "dataset/data_set.h"
#include "platform/result.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace tzds {
namespace shell {

class PropertyBag {
 public:
  virtual ~PropertyBag() = default;
  // The value stored under `name` into *value; E_INVALIDARG when the bag
  // holds no such name, E_POINTER when value is null.
  virtual HRESULT Read(TextRef name, Variant* value) = 0;
  // Stores `value` under `name`.
  virtual HRESULT Write(TextRef name, const Variant& value) = 0;
};

// A bag in memory: an ordered list of names and values.  Reads find a name
// ignoring ASCII case; a write replaces the value of the first entry of
// that name (ASCII case ignored, the entry keeps its place and spelling),
// else appends an entry.
class MemoryPropertyBag : public PropertyBag {
 public:
  using Entry = std::pair<Text, Variant>;

  MemoryPropertyBag() = default;
  explicit MemoryPropertyBag(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  HRESULT Read(TextRef name, Variant* value) override;
  // E_INVALIDARG for a null name.
  HRESULT Write(TextRef name, const Variant& value) override;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Loads `bag` into `ds`.  A name the bag does not give (a failed Read, or
// an empty value) is passed over.  The first put that fails stops the load
// and its code is returned; the properties set before it stay set and
// Reset is not called.  Otherwise the result of ResetAfterLoad
// (persisted_properties.h).
HRESULT LoadProperties(DataSet& ds, PropertyBag& bag);

// Saves `ds` into `bag`.  E_POINTER for a null bag; the first failing get,
// conversion or write stops the save and its code is returned.  A get that
// answers E_NOTIMPL is passed over.  On success the dirty mark is cleared
// when clearDirty is true.
HRESULT SaveProperties(DataSet& ds, PropertyBag* bag, bool clearDirty = true);

}  // namespace shell
}  // namespace tzds

#endif  // TZDS_SHELL_PROPERTY_BAG_H_
