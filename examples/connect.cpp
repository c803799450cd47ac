// Connect, query, fetch. Usage: example_connect HOST PORT USER (password in LORQ_PASSWORD)
#include <cstdio>
#include <cstdlib>

#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"

using namespace lorq;

int main(int argc, char** argv) {
  const char* password = std::getenv("LORQ_PASSWORD");
  if (argc != 4 || !password) return 2;
  try {
    TMSSQLConnection conn;
    conn.SetServer(Utf8ToString(argv[1])); // "host", "host\instance" or "host,port"
    conn.SetPort(std::atoi(argv[2]));
    conn.SetUsername(Utf8ToString(argv[3]));
    conn.SetPassword(Utf8ToString(password));
    conn.SetProp(prEncrypt, Variant(true));
    conn.SetProp(prTrustServerCertificate, Variant(true)); // the test server's own certificate
    conn.Connect(String());
    for (const Variant& v : conn.SelectFirstRow(u"SELECT DB_NAME(), 6 * 7, N'Zoë'"))
      std::printf("%s\n", StringToUtf8(v.AsString()).c_str());
  } catch (const Exception& e) { // EMSError carries the server's number, class and line
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
