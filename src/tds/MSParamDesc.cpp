#include "tds/MSParamDesc.h"

#include "rtl/Exception.h"
#include "rtl/Format.h"

namespace lorq {

TGUID StrToGUID(StringView S) {
  size_t b = 0, e = S.size();
  while (b < e && S[b] <= u' ')
    ++b;
  while (e > b && S[e - 1] <= u' ')
    --e;
  String t(S.substr(b, e - b));
  if (t.size() >= 2) {
    if (t.front() != u'{') t.insert(t.begin(), u'{');
    if (t.back() != u'}') t.push_back(u'}');
  }
  TGUID g;
  if (t.size() != 38 || !TryStringToGUID(t, g))
    throw EConvertError(Format(u"'%s' is not a valid GUID value", t));
  return g;
}

} // namespace lorq
