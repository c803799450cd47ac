#include "tds/platform/QxAccess.h"

namespace lorq {

bool TSQLInfo::IsQuoted(StringView Name) const {
  return Name.size() >= 2 && Name.front() == LeftQuote() && Name.back() == RightQuote();
}

String TSQLInfo::UnQuote(StringView Name) const {
  Char close;
  if (Name.size() >= 2 && Name.front() == LeftQuote() && Name.back() == RightQuote())
    close = RightQuote();
  else if (Name.size() >= 2 && Name.front() == u'"' && Name.back() == u'"')
    close = u'"';
  else
    return String(Name);
  String r;
  StringView inner = Name.substr(1, Name.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    r += inner[i];
    if (inner[i] == close && i + 1 < inner.size() && inner[i + 1] == close) ++i;
  }
  return r;
}

void TSQLInfo::SplitObjectName(StringView Name, TSQLObjectInfo& Info) const {
  std::vector<String> parts(1);
  Char closing = 0;
  for (size_t i = 0; i < Name.size(); ++i) {
    Char c = Name[i];
    if (closing) {
      if (c == closing) {
        if (i + 1 < Name.size() && Name[i + 1] == closing) {
          parts.back() += c;
          ++i;
        } else {
          closing = 0;
        }
      }
      parts.back() += c;
      continue;
    }
    if (c == u'.') {
      parts.emplace_back();
      continue;
    }
    if (c == LeftQuote())
      closing = RightQuote();
    else if (c == u'"')
      closing = u'"';
    parts.back() += c;
  }
  Info = TSQLObjectInfo{};
  size_t n = parts.size();
  Info.Name = UnQuote(parts[n - 1]);
  if (n >= 2) Info.Schema = UnQuote(parts[n - 2]);
  if (n >= 3) Info.Catalog = UnQuote(parts[n - 3]);
}

String TSQLInfo::NamesFromList(const std::vector<String>& List, bool Normalize,
                               StringView Delimiter) const {
  String r;
  for (size_t i = 0; i < List.size(); ++i) {
    if (i > 0) r += Delimiter;
    r += Normalize ? UnQuote(List[i]) : List[i];
  }
  return r;
}

} // namespace lorq
