#include "platform/settings.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace tzds {

namespace {

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::mutex& Mutex() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, std::string>& Overrides() {
  static std::map<std::string, std::string> values;
  return values;
}

}  // namespace

std::optional<std::string> Setting(const std::string& name) {
  const std::string key = Lower(name);
  {
    std::lock_guard<std::mutex> lock(Mutex());
    auto it = Overrides().find(key);
    if (it != Overrides().end()) return it->second;
  }
  std::string var = "TZDATASET_";
  for (char c : key) var += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  const char* env = std::getenv(var.c_str());
  if (env && *env) return std::string(env);
  return std::nullopt;
}

void SetSetting(const std::string& name, std::optional<std::string> value) {
  std::lock_guard<std::mutex> lock(Mutex());
  if (value) Overrides()[Lower(name)] = std::move(*value);
  else Overrides().erase(Lower(name));
}

}  // namespace tzds
