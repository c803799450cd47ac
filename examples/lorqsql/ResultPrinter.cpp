/*
 * Prints query results as aligned tables or as CSV, and turns server errors and values into text.
 * A result runs from BeginResult through Row to EndResult: CSV writes its header and rows at once,
 * while a table holds its rows until EndResult, because column widths depend on the last row too.
 * A count or message that arrives while a result is open ends that result first, which keeps the
 * output in order. With CSV, counts and messages go to FNotes so that FOut carries the data alone.
 */
#include "ResultPrinter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "rtl/SqlTypes.h"
#include "rtl/Strings.h"
#include "rtl/Variant.h"

namespace lorq {

namespace {

// Characters, not bytes, so that accented text lines up.
size_t Width(const std::string& S) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "Zoë" is 4 bytes but 3
  // characters.
  size_t n = 0;
  for (unsigned char c : S)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A text already as wide as To comes back whole, never cut; this also keeps To - w from wrapping
// around, both being unsigned.
std::string Pad(const std::string& S, size_t To, bool Right) {
  const size_t w = Width(S);
  if (w >= To) return S;
  return Right ? std::string(To - w, ' ') + S : S + std::string(To - w, ' ');
}

void TrimRightInPlace(std::string& S) {
  while (!S.empty() && S.back() == ' ')
    S.pop_back();
}

} // namespace

TResultPrinter::TResultPrinter(std::ostream& Out, std::ostream& Notes, TOutputFormat Format)
    : FOut(Out), FNotes(Notes), FFormat(Format) {}

void TResultPrinter::BeginResult(std::vector<TResultColumn> Columns) {
  if (FOpen) EndResult();
  FColumns = std::move(Columns);
  FRows.clear();
  FCount = 0;
  FOpen = true;
  if (FFormat == TOutputFormat::ofCsv) {
    // A blank line separates one CSV result from the next; the first has none before it.
    if (FResults++ > 0) FOut << '\n';
    std::string line;
    for (size_t i = 0; i < FColumns.size(); ++i)
      line += (i ? "," : "") + CsvField(FColumns[i].Name);
    FOut << line << '\n';
  }
}

void TResultPrinter::Row(std::vector<TResultValue> Values) {
  // Brings the row to the number of columns: missing values become NULL, surplus ones are dropped.
  // EndResult indexes rows by column and relies on this.
  Values.resize(FColumns.size());
  ++FCount;
  if (FFormat == TOutputFormat::ofCsv) {
    // CSV goes out row by row: an export of any size keeps one row in memory.
    std::string line;
    for (size_t i = 0; i < Values.size(); ++i)
      line += (i ? "," : "") + CsvField(Values[i]);
    FOut << line << '\n';
    return;
  }
  FRows.push_back(std::move(Values));
}

void TResultPrinter::EndResult(bool Counted) {
  // A second call for the same result does nothing, so a caller may end a result that a message
  // has already ended.
  if (!FOpen) return;
  FOpen = false;
  const int64_t count = FCount;
  if (FFormat == TOutputFormat::ofCsv) {
    if (Counted) FNotes << RowsAffectedText(count) << '\n';
  } else {
    std::vector<size_t> widths(FColumns.size());
    for (size_t i = 0; i < FColumns.size(); ++i) {
      // At least 1, so that a column without a name and with empty values still gets a dash in the
      // rule.
      widths[i] = std::max<size_t>(Width(FColumns[i].Name), 1);
      for (const auto& row : FRows)
        widths[i] = std::max(widths[i], Width(row[i] ? *row[i] : "NULL"));
    }
    std::string head, rule;
    for (size_t i = 0; i < FColumns.size(); ++i) {
      head += (i ? " " : "") + Pad(FColumns[i].Name, widths[i], FColumns[i].Numeric);
      rule += (i ? " " : "") + std::string(widths[i], '-');
    }
    // Padding after the last column would leave blanks at the end of the line.
    TrimRightInPlace(head);
    FOut << head << '\n' << rule << '\n';
    for (const auto& row : FRows) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i)
        line += (i ? " " : "") + Pad(row[i] ? *row[i] : "NULL", widths[i], FColumns[i].Numeric);
      TrimRightInPlace(line);
      FOut << line << '\n';
    }
    if (Counted) FOut << '\n' << RowsAffectedText(count) << '\n';
  }
  FRows.clear();
}

void TResultPrinter::RowsAffected(int64_t Count) {
  if (FOpen) EndResult();
  (FFormat == TOutputFormat::ofCsv ? FNotes : FOut) << RowsAffectedText(Count) << '\n';
}

void TResultPrinter::Message(const std::string& Text) {
  if (FOpen) EndResult();
  (FFormat == TOutputFormat::ofCsv ? FNotes : FOut) << Text << '\n';
}

std::string TResultPrinter::RowsAffectedText(int64_t Count) {
  return "(" + std::to_string(Count) + (Count == 1 ? " row affected)" : " rows affected)");
}

// NULL and the empty string stay distinguishable: NULL gives an empty field, an empty string gives
// "". Values with a comma, quote or line break, or with a blank at either end, are quoted too.
std::string TResultPrinter::CsvField(const TResultValue& Value) {
  if (!Value) return std::string();
  const std::string& s = *Value;
  const bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
                     (!s.empty() && (s.front() == ' ' || s.back() == ' ')) || s.empty();
  if (!quote) return s;
  std::string r = "\"";
  for (char c : s) {
    // A quote inside is doubled: 5" pipe becomes "5"" pipe".
    if (c == '"') r += '"';
    r += c;
  }
  return r + '"';
}

std::string ServerErrorText(int32_t Number, int Class, int State, const std::string& Server,
                            const std::string& Procedure, int32_t Line, const std::string& Text) {
  std::string r = "Msg " + std::to_string(Number) + ", Level " + std::to_string(Class) +
                  ", State " + std::to_string(State);
  if (!Server.empty()) r += ", Server " + Server;
  if (!Procedure.empty()) r += ", Procedure " + Procedure;
  r += ", Line " + std::to_string(Line) + "\n" + Text;
  return r;
}

std::string ValueText(const Variant& Value, int FractionDigits) {
  static const char* digits = "0123456789ABCDEF";
  switch (Value.VarType()) {
  case varBoolean:
    return Value.AsBoolean() ? "1" : "0";
  case varSingle:
  case varDouble: {
    char buf[64];
    const double d = Value.AsDouble();
    // to_chars gives the shortest text that reads back as the same value, with a '.' in any
    // locale. The cast back to float matters: 0.1 held as a float would otherwise print as
    // 0.10000000149011612.
    auto res = Value.VarType() == varSingle
                   ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d))
                   : std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, res.ptr);
  }
  case varArray | varByte: {
    std::string r = "0x";
    // Two digits a byte, high half first: the bytes 10 and 255 give 0x0AFF, an empty array just
    // 0x.
    for (uint8_t b : Value.AsBytes()) {
      r += digits[b >> 4];
      r += digits[b & 15];
    }
    return r;
  }
  case varSQLTimeStamp:
    return StringToUtf8(SQLTimeStampToStr(Value.AsSQLTimeStamp(), FractionDigits));
  case varSQLTimeStampOffset: {
    const TSQLTimeStampOffset o = Value.AsSQLTimeStampOffset();
    const TSQLTimeStamp t{o.Year, o.Month, o.Day, o.Hour, o.Minute, o.Second, o.Fractions};
    const int minutes = SQLTimeStampOffsetMinutes(o);
    // The sign is taken from the whole offset before it is split, as hours alone would lose it:
    // -30 gives -00:30 and -90 gives -01:30.
    const int m = minutes < 0 ? -minutes : minutes;
    char zone[16];
    std::snprintf(zone, sizeof zone, " %c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
    return StringToUtf8(SQLTimeStampToStr(t, FractionDigits)) + zone;
  }
  default:
    return StringToUtf8(Value.AsString());
  }
}

} // namespace lorq
