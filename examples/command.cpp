// A command: a parameterized INSERT run for several rows (sent as sp_executesql, the values
// never pasted into the text), its row count, then a query whose rows come to handlers.
//   example_command HOST PORT USER      (the password comes from LORQ_PASSWORD)
#include <cstdio>
#include <vector>

#include "ExampleMain.h"
#include "sqlserver/Tds7Command.h"

using namespace lorq;

int main(int argc, char** argv) {
  return examples::Main(argc, argv, "", 0, [](TMSSQLConnection& conn, char**) {
    conn.ExecuteSQL(u"CREATE TABLE #city (name NVARCHAR(40), people INT)");

    TTDS7Command insert;
    insert.SetConnection(&conn);
    insert.SetSQL(u"INSERT INTO #city (name, people) VALUES (:name, :people)");
    insert.ParseSQL(true); // one parameter per marker
    const std::pair<const char16_t*, int32_t> cities[] = {
        {u"Reykjavík", 139875}, {u"O'Higgins", 9}, {u"Tromsø", 77544}};
    for (const auto& [name, people] : cities) {
      TParamDesc& n = *insert.Params().FindParam(u"name");
      n.SetDataType(dtWideString);
      n.SetValue(Variant(String(name)));
      n.SetIsBound(true);
      TParamDesc& p = *insert.Params().FindParam(u"people");
      p.SetDataType(dtInt32);
      p.SetValue(Variant(people));
      p.SetIsBound(true);
      insert.Execute();
      std::printf("inserted %d row\n", insert.GetRowsAffected());
    }

    TTDS7Command query;
    query.SetConnection(&conn);
    query.SetSQL(u"SELECT name, people FROM #city WHERE people > :least ORDER BY people DESC");
    query.ParseSQL(true);
    query.Params()[0].SetDataType(dtInt32);
    query.Params()[0].SetValue(Variant(int32_t(100)));
    query.Params()[0].SetIsBound(true);
    // The values of each row, column by column (A: the column, B: 0 for a row value).
    std::vector<String> row(2);
    TTDSRowValueHandlers h;
    h.OnValue = [&](int32_t A, int32_t B, const Variant& V) {
      if (B != 0 || A < 0 || A > 1) return;
      row[size_t(A)] = V.AsString();
      if (A == 1)
        std::printf("%s: %s\n", StringToUtf8(row[0]).c_str(), StringToUtf8(row[1]).c_str());
    };
    query.SetRowValueHandlers(h);
    query.Execute();
  });
}
