#pragma once
// TMSMapRules: the rules that map server column types to other field types. A rule names a
// server data type with an optional length and scale range and the data type the field takes;
// without rules every column keeps the type the server describes.
#include <cstdint>
#include <vector>

namespace lorq {

struct TMapRule {
  uint16_t DBType = 0;
  int32_t MinLength = -1, MaxLength = -1; // -1: any
  int32_t MinScale = -1, MaxScale = -1;
  uint16_t FieldType = 0;
};

class TMSMapRules {
public:
  virtual ~TMSMapRules() = default;
  void AddRule(const TMapRule& Rule) { FRules.push_back(Rule); }
  void Clear() { FRules.clear(); }
  int Count() const { return static_cast<int>(FRules.size()); }
  // The first matching rule's field type, or DataType when no rule matches.
  uint16_t MapDataType(uint16_t DataType, int32_t Length, int32_t Scale) const {
    for (const TMapRule& r : FRules) {
      auto in = [](int32_t v, int32_t lo, int32_t hi) {
        return (lo < 0 || v >= lo) && (hi < 0 || v <= hi);
      };
      if (r.DBType == DataType && in(Length, r.MinLength, r.MaxLength) &&
          in(Scale, r.MinScale, r.MaxScale))
        return r.FieldType;
    }
    return DataType;
  }

private:
  std::vector<TMapRule> FRules;
};

} // namespace lorq
