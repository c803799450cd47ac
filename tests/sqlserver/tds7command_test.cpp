// The TDS 7 command without a server: its properties, the EXEC text of a procedure call (names
// bracketed, unnamed parameters p1, p2, ...), the request text with markers as declared
// names (one row, and the rows of an array), the parameter records' positions and values by
// row, the procedure-name parts, the one-call test of a text, and the describe that sends
// nothing.
#include <gtest/gtest.h>

#include "rtl/Strings.h"
#include "sqlserver/SqlCommandHelper.h"
#include "sqlserver/Tds7Command.h"

using namespace lorq;

namespace {

std::string U8(const String& S) {
  return StringToUtf8(S);
}

// A connection that says it is connected and has no connector: anything sent would fail.
class TIdleConnection : public TQxConnection {
public:
  // Setting the flag directly gives a connected state with no server behind it, so a command that
  // only builds text can run, while one that tries to send has no connector to use.
  TIdleConnection() { FConnected = true; }
  void ExecuteSQL(const String&) override {}
};

// Makes the request-building step callable on its own and exposes the position list it fills, so a
// test can inspect the text and records that would go out without executing the command.
class TProbeCommand : public TTDS7Command {
public:
  using TTDS7Command::WriteRequestParams;
  const std::vector<std::pair<int32_t, int32_t>>& Positions() const { return FParamPositions; }
};

// The descriptor is made by the command itself and added at the end, so the order of calls is the
// order of the parameters. All of them are dtInt32, since these tests look at names and directions
// and not at types.
TParamDesc& AddParam(TTDS7Command& C, const String& Name, TParamDirection Dir) {
  TParamDesc& p = C.Params().Add(C.CreateParamDesc());
  p.SetName(Name);
  p.SetParamType(Dir);
  p.SetDataType(dtInt32);
  return p;
}

// Turns a raised Exception into its message so that one expectation checks both that the call
// failed and why. When nothing is raised the fixed text comes back, which matches no expected
// message and so fails the test readably.
template <class F> std::string Raised(F&& Fn) {
  try {
    Fn();
  } catch (const Exception& e) {
    return U8(e.Message());
  }
  return "(nothing raised)";
}

} // namespace

TEST(Tds7Command, Properties) {
  TTDS7Command c;
  EXPECT_TRUE(c.SetProp(prNotification, Variant(true)));
  EXPECT_TRUE(c.SetProp(prNotificationMessage, Variant(u"m")));
  EXPECT_TRUE(c.SetProp(prNotificationService, Variant(u"s")));
  EXPECT_TRUE(c.SetProp(prNotificationTimeout, Variant(int32_t(30))));
  Variant v;
  ASSERT_TRUE(c.GetProp(prNoServerCursor, v));
  EXPECT_FALSE(v.AsBoolean());
  c.SetNoServerCursor(true);
  ASSERT_TRUE(c.GetProp(prNoServerCursor, v));
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_FALSE(c.SetProp(prNoServerCursor, Variant(false))); // read only
  // Unlike the read-only property above, which is refused by returning false, this one raises.
  EXPECT_EQ(Raised([&] { c.SetProp(prOutputStream, Variant(true)); }),
            "Property OutputStream is not implemented");
  // The shared command's identifiers pass through.
  EXPECT_TRUE(c.SetProp(prCommandTimeout, Variant(int32_t(9))));
  EXPECT_EQ(c.CommandTimeout(), 9);
}

TEST(Tds7Command, QueryNotificationHeader) {
  TProbeCommand cmd;
  cmd.SetSQL(u"SELECT a FROM t");
  cmd.SetProp(prNotification, Variant(true));
  cmd.SetProp(prNotificationMessage, Variant(u"msg"));
  cmd.SetProp(prNotificationService, Variant(u"svc"));
  cmd.SetProp(prNotificationTimeout, Variant(int32_t(120)));
  cmd.WriteRequestParams();
  const TTDS7Context& c = cmd.Context();
  EXPECT_TRUE(c.QueryNotification);
  EXPECT_EQ(U8(c.NotificationId), "msg");
  // The service name gets the prefix "service=" on its way into the context, while the message and
  // the timeout pass unchanged.
  EXPECT_EQ(U8(c.NotificationService), "service=svc");
  EXPECT_EQ(c.NotificationTimeout, 120);
  // The record set of a command without a server cursor sends no notification request.
  cmd.SetNoServerCursor(true);
  // The same context is filled a second time, so the flag set by the first call has to be cleared,
  // not merely left unset.
  cmd.WriteRequestParams();
  EXPECT_FALSE(cmd.Context().QueryNotification);
}

TEST(Tds7Command, ProcCallText) {
  TTDS7Command none;
  EXPECT_EQ(Raised([&] { none.CreateProcCall(u"p", false, false); }), "Connection is not defined");

  TIdleConnection conn;
  // User is the text the call returns, with ':' markers; Server is what GetSQL holds afterwards,
  // with '@' names. An empty User marks a name that must be refused. Unnamed parameters are
  // numbered by their own count: in the second case x stands between them, yet the third parameter
  // is p2, not p3. A pdResult parameter moves in front of the procedure name.
  struct {
    const char16_t* Name;
    std::vector<std::pair<const char16_t*, TParamDirection>> Params;
    const char* User;
    const char* Server;
  } cases[] = {
      {u"proc", {}, "EXEC [proc] ", "EXEC [proc] "},
      {u"dbo.proc;2",
       {{u"", TParamDirection::pdInput},
        {u"x", TParamDirection::pdInputOutput},
        {u"", TParamDirection::pdOutput}},
       "EXEC [dbo].[proc];2 :p1, :x, :p2",
       "EXEC [dbo].[proc];2 @p1, @x, @p2"},
      {u"[my proc]",
       {{u"RETURN_VALUE", TParamDirection::pdResult}, {u"a", TParamDirection::pdInput}},
       "EXEC :RETURN_VALUE = [my proc] :a",
       "EXEC @RETURN_VALUE = [my proc] @a"},
      {u"db..p", {}, "", ""}, // an empty part is no name
  };
  for (const auto& c : cases) {
    TTDS7Command cmd;
    cmd.SetConnection(&conn);
    for (const auto& [n, d] : c.Params)
      AddParam(cmd, n, d);
    if (!*c.User) {
      EXPECT_NE(Raised([&] { cmd.CreateProcCall(c.Name, false, false); }).find("not a valid name"),
                std::string::npos);
      continue;
    }
    EXPECT_EQ(U8(cmd.CreateProcCall(c.Name, false, false)), c.User) << U8(c.Name);
    EXPECT_EQ(U8(cmd.GetSQL()), c.Server) << U8(c.Name);
    // The name is kept as the caller gave it; only the EXEC text carries the added brackets.
    EXPECT_EQ(U8(cmd.StoredProcName()), U8(c.Name));
  }
  TTDS7Command bad;
  bad.SetConnection(&conn);
  // Put into the text as it is, this name would read as two parameters, so it has to be refused.
  AddParam(bad, u"a, @b", TParamDirection::pdInput);
  EXPECT_NE(Raised([&] { bad.CreateProcCall(u"p", false, false); }).find("not a valid name"),
            std::string::npos);
}

TEST(Tds7Command, MarkersBecomeDeclaredNames) {
  TProbeCommand cmd;
  cmd.SetSQL(u"SELECT :a, ?, ':x', [:y], :a /* :z */ FROM t WHERE b = ?");
  cmd.ParseSQL(true);
  // Five places look like ':' or '?' markers beyond the first :a, but the string, the bracketed
  // name and the comment hold none, and the second :a shares the first one's parameter. That
  // leaves a and the two "?".
  ASSERT_EQ(cmd.Params().Count(), 3);
  cmd.WriteRequestParams();
  const TTDS7Context& c = cmd.Context();
  // A name used twice is one parameter; each "?" is declared by its parameter's position.
  EXPECT_EQ(U8(c.CommandText), "SELECT @a, @p_2, ':x', [:y], @a /* :z */ FROM t WHERE b = @p_3");
  ASSERT_EQ(c.Params.size(), 3u);
  EXPECT_EQ(U8(c.Params[0].Name), "a");
  // The record of a "?" keeps an empty name; @p_2 in the text comes from its index 1 plus one.
  EXPECT_EQ(U8(c.Params[1].Name), "");
  EXPECT_EQ(cmd.Positions()[2], std::make_pair(2, 0)); // index 2, row 0
}

TEST(Tds7Command, ArrayRecordsComeFromTheOwner) {
  TTDS7Command owner;
  owner.SetSQL(u"INSERT INTO t (a, b) VALUES (:a, :b)");
  owner.ParseSQL(true);
  for (int i = 0; i < 2; ++i) {
    owner.Params()[i].SetDataType(dtInt32);
    owner.Params()[i].SetIsBound(true);
  }
  // Column a holds 10, 11, 12 and column b holds 20, null, 22, so each value tells which row it
  // was read from.
  for (int32_t r = 0; r < 3; ++r) {
    owner.SetParamValue(0, r, Variant(int32_t(10 + r)));
    owner.SetParamValue(1, r, r == 1 ? Variant::Null() : Variant(int32_t(20 + r)));
  }
  EXPECT_EQ(owner.GetParamValue(0, 0).AsInteger(), 10);
  EXPECT_EQ(owner.GetParamValue(0, 2).AsInteger(), 12);
  EXPECT_TRUE(owner.GetParamValue(1, 1).IsNull());
  EXPECT_EQ(owner.GetParamValue(1, 7).AsInteger(), 20); // no such row: the descriptor's own

  auto batch = std::make_unique<TProbeCommand>();
  // The raw pointer is taken first because the owner takes over the batch command on the next line
  // and keeps it alive.
  TProbeCommand* b = batch.get();
  owner.SetBatchCommand(std::move(batch));
  b->SetSQL(TMSSQLCommandHelper::GetBatchSQL(owner.GetSQL(), owner.ParsedSQLType(),
                                             owner.ParamsInfo(), 2));
  // Two rows starting at offset 1 are rows 1 and 2 of the owner; row 0 must not appear in the
  // request.
  b->SetBatchIters(2);
  b->SetBatchOffset(1);
  b->WriteRequestParams();
  const TTDS7Context& c = b->Context();
  EXPECT_EQ(U8(c.CommandText), "INSERT INTO t (a, b) VALUES (@p_1, @p_2),(@p_3, @p_4)");
  ASSERT_EQ(c.Params.size(), 4u);
  for (const TTDSParamInfo& p : c.Params)
    EXPECT_EQ(U8(p.Name), ""); // the rows repeat the names: declared by position
  // Each pair is parameter index and owner row, row by row: record i is parameter i mod 2 of row 1
  // + i div 2, so record 3 is parameter 1 of row 2, whose value is 22.
  const std::vector<std::pair<int32_t, int32_t>> positions = {{0, 1}, {1, 1}, {0, 2}, {1, 2}};
  EXPECT_EQ(b->Positions(), positions);
  // The values the context asks for are the owner's rows.
  EXPECT_EQ(c.GetParamValue(0).AsInteger(), 11);
  EXPECT_TRUE(c.GetParamValue(1).IsNull());
  EXPECT_EQ(c.GetParamValue(3).AsInteger(), 22);
}

TEST(Tds7Command, ProcNameParts) {
  // Retry fills an empty schema with "sys" but leaves a given one alone. Dots inside brackets do
  // not split, "]]" reads as one "]", and the number is 1 unless ";n" follows the name.
  struct {
    const char16_t* Name;
    bool Retry;
    const char *First, *Catalog, *Schema, *Object;
    int32_t Number;
  } cases[] = {
      {u"p", false, "", "", "", "p", 1},
      {u"p", true, "", "", "sys", "p", 1},
      {u"dbo.p;3", true, "", "", "dbo", "p", 3},
      {u"db.[x.y].[p]]q]", false, "", "db", "x.y", "p]q", 1},
      {u"srv.db.dbo.p", false, "srv", "db", "dbo", "p", 1},
      {u"#tmp", false, "", "", "", "#tmp", 1},
  };
  for (const auto& c : cases) {
    TTDS7Command cmd;
    cmd.SetStoredProcName(c.Name);
    String first, catalog, schema, object;
    // Starting from -1 shows that the default 1 is written by the call and not left over from
    // here.
    int32_t number = -1;
    cmd.SplitProcName(c.Retry, first, catalog, schema, object, number);
    EXPECT_EQ(U8(first), c.First) << U8(c.Name);
    EXPECT_EQ(U8(catalog), c.Catalog) << U8(c.Name);
    EXPECT_EQ(U8(schema), c.Schema) << U8(c.Name);
    EXPECT_EQ(U8(object), c.Object) << U8(c.Name);
    EXPECT_EQ(number, c.Number) << U8(c.Name);
  }
}

TEST(Tds7Command, SingleProcCall) {
  // A text passes only as one EXEC whose arguments are all markers separated by commas, each
  // optionally followed by OUT or OUTPUT. A second statement, a return-value assignment, a literal
  // or a missing comma turns it down.
  struct {
    const char16_t* SQL;
    bool Is;
    const char* Name;
  } cases[] = {
      {u"EXEC p :a, :b OUT", true, "p"},
      {u"execute dbo.p ?, ? output", true, "dbo.p"},
      {u"EXEC [p q];2 :a", true, "[p q];2"},
      {u"EXEC p", true, "p"},
      {u"SELECT 1", false, ""},
      {u"EXEC p :a; SELECT 1", false, "p"},
      {u"EXEC @r = p :a", false, ""},
      {u"EXEC p 5", false, "p"},
      {u"EXEC p :a :b", false, "p"},
  };
  for (const auto& c : cases) {
    TTDS7Command cmd;
    cmd.SetSQL(c.SQL);
    String name;
    EXPECT_EQ(cmd.IsSingleProcCall(name), c.Is) << U8(c.SQL);
    // The name is checked only for accepted texts; the Name given in the refused rows is not
    // compared.
    if (c.Is) {
      EXPECT_EQ(U8(name), c.Name) << U8(c.SQL);
    }
  }
}

TEST(Tds7Command, DescribePreparedOfUnparsedMarkersSendsNothing) {
  TIdleConnection conn; // no connector: a request would raise
  TTDS7Command cmd;
  cmd.SetConnection(&conn);
  cmd.SetSQL(u"select * from t where a = ?");
  EXPECT_NO_THROW(cmd.DescribePrepared());
  EXPECT_FALSE(cmd.GetPrepared());
  cmd.ParseSQL(true);
  // Once parsing has found the marker, the same call gets as far as needing the connection and
  // raises, which shows that the silence before came from the unparsed "?" and not from a describe
  // that never sends.
  EXPECT_EQ(Raised([&] { cmd.DescribePrepared(); }), "The command's connection is not connected");
}
