// Connect, query, fetch: log in to SQL Server and read the first row of a query.
//   example_connect HOST PORT USER      (the password comes from LORQ_PASSWORD)
#include <cstdio>
#include <cstdlib>

#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"

using namespace lorq;

int main(int argc, char** argv) {
  if (argc != 4 || !std::getenv("LORQ_PASSWORD")) {
    std::fprintf(stderr, "usage: LORQ_PASSWORD=... example_connect HOST PORT USER\n");
    return 2;
  }
  try {
    TMSSQLConnection conn;
    conn.SetServer(Utf8ToString(argv[1]));
    conn.SetPort(std::atoi(argv[2]));
    conn.SetUsername(Utf8ToString(argv[3]));
    conn.SetPassword(Utf8ToString(std::getenv("LORQ_PASSWORD")));
    conn.SetProp(prEncrypt, Variant(true));
    conn.SetProp(prTrustServerCertificate, Variant(true)); // a test server's own certificate
    conn.Connect(String());

    std::vector<Variant> row = conn.SelectFirstRow(u"SELECT DB_NAME(), 6 * 7, N'Zoë'");
    for (const Variant& v : row)
      std::printf("%s\n", v.IsNull() ? "NULL" : StringToUtf8(v.AsString()).c_str());
    std::printf("server version %s\n", StringToUtf8(conn.GetServerVersionFull()).c_str());
    conn.Disconnect();
  } catch (const Exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
