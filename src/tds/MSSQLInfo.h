#pragma once
// TMSSQLInfo: SQL Server's identifier quoting and multi-part name splitting, one process-wide
// instance. It lives in the TDS layer because the engine quotes the table names the server
// reports; the SQL Server classes use the same instance from here.
#include "tds/platform/QxAccess.h"

namespace lorq {

class TMSSQLInfo : public TSQLInfo {
public:
  Char LeftQuote() const override { return u'['; }
  Char RightQuote() const override { return u']'; }
  Char ProcedureOverloadSeparator() const override { return u';'; }
  bool IsQuoted(StringView Name) const override;
  String NamesFromList(const std::vector<String>& List, bool Normalize,
                       StringView Delimiter) const override;
  // A name that is not a plain identifier comes back in brackets ("]" doubled) so that it
  // cannot change the statement it is put into; a name no identifier can hold raises
  // EConvertError.
  String QuoteName(StringView Name) const;
  void SplitObjectName(StringView Name, String& DataBase, String& Schema, String& ObjName) const;
  // Whether the name is one of the server's reserved keywords (any letter case).
  static bool IsReservedWord(StringView Name);
};

const TMSSQLInfo& MSSQLInfo();

} // namespace lorq
