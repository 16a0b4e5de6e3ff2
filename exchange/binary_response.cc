#include "exchange/binary_response.h"

namespace tzds {

namespace {

// A length field: spaces, then digits up to another byte (the rule of
// every length field of the packet).
uint64_t LengthField(std::string_view b, size_t at) {
  size_t i = at;
  const size_t end = at + 10;
  while (i < end && b[i] == ' ') ++i;
  uint64_t v = 0;
  for (; i < end && b[i] >= '0' && b[i] <= '9'; ++i) v = v * 10 + (b[i] - '0');
  return v;
}

bool IsKnownLetter(char c) { return c == 'F' || c == 'G' || c == 'S' || c == 'X'; }

// The framing checks of ScanBinaryPacket up to the first data block
// letter, in the same order, so that the answer on a longer buffer never
// contradicts the answer on a shorter one.
BinaryDecision DecideOnBytes(std::string_view b) {
  const uint64_t n = b.size();
  auto marker = [&b](uint64_t i) { return static_cast<unsigned char>(b[i]) == 0xFF; };
  constexpr BinaryDecision kWait = BinaryDecision::kWait;
  constexpr BinaryDecision k40 = BinaryDecision::kFormat40;
  if (n < 1) return kWait;
  if (!marker(0)) return k40;
  if (n < 12) return kWait;
  if (!marker(11)) return k40;
  if (n < 13) return kWait;
  if (b[12] != 'E') return k40;
  if (n < 23) return kWait;
  const uint64_t d = LengthField(b, 13);
  if (d < 10) return k40;
  if (n < 24) return kWait;
  if (!marker(23)) return k40;
  if (n < 25 + d) return kWait;
  if (!marker(24 + d)) return k40;
  if (n < 35 + d) return kWait;
  if (LengthField(b, 25 + d) < 1) return k40;
  if (n < 36 + d) return kWait;
  if (!marker(35 + d)) return k40;
  if (n < 37 + d) return kWait;
  return b[36 + d] == kBlockFirst ? BinaryDecision::kFormat4022 : k40;
}

}  // namespace

BinaryDecision DecideBinaryFormat(std::string_view buffer, bool endOfData) {
  const BinaryDecision d = DecideOnBytes(buffer);
  if (d == BinaryDecision::kWait && endOfData && buffer.size() >= kBinaryDecisionFloor)
    return BinaryDecision::kFormat40;
  return d;
}

int BinaryBlockAction(int format, char letter, BlockAction* action) {
  if (!IsKnownLetter(letter)) return kBinaryUnknownBlock;
  if (format == kFormatBinaryParts) {
    switch (letter) {
      case kBlockFirst:
      case kBlockFurther:
        *action = BlockAction::kLoadRows;
        return 0;
      case kBlockEnd:
        *action = BlockAction::kEndTable;
        return 0;
      default:
        return kBinaryWrongBlock;
    }
  }
  if (letter != kBlockWhole) return kBinaryWrongBlock;
  *action = BlockAction::kLoadRows;
  return 0;
}

namespace {

BinaryStep Step(int format, std::string_view buffer, bool endOfData) {
  BinaryStep step;
  if (buffer.empty() && format == kFormatBinaryParts) return step;
  switch (ScanBinaryPacket(buffer, &step.packet)) {
    case BinaryScan::kComplete:
      step.error = BinaryBlockAction(format, step.packet.dataLetter, &step.action);
      step.complete = step.error == 0;
      break;
    case BinaryScan::kBadResultBlock:
      step.error = kBinaryBadResultBlock;
      break;
    case BinaryScan::kNoDataBlock:
      step.error = kBinaryNoDataBlock;
      break;
    case BinaryScan::kNeedMore:
      if (endOfData) step.error = BinaryShortfallCode(buffer);
      break;
  }
  if (!step.complete) step.packet = BinaryPacket();
  return step;
}

}  // namespace

BinaryStep NextBinaryPartPacket(std::string_view buffer, bool endOfData) {
  return Step(kFormatBinaryParts, buffer, endOfData);
}

BinaryStep WholeBinaryResponse(std::string_view buffer) {
  return Step(kFormatBinary, buffer, true);
}

bool BinaryPacketContent(std::string_view b, uint64_t* at, uint64_t* length) {
  auto marker = [&b](uint64_t i) { return static_cast<unsigned char>(b[i]) == 0xFF; };
  if (b.size() < 23 || !marker(0) || !marker(11) || b[12] != 'E') return false;
  const uint64_t d = LengthField(b, 13);
  if (d < 10 || b.size() < 48 + d || !marker(23) || !marker(24 + d) || !marker(35 + d) ||
      !marker(47 + d))
    return false;
  *at = 48 + d;
  *length = LengthField(b, 37 + d);
  return true;
}

uint64_t BinaryPacketLength(std::string_view b) {
  uint64_t at = 0, length = 0;
  return BinaryPacketContent(b, &at, &length) ? at + length : 0;
}

int ReadRowsPayload(std::string_view payload, RowBufferFrame* frame) {
  return ReadRowBufferFrame(payload, frame);
}

}  // namespace tzds
