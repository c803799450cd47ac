#pragma once
// What the runner prints: each result as an aligned text table (numbers to the right, NULL as
// NULL, "(N rows affected)" after it) or as CSV, the server's messages, row counts of
// statements without results, and server errors in the form sqlcmd users know.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lorq {

class Variant;

struct TResultColumn {
  std::string Name;
  bool Numeric = false; // aligned to the right in a table
};

using TResultValue = std::optional<std::string>; // nullopt: NULL

enum class TOutputFormat : uint8_t { ofTable, ofCsv };

class TResultPrinter {
public:
  // Data goes to Out. In a table, messages and row counts go there too; in CSV they go to
  // Notes, so that Out holds CSV only (one header line and the rows per result, a blank line
  // between results).
  TResultPrinter(std::ostream& Out, std::ostream& Notes, TOutputFormat Format);

  void BeginResult(std::vector<TResultColumn> Columns);
  void Row(std::vector<TResultValue> Values);
  // Ends the result that is open (a table is aligned over all its rows, so it prints here; CSV
  // has gone out row by row);
  // its row count follows unless the server reported none (SET NOCOUNT ON).
  void EndResult(bool Counted = true);
  // The count a statement without a result reported.
  void RowsAffected(int64_t Count);
  // A message of the server (PRINT, RAISERROR below 11, database changes).
  void Message(const std::string& Text);

  // "(1 row affected)", "(N rows affected)".
  static std::string RowsAffectedText(int64_t Count);
  // One CSV field: quoted when it holds the separator, a quote, a line break or blanks at
  // either end; a NULL is an empty field.
  static std::string CsvField(const TResultValue& Value);

private:
  std::ostream& FOut;
  std::ostream& FNotes;
  TOutputFormat FFormat;
  bool FOpen = false;
  int FResults = 0;
  std::vector<TResultColumn> FColumns;
  int64_t FCount = 0;                           // rows of the open result
  std::vector<std::vector<TResultValue>> FRows; // a table's, until it is aligned
};

// The server's error as sqlcmd shows it: "Msg 208, Level 16, State 1, Server S, Procedure P,
// Line 3" (Server and Procedure only when known), then the text on a line of its own.
std::string ServerErrorText(int32_t Number, int Class, int State, const std::string& Server,
                            const std::string& Procedure, int32_t Line, const std::string& Text);

// A value as the runner shows it: bit as 1/0, binary as 0x and upper-case hex, floating point
// in the fewest digits that read back the same, date and time with FractionDigits of the
// second (and the offset as +hh:mm), the rest as the library writes them.
std::string ValueText(const Variant& Value, int FractionDigits = 3);

} // namespace lorq
