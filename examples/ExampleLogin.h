#pragma once
// The login the examples after connect.cpp share: host, port and login from the command line,
// the password from LORQ_PASSWORD (so that it does not stand on the command line), the test
// server's own certificate taken as it is.
#include <cstdlib>

#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"

namespace lorq::examples {

// Logs in; raises as Connect does.
inline void LogIn(TMSSQLConnection& Conn, const char* Host, const char* Port, const char* User) {
  const char* password = std::getenv("LORQ_PASSWORD");
  Conn.SetServer(Utf8ToString(Host));
  Conn.SetPort(std::atoi(Port));
  Conn.SetUsername(Utf8ToString(User));
  Conn.SetPassword(Utf8ToString(password ? password : ""));
  Conn.SetProp(prTrustServerCertificate, Variant(true));
  Conn.Connect(String());
}

} // namespace lorq::examples
