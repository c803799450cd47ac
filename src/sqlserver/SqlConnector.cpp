/*
 * Splits a typed host or instance text into a name and a port and writes both back through the
 * caller's references. The host text is walked lexeme by lexeme through four states, while the
 * instance text is cut at its first comma. The two share nothing and need no order of calls.
 */
#include "sqlserver/SqlConnector.h"

#include "common/lexer/SqlLexer.h"
#include "rtl/Strings.h"

namespace lorq {

void TSqlConnector::ParseHostString(String& Host, int32_t& Port) {
  TSQLParser p(Host);
  p.SetOmitBlank(true);
  p.SetOmitComment(true);
  p.SetUppered(false);
  enum { Start, AfterTcp, InHost, InPort } state = Start;
  String host;
  for (int code = p.GetNextToken(); code != lxEnd; code = p.GetNextToken()) {
    const String& lexem = p.Lexem();
    switch (state) {
    case Start:
      if (SameText(lexem, u"TCP")) {
        state = AfterTcp;
      } else if (code == lxIdent || code == lxNumber || code >= 100) { // keywords are names too
        host = lexem;
        state = InHost;
      } else {
        return; // "(local)", ".", ...: the text stays as it is
      }
      break;
    case AfterTcp:
      if (code != lxColon) return; // a host that is named "tcp"
      state = InHost;
      break;
    case InHost:
      // A name the lexer cuts into pieces, such as srv.local, is joined again here until the
      // comma.
      if (code == lxComma)
        state = InPort;
      else
        host += lexem;
      break;
    case InPort:
      if (code == lxNumber) {
        int32_t v = 0;
        // Without a valid number, Port keeps the caller's value.
        if (TryStrToInt(lexem, v)) Port = v;
      }
      break;
    }
  }
  if (state == InHost || state == InPort) Host = std::move(host);
}

void TSqlConnector::ParseInstanceString(String& Instance, int32_t& Port) {
  const size_t comma = Instance.find(u',');
  if (comma == String::npos) return;
  int32_t v = 0;
  Port = TryStrToInt(Trim(StringView(Instance).substr(comma + 1)), v) ? v : 0;
  Instance = Trim(StringView(Instance).substr(0, comma));
}

} // namespace lorq
