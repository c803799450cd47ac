#include "sqlserver/platform/KqScript.h"

#include "rtl/Strings.h"

namespace lorq {

void TKqScriptProcessor::ExecuteScript(const String& Script, const TExecuteStatement& Execute) {
  auto p = GetParserClass()(Script);
  p->SetOmitBlank(false);
  p->SetOmitComment(false);
  p->SetQuotedString(true);
  p->SetUppered(false);
  String text;
  bool hasCode = false; // the statement holds more than blanks and comments
  int type = 0;
  auto flush = [&] {
    String sql = Trim(text);
    if (hasCode && !sql.empty()) Execute(sql, type);
    text.clear();
    hasCode = false;
    type = 0;
    Reset();
  };
  Reset();
  String lexem;
  for (int code = p->GetNext(lexem); code != lxEnd; code = p->GetNext(lexem)) {
    bool omit = false;
    CheckLexem(code, type, omit);
    if (GetReady(code)) {
      flush();
      continue;
    }
    if (code != lxBlank && code != lxComment && lexem == FDelimiter && !IsSpecificSQL(type)) {
      flush();
      continue;
    }
    if (omit) continue;
    text += lexem;
    if (code != lxBlank && code != lxComment) hasCode = true;
  }
  flush();
}

std::vector<String> TKqScriptProcessor::Split(const String& Script) {
  std::vector<String> r;
  ExecuteScript(Script, [&](const String& SQL, int) { r.push_back(SQL); });
  return r;
}

} // namespace lorq
