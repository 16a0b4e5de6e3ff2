#include "views/sort_expr.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tzds {
namespace {

using Terms = std::vector<std::pair<std::u16string, int>>;

Terms Flatten(const std::vector<SortTerm>& terms) {
  Terms out;
  for (const SortTerm& t : terms) {
    EXPECT_FALSE(t.name.IsNull());
    out.emplace_back(t.name.str(), t.direction);
  }
  return out;
}

struct Case {
  const char16_t* text;
  Terms terms;
};

TEST(SortExpr, PiecesStartAtEverySign) {
  const Case cases[] = {
      {u"-AGE+NAME", {{u"AGE", -1}, {u"NAME", 1}}},
      {u"NAME", {{u"NAME", 1}}},
      {u"+NAME", {{u"NAME", 1}}},
      {u"+NAME - AGE", {{u"NAME", 1}, {u"AGE", -1}}},
      {u"+NAME-AGE", {{u"NAME", 1}, {u"AGE", -1}}},
      {u" UNIT PRICE ", {{u"UNITPRICE", 1}}},
      // Signs without a name are skipped; only the last sign counts.
      {u"+-A", {{u"A", -1}}},
      {u"A--B+", {{u"A", 1}, {u"B", -1}}},
      {u" - + ", {}},
      {u"", {}},
      // No quoting: brackets and tabs are part of names.
      {u"[A B]-C\tD", {{u"[AB]", 1}, {u"C\tD", -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.text).ToUtf8());
    EXPECT_EQ(Flatten(ParseSortExpr(c.text)), c.terms);
  }
  EXPECT_TRUE(ParseSortExpr(TextRef()).empty());
}

TEST(SortExpr2, BracketedNamesWithSignsCollectedOutside) {
  const Case cases[] = {
      {u"-[Unit Price]+[Name]", {{u"Unit Price", -1}, {u"Name", 1}}},
      {u"[Unit Price]", {{u"Unit Price", 1}}},
      {u"[ A-B + C ]", {{u" A-B + C ", 1}}},
      {u"[a[b]c]-[[x]]", {{u"a[b]c", 1}, {u"[x]", -1}}},
      // Other characters outside brackets are ignored, "]" included.
      {u"x[A] y -z[B]]", {{u"A", 1}, {u"B", -1}}},
      // An empty bracket gives nothing and uses up its signs.
      {u"-[]+[A]", {{u"A", 1}}},
      {u"-[]", {}},
      {u"[+]", {}},
      // An unclosed bracket gives nothing.
      {u"[A]-[B", {{u"A", 1}}},
      {u"[a[b]", {}},
      {u"-", {}},
      // The first character of "signs + name" decides the direction.
      {u"+-[A]", {{u"-A", 1}}},
      {u"[-A]", {{u"A", -1}}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.text).ToUtf8());
    EXPECT_EQ(Flatten(ParseSortExpr2(c.text)), c.terms);
  }
  EXPECT_TRUE(ParseSortExpr2(TextRef()).empty());
}

}  // namespace
}  // namespace tzds
