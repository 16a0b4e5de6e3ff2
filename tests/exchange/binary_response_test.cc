#include "exchange/binary_response.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tzds {
namespace {

std::string Digits(uint64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%010llu", static_cast<unsigned long long>(n));
  return buf;
}

const std::string kFF = "\xFF";

// A binary packet: D = 10 + message size, H = content size.
std::string Packet(const std::string& code, const std::string& message, char letter,
                   const std::string& content) {
  const uint64_t d = 10 + message.size();
  const uint64_t h = content.size();
  return kFF + Digits(d + h + 37) + kFF + "E" + Digits(d) + kFF + code + message + kFF +
         Digits(h + 13) + kFF + letter + Digits(h) + kFF + content;
}

// ---- the format decision ----

TEST(BinaryResponseFormat, WaitsForTheFirstBlockLetter) {
  // A result message of 500 bytes puts the letter at 546, far beyond the
  // 48 bytes of a fixed decision.
  const std::string message(500, 'm');
  const struct {
    char letter;
    BinaryDecision want;
  } cases[] = {{'S', BinaryDecision::kFormat4022}, {'G', BinaryDecision::kFormat40},
               {'F', BinaryDecision::kFormat40}};
  for (const auto& c : cases) {
    const std::string p = Packet("0000000000", message, c.letter, "rows");
    const size_t letterAt = 36 + 510;
    for (size_t n = 1; n <= p.size(); ++n) {
      const std::string_view prefix(p.data(), n);
      const BinaryDecision want = n <= letterAt ? BinaryDecision::kWait : c.want;
      ASSERT_EQ(DecideBinaryFormat(prefix, false), want) << c.letter << " " << n;
      // At the end of the data a response without its letter is format 40
      // from 48 bytes on, and undecided below.
      const BinaryDecision atEnd =
          n <= letterAt ? (n >= 48 ? BinaryDecision::kFormat40 : BinaryDecision::kWait) : c.want;
      ASSERT_EQ(DecideBinaryFormat(prefix, true), atEnd) << c.letter << " " << n;
    }
  }
  // A short result block decides as early as the letter allows.
  const std::string s = Packet("0000000000", "", 'S', "");
  EXPECT_EQ(DecideBinaryFormat(std::string_view(s).substr(0, 47), false),
            BinaryDecision::kFormat4022);
  EXPECT_EQ(DecideBinaryFormat(std::string_view(s).substr(0, 46), false),
            BinaryDecision::kWait);
}

TEST(BinaryResponseFormat, BrokenFramingDecidesFormat40AtOnce) {
  const std::string p = Packet("0000000000", "msg", 'S', "rows");  // D = 13
  auto with = [&p](size_t at, const std::string& bytes) {
    std::string b = p;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  const struct {
    std::string bytes;
    size_t seen;  // the bytes that have arrived
  } cases[] = {
      {with(11, "x"), 12},            // the marker after L
      {with(12, "Q"), 13},            // not a result block
      {with(13, "0000000009"), 23},   // D below 10
      {with(23, "x"), 24},            // the marker after D
      {with(37, "x"), 38},            // the marker after the message
      {with(38, "0000000000"), 48},   // no rest
      {with(48, "x"), 49},            // the marker before the letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecideBinaryFormat(std::string_view(c.bytes).substr(0, c.seen), false),
              BinaryDecision::kFormat40)
        << c.seen;
    EXPECT_EQ(DecideBinaryFormat(std::string_view(c.bytes).substr(0, c.seen - 1), false),
              BinaryDecision::kWait)
        << c.seen;
  }
}

// ---- data block letters ----

TEST(BinaryResponseBlocks, LettersByFormat) {
  const struct {
    int format;
    char letter;
    int want;
    BlockAction action;
  } cases[] = {
      {4022, 'S', 0, BlockAction::kLoadRows},
      {4022, 'F', 0, BlockAction::kLoadRows},
      {4022, 'X', 0, BlockAction::kEndTable},
      {4022, 'G', kBinaryWrongBlock, {}},
      {4022, 'B', kBinaryUnknownBlock, {}},
      {4022, 'Q', kBinaryUnknownBlock, {}},
      {40, 'G', 0, BlockAction::kLoadRows},
      {40, 'S', kBinaryWrongBlock, {}},
      {40, 'X', kBinaryWrongBlock, {}},
      {40, '\0', kBinaryUnknownBlock, {}},
  };
  for (const auto& c : cases) {
    BlockAction action = BlockAction::kLoadRows;
    EXPECT_EQ(BinaryBlockAction(c.format, c.letter, &action), c.want) << c.format << c.letter;
    if (c.want == 0) {
      EXPECT_EQ(action, c.action) << c.format << c.letter;
    }
  }
}

// ---- format 4022 streams ----

// What a reader of a 4022 stream sees, chunk by chunk: the decision, each
// complete packet, the error that ends it.
std::vector<std::string> Read4022(const std::string& response, const std::vector<size_t>& cuts) {
  std::vector<std::string> seen;
  std::string buffer;
  bool decided = false;
  size_t from = 0;
  auto consume = [&](bool end) {
    if (!decided) {
      const BinaryDecision d = DecideBinaryFormat(buffer, end);
      if (d == BinaryDecision::kWait) {
        if (end) seen.push_back("undecided");
        return true;
      }
      decided = true;
      seen.push_back(d == BinaryDecision::kFormat4022 ? "4022" : "40");
      if (d != BinaryDecision::kFormat4022) return false;
    }
    for (;;) {
      const BinaryStep step = NextBinaryPartPacket(buffer, end);
      if (step.error != 0) {
        seen.push_back("error " + std::to_string(step.error));
        return false;
      }
      if (!step.complete) return true;
      seen.push_back(std::string(1, step.packet.dataLetter) + " " +
                     std::to_string(step.packet.resultCode) + " " +
                     std::string(step.packet.resultMessage) + " " +
                     std::string(step.packet.rowBuffer));
      buffer.erase(0, step.packet.end);
    }
  };
  std::vector<size_t> ends = cuts;
  ends.push_back(response.size());
  for (size_t to : ends) {
    buffer.append(response, from, to - from);
    from = to;
    if (!consume(false)) return seen;
  }
  consume(true);
  return seen;
}

TEST(BinaryResponseParts, SameResultWholeAndSplitAtEveryByte) {
  const std::string response = Packet("0000000000", std::string(40, ' ') + "welcome", 'S', "first") +
                               Packet("0000000001", "", 'F', "more rows") +
                               Packet("0000000000", "bye", 'X', "");
  const std::vector<std::string> whole = Read4022(response, {});
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[0], "4022");
  EXPECT_EQ(whole[1], "S 0 welcome " + kFF + "S" + Digits(5) + kFF + "first");
  EXPECT_EQ(whole[2], "F 1  " + kFF + "F" + Digits(9) + kFF + "more rows");
  EXPECT_EQ(whole[3], "X 0 bye " + kFF + "X" + Digits(0) + kFF);
  for (size_t cut = 1; cut < response.size(); ++cut)
    ASSERT_EQ(Read4022(response, {cut}), whole) << cut;
  std::vector<size_t> bytes;
  for (size_t i = 1; i < response.size(); ++i) bytes.push_back(i);
  EXPECT_EQ(Read4022(response, bytes), whole);
}

TEST(BinaryResponseParts, FailuresWholeAndSplit) {
  const std::string first = Packet("0000000000", "", 'S', "rows");
  const std::string broken = [&] {
    std::string p = Packet("0000000000", "", 'F', "more");
    p[23] = 'x';  // the marker after D
    return p;
  }();
  const struct {
    const char* what;
    std::string response;
    std::string last;
  } cases[] = {
      {"unknown letter", first + Packet("0000000000", "", 'Q', "x"), "error 50014"},
      {"a whole table inside parts", first + Packet("0000000000", "", 'G', "x"), "error 50012"},
      {"broken result block", first + broken, "error 50014"},
      {"cut in the result block", first + Packet("0000000000", "msg", 'F', "x").substr(0, 30),
       "error 50014"},
      {"cut in the data block", first + Packet("0000000000", "", 'F', "xyz").substr(0, 50),
       "error 50012"},
      {"too short to decide", first.substr(0, 20), "undecided"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> whole = Read4022(c.response, {});
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.back(), c.last) << c.what;
    for (size_t cut = 1; cut < c.response.size(); ++cut)
      ASSERT_EQ(Read4022(c.response, {cut}), whole) << c.what << " " << cut;
  }
}

// ---- format 40 ----

// The length known ahead: 0 until the data block's closing 0xFF is there,
// then the whole packet's length, which the complete packet confirms; 0
// for a broken framing.
TEST(BinaryResponseParts, PacketLengthKnownAhead) {
  const std::string p = Packet("0000000000", "hello", 'S', std::string(300, 'r'));
  const size_t headerEnd = 48 + 15;  // 48 + D
  for (size_t n = 0; n <= p.size(); ++n) {
    const uint64_t want = n < headerEnd ? 0 : p.size();
    ASSERT_EQ(BinaryPacketLength(std::string_view(p).substr(0, n)), want) << n;
  }
  BinaryStep step = NextBinaryPartPacket(p, false);
  ASSERT_TRUE(step.complete);
  EXPECT_EQ(step.packet.end, p.size());
  // A server's length of ten digits is only read, never trusted further.
  std::string huge = p.substr(0, headerEnd);
  huge.replace(37 + 15, 10, "9999999999");
  EXPECT_EQ(BinaryPacketLength(huge), 48 + 15 + 9999999999ull);
  const struct {
    size_t at;
    const char* bytes;
  } broken[] = {{0, "x"}, {11, "x"}, {12, "F"}, {13, "0000000009"}, {23, "x"},
                {24 + 15, "x"}, {35 + 15, "x"}, {47 + 15, "x"}};
  for (const auto& b : broken) {
    std::string q = p;
    q.replace(b.at, std::string(b.bytes).size(), b.bytes);
    EXPECT_EQ(BinaryPacketLength(q), 0u) << b.at;
  }
}

TEST(BinaryResponseWhole, OnePacketWithAWholeTable) {
  const std::string g = Packet("-000000003", "  no rights", 'G', "table");
  const std::string response = g + "ignored";
  BinaryStep step = WholeBinaryResponse(response);
  ASSERT_EQ(step.error, 0);
  ASSERT_TRUE(step.complete);
  EXPECT_EQ(step.action, BlockAction::kLoadRows);
  EXPECT_EQ(step.packet.resultCode, -3);
  EXPECT_EQ(step.packet.resultMessage, "no rights");
  RowBufferFrame frame;
  ASSERT_EQ(ReadRowsPayload(step.packet.rowBuffer, &frame), 0);
  EXPECT_EQ(frame.letter, 'G');
  EXPECT_EQ(frame.content, "table");

  EXPECT_EQ(WholeBinaryResponse(Packet("0000000000", "", 'F', "x")).error, kBinaryWrongBlock);
  EXPECT_EQ(WholeBinaryResponse(Packet("0000000000", "", 'Z', "x")).error, kBinaryUnknownBlock);
  // Cut: in the result block 50014, in the data block 50012.
  for (size_t n = 1; n < g.size(); ++n) {
    step = WholeBinaryResponse(std::string_view(g).substr(0, n));
    EXPECT_FALSE(step.complete);
    EXPECT_EQ(step.error, n < 25 + 21 ? kBinaryBadResultBlock : kBinaryNoDataBlock) << n;
  }
}

// ---- binary-rows packets ----

TEST(BinaryResponseRowsPacket, PayloadIsAFramedRowBuffer) {
  RowBufferFrame frame;
  const std::string payload = kFF + "S" + Digits(3) + kFF + "abc" + std::string(4, '\0');
  ASSERT_EQ(ReadRowsPayload(payload, &frame), 0);
  EXPECT_EQ(frame.letter, 'S');
  EXPECT_EQ(frame.content, "abc");
  ASSERT_EQ(ReadRowsPayload(kFF + "X" + Digits(0) + kFF, &frame), 0);
  EXPECT_EQ(frame.letter, 'X');
  EXPECT_EQ(ReadRowsPayload("", &frame), kRowBufferUnreadable);
  EXPECT_EQ(ReadRowsPayload(kFF + "S" + Digits(4) + kFF + "abc", &frame), kRowBufferUnreadable);
  EXPECT_EQ(ReadRowsPayload("G" + Digits(0) + kFF + kFF, &frame), kRowBufferUnreadable);
}

}  // namespace
}  // namespace tzds
