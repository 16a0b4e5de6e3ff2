#ifndef TZDS_EXCHANGE_RESPONSE_FRAMING_H_
#define TZDS_EXCHANGE_RESPONSE_FRAMING_H_

// The framing of server responses: packets, binary packets, text lines,
// the fields of result and message lines.
//
// Everything here works on bytes and keeps no pointer into its input
// beyond what it returns: views point into the caller's bytes (or into
// storage named at the function) and stay valid as long as those do.
// Nothing allocates in proportion to a length read from the input; every
// such length is checked against the bytes at hand first.
//
// Numbers in headers are ASCII decimal fields of fixed width.  A field is
// read as leading spaces, then decimal digits up to the first other byte
// or the end of the field; a field without digits reads as 0.  Signed
// fields take one "+" or "-" after the spaces.
//
// Functions that take `lead` accept the lead-byte table of the text's code
// page (LeadBytes() of platform/code_page.h), or null.  A lead byte and a
// following byte of 0x40 or above are one character, so a trail byte never
// acts as a quote or backslash; a lead byte before a smaller byte (never a
// valid trail byte) stands alone, so a broken character never swallows a
// line feed or a quote.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error_codes.h"

namespace tzds {

// ---- error numbers ----

// The binary format decision's own names for its codes.
constexpr int kBinaryNoDataBlock = kErrNotLoaded;
constexpr int kBinaryBadResultBlock = kErrBadData;

// ---- packets ----
//
// A packet is a 128-byte header and a payload.  Offsets from the marker:
//
//   0    1  0xFE
//   1   15  magic "QrRwWkKmMpPzZxX"
//  34    2  kind (PacketKind)
//  76    1  block letter; "F" with payload length 0 closes the stream
//  78    1  "L" when the payload is zlib-compressed
//  79   10  length of the payload after decompression
// 118   10  payload length in the packet
// 128    -  payload
//
// The other header bytes are not read.  Bytes before a marker are skipped.

constexpr size_t kPacketHeaderSize = 128;

// Decompressed payloads above this are refused without allocating.
constexpr uint64_t kMaxInflatedLength = uint64_t{1} << 30;

enum PacketKind {
  kPacketXml = 0,
  kPacketRows = 1,
  kPacketText = 2,
  kPacketIgnored = 3,
  kPacketMessages = 99,
};

struct PacketHeader {
  int kind = 0;
  char block = 0;
  bool compressed = false;
  uint64_t rawLength = 0;      // after decompression
  uint64_t payloadLength = 0;  // in the packet
};

enum class PacketScan {
  kComplete,  // *frame describes the packet
  kNeedMore,  // the first marker's packet is not all there yet
  kBadMagic,  // the first marker is not followed by the magic
  kNoMarker,  // no 0xFE in the buffer
};

struct PacketFrame {
  size_t start = 0;  // offset of the 0xFE marker
  bool headerRead = false;  // the 128 header bytes are there: header is set
  PacketHeader header;
  std::string_view payload;  // into the scanned buffer
  size_t end = 0;            // offset after the payload
};

// True when the first 0xFE of `buffer` is followed by at least 16 bytes of
// which the first 15 are the magic: the response uses packets.
bool StartsPacketStream(std::string_view buffer);

// Looks for the packet at the first 0xFE of `buffer`.  The magic is judged
// once 16 bytes follow the marker (as StartsPacketStream does); before that
// the answer is kNeedMore.  frame->start is set for every answer (to
// buffer.size() for kNoMarker), so the bytes before it may be dropped;
// header and headerRead are set as soon as the whole header is there
// (kNeedMore included, so a stated length can be judged before its payload
// is buffered); the other fields are set for kComplete only.
PacketScan ScanPacket(std::string_view buffer, PacketFrame* frame);

// The error of the packet at the first 0xFE of `buffer` when no more bytes
// will come, or 0 when that packet is complete or there is no marker.
// With n the bytes from the marker on:
//   n < 17   kErrPacketCutAtMagic      (the magic cannot be judged)
//   wrong magic  kErrPacketBadMagic
//   n < 36   kErrPacketCutAtKind       (the kind is cut)
//   n < 89   kErrPacketCutAtLengths    (block letter, flag or raw length cut)
//   n < 128  kErrPacketCutAtPayloadSize
//   payload shorter than stated  kErrPacketPayloadShort
int PacketShortfallCode(std::string_view buffer);

// Decompresses a zlib `payload` into *out, which ends up exactly
// header.rawLength bytes long (std::string keeps a zero byte after them).
// Returns 0, kErrPacketInflateFailed when the stream is broken, stops short
// of rawLength or would exceed it, or when rawLength is above
// kMaxInflatedLength or beyond what deflate can reach from the payload's
// size (1032 to 1), or kErrNoMemory.  Bytes after the end of the
// zlib stream are ignored.  header.compressed is not looked at.  On
// failure *out is empty.  What *out held before is overwritten in place
// (a string of the result's size or more is neither grown nor cleared).
int InflatePayload(const PacketHeader& header, std::string_view payload,
                   std::string* out);

// ---- binary packets (formats 40 and 4022) ----
//
// All lengths are 10 ASCII digits.  D is the result block's content length
// (at least 10), H the data block's.
//
//   0       1  0xFF
//   1      10  L: the packet's length after these 11 bytes (not used)
//  11       1  0xFF
//  12       1  "E"
//  13      10  D
//  23       1  0xFF
//  24      10  result code, signed
//  34   D-10   result message
//  24+D     1  0xFF
//  25+D    10  length of the rest, at least 1 (not used otherwise)
//  35+D     1  0xFF
//  36+D     1  data block letter
//  37+D    10  H
//  47+D     1  0xFF
//  48+D     H  data block content
//
// The packet ends at 48 + D + H; a format-4022 response is a sequence of
// them.  The bytes from 35 + D to the end are the binary row buffer.

constexpr size_t kMaxResultMessage = 2047;

struct BinaryPacket {
  int64_t resultCode = 0;
  std::string_view resultMessage;  // leading spaces skipped, at most 2047
                                   // bytes (a cut may split a character)
  char dataLetter = 0;             // not checked here
  std::string_view rowBuffer;      // from 35 + D to the end
  size_t end = 0;                  // offset after the packet
};

enum class BinaryScan {
  kComplete,
  kNeedMore,
  kBadResultBlock,  // kBinaryBadResultBlock: the bytes up to 25 + D
  kNoDataBlock,     // kBinaryNoDataBlock: the 0xFF bytes of the data block
                    // or a rest length of 0
};

// Checks the packet at the start of `buffer` as far as it is buffered, so
// a broken packet is reported before it is complete.  *out is set for
// kComplete only; its views point into `buffer`.
BinaryScan ScanBinaryPacket(std::string_view buffer, BinaryPacket* out);

// The error of the packet at the start of `buffer` when no more bytes will
// come: 0 when it is complete, else the error of its first broken or cut
// part (a cut before 25 + D is kBinaryBadResultBlock, a later one
// kBinaryNoDataBlock).
int BinaryShortfallCode(std::string_view buffer);

// True when `buffer` begins like a format-4022 packet: 0xFF, an "E" block
// of length D of at least 10, and "S" at 36 + D.  Looks only at the bytes
// at hand: with fewer than 37 + D bytes the answer is false.
bool LooksLike4022(std::string_view buffer);

// ---- text responses ----

namespace framing_internal {

// Where a scan of text lines stands: the open quote (or 0), whether the
// byte at the scan position is escaped, and a character boundary at or
// before it (for lead-byte pages).
struct LineScan {
  char quote = 0;
  bool escape = false;
  size_t charStart = 0;
};

// Whether the line scan may use AVX-512 compares where the processor has
// them (the default); turned off, it uses SSE2 compares, so tests cover
// both on any processor.  Safe from any thread.
void AllowWideLineMasks(bool allowed);

}  // namespace framing_internal

// TextLineSplitter cuts the bytes of a text response into lines as they
// arrive.  Lines end at line feeds.  A double quote or an apostrophe opens
// a quoted stretch that the next same quote closes; inside it line feeds
// and carriage returns are ordinary, and a backslash takes the next
// character literally (both stay in the text).  Outside quotes backslashes
// and carriage returns are removed.  Quotes stay in the text.
//
// Each call takes the unconsumed bytes: the `buffer` of the previous call
// without the bytes it reported consumed, followed by newer bytes.  The
// scan resumes where the previous one stopped, so a long line that comes
// in many chunks is scanned once.  Call Reset() before handing other bytes
// (a new load, or a buffer the caller emptied).
class TextLineSplitter {
 public:
  explicit TextLineSplitter(const bool* lead = nullptr) : lead_(lead) {}
  TextLineSplitter(const TextLineSplitter&) = delete;
  TextLineSplitter& operator=(const TextLineSplitter&) = delete;

  // Replaces *lines with the complete lines at the front of `buffer`,
  // without their line feeds, and returns their bytes (the terminators
  // included); the incomplete rest, a line with a quote still open
  // included, stays for the next call.  A line from which nothing is
  // removed but a carriage return before its line feed is a view into
  // `buffer`; the others are views into the splitter's storage, valid
  // until the next Split.  Only allocation failures throw.
  size_t Split(std::string_view buffer, std::vector<std::string_view>* lines);

  void Reset();

 private:
  struct Rewritten {
    size_t index;   // in *lines
    size_t offset;  // in scratch_
    size_t size;
  };

  void Emit(const char* begin, size_t size, std::vector<std::string_view>* lines);
  size_t SplitBlocks(const char* p, size_t i, size_t n, size_t* line,
                     std::vector<std::string_view>* lines);

  static constexpr size_t kNone = static_cast<size_t>(-1);

  const bool* const lead_;
  // The scan state of the pending line, which begins the next buffer.
  // Positions are relative to its first byte.
  size_t scanned_ = 0;       // bytes scanned
  framing_internal::LineScan scan_;
  size_t lastCr_ = kNone;   // the last carriage return outside quotes
  bool rewrite_ = false;     // bytes other than a final CR must be removed
  std::string scratch_;
  std::vector<Rewritten> rewritten_;
};

// True for an empty line and for a line of one space or one tab.
bool IsBlankLine(std::string_view line);

// True when the first field of `line` (SplitQuotedFields) is "SUCC" or
// "FAIL", ignoring case.
bool IsResultLine(std::string_view line, const bool* lead = nullptr);

// True when an empty line is followed by a result line.
bool HasResultBlock(const std::vector<std::string_view>& lines,
                    const bool* lead = nullptr);

// The clean-up of the first lines of a response: with a result block, each
// run of empty lines becomes one; without one, every blank line goes.
void CleanFirstLines(std::vector<std::string_view>* lines,
                     const bool* lead = nullptr);

// ---- result and message lines ----

// The fields of a result or message line, split at commas.  Quotes (double
// and apostrophe) protect commas and are removed; inside them a backslash
// is removed and takes the next character literally.  Outside quotes a
// backslash is ordinary.  An unclosed quote runs to the end of the line.
// An empty line has no fields; otherwise there is one more field than
// there are separating commas (so "a," has two, the second empty).
std::vector<std::string> SplitQuotedFields(std::string_view line,
                                           const bool* lead = nullptr);

// Cuts a message payload into lines at line feeds; quotes protect line
// feeds, and inside them a backslash takes the next character literally.
// Nothing is removed from a line except the carriage return right before
// its line feed; the views point into `payload`.  Returns false (and no
// lines) when the payload does not end with a line feed outside quotes,
// the empty payload included.
bool SplitMessageLines(std::string_view payload,
                       std::vector<std::string_view>* lines,
                       const bool* lead = nullptr);

// True when `code` is not empty and has only digits, spaces, "+", "-" and
// "." (a server error code that reads as a number).
bool IsNumericCode(std::string_view code);

// The leading integer of `code`: spaces, an optional sign, digits; 0
// without digits; saturated to the int32 range.
int32_t LeadingInteger(std::string_view code);

}  // namespace tzds

#endif  // TZDS_EXCHANGE_RESPONSE_FRAMING_H_
