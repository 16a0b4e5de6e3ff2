// Feeds arbitrary bytes to the binary response framing, as a whole and in
// chunks, and reads every data block it finds as a binary row buffer.
//
// Input: byte 0 picks the chunk size (low six bits, plus one; 0x40 adds
// 4096 so that long packets arrive in few chunks) and (0x80) whether byte
// 1 gives a repeat count: the rest is the response, taken that many times (at most about 8 MiB)
// (so long 4022 streams of many packets come from small inputs).  A leading 0xFF is put in front when missing, since only such
// responses are binary.
//
// Checks: the format decision never changes once made, and waiting on a
// prefix never gives another answer than the decision on a longer one;
// chunked and whole readings of a 4022 stream see the same packets and
// the same error; complete packets lie inside the buffer and their data
// blocks are framed row buffers with the packet's letter, whose content
// lies where BinaryPacketContent says; errors are the
// codes of the framing; the packet length known ahead is the length of the
// packet once it is complete, and more than the bytes there while it is
// not.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/binary_response.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

bool IsFramingError(int e) {
  return e == tzds::kBinaryBadResultBlock || e == tzds::kBinaryNoDataBlock ||
         e == tzds::kBinaryUnknownBlock || e == tzds::kBinaryWrongBlock;
}

// Checks a complete packet and reads its row buffer.
std::string Packet(const tzds::BinaryStep& step, std::string_view buffer) {
  const tzds::BinaryPacket& p = step.packet;
  Check(p.end <= buffer.size() && Inside(p.rowBuffer, buffer) && Inside(p.resultMessage, buffer));
  Check(p.resultMessage.size() <= tzds::kMaxResultMessage);
  tzds::RowBufferFrame frame;
  Check(tzds::ReadRowsPayload(p.rowBuffer, &frame) == 0);
  Check(frame.letter == p.dataLetter && frame.end == p.rowBuffer.size());
  if (step.action == tzds::BlockAction::kLoadRows) {
    tzds::RowBufferReader reader;
    const int rc = reader.Open(frame.content);
    Check(rc == 0 || rc == tzds::kRowBufferUnreadable);
  }
  return std::string(1, p.dataLetter) + std::to_string(p.resultCode) + "|" +
         std::string(p.resultMessage) + "|" + std::string(p.rowBuffer);
}

// Reads a 4022 stream in chunks of `chunk` bytes; the events seen.
std::vector<std::string> Read(std::string_view response, size_t chunk) {
  std::vector<std::string> seen;
  std::string buffer;
  tzds::BinaryDecision decided = tzds::BinaryDecision::kWait;
  size_t from = 0;
  bool end = false;
  while (!end) {
    const size_t n = std::min(chunk, response.size() - from);
    buffer.append(response.substr(from, n));
    from += n;
    end = from == response.size();
    if (decided == tzds::BinaryDecision::kWait) {
      decided = tzds::DecideBinaryFormat(buffer, false);
      if (decided == tzds::BinaryDecision::kWait && end)
        decided = tzds::DecideBinaryFormat(buffer, true);
      if (decided == tzds::BinaryDecision::kWait) continue;
      seen.push_back(decided == tzds::BinaryDecision::kFormat4022 ? "4022" : "40");
    }
    if (decided != tzds::BinaryDecision::kFormat4022) {
      if (!end) continue;
      const tzds::BinaryStep step = tzds::WholeBinaryResponse(buffer);
      Check(step.complete != (step.error != 0));
      Check(step.error == 0 || IsFramingError(step.error));
      seen.push_back(step.complete ? Packet(step, buffer) : "e" + std::to_string(step.error));
      return seen;
    }
    for (;;) {
      const tzds::BinaryStep step = tzds::NextBinaryPartPacket(buffer, end);
      if (step.error != 0) {
        Check(IsFramingError(step.error) && !step.complete);
        seen.push_back("e" + std::to_string(step.error));
        return seen;
      }
      const uint64_t length = tzds::BinaryPacketLength(buffer);
      if (!step.complete) {
        Check(length == 0 || length > buffer.size());
        break;
      }
      Check(length == step.packet.end);
      Check(step.packet.end > 0);
      // The content checked while it arrives is the packet's row buffer
      // content.
      uint64_t at = 0, contentLength = 0;
      Check(tzds::BinaryPacketContent(buffer, &at, &contentLength));
      Check(at == 13 + static_cast<uint64_t>(step.packet.rowBuffer.data() - buffer.data()));
      Check(at + contentLength == step.packet.end);
      seen.push_back(Packet(step, buffer));
      buffer.erase(0, step.packet.end);
    }
  }
  if (decided == tzds::BinaryDecision::kWait) seen.push_back("undecided");
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t chunk = (data[0] & 0x3F) + 1;
  if (data[0] & 0x40) chunk += 4096;
  std::string response;
  if ((data[0] & 0x80) && size >= 2) {
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t times = std::min<size_t>(data[1] + 1u, (size_t{8} << 20) / (body.size() + 1) + 1);
    for (size_t i = 0; i < times; ++i) response.append(body);
  } else {
    response.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  }
  if (response.empty() || static_cast<unsigned char>(response[0]) != 0xFF)
    response.insert(response.begin(), '\xFF');

  // The decision on a prefix is the one on the whole once it is made.
  const tzds::BinaryDecision last = tzds::DecideBinaryFormat(response, false);
  for (size_t n = 1; n <= std::min<size_t>(response.size(), 1 << 16); n += chunk) {
    const tzds::BinaryDecision d = tzds::DecideBinaryFormat(std::string_view(response).substr(0, n), false);
    Check(d == tzds::BinaryDecision::kWait || d == last);
  }
  Check(Read(response, chunk) == Read(response, response.size()));
  return 0;
}
