// Requests of the TDS 7 context: SQL batch, sp_executesql, stored procedures, RPC by id, the
// prepare family and the transaction-manager requests, checked on the bytes sent.
#include <gtest/gtest.h>

#include "RequestFixture.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// ALL_HEADERS with one transaction-descriptor header.
std::string AllHeaders(uint64_t Descriptor = 0) {
  TWire w;
  w.U32(22).U32(18).U16(2).U64(Descriptor).U32(1);
  return ToHex(w.B);
}

std::string Utf16(StringView S) {
  return ToHex(TWire().Text(S).B);
}

TWire IntReturnValue(uint16_t Ordinal, StringView Name, uint32_t Value) {
  TWire body;
  body.U16(Ordinal).BVar(Name).U8(1).U32(0).U16(0).U8(0x26).U8(4).U8(4).U32(Value);
  return TWire().U8(0xAC).Raw(body.B);
}

} // namespace

TEST(SqlBatch, AllHeadersOnlyFromTds72) {
  for (uint32_t v : {RV70, RV71, RV72, RV74}) {
    TRequestRig r(v);
    r.C.CommandText = u"SELECT 1";
    r.AnswerDone();
    r.C.ExecuteSql(false);
    EXPECT_EQ(r.S.SentType(), 0x01);
    std::string expected = Utf16(u"SELECT 1");
    if (v >= RV72) expected = AllHeaders() + " " + expected;
    EXPECT_EQ(ToHex(r.S.Sent()), expected) << std::hex << v;
  }
  TRequestRig r(RV74);
  EXPECT_EQ(FailureText([&] { r.C.ExecuteSql(false); }),
            "Command text was not set for the command object");
  EXPECT_TRUE(r.S.Out.empty());
}

TEST(SqlBatch, QueryNotificationHeader) {
  struct {
    int32_t Timeout;
    uint32_t Total, Header;
  } cases[] = {{0, 36, 14}, {60, 40, 18}};
  for (auto& c : cases) {
    TRequestRig r(RV74);
    r.C.CommandText = u"X";
    r.C.QueryNotification = true;
    r.C.NotificationId = u"i";
    r.C.NotificationService = u"s";
    r.C.NotificationTimeout = c.Timeout;
    r.AnswerDone();
    r.C.ExecuteSql(false);
    TWire w;
    // The id and the service are counted in bytes.
    w.U32(c.Total).U32(18).U16(2).U64(0).U32(1).U32(c.Header).U16(1);
    w.U16(2).Text(u"i").U16(2).Text(u"s");
    if (c.Timeout) w.U32(uint32_t(c.Timeout));
    w.Text(u"X");
    EXPECT_EQ(ToHex(r.S.Sent()), ToHex(w.B)) << c.Timeout;
  }
}

TEST(SqlBatch, TransactionDescriptorInAllHeaders) {
  TRequestRig r(RV74);
  // The server begins a transaction: ENVCHANGE 8 with the new descriptor.
  TWire env;
  env.U8(8).U8(8).U64(0x1122334455667788).U8(0);
  r.Answer(TWire().Tok(0xE3, env).Done(0xFD, 0, 0, 0).B);
  r.C.CommandText = u"BEGIN TRAN";
  r.C.ExecuteSql(false);
  r.AnswerDone();
  r.C.ExecuteSql(false);
  EXPECT_EQ(ToHex(r.S.Sent()).substr(0, 65), AllHeaders(0x1122334455667788));
  // A descriptor attached by a transaction object wins.
  TTDS7TransactionDescriptor d{0x0A, 0};
  r.S.SetTransactionDescriptor(&d);
  r.AnswerDone();
  r.C.ExecuteSql(false);
  EXPECT_EQ(ToHex(r.S.Sent()).substr(0, 65), AllHeaders(0x0A));
  r.S.SetTransactionDescriptor(nullptr);
}

TEST(ExecuteSql, SpExecuteSqlByVersion) {
  struct {
    uint32_t Version;
    std::string Procedure;
    bool Named;
  } cases[] = {
      {RV70, "0D 00 " + Utf16(u"sp_executesql"), true},
      {RV71, "FF FF 0A 00", true},
      {RV74, "FF FF 0A 00", false},
  };
  for (auto& c : cases) {
    TRequestRig r(c.Version);
    r.C.CommandText = u"SELECT @a";
    r.Add(u"a", 0x26, 7, Variant(int32_t(5)));
    r.Add(u"", 0x26, 7, Variant(int32_t(6)));
    r.Add(u"", 0x26, 7, Variant(int32_t(7)), 2);
    r.AnswerDone();
    r.C.ExecuteSql(false);
    EXPECT_EQ(r.S.SentType(), 0x03);
    const std::string sent = ToHex(r.S.Sent());
    const std::string head = c.Version >= RV72 ? AllHeaders() + " " : "";
    EXPECT_EQ(sent.substr(0, head.size() + c.Procedure.size() + 6), head + c.Procedure + " 00 00")
        << std::hex << c.Version;
    // The declaration text: unnamed entries are named by their position.
    const String decl = u"@a INT,@p_2 INT,@p_3 INT OUTPUT";
    EXPECT_NE(sent.find(Utf16(decl)), std::string::npos);
    // The values: named below 7.2 only.
    const std::string value = "26 04 04 05 00 00 00";
    const std::string named = "02 40 00 61 00 00 " + value;
    const std::string unnamed = "00 00 " + value;
    EXPECT_NE(sent.find(c.Named ? named : unnamed), std::string::npos) << std::hex << c.Version;
    EXPECT_EQ(sent.substr(sent.size() - 26), "00 01 26 04 04 07 00 00 00");
    EXPECT_EQ(r.C.ParamOrdinalBase, 2);
  }
}

TEST(ExecuteSql, ResultParameterAndBadNames) {
  TRequestRig r(RV74);
  r.C.CommandText = u"SELECT 1";
  r.Add(u"RETURN_VALUE", 0x26, 7, Variant(), 4);
  r.Add(u"x", 0x26, 7, Variant(int32_t(1)));
  r.AnswerDone();
  r.C.ExecuteSql(false);
  const std::string sent = ToHex(r.S.Sent());
  EXPECT_NE(sent.find(Utf16(u"@x INT")), std::string::npos);
  EXPECT_EQ(sent.find(Utf16(u"RETURN_VALUE")), std::string::npos);
  // A name that is not an identifier never reaches the declaration text.
  for (StringView bad : {u"x INT,@y", u"x--", u"1x", u"x)"}) {
    TRequestRig b(RV74);
    b.C.CommandText = u"SELECT 1";
    b.Add(bad, 0x26, 7, Variant(int32_t(1)));
    b.AnswerDone();
    EXPECT_NE(FailureText([&] { b.C.ExecuteSql(false); }).find("Invalid parameter name"),
              std::string::npos);
    EXPECT_TRUE(b.S.Out.empty());
  }
}

TEST(RpcById, PositionalThenNamedParameters) {
  struct {
    int32_t ParamCount, Params;
    const char* Expected; // the parameter names sent, "-" for none
  } cases[] = {
      {4, 6, "- - - - @p4 @p5"},
      {5, 6, "- - - - - @p5"},
      {4, 4, "- - - -"},
      {0, 3, "- - -"},
  };
  for (auto& c : cases) {
    TRequestRig r(RV74);
    for (int i = 0; i < c.Params; ++i)
      r.Add(Format(u"p%d", i), 0x26, 5, Variant(int32_t(i)));
    r.Answer(TWire().U8(0x79).U32(7).Done(0xFE, 0, 0, 0).B);
    EXPECT_EQ(r.C.ExecuteRpcById(7, 2, c.ParamCount), 7);
    TBytes sent = r.S.Sent();
    // ALL_HEADERS, FF FF, id, flags; then entries of name, status 0, 26 01 01 value.
    ASSERT_EQ(ToHex(TBytes(sent.begin() + 22, sent.begin() + 28)), "FF FF 07 00 02 00");
    std::string names;
    for (size_t pos = 28; pos < sent.size();) {
      const size_t n = sent[pos];
      String name;
      for (size_t k = 0; k < n; ++k)
        name += Char(sent[pos + 1 + 2 * k]);
      names += names.empty() ? "" : " ";
      names += n ? StringToUtf8(name) : "-";
      pos += 1 + 2 * n + 1 + 4;
    }
    EXPECT_EQ(names, c.Expected) << c.ParamCount << "/" << c.Params;
  }
}

TEST(Procedure, ByNameWithoutNamesAndReturnStatus) {
  TRequestRig r(RV71);
  r.Add(u"a", 0x26, 7, Variant(int32_t(1)));
  r.C.ReturnStatus = 9;
  r.Answer(TWire().U8(0x79).U32(3).Done(0xFE, 0, 0, 0, false).B);
  r.C.ExecuteProcedure(u"dbo.p");
  EXPECT_EQ(ToHex(r.S.Sent()), "05 00 " + Utf16(u"dbo.p") + " 00 00 00 00 26 04 04 01 00 00 00");
  EXPECT_EQ(r.C.ReturnStatus, 3);
  // The catalog call names its procedure from the command text.
  TRequestRig c(RV74);
  c.C.CommandText = u"sp_procedure_params_rowset";
  c.AnswerDone();
  c.C.ExecuteRpcByName(u"", u"p", 1);
  const std::string sent = ToHex(c.S.Sent());
  const std::string coll = "09 04 D0 00 00";
  EXPECT_EQ(sent.substr(AllHeaders().size() + 1),
            "1A 00 " + Utf16(u"sp_procedure_params_rowset") +
                " 00 00 "
                "00 00 E7 FF FF " +
                coll +
                " 02 00 00 00 00 00 00 00 02 00 00 00 70 00 00 00 00 00 "
                "00 00 26 04 04 01 00 00 00 "
                "00 00 E7 FF FF " +
                coll +
                " FF FF FF FF FF FF FF FF "
                "00 00 E7 FF FF " +
                coll + " FF FF FF FF FF FF FF FF");
}

TEST(Prepare, HandleParameterAndAnswer) {
  // sp_prepare: the handle comes back as a RETURNVALUE after an empty description.
  TRequestRig r(RV74);
  r.C.CommandText = u"SELECT @a";
  r.Add(u"a", 0x26, 7, Variant(int32_t(1)));
  TWire answer = IntReturnValue(0, u"", 0x2A);
  answer.Done(0xFE, 0, 0, 0);
  r.Answer(answer.B);
  int32_t handle = 0;
  r.C.ExecutePrepareRpc(11, handle);
  EXPECT_EQ(handle, 0x2A);
  EXPECT_EQ(r.C.PreparedHandle, 0x2A);
  EXPECT_FALSE(r.C.ExpectPreparedHandle);
  const std::string sent = ToHex(r.S.Sent());
  // Handle (by reference, unnamed from 7.2), declarations, statement, options 1.
  EXPECT_EQ(sent.substr(AllHeaders().size() + 1, 35), "FF FF 0B 00 00 00 00 01 26 04 04 00");
  EXPECT_NE(sent.find(Utf16(u"@a INT")), std::string::npos);
  EXPECT_EQ(sent.substr(sent.size() - 26), "00 00 26 04 04 01 00 00 00");

  // sp_execute at 7.1: the handle keeps no name, the values carry theirs.
  TRequestRig e(RV71);
  e.Add(u"a", 0x26, 7, Variant(int32_t(5)));
  e.AnswerDone();
  int32_t h = 0x2A;
  e.C.ExecutePrepareRpc(12, h);
  EXPECT_EQ(ToHex(e.S.Sent()),
            "FF FF 0C 00 00 00 00 01 26 04 04 2A 00 00 00 02 40 00 61 00 00 26 04 04 05 00 00 00");
  // sp_unprepare at 7.1 names its handle.
  TRequestRig u(RV71);
  u.AnswerDone();
  u.C.ExecutePrepareRpc(15, h);
  EXPECT_EQ(u.C.PreparedHandle, -1);
  EXPECT_EQ(ToHex(u.S.Sent()).substr(0, 15), "FF FF 0F 00 00 ");
  EXPECT_NE(ToHex(u.S.Sent()).find(Utf16(u"ReservedParamName_StatementID")), std::string::npos);
  EXPECT_NE(FailureText([&] { u.C.ExecutePrepareRpc(16, h); }).find("Assertion failure"),
            std::string::npos);
}

TEST(TransactionManager, RequestPayloads) {
  const String name128(128, u'n');
  struct {
    int32_t Request;
    TQxIsolationLevel Isolation;
    String Name;
    TBytes Descriptor;
    std::string Payload; // after ALL_HEADERS
  } cases[] = {
      {5, TQxIsolationLevel::ilSnapshot, u"", {}, "05 00 05 00"},
      {5, TQxIsolationLevel::ilReadCommitted, u"t", {}, "05 00 02 02 74 00"},
      {5, TQxIsolationLevel::ilReadUnCommitted, u"", {}, "05 00 01 00"},
      {5, TQxIsolationLevel::ilRepeatableRead, u"", {}, "05 00 03 00"},
      {5, TQxIsolationLevel::ilIsolated, u"", {}, "05 00 04 00"},
      {5, TQxIsolationLevel::ilCustom, u"", {}, "05 00 00 00"},
      {8, TQxIsolationLevel::ilCustom, u"abc", {}, "08 00 06 61 00 62 00 63 00 00"},
      {8, TQxIsolationLevel::ilCustom, u"", {}, "08 00 00 00"},
      {7, TQxIsolationLevel::ilCustom, u"ignored", {}, "07 00 00 00"},
      {9, TQxIsolationLevel::ilCustom, u"s", {}, "09 00 02 73 00"},
      {1, TQxIsolationLevel::ilCustom, u"", {}, "01 00 00 00"},
      {1, TQxIsolationLevel::ilCustom, u"", {0xAB, 0xCD}, "01 00 02 00 AB CD"},
      {0, TQxIsolationLevel::ilCustom, u"", {}, "00 00 00 00"},
      {6, TQxIsolationLevel::ilCustom, u"", {}, "06 00"},
  };
  for (auto& c : cases) {
    TRequestRig r(RV74);
    TTDS7Context t(&r.S);
    r.AnswerDone();
    t.SendTransactionRequest(&r.S, c.Request, c.Isolation, c.Name, c.Descriptor);
    EXPECT_EQ(r.S.SentType(), 0x0E);
    EXPECT_EQ(ToHex(r.S.Sent()), AllHeaders() + " " + c.Payload) << c.Payload;
  }
}

TEST(TransactionManager, Refusals) {
  TRequestRig r(RV74);
  TTDS7Context t(&r.S);
  struct {
    uint32_t Version;
    int32_t Request;
    String Name;
    const char* Text;
  } cases[] = {
      {RV74, 3, u"", "Assertion failure"},
      {RV74, 10, u"", "Assertion failure"},
      {RV71, 5, u"", "Assertion failure"},
      {RV74, 9, String(128, u'n'), "is longer than 127 characters"},
  };
  for (auto& c : cases) {
    r.S.SetTdsVersion(c.Version);
    r.AnswerDone();
    EXPECT_NE(FailureText([&] {
                t.SendTransactionRequest(&r.S, c.Request, TQxIsolationLevel::ilCustom, c.Name, {});
              }).find(c.Text),
              std::string::npos)
        << c.Request;
    EXPECT_TRUE(r.S.Out.empty());
  }
  // 127 characters fit, and the refusals above left the connection free.
  r.S.SetTdsVersion(RV74);
  r.AnswerDone();
  t.SendTransactionRequest(&r.S, 9, TQxIsolationLevel::ilCustom, String(127, u'n'), {});
  EXPECT_EQ(r.S.Sent()[24], 254);

  // Another context's answer is still pending: busy, nothing written.
  r.S.In.clear();
  r.S.InPos = 0;
  r.S.Out.clear();
  r.S.Queue(TWire().Done(0xFD, 1, 0, 0).Done(0xFD, 0, 0, 0).B, 4096);
  r.C.ReadStream().StopAndReset();
  r.S.PrepareRequest(&r.C);
  r.C.BeginAnswer();
  EXPECT_EQ(
      FailureText([&] { t.SendTransactionRequest(&r.S, 7, TQxIsolationLevel::ilCustom, u"", {}); }),
      "Connection is busy with results for another command");
  EXPECT_TRUE(r.S.Out.empty());
}

// The RPC and SQL batch client requests of the open TDS documentation's examples, whole packets
// with their headers, where our settings meet theirs: we always count one outstanding request
// (their ALL_HEADERS has 0) and ask for a parameter's default with NULLTYPE, so the example's
// INTN "default" parameter is written directly.
TEST(DocumentationExamples, RpcAndSqlBatchRequests) {
  TRequestRig r(RV74);
  TWire env;
  env.U8(8).U8(8).Raw(Hex("00 00 00 00 00 00 00 01")).U8(0);
  r.Answer(TWire().Tok(0xE3, env).Done(0xFD, 0, 0, 0).B);
  r.C.CommandText = u"BEGIN TRAN";
  r.C.ExecuteSql(false);

  auto withOneOutstanding = [](std::string Doc) { return Doc.replace(26 * 3, 2, "01"); };
  r.AnswerDone();
  r.C.CommandText = u"\nselect 'foo' as 'bar'\n        ";
  r.C.ExecuteSql(false);
  EXPECT_EQ(ToHex(r.S.Out),
            withOneOutstanding(
                "01 01 00 5C 00 00 01 00 16 00 00 00 12 00 00 00 02 00 00 00 00 00 00 00 00 01 "
                "00 00 00 00 0A 00 73 00 65 00 6C 00 65 00 63 00 74 00 20 00 27 00 66 00 6F 00 "
                "6F 00 27 00 20 00 61 00 73 00 20 00 27 00 62 00 61 00 72 00 27 00 0A 00 20 00 "
                "20 00 20 00 20 00 20 00 20 00 20 00 20 00"));

  const std::string rpc = "03 01 00 2F 00 00 01 00 16 00 00 00 12 00 00 00 02 00 00 00 00 00 00 "
                          "00 00 01 00 00 00 00 04 00 66 00 6F 00 6F 00 33 00 00 00 00 02 26 02 00";
  r.AnswerDone();
  r.C.ExecuteProcedure(u"foo3");
  EXPECT_EQ(ToHex(r.S.Out), withOneOutstanding(rpc.substr(0, rpc.size() - 15)).replace(9, 2, "2A"))
      << "the procedure without its parameter";
  TTDSParamInfo p;
  TTDS7Context::PrepareParam(p, 2, 0x26, 6, 2);
  r.C.WriteBuffer().Clear();
  r.C.WriteParam(p, Variant::Null());
  EXPECT_EQ(r.Buffer(), rpc.substr(rpc.size() - 14));
}
