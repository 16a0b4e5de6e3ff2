#ifndef TZDS_TOOLS_SERVER_FRAMING_H_
#define TZDS_TOOLS_SERVER_FRAMING_H_

// Writers of the packet response format, used by the reference server and
// by tests and benchmarks that need response bytes in memory.
//
// A packet is a 128-byte header followed by its payload.  Numbers are ASCII
// decimal, zero-padded to their width; every field the reader skips is
// filled with spaces.
//
//   offset  size  content
//        0     1  marker byte 0xFE
//        1    15  magic "QrRwWkKmMpPzZxX"
//       16    18  spaces
//       34     2  packet kind: 00 XML, 01 binary rows, 02 text, 03 ignored,
//                 99 messages
//       36    40  spaces
//       76     1  block letter: 'D' on every packet that carries a payload,
//                 'F' on the empty closing packet
//       77     1  space
//       78     1  'L' when the payload is zlib-compressed, else a space
//       79    10  length of the payload before compression (written on
//                 uncompressed packets too, where it equals the next field)
//       89    29  spaces
//      118    10  length of the payload as sent
//      128     n  payload
//
// A compressed payload is one zlib stream (compress2), decompressed by the
// reader into exactly the length at offset 79.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tzds::server {

constexpr size_t kPacketHeaderSize = 128;
constexpr unsigned char kPacketMarker = 0xFE;
constexpr std::string_view kPacketMagic = "QrRwWkKmMpPzZxX";

constexpr int kPacketXml = 0;
constexpr int kPacketRows = 1;
constexpr int kPacketText = 2;
constexpr int kPacketIgnored = 3;
constexpr int kPacketMessages = 99;

constexpr char kBlockData = 'D';
constexpr char kBlockClosing = 'F';

// The 128 header bytes of one packet.  kind must be 0..99; lengths must fit
// ten decimal digits.
std::string PacketHeader(int kind, char block, bool compressed,
                         uint64_t plain_length, uint64_t payload_length);

// Appends a whole packet (header and payload, deflated at zlib's level
// when compress is set; -1 is zlib's default level) to *out.  Returns
// false, leaving *out as it was, when zlib fails.
bool AppendPacket(int kind, std::string_view payload, bool compress,
                  std::string* out, int level = -1);

// Appends the empty closing packet: block 'F', kind 02, payload length 0.
void AppendClosingPacket(std::string* out);

// The payload of a message packet: a free title line, then one line per
// entry ("type,code,message"), each ended by a line feed.
std::string MessagePayload(std::string_view title,
                           const std::vector<std::string>& lines);

// Cuts a stream of text lines into the payloads of text packets.
//
// Every payload begins with a head: the first payload with first_head (the
// constant line, when there is one, and the layout line), every later one
// with head (the layout line alone), because the reader takes the first
// line of every text packet after the first as a repeated layout and drops
// it.  Payloads hold whole lines.  A payload is closed before a line that
// would take it past target bytes, provided it already holds a line besides
// its head and its last line is not blank: a blank line opens a result block,
// which must reach the reader together with its result line.  A line longer
// than target therefore makes one payload of its own.
class TextPacketCutter {
 public:
  TextPacketCutter(size_t target, std::string first_head, std::string head);

  // Adds one line, terminator included; blank tells whether it is an empty
  // line.  When the line closed the payload before it, that payload is
  // moved to *done and true is returned.
  bool Add(std::string_view line, bool blank, std::string* done);

  // Moves the last payload to *done.  A stream without any line gives the
  // first head alone; false when even that is empty.
  bool Finish(std::string* done);

 private:
  size_t target_;
  std::string head_;
  std::string current_;
  size_t lines_ = 0;  // lines in current_ besides its head
  bool last_blank_ = false;
};

}  // namespace tzds::server

#endif  // TZDS_TOOLS_SERVER_FRAMING_H_
