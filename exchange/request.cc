#include "exchange/request.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "platform/text.h"

namespace tzds {

namespace {

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

bool ContainsNoCase(std::u16string_view text, std::u16string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && LowerAscii(text[i + k]) == LowerAscii(word[k])) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace

std::u16string AddClientParameter(std::u16string_view dataId, std::u16string_view version) {
  size_t q = dataId.size() > 1 ? dataId.find(u'?', 1) : std::u16string_view::npos;
  std::u16string_view base = dataId.substr(0, q);
  std::u16string_view query =
      q == std::u16string_view::npos ? std::u16string_view() : dataId.substr(q + 1);
  std::u16string out(base);
  out += u'?';
  if (ContainsNoCase(query, kClientParameter)) {
    out += query;
    return out;
  }
  out += kClientParameter;
  out += version;
  if (!query.empty()) {
    out += u'&';
    out += query;
  }
  return out;
}

std::u16string ClientKey(const Guid& g, int keyType) {
  char buf[64];
  if (keyType == 2) {
    std::snprintf(buf, sizeof buf, "%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  } else {
    std::snprintf(buf, sizeof buf, "%.8X%.4X%.4X", g.Data1, g.Data2, g.Data3);
  }
  return Widen(buf);
}

void AppendParameter(std::u16string* address, std::u16string_view name,
                     std::u16string_view value) {
  *address += address->find(u'?') == std::u16string::npos ? u'?' : u'&';
  *address += name;
  *address += u'=';
  *address += value;
}

std::u16string LocalTimeText() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  std::tm local;
  time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &local);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d:%d:%d:%d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  return Widen(buf);
}

}  // namespace tzds
