#ifndef TZDS_TOOLS_CLI_TABLE_PRINTER_H_
#define TZDS_TOOLS_CLI_TABLE_PRINTER_H_

// The two forms in which the command-line client writes a loaded table:
//
//   aligned  a header row of column names, a rule of dashes, then one line
//            per row; columns are padded to the widest cell measured in
//            terminal columns (East Asian wide and full-width characters
//            count 2, combining marks 0), separated by two spaces, numbers
//            right-aligned; control characters are shown as \t, \r, \n or
//            \xHH so that a cell never breaks its line.
//   CSV      RFC 4180: a header record of column names, records ended by
//            CRLF, a field quoted (quotes doubled) when it holds a comma, a
//            quote, CR or LF.
//
// Cells are UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace tzds {
namespace cli {

struct Table {
  struct Column {
    std::string name;
    bool numeric = false;  // right-aligned in the aligned form
  };
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;  // one cell per column
};

std::string FormatAligned(const Table& table);
std::string FormatCsv(const Table& table);

// Terminal columns taken by `utf8`; a malformed byte counts as one.
size_t DisplayWidth(std::string_view utf8);

}  // namespace cli
}  // namespace tzds

#endif  // TZDS_TOOLS_CLI_TABLE_PRINTER_H_
