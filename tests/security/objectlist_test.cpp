#include <gtest/gtest.h>

#include "rtl/Exception.h"
#include "security/SecurityTest.h"
#include "security/VyNamedItemCollection.h"
#include "security/VyObjectList.h"

using namespace lorq;
using namespace lorq::test;

namespace {

int gAlive = 0; // live TValue objects, to see releases

class TValue : public TVyPersistent {
  LORQ_VY_CLASS(TValue)
  explicit TValue(int v = 0) : FValue(v) { ++gAlive; }
  ~TValue() override { --gAlive; }
  std::unique_ptr<TVyPersistent> Clone() const override {
    auto c = std::make_unique<TValue>();
    c->Assign(this);
    return c;
  }
  void Assign(const TVyPersistent* Source) override {
    const TValue& s = AssignSource<TValue>(Source);
    if (&s != this) FValue = s.FValue;
  }
  int FValue;
};

class TDerivedValue : public TValue {
  LORQ_VY_CLASS(TDerivedValue)
  using TValue::TValue;
};

class TOther : public TVyPersistent {
  LORQ_VY_CLASS(TOther)
  std::unique_ptr<TVyPersistent> Clone() const override { return std::make_unique<TOther>(); }
  void Assign(const TVyPersistent* Source) override { AssignSource<TOther>(Source); }
};

using TValueList = TVyObjectListOf<TValue>;

} // namespace

TEST(VyPersistent, AssignChecksTheSourceClass) {
  TValue a(1), b(2);
  b.Assign(&a);
  EXPECT_EQ(b.FValue, 1);
  b.Assign(&b);
  TDerivedValue d(7);
  b.Assign(&d); // a derived class is an instance too
  EXPECT_EQ(b.FValue, 7);
  TOther o;
  try {
    b.Assign(&o);
    FAIL();
  } catch (const EVyError& e) {
    EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seAssignError);
    EXPECT_EQ(e.Message(), u"Cannot assign a TOther to a TValue");
  }
  try {
    b.RaiseAssignError(nullptr);
  } catch (const EVyError& e) {
    EXPECT_EQ(e.Message(), u"Cannot assign a nil to a TValue");
  }
  EXPECT_EQ(b.FValue, 7);
}

TEST(VyObjectList, OwnsAndChecksItems) {
  gAlive = 0;
  {
    TValueList list;
    EXPECT_EQ(list.Add(std::make_unique<TValue>(1)), 0);
    EXPECT_EQ(list.Add(std::make_unique<TDerivedValue>(2)), 1);
    list.Insert(0, std::make_unique<TValue>(0));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(2)->FValue, 2);

    // A sibling class is refused, the list is unchanged and the caller keeps the object.
    std::unique_ptr<TVyPersistent> other = std::make_unique<TOther>();
    try {
      list.Add(std::move(other));
      FAIL();
    } catch (const EVyError& e) {
      EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seInvalidObjectClass);
      EXPECT_EQ(e.Message(), u"Invalid object class: TValue expected, TOther given");
    }
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(list.Count(), 3);
    ExpectVyError(TVyErrorCode::seInvalidObjectClass, [&] { list.Add(nullptr); });
    ExpectVyError(TVyErrorCode::seInvalidObjectClass,
                  [&] { list.SetItem(0, std::make_unique<TOther>()); });

    // Replacement, removal and deletion release the items they drop.
    list.SetItem(0, std::make_unique<TValue>(10));
    EXPECT_EQ(gAlive, 3);
    TValue* middle = list.Items(1);
    EXPECT_EQ(list.IndexOf(middle), 1);
    EXPECT_EQ(list.Remove(middle), 1);
    EXPECT_EQ(list.Remove(middle), -1);
    EXPECT_EQ(gAlive, 2);
    list.Delete(0);
    EXPECT_EQ(gAlive, 1);
    EXPECT_THROW(list.Items(1), ArgumentOutOfRangeException);
    EXPECT_THROW(list.Delete(-1), ArgumentOutOfRangeException);
    EXPECT_THROW(list.Insert(3, std::make_unique<TValue>()), ArgumentOutOfRangeException);
  }
  EXPECT_EQ(gAlive, 0); // the list released the rest
}

TEST(VyObjectList, AssignDeepCopies) {
  TValueList source, target;
  for (int i = 1; i <= 3; ++i)
    source.Add(std::make_unique<TValue>(i));
  target.Add(std::make_unique<TValue>(99));
  target.Assign(&source);
  ASSERT_EQ(target.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(target.Items(i)->FValue, i + 1);
    EXPECT_NE(target.Items(i), source.Items(i));
  }
  EXPECT_EQ(source.Count(), 3);
  TValue* first = source.Items(0);
  source.Assign(&source); // to itself: nothing released
  EXPECT_EQ(source.Items(0), first);
  ExpectVyError(TVyErrorCode::seInvalidInputArgs, [&] { target.Assign(nullptr); });
}

namespace {
class TName : public TVyNamedItem {
public:
  String GetName() const override { return FName; }
  void SetName(const String& Value) override {
    FName = Value;
    Changed();
  }

private:
  String FName;
};
} // namespace

TEST(VyObjectList, SwapExchangesItemsOfOneClassOnly) {
  TValueList a, b;
  a.Add(std::make_unique<TValue>(1));
  a.Add(std::make_unique<TValue>(2));
  b.Add(std::make_unique<TValue>(3));
  const TVyPersistent* first = a.Items(0);
  a.Swap(b);
  ASSERT_EQ(a.Count(), 1);
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(a.Items(0)->FValue, 3);
  EXPECT_EQ(b.Items(0), first); // the very objects, not copies
  EXPECT_EQ(b.Items(1)->FValue, 2);
  TVyObjectListOf<TOther> others;
  others.Add(std::make_unique<TOther>());
  try {
    a.Swap(others);
    FAIL();
  } catch (const EVyError& e) {
    EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seInvalidObjectClass);
  }
  EXPECT_EQ(a.Count(), 1);
  EXPECT_EQ(others.Count(), 1);
}

TEST(VyNamedItemCollection, TextAndNotifications) {
  TVyNamedItemCollection c(nullptr, [] { return std::make_unique<TName>(); });
  int changes = 0;
  c.OnChanged = [&](TVyNamedItemCollection* sender) {
    EXPECT_EQ(sender, &c);
    ++changes;
  };
  EXPECT_EQ(c.GetText(), u"");
  c.SetText(u"alpha,beta");
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c.Items(1)->Name(), u"beta");
  c.SetText(u"alpha,beta"); // unchanged: no notification
  EXPECT_EQ(changes, 1);
  c.SetText(u" gamma ,, delta\t,");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(c.GetText(), u"gamma,delta");
  c.Items(0)->SetName(u"g"); // an item change outside an update notifies
  EXPECT_EQ(changes, 3);

  TVyNamedItemCollection copy(nullptr, [] { return std::make_unique<TName>(); });
  copy.Assign(&c);
  EXPECT_EQ(copy.GetText(), u"g,delta");
  EXPECT_NE(copy.Items(0), c.Items(0));
  c.SetText(u"");
  EXPECT_EQ(c.Count(), 0);
}
