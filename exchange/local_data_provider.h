#ifndef TZDS_EXCHANGE_LOCAL_DATA_PROVIDER_H_
#define TZDS_EXCHANGE_LOCAL_DATA_PROVIDER_H_

// A page component that answers loads of "localdb://ID?PARAMETERS"
// addresses itself: it is given the parameter text and returns a whole
// response (packets), which the data set reads as if a server had sent it.

#include <string>

#include "platform/result.h"
#include "platform/text.h"

namespace tzds {

class LocalDataProvider {
 public:
  virtual ~LocalDataProvider() = default;
  // Fills *response; a failure code or an empty response means no data.
  virtual HRESULT GetData(TextRef parameters, std::string* response) = 0;
};

}  // namespace tzds

#endif  // TZDS_EXCHANGE_LOCAL_DATA_PROVIDER_H_
