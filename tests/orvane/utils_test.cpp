// The small helpers every part of the tool uses: file-name and number tests, the wrapper list's
// references and positions, tree-node data and the designer selection list.
#include <gtest/gtest.h>

#include "TestHost.h"
#include "orvane/VeskUtils.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

struct TWrapper : IVeskListedWrapper {
  explicit TWrapper(const void* c, uint64_t serial = 0) : C(c), Serial(serial) {}
  int Index() const override { return I; }
  void SetIndex(int i) override { I = i; }
  const void* Component() const override { return C; }
  uint64_t ComponentSerial() const override { return Serial; }
  const void* C;
  uint64_t Serial;
  int I = -1;
};

} // namespace

TEST(VeskUtils, IsProjectAndStrToInt) {
  const struct {
    const char16_t* Name;
    bool Project;
  } files[] = {{u"C:\\Src\\App.DPROJ", true},
               {u"app.dpr", true},
               {u"x.bdsproj", true},
               {u"pkg.Dpk", true},
               {u"unit.pas", false},
               {u"dproj", false},
               {u"C:\\a.dpr\\unit", false},
               {u"a.dprx", false},
               {u"", false}};
  for (const auto& f : files)
    EXPECT_EQ(TVeskUtils::IsProject(f.Name), f.Project) << StringToUtf8(f.Name);

  const struct {
    const char16_t* Text;
    int Value;
  } numbers[] = {{u"42", 42},        {u"-7", -7},   {u"", 99},
                 {u"4x", 99},        {u"True", 99}, {u"2147483647", 2147483647},
                 {u"2147483648", 99}};
  for (const auto& n : numbers)
    EXPECT_EQ(TVeskUtils::StrToInt(n.Text, 99), n.Value) << StringToUtf8(n.Text);
}

TEST(VeskUtils, ObjectListHoldsOneReferencePerItemAndKeepsPositions) {
  // Sorted by the components' serial numbers, not by where they are in memory (here the
  // reverse of the serial order).
  int components[4];
  TVeskObjectList list;
  std::vector<std::weak_ptr<TWrapper>> seen;
  for (int i : {2, 0, 3, 1}) {
    auto w = std::make_shared<TWrapper>(&components[i], 13 - i);
    seen.push_back(w);
    const int at = list.Count();
    EXPECT_EQ(list.Add(w), at);
    EXPECT_EQ(w->Index(), at);
  }
  list.Sort();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list.Get(i)->Component(), &components[3 - i]);
    EXPECT_EQ(list.Get(i)->Index(), i);
  }
  // Delete releases the item; the rest keep their numbers until a resync.
  list.Delete(1);
  EXPECT_TRUE(seen[0].expired()); // the wrapper of components[2]
  EXPECT_EQ(list.Get(1)->Index(), 2);
  list.ResyncIndex(1);
  EXPECT_EQ(list.Get(1)->Index(), 1);
  EXPECT_EQ(list.Get(2)->Index(), 2);
  EXPECT_THROW(list.Get(3), EAssertionFailed);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  for (auto& w : seen)
    EXPECT_TRUE(w.expired());
}

TEST(VeskUtils, NodeDataAndDesignerSelections) {
  auto model = std::make_shared<TWrapper>(nullptr);
  std::weak_ptr<TWrapper> watch = model;
  {
    std::unique_ptr<TNodeData> d = TVeskUtils::CreateNodeData(TNodeDataType::ndtField, model);
    model.reset();
    EXPECT_EQ(d->NodeType(), TNodeDataType::ndtField);
    EXPECT_FALSE(watch.expired()); // the node holds it
  }
  EXPECT_TRUE(watch.expired());

  struct TMapper : IVeskDesignObjects {
    void* PersistentToDesignObject(TPersistent* p) override {
      return reinterpret_cast<char*>(p) + 1;
    }
  } mapper;
  TPersistent a, b;
  TDesignerSelections s(&mapper), other(&mapper);
  EXPECT_EQ(s.Add(&a), 0);
  EXPECT_EQ(s.Add(&b), 1);
  other.Add(&a);
  other.Add(&b);
  EXPECT_TRUE(s.Equals(&s));
  EXPECT_FALSE(s.Equals(&other)); // the same items do not make the same list
  EXPECT_EQ(s.Get(1), &b);
  EXPECT_EQ(s.GetDesignObject(0), reinterpret_cast<char*>(&a) + 1);
  EXPECT_EQ(TDesignerSelections().Add(&a), 0);
}

TEST(VeskUtils, ShowHelpTakesTheFirstProductWhoseHelpIsInstalled) {
  test::TTestHost host;
  struct THelp : IVeskHelpService {
    void ShowHelp(StringView ns, StringView topic) override {
      Calls.push_back(StringToUtf8(ns) + " " + StringToUtf8(topic));
    }
    std::vector<std::string> Calls;
  } help;
  // Nothing registered: the help service is still asked, for an empty product.
  TVeskUtils::ShowHelp(help, 7);
  // Keswa is registered but has no help file; Tamri has, without a trailing delimiter; Lorq has
  // too, but comes later.
  auto add = [&](const char16_t* product, const std::string& folder, bool withHelp) {
    std::filesystem::create_directories(host.Path(folder + "/Doc"));
    if (withHelp) host.Write(folder + "/Doc/" + StringToUtf8(product) + ".hxs", "help");
    host.Registry.Values[u"Software\\Halvor\\" + String(product) + u"|InstallDirD26"] =
        host.UPath(folder);
  };
  add(u"Keswa", "keswa", false);
  add(u"Lorq", "lorq/", true);
  TVeskUtils::ShowHelp(help, 0);
  add(u"Tamri", "tamri", true);
  host.Registry.Values[u"Software\\Halvor\\Bivo|InstallDirD25"] = host.UPath("lorq/");
  TVeskUtils::ShowHelp(help, 0);
  EXPECT_EQ(help.Calls, (std::vector<std::string>{"Halvor. /Work_Orvane.htm",
                                                  "Halvor.Lorq Lorq/Work_Orvane.htm",
                                                  "Halvor.Tamri Tamri/Work_Orvane.htm"}));
}
