#include "tools/cli/fetch.h"

#include <memory>

#include "dataset/data_set.h"
#include "engine/column_info.h"
#include "platform/host_site.h"
#include "platform/text.h"
#include "shell/class_factory.h"

namespace tzds {
namespace cli {

namespace {

// Load states of the Status property.
constexpr int32_t kStatusCompleted = 4;

void AppendPercentEncoded(const std::string& s, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
        b == '-' || b == '.' || b == '_' || b == '~') {
      *out += ch;
    } else {
      *out += '%';
      *out += kHex[b >> 4];
      *out += kHex[b & 0xF];
    }
  }
}

std::string Utf8(const Text& t) { return Utf16ToUtf8(t.view()); }

bool IsNumeric(int32_t type) {
  return type == kTypeInt || type == kTypeDecimal || type == kTypeBigint;
}

void ReadTable(DataSet& ds, Table* table) {
  int32_t columns = 0, rows = 0;
  ds.get_CountColumn(&columns);
  ds.get_CountRow(&rows);
  table->columns.clear();
  table->rows.clear();
  for (int32_t c = 1; c <= columns; ++c) {
    Text name;
    int32_t type = 0;
    ds.get_ColumnID(c, &name);
    ds.get_ColumnType(c, &type);
    table->columns.push_back({Utf8(name), IsNumeric(type)});
  }
  for (int32_t r = 1; r <= rows; ++r) {
    std::vector<std::string> cells;
    cells.reserve(static_cast<size_t>(columns));
    for (int32_t c = 1; c <= columns; ++c) {
      Text cell;
      ds.get_ColumnString(r, c, &cell);
      cells.push_back(Utf8(cell));
    }
    table->rows.push_back(std::move(cells));
  }
}

// The recorded error of `ds`, if there is one.
bool TakeError(DataSet& ds, FetchError* error) {
  Text message;
  ds.get_ErrorCode(&error->code);
  ds.get_ErrorMsg(&message);
  error->message = Utf8(message);
  return error->code != 0 || !error->message.empty();
}

}  // namespace

std::string AddressWithParams(const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& params) {
  const size_t hash = url.find('#');
  std::string address = url.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  for (const auto& [name, value] : params) {
    if (address.find('?') == std::string::npos)
      address += '?';
    else if (address.back() != '?' && address.back() != '&')
      address += '&';
    AppendPercentEncoded(name, &address);
    address += '=';
    AppendPercentEncoded(value, &address);
  }
  return address + fragment;
}

bool Fetch(const FetchRequest& request, Table* table, FetchError* error) {
  auto site = std::make_shared<StandaloneSite>(request.codePage);
  std::shared_ptr<DataSet> ds = shell::CreateObject(u"Data.TzDataSetU", site);
  if (!ds) {
    *error = {0, "the class factory made no data set"};
    return false;
  }
  ds->put_SyncLoad(VARIANT_TRUE);
  if (request.timeoutMs > 0) ds->put_TimeOut(request.timeoutMs);
  // A refused address (too long) is reported here: Reset would clear the
  // error and request nothing.
  ds->put_DataID(Utf8ToUtf16(AddressWithParams(request.url, request.params)));
  if (TakeError(*ds, error)) return false;
  const HRESULT reset = ds->Reset();

  int32_t status = 0;
  ds->get_Status(&status);
  if (reset != S_OK || status != kStatusCompleted) {
    if (!TakeError(*ds, error))
      *error = {0, "the load did not complete (Status " + std::to_string(status) + ")"};
    return false;
  }
  ReadTable(*ds, table);
  return true;
}

}  // namespace cli
}  // namespace tzds
