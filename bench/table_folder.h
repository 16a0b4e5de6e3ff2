#ifndef TZDS_BENCH_TABLE_FOLDER_H_
#define TZDS_BENCH_TABLE_FOLDER_H_

// The folder of the large tables a benchmark writes: made once, under
// TZDS_BENCH_DIR (else /tmp), named after `prefix`, set as the setting
// large_table_folder, and removed with everything in it at exit, whatever
// the filter ran (a table of the benchmarks takes gigabytes).  The process
// ends when no folder can be made.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace tzds {
namespace bench {

inline const std::string& TableFolder(const char* prefix) {
  static const std::string base = [prefix] {
    const char* dir = std::getenv("TZDS_BENCH_DIR");
    const std::string tmpl = std::string(dir ? dir : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
      std::fprintf(stderr, "no folder for the tables under %s\n", dir ? dir : "/tmp");
      std::exit(1);
    }
    const std::string made = buf.data();
    SetSetting("large_table_folder", made);
    // The path is kept apart from this static, which may be gone by then.
    static const std::string* atExit = new std::string(made);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*atExit, ec);
    });
    return made;
  }();
  return base;
}

}  // namespace bench
}  // namespace tzds

#endif  // TZDS_BENCH_TABLE_FOLDER_H_
