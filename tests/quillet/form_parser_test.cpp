// The form-text parser: one object captured, its properties converted, the object written anew.
#include <gtest/gtest.h>

#include "quillet/FormParser.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

// Parses the object that begins at the first keyword of text; the rewritten object or "FAIL".
template <class P = TFormParser>
std::string Rewrite(const std::string& text, const char16_t* newClass, int level = 1,
                    TGetPropertyValue lookup = {}, int* end = nullptr) {
  P p;
  p.FNewClassName = newClass;
  p.FGetPropertyValue = std::move(lookup);
  String input = Utf8ToString(text);
  // Positions are 1-based, so the index of the first non-blank character goes up by one: two
  // leading blanks give at = 2 and pos = 3. The text must hold at least one non-blank character.
  size_t at = input.find_first_not_of(u' ');
  int pos = static_cast<int>(at) + 1;
  if (!p.ParseString(input, u"object", pos)) return "FAIL";
  // Written only after a successful parse, so a caller that gets "FAIL" finds its variable as it
  // was.
  if (end) *end = pos;
  return StringToUtf8(p.MakeObject(level));
}

TEST(FormParser, QueryRewrittenForTheNewClass) {
  std::string text = "  object Query1: TQuery\r\n"
                     "    DatabaseName = 'SalesAlias'\r\n"
                     "    SessionName = 'Default'\r\n"
                     "    SQL.Strings = (\r\n"
                     "      'select *'\r\n"
                     "      'from sales')\r\n"
                     "    Left = 8\r\n"
                     "    Top = 16\r\n"
                     "    object Query1ID: TIntegerField\r\n"
                     "      FieldName = 'ID'\r\n"
                     "    end\r\n"
                     "  end\r\n"
                     "  object Next: TTimer\r\n";
  // Records each question put to the lookup, so that the test can check both what was asked and
  // how often.
  std::vector<std::pair<String, String>> asked;
  int end = 0;
  std::string out = Rewrite(
      text, u"TMSQuery", 1,
      [&](const String& n, const String& v) {
        asked.emplace_back(n, v);
        return String(u"DM1.SalesDB");
      },
      &end);
  // Lines inside a multi-line value gain blanks on top of their own: the six before 'select *'
  // become twelve at level 1. The nested field object is copied with its blanks unchanged.
  // SessionName is gone, and DatabaseName has become Connection with the lookup's answer written
  // without quotes.
  EXPECT_EQ(out, "  object Query1: TMSQuery\r\n"
                 "    Connection = DM1.SalesDB\r\n"
                 "    SQL.Strings = (\r\n"
                 "            'select *'\r\n"
                 "            'from sales')\r\n"
                 "    Left = 8\r\n"
                 "    Top = 16\r\n"
                 "    object Query1ID: TIntegerField\r\n"
                 "      FieldName = 'ID'\r\n"
                 "    end\r\n"
                 "  end\r\n");
  // Only DatabaseName leads to a question, and its value reaches the lookup with the quotes
  // already removed.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, u"DatabaseName");
  EXPECT_EQ(asked[0].second, u"SalesAlias");
  // The position stands past the end and the blanks after it, at the next object.
  EXPECT_EQ(text.substr(static_cast<size_t>(end) - 1, 6), "object");
}

// All cases run at level 0, where the object line has no indent and a continuation line with four
// blanks comes out with eight, as for 'b' in the first case. Properties that fit on one line keep
// their text.
TEST(FormParser, ValuesOfEveryShapeAreKeptWhole) {
  struct Case {
    const char* Why;
    const char* Text;
    const char* Out;
  } const cases[] = {
      // <string2> takes the blank before the first string into the value.
      {"strings joined by +", "object Q: TQuery\r\n  Filter = 'a' +\r\n    'b'\r\nend\r\n",
       "object Q: TMSQuery\r\n  Filter =  'a' +\r\n        'b'\r\nend\r\n"},
      {"no properties", "object Q: TQuery\r\nend\r\n", "object Q: TMSQuery\r\nend\r\n"},
      {"a collection",
       "object Q: TQuery\r\n  Params = <\r\n    item\r\n      Name = 'id'\r\n    end>\r\nend\r\n",
       "object Q: TMSQuery\r\n  Params = <\r\n        item\r\n          Name = 'id'\r\n        "
       "end>\r\nend\r\n"},
      {"sets, numbers, dates, binary, references, #nnn",
       "object Q: TQuery\r\n  RefreshOptions = [roAfterInsert, roAfterUpdate]\r\n  FetchRows = "
       "-25\r\n"
       "  Tag = 44000d\r\n  Options = {\r\n    0A0B}\r\n  MasterSource = DM.DS1\r\n"
       "  Filter = 'x'#13#10'y'\r\n  AutoCalcFields = False\r\nend\r\n",
       "object Q: TMSQuery\r\n  RefreshOptions = [roAfterInsert, roAfterUpdate]\r\n  FetchRows = "
       "-25\r\n"
       "  Tag = 44000d\r\n  Options = {\r\n        0A0B}\r\n  MasterSource = DM.DS1\r\n"
       "  Filter = 'x'#13#10'y'\r\n  AutoCalcFields = False\r\nend\r\n"},
      {"nested inherited and inline objects kept raw, the own keyword kept",
       "inherited Q: TQuery\r\n  inherited F1: TField\r\n  end\r\n  inline X: TFrame1\r\n  "
       "end\r\nend\r\n",
       "inherited Q: TMSQuery\r\n  inherited F1: TField\r\n  end\r\n  inline X: TFrame1\r\n  "
       "end\r\nend\r\n"},
      {"dropped: IndexDefs, unpublished names; DataSource becomes MasterSource",
       "object Q: TQuery\r\n  IndexDefs = <>\r\n  RequestLive = True\r\n  DataSource = "
       "DS1\r\nend\r\n",
       "object Q: TMSQuery\r\n  MasterSource = DS1\r\nend\r\n"},
      {"not a form object", "object Q TQuery\r\nend\r\n", "FAIL"},
  };
  // An EXPECT lets the remaining rows run after a mismatch, and Why tells which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(Rewrite(c.Text, u"TMSQuery", 0), c.Out) << c.Why;
}

// TNotRegistered offers no list of published properties to filter by, so Whatever passes through.
// With TMSQuery as the new class an unpublished name such as RequestLive is dropped.
TEST(FormParser, UnknownNewClassKeepsEveryProperty) {
  EXPECT_EQ(Rewrite("object Q: TQuery\r\n  Whatever = 1\r\nend\r\n", u"TNotRegistered", 0),
            "object Q: TNotRegistered\r\n  Whatever = 1\r\nend\r\n");
}

// The output need not follow the order of the source: SERVER NAME is the first entry of Params,
// yet Server is written after Database, Username and Password, and the alias in DatabaseName
// leaves no line. An ADO isolation level of ilReadCommitted also leaves no line, while
// ilSerializable becomes ilIsolated.
TEST(MSFormParser, DatabaseAndAdoConversions) {
  struct Case {
    const char* Why;
    const char* Text;
    const char16_t* NewClass;
    const char* Out;
  } const cases[] = {
      {"TDatabase parameters and isolation",
       "object D: TDatabase\r\n  DatabaseName = 'ALIAS'\r\n  Params.Strings = (\r\n"
       "    'SERVER NAME=db1'\r\n    'USER NAME=sa'\r\n    'DATABASE NAME=sales'\r\n    "
       "'PASSWORD=pw')\r\n"
       "  TransIsolation = tiDirtyRead\r\n  LoginPrompt = False\r\nend\r\n",
       u"TMSConnection",
       "object D: TMSConnection\r\n  Database = 'sales'\r\n  Username = 'sa'\r\n  Password = "
       "'pw'\r\n"
       "  Server = 'db1'\r\n  IsolationLevel = ilReadUnCommitted\r\n  LoginPrompt = "
       "False\r\nend\r\n"},
      {"repeatable read", "object D: TDatabase\r\n  TransIsolation = tiRepeatableRead\r\nend\r\n",
       u"TMSConnection",
       "object D: TMSConnection\r\n  IsolationLevel = ilRepeatableRead\r\nend\r\n"},
      {"ADO connection",
       "object C: TADOConnection\r\n  ConnectionString = 'Provider=SQLOLEDB'\r\n"
       "  DefaultDatabase = 'sales'\r\n  IsolationLevel = ilReadCommitted\r\nend\r\n",
       u"TMSConnection",
       "object C: TMSConnection\r\n  ConnectString = 'Provider=SQLOLEDB'\r\n  Database = "
       "'sales'\r\nend\r\n"},
      {"ADO isolation mapped",
       "object C: TADOConnection\r\n  IsolationLevel = ilSerializable\r\nend\r\n", u"TMSConnection",
       "object C: TMSConnection\r\n  IsolationLevel = ilIsolated\r\nend\r\n"},
      {"ADO command text",
       "object Q: TADODataSet\r\n  CommandText = 'select 1'\r\n  DataSource = DS\r\nend\r\n",
       u"TMSQuery",
       "object Q: TMSQuery\r\n  SQL.Strings = ('select 1')\r\n  MasterSource = DS\r\nend\r\n"},
      {"stored procedure and table",
       "object P: TADOStoredProc\r\n  ProcedureName = 'p1;1'\r\nend\r\n", u"TMSStoredProc",
       "object P: TMSStoredProc\r\n  StoredProcName = 'p1;1'\r\nend\r\n"},
      {"table index fields",
       "object T: TTable\r\n  IndexFieldNames = 'ID'\r\n  TableName = 'orders'\r\nend\r\n",
       u"TMSTable",
       "object T: TMSTable\r\n  DetailFields = 'ID'\r\n  TableName = 'orders'\r\nend\r\n"},
  };
  // No lookup is passed, so every value in the results comes from the source text or from the
  // parser's own conversions.
  for (const auto& c : cases)
    EXPECT_EQ(Rewrite<TMSFormParser>(c.Text, c.NewClass, 0), c.Out) << c.Why;
}

// One parser takes a good object, a broken one and a good one again, to show that nothing is
// carried from one parse into the next. The new class name is set once and still applies to the
// third object.
TEST(FormParser, OneParserServesManyObjects) {
  TFormParser p;
  p.FNewClassName = u"TMSQuery";
  int pos = 1;
  ASSERT_TRUE(p.ParseString(u"object A: TQuery\r\n  Tag = 1\r\nend\r\n", u"object", pos));
  // The successful parse moved pos past object A, so it must go back to 1 before the next text is
  // parsed.
  pos = 1;
  // Tag has no value here, which makes the whole parse fail. By then the parser has seen a
  // property of A and the start of B, and neither may remain.
  ASSERT_FALSE(p.ParseString(u"object B: TQuery\r\n  Tag = \r\nend\r\n", u"object", pos));
  EXPECT_TRUE(p.Props().empty()); // a failed parse leaves nothing behind
  EXPECT_EQ(p.MakeObject(0), u"");
  pos = 1;
  ASSERT_TRUE(p.ParseString(u"object C: TQuery\r\nend\r\n", u"object", pos));
  // C has no properties of its own, so a Tag line in this output would have leaked from an earlier
  // parse.
  EXPECT_EQ(p.MakeObject(0), u"object C: TMSQuery\r\nend\r\n");
}

} // namespace
