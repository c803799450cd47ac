// The shared SQL command without a server: rows per batch, the array loop over a batch
// command (chunk texts, prepare and unprepare, counts), the one-row path, procedure numbers,
// OUT after a marker, the options, and the worker of a non-blocking execution: its failure
// raised on the caller's thread with its class, a cancel that waits for the worker, and a
// second cancel that does nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "rtl/Strings.h"
#include "sqlserver/SqlCommand.h"
#include "sqlserver/SqlCommandHelper.h"
#include "sqlserver/platform/MSParser.h"

using namespace lorq;

namespace {

std::string U8(const String& S) {
  return StringToUtf8(S);
}

// A command whose executions are recorded instead of sent.
class TRecordingCommand : public TSqlCommand {
public:
  struct TRun {
    int32_t Iters, Offset;
    std::string SQL;
  };
  std::vector<TRun> Runs;
  std::vector<int32_t> Rows;    // one-row executions
  std::vector<std::string> Log; // prepare / unprepare / execute in order
  int32_t MaxIters = -1;        // -1: the rule of the class
  int32_t CountPerRun = 0;      // rows affected each execution reports (per row of it)
  bool Prepared = false;
  std::atomic<int> Cancels{0};
  std::function<void()> Async;

  TSQLParserClass GetParserClass() const override { return MSParserClass(); }
  bool GetPrepared() const override { return Prepared; }
  void Prepare() override {
    Prepared = true;
    Log.push_back("prepare " + U8(FSQL));
  }
  void Unprepare() override {
    Prepared = false;
    Log.push_back("unprepare");
  }
  void Execute() override {
    Runs.push_back({FBatchIters, FBatchOffset, U8(FSQL)});
    Log.push_back("execute " + std::to_string(FBatchIters) + "@" + std::to_string(FBatchOffset));
    FRowsAffected = CountPerRun * FBatchIters;
  }
  int32_t GetMaxBatchIters() const override {
    return MaxIters >= 0 ? MaxIters : TSqlCommand::GetMaxBatchIters();
  }
  String InternalGetBatchSQL(const String& SQL, TParsedSQLType Type, const TKqParamsInfo& Info,
                             int32_t Iters) override {
    return TMSSQLCommandHelper::GetBatchSQL(SQL, Type, Info, Iters);
  }
  void DoExecuteException(TQxThreadWrapper*, const Exception&, bool&) override {}
  void WaitAsynchCompletion() override {
    if (Async) Async();
  }
  void CancelCommand() override { ++Cancels; }
  int32_t GetRowsAffected() const override { return FRowsAffected; }
  void SetRowsAffected(int32_t Value) override { FRowsAffected = Value; }
  void Start() {
    BeginExecute();
    CreateExecutor();
  }
  using TSqlCommand::BeginExecute;

protected:
  void ExecuteRow(int32_t Row) override {
    Rows.push_back(Row);
    FRowsAffected = Row % 2 == 0 ? CountPerRun : 0;
  }
};

std::unique_ptr<TRecordingCommand> CommandWith(const String& SQL) {
  auto c = std::make_unique<TRecordingCommand>();
  c->SetSQL(SQL);
  c->ParseSQL(true);
  return c;
}

} // namespace

TEST(SqlCommand, RowsPerBatch) {
  struct {
    int32_t Max, Iters, Expected;
  } cases[] = {
      {666, 2000, 500},            // 3 parameters
      {285, 2000, 250},            // 7 parameters
      {333, 1000, 250}, {3, 7, 3}, // no divisor of 7 between 2 and 3
      {666, 1999, 666},            // a prime keeps the maximum
      {100, 106, 53},              // 53 divides 106 and is at least 100 div 5
      {100, 202, 100},             // 202's divisor 2 is below 100 div 5: the maximum stays
      {2000, 10, 10},              // more room than rows
      {2, 3, 2},                   // 1000 parameters: two rows fit, the chunks are 2 and 1
      {1, 50, 1},                  // 1050 parameters: one row per request
      {0, 50, 0},                  // more than 2000 parameters: no row fits
      {5, 1, 1},
  };
  for (const auto& c : cases) {
    TRecordingCommand cmd;
    cmd.MaxIters = c.Max;
    EXPECT_EQ(cmd.GetBatchIters(c.Iters), c.Expected) << c.Max << " " << c.Iters;
  }
}

TEST(SqlCommand, MaxBatchItersByMarkers) {
  EXPECT_EQ(CommandWith(u"DELETE FROM t")->GetMaxBatchIters(), 2000);
  EXPECT_EQ(CommandWith(u"INSERT INTO t VALUES(:a,:b,:c)")->GetMaxBatchIters(), 666);
  String many = u"INSERT INTO t VALUES(";
  for (int i = 0; i < 1001; ++i)
    many += (i ? u",:p" : u":p") + IntToStr(i);
  many += u")";
  // 1001 markers: 2000 div 1001 = 1, so array DML goes one row at a time and no request ever
  // carries more than the server's 2100 parameters.
  auto c = CommandWith(many);
  EXPECT_EQ(c->GetMaxBatchIters(), 1);
  EXPECT_EQ(c->GetBatchIters(10), 1);
}

TEST(SqlCommand, ArrayLoopThroughBatchCommand) {
  auto cmd = CommandWith(u"INSERT INTO t(a,b) VALUES(:a,:b)");
  cmd->MaxIters = 3;
  cmd->CountPerRun = 1;
  cmd->SetBatchCommand(std::make_unique<TRecordingCommand>());
  auto* batch = static_cast<TRecordingCommand*>(cmd->GetBatchCommand());
  batch->CountPerRun = 1;
  ASSERT_EQ(batch->GetBatchOwner(), cmd.get());
  cmd->InternalExecuteBatch(7, 10);

  ASSERT_EQ(batch->Runs.size(), 3u);
  const std::string three = "INSERT INTO t(a,b) VALUES(?,?),(?,?),(?,?)";
  EXPECT_EQ(batch->Runs[0].SQL, three);
  EXPECT_EQ(batch->Runs[1].SQL, three);
  EXPECT_EQ(batch->Runs[2].SQL, "INSERT INTO t(a,b) VALUES(?,?)");
  EXPECT_EQ(batch->Runs[0].Offset, 10);
  EXPECT_EQ(batch->Runs[1].Offset, 13);
  EXPECT_EQ(batch->Runs[2].Offset, 16);
  EXPECT_EQ(batch->Runs[2].Iters, 1);
  // The text is rebuilt (and prepared again) only when the chunk size changes; the batch
  // command is unprepared at the end because the owner itself is not prepared.
  const std::vector<std::string> log = {"prepare " + three,
                                        "execute 3@10",
                                        "execute 3@13",
                                        "unprepare",
                                        "prepare INSERT INTO t(a,b) VALUES(?,?)",
                                        "execute 1@16",
                                        "unprepare"};
  EXPECT_EQ(batch->Log, log);
  EXPECT_EQ(cmd->GetRowsAffected(), 7);
  EXPECT_EQ(cmd->GetParamsProcessed(), 7);
  EXPECT_TRUE(cmd->Rows.empty());
}

TEST(SqlCommand, ArrayLoopUpdateRepeatsStatement) {
  auto cmd = CommandWith(u"UPDATE t SET a=:a WHERE id=:id");
  cmd->MaxIters = 2;
  cmd->SetBatchCommand(std::make_unique<TRecordingCommand>());
  auto* batch = static_cast<TRecordingCommand*>(cmd->GetBatchCommand());
  cmd->InternalExecuteBatch(4, 0);
  ASSERT_EQ(batch->Runs.size(), 2u);
  EXPECT_EQ(batch->Runs[0].SQL, "UPDATE t SET a=? WHERE id=?;UPDATE t SET a=? WHERE id=?;");
  EXPECT_EQ(batch->Runs[1].Offset, 2);
}

TEST(SqlCommand, ArrayLoopOneRowAtATime) {
  auto cmd = CommandWith(u"UPDATE t SET a=:a WHERE id=:id");
  cmd->MaxIters = 1;
  cmd->CountPerRun = 5;
  cmd->SetBatchCommand(std::make_unique<TRecordingCommand>());
  cmd->InternalExecuteBatch(4, 3);
  EXPECT_EQ(cmd->Rows, (std::vector<int32_t>{3, 4, 5, 6}));
  EXPECT_TRUE(static_cast<TRecordingCommand*>(cmd->GetBatchCommand())->Runs.empty());
  // Rows 4 and 6 touched 5 rows each, rows 3 and 5 none: the count is what they reported.
  EXPECT_EQ(cmd->GetRowsAffected(), 10);
}

TEST(SqlCommand, ArrayLoopNeedsBatchCommand) {
  auto cmd = CommandWith(u"INSERT INTO t VALUES(:a)");
  EXPECT_THROW(cmd->InternalExecuteBatch(3, 0), EAssertionFailed);
}

TEST(SqlCommand, ProcNumbers) {
  struct {
    const char16_t *In, *Name, *Number;
  } cases[] = {
      {u"proc;12", u"proc", u"12"}, {u"a;b", u"a;b", u""},        {u"proc", u"proc", u""},
      {u"proc;", u"proc", u""},     {u"x;1;2", u"x;1", u"2"},     {u";7", u"", u"7"},
      {u"p;1a", u"p;1a", u""},      {u"[a;1];3", u"[a;1]", u"3"},
  };
  for (const auto& c : cases) {
    String name = c.In, number = u"junk";
    TSqlCommand::ParseProcName(name, number);
    EXPECT_EQ(U8(name), U8(c.Name)) << U8(c.In);
    EXPECT_EQ(U8(number), U8(c.Number)) << U8(c.In);
  }
}

TEST(SqlCommand, OutAfterMarkerMakesInputOutput) {
  auto cmd = CommandWith(u"EXEC p :a  OUT, :b, :c output, :d /* x */ Out");
  ASSERT_EQ(cmd->Params().Count(), 4);
  EXPECT_EQ(cmd->Params()[0].GetParamType(), TParamDirection::pdInputOutput);
  EXPECT_EQ(cmd->Params()[1].GetParamType(), TParamDirection::pdInput);
  // Only the word OUT counts; OUTPUT is the server's and is left to it.
  EXPECT_EQ(cmd->Params()[2].GetParamType(), TParamDirection::pdInput);
  // A comment is not blank: the lexeme after the marker is the comment.
  EXPECT_EQ(cmd->Params()[3].GetParamType(), TParamDirection::pdInput);
  // The blanks read past are kept in the rebuilt text.
  EXPECT_EQ(U8(cmd->ParsedSQL()), "EXEC p :a  OUT, :b, :c output, :d /* x */ Out");
}

TEST(SqlCommand, Options) {
  TRecordingCommand cmd;
  struct {
    int Prop;
    Variant Value;
  } sets[] = {{prCanReadParams, Variant(true)},
              {prIsStoredProc, Variant(true)},
              {prUseDescribeParams, Variant(true)},
              {prCommandTimeout, Variant(int32_t(17))},
              {prNonBlocking, Variant(true)}};
  for (const auto& s : sets) {
    EXPECT_TRUE(cmd.SetProp(s.Prop, s.Value)) << s.Prop;
    Variant v;
    EXPECT_TRUE(cmd.GetProp(s.Prop, v)) << s.Prop;
    EXPECT_EQ(v.AsInt64(), s.Value.AsInt64()) << s.Prop;
  }
  EXPECT_EQ(cmd.CommandTimeout(), 17);
  EXPECT_TRUE(cmd.SetProp(prSensibleBCDMapping, Variant(true)));
  Variant v;
  EXPECT_FALSE(cmd.GetProp(prSensibleBCDMapping, v)); // read by the base, which has none
  EXPECT_FALSE(cmd.SetProp(prRowsAffected, Variant(int32_t(3))));
  cmd.SetRowsAffected(-1);
  ASSERT_TRUE(cmd.GetProp(prRowsAffected, v));
  EXPECT_EQ(v.AsInteger(), 0);
  cmd.SetRowsAffected(12);
  ASSERT_TRUE(cmd.GetProp(prRowsAffected, v));
  EXPECT_EQ(v.AsInteger(), 12);
}

TEST(SqlCommand, BcdSwitches) {
  struct {
    bool Bcd, FmtBcd, Sensible, EnableBCD, EnableFMTBCD;
  } cases[] = {
      {false, false, false, false, false}, {true, false, false, true, false},
      {false, true, false, false, true},   {true, true, false, true, false},
      {true, true, true, true, true},
  };
  for (const auto& c : cases) {
    TRecordingCommand cmd;
    cmd.SetEnableBCD(c.Bcd);
    cmd.SetEnableFMTBCD(c.FmtBcd);
    cmd.SetProp(prSensibleBCDMapping, Variant(c.Sensible));
    EXPECT_EQ(cmd.CalcEnableBCD(), c.EnableBCD);
    EXPECT_EQ(cmd.CalcEnableFMTBCD(), c.EnableFMTBCD);
  }
}

TEST(SqlCommand, BreakWithNothingRunning) {
  TRecordingCommand cmd;
  cmd.BreakExec();
  EXPECT_TRUE(cmd.WaitForBreak());
  EXPECT_EQ(cmd.Cancels.load(), 0);
  // The next execution starts without a cancel pending; EndExecute reports success.
  bool result = false;
  cmd.SetAfterExecute([&](bool R) { result = R; });
  cmd.BeginExecute();
  EXPECT_FALSE(cmd.WaitForBreak());
  cmd.EndExecute(nullptr);
  EXPECT_TRUE(result);
  EXPECT_FALSE(cmd.ExecutingLocked());
}

namespace {

class TTestConnector : public TQxConnector {
public:
  using TQxConnector::TQxConnector;
  mutable int Clones = 0;
  std::unique_ptr<Exception> CloneException(const Exception& E) const override {
    ++Clones;
    return E.Clone();
  }
};

class TTestConnection : public TQxConnection {
public:
  TTestConnector Connector{this};
  void ExecuteSQL(const String&) override {}
  TQxConnector* GetConnector() const override { return const_cast<TTestConnector*>(&Connector); }
};

} // namespace

TEST(SqlThreadWrapper, FailureRaisedOnCallerWithItsClass) {
  TTestConnection conn;
  TRecordingCommand cmd;
  cmd.SetConnection(&conn);
  std::thread::id worker;
  cmd.Async = [&] {
    worker = std::this_thread::get_id();
    throw EMSError({TMSErrorInfo{50001, 2, 16, u"boom", u"srv", u"proc", 7}});
  };
  bool result = true;
  cmd.SetAfterExecute([&](bool R) { result = R; });
  cmd.Start();
  try {
    cmd.WaitForExecution();
    FAIL() << "nothing raised";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.Number(), 50001);
    EXPECT_EQ(e.Class(), 16);
    EXPECT_EQ(U8(e.Procedure()), "proc");
    EXPECT_EQ(e.Line(), 7);
  }
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(conn.Connector.Clones, 1);
  EXPECT_FALSE(result);
  EXPECT_FALSE(cmd.ExecutingLocked());
}

TEST(SqlThreadWrapper, WithoutConnectorThePlainMessage) {
  TRecordingCommand cmd;
  cmd.Async = [] { throw EMSError({TMSErrorInfo{1, 1, 16, u"lost class", u"", u"", 0}}); };
  cmd.Start();
  try {
    cmd.WaitForExecution();
    FAIL() << "nothing raised";
  } catch (const EMSError&) {
    FAIL() << "the class was kept without a connector";
  } catch (const Exception& e) {
    EXPECT_EQ(U8(e.Message()), "lost class");
  }
}

TEST(SqlThreadWrapper, BreakWaitsForWorkerAndSecondIsNoop) {
  TRecordingCommand cmd;
  cmd.SetProp(prNonBlocking, Variant(true));
  std::mutex m;
  std::condition_variable cv;
  bool started = false, released = false;
  std::atomic<bool> ended{false};
  cmd.Async = [&] {
    std::unique_lock<std::mutex> l(m);
    started = true;
    cv.notify_all();
    cv.wait(l, [&] { return released; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = true;
  };
  cmd.Start();
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return started; });
  }
  // The cancel stands for the server's acknowledgement: it lets the worker finish.
  std::thread releaser([&] {
    while (cmd.Cancels.load() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> l(m);
    released = true;
    cv.notify_all();
  });
  cmd.BreakExec();
  EXPECT_TRUE(ended.load()); // joined, not let go
  EXPECT_EQ(cmd.Cancels.load(), 1);
  cmd.BreakExec(); // pending already: nothing more is sent
  EXPECT_EQ(cmd.Cancels.load(), 1);
  releaser.join();
  cmd.WaitForExecution();
  EXPECT_FALSE(cmd.ExecutingLocked());
}

TEST(SqlThreadWrapper, BreakFromManyThreadsCancelsOnce) {
  TRecordingCommand cmd;
  cmd.SetProp(prNonBlocking, Variant(true));
  std::atomic<bool> go{false};
  cmd.Async = [&] {
    while (cmd.Cancels.load() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  cmd.Start();
  std::vector<std::thread> breakers;
  for (int i = 0; i < 4; ++i)
    breakers.emplace_back([&] {
      while (!go)
        std::this_thread::yield();
      cmd.BreakExec();
    });
  go = true;
  for (auto& t : breakers)
    t.join();
  EXPECT_EQ(cmd.Cancels.load(), 1);
  cmd.WaitForExecution();
}
