// Feeds arbitrary bytes to the response framing.
//
// Input: byte 0 picks the chunk size (low six bits, plus one) and the code
// page of the text functions (top two bits); the rest is the response.  It
// is scanned as a packet stream (inflating compressed payloads) and as a
// binary packet sequence, cut into text lines in chunks and at once (both
// checked against a plain one-pass reading of the line rules), read as
// result and message lines, and on a page without lead bytes read by the
// data line scanner (checked against those lines cut into fields).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/field_splitter.h"
#include "exchange/response_framing.h"
#include "platform/code_page.h"

namespace {

constexpr int kCodePages[] = {65001, 932, 949, 936};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

bool IsPair(std::string_view s, size_t i, const bool* lead) {
  return lead != nullptr && lead[static_cast<unsigned char>(s[i])] && i + 1 < s.size() &&
         static_cast<unsigned char>(s[i + 1]) >= 0x40;
}

// The line rules read one byte at a time over the whole text.
std::vector<std::string> PlainLines(std::string_view s, const bool* lead, size_t* consumed) {
  std::vector<std::string> lines;
  std::string line;
  char quote = 0;
  *consumed = 0;
  for (size_t i = 0; i < s.size();) {
    if (IsPair(s, i, lead)) {
      line.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    const char c = s[i++];
    if (quote != 0) {
      line.push_back(c);
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && i < s.size()) {
        size_t len = IsPair(s, i, lead) ? 2 : 1;
        line.append(s.substr(i, len));
        i += len;
      }
    } else if (c == '\n') {
      lines.push_back(line);
      line.clear();
      *consumed = i;
    } else if (c == '"' || c == '\'') {
      quote = c;
      line.push_back(c);
    } else if (c != '\\' && c != '\r') {
      line.push_back(c);
    }
  }
  return lines;
}

std::vector<std::string> SplitInChunks(std::string_view text, size_t chunk, const bool* lead,
                                       std::string* rest) {
  tzds::TextLineSplitter splitter(lead);
  std::vector<std::string> out;
  std::vector<std::string_view> lines;
  rest->clear();
  for (size_t at = 0; at < text.size(); at += chunk) {
    rest->append(text.substr(at, chunk));
    const size_t used = splitter.Split(*rest, &lines);
    Check(used <= rest->size());
    for (std::string_view l : lines) out.emplace_back(l);
    rest->erase(0, used);
  }
  return out;
}

void Packets(std::string_view rest) {
  for (;;) {
    tzds::PacketFrame frame;
    const tzds::PacketScan scan = tzds::ScanPacket(rest, &frame);
    Check(frame.start <= rest.size());
    const int shortfall = tzds::PacketShortfallCode(rest);
    if (scan != tzds::PacketScan::kComplete) {
      Check(shortfall != 0 || scan == tzds::PacketScan::kNoMarker);
      return;
    }
    Check(shortfall == 0 && frame.end > frame.start && frame.end <= rest.size());
    Check(Inside(frame.payload, rest));
    if (frame.header.compressed) {
      std::string out;
      if (tzds::InflatePayload(frame.header, frame.payload, &out) == 0)
        Check(out.size() == frame.header.rawLength);
      else
        Check(out.empty());
    }
    rest.remove_prefix(frame.end);
  }
}

void BinaryPackets(std::string_view rest) {
  tzds::LooksLike4022(rest);
  for (;;) {
    tzds::BinaryPacket packet;
    const tzds::BinaryScan scan = tzds::ScanBinaryPacket(rest, &packet);
    const int shortfall = tzds::BinaryShortfallCode(rest);
    if (scan != tzds::BinaryScan::kComplete) {
      Check(shortfall != 0);
      return;
    }
    Check(shortfall == 0 && packet.end >= 48 && packet.end <= rest.size());
    Check(Inside(packet.rowBuffer, rest) && Inside(packet.resultMessage, rest));
    Check(packet.resultMessage.size() <= tzds::kMaxResultMessage);
    rest.remove_prefix(packet.end);
  }
}

// Where each line of a page without lead bytes ends (after its line feed)
// and whether the framing hands its bytes on unchanged (no backslash or
// carriage return outside quotes but one right before the line feed).
struct RawLine {
  size_t end;
  bool unchanged;
};

std::vector<RawLine> RawLines(std::string_view s) {
  std::vector<RawLine> lines;
  char quote = 0;
  bool changed = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i++];
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else if (c == '\\' && i < s.size())
        ++i;
    } else if (c == '\n') {
      lines.push_back({i, !changed});
      changed = false;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '\\' || (c == '\r' && (i == s.size() || s[i] != '\n'))) {
      changed = true;
    }
  }
  return lines;
}

// The data line scanner against the framing's lines cut by SplitFields: it
// reads a line only where the framing hands it on as it is, gives that
// line's first `maxFields` fields, and stops for more only when no line
// is complete.  Past a line it leaves, a new scanner goes on after it.
void DataLines(std::string_view text, const std::vector<std::string>& plain, size_t maxFields) {
  const std::vector<RawLine> raw = RawLines(text);
  Check(raw.size() == plain.size());
  size_t from = 0, k = 0;
  for (;;) {
    tzds::DataLineScanner scanner(text.data() + from, text.size() - from, maxFields);
    tzds::DataLineScanner::Stop stop;
    while ((stop = scanner.ReadLine()) == tzds::DataLineScanner::kLine) {
      Check(k < plain.size() && from + scanner.position() == raw[k].end);
      Check(raw[k].unchanged && !plain[k].empty() && plain[k].size() <= tzds::kMaxFieldLength);
      std::vector<std::string> fields;
      std::string scratch;
      tzds::SplitFields(plain[k].data(), plain[k].size(), nullptr, &scratch,
                        [&](size_t index, std::string_view f) {
                          if (index >= maxFields) return false;
                          fields.emplace_back(f);
                          return true;
                        });
      Check(scanner.fieldCount() == fields.size());
      for (size_t f = 0; f < fields.size(); ++f) Check(scanner.field(f) == fields[f]);
      ++k;
    }
    Check(from + scanner.position() == (k > 0 ? raw[k - 1].end : 0));
    if (stop == tzds::DataLineScanner::kNeedMore) {
      Check(k == plain.size());
      return;
    }
    if (k == plain.size()) return;  // the line not ended is left as well
    Check(!raw[k].unchanged || plain[k].empty() || plain[k].size() > tzds::kMaxFieldLength);
    from = raw[k++].end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = (data[0] & 63) + 1;
  const bool* lead = tzds::LeadBytes(kCodePages[data[0] >> 6]);
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  tzds::StartsPacketStream(text);
  Packets(text);
  BinaryPackets(text);

  size_t consumed = 0;
  const std::vector<std::string> plain = PlainLines(text, lead, &consumed);
  std::string rest;
  Check(SplitInChunks(text, chunk, lead, &rest) == plain && rest == text.substr(consumed));
  Check(SplitInChunks(text, text.size() + 1, lead, &rest) == plain &&
        rest == text.substr(consumed));

  if (lead == nullptr) DataLines(text, plain, data[0] & 7);

  std::vector<std::string_view> views(plain.begin(), plain.end());
  tzds::HasResultBlock(views, lead);
  tzds::CleanFirstLines(&views, lead);
  for (const std::string& line : plain) {
    tzds::IsResultLine(line, lead);
    for (const std::string& field : tzds::SplitQuotedFields(line, lead)) {
      Check(field.size() <= line.size());
      if (tzds::IsNumericCode(field)) tzds::LeadingInteger(field);
    }
  }

  std::vector<std::string_view> messages;
  if (tzds::SplitMessageLines(text, &messages, lead)) {
    Check(!messages.empty());
    for (std::string_view line : messages) Check(Inside(line, text));
  } else {
    Check(messages.empty());
  }
  return 0;
}
