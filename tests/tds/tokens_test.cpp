// The token-stream dispatcher: token classes, stop rules, DONE, TABNAME, COLINFO, ORDER,
// RETURNVALUE, RETURNSTATUS and messages.
#include <gtest/gtest.h>

#include "TokenFixture.h"
#include "rtl/Format.h"

using namespace lorq;
using namespace lorq::test;

namespace {

constexpr uint32_t V70 = 0x70000000, V71 = 0x71000001, V72 = 0x72090002, V74 = 0x74000004;

// COLMETADATA of INT4 columns named c0, c1, ... (TDS 7.2 framing).
TWire IntColumns(int N) {
  TWire w;
  w.U8(0x81).U16(uint16_t(N));
  // The 4-byte user type in each column header is the form used from 7.2 on. Below that it is 2
  // bytes wide, so a reader logged in with V71 would misframe these columns.
  for (int i = 0; i < N; ++i)
    w.U32(0).U16(1).U8(0x38).BVar(Format(u"c%d", i));
  return w;
}

// Returns a fixed text when nothing is thrown, so a missing failure shows up in the caller as a
// text mismatch instead of passing unseen.
std::string Fails(TTokenReader& R, const TBytes& Answer) {
  try {
    R.Run(Answer);
  } catch (const Exception& e) {
    return e.what();
  }
  return "no failure";
}

} // namespace

// The position tells how far the dispatcher got before it refused: 1 is the token byte alone, 3 is
// the token byte and a 2-byte length. For AE with length 2 the stream stands at 3, so the payload
// AA BB is left unread.
TEST(TokenDispatch, RefusedTokensNameTheByte) {
  struct {
    TBytes Answer;
    const char* Text;
    int64_t PositionAfter; // where the stream stands when the failure is raised
  } cases[] = {
      {{0x21}, "Token 21 below minimal", 1},
      {{0x00}, "Token 00 below minimal", 1},
      {{0xAE, 0x02, 0x00, 0xAA, 0xBB}, "Unknown Token AE", 3}, // class 2: length read first
      {{0x22, 0x00, 0x00}, "Token 22 Not implemented yet", 3},
      {{0xA7, 0x01, 0x00, 0x00}, "Token A7 Not implemented yet", 3},
      {{0xE2, 0x00, 0x00}, "Token E2 Not implemented yet", 3},
      {{0x88, 0x00, 0x00}, "Token 88 Not implemented yet", 1},
      {{0xD3}, "Token D3 Not implemented yet", 1},
      {{0x50}, "Unknown Token 50", 1},
      {{0x7E}, "Unknown Token 7E", 1},
  };
  for (auto& c : cases) {
    TTokenReader r;
    r.Login(V74);
    EXPECT_EQ(Fails(r, c.Answer), c.Text);
    EXPECT_EQ(r.C.ReadStream().Position(), c.PositionAfter) << c.Text;
  }
}

TEST(TokenDispatch, RowStopsTheLoopWhenRowsAreFetchedLater) {
  TTokenReader r;
  r.Login(V74);
  TWire w = IntColumns(2);
  // INT4 values have no length byte, so the ROW is just 7 and 8. In the NBCROW the bitmap 0x02
  // sets bit 1, which makes the second column NULL, and only the 4 bytes of 9 follow.
  w.U8(0xD1).U32(7).U32(8).U8(0xD2).U8(0x02).U32(9).Done(0xFD, 0x10, 0xC1, 2);
  r.Start(w.B);
  r.C.ReadRowsInLoop = false;
  r.C.ReadAnswer();
  EXPECT_TRUE(r.C.IsRowToken);
  EXPECT_TRUE(r.C.RowsInResult);
  EXPECT_TRUE(r.C.AnyRows);
  EXPECT_TRUE(r.Values.empty()) << "the row was read before it was asked for";
  ASSERT_TRUE(r.C.ReadPendingRow());
  ASSERT_EQ(r.Values.size(), 2u);
  EXPECT_EQ(r.Values[0].AsInteger(), 7);
  EXPECT_EQ(r.Values[1].AsInteger(), 8);
  r.C.ReadAnswer(); // stops before the NBCROW
  ASSERT_TRUE(r.C.ReadPendingRow());
  EXPECT_EQ(r.Values[0].AsInteger(), 9);
  EXPECT_TRUE(r.Nulls[1]);
  EXPECT_FALSE(r.C.ReadPendingRow());
  r.C.ReadAnswer();
  ASSERT_EQ(r.C.Dones.size(), 1u);
  EXPECT_EQ(std::get<2>(r.C.Dones[0]), 2);
  EXPECT_EQ(r.C.RowsAffected, 2);
}

TEST(TokenDispatch, DoneAfterAResultStopsUnlessTrailingTokensFollow) {
  struct {
    const char* Name;
    uint16_t Status;
    TBytes After;
    bool LookAhead;
    bool Stops;
  } cases[] = {
      {"plain DONE", 0x10, {}, false, true},
      {"look-ahead, ENVCHANGE next", 0x11, {0xE3, 0x00, 0x00}, true, false},
      {"look-ahead, DONE next", 0x11, TWire().Done(0xFD, 0, 0, 0).B, true, false},
      {"look-ahead, a new result next", 0x11, IntColumns(1).B, true, true},
      // The last token of the answer: nothing to peek at, and no packet to wait for.
      {"look-ahead at the end of the answer", 0x10, {}, true, true},
  };
  for (auto& c : cases) {
    TTokenReader r;
    r.Login(V74);
    TWire w = IntColumns(1);
    w.Done(0xFD, c.Status, 0xC1, 0).Raw(c.After);
    r.Start(w.B);
    r.C.ReadRowsInLoop = true;
    r.C.LookAheadAfterDone = c.LookAhead;
    r.C.StopBeforeNextToken = true;
    bool stop = false;
    // The loop ends where the trailing tokens begin, so they are there to be peeked at but are not
    // dispatched, and the verdict checked below is the one the DONE gave.
    while (r.C.ReadStream().Position() < int64_t(w.B.size()) - int64_t(c.After.size())) {
      r.C.CurrentToken = r.C.ReadStream().ReadUInt8();
      r.C.ReadToken(stop);
    }
    EXPECT_EQ(stop, c.Stops) << c.Name;
    EXPECT_EQ(r.C.StopBeforeNextToken, c.Stops) << c.Name;
  }
}

// With columns first, the DONEINPROC closes a one-column result and ReadAnswer returns before the
// two-column one. Without them there is no result to hand over, and a single call runs on to the
// final DONE.
TEST(TokenDispatch, DoneInProcStopsBeforeAFurtherResultOnlyAfterColumns) {
  for (bool columnsFirst : {false, true}) {
    TTokenReader r;
    r.Login(V74);
    TWire w;
    if (columnsFirst) w = IntColumns(1);
    w.Done(0xFF, 0x11, 0xC1, 0);
    TWire more = IntColumns(2);
    w.Raw(more.B).Done(0xFD, 0, 0, 0);
    r.Start(w.B);
    r.C.ReadRowsInLoop = true;
    r.C.ReadAnswer();
    if (columnsFirst) {
      EXPECT_EQ(r.C.Columns.size(), 1u) << "the next result was read past the stop";
      r.C.ReadAnswer();
    }
    EXPECT_EQ(r.C.Columns.size(), 2u);
    EXPECT_EQ(r.C.Dones.size(), 2u);
  }
}

// No COLMETADATA is sent, so HasResultSet can only come from the DONE. It takes both status bit
// 0x10 and command 0xC1. The swapped pair guards against mixing up the two fields, as 0xC1 does
// not contain bit 0x10.
TEST(TokenDispatch, SelectDoneWithCountMarksAResult) {
  struct {
    uint16_t Status, Cmd;
    bool Result;
  } cases[] = {{0x10, 0xC1, true}, {0xC1, 0x10, false}, {0x00, 0xC1, false}, {0x10, 0xC3, false}};
  for (auto& c : cases) {
    TTokenReader r;
    r.Login(V74);
    r.Run(TWire().Done(0xFD, c.Status, c.Cmd, 5).B);
    EXPECT_EQ(r.C.HasResultSet, c.Result) << c.Status << " " << c.Cmd;
  }
}

TEST(TokenDispatch, DoneRowCountWidthFollowsTheVersionAndTheLoginState) {
  {
    TTokenReader r; // no LOGINACK yet: the count is 8 bytes when 4 more bytes are there
    r.S.SetTdsVersion(V74);
    r.Run(TWire().Done(0xFD, 0x10, 0, 0x0000000500000003ull).B);
    ASSERT_EQ(r.C.Dones.size(), 1u);
    EXPECT_EQ(std::get<2>(r.C.Dones[0]), 0x0000000500000003ll);
  }
  {
    TTokenReader r;
    r.S.SetTdsVersion(V74);
    r.Run(TWire().Done(0xFD, 0x10, 0, 3, false).B);
    EXPECT_EQ(std::get<2>(r.C.Dones.at(0)), 3);
  }
  for (uint32_t v : {V71, V72}) {
    TTokenReader r;
    r.Login(v);
    TWire w;
    w.Done(0xFF, 0x10, 0xC3, 0xFFFFFFFF, v >= V72).Done(0xFD, 0x10, 0xC3, 1, v >= V72);
    r.Run(w.B);
    ASSERT_EQ(r.C.Dones.size(), 2u) << std::hex << v;
    EXPECT_EQ(std::get<2>(r.C.Dones[0]), 0xFFFFFFFFll) << "a 4-byte count is unsigned";
    EXPECT_EQ(std::get<2>(r.C.Dones[1]), 1);
  }
}

TEST(TokenDispatch, TableNamesAreQuotedAndJoined) {
  for (uint32_t v : {V70, V71}) {
    TTokenReader r;
    r.Login(v);
    TWire body;
    // From 7.1 on, a name is a part count followed by its parts, so the two parts form one table.
    // At 7.0 there is no count and each string is a table of its own.
    if (v >= V71) body.U8(2);
    body.USVar(u"dbo").USVar(v >= V71 ? u"T 1" : u"a]b");
    TWire w;
    w.Tok(0xA4, body);
    r.Run(w.B);
    if (v >= V71) {
      EXPECT_EQ(r.C.TableNames, std::vector<String>{u"dbo.[T 1]"});
    } else {
      EXPECT_EQ(r.C.TableNames, (std::vector<String>{u"dbo", u"[a]]b]"}));
    }
  }
}

TEST(TokenDispatch, ColInfoCompletesTheColumns) {
  TTokenReader r;
  r.Login(V74);
  TWire w = IntColumns(3);
  TWire info;
  // An entry is a 1-based column number, a table number and a status byte. Status 0x28 for column
  // 2 holds the key bit 0x08 and bit 0x20, which says that a base name follows. The other two go
  // straight on to the next entry.
  info.U8(1).U8(1).U8(0x04).U8(2).U8(2).U8(0x08 | 0x20).BVar(u"base").U8(3).U8(0).U8(0x10);
  w.Tok(0xA5, info);
  TWire order;
  // Of the entries 3, 0 and 9 only the 3 names one of the three columns. The other two must be
  // passed over without marking a column.
  order.U16(3).U16(0).U16(9).U8(0xEE); // odd length: the last byte is no entry
  w.Tok(0xA9, order);
  r.Run(w.B);
  auto& c = r.C.Columns;
  EXPECT_TRUE(c[0].IsExpression);
  EXPECT_EQ(c[0].TableNumber, 1);
  EXPECT_TRUE(c[1].IsKey);
  EXPECT_EQ(c[1].BaseColumnName, u"base");
  EXPECT_TRUE(c[2].IsHidden);
  EXPECT_FALSE(c[2].IsKey || c[2].IsExpression);
  EXPECT_FALSE(c[0].IsOrderColumn || c[1].IsOrderColumn);
  EXPECT_TRUE(c[2].IsOrderColumn);
}

TEST(TokenDispatch, LengthPrefixedTokensAreReadWithinTheirLength) {
  {
    // COLINFO for one column of three: the others keep their defaults.
    TTokenReader r;
    r.Login(V74);
    TWire w = IntColumns(3);
    w.Tok(0xA5, TWire().U8(1).U8(1).U8(0x08));
    w.Done(0xFD, 0, 0, 0);
    r.Run(w.B);
    EXPECT_TRUE(r.C.Columns[0].IsKey);
    EXPECT_FALSE(r.C.Columns[1].IsKey);
    EXPECT_EQ(r.C.Dones.size(), 1u);
  }
  {
    // A base name that runs past the token's length would eat the DONE after it.
    TTokenReader r;
    r.Login(V74);
    TWire w = IntColumns(1);
    w.U8(0xA5).U16(5).U8(1).U8(1).U8(0x20).U8(4).U16(u'x');
    w.Done(0xFD, 0, 0, 0);
    EXPECT_EQ(Fails(r, w.B), "Malformed TDS token A5");
  }
  {
    // An INFO whose text claims more than the token holds.
    TTokenReader r;
    r.Login(V74);
    TWire m;
    m.U32(1).U8(1).U8(0).USVar(u"hi").BVar(u"s").BVar(u"").U32(1);
    // The text length comes after the 4-byte number, the state and the severity, hence index 6. A
    // length of 40 characters means 80 bytes of text, while the whole token body has 20.
    m.B[6] = 40; // text length
    TWire w;
    w.Tok(0xAB, m).Done(0xFD, 0, 0, 0);
    // The filler puts the claimed 80 bytes within the stream, so the refusal has to come from the
    // token's own length and not from the end of the data.
    for (int i = 0; i < 1200; ++i)
      w.U8(0xFD);
    EXPECT_EQ(Fails(r, w.B), "Malformed TDS token AB");
  }
}

TEST(TokenDispatch, MessagesCarryEveryField) {
  for (uint32_t v : {V71, V74}) {
    TTokenReader r;
    r.Login(v);
    std::vector<TTdsMessage> infos;
    // The session's handlers are set by Connect; the context reports through them.
    TWire info, err;
    info.U32(5701).U8(2).U8(10).USVar(u"Changed database context to 'x'.").BVar(u"SRV1");
    info.BVar(u"");
    err.U32(208).U8(1).U8(16).USVar(u"Invalid object name 'nope'.").BVar(u"SRV1");
    err.BVar(u"myproc");
    // The line number is 4 bytes wide from 7.2 on and 2 bytes below. 70000 does not fit in 16
    // bits, so a 2-byte read would give 4464.
    if (v >= V72) {
      info.U32(1);
      err.U32(70000);
    } else {
      info.U16(1);
      err.U16(7);
    }
    TWire w;
    w.Tok(0xAB, info).Done(0xFD, 0x02, 0xC1, 0, v >= V72).Tok(0xAA, err);
    w.Done(0xFD, 0x02, 0xC1, 0, v >= V72);
    r.Run(w.B);
    ASSERT_EQ(r.C.Errors().size(), 1u);
    const TTdsMessage& m = r.C.Errors()[0];
    EXPECT_EQ(m.Number, 208);
    EXPECT_EQ(m.State, 1);
    EXPECT_EQ(m.Severity, 16);
    EXPECT_EQ(m.Text, u"Invalid object name 'nope'.");
    EXPECT_EQ(m.ServerName, u"SRV1");
    EXPECT_EQ(m.ProcName, u"myproc");
    EXPECT_EQ(m.LineNumber, v >= V72 ? 70000 : 7);
    EXPECT_EQ(r.C.Dones.size(), 2u);
    EXPECT_THROW(r.C.RaiseErrors(), ETdsError);
  }
}

namespace {

// RETURNVALUE of an INTN(4) value (TDS 7.2 framing: ordinal, name, status, TYPE_INFO, value).
TWire IntReturnValue(uint16_t Ordinal, StringView Name, const uint32_t* Value) {
  // A null Value writes length byte 0, which is how INTN expresses NULL; otherwise length 4 goes
  // before the number. The token carries no length of its own in this framing.
  TWire w;
  w.U8(0xAC).U16(Ordinal).BVar(Name).U8(1).U32(0).U16(1).U8(0x26).U8(4);
  if (Value)
    w.U8(4).U32(*Value);
  else
    w.U8(0);
  return w;
}

TTDSParamInfo Param(StringView Name, uint8_t Direction, int32_t Id) {
  TTDSParamInfo p;
  p.Name = String(Name);
  p.Direction = Direction;
  p.ParamId = Id;
  return p;
}

} // namespace

TEST(TokenDispatch, ReturnValuesFindTheirParameter) {
  const uint32_t v42 = 42, v7 = 7;
  {
    TTokenReader r;
    r.Login(V74);
    // The last argument is the ParamId, and the values arrive in r.Values under that id: @x is the
    // second parameter, but its value lands in slot 11.
    r.C.Params = {Param(u"@a", 1, 10), Param(u"@x", 2, 11), Param(u"@y", 2, 12)};
    r.C.ParamOrdinalBase = 1;
    // The name decides here, not the ordinal: @@x finds @x, while ordinal 0 less base 1 would give
    // no valid index.
    TWire w = IntReturnValue(0, u"@@x", &v42);
    w.Raw(IntReturnValue(3, u"", &v7).B).Done(0xFD, 0, 0, 0);
    r.Run(w.B);
    ASSERT_GE(r.Values.size(), 13u);
    EXPECT_EQ(r.Values[11].AsInteger(), 42);
    EXPECT_EQ(r.Values[12].AsInteger(), 7) << "ordinal 3 less base 1 is parameter index 2";
  }
  struct {
    const char* Name;
    TWire Answer;
    const char* Text;
  } refused[] = {
      {"input parameter", IntReturnValue(0, u"@a", &v42),
       "ParamIdx 0 param is pdInput or wrong index"},
      {"unknown name", IntReturnValue(0, u"@zz", &v42),
       "ParamIdx -1 param is pdInput or wrong index"},
      {"ordinal past the parameters", IntReturnValue(9, u"", &v42),
       "ParamIdx 9 param is pdInput or wrong index"},
  };
  for (auto& c : refused) {
    TTokenReader r;
    r.Login(V74);
    // ParamOrdinalBase is left alone here, and ordinal 9 is reported unchanged. @a is found at
    // index 0 but refused for its input direction.
    r.C.Params = {Param(u"@a", 1, 10), Param(u"@x", 2, 11)};
    EXPECT_EQ(Fails(r, c.Answer.B), c.Text) << c.Name;
  }
}

TEST(TokenDispatch, ReturnValueCarriesThePreparedHandle) {
  const uint32_t h = 0x01020304;
  struct {
    TWire Answer;
    bool Expect;
    int32_t Handle;
  } cases[] = {
      {IntReturnValue(0, u"", &h), true, 0x01020304},
      {IntReturnValue(0, u"", nullptr), true, -1},
      {IntReturnValue(0, u"@ReservedParamName_StatementID", &h), false, 0x01020304},
  };
  for (auto& c : cases) {
    TTokenReader r;
    r.Login(V74);
    // No case expects 5, so a handle left untouched cannot pass. A NULL handle becomes -1, and the
    // reserved name is recognised even when no handle was expected.
    r.C.PreparedHandle = 5;
    r.C.ExpectPreparedHandle = c.Expect;
    r.Run(c.Answer.B);
    EXPECT_EQ(r.C.PreparedHandle, c.Handle);
  }
  // Below 7.2 an unnamed value while parameters are bound is refused.
  TTokenReader r;
  r.Login(V71);
  r.C.Params = {Param(u"@a", 2, 1)};
  TWire body;
  // This form has a 2-byte user type and no ordinal, so a value without a name offers nothing to
  // match it to a parameter.
  body.BVar(u"").U8(1).U16(0).U16(1).U8(0x26).U8(4).U8(4).U32(1);
  EXPECT_EQ(Fails(r, TWire().Tok(0xAC, body).B), "Param is not handled");
}

TEST(TokenDispatch, ReturnStatusDropsTheResultParameterFromTheOrdinals) {
  for (bool sent : {false, true}) {
    TTokenReader r;
    r.Login(V74);
    r.C.Params = {Param(u"@RETURN_VALUE", 4, 0)};
    r.C.SendResultParam = sent;
    // When the result parameter was not sent, reading the return status takes one off the base, so
    // a later ordinal maps to an index one higher: ordinal 2 gives index 1 instead of 0.
    r.C.ParamOrdinalBase = 2;
    r.Run(TWire().U8(0x79).U32(uint32_t(-3)).Done(0xFE, 0, 0, 0).B);
    EXPECT_EQ(r.C.ReturnStatus, -3);
    EXPECT_EQ(r.C.ParamOrdinalBase, sent ? 2 : 1);
  }
}
