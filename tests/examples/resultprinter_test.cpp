// The runner's output: aligned tables, CSV that reads back, row counts, messages, server errors
// and value texts.
#include <gtest/gtest.h>

#include <sstream>

#include "ResultPrinter.h"
#include "rtl/SqlTypes.h"
#include "rtl/Variant.h"

using namespace lorq;

namespace {

// Runs TResultPrinter against two string streams, one for data and one for notes, and compares the
// text written to them. A result goes in as BeginResult, its Rows, then EndResult. TwoResults
// sends the same calls to both formats, so the table and CSV tests differ only in layout and in
// the stream used. Out and Notes must be declared before P, because members are built in that
// order and P is handed both streams. ServerErrorText and ValueText are tested on their own,
// without a printer.
struct TPrinted {
  std::ostringstream Out, Notes;
  TResultPrinter P;
  explicit TPrinted(TOutputFormat F) : P(Out, Notes, F) {}
};

// The flag beside a column name marks it as right-aligned in a table. std::nullopt is NULL, which
// must stay distinct from the empty text in the third row. The second result has no rows, to show
// that its heading and count still appear.
void TwoResults(TResultPrinter& P) {
  P.BeginResult({{"id", true}, {"name", false}, {"note", false}});
  P.Row({"1", "Zoë", std::nullopt});
  P.Row({"1234", "a, \"b\"", "two\nlines"});
  P.Row({"-5", "", " padded "});
  P.EndResult();
  P.RowsAffected(1);
  P.Message("Changed database context to 'shop'.");
  P.BeginResult({{"n", true}});
  P.EndResult();
}

} // namespace

TEST(RunnerResultPrinter, TableAlignsOverAllRows) {
  TPrinted t(TOutputFormat::ofTable);
  TwoResults(t.P);
  // Widths count characters (Zoë is three; a line break in a value is one, as sqlcmd prints
  // it as it is); numbers go right, text left, no trailing blanks.
  EXPECT_EQ(t.Out.str(), "  id name   note\n"
                         "---- ------ ---------\n"
                         "   1 Zoë    NULL\n"
                         "1234 a, \"b\" two\nlines\n"
                         "  -5         padded\n"
                         "\n"
                         "(3 rows affected)\n"
                         "(1 row affected)\n"
                         "Changed database context to 'shop'.\n"
                         "n\n"
                         "-\n"
                         "\n"
                         "(0 rows affected)\n");
  // A table puts counts and messages in with the data, so nothing is left for the notes.
  EXPECT_EQ(t.Notes.str(), "");
}

TEST(RunnerResultPrinter, CsvKeepsDataApartFromNotes) {
  TPrinted t(TOutputFormat::ofCsv);
  TwoResults(t.P);
  // NULL is written as nothing at all and an empty text as "", so a reader can tell them apart.
  // Values with a comma, quote, line break or outer blanks are quoted, with inner quotes doubled.
  // A blank line parts the two results.
  EXPECT_EQ(t.Out.str(), "id,name,note\n"
                         "1,Zoë,\n"
                         "1234,\"a, \"\"b\"\"\",\"two\nlines\"\n"
                         "-5,\"\",\" padded \"\n"
                         "\n"
                         "n\n");
  EXPECT_EQ(t.Notes.str(), "(3 rows affected)\n"
                           "(1 row affected)\n"
                           "Changed database context to 'shop'.\n"
                           "(0 rows affected)\n");
}

TEST(RunnerResultPrinter, CsvGoesOutRowByRowATableWhenAligned) {
  TPrinted csv(TOutputFormat::ofCsv), table(TOutputFormat::ofTable);
  // The loop takes pointers because TPrinted holds streams, which can't be copied into the list.
  for (TPrinted* t : {&csv, &table}) {
    t->P.BeginResult({{"a", false}});
    t->P.Row({"1"});
  }
  EXPECT_EQ(csv.Out.str(), "a\n1\n");
  // The table has to wait for its last row: "22" below widens the column from one character to
  // two.
  EXPECT_EQ(table.Out.str(), "");
  table.P.Row({"22"});
  table.P.EndResult();
  EXPECT_EQ(table.Out.str(), "a\n--\n1\n22\n\n(2 rows affected)\n");
}

TEST(RunnerResultPrinter, ARowShorterThanItsResultIsFilledWithNull) {
  // The filled-in NULL counts towards the width, so column b gets four dashes under a one-letter
  // name.
  TPrinted t(TOutputFormat::ofTable);
  t.P.BeginResult({{"a", false}, {"b", false}});
  t.P.Row({"x"});
  t.P.Message("after"); // ends the open result first
  EXPECT_EQ(t.Out.str(), "a b\n- ----\nx NULL\n\n(1 row affected)\nafter\n");
}

TEST(RunnerResultPrinter, ServerErrorAsSqlcmdShowsIt) {
  // An empty server or procedure name is left out together with its label.
  EXPECT_EQ(ServerErrorText(208, 16, 1, "", "", 3, "Invalid object name 'nope'."),
            "Msg 208, Level 16, State 1, Line 3\nInvalid object name 'nope'.");
  EXPECT_EQ(ServerErrorText(50000, 16, 2, "SRV", "p_check", 7, "bad"),
            "Msg 50000, Level 16, State 2, Server SRV, Procedure p_check, Line 7\nbad");
}

TEST(RunnerResultPrinter, ValueTexts) {
  // The last field is a fraction in billionths of a second: 123456700 prints as .123 by default
  // and as .1234567 with seven digits.
  TSQLTimeStamp ts{2024, 2, 29, 13, 5, 9, 123456700};
  // Hours and minutes of the offset both carry the sign, and print as one: -05:30.
  TSQLTimeStampOffset off{2024, 2, 29, 13, 5, 9, 0, -5, -30};
  const std::pair<Variant, std::string> cases[] = {
      {Variant(true), "1"},
      {Variant(false), "0"},
      {Variant(0.1), "0.1"},
      {Variant(1e300), "1e+300"},
      {Variant(0.1f), "0.1"},
      {Variant(TBytes{0x00, 0xAB, 0x7f}), "0x00AB7F"},
      {Variant(TBytes{}), "0x"},
      {Variant(int32_t(-42)), "-42"},
      {Variant(ts), "2024-02-29 13:05:09.123"},
      {Variant(off), "2024-02-29 13:05:09.000 -05:30"},
      {Variant(TDecimal::Parse(u"-12.3400")), "-12.3400"},
      {Variant(String(u"text")), "text"},
  };
  for (const auto& [v, text] : cases)
    EXPECT_EQ(ValueText(v), text);
  EXPECT_EQ(ValueText(Variant(ts), 7), "2024-02-29 13:05:09.1234567");
  // With no digits asked for, the decimal point goes too.
  EXPECT_EQ(ValueText(Variant(ts), 0), "2024-02-29 13:05:09");
}
