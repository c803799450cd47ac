/*
 * Turns personality values and field-type ordinals into their names, with an assertion against
 * values outside the known ones.
 */
#include "orvane/VeskConst.h"

#include <vector>

#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

StringView PersonalityName(TPersonality p) {
  switch (p) {
  case TPersonality::prVCL:
    return u"prVCL";
  case TPersonality::prCLR:
    return u"prCLR";
  case TPersonality::prCLX:
    return u"prCLX";
  }
  LORQ_ASSERT(!"unknown personality");
  return {};
}

StringView FieldTypeName(int ordinal) {
  // The IDE's own names, held as this tool's strings.
  static const std::vector<String> names = [] {
    std::vector<String> v;
    for (int i = 0; i < kFieldTypeCount; ++i)
      v.push_back(Utf8ToString(FieldTypeName(static_cast<TFieldType>(i))));
    return v;
  }();
  LORQ_ASSERT(ordinal >= 0 && ordinal < kFieldTypeCount);
  // The view points into the static table and so outlives the call; the range check comes first
  // because a negative ordinal would become a huge index.
  return names[static_cast<size_t>(ordinal)];
}

} // namespace lorq
