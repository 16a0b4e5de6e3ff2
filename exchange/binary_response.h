#ifndef TZDS_EXCHANGE_BINARY_RESPONSE_H_
#define TZDS_EXCHANGE_BINARY_RESPONSE_H_

// The binary responses: which of the two binary formats a response that
// begins with 0xFF uses, the packets of each, what a data block letter
// asks for, and the payload of a binary-rows packet (packet kind 1).
//
// Pure functions over bytes, like exchange/response_framing.h, whose
// ScanBinaryPacket cuts one packet (its layout is documented there):
//
//   0xFF L 0xFF "E" D 0xFF code message 0xFF rest 0xFF letter H 0xFF content
//   0    1  11   12 13 23   24   34     24+D 25+D 35+D 36+D  37+D 47+D 48+D
//
// Format 40 is one packet with a "G" block, read at the end of the data.
// Format 4022 is a sequence of packets, the first with an "S" block, each
// read as soon as it is complete: "S" and "F" blocks carry rows, an "X"
// block ends the table.  The bytes from 35 + D to the end of a packet are
// a framed binary row buffer (exchange/binary_rows_format.h).
//
// Nothing here allocates; views point into the caller's bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exchange/binary_rows_reader.h"
#include "exchange/response_framing.h"

namespace tzds {

constexpr int kFormatBinary = 40;
constexpr int kFormatBinaryParts = 4022;
constexpr int kBinaryUnknownBlock = 50014;   // a letter outside "FGSX"
constexpr int kBinaryWrongBlock = 50012;     // a known letter the format
                                             // does not take

// The least bytes after which a response that ends is taken as format 40
// when its first data block letter never arrived (the result block was
// longer than the response).
constexpr size_t kBinaryDecisionFloor = 48;

enum class BinaryDecision {
  kWait,        // the first data block letter has not arrived
  kFormat40,
  kFormat4022,
};

// The format of a response whose first byte is 0xFF.  The decision waits
// until the first data block letter (at 36 + D) has arrived: 4022 when the
// packet's framing holds up to it and the letter is "S", 40 otherwise.  A
// framing already broken before the letter gives 40 at once (the packet
// then fails as format 40 does).  With `endOfData`, a response without its
// letter is format 40 when it holds at least 48 bytes and stays undecided
// (kWait) otherwise, so a very short response fails like any response of
// undecided format.
BinaryDecision DecideBinaryFormat(std::string_view buffer, bool endOfData);

enum class BlockAction {
  kLoadRows,   // "S", "F" (4022) or "G" (40): read the row buffer and load it
  kEndTable,   // "X" (4022): counted, its content is not read
};

// What the data block letter asks of a format-40 or 4022 stream: 0 with
// *action set, kBinaryUnknownBlock for a letter outside "FGSX", or
// kBinaryWrongBlock for "G" in 4022 and "S", "F", "X" in 40.
int BinaryBlockAction(int format, char letter, BlockAction* action);

// One step of a binary response: the packet at the start of `buffer`.
struct BinaryStep {
  int error = 0;              // the code that fails the load, or 0
  bool complete = false;      // packet and action are set
  BinaryPacket packet;        // views into `buffer`
  BlockAction action = BlockAction::kLoadRows;
};

// Format 4022: checks the packet at the start of `buffer` as far as it is
// there.  complete with its action when it is whole (or an error for its
// letter); an error as soon as its framing is broken; neither while it
// needs more bytes, unless `endOfData`, when a cut packet fails with its
// shortfall code (an empty buffer is simply done).
BinaryStep NextBinaryPartPacket(std::string_view buffer, bool endOfData);

// Format 40 at the end of the data: the single packet with its "G" block,
// or the error of a cut or broken packet or of another letter.  Bytes
// after the packet are not read.
BinaryStep WholeBinaryResponse(std::string_view buffer);

// The length of the packet at the start of `buffer` as its framing gives
// it (48 + D + H), once the bytes up to its data block's closing 0xFF are
// there and that framing holds; 0 before, or when it is broken.  A hint
// for the room to make: nothing is read by it.
uint64_t BinaryPacketLength(std::string_view buffer);

// Where the row buffer content of the packet at the start of `buffer`
// lies, as its framing gives it: from 48 + D, H bytes long.  False until
// the bytes up to its data block's closing 0xFF are there, or when that
// framing is broken.  Nothing of the content is read.
bool BinaryPacketContent(std::string_view buffer, uint64_t* at, uint64_t* length);

// The payload of a binary-rows packet (packet kind 1) or a data block's
// row buffer: its frame, checked (0 or kRowBufferUnreadable).  Nothing is
// to be read for letter "X" (frame->letter); every other letter carries a
// content for RowBufferReader::Open.
int ReadRowsPayload(std::string_view payload, RowBufferFrame* frame);

}  // namespace tzds

#endif  // TZDS_EXCHANGE_BINARY_RESPONSE_H_
