#include "exchange/response_framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/field_splitter.h"
#include "platform/code_page.h"

namespace tzds {
namespace {

// ---- packets ----

std::string Digits(uint64_t n, int width = 10) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(n));
  return buf;
}

// The fields of a packet header as they stand in the bytes; the bytes that
// are not read are "x".
struct HeaderBytes {
  std::string kind = "02";
  char block = 'D';
  char flag = ' ';
  std::string raw = Digits(0);
  std::string payload = Digits(0);
};

std::string Header(const HeaderBytes& f) {
  std::string h(kPacketHeaderSize, 'x');
  h[0] = '\xFE';
  h.replace(1, 15, "QrRwWkKmMpPzZxX");
  h.replace(34, 2, f.kind);
  h[76] = f.block;
  h[78] = f.flag;
  h.replace(79, 10, f.raw);
  h.replace(118, 10, f.payload);
  return h;
}

std::string Packet(int kind, char block, const std::string& payload,
                   bool compressed = false, uint64_t raw = 0) {
  HeaderBytes f;
  f.kind = Digits(kind, 2);
  f.block = block;
  f.flag = compressed ? 'L' : ' ';
  f.raw = Digits(compressed ? raw : payload.size());
  f.payload = Digits(payload.size());
  return Header(f) + payload;
}

// The first `n` bytes of `s` in storage of exactly that size, so that a
// read past the cut shows under AddressSanitizer.
struct Cut {
  Cut(std::string_view s, size_t n) : bytes(s.begin(), s.begin() + n) {}
  std::string_view view() const { return std::string_view(bytes.data(), bytes.size()); }
  std::vector<char> bytes;
};

std::string Compress(const std::string& raw) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                      reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// A zlib stream that needs the preset dictionary `dictionary`.
std::string CompressWithDictionary(const std::string& raw, const std::string& dictionary) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 6), Z_OK);
  EXPECT_EQ(deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                                 static_cast<uInt>(dictionary.size())),
            Z_OK);
  std::string out(compressBound(raw.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(ResponseFramingPacket, ScansPacketsInOrderSkippingBytesBeforeMarkers) {
  const std::string first = Packet(kPacketText, 'D', "A:str\nx\n");
  const std::string second = Packet(kPacketMessages, 'F', "");
  const std::string buffer = "noise" + first + "\r\n" + second + "tail";

  PacketFrame f;
  ASSERT_EQ(ScanPacket(buffer, &f), PacketScan::kComplete);
  EXPECT_EQ(f.start, 5u);
  EXPECT_EQ(f.header.kind, kPacketText);
  EXPECT_EQ(f.header.block, 'D');
  EXPECT_FALSE(f.header.compressed);
  EXPECT_EQ(f.header.payloadLength, 8u);
  EXPECT_EQ(f.payload, "A:str\nx\n");
  EXPECT_EQ(f.end, 5 + first.size());

  std::string_view rest = std::string_view(buffer).substr(f.end);
  ASSERT_EQ(ScanPacket(rest, &f), PacketScan::kComplete);
  EXPECT_EQ(f.start, 2u);
  EXPECT_EQ(f.header.kind, kPacketMessages);
  EXPECT_EQ(f.header.block, 'F');
  EXPECT_TRUE(f.payload.empty());

  rest = rest.substr(f.end);
  EXPECT_EQ(ScanPacket(rest, &f), PacketScan::kNoMarker);
  EXPECT_EQ(f.start, rest.size());
  EXPECT_EQ(ScanPacket("", &f), PacketScan::kNoMarker);
  EXPECT_EQ(PacketShortfallCode(rest), 0);
}

TEST(ResponseFramingPacket, NumberFieldsReadLeadingSpacesThenDigits) {
  struct Case {
    const char* kind;
    const char* raw;
    int wantKind;
    uint64_t wantRaw;
  } cases[] = {
      {"99", "0000000012", 99, 12},
      {" 1", "        12", 1, 12},
      {"3 ", "12 4567890", 3, 12},
      {"2x", "12x4567890", 2, 12},
      {"  ", "          ", 0, 0},
      {"-1", "+000000001", 0, 0},
      {"ab", "9999999999", 0, 9999999999u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    HeaderBytes h;
    h.kind = c.kind;
    h.raw = c.raw;
    h.flag = 'L';
    h.block = 'G';
    PacketFrame f;
    ASSERT_EQ(ScanPacket(Header(h), &f), PacketScan::kComplete);
    EXPECT_EQ(f.header.kind, c.wantKind);
    EXPECT_EQ(f.header.rawLength, c.wantRaw);
    EXPECT_TRUE(f.header.compressed);
    EXPECT_EQ(f.header.block, 'G');
  }
}

TEST(ResponseFramingPacket, EveryCutNeedsMoreAndNamesTheMissingPart) {
  const std::string packet = Packet(kPacketRows, 'D', "12345");
  for (const std::string& prefix : {std::string(), std::string("ab\xFF")}) {
    const std::string buffer = prefix + packet;
    for (size_t cut = prefix.size() + 1; cut < buffer.size(); ++cut) {
      SCOPED_TRACE(cut);
      Cut c(buffer, cut);
      std::string_view part = c.view();
      PacketFrame f;
      EXPECT_EQ(ScanPacket(part, &f), PacketScan::kNeedMore);
      EXPECT_EQ(f.start, prefix.size());
      const size_t n = cut - prefix.size();
      const int want = n < 17    ? kErrPacketCutAtMagic
                       : n < 36  ? kErrPacketCutAtKind
                       : n < 89  ? kErrPacketCutAtLengths
                       : n < 128 ? kErrPacketCutAtPayloadSize
                                 : kErrPacketPayloadShort;
      EXPECT_EQ(PacketShortfallCode(part), want);
    }
    PacketFrame f;
    EXPECT_EQ(ScanPacket(buffer, &f), PacketScan::kComplete);
    EXPECT_EQ(PacketShortfallCode(buffer), 0);
  }
}

TEST(ResponseFramingPacket, TheFirstMarkerMustCarryTheMagic) {
  const std::string good = Packet(kPacketIgnored, 'D', "");
  std::string bad = good;
  bad[15] = 'Y';
  PacketFrame f;
  EXPECT_EQ(ScanPacket(bad, &f), PacketScan::kBadMagic);
  EXPECT_EQ(PacketShortfallCode(bad), kErrPacketBadMagic);
  // A stray marker before a good packet hides it.
  const std::string stray = "\xFE" + std::string(20, 'q') + good;
  EXPECT_EQ(ScanPacket(stray, &f), PacketScan::kBadMagic);
  EXPECT_EQ(f.start, 0u);
  // The magic is judged once 16 bytes follow the marker.
  EXPECT_EQ(ScanPacket(std::string_view(bad.data(), 16), &f), PacketScan::kNeedMore);
  EXPECT_EQ(PacketShortfallCode(std::string_view(bad.data(), 16)), kErrPacketCutAtMagic);
  EXPECT_EQ(ScanPacket(std::string_view(bad.data(), 17), &f), PacketScan::kBadMagic);

  struct Case {
    std::string buffer;
    bool packets;
  } cases[] = {
      {good.substr(0, 16), false},
      {good.substr(0, 17), true},
      {"text\n" + good.substr(0, 20), true},
      {bad.substr(0, 20), false},
      {stray, false},
      {"A:str,B:int\nx,1\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(StartsPacketStream(c.buffer), c.packets) << c.buffer;
}

TEST(ResponseFramingPacket, HugeStatedLengthsWaitOrFailWithoutAllocating) {
  HeaderBytes h;
  h.payload = "9999999999";
  const std::string packet = Header(h) + "short";
  PacketFrame f;
  EXPECT_EQ(ScanPacket(packet, &f), PacketScan::kNeedMore);
  EXPECT_EQ(PacketShortfallCode(packet), kErrPacketPayloadShort);

  const std::string payload = Compress("hello");
  for (uint64_t raw : {uint64_t{9999999999}, kMaxInflatedLength + 1,
                       uint64_t{1032} * payload.size() + 1}) {
    PacketHeader header;
    header.compressed = true;
    header.rawLength = raw;
    std::string out = "old";
    EXPECT_EQ(InflatePayload(header, payload, &out), kErrPacketInflateFailed) << raw;
    EXPECT_TRUE(out.empty());
  }
}

// ---- inflating ----

TEST(ResponseFramingInflate, RoundTripsToExactlyTheStatedLength) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "row," + std::to_string(i) + ",\"value\"\n";
  const std::string zeros(4 << 20, '\0');  // close to deflate's best ratio
  for (const std::string* raw : {static_cast<const std::string*>(&text), &zeros}) {
    const std::string packet = Packet(kPacketText, 'D', Compress(*raw), true, raw->size());
    PacketFrame f;
    ASSERT_EQ(ScanPacket(packet, &f), PacketScan::kComplete);
    ASSERT_TRUE(f.header.compressed);
    std::string out;
    ASSERT_EQ(InflatePayload(f.header, f.payload, &out), 0);
    EXPECT_TRUE(out == *raw);
    EXPECT_EQ(out.c_str()[out.size()], '\0');
  }
}

TEST(ResponseFramingInflate, BrokenStreamsAndWrongLengthsFail) {
  const std::string raw = "the quick brown fox jumps over the lazy dog, twice: " +
                          std::string("the quick brown fox jumps over the lazy dog");
  const std::string z = Compress(raw);
  std::string corrupt = z;
  corrupt[z.size() / 2] ^= 0x55;
  std::string badChecksum = z;  // the Adler-32 is the last four bytes
  badChecksum.back() ^= 0x01;
  struct Case {
    const char* name;
    std::string payload;
    uint64_t rawLength;
    int want;
  } cases[] = {
      {"exact", z, raw.size(), 0},
      {"trailing bytes", z + "junk", raw.size(), 0},
      {"empty stream", Compress(""), 0, 0},
      {"one byte short", z, raw.size() - 1, kErrPacketInflateFailed},
      {"one byte over", z, raw.size() + 1, kErrPacketInflateFailed},
      {"zero stated", z, 0, kErrPacketInflateFailed},
      {"corrupt", corrupt, raw.size(), kErrPacketInflateFailed},
      {"checksum wrong", badChecksum, raw.size(), kErrPacketInflateFailed},
      {"preset dictionary", CompressWithDictionary(raw, "the quick brown fox"), raw.size(),
       kErrPacketInflateFailed},
      {"stored blocks", [&] {
         uLongf size = compressBound(raw.size());
         std::string out(size, '\0');
         compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                   reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 0);
         out.resize(size);
         return out;
       }(), raw.size(), 0},
      {"truncated", z.substr(0, z.size() - 5), raw.size(), kErrPacketInflateFailed},
      {"not zlib", raw, raw.size(), kErrPacketInflateFailed},
      {"empty", "", 0, kErrPacketInflateFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketHeader h;
    h.compressed = true;
    h.rawLength = c.rawLength;
    std::string out = "old";
    EXPECT_EQ(InflatePayload(h, c.payload, &out), c.want);
    EXPECT_EQ(out, c.want == 0 ? raw.substr(0, c.rawLength) : "");
  }
}

// ---- binary packets ----

const std::string kFF = "\xFF";

// A binary packet with D = 10 + message size and H = content size.
std::string Binary(const std::string& code, const std::string& message, char letter,
                   const std::string& content) {
  const uint64_t d = 10 + message.size();
  const uint64_t h = content.size();
  return kFF + Digits(d + h + 37) + kFF + "E" + Digits(d) + kFF + code + message + kFF +
         Digits(h + 13) + kFF + letter + Digits(h) + kFF + content;
}

TEST(ResponseFramingBinary, FramesResultAndDataBlocks) {
  const std::string a = Binary("-000000007", "   denied", 'S', "ROWS");
  const std::string b = Binary("0000000000", "", 'X', "");
  const std::string buffer = a + b;
  BinaryPacket p;
  ASSERT_EQ(ScanBinaryPacket(buffer, &p), BinaryScan::kComplete);
  EXPECT_EQ(p.resultCode, -7);
  EXPECT_EQ(p.resultMessage, "denied");
  EXPECT_EQ(p.dataLetter, 'S');
  EXPECT_EQ(p.rowBuffer, kFF + "S" + Digits(4) + kFF + "ROWS");
  EXPECT_EQ(p.end, a.size());
  EXPECT_EQ(BinaryShortfallCode(buffer), 0);

  ASSERT_EQ(ScanBinaryPacket(std::string_view(buffer).substr(p.end), &p),
            BinaryScan::kComplete);
  EXPECT_EQ(p.resultCode, 0);
  EXPECT_EQ(p.resultMessage, "");
  EXPECT_EQ(p.dataLetter, 'X');
  EXPECT_EQ(p.rowBuffer.size(), 13u);
  EXPECT_EQ(p.end, b.size());
}

TEST(ResponseFramingBinary, ResultCodesAndLongMessages) {
  struct Case {
    const char* code;
    int64_t want;
  } cases[] = {
      {"0000000042", 42}, {"        -5", -5}, {"+000000001", 1},
      {"-999999999", -999999999}, {"12ab      ", 12}, {"          ", 0},
  };
  for (const Case& c : cases) {
    BinaryPacket p;
    ASSERT_EQ(ScanBinaryPacket(Binary(c.code, "m", 'G', "x"), &p), BinaryScan::kComplete);
    EXPECT_EQ(p.resultCode, c.want) << c.code;
  }
  BinaryPacket p;
  const std::string message = "  " + std::string(3000, 'm');
  const std::string packet = Binary("0000000000", message, 'G', "x");
  ASSERT_EQ(ScanBinaryPacket(packet, &p), BinaryScan::kComplete);
  EXPECT_EQ(p.resultMessage, std::string(kMaxResultMessage, 'm'));
  EXPECT_EQ(p.rowBuffer, kFF + "G" + Digits(1) + kFF + "x");
}

TEST(ResponseFramingBinary, BrokenBlocksAreReportedAsSoonAsTheyArrive) {
  const std::string good = Binary("0000000001", "msg", 'G', "data");
  const size_t d = 13;  // 10 + "msg"
  struct Case {
    size_t at;
    std::string bytes;
    BinaryScan want;
  } cases[] = {
      {0, "\xFE", BinaryScan::kBadResultBlock},
      {11, "0", BinaryScan::kBadResultBlock},
      {12, "S", BinaryScan::kBadResultBlock},
      {13, "0000000009", BinaryScan::kBadResultBlock},
      {23, " ", BinaryScan::kBadResultBlock},
      {24 + d, "m", BinaryScan::kBadResultBlock},
      {25 + d, "0000000000", BinaryScan::kNoDataBlock},
      {35 + d, "G", BinaryScan::kNoDataBlock},
      {47 + d, "d", BinaryScan::kNoDataBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    std::string broken = good;
    broken.replace(c.at, c.bytes.size(), c.bytes);
    BinaryPacket p;
    EXPECT_EQ(ScanBinaryPacket(broken, &p), c.want);
    Cut cut(broken, c.at + c.bytes.size());
    std::string_view early = cut.view();
    EXPECT_EQ(ScanBinaryPacket(early, &p), c.want);
    EXPECT_EQ(BinaryShortfallCode(early),
              c.want == BinaryScan::kNoDataBlock ? kBinaryNoDataBlock : kBinaryBadResultBlock);
  }
}

TEST(ResponseFramingBinary, EveryCutNeedsMore) {
  const std::string packet = Binary("0000000001", "msg", 'G', "data");
  const size_t d = 13;
  for (size_t cut = 0; cut < packet.size(); ++cut) {
    SCOPED_TRACE(cut);
    Cut c(packet, cut);
    std::string_view part = c.view();
    BinaryPacket p;
    EXPECT_EQ(ScanBinaryPacket(part, &p), BinaryScan::kNeedMore);
    EXPECT_EQ(BinaryShortfallCode(part),
              cut < 25 + d ? kBinaryBadResultBlock : kBinaryNoDataBlock);
  }
  // Lengths near the top of the field wait without overflowing.
  std::string huge = packet;
  huge.replace(37 + d, 10, "9999999999");
  BinaryPacket p;
  EXPECT_EQ(ScanBinaryPacket(huge, &p), BinaryScan::kNeedMore);
  huge = packet;
  huge.replace(13, 10, "9999999999");
  EXPECT_EQ(ScanBinaryPacket(huge, &p), BinaryScan::kNeedMore);
}

TEST(ResponseFramingBinary, RecognisesFormat4022ByItsFirstBlocks) {
  const std::string s = Binary("0000000000", "", 'S', "rows");
  const std::string longMessage = Binary("0000000000", std::string(40, 'm'), 'S', "r");
  struct Case {
    std::string buffer;
    bool want;
  } cases[] = {
      {s.substr(0, 48), true},
      {Binary("0000000000", "", 'G', "rows").substr(0, 48), false},
      {Binary("0000000000", "m", 'S', "r").substr(0, 48), true},
      {longMessage.substr(0, 48), false},  // the letter is not there yet
      {longMessage, true},
      {s.substr(0, 36), false},
      {std::string(s).replace(13, 10, "0000000009"), false},
      {std::string(s).replace(12, 1, "F"), false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(LooksLike4022(cases[i].buffer), cases[i].want) << i;
}

// ---- text lines ----

struct Fed {
  std::vector<std::string> lines;
  std::string rest;
};

// Feeds `text` in chunks of `chunk` bytes (0: at once) the way a response
// arrives: appended to the unconsumed bytes, consumed bytes dropped.
Fed Feed(const std::string& text, size_t chunk, const bool* lead = nullptr) {
  TextLineSplitter splitter(lead);
  Fed fed;
  std::vector<std::string_view> lines;
  if (chunk == 0) chunk = text.size() + 1;
  for (size_t at = 0; at < text.size(); at += chunk) {
    fed.rest.append(text, at, chunk);
    size_t used = splitter.Split(fed.rest, &lines);
    for (std::string_view l : lines) fed.lines.emplace_back(l);
    fed.rest.erase(0, used);
  }
  return fed;
}

struct LineCase {
  std::string text;
  std::vector<std::string> lines;
  std::string rest;
};

const LineCase kLineCases[] = {
    {"a\nb\n", {"a", "b"}, ""},
    {"a\nb", {"a"}, "b"},
    {"\n\nx\n", {"", "", "x"}, ""},
    {"a\r\nb\r\n\r\n", {"a", "b", ""}, ""},
    {"a\rb\n\r\r\n", {"ab", ""}, ""},
    {"a\\,b\n", {"a,b"}, ""},
    {"a\\\nb\n", {"a", "b"}, ""},
    {"\"x\ny\"\n", {"\"x\ny\""}, ""},
    {"'x\r\ny',\"z\"\r\n", {"'x\r\ny',\"z\""}, ""},
    {"'a\"b\nc'\n", {"'a\"b\nc'"}, ""},
    {"\"a\\\"b\nc\"\n", {"\"a\\\"b\nc\""}, ""},
    {"\"a\\\\\"\\\r\n", {"\"a\\\\\""}, ""},
    {"\"open\nstill\n", {}, "\"open\nstill\n"},
    {"\\\"a\nb\n", {}, "\\\"a\nb\n"},
    {"x\n'", {"x"}, "'"},
    {std::string(40, 'a') + "\"" + std::string(40, '\n') + "\"\r\n" + std::string(70, 'b') +
         "\\c\n",
     {std::string(40, 'a') + "\"" + std::string(40, '\n') + "\"", std::string(70, 'b') + "c"},
     ""},
};

// The line scan's block masks come from AVX-512 or SSE2 compares by the
// processor; both run here whatever the processor.
class WideMasksScope {
 public:
  explicit WideMasksScope(bool allowed) { framing_internal::AllowWideLineMasks(allowed); }
  ~WideMasksScope() { framing_internal::AllowWideLineMasks(true); }
};

TEST(ResponseFramingText, LinesAreTheSameForEveryChunking) {
  for (bool wide : {true, false}) {
    WideMasksScope masks(wide);
    for (const LineCase& c : kLineCases) {
      for (size_t chunk : {0, 1, 2, 3, 7, 16, 17}) {
        SCOPED_TRACE(testing::Message() << c.text << " by " << chunk << (wide ? "" : " (SSE2)"));
        Fed fed = Feed(c.text, chunk);
        EXPECT_EQ(fed.lines, c.lines);
        EXPECT_EQ(fed.rest, c.rest);
      }
    }
  }
}

// Pages without lead bytes scan long plain stretches by blocks; on bytes
// below 0x80 a double-byte page scans the general way.  Both must cut the
// same lines, for every chunking.
TEST(ResponseFramingText, BlockScanCutsTheLinesOfTheGeneralScan) {
  std::mt19937 rng(5);
  const bool* lead949 = LeadBytes(949);
  ASSERT_NE(lead949, nullptr);
  for (int round = 0; round < 800; ++round) {
    WideMasksScope masks(round < 400);
    // Some texts hold no apostrophe or backslash, so that whole blocks go
    // the quick way; the rest have them now and then.
    const char* specials = round % 2 ? "\"\n\r,\n" : "\"\n\r,'\\\n";
    const size_t kinds = std::strlen(specials);
    std::string text;
    const size_t length = rng() % 600;
    for (size_t k = 0; k < length; ++k)
      text += rng() % 6 ? static_cast<char>('a' + rng() % 26) : specials[rng() % kinds];
    for (size_t chunk : {0, 1, 5, 64, 100}) {
      SCOPED_TRACE(testing::Message() << "[" << text << "] by " << chunk);
      Fed blocks = Feed(text, chunk), general = Feed(text, chunk, lead949);
      ASSERT_EQ(blocks.lines, general.lines);
      ASSERT_EQ(blocks.rest, general.rest);
    }
  }
}

// The data line scanner of the row reader reads a line only where the
// splitter hands it on as a view into the bytes (not empty, not over the
// field limit), gives it the fields SplitFields gives, and past a line it
// leaves a new scanner goes on after it.  Random texts dense in the bytes
// that matter, with lines around the 64-byte steps.
TEST(ResponseFramingText, DataLineScannerReadsTheLinesTheSplitterHandsOnAsViews) {
  std::mt19937 rng(11);
  const char kSpecials[] = "\"\n\r,'\\\n,\"\n";
  for (int round = 0; round < 3000; ++round) {
    // AVX-512 compares (where the processor has them) and SSE2 ones.
    field_splitter_internal::AllowWideLineStops(round % 2 == 0);
    std::string text;
    const size_t length = rng() % (round % 50 == 0 ? 70000 : 400);
    const unsigned density = 3 + round % 20;
    for (size_t k = 0; k < length; ++k)
      text += rng() % density ? static_cast<char>('a' + rng() % 26)
                              : kSpecials[rng() % (sizeof kSpecials - 1)];
    const size_t maxFields = rng() % 6;
    TextLineSplitter splitter;
    std::vector<std::string_view> lines;
    splitter.Split(text, &lines);
    // Where each line of the splitter ends in the text, and whether it is a
    // view into it.
    std::vector<size_t> ends;
    {
      TextLineSplitter one;
      std::vector<std::string_view> cut;
      size_t at = 0;
      while (ends.size() < lines.size()) {
        one.Reset();
        // One line a time: the bytes up to each line feed until one is cut.
        size_t to = at;
        do {
          to = text.find('\n', to) + 1;
        } while (one.Split(std::string_view(text).substr(at, to - at), &cut) == 0);
        at = to;
        ends.push_back(at);
      }
    }
    auto isView = [&](std::string_view l) {
      return l.data() >= text.data() && l.data() + l.size() <= text.data() + text.size();
    };
    SCOPED_TRACE(testing::Message() << "round " << round);
    size_t from = 0, k = 0;
    for (;;) {
      DataLineScanner scanner(text.data() + from, text.size() - from, maxFields);
      DataLineScanner::Stop stop;
      while ((stop = scanner.ReadLine()) == DataLineScanner::kLine) {
        ASSERT_LT(k, lines.size());
        ASSERT_EQ(from + scanner.position(), ends[k]);
        ASSERT_TRUE(isView(lines[k]) && !lines[k].empty() && lines[k].size() <= kMaxFieldLength);
        std::vector<std::string> want, got;
        std::string scratch;
        SplitFields(lines[k].data(), lines[k].size(), nullptr, &scratch,
                    [&](size_t index, std::string_view f) {
                      if (index >= maxFields) return false;
                      want.emplace_back(f);
                      return true;
                    });
        for (size_t f = 0; f < scanner.fieldCount(); ++f) got.emplace_back(scanner.field(f));
        ASSERT_EQ(got, want) << lines[k];
        ++k;
      }
      ASSERT_EQ(from + scanner.position(), k > 0 ? ends[k - 1] : 0);
      if (stop == DataLineScanner::kNeedMore) {
        ASSERT_EQ(k, lines.size());
        break;
      }
      if (k == lines.size()) break;  // the line not ended yet is left too
      ASSERT_TRUE(!isView(lines[k]) || lines[k].empty() || lines[k].size() > kMaxFieldLength)
          << lines[k];
      from = ends[k++];
    }
  }
  field_splitter_internal::AllowWideLineStops(true);
}

TEST(ResponseFramingText, OnlyRewrittenLinesAreCopied) {
  const std::string buffer = "plain\r\nback\\slash\nquoted \"a\\\"b\"\nmid\rcr\npart";
  TextLineSplitter splitter;
  std::vector<std::string_view> lines;
  ASSERT_EQ(splitter.Split(buffer, &lines), buffer.size() - 4);
  ASSERT_EQ(lines.size(), 4u);
  auto inBuffer = [&](std::string_view l) {
    return l.data() >= buffer.data() && l.data() < buffer.data() + buffer.size();
  };
  EXPECT_EQ(lines[0], "plain");
  EXPECT_TRUE(inBuffer(lines[0]));
  EXPECT_EQ(lines[1], "backslash");
  EXPECT_FALSE(inBuffer(lines[1]));
  EXPECT_EQ(lines[2], "quoted \"a\\\"b\"");
  EXPECT_TRUE(inBuffer(lines[2]));
  EXPECT_EQ(lines[3], "midcr");
  EXPECT_FALSE(inBuffer(lines[3]));

  // Reset starts over on other bytes.
  splitter.Reset();
  ASSERT_EQ(splitter.Split("\"q\n", &lines), 0u);
  splitter.Reset();
  ASSERT_EQ(splitter.Split("z\nyy\n", &lines), 5u);
  EXPECT_EQ(lines, (std::vector<std::string_view>{"z", "yy"}));
}

TEST(ResponseFramingText, TrailBytesAreNeverQuotesOrBackslashes) {
  // 932: 表 = 95 5C, its trail byte a backslash.  949: B0 A1 is 가; a lead
  // byte before a byte below 0x40 is a broken character and stands alone.
  const bool* sjis = LeadBytes(932);
  const bool* uhc = LeadBytes(949);
  ASSERT_NE(sjis, nullptr);
  ASSERT_NE(uhc, nullptr);
  struct Case {
    std::string text;
    const bool* lead;
    std::vector<std::string> lines;
    std::string rest;
  } cases[] = {
      {"\"\x95\x5C\"\n", sjis, {"\"\x95\x5C\""}, ""},
      {"\"\x95\x5C\"\n", nullptr, {}, "\"\x95\x5C\"\n"},
      {"\x95\x5C,\x95\x5C\x95\x5C\n", sjis, {"\x95\x5C,\x95\x5C\x95\x5C"}, ""},
      {"\x95\x5C\r\n", nullptr, {"\x95"}, ""},
      {"\x95\x95\x5C\n", sjis, {"\x95\x95"}, ""},       // 95 95 is one character
      {"\x95\x95\x95\x5C\n", sjis, {"\x95\x95\x95\x5C"}, ""},
      {"\"\\\x95\x5C\"\n", sjis, {"\"\\\x95\x5C\""}, ""},  // an escaped double-byte character
      {"\xB0\xA1\xB0\n\xB0\"\n\"\n", uhc, {"\xB0\xA1\xB0", "\xB0\"\n\""}, ""},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << c.text << " by " << chunk);
      Fed fed = Feed(c.text, chunk, c.lead);
      EXPECT_EQ(fed.lines, c.lines);
      EXPECT_EQ(fed.rest, c.rest);
    }
  }
}

TEST(ResponseFramingText, FirstLinesKeepOneEmptyLineOnlyBeforeAResult) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    Lines lines;
    bool resultBlock;
    Lines cleaned;
  } cases[] = {
      {{"A:str", "", " ", "\t", "x", "", "  "}, false, {"A:str", "x", "  "}},
      {{"", "", "FAIL,,,,denied"}, true, {"", "FAIL,,,,denied"}},
      {{"A", "", "", " ", "x", "", "", "succ,1"}, true, {"A", "", " ", "x", "", "succ,1"}},
      {{"x", "", "\"Fail\",,,,m"}, true, {"x", "", "\"Fail\",,,,m"}},
      {{"", "SUCCESS"}, false, {"SUCCESS"}},
      {{"FAIL,,,,m", "x"}, false, {"FAIL,,,,m", "x"}},
      {{"x", ""}, false, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.size());
    EXPECT_EQ(HasResultBlock(c.lines), c.resultBlock);
    Lines lines = c.lines;
    CleanFirstLines(&lines);
    EXPECT_EQ(lines, c.cleaned);
  }
}

// ---- fields and message lines ----

TEST(ResponseFramingFields, QuotesProtectCommasAndAreRemoved) {
  using Fields = std::vector<std::string>;
  struct Case {
    std::string line;
    Fields fields;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {"SUCC,,,,done", {"SUCC", "", "", "", "done"}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"'x\"y',z", {"x\"y", "z"}},
      {"\"a\\\"b\\\\\",c", {"a\"b\\", "c"}},
      {"x\"y,\"z", {"xy,z"}},
      {"C:\\tmp\\a,b", {"C:\\tmp\\a", "b"}},
      {"\"\"", {""}},
      {"\"open,x", {"open,x"}},
      {"\"a\\", {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitQuotedFields(c.line), c.fields) << c.line;
  EXPECT_EQ(SplitQuotedFields("\"\x95\x5C\",b", LeadBytes(932)), (Fields{"\x95\x5C", "b"}));
  EXPECT_TRUE(IsResultLine("\"fail\"", nullptr));
}

TEST(ResponseFramingFields, MessagePayloadsMustEndWithALineFeed) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string payload;
    bool ok;
    Lines lines;
  } cases[] = {
      {"x\nResult,0,ok\nInfo,7,Seven\n", true, {"x", "Result,0,ok", "Info,7,Seven"}},
      {"x\r\nResult,1,\"a\r\nb\"\r\n", true, {"x", "Result,1,\"a\r\nb\""}},
      {"x\n\"a\\\"\nb\"\n", true, {"x", "\"a\\\"\nb\""}},
      {"x\n\n", true, {"x", ""}},
      {"\n", true, {""}},
      {"x\nResult,0,ok", false, {}},
      {"no line feed", false, {}},
      {"x\n\"open\n", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    Lines lines{"stale"};
    EXPECT_EQ(SplitMessageLines(c.payload, &lines), c.ok) << c.payload;
    EXPECT_EQ(lines, c.lines) << c.payload;
  }
}

TEST(ResponseFramingFields, NumericCodesAndTheirLeadingInteger) {
  struct Case {
    const char* code;
    bool numeric;
    int32_t value;
  } cases[] = {
      {"7", true, 7},
      {" 12 ", true, 12},
      {"-3", true, -3},
      {"+4", true, 4},
      {"1.5", true, 1},
      {"+-", true, 0},
      {" ", true, 0},
      {"99999999999", true, 2147483647},
      {"-99999999999", true, -2147483647 - 1},
      {"", false, 0},
      {"E12", false, 0},
      {"12a", false, 12},
      {"\t1", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNumericCode(c.code), c.numeric) << c.code;
    EXPECT_EQ(LeadingInteger(c.code), c.value) << c.code;
  }
}

}  // namespace
}  // namespace tzds
