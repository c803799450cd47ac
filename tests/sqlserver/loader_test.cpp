// The bulk loader's parts that need no server: the provider it accepts, the wide-text choice of
// a column, and its options by property.
#include <gtest/gtest.h>

#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/Tds7Loader.h"

using namespace lorq;

namespace {
// A connection that says it runs on another provider.
class TOtherProviderConnection : public TMSSQLConnection {
public:
  bool GetProp(int Prop, Variant& Value) const override {
    if (Prop != prProvider) return TMSSQLConnection::GetProp(Prop, Value);
    Value = Variant(static_cast<int32_t>(TMSProvider::prSQL));
    return true;
  }
};
} // namespace

TEST(TDS7Loader, OnlyTheDirectProvider) {
  TOtherProviderConnection c;
  TTDS7Loader l;
  l.SetConnection(&c);
  l.SetTableName(u"t");
  try {
    l.Prepare();
    ADD_FAILURE() << "another provider was taken";
  } catch (const EKqError& e) {
    EXPECT_EQ(StringToUtf8(e.Message()), "Only Direct supported");
  }
  // The direct one (and Auto, which is the direct one here) goes on to the table, which needs
  // a connection that is open.
  TMSSQLConnection direct;
  l.SetConnection(&direct);
  EXPECT_THROW(l.Prepare(), EKqError);
  try {
    l.Prepare();
  } catch (const EKqError& e) {
    EXPECT_NE(StringToUtf8(e.Message()), "Only Direct supported");
  }
}

TEST(TDS7Loader, WideColumnsTakeWideTypes) {
  struct Case {
    bool wide;
    uint16_t given, want;
  } cases[] = {
      {true, dtString, dtWideString},     {true, dtMemo, dtWideMemo},  {true, dtInt32, dtInt32},
      {true, dtWideString, dtWideString}, {false, dtString, dtString}, {false, dtMemo, dtMemo},
  };
  for (const auto& c : cases) {
    TMSLoaderColumn col;
    col.IsWide = c.wide;
    col.UpdateDataType(c.given);
    EXPECT_EQ(col.DataType, c.want) << c.wide << " " << c.given;
  }
}

TEST(TDS7Loader, OptionsByProperty) {
  TTDS7Loader l;
  for (int p : {prKeepIdentity, prKeepNulls, prCheckConstraints, prFireTrigger, prLockTable}) {
    Variant v;
    ASSERT_TRUE(l.GetProp(p, v)) << p;
    EXPECT_FALSE(v.AsBoolean()) << p;
    ASSERT_TRUE(l.SetProp(p, Variant(true))) << p;
    ASSERT_TRUE(l.GetProp(p, v)) << p;
    EXPECT_TRUE(v.AsBoolean()) << p;
  }
  EXPECT_TRUE(l.KeepIdentity && l.KeepNulls && l.CheckConstraints && l.FireTrigger && l.LockTable);
  ASSERT_TRUE(l.SetProp(prRowsPerBatch, Variant(int32_t(500))));
  ASSERT_TRUE(l.SetProp(prKilobytesPerBatch, Variant(int32_t(64))));
  EXPECT_EQ(l.RowsPerBatch, 500);
  EXPECT_EQ(l.KilobytesPerBatch, 64);
  Variant v;
  EXPECT_FALSE(l.SetProp(prCommandTimeout, Variant(int32_t(1))));
  EXPECT_FALSE(l.GetProp(prCommandTimeout, v));
}
