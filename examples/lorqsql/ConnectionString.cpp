/*
 * Turns the runner's connection string into a struct, and that struct into settings on a
 * connection. Parse has Pairs cut the text into keyword and value, sorts each pair into a field by
 * its normalized keyword, then takes the server text apart and reconciles it with Port and
 * Instance. Apply puts host, instance and port together again in the form the connection takes.
 * Bad input leaves through Refuse as ERunnerUsage, so a returned struct has a host and a port that
 * is 0 or in range.
 */
#include "ConnectionString.h"

#include <cctype>
#include <vector>

#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"

namespace lorq {

// Written through a volatile pointer because the compiler could otherwise drop stores to a buffer
// that is cleared right after. The zeros must come before clear(), which sets the size the loop
// runs on to 0.
void WipeText(std::string& S) {
  volatile char* p = S.data();
  for (size_t i = 0; i < S.size(); ++i)
    p[i] = 0;
  S.clear();
}

namespace {

// Being noreturn, it lets BoolOf end on a call to it without a return value.
[[noreturn]] void Refuse(const std::string& What) {
  throw ERunnerUsage(Utf8ToString("connection string: " + What));
}

// The casts to unsigned char matter: isspace is undefined for negative values, which the bytes of
// UTF-8 text can be where char is signed. A text of blanks alone gives an empty string.
std::string Trimmed(const std::string& S) {
  size_t b = 0, e = S.size();
  while (b < e && std::isspace(static_cast<unsigned char>(S[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(S[e - 1])))
    --e;
  return S.substr(b, e - b);
}

// The keyword as compared: lower case, blanks left out.
std::string KeyOf(const std::string& S) {
  std::string k;
  for (char c : S)
    if (!std::isspace(static_cast<unsigned char>(c)))
      k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

// The value is compared as a keyword is, so "Yes" and " TRUE " both count. Other spellings, "1"
// among them, are refused rather than read as false.
bool BoolOf(const std::string& Key, const std::string& Value) {
  const std::string v = KeyOf(Value);
  if (v == "true" || v == "yes" || v == "mandatory") return true;
  if (v == "false" || v == "no" || v == "optional") return false;
  Refuse(Key + " takes yes or no, not '" + Value + "'");
}

int PortOf(const std::string& Value) {
  int32_t port = 0;
  // The digit test comes before the conversion, so "-1", "+80" and an empty value are refused
  // whatever the converter accepts. As 0 is refused too, Parse can use 0 for "no port given".
  if (Value.empty() || !std::isdigit(static_cast<unsigned char>(Value[0])) ||
      !TryStrToInt(Utf8ToString(Value), port) || port < 1 || port > 65535)
    Refuse("the port must be a number from 1 to 65535, not '" + Value + "'");
  return port;
}

struct TPair {
  std::string Key;   // as written, for messages
  std::string Value; // unquoted
};

// Splits the text into its pairs.
std::vector<TPair> Pairs(const std::string& Text) {
  std::vector<TPair> r;
  size_t i = 0;
  while (i < Text.size()) {
    // Whichever of '=' and ';' comes first decides: a ';' or the end of the text means a piece
    // without a value. Blank pieces are skipped, so "a=1;;b=2;" is fine. In "Password=ab;cd" the
    // piece "cd" is reported as the part at character 13.
    const size_t eq = Text.find_first_of("=;", i);
    if (eq == std::string::npos || Text[eq] == ';') {
      const std::string piece = Trimmed(Text.substr(i, eq == std::string::npos ? eq : eq - i));
      // Not quoted back: an unquoted password holding ';' would show in the message.
      if (!piece.empty())
        Refuse("the part at character " + std::to_string(i + 1) + " has no '=' and value");
      i = eq == std::string::npos ? Text.size() : eq + 1;
      continue;
    }
    TPair p;
    p.Key = Trimmed(Text.substr(i, eq - i));
    if (p.Key.empty()) Refuse("a value has no keyword before its '='");
    size_t j = eq + 1;
    while (j < Text.size() && std::isspace(static_cast<unsigned char>(Text[j])))
      ++j;
    if (j < Text.size() && (Text[j] == '"' || Text[j] == '\'')) {
      const char q = Text[j++];
      for (;;) {
        if (j >= Text.size()) Refuse("the value of " + p.Key + " has no closing quote");
        // Inside quotes a doubled quote stands for one and a single one ends the value: "a;""b" in
        // double quotes gives a;"b. The other kind of quote and ';' are ordinary characters here.
        if (Text[j] == q) {
          if (j + 1 < Text.size() && Text[j + 1] == q) {
            p.Value += q;
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        p.Value += Text[j++];
      }
      while (j < Text.size() && std::isspace(static_cast<unsigned char>(Text[j])))
        ++j;
      if (j < Text.size() && Text[j] != ';')
        Refuse("the quoted value of " + p.Key + " is followed by more than ';'");
    } else {
      // An unquoted value runs to the next ';', so further '=' signs belong to it: "Password=a=b"
      // gives a=b.
      const size_t end = Text.find(';', j);
      p.Value = Trimmed(Text.substr(j, end == std::string::npos ? end : end - j));
      j = end == std::string::npos ? Text.size() : end;
    }
    r.push_back(std::move(p));
    // j stands on the ';' or at the end of the text; stepping over the ';' makes the next round
    // start at a keyword.
    i = j < Text.size() ? j + 1 : j;
  }
  return r;
}

} // namespace

TRunnerConnectionString TRunnerConnectionString::Parse(const std::string& Text) {
  TRunnerConnectionString r;
  std::string server;
  std::string instance;
  int port = 0;
  bool haveServer = false;
  std::vector<TPair> pairs = Pairs(Text);
  for (TPair& p : pairs) {
    const std::string k = KeyOf(p.Key);
    if (k == "server" || k == "datasource" || k == "address" || k == "addr") {
      server = p.Value;
      haveServer = true;
    } else if (k == "instance") {
      instance = p.Value;
    } else if (k == "port") {
      port = PortOf(p.Value);
    } else if (k == "userid" || k == "uid" || k == "user") {
      r.User = p.Value;
    } else if (k == "password" || k == "pwd") {
      r.Password = p.Value;
      r.HasPassword = true;
      // The struct holds the password now, so the pair's copy is wiped at once instead of staying
      // in the vector until Parse returns.
      WipeText(p.Value);
    } else if (k == "database" || k == "initialcatalog") {
      r.Database = p.Value;
    } else if (k == "encrypt") {
      r.Encrypt = BoolOf(p.Key, p.Value);
    } else if (k == "trustservercertificate") {
      r.TrustServerCertificate = BoolOf(p.Key, p.Value);
    } else {
      // Names the keyword only; a misspelled password keyword must not bring its value into the
      // message.
      Refuse("unknown keyword '" + p.Key + "'");
    }
  }
  if (!haveServer || Trimmed(server).empty()) Refuse("no Server");

  // The server text: [tcp:]host[\instance][,port].
  std::string s = Trimmed(server);
  if (s.size() >= 4 && KeyOf(s.substr(0, 4)) == "tcp:") s = s.substr(4);
  // The port is cut off before the instance is looked for, since it stands last:
  // "tcp:db1\INST,1500" becomes "db1\INST" with port 1500, then host db1 and instance INST.
  const size_t comma = s.find(',');
  if (comma != std::string::npos) {
    const int inText = PortOf(Trimmed(s.substr(comma + 1)));
    // A port given in both places is accepted when the two agree; otherwise neither wins and the
    // string is refused.
    if (port != 0 && port != inText)
      Refuse("the server text names port " + std::to_string(inText) + " and Port " +
             std::to_string(port));
    port = inText;
    s = Trimmed(s.substr(0, comma));
  }
  const size_t slash = s.find('\\');
  if (slash != std::string::npos) {
    const std::string inText = Trimmed(s.substr(slash + 1));
    // Instance names are compared without regard to case or blanks; when they match, the spelling
    // in the server text is kept.
    if (!instance.empty() && KeyOf(instance) != KeyOf(inText))
      Refuse("the server text names instance '" + inText + "' and Instance '" + instance + "'");
    instance = inText;
    s = Trimmed(s.substr(0, slash));
  }
  if (s.empty()) Refuse("the server text has no host");
  r.Host = s;
  r.Instance = Trimmed(instance);
  r.Port = port;
  return r;
}

void TRunnerConnectionString::Apply(TMSSQLConnection& Connection) const {
  // With an instance, a port of its own is given as "instance,port" so that the connector
  // goes there directly instead of asking the Browser.
  std::string server = Host;
  if (!Instance.empty()) {
    server += "\\" + Instance;
    if (Port != 0) server += "," + std::to_string(Port);
  } else if (Port != 0) {
    // Reached only without an instance. When Port is 0, SetPort is not called and the connection
    // keeps the port it has.
    Connection.SetPort(Port);
  }
  Connection.SetServer(Utf8ToString(server));
  Connection.SetUsername(Utf8ToString(User));
  Connection.SetPassword(Utf8ToString(Password));
  // Without a database in the string the connection's own setting is left alone.
  if (!Database.empty()) Connection.SetDatabase(Utf8ToString(Database));
  Connection.SetProp(prEncrypt, Variant(Encrypt));
  Connection.SetProp(prTrustServerCertificate, Variant(TrustServerCertificate));
}

} // namespace lorq
