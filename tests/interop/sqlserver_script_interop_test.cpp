// The script processor against the TDS test server: a script of tables, a procedure with nested
// BEGIN ... END and CASE ... END, batches repeated by GO's count, and a failing batch that is
// reported with its line while the run goes on or stops as set.
#include <gtest/gtest.h>

#include "TdsTestConnection.h"
#include "TdsTestServer.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/SqlServerScriptProcessor.h"

using namespace lorq;
using lorq::test::Scalar;
using lorq::test::TTdsTestServer;

namespace {

// The trailing numbers are script lines counted from 1, and the expected error line depends on
// them, so a line added above the failing batch moves it. The long INSERT spans two C++ literals
// but stays one script line, because only the second ends in a newline.
const char16_t kScript[] =
    u"/* Order desk: a table, a procedure, rows. */\n"                      // 1
    u"CREATE TABLE orders (id int IDENTITY, qty int, note nvarchar(40));\n" // 2
    u"GO\n"                                                                 // 3
    u"CREATE PROCEDURE add_order @qty int\n"                                // 4
    u"AS\n"                                                                 // 5
    u"BEGIN\n"                                                              // 6
    u"  IF @qty > 10\n"                                                     // 7
    u"  BEGIN\n"                                                            // 8
    u"    INSERT INTO orders (qty, note) VALUES (@qty, 'big; GO later');\n" // 9
    u"  END\n"                                                              // 10
    u"  ELSE\n"                                                             // 11
    u"  BEGIN\n"                                                            // 12
    u"    INSERT INTO orders (qty, note) VALUES (@qty, CASE WHEN @qty < 0 THEN 'neg' ELSE "
    u"'small' END);\n"                        // 13
    u"  END;\n"                               // 14
    u"END\n"                                  // 15
    u"GO\n"                                   // 16
    u"-- three small orders\n"                // 17
    u"EXEC add_order 1\n"                     // 18
    u"GO 3\n"                                 // 19
    u"INSERT INTO nowhere VALUES (1)\n"       // 20: fails
    u"GO\n"                                   // 21
    u"EXEC add_order 50; EXEC add_order -2\n" // 22
    u"GO";                                    // 23, no newline after it

} // namespace

TEST(GrenvikInterop, ScriptRunsBatchByBatch) {
  // Each pass starts its own server, so CREATE TABLE and the row counts begin from an empty
  // database.
  for (bool stop : {true, false}) {
    TTdsTestServer srv({});
    ASSERT_GT(srv.Port(), 0);
    TMSSQLConnection c;
    lorq::test::ConnectToTestServer(c, srv.Port());
    TGrenvik g(&c);
    g.StopOnError = stop;
    if (stop) {
      try {
        g.Execute(kScript);
        ADD_FAILURE() << "the failing batch was not reported";
      } catch (const EScriptError& e) {
        // The line is counted over the whole script, not within the batch: the failing batch is a
        // single line, yet 20 is expected.
        EXPECT_EQ(e.Line(), 20);
        // The reported text is the batch alone, without its final newline or the GO that ends it.
        EXPECT_EQ(StringToUtf8(e.SQL()), "INSERT INTO nowhere VALUES (1)");
        EXPECT_NE(dynamic_cast<const EMSError*>(&e.Cause()), nullptr);
        EXPECT_NE(StringToUtf8(e.Message()).find("at line 20: Invalid object name"),
                  std::string::npos)
            << StringToUtf8(e.Message());
      }
      // Stopped at the failure: the batches after it did not run.
      EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM orders"), 3);
    } else {
      // With StopOnError off, Execute returns normally and the failure is found in Errors()
      // instead of being thrown.
      g.Execute(kScript);
      ASSERT_EQ(g.Errors().size(), 1u);
      EXPECT_EQ(g.Errors()[0].Line(), 20);
      // Three rows come from GO 3, and two from the last batch, which runs only if the final GO
      // counts without a newline after it.
      EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM orders"), 5);
      // 50 is above 10, so the first branch ran; its text also shows that a semicolon and GO
      // inside a string do not split the batch.
      EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM orders WHERE note = 'big; GO later'"), 1);
      // -2 takes the ELSE branch, where CASE yields 'neg'.
      EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM orders WHERE note = 'neg' AND qty = -2"), 1);
    }
    // Holds in both modes, since the repeated batch comes before the failing one.
    EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM orders WHERE note = 'small' AND qty = 1"), 3);
  }
}
