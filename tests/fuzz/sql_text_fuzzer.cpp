// Fuzzes the SQL lexer and the SQL text functions: every lexeme kept gives the text back, in
// memory and in stream mode with the same lines and columns; the text functions only return.
#include <cstdlib>

#include "common/lexer/SqlLexer.h"
#include "rtl/Encoding.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

using namespace lorq;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String sql = Utf8ToString(data, size);
  try {
    TSQLParser m(sql);
    const TBytes utf8 = StringToUtf8Bytes(sql);
    TBytesStream stream(utf8);
    TSQLParser s(&stream, &TEncoding::UTF8());
    for (TParser* p : {static_cast<TParser*>(&m), static_cast<TParser*>(&s)}) {
      p->SetOmitBlank(false);
      p->SetOmitComment(false);
      p->SetUppered(false);
      p->SetQuotedString(true);
    }
    String joined, lexeme, other;
    for (int code = m.GetNext(lexeme); code != lxEnd; code = m.GetNext(lexeme)) {
      if (s.GetNext(other) != code || other != lexeme) std::abort();
      if (s.CurrLine() != m.CurrLine() || s.CurrCol() != m.CurrCol()) std::abort();
      joined += lexeme;
    }
    if (s.GetNext(other) != lxEnd || joined != sql) std::abort();

    const TSQLParserClass pc = SQLParserClass();
    (void)_GetFrom(sql, pc, true, u"");
    (void)_GetWhere(sql, pc, false, u"");
    (void)_GetOrderBy(sql, pc);
    (void)_AddWhere(sql, u"x = 1", pc, false, u"");
    (void)_ReplaceWhere(sql, u"x = 1", pc, true, u"");
    (void)_SetWhere(sql, u"x = 1 -- c", pc, false);
    (void)_SetWhere(sql, u"", pc, true);
    (void)_SetOrderBy(sql, u"a;b", pc);
    (void)_SetOrderBy(sql, u"", pc);
  } catch (const EAssertionFailed&) {
    __builtin_trap(); // a broken invariant is a finding, not a refusal
  } catch (const Exception&) {
  }
  return 0;
}
