// Requests against the TDS test server at TDS 7.1-7.4: every parameter type the encoder writes
// echoed back as a row and as output parameters (through a stored procedure and through
// sp_executesql), the prepare family with its handle, RPC by id, RETURNSTATUS, and the
// transaction-manager requests with the descriptor carried in later requests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <sstream>

#include <signal.h>
#include <unistd.h>

#include "TdsTestServer.h"
#include "TdsTokenClient.h"
#include "tds/TdsTypeMaps.h"

using namespace lorq;
using namespace lorq::test;

namespace {

template <class F> void WithinSeconds(int Seconds, F&& Body) {
  auto f = std::async(std::launch::async, std::forward<F>(Body));
  ASSERT_EQ(f.wait_for(std::chrono::seconds(Seconds)), std::future_status::ready) << "hung";
  f.get();
}

std::string FailureText(const std::function<void()>& F) {
  try {
    F();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no failure";
}

uint32_t VersionNumber(const std::string& V) {
  return V == "7.1" ? TDS71rev1 : V == "7.2" ? TDS72 : V == "7.3" ? TDS73B : TDS74;
}

// The canonical text of a value, with the scaled date and time types spelled out.
std::string Text(const Variant& V, const TTdsColumnInfo& Col) {
  if (V.VarType() == varSQLTimeStamp)
    return "ts:" + StringToUtf8(SQLTimeStampToStr(V.AsSQLTimeStamp(), 7));
  if (V.VarType() == varSQLTimeStampOffset) {
    const TSQLTimeStampOffset o = V.AsSQLTimeStampOffset();
    TSQLTimeStamp t{o.Year, o.Month, o.Day, o.Hour, o.Minute, o.Second, o.Fractions};
    return "tso:" + StringToUtf8(SQLTimeStampToStr(t, 7)) + " " +
           std::to_string(SQLTimeStampOffsetMinutes(o));
  }
  return Canon(V, Col);
}

struct TEcho {
  const char* What;
  int DataType; // the internal data type whose token and user type the parameter takes
  Variant Value;
  uint32_t MinVersion = TDS71rev1;
  int32_t Scale = 0;
  int32_t Size = 0;
};

std::vector<TEcho> EchoCases() {
  const TDateTime dt = EncodeDateTime(2024, 2, 29, 13, 14, 15, 500);
  const TSQLTimeStamp ts{2024, 2, 29, 13, 14, 15, 123000000};
  return {
      {"tinyint", 7, Variant(int32_t(200))},
      {"smallint", 8, Variant(int32_t(-2))},
      {"int", 9, Variant(int32_t(-2147483647))},
      {"bigint", 10, Variant(int64_t(-9000000000))},
      {"bit", 26, Variant(true)},
      {"real", 15, Variant(0.5)},
      {"float", 16, Variant(1.0 / 3)},
      {"money", 18, Variant(Currency{12345})},
      {"decimal", 20, Variant(TDecimal::Parse(u"-12345678901234567890.123456789"))},
      {"datetime", 23, Variant::FromDate(dt)},
      {"guid", 39, Variant(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}")},
      {"nvarchar", 3, Variant(u"h\u00e9llo \u20ac")},
      {"empty nvarchar", 3, Variant(u"")},
      {"varchar", 1, Variant(AnsiString("abc"))},
      {"varbinary", 28, Variant(TBytes{0, 1, 0xFE, 0xFF})},
      {"empty varbinary", 28, Variant(TBytes{})},
      {"NULL int", 9, Variant::Null()},
      {"NULL nvarchar", 3, Variant::Null()},
      {"NULL varbinary", 28, Variant::Null()},
      {"4000-character nvarchar", 3, Variant(String(4000, u'q'))},
      {"8000-byte varbinary", 28, Variant(TBytes(8000, 0x5A))},
      {"max nvarchar", 33, Variant(String(30000, u'm')), TDS72},
      {"max varbinary", 31, Variant(TBytes(70000, 0xA5)), TDS72},
      {"datetime2", 24, Variant(ts), TDS72, 7},
      {"datetimeoffset", 25, Variant(TSQLTimeStampOffset{2024, 2, 29, 13, 14, 15, 0, -5, 30}),
       TDS72, 3},
      {"sql_variant int", 34, Variant(int32_t(77)), TDS72},
      {"sql_variant nvarchar", 34, Variant(u"v\u00e4r"), TDS72},
      {"sql_variant float", 34, Variant(2.5), TDS72},
      {"sql_variant datetime", 34, Variant::FromDate(dt), TDS72},
      {"sql_variant bytes", 34, Variant(TBytes{9, 8}), TDS72},
      {"date", 21, Variant::FromDate(EncodeDateTime(2024, 2, 29, 0, 0, 0, 0)), TDS73A},
      {"time", 22, Variant::FromDate(EncodeDateTime(1899, 12, 30, 13, 14, 15, 0)), TDS73A, 3},
  };
}

class TRequestClient : public TTokenClient {
public:
  std::vector<Variant> Bound;   // by ParamId
  std::vector<Variant> Outputs; // RETURNVALUEs by ParamId
  std::vector<bool> OutputNull;

  void Open(int Port) {
    Connect(Port, 4096);
    C.GetParamValue = [this](int32_t Id) { return Bound.at(size_t(Id)); };
    C.OnNullValue = [this](int32_t A, int32_t B, bool IsNull) {
      auto& v = B ? Outputs : Values;
      if (v.size() <= size_t(A)) v.resize(A + 1);
      if (B) {
        if (OutputNull.size() <= size_t(A)) OutputNull.resize(A + 1);
        OutputNull[A] = IsNull;
      } else {
        if (Nulls.size() <= size_t(A)) Nulls.resize(A + 1);
        Nulls[A] = IsNull;
      }
      v[A] = Variant();
    };
    C.OnValue = [this](int32_t A, int32_t B, const Variant& V) {
      auto& v = B ? Outputs : Values;
      if (v.size() <= size_t(A)) v.resize(A + 1);
      v[A] = V;
    };
  }
  void Bind(const TEcho& E, uint8_t Direction, StringView Name = u"") {
    const uint32_t version = S.TdsVersion();
    TTDSParamInfo p;
    p.Name = String(Name);
    p.Direction = Direction;
    p.TdsFieldType = DataTypeToTdsTypeFor(version)[E.DataType];
    p.UserType = DataTypeToUserType[E.DataType];
    p.Scale = E.Scale;
    p.Size = E.Size;
    p.HasValue = true;
    p.ParamId = int32_t(Bound.size());
    Bound.push_back(E.Value);
    C.Params.push_back(p);
  }
  // A parameter of a given token, user type, precision (Size) and scale.
  void BindAs(uint8_t TdsType, int32_t UserType, int32_t Size, int32_t Scale, const Variant& Value,
              uint8_t Direction, StringView Name = u"") {
    TTDSParamInfo p;
    p.Name = String(Name);
    p.Direction = Direction;
    p.TdsFieldType = TdsType;
    p.UserType = UserType;
    p.Size = Size;
    p.Scale = Scale;
    p.HasValue = true;
    p.ParamId = int32_t(Bound.size());
    Bound.push_back(Value);
    C.Params.push_back(p);
  }
  void Reset() {
    C.Params.clear();
    Bound.clear();
    Outputs.clear();
    OutputNull.clear();
    C.HasResultSet = false;
    C.ReadRowsInLoop = false;
    C.ReadStream().StopAndReset();
  }
  // After a request: the rows of the answer, each value in its canonical text.
  std::vector<std::vector<std::string>> Rows() {
    std::vector<std::vector<std::string>> rows;
    for (;;) {
      Values.assign(C.Columns.size(), Variant());
      Nulls.assign(C.Columns.size(), false);
      if (C.ReadPendingRow()) {
        std::vector<std::string> row;
        for (size_t i = 0; i < C.Columns.size(); ++i)
          row.push_back(Nulls[i] ? "NULL" : Text(Values[i], C.Columns[i]));
        rows.push_back(std::move(row));
      } else if (C.EndOfMessage() && !C.ReadStream().HasData()) {
        break;
      }
      C.ReadAnswer();
    }
    C.RaiseErrors();
    return rows;
  }
  // An output parameter's value, read as the column of the same type reads.
  std::string Output(size_t Id, const TTdsColumnInfo& Col) {
    if (Id < OutputNull.size() && OutputNull[Id]) return "NULL";
    if (Id >= Outputs.size()) return "none";
    return Text(Outputs[Id], Col);
  }
};

// What a value reads back as at a TDS version. At 7.2 a SQL time stamp goes out as datetime
// and one with an offset as its text; the decoder gives the newer types (the offset type in
// UTC) as date-times.
std::string Expected(const TEcho& E, uint32_t Version) {
  if (E.Value.IsNull()) return "NULL";
  const bool text = Version < TDS73A;
  switch (E.DataType) {
  case 24:
    return "t:2024-02-29 13:14:15.123";
  case 25:
    return text ? "s:2024-02-29 13:14:15.0000000 -05:30" : "t:2024-02-29 18:44:15.000";
  case 21:
    return "t:2024-02-29 00:00:00.000";
  case 22:
    return "t:1899-12-30 13:14:15.000";
  }
  TTdsColumnInfo col;
  col.TdsFieldType = DataTypeToTdsTypeFor(Version)[E.DataType];
  col.TypeRec = &Tds7TypeTable()[col.TdsFieldType];
  return Text(E.Value, col);
}

// The prepare family: the handle comes back as a RETURNVALUE.
void Prepared(TRequestClient& c) {
  c.Reset();
  c.C.CommandText = u"SELECT @a * 2 AS twice";
  c.Bind({"", 9, Variant(int32_t(0))}, 1, u"a");
  int32_t handle = 0;
  c.C.ExecutePrepareRpc(11, handle);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(c.C.PreparedHandle, handle);
  for (int32_t x : {3, 21}) {
    c.Bound[0] = Variant(x);
    c.C.ReadStream().StopAndReset();
    int32_t h = handle;
    c.C.ExecutePrepareRpc(12, h);
    auto rows = c.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "i:" + std::to_string(2 * x));
  }
  c.C.ReadStream().StopAndReset();
  c.C.ExecutePrepareRpc(15, handle);
  c.Rows();
  EXPECT_EQ(c.C.PreparedHandle, -1);
  // The unprepared handle is gone: the server's error comes back.
  c.C.ReadStream().StopAndReset();
  int32_t h = handle;
  EXPECT_THROW(
      {
        c.C.ExecutePrepareRpc(12, h);
        c.Rows();
      },
      ETdsError);
}

class TdsRequests : public ::testing::TestWithParam<const char*> {
protected:
  // Runs Body with a client logged in to a test server of the version under test.
  template <class F> void AgainstServer(F&& Body, std::vector<std::string> Options = {}) {
    const std::string v = GetParam();
    // A server of an older version knows none of the newer types: it refuses them.
    Options.insert(Options.end(), {"--tds-version", v == "7.3" ? "7.3B" : v, "--encryption",
                                   "NOT_SUP", "--version-types"});
    TTdsTestServer srv(Options);
    ASSERT_GT(srv.Port(), 0) << "the TDS test server did not start";
    WithinSeconds(120, [&] {
      TRequestClient c;
      c.Open(srv.Port());
      ASSERT_EQ(c.S.TdsVersion(), VersionNumber(v));
      Body(c);
    });
  }
};

} // namespace

TEST_P(TdsRequests, EchoProcedureReturnsEveryTypeAsRowAndOutput) {
  AgainstServer([&](TRequestClient& c) {
    const bool outputs = c.S.TdsVersion() >= TDS72;
    for (const TEcho& e : EchoCases()) {
      if (c.S.TdsVersion() < e.MinVersion) continue;
      SCOPED_TRACE(e.What);
      c.Reset();
      c.Bind(e, 1);
      c.Bind(e, outputs ? 3 : 1);
      c.C.ExecuteProcedure(u"lorq_echo");
      auto rows = c.Rows();
      ASSERT_EQ(rows.size(), 1u);
      ASSERT_EQ(rows[0].size(), 2u);
      const std::string expected = Expected(e, c.S.TdsVersion());
      EXPECT_EQ(rows[0][0], expected);
      EXPECT_EQ(rows[0][1], expected);
      if (outputs) {
        EXPECT_EQ(c.Output(1, c.C.Columns[1]), expected);
      }
      EXPECT_EQ(c.C.ReturnStatus, 0);
    }
  });
}

TEST_P(TdsRequests, SpExecuteSqlWithOutputParameters) {
  AgainstServer([&](TRequestClient& c) {
    const bool outputs = c.S.TdsVersion() >= TDS72;
    const TEcho cases[] = {
        {"int", 9, Variant(int32_t(41))},
        {"nvarchar", 3, Variant(u"\u00e9t\u00e9"), TDS71rev1, 0, 10},
        {"bigint", 10, Variant(int64_t(1) << 40)},
        {"float", 16, Variant(2.25)},
        {"varbinary", 28, Variant(TBytes{1, 2, 3})},
        {"NULL int", 9, Variant::Null()},
    };
    for (const TEcho& e : cases) {
      SCOPED_TRACE(e.What);
      c.Reset();
      c.C.CommandText = u"SELECT @a AS a; SET @o = @a";
      c.Bind(e, 1, u"a");
      if (outputs) {
        c.Bind(e, 2, u"o");
        c.Bound[1] = Variant::Null();
      } else {
        c.C.CommandText = u"SELECT @a AS a";
      }
      c.C.ExecuteSql(false);
      auto rows = c.Rows();
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0], Expected(e, c.S.TdsVersion()));
      if (outputs) {
        EXPECT_EQ(c.Output(1, c.C.Columns[0]), Expected(e, c.S.TdsVersion()));
      }
    }
    // A default (no value bound) reaches the statement as NULL.
    c.Reset();
    c.C.CommandText = u"SELECT @a AS a";
    c.Bind({"", 9, Variant()}, 1, u"a");
    c.C.Params[0].HasValue = false;
    const std::string refused = FailureText([&] {
      c.C.ExecuteSql(false);
      c.Rows();
    });
    EXPECT_NE(refused.find("expects the parameter '@a', which was not supplied"), std::string::npos)
        << refused;
  });
}

TEST_P(TdsRequests, PrepareExecuteUnprepareAndRpcById) {
  AgainstServer([&](TRequestClient& c) {
    if (c.S.TdsVersion() >= TDS72) Prepared(c);
    // sp_executesql by id, read to its end, with its return status.
    c.Reset();
    c.C.CommandText = u"";
    TTDSParamInfo p;
    TTDS7Context::PrepareParam(p, 2, TDS_NVARCHAR, 0, 0);
    p.HasValue = true;
    p.Direction = 1;
    p.ParamId = 0;
    c.Bound.push_back(Variant(u"SELECT 1 AS one"));
    c.C.Params.push_back(p);
    EXPECT_EQ(c.C.ExecuteRpcById(10, 0, 0), 0);

    // A procedure's RETURN value comes back as RETURNSTATUS.
    c.Run(u"CREATE PROCEDURE rs @x INT AS BEGIN SELECT @x AS x; RETURN @x + 1 END");
    c.Reset();
    c.Bind({"", 9, Variant(int32_t(41))}, 1);
    c.C.ExecuteProcedure(u"rs");
    EXPECT_EQ(c.Rows(), (std::vector<std::vector<std::string>>{{"i:41"}}));
    EXPECT_EQ(c.C.ReturnStatus, 42);
  });
}

// A decimal parameter travels in its declared precision and scale: an output decimal(38,10)
// keeps its fraction (the server answers in the type the client sent), and a value its type
// cannot hold is refused before anything is sent, leaving the session usable.
TEST_P(TdsRequests, DecimalParametersKeepTheirDeclaredPrecisionAndScale) {
  AgainstServer([&](TRequestClient& c) {
    const bool outputs = c.S.TdsVersion() >= TDS72;
    c.Reset();
    c.C.CommandText = outputs ? u"SELECT @i AS i; SET @o = @i * 3" : u"SELECT @i AS i";
    c.BindAs(TDS_DECIMALN, 26, 38, 10, Variant(TDecimal::Parse(u"1.5")), 1, u"i");
    if (outputs) c.BindAs(TDS_DECIMALN, 26, 38, 10, Variant::Null(), 2, u"o");
    c.C.ExecuteSql(false);
    auto rows = c.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "d:1.5");
    EXPECT_EQ(c.C.Columns[0].Scale, 10);
    if (outputs) {
      EXPECT_EQ(c.Output(1, c.C.Columns[0]), "d:4.5");
    }
    for (const char* tooBig : {"1234.5", "999.995"}) {
      c.Reset();
      c.C.CommandText = u"SELECT @i AS i";
      c.BindAs(TDS_DECIMALN, 26, 5, 2, Variant(TDecimal::Parse(Utf8ToString(tooBig))), 1, u"i");
      EXPECT_THROW(c.C.ExecuteSql(false), EConvertError) << tooBig;
    }
    c.Reset();
    c.C.CommandText = u"SELECT @i AS i";
    c.BindAs(TDS_DECIMALN, 26, 5, 2, Variant(TDecimal::Parse(u"-999.994")), 1, u"i");
    c.C.ExecuteSql(false);
    EXPECT_EQ(c.Rows(), (std::vector<std::vector<std::string>>{{"d:-999.99"}}));
  });
}

// Date and time parameters: outside the type's range a conversion error before sending (the
// session goes on), inside it rounded to the type's unit, into the next day where the type has
// a date.
TEST_P(TdsRequests, DateAndTimeParametersAreRangeCheckedAndRounded) {
  AgainstServer([&](TRequestClient& c) {
    struct TCase {
      const char* What;
      uint8_t Type;
      int32_t UserType, Scale;
      Variant Value;
      const char* Expected; // nullptr: refused
      uint32_t MinVersion = TDS71rev1;
    };
    const TCase cases[] = {
        {"smalldatetime 1850 (wrapped to 2029)", TDS_DATETIMN, 22, 0,
         Variant::FromDate(EncodeDateTime(1850, 1, 1, 0, 0, 0, 0)), nullptr},
        {"smalldatetime 0001-01-01", TDS_DATETIMN, 22, 0,
         Variant::FromDate(EncodeDateTime(1, 1, 1, 0, 0, 0, 0)), nullptr},
        {"smalldatetime 2079-06-07", TDS_DATETIMN, 22, 0,
         Variant::FromDate(EncodeDateTime(2079, 6, 7, 0, 0, 0, 0)), nullptr},
        {"datetime 1752-12-31", TDS_DATETIMN, 12, 0,
         Variant::FromDate(EncodeDateTime(1752, 12, 31, 23, 0, 0, 0)), nullptr},
        {"smalldatetime 23:59:30", TDS_DATETIMN, 22, 0,
         Variant::FromDate(EncodeDateTime(2024, 2, 29, 23, 59, 30, 0)),
         "t:2024-03-01 00:00:00.000"},
        {"smalldatetime 23:59:29", TDS_DATETIMN, 22, 0,
         Variant::FromDate(EncodeDateTime(2024, 2, 29, 23, 59, 29, 0)),
         "t:2024-02-29 23:59:00.000"},
        {"datetime 23:59:59.999", TDS_DATETIMN, 12, 0,
         Variant::FromDate(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999)),
         "t:2024-03-01 00:00:00.000"},
        {"time(0) rounds", TDS_TIMEN, 38, 0,
         Variant::FromDate(EncodeDateTime(1899, 12, 30, 12, 0, 0, 600)),
         "t:1899-12-30 12:00:01.000", TDS73A},
        {"time(0) keeps its day", TDS_TIMEN, 38, 0,
         Variant::FromDate(EncodeDateTime(1899, 12, 30, 23, 59, 59, 600)),
         "t:1899-12-30 23:59:59.000", TDS73A},
        {"datetime2(0) rounds into the next day", TDS_DATETIME2N, 0, 0,
         Variant(TSQLTimeStamp{2024, 2, 29, 23, 59, 59, 500000000}), "t:2024-03-01 00:00:00.000",
         TDS73A},
        {"date 10000-01-01", TDS_DATEN, 37, 0, Variant::FromDate(2958466.0), nullptr, TDS73A},
    };
    for (const TCase& e : cases) {
      if (c.S.TdsVersion() < e.MinVersion) continue;
      SCOPED_TRACE(e.What);
      c.Reset();
      c.BindAs(e.Type, e.UserType, 0, e.Scale, e.Value, 1);
      if (!e.Expected) {
        EXPECT_THROW(c.C.ExecuteProcedure(u"lorq_echo"), EConvertError);
        continue;
      }
      c.C.ExecuteProcedure(u"lorq_echo");
      auto rows = c.Rows();
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0], e.Expected);
    }
    // Nothing of a refused request was sent: the session answers the next one.
    c.Reset();
    EXPECT_EQ(c.Run(u"SELECT 1 AS one"), (std::vector<std::string>{"S", "R\ti:1"}));
  });
}

// From 7.2 every parameter carries its name: a server that binds sp_executesql's and
// sp_execute's parameters by name only takes them, unnamed ones under their declared @p_N.
TEST_P(TdsRequests, ParametersCarryTheirDeclaredNames) {
  AgainstServer(
      [&](TRequestClient& c) {
        c.Reset();
        c.C.CommandText = u"SELECT @a + @p_2 AS s";
        c.Bind({"", 9, Variant(int32_t(40))}, 1, u"a");
        c.Bind({"", 9, Variant(int32_t(2))}, 1);
        c.C.ExecuteSql(false);
        EXPECT_EQ(c.Rows(), (std::vector<std::vector<std::string>>{{"i:42"}}));
        if (c.S.TdsVersion() >= TDS72) Prepared(c);
      },
      {"--require-param-names"});
}

// Under a SQL collation the sort id names the code page (30: 437): the session keeps the whole
// collation, and 8-bit text goes out in that code page under that collation, converted or not.
TEST_P(TdsRequests, SqlCollationSortIdDecidesTheCodePage) {
  AgainstServer(
      [&](TRequestClient& c) {
        const TTdsCollation& coll = c.S.Collation();
        EXPECT_EQ(coll.SortId(), 30);
        EXPECT_EQ(coll.LcidWord() & 0xFFFFF, 0x00409u);
        EXPECT_EQ(c.S.CodePage(), 437);
        c.Reset();
        c.Bind({"", 1, Variant(u"\u00c9t\u00e9 \u2592")}, 1); // all four are in code page 437
        c.C.ExecuteProcedure(u"lorq_echo");
        EXPECT_EQ(c.Rows(), (std::vector<std::vector<std::string>>{{"s:\u00c9t\u00e9 \u2592"}}));
        // Unconverted bytes are the code page's own: 0x90 is an E with acute accent in 437.
        c.C.ConvertCharsByCollation = false;
        c.Reset();
        c.Bind({"", 1, Variant(AnsiString("\x90"))}, 1);
        c.C.ExecuteProcedure(u"lorq_echo");
        EXPECT_EQ(c.Rows(), (std::vector<std::vector<std::string>>{{"s:\x90"}}));
      },
      {"--collation", "sql_latin1_general_cp437_bin"});
}

TEST_P(TdsRequests, TransactionManagerRequestsCarryTheDescriptor) {
  AgainstServer([&](TRequestClient& c) {
    TTDS7Context t(&c.S);
    if (c.S.TdsVersion() < TDS72) {
      // Below 7.2 transactions are SQL texts: the request is refused before anything is sent.
      EXPECT_THROW(t.SendTransactionRequest(&c.S, 5, TQxIsolationLevel::ilReadCommitted, u"", {}),
                   EAssertionFailed);
      EXPECT_EQ(c.Run(u"SELECT 1"), (std::vector<std::string>{"S", "R\ti:1"}));
      return;
    }
    c.Run(u"CREATE TABLE tm (x INT)");
    const TQxIsolationLevel levels[] = {
        TQxIsolationLevel::ilReadCommitted,  TQxIsolationLevel::ilReadUnCommitted,
        TQxIsolationLevel::ilRepeatableRead, TQxIsolationLevel::ilIsolated,
        TQxIsolationLevel::ilSnapshot,       TQxIsolationLevel::ilCustom};
    for (TQxIsolationLevel level : levels) {
      SCOPED_TRACE(int(level));
      t.SendTransactionRequest(&c.S, 5, level, u"", {});
      const int64_t d = c.S.TransactionValue();
      EXPECT_NE(d, 0) << "ENVCHANGE 8 gives the new descriptor";
      // A request inside the transaction carries it: the insert is rolled back with it.
      c.Reset();
      c.C.CommandText = u"INSERT INTO tm VALUES (1)";
      c.C.ExecuteSql(false);
      c.Rows();
      t.SendTransactionRequest(&c.S, 8, TQxIsolationLevel::ilCustom, u"", {});
      EXPECT_EQ(c.S.TransactionValue(), 0);
    }
    auto count = [&] { return c.Run(u"SELECT COUNT(*) FROM tm"); };
    EXPECT_EQ(count(), (std::vector<std::string>{"S", "R\ti:0"}));

    // Commit keeps, savepoints roll back part of the work.
    t.SendTransactionRequest(&c.S, 5, TQxIsolationLevel::ilReadCommitted, u"", {});
    c.Run(u"INSERT INTO tm VALUES (1)");
    t.SendTransactionRequest(&c.S, 9, TQxIsolationLevel::ilCustom, u"sp1", {});
    c.Run(u"INSERT INTO tm VALUES (2)");
    t.SendTransactionRequest(&c.S, 8, TQxIsolationLevel::ilCustom, u"sp1", {});
    EXPECT_NE(c.S.TransactionValue(), 0) << "rolling back to a savepoint keeps the transaction";
    t.SendTransactionRequest(&c.S, 7, TQxIsolationLevel::ilCustom, u"", {});
    EXPECT_EQ(c.S.TransactionValue(), 0);
    EXPECT_EQ(count(), (std::vector<std::string>{"S", "R\ti:1"}));
  });
}

INSTANTIATE_TEST_SUITE_P(Versions, TdsRequests, ::testing::Values("7.1", "7.2", "7.3", "7.4"),
                         [](const auto& Info) {
                           std::string n = Info.param;
                           n.erase(n.find('.'), 1);
                           return "TDS" + n;
                         });

namespace {

std::string Capture(const std::string& Cmd) {
  std::string out;
  FILE* p = ::popen(Cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  ::pclose(p);
  return out;
}

} // namespace

// tshark's TDS dissector reads every kind of request we send without a malformed or warning mark.
TEST(TdsRequestsCapture, TsharkDecodesOurRequestsCleanly) {
  TTdsTestServer srv({"--tds-version", "7.4", "--encryption", "NOT_SUP"});
  ASSERT_GT(srv.Port(), 0) << "the TDS test server did not start";
  const std::string port = std::to_string(srv.Port());
  const std::string dir =
      std::filesystem::temp_directory_path() / ("lorq-tds-capture-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string pcap = dir + "/requests.pcap", log = dir + "/tshark.log";
  const std::string pid = Capture("tshark -i lo -f 'tcp port " + port + "' -w '" + pcap +
                                  "' >/dev/null 2>'" + log + "' & echo $!");
  ASSERT_FALSE(pid.empty());
  const int tsharkPid = std::stoi(pid);
  auto started = std::chrono::steady_clock::now();
  while (Capture("cat '" + log + "'").find("Capturing on") == std::string::npos &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(20))
    ::usleep(100000);
  ::usleep(1000000); // it reports a moment before it sees packets
  WithinSeconds(60, [&] {
    TRequestClient c;
    c.Open(srv.Port());
    c.Reset();
    c.C.CommandText = u"SELECT 1 AS one";
    c.C.ExecuteSql(false);
    c.Rows();
    for (const TEcho& e : EchoCases()) {
      c.Reset();
      c.Bind(e, 1);
      c.Bind(e, 3);
      c.C.ExecuteProcedure(u"lorq_echo");
      c.Rows();
    }
    c.Reset();
    c.C.CommandText = u"SELECT @a AS a";
    c.Bind({"", 3, Variant(u"x")}, 1, u"a");
    c.C.ExecuteSql(false);
    c.Rows();
    Prepared(c);
    TTDS7Context t(&c.S);
    t.SendTransactionRequest(&c.S, 5, TQxIsolationLevel::ilSnapshot, u"", {});
    t.SendTransactionRequest(&c.S, 9, TQxIsolationLevel::ilCustom, u"sp", {});
    t.SendTransactionRequest(&c.S, 8, TQxIsolationLevel::ilCustom, u"sp", {});
    t.SendTransactionRequest(&c.S, 7, TQxIsolationLevel::ilCustom, u"", {});
  });
  ::usleep(500000); // the last packets reach the capture
  ::kill(tsharkPid, SIGTERM);
  for (int i = 0; i < 100 && ::kill(tsharkPid, 0) == 0; ++i)
    ::usleep(100000);
  const std::string decode = "tshark -r '" + pcap + "' -d tcp.port==" + port + ",tds ";
  // Our side of the conversation. TCP's own marks (a zero window while a large row arrives)
  // are not the dissector's.
  const std::string ours = "tcp.dstport == " + port;
  // Wireshark 4.0's dissector reads a few parameter types of requests differently from the
  // servers: it expects a text pointer in text and ntext values (which RPC parameters do not
  // carry; python3-tds and the test server read ours) and does not follow the value lengths of
  // datetime2, datetimeoffset and sql_variant parameters (the test server reads them back
  // exactly, see the echo test). A request it cannot read must break at one of those.
  const std::set<std::string> misread = {"NTEXTTYPE", "DATETIME2NTYPE", "DATETIMEOFFSETNTYPE",
                                         "SSVARIANTTYPE"};
  const std::string frames = Capture(decode + "-Y '" + ours +
                                     " && (_ws.malformed || _ws.expert.severity >= \"warning\") && "
                                     "!tcp.analysis.flags' -T fields -e frame.number 2>/dev/null");
  std::istringstream list(frames);
  int misreadCount = 0;
  for (std::string f; list >> f;) {
    const std::string v = Capture(decode + "-Y 'frame.number == " + f + "' -V 2>/dev/null");
    // A segment TCP's analysis marks (a retransmission on a busy loopback) is the capture's.
    if (v.find("Tabular Data Stream") == std::string::npos) continue;
    const size_t end = v.find("[Malformed Packet");
    ASSERT_NE(end, std::string::npos) << "a warning that is not a malformed packet:\n" << v;
    const size_t at = v.rfind("Type info (", end);
    ASSERT_NE(at, std::string::npos) << v;
    const std::string type = v.substr(at + 11, v.find_first_of(" )", at + 11) - at - 11);
    EXPECT_EQ(misread.count(type), 1u) << "frame " << f << " breaks at " << type << ":\n" << v;
    ++misreadCount;
  }
  // The requests the dissector reads in full: batch, RPC by name with the other types, the
  // transaction-manager requests, sp_execute and sp_unprepare.
  const std::string kinds = Capture(decode + "-Y '" + ours +
                                    " && tds && !_ws.malformed' -T fields -e tds.type 2>/dev/null");
  std::set<int> seen;
  std::istringstream k(kinds);
  for (std::string t; k >> t;)
    seen.insert(std::stoi(t, nullptr, 0));
  for (int t : {1, 3, 14})
    EXPECT_EQ(seen.count(t), 1u) << "no cleanly read request of type " << t;
  const std::string clean =
      Capture(decode + "-Y '" + ours + " && tds.type == 3 && !_ws.malformed' 2>/dev/null | wc -l");
  EXPECT_GT(std::stoi(clean), 2 * misreadCount) << "most RPC requests read cleanly";
  if (!HasFailure()) std::filesystem::remove_all(dir); // kept to be looked at otherwise
}

// The same values sent as python3-tds's parameters and as ours are stored alike by the server.
TEST_P(TdsRequests, ParametersStoreAsPythonTdsParametersDo) {
  const std::string script =
      (std::filesystem::path(__FILE__).parent_path() / "tds_requests_peer.py").string();
  const std::string v = GetParam();
  TTdsTestServer srv({"--tds-version", v == "7.3" ? "7.3B" : v, "--encryption", "NOT_SUP"});
  ASSERT_GT(srv.Port(), 0) << "the TDS test server did not start";
  ASSERT_EQ(Capture("/usr/bin/python3 '" + script + "' " + std::to_string(srv.Port()) + " " + v +
                    " 2>&1"),
            "ok\n")
      << "the python3-tds peer failed";
  // tedious inserts row 3 with its parameters; its Decimal takes a JavaScript number, which
  // cannot hold 29 digits, so that one value comes as a literal. At 7.1 tedious would send the
  // long text as nvarchar(max), which 7.1 does not have: it is told ntext there.
  const std::string js =
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "server" / "js").string();
  const std::string tdsVersion = v == "7.1"   ? "7_1"
                                 : v == "7.2" ? "7_2"
                                 : v == "7.3" ? "7_3_B"
                                              : "7_4";
  const std::string steps =
      R"J([{"op": "sql", "sql": "INSERT INTO p (id, i, b, f, bt, d, s, e, x, g, dt, n, mx) )J"
      R"J(VALUES (3, @i, @b, @f, @bt, -12345678901234567890.123456789, @s, @e, @x, @g, @dt, )J"
      R"J(@n, @mx)", "params": [{"name": "i", "type": "Int", "value": -2147483647}, )J"
      R"J({"name": "b", "type": "BigInt", "value": "-9000000000"}, )J"
      R"J({"name": "f", "type": "Float", "value": 0.3333333333333333}, )J"
      R"J({"name": "bt", "type": "Bit", "value": true}, )J"
      R"J({"name": "s", "type": "NVarChar", "value": "h\u00e9llo \u20ac"}, )J"
      R"J({"name": "e", "type": "NVarChar", "value": ""}, )J"
      R"J({"name": "x", "type": "VarBinary", "value": "0001feff"}, )J"
      R"J({"name": "g", "type": "UniqueIdentifier", "value": "6F9619FF-8B86-D011-B42D-00C04FC964FF"}, )J"
      R"J({"name": "dt", "type": "DateTime", "value": "2024-02-29T13:14:15.500Z"}, )J"
      R"J({"name": "n", "type": "Int", "value": null}, )J"
      R"J({"name": "mx", "type": ")J" +
      std::string(v == "7.1" ? "NText" : "NVarChar") + R"J(", "value": ")J" +
      std::string(30000, 'm') + R"J("}]}])J";
  const std::string args = R"J({"port": )J" + std::to_string(srv.Port()) +
                           R"J(, "user": "sa", "password": "Secret#1", "encrypt": false, )J"
                           R"J("tdsVersion": ")J" +
                           tdsVersion + R"J(", "steps": )J" + steps + "}";
  const std::string argsFile = std::filesystem::temp_directory_path() /
                               ("lorq-tedious-" + std::to_string(::getpid()) + ".json");
  {
    FILE* f = std::fopen(argsFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(args.data(), 1, args.size(), f);
    std::fclose(f);
  }
  const std::string out =
      Capture("cd '" + js + "' && node client.js \"$(cat '" + argsFile + "')\" 2>&1");
  std::filesystem::remove(argsFile);
  ASSERT_NE(out.find(R"("error":null)"), std::string::npos)
      << "tedious failed: " << out.substr(0, 2000);
  WithinSeconds(60, [&] {
    TRequestClient c;
    c.Open(srv.Port());
    const TEcho values[] = {
        {"int", 9, Variant(int32_t(-2147483647))},
        {"bigint", 10, Variant(int64_t(-9000000000))},
        {"float", 16, Variant(1.0 / 3)},
        {"bit", 26, Variant(true)},
        {"decimal", 20, Variant(TDecimal::Parse(u"-12345678901234567890.123456789"))},
        {"nvarchar", 3, Variant(u"h\u00e9llo \u20ac")},
        {"empty nvarchar", 3, Variant(u"")},
        {"varbinary", 28, Variant(TBytes{0, 1, 0xFE, 0xFF})},
        {"guid", 39, Variant(u"6F9619FF-8B86-D011-B42D-00C04FC964FF")},
        {"datetime", 23, Variant::FromDate(EncodeDateTime(2024, 2, 29, 13, 14, 15, 500))},
        {"NULL", 9, Variant::Null()},
        {"max nvarchar", 33, Variant(String(30000, u'm'))},
    };
    const char* names[] = {"i", "b", "f", "bt", "d", "s", "e", "x", "g", "dt", "n", "mx"};
    c.Reset();
    String sql = u"INSERT INTO p (id", list;
    for (size_t i = 0; i < std::size(values); ++i) {
      sql += u", [" + Utf8ToString(names[i]) + u"]";
      list += Format(u", @v%d", int32_t(i));
      c.Bind(values[i], 1, Format(u"v%d", int32_t(i)));
    }
    c.C.CommandText = sql + u") VALUES (2" + list + u")";
    c.C.ExecuteSql(false);
    c.Rows();
    const auto theirs = c.Run(u"SELECT * FROM p WHERE id = 1");
    const auto ours = c.Run(u"SELECT * FROM p WHERE id = 2");
    const auto tedious = c.Run(u"SELECT * FROM p WHERE id = 3");
    ASSERT_EQ(theirs.size(), 2u);
    ASSERT_EQ(ours.size(), 2u);
    ASSERT_EQ(tedious.size(), 2u);
    // The rows without their ids.
    auto stored = [](const std::string& Row) { return Row.substr(Row.find('\t', 2)); };
    EXPECT_EQ(stored(ours[1]), stored(theirs[1])) << "python3-tds";
    EXPECT_EQ(stored(ours[1]), stored(tedious[1])) << "tedious";
  });
}
