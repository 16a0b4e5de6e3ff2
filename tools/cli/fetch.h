#ifndef TZDS_TOOLS_CLI_FETCH_H_
#define TZDS_TOOLS_CLI_FETCH_H_

// The fetch command: loads one table synchronously through a data set made
// by the class factory and hands back its columns and rows as text.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/cli/table_printer.h"

namespace tzds {
namespace cli {

struct FetchRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> params;  // name, value
  int32_t timeoutMs = 0;  // 0 keeps the data set's default
  int codePage = 0;       // the ambient code page of the host; 0 for none
};

struct FetchError {
  int32_t code = 0;     // the data set's ErrorCode
  std::string message;  // its ErrorMsg
};

// `url` with each parameter appended as a query parameter, name and value
// percent-encoded (everything but A-Z a-z 0-9 - . _ ~), after "?" when the
// address has no query yet and "&" otherwise; a fragment stays last.
std::string AddressWithParams(const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& params);

// Loads the table of `request`.  False when the load failed, with *error.
bool Fetch(const FetchRequest& request, Table* table, FetchError* error);

}  // namespace cli
}  // namespace tzds

#endif  // TZDS_TOOLS_CLI_FETCH_H_
