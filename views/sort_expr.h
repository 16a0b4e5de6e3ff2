#ifndef TZDS_VIEWS_SORT_EXPR_H_
#define TZDS_VIEWS_SORT_EXPR_H_

// The two sort expression syntaxes.  Each turns a text into an ordered list
// of sort terms (the first decides first); a null text reads as empty.
//
// ParseSortExpr: the text is cut before every "+" and "-"; spaces are
// dropped wherever they stand and never separate, so "+NAME - AGE" gives
// NAME ascending and AGE descending, and "UNIT PRICE" names UNITPRICE.
// A piece starting with "-" is descending, with "+" or no sign ascending;
// the sign is not part of the name.  Pieces with an empty name are skipped.
// There is no quoting.
//
// ParseSortExpr2: names stand in square brackets and may hold any
// character; a "[" inside brackets belongs to the name and is balanced by a
// "]".  Outside brackets spaces are skipped, "+" and "-" are collected, and
// every other character is ignored.  Each closed bracket gives the piece
// "collected signs + name", read like a piece of ParseSortExpr: only its
// first character decides the direction, so "+-[A]" is "-A" ascending and
// "[-A]" is A descending.  An empty bracket pair, or one whose piece has an
// empty name, gives nothing and uses up the signs; an unclosed bracket
// gives nothing.

#include <vector>

#include "platform/text.h"

namespace tzds {

struct SortTerm {
  Text name;
  int direction;  // 1 ascending, -1 descending
};

std::vector<SortTerm> ParseSortExpr(TextRef text);
std::vector<SortTerm> ParseSortExpr2(TextRef text);

}  // namespace tzds

#endif  // TZDS_VIEWS_SORT_EXPR_H_
