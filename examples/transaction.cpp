// A transaction: rows inserted and rolled back, then inserted and committed; a count after each
// shows what the table holds.
//   example_transaction HOST PORT USER      (the password comes from LORQ_PASSWORD)
#include <cstdio>
#include <cstdlib>

#include "ExampleMain.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/Tds7Transaction.h"

using namespace lorq;

namespace {

int64_t Count(TMSSQLConnection& Conn) {
  return Conn.SelectFirstRow(u"SELECT COUNT(*) FROM #ledger").at(0).AsInt64();
}

} // namespace

int main(int argc, char** argv) {
  return examples::Main(argc, argv, "", 0, [](TMSSQLConnection& conn, char**) {
    conn.ExecuteSQL(u"CREATE TABLE #ledger (id INT, amount DECIMAL(10,2))");

    // The transaction component: one connection, the isolation level of the user's choice.
    TFravel tx;
    tx.AddConnection(&conn);
    tx.SetIsolationLevel(TIsolationLevel::ilReadCommitted);

    tx.StartTransaction();
    conn.ExecuteSQL(u"INSERT INTO #ledger VALUES (1, 10.00), (2, -4.50)");
    std::printf("inside the transaction: %lld rows\n", static_cast<long long>(Count(conn)));
    tx.Rollback();
    std::printf("after rollback: %lld rows\n", static_cast<long long>(Count(conn)));

    tx.StartTransaction();
    conn.ExecuteSQL(u"INSERT INTO #ledger VALUES (3, 99.99)");
    tx.Commit();
    std::printf("after commit: %lld rows\n", static_cast<long long>(Count(conn)));
  });
}
