#ifndef TZDS_SHELL_STREAM_PERSIST_H_
#define TZDS_SHELL_STREAM_PERSIST_H_

// Stream persistence of a data set: the whole persisted property list
// (persisted_properties.h) as one byte string, in the binary form that
// stream_persist.cc describes.
//
// A stream is outside input: LoadFromStream checks the whole stream before
// it sets anything, and refuses one that is truncated, foreign, of another
// version or malformed.

#include <string>
#include <string_view>

#include "dataset/data_set.h"
#include "platform/result.h"

namespace tzds {
namespace shell {

// Replaces *bytes with the stream of every property of the list, each read
// through its get (a get that answers E_NOTIMPL leaves its record out).
// E_POINTER for a null bytes; a get's failure code stops the save and
// leaves *bytes untouched.  On success the dirty mark is cleared when
// clearDirty is true.
HRESULT SaveToStream(DataSet& ds, std::string* bytes, bool clearDirty = true);

// Sets each property the stream holds through its put, in list order, then
// calls Reset.  E_FAIL, with nothing set, for a stream that is not a
// complete stream of this form (E_OUTOFMEMORY when its texts do not fit in
// memory).  Otherwise as LoadProperties: the first failing put's code, or
// the result of ResetAfterLoad.
HRESULT LoadFromStream(DataSet& ds, std::string_view bytes);

}  // namespace shell
}  // namespace tzds

#endif  // TZDS_SHELL_STREAM_PERSIST_H_
