#pragma once
// What the examples after connect.cpp share: the login (host, port and login from the command
// line, the password from LORQ_PASSWORD so that it does not stand on the command line, the
// test server's own certificate taken as it is) and the frame of their main.
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"

namespace lorq::examples {

// Runs Body on a connection logged in as "NAME HOST PORT USER ARGS..." says, with the
// arguments after USER; a failure is printed. Answers the exit status: 0, 1 for a failure,
// 2 for a wrong command line.
inline int Main(int argc, char** argv, const char* Args, int ArgCount,
                const std::function<void(TMSSQLConnection& Conn, char** Args)>& Body) {
  const char* password = std::getenv("LORQ_PASSWORD");
  if (argc != 4 + ArgCount || !password) {
    std::fprintf(stderr, "usage: LORQ_PASSWORD=... %s HOST PORT USER %s\n", argv[0], Args);
    return 2;
  }
  try {
    TMSSQLConnection conn;
    conn.SetServer(Utf8ToString(argv[1]));
    conn.SetPort(std::atoi(argv[2]));
    conn.SetUsername(Utf8ToString(argv[3]));
    conn.SetPassword(Utf8ToString(password));
    conn.SetProp(prTrustServerCertificate, Variant(true));
    conn.Connect(String());
    Body(conn, argv + 4);
    conn.Disconnect();
  } catch (const Exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  return 0;
}

} // namespace lorq::examples
