// The runner's connection string: keywords and their synonyms, quoting, the server text's
// instance and port, and what is refused (with messages that never quote a password).
#include <gtest/gtest.h>

#include "ConnectionString.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"

using namespace lorq;

namespace {

// Feeds connection strings to TRunnerConnectionString::Parse and checks the fields it fills, the
// reasons it gives when it throws, and what Apply then sets on a TMSSQLConnection. Refusal turns
// an ERunnerUsage into UTF-8 text. It returns an empty text when Parse accepts the string, so a
// search for a reason then fails as it should. Any other exception passes through and fails the
// test. No test here opens the connection.
std::string Refusal(const std::string& Text) {
  try {
    TRunnerConnectionString::Parse(Text);
  } catch (const ERunnerUsage& e) {
    return StringToUtf8(e.Message());
  }
  return "";
}

} // namespace

TEST(RunnerConnectionString, KeywordsSynonymsAndQuoting) {
  struct Case {
    const char* Text;
    const char* Host;
    const char* Instance;
    int Port;
    const char* User;
    const char* Password;
    const char* Database;
    bool Encrypt, Trust;
  } cases[] = {
      {"Server=db1;User ID=sa;Password=pw;Database=shop", "db1", "", 0, "sa", "pw", "shop", false,
       false},
      {"data source = tcp:db1,1500 ; uid=u ; pwd = p w ; initial catalog=x", "db1", "", 1500, "u",
       "p w", "x", false, false},
      {"Address=db1\\SALES;Encrypt=yes;Trust Server Certificate=TRUE", "db1", "SALES", 0, "", "",
       "", true, true},
      {"Server=db1;Instance=SALES;Port=1600;Encrypt=mandatory;TrustServerCertificate=no", "db1",
       "SALES", 1600, "", "", "", true, false},
      {"Server=db1;Password=\"a;b\"\"c\";User='o''neil'", "db1", "", 0, "o'neil", "a;b\"c", "",
       false, false},
      {";;Server=old;;SERVER=new;Encrypt=yes;encrypt=no;", "new", "", 0, "", "", "", false, false},
      {"Server=db1\\SALES,1700;Port=1700", "db1", "SALES", 1700, "", "", "", false, false},
  };
  // A keyword given twice takes its last value, whatever its case or synonym:
  // "Server=old;;SERVER=new" ends as new. Empty parts between semicolons are skipped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TRunnerConnectionString s = TRunnerConnectionString::Parse(c.Text);
    EXPECT_EQ(s.Host, c.Host);
    EXPECT_EQ(s.Instance, c.Instance);
    // Port 0 stands for no port given. It can't be mistaken for a given one, as Port=0 is refused;
    // the default of 1433 only shows after Apply.
    EXPECT_EQ(s.Port, c.Port);
    EXPECT_EQ(s.User, c.User);
    EXPECT_EQ(s.Password, c.Password);
    // Expects a password just where the row's text isn't empty. So a row with "Password=" would
    // fail here, and that case is checked after the loop.
    EXPECT_EQ(s.HasPassword, *c.Password != 0);
    EXPECT_EQ(s.Database, c.Database);
    EXPECT_EQ(s.Encrypt, c.Encrypt);
    EXPECT_EQ(s.TrustServerCertificate, c.Trust);
  }
  // An empty password given is still a password given.
  EXPECT_TRUE(TRunnerConnectionString::Parse("Server=a;Password=").HasPassword);
}

TEST(RunnerConnectionString, RefusedWithTheReason) {
  // Each reason is a part of the message, not the whole of it. 0 and 65536 lie just outside the
  // port range. A port or instance named twice is refused only when the two differ.
  const std::pair<const char*, const char*> cases[] = {
      {"User ID=sa", "no Server"},
      {"Server=;User ID=sa", "no Server"},
      {"Server=\\SALES", "no host"},
      {"Server=db1;Colour=blue", "unknown keyword 'Colour'"},
      {"Server=db1;Port=0", "from 1 to 65535"},
      {"Server=db1;Port=65536", "from 1 to 65535"},
      {"Server=db1;Port=+14", "from 1 to 65535"},
      {"Server=db1,x", "from 1 to 65535"},
      {"Server=db1,1500;Port=1600", "names port 1500 and Port 1600"},
      {"Server=db1\\A;Instance=B", "names instance 'A' and Instance 'B'"},
      {"Server=db1;Encrypt=perhaps", "Encrypt takes yes or no"},
      {"Server=db1;Password='open", "no closing quote"},
      {"Server=db1;Password='x' y", "followed by more than ';'"},
      {"Server=db1;=x", "no keyword"},
  };
  for (const auto& [text, reason] : cases) {
    const std::string e = Refusal(text);
    EXPECT_NE(e.find(reason), std::string::npos) << text << " -> " << e;
  }
  // A password with an unquoted ';' splits; what follows is refused without being shown.
  const std::string e = Refusal("Server=db1;Password=abc;secretpart");
  // This check must stay beside the next one: an empty text, from a string that was accepted,
  // would also not contain "secretpart".
  EXPECT_NE(e.find("has no '='"), std::string::npos) << e;
  EXPECT_EQ(e.find("secretpart"), std::string::npos) << e;
}

TEST(RunnerConnectionString, AppliedToTheConnection) {
  struct Case {
    const char* Text;
    const char16_t* Server; // what the connection is given
    int32_t Port;
  } cases[] = {
      {"Server=db1", u"db1", 1433},
      {"Server=db1,1500", u"db1", 1500},
      {"Server=db1\\SALES", u"db1\\SALES", 1433},
      // An instance with a port of its own goes straight there, not through the Browser.
      {"Server=db1\\SALES;Port=1433", u"db1\\SALES,1433", 1433},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TMSSQLConnection conn;
    // Encrypt is given and TrustServerCertificate is not, so the two options end up different and
    // a mix-up between them would show.
    const TRunnerConnectionString s = TRunnerConnectionString::Parse(
        std::string(c.Text) + ";User ID=u;Password=p;Database=shop;Encrypt=yes");
    s.Apply(conn);
    EXPECT_EQ(StringToUtf8(conn.GetServer()), StringToUtf8(c.Server));
    // The port is 1433 both for "db1\SALES" alone and with Port=1433, so only the server text
    // above tells these two cases apart.
    EXPECT_EQ(conn.GetPort(), c.Port);
    EXPECT_EQ(StringToUtf8(conn.GetUsername()), "u");
    EXPECT_EQ(StringToUtf8(conn.GetPassword()), "p");
    EXPECT_EQ(StringToUtf8(conn.GetDatabase()), "shop");
    EXPECT_TRUE(conn.Options().Encrypt);
    EXPECT_FALSE(conn.Options().TrustServerCertificate);
  }
}
