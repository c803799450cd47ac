// TMSParamDesc's conversions on assignment, its blob values, and the parameter-name helper.
#include <gtest/gtest.h>

#include "sqlserver/MSParamDesc.h"

using namespace lorq;

namespace {
// The type and direction go in before the caller assigns a value, because the conversion SetValue
// applies depends on both. Tests that need an output parameter pass the direction; the others get
// an input one.
std::unique_ptr<TMSParamDesc> Param(uint16_t type, TParamDirection dir = TParamDirection::pdInput) {
  auto p = std::make_unique<TMSParamDesc>();
  p->SetDataType(type);
  p->SetParamType(dir);
  return p;
}
} // namespace

// An integer assigned to a byte type becomes its bytes, highest first, at the full width of the
// variant: the 16-bit 258 is 0x0102 and gives {1, 2}, while the 64-bit -2 gives seven 255s and a
// 254. Dates drop the fraction toward zero, so -1.5 becomes -1 and not -2. Null and empty variants
// stay distinct and unconverted.
TEST(MSParamDesc, ValuesTakeTheFormOfTheirType) {
  struct Case {
    uint16_t type;
    TParamDirection dir;
    Variant in;
    Variant want;
  };
  const auto In = TParamDirection::pdInput;
  const auto Out = TParamDirection::pdOutput;
  const std::vector<Case> cases = {
      {dtBytes, In, Variant(int32_t(1)), Variant(TBytes{0, 0, 0, 1})},
      {dtVarBytes, In, Variant(int16_t(258)), Variant(TBytes{1, 2})},
      {dtVarBytes, In, Variant(uint8_t(255)), Variant(TBytes{255})},
      {dtBytes, In, Variant(int64_t(-2)), Variant(TBytes{255, 255, 255, 255, 255, 255, 255, 254})},
      {dtBytes, In, Variant(String(u"AB")), Variant(TBytes{'A', 'B'})},
      {dtBytes, In, Variant(TBytes{9}), Variant(TBytes{9})},
      {dtDate, In, Variant(12.9), Variant(int64_t(12))},
      {dtDate, In, Variant(-1.5), Variant(int64_t(-1))},
      {dtString, In, Variant(int32_t(42)), Variant(AnsiString("42"))},
      {dtWideString, In, Variant(int32_t(42)), Variant(String(u"42"))},
      {dtString, Out, Variant(int32_t(42)), Variant(int32_t(42))},    // output: unchanged
      {dtMemo, Out, Variant(String(u"m")), Variant(AnsiString("m"))}, // blob types always text
      {dtWideMemo, Out, Variant(AnsiString("w")), Variant(String(u"w"))},
      {dtInt32, In, Variant(int32_t(7)), Variant(int32_t(7))},
      {dtString, In, Variant::Null(), Variant::Null()},
      {dtString, In, Variant(), Variant()},
  };
  for (const auto& c : cases) {
    auto p = Param(c.type, c.dir);
    p->SetValue(c.in);
    EXPECT_EQ(p->GetItemValue(), c.want) << c.type;
  }
}

TEST(MSParamDesc, BlobValues) {
  auto pp = Param(dtWideMemo);
  TMSParamDesc& p = *pp;
  auto blob = TSharedRef<TMemoryBlob>::Adopt(new TMemoryBlob());
  blob->SetIsUnicode(true);
  p.SetBlob(blob.get());
  EXPECT_EQ(p.GetAsBlobRef(), blob.get());
  EXPECT_TRUE(p.GetNull()); // nothing written into the blob yet
  blob->SetAsWideString(u"caf\u00E9");
  EXPECT_FALSE(p.GetNull());
  EXPECT_EQ(p.GetValue(), Variant(String(u"caf\u00E9")));
  // Setting NULL clears the blob first.
  p.SetNull(true);
  // SetNull reaches through to the shared blob, so the test's own reference sees it emptied as
  // well.
  EXPECT_TRUE(blob->IsNull());
  EXPECT_TRUE(p.GetNull());
  // An 8-bit blob reads as 8-bit text.
  auto qq = Param(dtMemo);
  TMSParamDesc& q = *qq;
  auto b8 = TSharedRef<TMemoryBlob>::Adopt(new TMemoryBlob(TBytes{'x', 'y'}));
  q.SetBlob(b8.get());
  EXPECT_EQ(q.GetValue(), Variant(AnsiString("xy")));
  // One reference belongs to b8 and one to q, so the blob stays alive if either lets go first.
  EXPECT_EQ(b8->RefCount(), 2); // the descriptor holds its own reference
}

// At most one leading sign is removed, and the result is cut at 1000 characters: 1201 characters
// lose the sign, then 200 more.
TEST(MSParamDesc, NameWithoutDog) {
  EXPECT_EQ(GetParamNameWODog(u"@id"), u"id");
  EXPECT_EQ(GetParamNameWODog(u"id"), u"id");
  EXPECT_EQ(GetParamNameWODog(u"@"), u"");
  EXPECT_EQ(GetParamNameWODog(u""), u"");
  EXPECT_EQ(GetParamNameWODog(u"@@x"), u"@x");
  EXPECT_EQ(GetParamNameWODog(u"@" + String(1200, u'a')).size(), 1000u);
}
