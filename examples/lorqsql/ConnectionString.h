#pragma once
// The runner's connection string: "Server=host\instance;User ID=sa;Password=...;Database=db;
// Encrypt=yes;TrustServerCertificate=yes", keywords as SQL Server's own clients spell them.
#include <string>

#include "rtl/Exception.h"

namespace lorq {

class TMSSQLConnection;

// A connection string or command line the runner cannot take.
LORQ_DECLARE_EXCEPTION(ERunnerUsage, Exception);

// Overwrites a secret held in S before S lets its memory go.
void WipeText(std::string& S);

struct TRunnerConnectionString {
  std::string Host;
  std::string Instance;
  int Port = 0; // 0: the default port, or the instance's port from the SQL Server Browser
  std::string User;
  std::string Password;
  bool HasPassword = false; // the string named a password (an empty one counts)
  std::string Database;
  bool Encrypt = false;
  bool TrustServerCertificate = false;

  TRunnerConnectionString() = default;
  TRunnerConnectionString(const TRunnerConnectionString&) = default;
  TRunnerConnectionString& operator=(const TRunnerConnectionString&) = default;
  ~TRunnerConnectionString() { WipeText(Password); }

  // Pairs "keyword=value" separated by ';'. Keywords are case-insensitive and their blanks do
  // not count ("Trust Server Certificate"); a value may be quoted with " or ', the quote doubled
  // inside. A later pair overrides an earlier one. The server text takes "tcp:" before the host,
  // "\instance" and ",port" after it. Anything else raises ERunnerUsage naming what is wrong
  // (never the password's value).
  static TRunnerConnectionString Parse(const std::string& Text);

  // Sets up the connection to log in as the string says.
  void Apply(TMSSQLConnection& Connection) const;
};

} // namespace lorq
