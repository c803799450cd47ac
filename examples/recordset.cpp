// A record set: a query of two results read into the record store, each result's fields named
// and typed, each row walked with NULLs told apart.
//   example_recordset HOST PORT USER      (the password comes from LORQ_PASSWORD)
#include <cstdio>

#include "ExampleMain.h"
#include "sqlserver/Tds7RecordSet.h"
#include "sqlserver/Tds7RecordSetCommand.h"

using namespace lorq;

int main(int argc, char** argv) {
  return examples::Main(argc, argv, "", 0, [](TMSSQLConnection& conn, char**) {
    conn.ExecuteSQL(u"CREATE TABLE #planet (name NVARCHAR(20), moons INT, ring BIT NULL)");
    conn.ExecuteSQL(u"INSERT INTO #planet VALUES (N'Mercury', 0, 0), (N'Saturn', 146, 1), "
                    u"(N'Planet Nine', NULL, NULL)");

    TTDS7RecordSetCommand cmd(&conn);
    TTDS7RecordSet rs;
    rs.SetSource(&cmd);
    cmd.SetSQL(u"SELECT name, moons, ring FROM #planet ORDER BY name; "
               u"SELECT COUNT(*) AS planets FROM #planet");
    rs.Execute(); // the first result is described; its rows are read below
    int result = 0;
    do {
      std::printf("result %d:", ++result);
      for (int i = 1; i <= rs.FieldCount(); ++i)
        std::printf(" %s", StringToUtf8(rs.Field(i).Name).c_str());
      std::printf("\n");
      rs.FetchAll();
      rs.SetToBegin();
      TRecordView r;
      while (rs.GetNextRecord(r)) {
        for (int i = 1; i <= rs.FieldCount(); ++i)
          std::printf("%s%s", i > 1 ? " | " : "  ",
                      rs.GetNull(i, r)
                          ? "NULL"
                          : StringToUtf8(rs.GetFieldAsVariant(i, r).AsString()).c_str());
        std::printf("\n");
      }
    } while (rs.NextResult());
    rs.Close();
  });
}
