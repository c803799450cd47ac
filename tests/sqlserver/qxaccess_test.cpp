// The common data-access bases: parameter markers, statement kinds, errors that cross threads,
// metadata helpers and the loader.
#include <gtest/gtest.h>

#include <thread>

#include "rtl/Strings.h"
#include "sqlserver/platform/MSParser.h"
#include "sqlserver/platform/QxAccess.h"
#include "sqlserver/platform/QxThread.h"

using namespace lorq;

namespace {

// A command with no connection behind it: Execute does nothing, so only parsing is exercised. The
// parser class sits in a public field so that a test can swap the dialect before ParseSQL asks for
// it.
class TTestCommand : public TQxCommand {
public:
  TSQLParserClass Parser = MSParserClass();
  TSQLParserClass GetParserClass() const override { return Parser; }
  void Execute() override {}
  // Records what the parser offers after each marker.
  std::vector<String> Seen;

protected:
  // Runs once per marker, with the parser standing just behind it. Param can be null, when a
  // marker's name has no descriptor and none may be created, so it is tested before its name is
  // read.
  void CheckSQLParamType(String& Builder, TSQLParser& Parser, TParamDesc* Param) override {
    String lexem;
    int code = Parser.GetNext(lexem);
    Seen.push_back(Param ? Param->GetName() + u"|" + lexem : u"|" + lexem);
    (void)Builder;
    // The lexeme was only peeked at. Without stepping back, the scan would carry on behind a
    // lexeme that ParseSQL has not handled yet. At the end there is nothing to give back.
    if (code != lxEnd) Parser.Back();
  }
};

// Positions count from 1 and end is one past the marker, so end - start is its length with the
// colon. In "SELECT ? , ?" the first marker is the eighth character, hence 8 and 9.
struct Marker {
  int64_t start, end;
  String name;
  // Compares all three fields; the vector comparison in EXPECT_EQ relies on it.
  bool operator==(const Marker&) const = default;
};

// Parses with a fresh command each time, so no descriptor from an earlier case can be linked. The
// fields are copied out because the command and its list die on return.
std::vector<Marker> Markers(const String& sql, TSQLParserClass parser = MSParserClass()) {
  TTestCommand c;
  c.Parser = parser;
  c.SetSQL(sql);
  c.ParseSQL(true);
  std::vector<Marker> r;
  for (const auto& i : c.ParamsInfo())
    r.push_back({i.StartPosition, i.EndPosition, i.ParamName});
  return r;
}

// gtest finds this by argument-dependent lookup, so a failed case prints readable positions and
// names.
void PrintTo(const Marker& m, std::ostream* os) {
  *os << "{" << m.start << "," << m.end << ",'" << StringToUtf8(m.name) << "'}";
}

} // namespace

TEST(QxCommand, ParameterMarkers) {
  struct Case {
    const char16_t* sql;
    std::vector<Marker> want;
  };
  // Quoted names are reported without their quotes and with doubled quotes reduced, while the
  // positions cover the text as written: :"q""p" starts at 9, is 7 characters long, ends at 16 and
  // is named q"p.
  const std::vector<Case> cases = {
      {u"SELECT * FROM t WHERE a = :a AND b = :B2", {{27, 29, u"a"}, {38, 41, u"B2"}}},
      {u"INSERT INTO t(a,b) VALUES(:a,:b)", {{27, 29, u"a"}, {30, 32, u"b"}}},
      {u"SELECT ? , ?", {{8, 9, u""}, {12, 13, u""}}},
      {u"WHERE x=:1", {{9, 11, u"1"}}},
      {u"WHERE x=:[my param]", {{9, 20, u"my param"}}},
      {u"WHERE x=:\"q\"\"p\"", {{9, 16, u"q\"p"}}},
      {u"WHERE x=:from", {{9, 14, u"from"}}}, // a keyword is a name here
      // Not markers: a cast or static member, a colon followed by a blank, a label.
      {u"SELECT geography::Point(1, 2, 4326), a :: b", {}},
      {u"lbl: GOTO lbl", {}},
      {u"SELECT : a", {}},
      // Not markers: inside strings, comments and quoted names.
      {u"SELECT ':a ?', N'?:b' FROM t", {}},
      {u"SELECT 1 -- :a ?\n/* :b ? /* :c */ ? */ FROM t", {}},
      {u"SELECT [a:b?], \"c:d?\" FROM [?]", {}},
      {u"SELECT 'it''s :x' + :y", {{21, 23, u"y"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Markers(c.sql), c.want) << StringToUtf8(c.sql);
}

TEST(QxCommand, MarkersShareDescriptorsByName) {
  TTestCommand c;
  c.SetSQL(u"UPDATE t SET a = :a, b = :B WHERE a = :A OR id = ? OR id = ?");
  c.ParseSQL(true);
  ASSERT_EQ(c.ParamsInfo().size(), 5u);
  ASSERT_EQ(c.Params().Count(), 4); // a, B, and one per "?"
  // Names match without regard to case, so :A reuses the descriptor made for :a. A "?" has no name
  // to match by, so each one gets its own: five markers, four descriptors.
  EXPECT_EQ(c.ParamsInfo()[0].ParamRef, c.ParamsInfo()[2].ParamRef);
  EXPECT_NE(c.ParamsInfo()[3].ParamRef, c.ParamsInfo()[4].ParamRef);
  // The lookup accepts a leading @ and ignores case, so "@b" finds B.
  EXPECT_EQ(c.Params().FindParam(u"@b"), c.ParamsInfo()[1].ParamRef);
  // The hook sees each marker's descriptor and the lexeme after it.
  EXPECT_EQ(c.Seen, (std::vector<String>{u"a|,", u"B| ", u"a| ", u"| ", u"|"}));
  // The hook leaves Builder alone, and the parsed text comes out equal to the source, markers
  // included.
  EXPECT_EQ(c.ParsedSQL(), c.GetSQL());
  EXPECT_EQ(c.ParsedSQLType(), TParsedSQLType::qtUpdate);
  // Parsing without creating keeps the descriptors and links the known names only.
  c.SetSQL(u"SELECT :a, :zz");
  c.ParseSQL(false);
  EXPECT_EQ(c.Params().Count(), 4);
  EXPECT_NE(c.ParamsInfo()[0].ParamRef, nullptr);
  // A marker without a descriptor is still listed, with a null ParamRef. Code that walks
  // ParamsInfo after such a parse has to test for it.
  EXPECT_EQ(c.ParamsInfo()[1].ParamRef, nullptr);
}

TEST(QxCommand, StatementKinds) {
  struct Case {
    const char16_t* sql;
    TParsedSQLType want;
  };
  // Leading blanks, comments and semicolons are skipped, and a WITH prefix gives way to the
  // statement behind it. INTO changes the kind only outside parentheses. DROP shares qtCreate with
  // CREATE; text with no statement is qtUnknown, while a statement with no kind of its own is
  // qtOther.
  const std::vector<Case> cases = {
      {u"select * from t", TParsedSQLType::qtSelect},
      {u"  ;\n/* c */ SELECT 1", TParsedSQLType::qtSelect},
      {u"SELECT a INTO #t FROM u", TParsedSQLType::qtSelectInto},
      {u"SELECT (SELECT 1 INTO x) FROM u", TParsedSQLType::qtSelect},
      {u"WITH q AS (SELECT 1 AS a) INSERT INTO t SELECT a FROM q", TParsedSQLType::qtInsert},
      {u"WITH q AS (SELECT 1 AS a) SELECT a FROM q", TParsedSQLType::qtSelect},
      {u"UPDATE t SET a = 1", TParsedSQLType::qtUpdate},
      {u"DELETE FROM t", TParsedSQLType::qtDelete},
      {u"MERGE t USING u ON 1=1 WHEN MATCHED THEN DELETE;", TParsedSQLType::qtMerge},
      {u"EXEC dbo.p 1", TParsedSQLType::qtStoredProc},
      {u"execute dbo.p", TParsedSQLType::qtStoredProc},
      {u"CREATE OR ALTER PROCEDURE p AS SELECT 1", TParsedSQLType::qtCreate},
      {u"DROP TABLE t", TParsedSQLType::qtCreate},
      {u"DECLARE @a INT", TParsedSQLType::qtOther},
      {u"", TParsedSQLType::qtUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TQxCommand::ParseSQLType(c.sql, MSParserClass()), c.want) << StringToUtf8(c.sql);
}

TEST(QxErrors, ClonesKeepClassAndFieldsAcrossThreads) {
  // The fields start with number, state and class, in that order. The first message supplies the
  // error's own properties; the second has to survive in Messages().
  std::vector<TMSErrorInfo> msgs = {
      {2627, 1, 14, u"Violation of PRIMARY KEY", u"SRV1", u"usp_Add", 12},
      {3621, 0, 0, u"The statement has been terminated.", u"SRV1", u"usp_Add", 12}};
  // A worker fails with a server error; the caller gets an equal object, raised on its side.
  class Worker : public TQxThreadWrapper {
  public:
    std::vector<TMSErrorInfo> M;
    std::thread::id Where;
    // Joins before M and Where are destroyed. A base destructor would run too late, as the thread
    // could still be using these members.
    ~Worker() override { Join(); }

  protected:
    void InternalExecute() override {
      Where = std::this_thread::get_id();
      SendEvent(1);
      SendEvent(2);
      throw EMSError(M);
    }
  } w;
  w.M = msgs;
  std::vector<int> events;
  int terminated = 0;
  // Handlers are set before Resume, because the worker may send its first event as soon as it
  // starts.
  w.SetOnSendEvent([&](TQxThreadWrapper*, int e) { events.push_back(e); });
  w.SetOnTerminate([&](TQxThreadWrapper*) { ++terminated; });
  w.Resume();
  try {
    // Waits for the worker and raises its failure on this thread, where an ordinary catch by class
    // works.
    w.WaitFor();
    FAIL() << "the worker's failure was not raised";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.Number(), 2627);
    EXPECT_EQ(e.State(), 1);
    EXPECT_EQ(e.Class(), 14);
    EXPECT_EQ(e.Server(), u"SRV1");
    EXPECT_EQ(e.Procedure(), u"usp_Add");
    EXPECT_EQ(e.Line(), 12);
    EXPECT_EQ(e.ErrorCode(), 2627);
    EXPECT_EQ(e.Message(), u"Violation of PRIMARY KEY");
    ASSERT_EQ(e.Messages().size(), 2u);
    EXPECT_EQ(e.Messages()[1].Number, 3621);
  }
  EXPECT_NE(w.Where, std::this_thread::get_id());
  // Events sent before the failure are delivered, in order, by the time WaitFor is over, and the
  // terminate handler runs once even though the worker threw.
  EXPECT_EQ(events, (std::vector<int>{1, 2}));
  EXPECT_EQ(terminated, 1);
  // Clone through the base keeps the real class of each error.
  std::vector<std::unique_ptr<Exception>> all;
  all.push_back(std::make_unique<EFailOver>());
  all.push_back(std::make_unique<EKqError>(u"kq", 7));
  all.push_back(std::make_unique<EDatabaseError>(u"db"));
  for (const auto& e : all) {
    std::unique_ptr<Exception> c = e->Clone();
    // The names are compared through the base pointer: a clone that copied only the base part
    // would report the base's name.
    EXPECT_STREQ(c->ClassName(), e->ClassName());
    EXPECT_EQ(c->Message(), e->Message());
  }
  // Raise has to throw the object's real class. A plain throw of a base reference would slice it,
  // and a catch for EFailOver would no longer match.
  EXPECT_THROW(all[0]->Clone()->Raise(), EFailOver);
  try {
    all[1]->Clone()->Raise();
  } catch (const EKqError& e) {
    EXPECT_EQ(e.ErrorCode(), 7);
  }
}

TEST(QxErrors, HandlerCanDeclineAWorkersFailure) {
  class Worker : public TQxThreadWrapper {
  protected:
    void InternalExecute() override { throw EKqError(u"canceled by the user", 1); }
  } w;
  // Clearing Fail keeps WaitFor from raising, but the exception is not dropped: KeptException
  // still holds it afterwards.
  w.SetOnException([](TQxThreadWrapper*, const Exception& E, bool& Fail) {
    if (E.Message() == u"canceled by the user") Fail = false;
  });
  w.Resume();
  EXPECT_NO_THROW(w.WaitFor());
  ASSERT_NE(w.KeptException(), nullptr);
  // A failure that is no lorq exception still reaches the caller.
  class Odd : public TQxThreadWrapper {
  protected:
    void InternalExecute() override { throw std::runtime_error("plain"); }
  } o;
  o.Resume();
  // The caller can rely on catching Exception alone, whatever the worker threw from the standard
  // library's runtime_error here.
  EXPECT_THROW(o.WaitFor(), Exception);
}

TEST(QxMetaData, Helpers) {
  String where;
  // Each call appends to the same text. The quote in the value is doubled, the empty schema adds
  // neither a condition nor an AND, and the third call joins with AND because the text is no
  // longer empty.
  TQxMetaData::AddWhere(where, u"TABLE_NAME", u"O'Brien");
  TQxMetaData::AddWhere(where, u"TABLE_SCHEMA", u"");
  TQxMetaData::AddWhere(where, u"TABLE_SCHEMA", u"dbo");
  EXPECT_EQ(where, u"TABLE_NAME = 'O''Brien' AND TABLE_SCHEMA = 'dbo'");
  // Both ';' and ',' separate types. Pieces are trimmed and put in upper case, and the empty one
  // between the two commas is dropped; the blank inside SYSTEM TABLE stays.
  EXPECT_EQ(TQxMetaData::ParseTypes(u" table; view ,,SYSTEM TABLE"),
            (std::vector<String>{u"TABLE", u"VIEW", u"SYSTEM TABLE"}));
  // CopyRecord moves values between two record builders, field by field.
  class Meta : public TQxMetaData {
  protected:
    TMemData* GetTables(const TRestrictions&) override {
      AddField(u"NAME", dtWideString, 128);
      AddField(u"ROWS", dtInt64);
      FData.Open();
      TMemData src;
      // The source has its fields in the opposite order and a narrower integer, so the copy must
      // both reorder and convert.
      for (auto [n, t] : {std::pair{u"r", dtInt32}, std::pair{u"n", dtWideString}}) {
        auto f = std::make_unique<TFieldDesc>();
        f->Name = n;
        f->DataType = t;
        src.AddField(std::move(f));
      }
      src.Open();
      TDataHelper from(src), to(FData);
      // The source record is only built, never appended: CopyRecord reads it from the helper.
      from.InitRecord();
      from.FieldValue(1, Variant(int32_t(42)));
      from.FieldValue(2, Variant(String(u"Orders")));
      to.InitRecord();
      // The lists pair up by position and count fields from 1: source 2 goes to target 1 (Orders
      // to NAME), source 1 to target 2 (42 to ROWS, widened to 64 bits).
      CopyRecord(from, to, {2, 1}, {1, 2});
      // Adds the finished record to FData; GetNextRecord below then finds it.
      to.AppendRecord();
      // FData belongs to the metadata object, so the result outlives this call, unlike the local
      // src.
      return &FData;
    }
  } m;
  // The kind's name selects GetTables. The null connection is fine here because this override does
  // not touch it.
  TMemData& r = m.GetMetaData(nullptr, u"TABLES", {});
  ASSERT_TRUE(r.GetNextRecord());
  EXPECT_EQ(r.GetString(1, r.Current()), u"Orders");
  EXPECT_EQ(r.GetInt64(2, r.Current()), 42);
  EXPECT_THROW(m.GetMetaData(nullptr, u"Nonsense", {}), EDatabaseError);
  // A kind the base knows by name but this family does not answer.
  EXPECT_THROW(m.GetMetaData(nullptr, u"Columns", {}), EDatabaseError);
  // Keys match without regard to case and values are trimmed. An empty restriction and an absent
  // one both give an empty string, so callers cannot tell them apart.
  const TRestrictions r2 = {{u"table_name", u"  Orders "}, {u"TABLE_SCHEMA", u""}};
  EXPECT_EQ(TQxMetaData::RestrictionValue(r2, u"TABLE_NAME"), u"Orders");
  EXPECT_EQ(TQxMetaData::RestrictionValue(r2, u"TABLE_SCHEMA"), u"");
  EXPECT_EQ(TQxMetaData::RestrictionValue(r2, u"INDEX_NAME"), u"");
}

TEST(QxTransaction, ConnectionsAndIsolationProperty) {
  class Tx : public TQxTransaction {
  public:
    void StartTransaction() override { FActive = true; }
    void Commit() override { FActive = false; }
    void Rollback() override { FActive = false; }
    void Savepoint(const String&) override {}
    void RollbackToSavepoint(const String&) override {}
  } t;
  class Conn : public TQxConnection {
  public:
    void ExecuteSQL(const String&) override {}
  } a, b;
  t.AddConnection(&a);
  // Adding the same connection again has no effect, so the single RemoveConnection below is enough
  // to take it out.
  t.AddConnection(&a);
  t.AddConnection(&b);
  EXPECT_EQ(t.Connections().size(), 2u);
  t.RemoveConnection(&a);
  EXPECT_EQ(t.Connections(), std::vector<TQxConnection*>{&b});
  // The property carries the level as an integer: 4 becomes ilSnapshot and reads back as 4.
  EXPECT_TRUE(t.SetProp(prIsolationLevel, Variant(int32_t(4))));
  EXPECT_EQ(t.GetIsolationLevel(), TQxIsolationLevel::ilSnapshot);
  Variant v;
  EXPECT_TRUE(t.GetProp(prIsolationLevel, v));
  EXPECT_EQ(v.AsInteger(), 4);
  // A known property with a value outside the levels raises; an unknown property is reported by a
  // false result instead.
  EXPECT_THROW(t.SetProp(prIsolationLevel, Variant(int32_t(9))), EDatabaseError);
  EXPECT_FALSE(t.GetProp(9999, v));
  // v still held 4 from the earlier read, so this shows that a failed GetProp empties the result.
  EXPECT_TRUE(v.IsEmpty());
}
