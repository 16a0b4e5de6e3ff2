#ifndef TZDS_DATASET_LOADER_H_
#define TZDS_DATASET_LOADER_H_

// Loader is the load machinery of one data set: Reset and Append, the
// transfer in progress and the server error list of the last load.  The
// exchange provides it; the data set owns it and calls it on its own
// thread.  A data set without a loader answers E_NOTIMPL to those members.

#include <cstdint>

#include "platform/result.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace tzds {

class Loader {
 public:
  virtual ~Loader() = default;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Append() = 0;
  // Ends any transfer in progress without its completion or error events.
  virtual void Stop() = 0;
  virtual HRESULT SrvErrCode(TextRef type, int32_t index, Variant* out) = 0;
  virtual HRESULT SrvErrMsg(TextRef type, int32_t index, Text* out) = 0;
  virtual HRESULT SrvErrCount(TextRef type, int32_t* out) = 0;
};

}  // namespace tzds

#endif  // TZDS_DATASET_LOADER_H_
