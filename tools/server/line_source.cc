#include "tools/server/line_source.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace tzds::server {
namespace {

constexpr size_t kReadBlock = 64 * 1024;

// Moves the line that starts at *pos (through its line feed, or to the end
// when at_end) from text to *line.  False when no complete line is there.
bool CutLine(const std::string& text, size_t* pos, bool at_end,
             std::string* line) {
  if (*pos >= text.size()) return false;
  size_t nl = text.find('\n', *pos);
  if (nl == std::string::npos && !at_end) return false;
  size_t end = nl == std::string::npos ? text.size() : nl + 1;
  line->assign(text, *pos, end - *pos);
  *pos = end;
  return true;
}

uint64_t Mix(uint64_t x) {  // splitmix64 finaliser
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

void AppendInt(int64_t v, std::string* out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr - buf);
}

void AppendPadded(uint64_t v, int width, std::string* out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (int i = static_cast<int>(r.ptr - buf); i < width; ++i) *out += '0';
  out->append(buf, r.ptr - buf);
}

void AppendQuoted(std::string_view text, std::string* out) {
  *out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') *out += '\\';
    *out += c;
  }
  *out += '"';
}

// Civil date of a day count since 1970-01-01 as YYYYMMDD.
void AppendDate(int64_t days, std::string* out) {
  days += 719468;
  int64_t era = days / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2);
  AppendPadded(static_cast<uint64_t>(y), 4, out);
  AppendPadded(static_cast<uint64_t>(m), 2, out);
  AppendPadded(static_cast<uint64_t>(d), 2, out);
}

constexpr const char* kNames[8] = {"ID",   "AMOUNT", "PRICE", "DAY",
                                   "NAME", "CITY",   "CODE",  "NOTE"};
constexpr const char* kTypes[8] = {"int(10)", "bigint(20)", "dec(12.2)",
                                   "date",    "str(20)",    "str(20)",
                                   "char(8)", "str(40)"};
constexpr const char* kCities[8] = {"Seoul", "서울", "Busan", "부산",
                                    "Incheon", "대구", "Daejeon", "광주"};
constexpr int64_t kDay2000 = 10957;  // 2000-01-01 in days since 1970

void AppendValue(int kind, uint64_t r, uint64_t h, std::string* out) {
  switch (kind) {
    case 0:
      AppendInt(static_cast<int64_t>(r + 1), out);
      break;
    case 1: {
      int64_t v = 5000000000ll + static_cast<int64_t>(h % 1000000000000ull);
      AppendInt(r % 9 == 4 ? -v : v, out);
      break;
    }
    case 2: {
      uint64_t cents = (h >> 8) % 100000000;
      if ((h >> 50) % 10 == 0) *out += '-';
      AppendInt(static_cast<int64_t>(cents / 100), out);
      *out += '.';
      AppendPadded(cents % 100, 2, out);
      break;
    }
    case 3:
      AppendDate(kDay2000 + static_cast<int64_t>((h >> 16) % 9131), out);
      break;
    case 4: {
      std::string name = r % 4 == 1 ? "상품-" : "item-";
      AppendInt(static_cast<int64_t>(r + 1), &name);
      AppendQuoted(name, out);
      break;
    }
    case 5:
      AppendQuoted(kCities[(h >> 24) % 8], out);
      break;
    case 6: {
      std::string code = "C";
      AppendPadded((h >> 32) % 1000000, 6, &code);
      AppendQuoted(code, out);
      break;
    }
    default: {
      if (r % 10 == 3) {
        AppendQuoted("say \"hi\", then C:\\tmp", out);
      } else if (r % 10 == 7) {
        AppendQuoted("", out);
      } else {
        std::string note = "note ";
        AppendInt(static_cast<int64_t>(r % 1000), &note);
        AppendQuoted(note, out);
      }
      break;
    }
  }
}

}  // namespace

bool StringLines::Next(std::string* line) {
  return CutLine(text_, &pos_, true, line);
}

FileLines::~FileLines() {
  if (fd_ >= 0) close(fd_);
}

bool FileLines::Next(std::string* line) {
  while (!CutLine(buf_, &pos_, eof_, line)) {
    if (eof_) return false;
    buf_.erase(0, pos_);
    pos_ = 0;
    size_t old = buf_.size();
    buf_.resize(old + kReadBlock);
    ssize_t n;
    do {
      n = read(fd_, &buf_[old], kReadBlock);
    } while (n < 0 && errno == EINTR);
    buf_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n <= 0) eof_ = true;
  }
  return true;
}

SyntheticTable::SyntheticTable(uint64_t rows, int columns)
    : rows_(rows), columns_(columns) {}

std::string SyntheticTable::Layout(int columns) {
  std::string s;
  for (int c = 0; c < columns; ++c) {
    if (c > 0) s += ',';
    s += kNames[c % 8];
    if (c >= 8) AppendInt(c / 8 + 1, &s);
    s += ':';
    s += kTypes[c % 8];
    if (c == 0) s += ":keyvalue";
  }
  s += '\n';
  return s;
}

std::string SyntheticTable::Row(uint64_t r, int columns) {
  std::string s;
  s.reserve(16 * static_cast<size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    if (c > 0) s += ',';
    AppendValue(c % 8, r, Mix(r * 64 + static_cast<uint64_t>(c)), &s);
  }
  s += '\n';
  return s;
}

bool SyntheticTable::Next(std::string* line) {
  if (!layout_sent_) {
    layout_sent_ = true;
    *line = Layout(columns_);
    return true;
  }
  if (next_ >= rows_) return false;
  *line = Row(next_++, columns_);
  return true;
}

}  // namespace tzds::server
