// A stored procedure with output parameters: its parameters read from the server's catalog,
// the inputs bound, the call made by RPC, the outputs and the return value read back.
//   example_storedproc HOST PORT USER      (the password comes from LORQ_PASSWORD)
#include <cstdio>

#include "ExampleMain.h"
#include "sqlserver/Tds7Command.h"

using namespace lorq;

int main(int argc, char** argv) {
  return examples::Main(argc, argv, "", 0, [](TMSSQLConnection& conn, char**) {
    conn.ExecuteSQL(u"CREATE PROCEDURE split_bill @total DECIMAL(10,2), @people INT, "
                    u"@each DECIMAL(10,2) OUTPUT, @note NVARCHAR(60) OUTPUT AS BEGIN "
                    u"IF @people < 1 RETURN 1 "
                    u"SET @each = @total / @people "
                    u"SET @note = CAST(@people AS NVARCHAR(10)) + N' people' RETURN 0 END");

    TTDS7Command call;
    call.SetConnection(&conn);
    // "EXEC :RETURN_VALUE = [split_bill] :total, :people, :each, :note", typed by the catalog.
    std::printf("%s\n", StringToUtf8(call.CreateProcCall(u"split_bill", true, false)).c_str());
    call.SetProp(prIsStoredProc, Variant(true)); // by RPC, not as SQL text
    for (int32_t people : {4, 0}) {
      call.Params().FindParam(u"total")->SetValue(Variant(TDecimal::Parse(u"100.00")));
      call.Params().FindParam(u"people")->SetValue(Variant(people));
      for (const char16_t* out : {u"each", u"note"})
        call.Params().FindParam(out)->SetNull(true); // sent as NULL, filled by the server
      for (int i = 0; i < call.Params().Count(); ++i)
        call.Params()[i].SetIsBound(true);
      call.Execute();
      const Variant each = call.Params().FindParam(u"each")->GetValue();
      const Variant note = call.Params().FindParam(u"note")->GetValue();
      std::printf("people %d: return %d, each %s, note %s\n", people, call.ReturnStatus(),
                  each.IsEmptyOrNull() ? "NULL" : StringToUtf8(each.AsString()).c_str(),
                  note.IsEmptyOrNull() ? "NULL" : StringToUtf8(note.AsString()).c_str());
    }
  });
}
