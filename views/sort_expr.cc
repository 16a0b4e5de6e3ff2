#include "views/sort_expr.h"

#include <string>
#include <string_view>

namespace tzds {

namespace {

// Adds the term of one piece: a leading sign sets the direction and is not
// part of the name; a piece with an empty name adds nothing.
void AddPiece(std::u16string_view piece, std::vector<SortTerm>* terms) {
  int direction = 1;
  if (!piece.empty() && (piece[0] == u'+' || piece[0] == u'-')) {
    direction = piece[0] == u'-' ? -1 : 1;
    piece.remove_prefix(1);
  }
  if (!piece.empty()) terms->push_back(SortTerm{Text(piece), direction});
}

}  // namespace

std::vector<SortTerm> ParseSortExpr(TextRef text) {
  std::vector<SortTerm> terms;
  std::u16string piece;
  for (char16_t c : text.view()) {
    if (c == u' ') continue;
    if (c == u'+' || c == u'-') {
      AddPiece(piece, &terms);
      piece.clear();
    }
    piece.push_back(c);
  }
  AddPiece(piece, &terms);
  return terms;
}

std::vector<SortTerm> ParseSortExpr2(TextRef text) {
  std::vector<SortTerm> terms;
  std::u16string signs, name;
  int depth = 0;  // brackets open around the current character
  for (char16_t c : text.view()) {
    if (depth == 0) {
      if (c == u'+' || c == u'-') signs.push_back(c);
      if (c == u'[') depth = 1;
      continue;
    }
    if (c == u'[') ++depth;
    if (c == u']' && --depth == 0) {
      if (!name.empty()) AddPiece(signs + name, &terms);
      signs.clear();
      name.clear();
      continue;
    }
    name.push_back(c);
  }
  return terms;
}

}  // namespace tzds
