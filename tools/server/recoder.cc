#include "tools/server/recoder.h"

#include <cerrno>

namespace tzds::server {
namespace {

// Bytes to skip at a refused position: the whole character when a
// well-formed UTF-8 sequence starts there, else the one stray byte.
size_t RefusedLength(const char* p, size_t left) {
  unsigned char b = static_cast<unsigned char>(p[0]);
  size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3
           : b >= 0xC2 && b <= 0xDF ? 2 : 1;
  if (n > left) return 1;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

}  // namespace

std::unique_ptr<Recoder> Recoder::Open(const std::string& target,
                                       std::string* error) {
  iconv_t cd = iconv_open(target.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    *error = "unknown character set " + target;
    return nullptr;
  }
  std::unique_ptr<Recoder> r(new Recoder(cd));
  const char* q = "?";
  size_t left = 1;
  r->Run(&q, &left, &r->replacement_);
  r->Flush(&r->replacement_);
  return r;
}

Recoder::~Recoder() { iconv_close(cd_); }

bool Recoder::Run(const char** in, size_t* left, std::string* out) {
  char buf[4096];
  while (*left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t rc = iconv(cd_, const_cast<char**>(in), left, &dst, &room);
    out->append(buf, dst - buf);
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    return false;  // EILSEQ or EINVAL: refused or incomplete sequence
  }
  return true;
}

void Recoder::Flush(std::string* out) {
  char buf[64];
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(cd_, nullptr, nullptr, &dst, &room);
  out->append(buf, dst - buf);
}

std::string Recoder::Convert(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  const char* in = utf8.data();
  size_t left = utf8.size();
  while (!Run(&in, &left, &out)) {
    size_t skip = RefusedLength(in, left);
    in += skip;
    left -= skip;
    Flush(&out);
    out += replacement_;
  }
  Flush(&out);
  return out;
}

}  // namespace tzds::server
