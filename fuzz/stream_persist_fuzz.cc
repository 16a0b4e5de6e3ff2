// Loads arbitrary bytes as a persisted-property stream into a fresh data
// set.  A stream that loads must save again, and that save must load into
// another fresh data set and save to the same bytes.  The data sets have
// no loader, so a stream that names a DataID starts no transfer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dataset/data_set.h"
#include "shell/stream_persist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tzds;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto first = std::make_shared<DataSet>();
  if (Failed(shell::LoadFromStream(*first, bytes))) return 0;
  std::string saved;
  if (Failed(shell::SaveToStream(*first, &saved))) __builtin_trap();
  auto second = std::make_shared<DataSet>();
  std::string again;
  if (Failed(shell::LoadFromStream(*second, saved)) ||
      Failed(shell::SaveToStream(*second, &again)) || again != saved)
    __builtin_trap();
  return 0;
}
