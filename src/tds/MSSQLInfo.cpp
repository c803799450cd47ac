#include "tds/MSSQLInfo.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

bool TMSSQLInfo::IsQuoted(StringView Name) const {
  if (Name.size() < 2) return false;
  if (Name.front() == LeftQuote() && Name.back() == RightQuote()) return true;
  return Name.front() == u'"' && Name.back() == u'"';
}

bool TMSSQLInfo::IsReservedWord(StringView Name) {
  // The reserved keywords of Transact-SQL.
  static const char16_t* const list[] = {u"ADD",
                                         u"ALL",
                                         u"ALTER",
                                         u"AND",
                                         u"ANY",
                                         u"AS",
                                         u"ASC",
                                         u"AUTHORIZATION",
                                         u"BACKUP",
                                         u"BEGIN",
                                         u"BETWEEN",
                                         u"BREAK",
                                         u"BROWSE",
                                         u"BULK",
                                         u"BY",
                                         u"CASCADE",
                                         u"CASE",
                                         u"CHECK",
                                         u"CHECKPOINT",
                                         u"CLOSE",
                                         u"CLUSTERED",
                                         u"COALESCE",
                                         u"COLLATE",
                                         u"COLUMN",
                                         u"COMMIT",
                                         u"COMPUTE",
                                         u"CONSTRAINT",
                                         u"CONTAINS",
                                         u"CONTAINSTABLE",
                                         u"CONTINUE",
                                         u"CONVERT",
                                         u"CREATE",
                                         u"CROSS",
                                         u"CURRENT",
                                         u"CURRENT_DATE",
                                         u"CURRENT_TIME",
                                         u"CURRENT_TIMESTAMP",
                                         u"CURRENT_USER",
                                         u"CURSOR",
                                         u"DATABASE",
                                         u"DBCC",
                                         u"DEALLOCATE",
                                         u"DECLARE",
                                         u"DEFAULT",
                                         u"DELETE",
                                         u"DENY",
                                         u"DESC",
                                         u"DISK",
                                         u"DISTINCT",
                                         u"DISTRIBUTED",
                                         u"DOUBLE",
                                         u"DROP",
                                         u"DUMP",
                                         u"ELSE",
                                         u"END",
                                         u"ERRLVL",
                                         u"ESCAPE",
                                         u"EXCEPT",
                                         u"EXEC",
                                         u"EXECUTE",
                                         u"EXISTS",
                                         u"EXIT",
                                         u"EXTERNAL",
                                         u"FETCH",
                                         u"FILE",
                                         u"FILLFACTOR",
                                         u"FOR",
                                         u"FOREIGN",
                                         u"FREETEXT",
                                         u"FREETEXTTABLE",
                                         u"FROM",
                                         u"FULL",
                                         u"FUNCTION",
                                         u"GOTO",
                                         u"GRANT",
                                         u"GROUP",
                                         u"HAVING",
                                         u"HOLDLOCK",
                                         u"IDENTITY",
                                         u"IDENTITY_INSERT",
                                         u"IDENTITYCOL",
                                         u"IF",
                                         u"IN",
                                         u"INDEX",
                                         u"INNER",
                                         u"INSERT",
                                         u"INTERSECT",
                                         u"INTO",
                                         u"IS",
                                         u"JOIN",
                                         u"KEY",
                                         u"KILL",
                                         u"LEFT",
                                         u"LIKE",
                                         u"LINENO",
                                         u"LOAD",
                                         u"MERGE",
                                         u"NATIONAL",
                                         u"NOCHECK",
                                         u"NONCLUSTERED",
                                         u"NOT",
                                         u"NULL",
                                         u"NULLIF",
                                         u"OF",
                                         u"OFF",
                                         u"OFFSETS",
                                         u"ON",
                                         u"OPEN",
                                         u"OPENDATASOURCE",
                                         u"OPENQUERY",
                                         u"OPENROWSET",
                                         u"OPENXML",
                                         u"OPTION",
                                         u"OR",
                                         u"ORDER",
                                         u"OUTER",
                                         u"OVER",
                                         u"PERCENT",
                                         u"PIVOT",
                                         u"PLAN",
                                         u"PRECISION",
                                         u"PRIMARY",
                                         u"PRINT",
                                         u"PROC",
                                         u"PROCEDURE",
                                         u"PUBLIC",
                                         u"RAISERROR",
                                         u"READ",
                                         u"READTEXT",
                                         u"RECONFIGURE",
                                         u"REFERENCES",
                                         u"REPLICATION",
                                         u"RESTORE",
                                         u"RESTRICT",
                                         u"RETURN",
                                         u"REVERT",
                                         u"REVOKE",
                                         u"RIGHT",
                                         u"ROLLBACK",
                                         u"ROWCOUNT",
                                         u"ROWGUIDCOL",
                                         u"RULE",
                                         u"SAVE",
                                         u"SCHEMA",
                                         u"SECURITYAUDIT",
                                         u"SELECT",
                                         u"SEMANTICKEYPHRASETABLE",
                                         u"SEMANTICSIMILARITYDETAILSTABLE",
                                         u"SEMANTICSIMILARITYTABLE",
                                         u"SESSION_USER",
                                         u"SET",
                                         u"SETUSER",
                                         u"SHUTDOWN",
                                         u"SOME",
                                         u"STATISTICS",
                                         u"SYSTEM_USER",
                                         u"TABLE",
                                         u"TABLESAMPLE",
                                         u"TEXTSIZE",
                                         u"THEN",
                                         u"TO",
                                         u"TOP",
                                         u"TRAN",
                                         u"TRANSACTION",
                                         u"TRIGGER",
                                         u"TRUNCATE",
                                         u"TRY_CONVERT",
                                         u"TSEQUAL",
                                         u"UNION",
                                         u"UNIQUE",
                                         u"UNPIVOT",
                                         u"UPDATE",
                                         u"UPDATETEXT",
                                         u"USE",
                                         u"USER",
                                         u"VALUES",
                                         u"VARYING",
                                         u"VIEW",
                                         u"WAITFOR",
                                         u"WHEN",
                                         u"WHERE",
                                         u"WHILE",
                                         u"WITH",
                                         u"WITHIN GROUP",
                                         u"WRITETEXT"};
  static const std::vector<StringView> words = [] {
    std::vector<StringView> w(std::begin(list), std::end(list));
    std::sort(w.begin(), w.end());
    return w;
  }();
  String up = UpperCase(Name);
  return std::binary_search(words.begin(), words.end(), StringView(up));
}

static bool IsIdentStart(Char c) {
  return c == u'_' || c == u'@' || c == u'#' || (c >= u'a' && c <= u'z') ||
         (c >= u'A' && c <= u'Z') || (c >= 0x80 && std::iswalpha(static_cast<wint_t>(c)));
}

static bool IsIdentPart(Char c) {
  return IsIdentStart(c) || c == u'$' || (c >= u'0' && c <= u'9') ||
         (c >= 0x80 && std::iswalnum(static_cast<wint_t>(c)));
}

String TMSSQLInfo::QuoteName(StringView Name) const {
  // Always brackets, with "]" doubled: a name in double quotes would turn into a string
  // literal on a session with QUOTED_IDENTIFIER OFF. What no identifier can hold (a NUL, more
  // than the 128 characters of sysname) is refused rather than written into a statement.
  if (Name.size() > 128 || Name.find(Char(0)) != StringView::npos)
    throw EConvertError(u"The name cannot be used as an identifier");
  bool plain = !Name.empty() && IsIdentStart(Name[0]) &&
               std::all_of(Name.begin(), Name.end(), IsIdentPart) && !IsReservedWord(Name);
  if (Name.empty() || plain) return String(Name);
  String r(1, LeftQuote());
  for (Char c : Name) {
    r += c;
    if (c == RightQuote()) r += c;
  }
  r += RightQuote();
  return r;
}

void TMSSQLInfo::SplitObjectName(StringView Name, String& DataBase, String& Schema,
                                 String& ObjName) const {
  TSQLObjectInfo info;
  TSQLInfo::SplitObjectName(Name, info);
  DataBase = info.Catalog;
  Schema = info.Schema;
  ObjName = info.Name;
}

String TMSSQLInfo::NamesFromList(const std::vector<String>& List, bool Normalize,
                                 StringView) const {
  return TSQLInfo::NamesFromList(List, Normalize, u",");
}

const TMSSQLInfo& MSSQLInfo() {
  static const TMSSQLInfo info;
  return info;
}

} // namespace lorq
