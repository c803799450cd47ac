// The script processor: a script file cut into its batches (GO lines, procedure bodies kept
// whole) and run on a connection; a failure names the statement's line.
//   example_script HOST PORT USER FILE      (the password comes from LORQ_PASSWORD)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ExampleMain.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/SqlServerScriptProcessor.h"

using namespace lorq;

int main(int argc, char** argv) {
  return examples::Main(argc, argv, "FILE", 1, [](TMSSQLConnection& conn, char** args) {
    std::ifstream file(args[0], std::ios::binary);
    if (!file) throw Exception(Utf8ToString(std::string("cannot open ") + args[0]));
    std::ostringstream text;
    text << file.rdbuf();

    TGrenvik script(&conn);
    const String sql = Utf8ToString(text.str());
    for (const TScriptStatement& s : script.SplitStatements(sql))
      std::printf("line %d: %s\n", s.Line,
                  StringToUtf8(s.SQL.substr(0, s.SQL.find(u'\n'))).c_str());
    script.StopOnError = true;
    script.Execute(sql); // EScriptError names the line of the statement that failed
    std::printf("script done\n");
  });
}
