// The script processor: a script file cut into its batches (GO lines, procedure bodies kept
// whole) and run on a connection; a failure names the statement's line.
//   example_script HOST PORT USER FILE      (the password comes from LORQ_PASSWORD)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ExampleLogin.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/MSScriptProcessor.h"

using namespace lorq;

int main(int argc, char** argv) {
  if (argc != 5 || !std::getenv("LORQ_PASSWORD")) {
    std::fprintf(stderr, "usage: LORQ_PASSWORD=... example_script HOST PORT USER FILE\n");
    return 2;
  }
  std::ifstream file(argv[4], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", argv[4]);
    return 2;
  }
  std::ostringstream text;
  text << file.rdbuf();
  try {
    TMSSQLConnection conn;
    examples::LogIn(conn, argv[1], argv[2], argv[3]);

    TGrenvik script(&conn);
    const String sql = Utf8ToString(text.str());
    for (const TScriptStatement& s : script.SplitStatements(sql))
      std::printf("line %d: %s\n", s.Line,
                  StringToUtf8(s.SQL.substr(0, s.SQL.find(u'\n'))).c_str());
    script.StopOnError = true;
    script.Execute(sql); // EScriptError names the line of the statement that failed
    std::printf("script done\n");
    conn.Disconnect();
  } catch (const Exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
