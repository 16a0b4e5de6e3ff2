#include "tools/server/framing.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/server/line_source.h"
#include "tools/server/response_options.h"
#include "tools/server/response_stream.h"

namespace tzds::server {
namespace {

// One packet as a reader sees it, payload already inflated.
struct Packet {
  int kind = -1;
  char block = 0;
  bool compressed = false;
  size_t sent_length = 0;
  std::string payload;
};

size_t Decimal(const std::string& s, size_t at, size_t width) {
  size_t v = 0;
  for (size_t i = at; i < at + width; ++i) {
    EXPECT_TRUE(s[i] >= '0' && s[i] <= '9') << "offset " << i;
    v = v * 10 + static_cast<size_t>(s[i] - '0');
  }
  return v;
}

// Reads a body of back-to-back packets (after an optional allow line).
std::vector<Packet> ReadPackets(const std::string& body) {
  std::vector<Packet> out;
  size_t pos = body.find('\xFE');
  while (pos != std::string::npos && pos < body.size()) {
    EXPECT_GE(body.size() - pos, kPacketHeaderSize);
    if (body.size() - pos < kPacketHeaderSize) break;
    std::string h = body.substr(pos, kPacketHeaderSize);
    EXPECT_EQ(h.substr(1, 15), kPacketMagic);
    Packet p;
    p.kind = static_cast<int>(Decimal(h, 34, 2));
    p.block = h[76];
    p.compressed = h[78] == 'L';
    size_t plain = Decimal(h, 79, 10);
    p.sent_length = Decimal(h, 118, 10);
    std::string sent = body.substr(pos + kPacketHeaderSize, p.sent_length);
    EXPECT_EQ(sent.size(), p.sent_length);
    if (p.compressed) {
      p.payload.resize(plain);
      uLongf n = plain;
      EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(p.payload.data()), &n,
                           reinterpret_cast<const Bytef*>(sent.data()),
                           sent.size()),
                Z_OK);
      EXPECT_EQ(n, plain);
    } else {
      EXPECT_EQ(plain, p.sent_length);
      p.payload = sent;
    }
    out.push_back(p);
    pos += kPacketHeaderSize + p.sent_length;
  }
  return out;
}

std::string Body(const std::string& text, const QueryParams& q) {
  ResponseOptions o;
  std::string error;
  EXPECT_TRUE(ParseResponseOptions(q, &o, &error)) << error;
  std::string body =
      BuildResponse(std::make_unique<StringLines>(text), o, &error);
  EXPECT_EQ(error, "");
  return body;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  StringLines src(text);
  std::string line;
  while (src.Next(&line)) out.push_back(line);
  return out;
}

TEST(FramingPacket, HeaderBytesFollowTheLayout) {
  const std::string sp18(18, ' '), sp40(40, ' '), sp29(29, ' ');
  struct Case {
    int kind;
    char block;
    bool compressed;
    uint64_t plain, sent;
    std::string expected;
  } cases[] = {
      {2, 'D', true, 1234, 56,
       "\xFEQrRwWkKmMpPzZxX" + sp18 + "02" + sp40 + "D L0000001234" + sp29 +
           "0000000056"},
      {99, 'D', false, 7, 7,
       "\xFEQrRwWkKmMpPzZxX" + sp18 + "99" + sp40 + "D  0000000007" + sp29 +
           "0000000007"},
      {0, 'F', false, 0, 0,
       "\xFEQrRwWkKmMpPzZxX" + sp18 + "00" + sp40 + "F  0000000000" + sp29 +
           "0000000000"},
      {3, 'D', true, 9999999999ull, 4000000000ull,
       "\xFEQrRwWkKmMpPzZxX" + sp18 + "03" + sp40 + "D L9999999999" + sp29 +
           "4000000000"},
  };
  for (const Case& c : cases) {
    std::string h = PacketHeader(c.kind, c.block, c.compressed, c.plain, c.sent);
    ASSERT_EQ(h.size(), 128u);
    EXPECT_EQ(h, c.expected) << "kind " << c.kind;
  }
  std::string closing;
  AppendClosingPacket(&closing);
  EXPECT_EQ(closing, PacketHeader(2, 'F', false, 0, 0));
}

TEST(FramingPacket, CompressedPayloadInflatesToTheStatedLength) {
  std::string payload = "ID:int,NAME:str(20)\n";
  for (int i = 0; i < 500; ++i) payload += std::to_string(i) + ",\"서울 item\"\n";
  std::string body;
  ASSERT_TRUE(AppendPacket(kPacketText, payload, true, &body));
  std::vector<Packet> packets = ReadPackets(body);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(packets[0].compressed);
  EXPECT_LT(packets[0].sent_length, payload.size());
  EXPECT_EQ(packets[0].payload, payload);
  EXPECT_EQ(body.size(), kPacketHeaderSize + packets[0].sent_length);
}

// Splits the payloads of text packets back into their heads and rows.
void CheckTextPackets(const std::vector<Packet>& packets,
                      const std::string& first_head, const std::string& head,
                      size_t target, std::vector<std::string>* rows) {
  for (size_t i = 0; i < packets.size(); ++i) {
    const std::string& p = packets[i].payload;
    const std::string& want = i == 0 ? first_head : head;
    ASSERT_EQ(p.compare(0, want.size(), want), 0) << "packet " << i;
    ASSERT_EQ(p.back(), '\n') << "packet " << i;
    std::vector<std::string> lines = Lines(p.substr(want.size()));
    ASSERT_FALSE(lines.empty()) << "packet " << i;
    if (lines.size() > 1) {
      EXPECT_LE(p.size(), target) << "packet " << i;
    }
    rows->insert(rows->end(), lines.begin(), lines.end());
  }
}

TEST(FramingTextPackets, PacketsCutAtLineEndsAndRepeatTheLayout) {
  // A small table with a constant line, and a generated one compressed.
  std::string small = "constantKey:REGION=\"North\"\r\nA:str,B:int\r\n";
  for (int i = 0; i < 12; ++i) small += "\"row" + std::to_string(i) + "\",1\r\n";
  small += "\"last, unterminated\",2";
  std::string gen;
  SyntheticTable table(300, 8);
  for (std::string line; table.Next(&line);) gen += line;
  struct Case {
    std::string text;
    QueryParams q;
    size_t target;
    std::string first_head, head;
  } cases[] = {
      {small, {{"format", "packet"}, {"packet", "70"}}, 70,
       "constantKey:REGION=\"North\"\r\nA:str,B:int\r\n", "A:str,B:int\r\n"},
      {gen, {{"format", "packet"}, {"packet", "2048"}, {"compress", "1"}},
       2048, SyntheticTable::Layout(8), SyntheticTable::Layout(8)},
  };
  for (const Case& c : cases) {
    std::vector<Packet> packets = ReadPackets(Body(c.text, c.q));
    ASSERT_GT(packets.size(), 2u);
    for (const Packet& p : packets) {
      EXPECT_EQ(p.kind, kPacketText);
      EXPECT_EQ(p.block, 'D');
      EXPECT_EQ(p.compressed, c.q.count("compress") == 1);
    }
    std::vector<std::string> rows;
    CheckTextPackets(packets, c.first_head, c.head, c.target, &rows);
    std::vector<std::string> want = Lines(c.text);
    want.erase(want.begin(), want.begin() + Lines(c.first_head).size());
    if (want.back().back() != '\n') want.back() += "\r\n";
    EXPECT_EQ(rows, want);
  }
}

TEST(FramingTextPackets, ResultBlockStaysWithItsResultLine) {
  // Every row is longer than the target, so each would get a packet of its
  // own; the blank line must still travel with the result line after it.
  std::string text = "A:str\n\"aaaaaaaaaa\"\n\"bbbbbbbbbb\"\n";
  std::vector<Packet> packets = ReadPackets(Body(
      text, {{"format", "packet"}, {"packet", "8"}, {"result", "FAIL,,,,No"}}));
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[1].payload, "A:str\n\"bbbbbbbbbb\"\n");
  EXPECT_EQ(packets[2].payload, "A:str\n\nFAIL,,,,No\n");
}

TEST(FramingMessages, MessagePacketLeadsOrTrailsTheData) {
  const std::string text = "A:str,B:int\nx,1\ny,2\n";
  const std::string messages = "messages\nResult,0,ok\nInfo,7,Seven\n";
  struct Case {
    QueryParams q;
    std::vector<int> kinds;
    std::string message;
  } cases[] = {
      {{{"format", "packet"}, {"message", "Result,0,ok;Info,7,Seven"},
        {"close", "1"}},
       {99, 2, 2},
       messages},
      {{{"format", "packet"}, {"message", "Result,1,denied"}, {"title", "T"},
        {"messagepos", "last"}, {"extra", "0,3"}, {"compress", "1"}},
       {0, 3, 2, 99},
       "T\nResult,1,denied\n"},
  };
  for (const Case& c : cases) {
    std::vector<Packet> packets = ReadPackets(Body(text, c.q));
    std::vector<int> kinds;
    for (const Packet& p : packets) kinds.push_back(p.kind);
    EXPECT_EQ(kinds, c.kinds);
    for (const Packet& p : packets) {
      if (p.kind == kPacketMessages) {
        EXPECT_EQ(p.payload, c.message);
      }
      if (p.kind == kPacketText && p.block == 'D') {
        EXPECT_EQ(p.payload, text);
      }
    }
  }
  // The closing packet of the first case: block F, nothing after it.
  std::vector<Packet> packets = ReadPackets(Body(text, cases[0].q));
  EXPECT_EQ(packets.back().block, 'F');
  EXPECT_EQ(packets.back().sent_length, 0u);
}

TEST(ResponseBody, TextAdditionsAndCharacterSets) {
  struct Case {
    const char* name;
    std::string text;
    QueryParams q;
    std::string expected;
  } cases[] = {
      {"as stored", "A:str\r\nx\r\n\"y\"", {{"X-UIClient", "V40/D1,0,0,0"}},
       "A:str\r\nx\r\n\"y\""},
      {"result after an unterminated last line",
       "A:str,B:int\r\nx,1\r\ny,2",
       {{"result", "FAIL,,,,Access denied"}, {"allow", "example.com;127.0.0.1"}},
       "@!allow.domains=example.com;127.0.0.1\r\nA:str,B:int\r\nx,1\r\ny,2\r\n"
       "\r\nFAIL,,,,Access denied\r\n"},
      {"result only", "", {{"result", "SUCC,,,,done"}}, "\nSUCC,,,,done\n"},
      {"CP949", "A:str\n\"서울\"\n", {{"charset", "949"}},
       "A:str\n\"\xBC\xAD\xBF\xEF\"\n"},
      {"CP932 without Hangul", "\"東京 서\"\n", {{"charset", "SHIFT_JIS"}},
       "\"\x93\x8C\x8B\x9E ?\"\n"},
      {"invalid UTF-8 byte", "a\xFF" "b\n", {{"charset", "936"}}, "a?b\n"},
      {"UTF-16LE, allow line kept in ASCII", "A\n",
       {{"encoding", "UTF-16"}, {"bom", "FFFE"}, {"writebom", "1"},
        {"allow", ""}},
       "@!allow.domains=\n\xFF\xFE" + std::string("A\0\n\0", 4)},
      {"UTF-16BE for KELTO-CSV", "A\n",
       {{"packettype", "KELTO-CSV"}, {"bom", "FEFF"}},
       std::string("\0A\0\n", 4)},
      {"headers only with recode=0", "A\n",
       {{"encoding", "UTF-16"}, {"recode", "0"}}, "A\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Body(c.text, c.q), c.expected) << c.name;
  }
}

TEST(ResponseBody, RefusesOptionsItCannotHonour) {
  const QueryParams cases[] = {
      {{"format", "xml"}},
      {{"packet", "0"}},
      {{"chunk", "12x"}},
      {{"charset", "../../x"}},
      {{"charset", "949"}, {"encoding", "UTF-16"}},
      {{"encoding", "UTF-16\r\nX: y"}},
      {{"extra", "1"}},
      {{"writebom", "1"}, {"charset", "949"}},
  };
  for (const QueryParams& q : cases) {
    ResponseOptions o;
    DeliveryOptions d;
    std::string error;
    EXPECT_FALSE(ParseResponseOptions(q, &o, &error) &&
                 ParseDeliveryOptions(q, &d, &error))
        << q.begin()->first << "=" << q.begin()->second;
    EXPECT_NE(error, "");
  }
  ResponseOptions o;
  std::string error;
  ASSERT_TRUE(ParseResponseOptions({{"charset", "NO-SUCH-SET"}}, &o, &error));
  EXPECT_EQ(ResponseStream::Create(std::make_unique<StringLines>("A\n"), o,
                                   &error),
            nullptr);
}

// Fields of a data line as the row reader splits them: quotes (double or
// single) protect commas and are dropped, a backslash inside quotes takes
// the next character literally.
std::vector<std::string> ReadFields(const std::string& line) {
  std::vector<std::string> fields(1);
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == '\\' && i + 1 < line.size()) {
        fields.back() += line[++i];
      } else if (c == quote) {
        quote = 0;
      } else {
        fields.back() += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c != '\\' && c != '\n') {
      fields.back() += c;
    }
  }
  return fields;
}

TEST(GeneratedTable, RowsReadBackWithTheirTypes) {
  EXPECT_EQ(SyntheticTable::Layout(8),
            "ID:int(10):keyvalue,AMOUNT:bigint(20),PRICE:dec(12.2),DAY:date,"
            "NAME:str(20),CITY:str(20),CODE:char(8),NOTE:str(40)\n");
  EXPECT_EQ(SyntheticTable::Layout(10).substr(SyntheticTable::Layout(8).size() - 1),
            ",ID2:int(10),AMOUNT2:bigint(20)\n");
  for (uint64_t r = 0; r < 200; ++r) {
    std::string row = SyntheticTable::Row(r, 8);
    ASSERT_EQ(row.back(), '\n');
    std::vector<std::string> f = ReadFields(row);
    ASSERT_EQ(f.size(), 8u) << row;
    EXPECT_EQ(f[0], std::to_string(r + 1));
    long long amount = std::stoll(f[1]);
    EXPECT_GT(amount < 0 ? -amount : amount, 1ll << 32) << row;
    size_t dot = f[2].find('.');
    ASSERT_NE(dot, std::string::npos) << row;
    EXPECT_EQ(f[2].size() - dot, 3u) << row;
    ASSERT_EQ(f[3].size(), 8u) << row;
    EXPECT_GE(f[3], "20000101");
    EXPECT_LE(f[3], "20241231");
    EXPECT_EQ(f[6].size(), 7u) << row;
  }
  EXPECT_EQ(ReadFields(SyntheticTable::Row(1, 8))[4], "상품-2");
  EXPECT_EQ(ReadFields(SyntheticTable::Row(3, 8))[7], "say \"hi\", then C:\\tmp");
  EXPECT_EQ(ReadFields(SyntheticTable::Row(7, 8))[7], "");
}

}  // namespace
}  // namespace tzds::server
