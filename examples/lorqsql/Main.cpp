// lorqsql: runs a query or a script against SQL Server and prints what comes back, the way
// sqlcmd prints it.
//
//   lorqsql [--csv] CONNECTION-STRING (-Q QUERY | -i FILE)
//
// The connection string: Server=host[\instance][,port]; Port=; Instance=; User ID=; Password=;
// Database=; Encrypt=yes|no; TrustServerCertificate=yes|no. Without a Password in it, the
// password is taken from LORQ_PASSWORD, so that it need not stand on the command line.
// The query or script goes through the SQL Server script processor: batches end at lines that
// hold GO, statements at ';' outside blocks. The first statement that fails ends the run: its
// server errors go to standard error as "Msg N, Level L, State S, Line N" and the text (the
// line counted in the script), and the exit status is 1 (2 for a wrong command line).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "BatchRunner.h"
#include "ConnectionString.h"
#include "ResultPrinter.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"

using namespace lorq;

namespace {

const char* kUsage = "usage: lorqsql [--csv] CONNECTION-STRING (-Q QUERY | -i FILE)\n"
                     "  CONNECTION-STRING: \"Server=host[\\instance][,port];User ID=...;"
                     "Password=...;Database=...;Encrypt=yes|no;TrustServerCertificate=yes|no\"\n"
                     "  (no Password in it: the password comes from LORQ_PASSWORD)\n";

struct TCommandLine {
  std::string Connection;
  std::string Query;
  std::string File;
  bool HaveQuery = false;
  bool Csv = false;
};

TCommandLine ParseCommandLine(int argc, char** argv) {
  TCommandLine r;
  bool haveConnection = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--csv") {
      r.Csv = true;
    } else if ((a == "-Q" || a == "-q" || a == "-i") && i + 1 < argc) {
      if (r.HaveQuery || !r.File.empty()) throw ERunnerUsage(u"give one of -Q and -i");
      if (a == "-i") {
        r.File = argv[++i];
        if (r.File.empty()) throw ERunnerUsage(u"-i needs a file name");
      } else {
        r.Query = argv[++i];
        r.HaveQuery = true;
      }
    } else if (!a.empty() && a[0] == '-') {
      throw ERunnerUsage(Utf8ToString("unknown or incomplete option " + a));
    } else if (!haveConnection) {
      r.Connection = a;
      haveConnection = true;
    } else {
      throw ERunnerUsage(u"more than one connection string");
    }
  }
  if (!haveConnection) throw ERunnerUsage(u"no connection string");
  if (!r.HaveQuery && r.File.empty()) throw ERunnerUsage(u"give -Q QUERY or -i FILE");
  return r;
}

std::string ReadScript(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  if (!f) throw ERunnerUsage(Utf8ToString("cannot open the script file " + Path));
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) throw ERunnerUsage(Utf8ToString("cannot read the script file " + Path));
  std::string text = s.str();
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

// FirstLine: the script's line that the failing batch starts on (the server counts from it).
void PrintServerErrors(const EMSError& E, int FirstLine) {
  for (const TMSErrorInfo& m : E.Messages()) {
    // A failure of the connection itself carries no server number: its text alone.
    if (m.Number == 0 && m.Class == 0)
      std::cerr << "lorqsql: " << StringToUtf8(m.Message) << '\n';
    else
      std::cerr << ServerErrorText(m.Number, m.Class, m.State, StringToUtf8(m.Server),
                                   StringToUtf8(m.Procedure),
                                   m.Procedure.empty() && m.Line > 0 ? m.Line + FirstLine - 1
                                                                     : m.Line,
                                   StringToUtf8(m.Message))
                << '\n';
  }
}

} // namespace

int main(int argc, char** argv) {
  TCommandLine cl;
  TRunnerConnectionString cs;
  std::string script;
  try {
    cl = ParseCommandLine(argc, argv);
    cs = TRunnerConnectionString::Parse(cl.Connection);
    WipeText(cl.Connection);
    if (!cs.HasPassword)
      if (const char* p = std::getenv("LORQ_PASSWORD")) cs.Password = p;
    script = cl.HaveQuery ? cl.Query : ReadScript(cl.File);
  } catch (const ERunnerUsage& e) {
    std::cerr << "lorqsql: " << e.what() << '\n' << kUsage;
    return 2;
  }

  TResultPrinter printer(std::cout, std::cerr,
                         cl.Csv ? TOutputFormat::ofCsv : TOutputFormat::ofTable);
  try {
    TMSSQLConnection connection;
    cs.Apply(connection);
    WipeText(cs.Password);
    connection.Connect(String());
    TBatchRunner runner(connection, printer);
    TRunnerScript processor(runner);
    processor.Execute(Utf8ToString(script));
    std::cout.flush();
    connection.Disconnect();
  } catch (const EScriptError& e) {
    std::cout.flush();
    if (const auto* ms = dynamic_cast<const EMSError*>(&e.Cause()))
      PrintServerErrors(*ms, TRunnerScript::FirstLineOf(e));
    else
      std::cerr << "lorqsql: " << e.Cause().what() << '\n';
    return 1;
  } catch (const EMSError& e) {
    std::cout.flush();
    PrintServerErrors(e, 1);
    return 1;
  } catch (const Exception& e) {
    std::cout.flush();
    std::cerr << "lorqsql: " << e.what() << '\n';
    return 1;
  }
  if (!std::cout) {
    std::cerr << "lorqsql: writing the output failed\n";
    return 1;
  }
  return 0;
}
