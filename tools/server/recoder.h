#ifndef TZDS_TOOLS_SERVER_RECODER_H_
#define TZDS_TOOLS_SERVER_RECODER_H_

// Recoder turns UTF-8 text into another character set through iconv.  A
// character the target cannot represent, and a byte that is not valid
// UTF-8, come out as the target's "?".  Each call converts one complete
// piece and closes any shift state (UTF-7) at its end, so pieces can be
// converted one line at a time.  A Recoder is not thread-safe.

#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>

namespace tzds::server {

class Recoder {
 public:
  // target is an iconv character set name ("CP949", "UTF-16LE", ...).
  // Returns null with *error set when iconv does not know it.
  static std::unique_ptr<Recoder> Open(const std::string& target,
                                       std::string* error);
  ~Recoder();
  Recoder(const Recoder&) = delete;
  Recoder& operator=(const Recoder&) = delete;

  std::string Convert(std::string_view utf8);

 private:
  explicit Recoder(iconv_t cd) : cd_(cd) {}
  // Converts as much as iconv takes; returns false at a byte it refuses,
  // with *in advanced to that byte.
  bool Run(const char** in, size_t* left, std::string* out);
  void Flush(std::string* out);

  iconv_t cd_;
  std::string replacement_;
};

}  // namespace tzds::server

#endif  // TZDS_TOOLS_SERVER_RECODER_H_
