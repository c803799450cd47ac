#pragma once
// TSQLInfo: the generic identifier rules the database families share; a family supplies its
// quote characters and overload separator.
#include <cstdint>
#include <vector>

#include "rtl/Types.h"

namespace lorq {

enum class TQxIsolationLevel : uint8_t {
  ilReadCommitted,
  ilReadUnCommitted,
  ilRepeatableRead,
  ilIsolated,
  ilSnapshot,
  ilCustom
};

struct TSQLObjectInfo {
  String Catalog;
  String Schema;
  String Name;
};

class TSQLInfo {
public:
  virtual ~TSQLInfo() = default;
  virtual Char LeftQuote() const { return u'"'; }
  virtual Char RightQuote() const { return u'"'; }
  virtual Char ProcedureOverloadSeparator() const { return u';'; }
  virtual bool IsQuoted(StringView Name) const;
  // The name without its quotes, doubled closing quotes made single.
  String UnQuote(StringView Name) const;
  // Splits "catalog.schema.name" at the dots outside quotes; each part is unquoted. A fourth
  // part in front (a linked server) is dropped.
  void SplitObjectName(StringView Name, TSQLObjectInfo& Info) const;
  // The names joined with Delimiter; with Normalize each is unquoted first.
  virtual String NamesFromList(const std::vector<String>& List, bool Normalize,
                               StringView Delimiter) const;
};

} // namespace lorq
