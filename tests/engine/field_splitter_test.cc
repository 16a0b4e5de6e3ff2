// The short-line scan of byte lines must cut every line into the same
// fields as the general scan, which reads one stretch at a time.

#include "engine/field_splitter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/code_page.h"

namespace tzds {
namespace {

struct Cut {
  std::vector<std::string> fields;
  std::vector<size_t> indexes;
};

// The fields a scan reports, stopping after `stopAfter` of them (0: never).
template <typename Scan>
Cut Run(Scan scan, const std::string& line, const bool* lead, size_t stopAfter) {
  Cut cut;
  std::string scratch;
  scan(line.data(), line.size(), lead, &scratch, [&](size_t index, std::string_view f) {
    cut.indexes.push_back(index);
    cut.fields.emplace_back(f);
    return stopAfter == 0 || cut.fields.size() < stopAfter;
  });
  return cut;
}

void ExpectSameCut(const std::string& line, const bool* lead, size_t stopAfter = 0) {
  auto shortScan = [](auto... a) { field_splitter_internal::SplitShortBytes(a...); };
  auto general = [](auto... a) { field_splitter_internal::SplitPieces<char>(a...); };
  const Cut a = Run(shortScan, line, lead, stopAfter);
  const Cut b = Run(general, line, lead, stopAfter);
  std::string hex;
  for (unsigned char c : line) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
  ASSERT_EQ(a.fields, b.fields) << "line " << hex << (lead ? " with lead bytes" : "");
  ASSERT_EQ(a.indexes, b.indexes) << "line " << hex;
}

// Lines where the places that matter sit at each position around the
// 64-byte steps: a lead byte last, before a quote or a separator, after a
// backslash; an escape last; a quote left open; double-byte runs across a
// step.
TEST(FieldSplitter, CraftedLinesCutAsTheGeneralScan) {
  const bool* lead949 = LeadBytes(949);
  const bool* lead932 = LeadBytes(932);
  ASSERT_NE(lead949, nullptr);
  ASSERT_NE(lead932, nullptr);
  const std::vector<std::string> pieces = {
      "\xB1", "\xB1\xE8", "\xB1,", "\xB1\"", "\\\xB1", "\\\xB1,", "\"a\\\xB1\"\"", "\\", "\"",
      "'", "\"x,'y\"", "'x\"y'", "\\,", "\"\\\\\"", "\x81\x5C", "\x82\xA0\\", "\xFF,", "\x80\""};
  for (const bool* lead : {static_cast<const bool*>(nullptr), lead949, lead932}) {
    for (const std::string& piece : pieces) {
      for (size_t pad = 0; pad < 140; ++pad) {
        std::string line(pad, 'a');
        for (size_t k = 0; k < pad; k += 7) line[k] = ',';
        ExpectSameCut(line + piece, lead);
        ExpectSameCut(line + piece + "tail,end", lead);
        ExpectSameCut(piece + line + piece, lead);
      }
    }
    // A run of double-byte characters across the 64-byte steps, odd and even.
    for (size_t pad = 0; pad < 4; ++pad) {
      std::string run(pad, 'x');
      for (int k = 0; k < 100; ++k) run += "\xB1\xE8";
      ExpectSameCut(run + ",\"" + run + "\"," + run, lead);
    }
  }
}

// Random lines over an alphabet dense in the bytes that matter, with and
// without lead-byte tables, stopped after any number of fields.
TEST(FieldSplitter, RandomLinesCutAsTheGeneralScan) {
  const bool* leads[] = {nullptr, LeadBytes(949), LeadBytes(932), LeadBytes(950)};
  const char kAlphabet[] = ",,\"\"''\\\\ \r\nab\x00\x5C\x41\x81\xB1\xE8\xFF\x80\xA1";
  std::mt19937 rng(20261224);
  for (int i = 0; i < 40000; ++i) {
    const bool* lead = leads[rng() % 4];
    const size_t length = rng() % (i % 10 == 0 ? 400 : 90);
    std::string line;
    for (size_t k = 0; k < length; ++k)
      line += rng() % 3 ? static_cast<char>('a' + rng() % 26)
                        : kAlphabet[rng() % (sizeof kAlphabet - 1)];
    ExpectSameCut(line, lead, rng() % 4 == 0 ? 1 + rng() % 5 : 0);
  }
}

// Lines past the field limit take the general scan, which cuts a field at
// kMaxFieldLength bytes and never splits a double-byte character.
TEST(FieldSplitter, LongLinesCutFieldsAtTheLimit) {
  const bool* lead = LeadBytes(949);
  std::string line = "\"" + std::string(kMaxFieldLength - 1, 'a') + "\xB1\xE8" + "\",b";
  std::vector<std::string> fields;
  std::string scratch;
  SplitFields<char>(line.data(), line.size(), lead, &scratch, [&](size_t, std::string_view f) {
    fields.emplace_back(f);
    return true;
  });
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], std::string(kMaxFieldLength - 1, 'a'));
  EXPECT_EQ(fields[1], "b");
}

// The stops of the data line scanner over each text, with the fields of
// every line it reads ("|" between fields), and where it stands after.
struct ScanCase {
  std::string text;
  size_t maxFields;
  std::vector<std::string> lines;  // fields joined by "|"
  DataLineScanner::Stop last;
  size_t position;
};

TEST(DataLineScanner, ReadsTheLinesTheFramingHandsOnAsTheyAre) {
  using S = DataLineScanner;
  const std::string longField(kMaxFieldLength, 'v');
  const std::vector<ScanCase> cases = {
      {"a,\"b,c\",'d'\nx\n", 9, {"a|b,c|d", "x"}, S::kNeedMore, 14},
      {"a,b\r\nc\r\n", 9, {"a|b", "c"}, S::kNeedMore, 8},
      {"\"q\nr\",'s\r\nt',1\n", 9, {"q\nr|s\r\nt|1"}, S::kNeedMore, 15},
      {"\"say \\\"hi\\\", \\\\x\"\n", 9, {"say \"hi\", \\x"}, S::kNeedMore, 18},
      {"a\"b\"c'd'e,,f\n", 9, {"abcde||f"}, S::kNeedMore, 13},
      {",,\n", 9, {"|"}, S::kNeedMore, 3},
      {"a,b,c,d\n", 2, {"a|b"}, S::kNeedMore, 8},
      {"a,b\nc", 9, {"a|b"}, S::kNeedMore, 4},
      {"a\r", 9, {}, S::kNeedMore, 0},
      {"\"open\n,\n", 9, {}, S::kNeedMore, 0},
      {"a\nb\\c\nd\n", 9, {"a"}, S::kOther, 2},
      {"a\nb\rc\n", 9, {"a"}, S::kOther, 2},
      {"a\nb\r\r\n", 9, {"a"}, S::kOther, 2},
      {"a\n\nb\n", 9, {"a"}, S::kOther, 2},
      {"a\n\r\nb\n", 9, {"a"}, S::kOther, 2},
      {"a\n" + longField + "\n", 9, {"a", longField}, S::kNeedMore, kMaxFieldLength + 3},
      {"a\n" + longField + "w\n", 9, {"a"}, S::kOther, 2},
      {"a\n" + longField + std::string(200, 'w'), 9, {"a"}, S::kOther, 2},
  };
  for (const ScanCase& c : cases) {
    // A first line of each length puts the case at every offset against
    // the 64-byte blocks; by AVX-512 (where the processor has it) and SSE2
    // compares.
    for (size_t pad = 1; pad < 140; ++pad) {
      field_splitter_internal::AllowWideLineStops(pad < 70);
      const std::string first(pad % 70 + 1, 'p');
      const std::string text = first + "\n" + c.text;
      DataLineScanner scanner(text.data(), text.size(), c.maxFields);
      std::vector<std::string> lines;
      DataLineScanner::Stop stop;
      while ((stop = scanner.ReadLine()) == DataLineScanner::kLine) {
        std::string joined;
        for (size_t f = 0; f < scanner.fieldCount(); ++f)
          joined += (f ? "|" : "") + std::string(scanner.field(f));
        lines.push_back(joined);
      }
      std::vector<std::string> want = c.lines;
      want.insert(want.begin(), c.maxFields ? first : "");
      ASSERT_EQ(lines, want) << c.text.substr(0, 40) << " after " << pad;
      EXPECT_EQ(stop, c.last) << c.text.substr(0, 40) << " after " << pad;
      EXPECT_EQ(scanner.position(), first.size() + 1 + c.position)
          << c.text.substr(0, 40) << " after " << pad;
    }
  }
  field_splitter_internal::AllowWideLineStops(true);
}

}  // namespace
}  // namespace tzds
