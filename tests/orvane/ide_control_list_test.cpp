// The palette's data-aware controls: each kind sorted into its list (the IDE's own, third-party
// grids and edits with a data binding, the family's non-visual components), what is left out
// (components of no design package, other classes, FireMonkey's), icons reduced to 16 x 16, the
// class groups of VCL and FireMonkey projects, and a failing walk that cleans up after itself.
#include <gtest/gtest.h>

#include "ModelTestKit.h"
#include "orvane/IdeControlList.h"

using namespace lorq;
using namespace lorq::test;

namespace {

const char* const kVclProject = "program Project1;\r\nuses\r\n  Forms;\r\nbegin\r\nend.\r\n";
const char* const kFmxProject =
    "program Project2;\r\nuses\r\n  System.StartUpCopy,\r\n  FMX.Forms;\r\nbegin\r\nend.\r\n";

// Classes of other vendors and of FireMonkey, registered once for the process.
void RegisterThirdPartyClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  auto& r = TClassRegistry::Instance();
  using K = TTypeKind;
  // A grid with a data source only; an edit bound through a DataBinding object; a label whose
  // DataField is a wide string and whose source is a TDataSource.
  r.Register("TwwDBGrid", "TWinControl", {{"DataSource", K::tkClass, "TDataSource"}});
  r.Register("TcxDBTextEdit", "TWinControl", {{"DataBinding", K::tkClass, "TcxDBEditDataBinding"}});
  r.Register("TJvDBLabel", "TGraphicControl",
             {{"DataField", K::tkWString, ""}, {"DataSource", K::tkClass, "TDataSource"}});
  // A DataField that is not text does not make a field control.
  r.Register("TOddDBGauge", "TGraphicControl",
             {{"DataField", K::tkInteger, ""}, {"DataSource", K::tkClass, "TDataSource"}});
  // FireMonkey's controls live in their own class group and do not derive from the VCL's.
  r.Register("TFmxObject", "TComponent", {});
  r.SetClassGroup("TFmxObject", "FMX");
  r.Register("TFmxStringGrid", "TFmxObject", {{"DataSource", K::tkClass, "TDataSource"}});
  // A VCL grid seen only while the VCL's group is active.
  r.Register("TAdvDBGrid", "TWinControl", {{"DataSource", K::tkClass, "TDataSource"}});
}

// A 24 x 24 icon: a red square on magenta, magenta in the corner.
TBitmap LargeIcon() {
  TBitmap b(24, 24, 0xFF00FF);
  for (int y = 4; y < 20; ++y)
    for (int x = 4; x < 20; ++x)
      b.SetPixel(x, y, 0x0000FF);
  return b;
}

std::vector<std::string> Names(TIDEControlList& list, bool fields) {
  std::vector<std::string> names;
  const int n = fields ? list.GetFieldCtrlCount() : list.GetDataSetCtrlCount();
  for (int i = 0; i < n; ++i)
    names.push_back(
        StringToUtf8((fields ? list.GetFieldCtrl(i) : list.GetDataSetCtrl(i))->GetControlName()));
  return names;
}

class IdeControlList : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterThirdPartyClasses();
    testfiles::Spit(Host.Path("Project1.dpr"), kVclProject);
    testfiles::Spit(Host.Path("Project2.dpr"), kFmxProject);
    Ide = TIdeHost::Install();
    TIdePalette& p = Ide->Palette();
    const TBitmap large = LargeIcon();
    const TBitmap small(16, 16, 0x00FF00);
    p.AddComponent(u"Data Controls", u"TDBGrid", u"dcldb260.bpl", &large);
    p.AddComponent(u"Data Controls", u"TDBNavigator", u"dcldb260.bpl");
    p.AddComponent(u"Data Controls", u"TDBEdit", u"dcldb260.bpl", &small);
    p.AddComponent(u"Data Controls", u"TDBText", u"DCLDB260.BPL");
    p.AddComponent(u"Standard", u"TButton", u"dclstd260.bpl");
    p.AddComponent(u"Standard", u"TDBMemo", u"the IDE itself"); // no design package
    p.AddComponent(u"Standard", u"", u"");
    p.AddComponent(u"Halvor SQL Server", u"TMSQuery", u"dclqx260.bpl");
    p.AddComponent(u"Halvor SQL Server", u"TMSSQL", u"dclqx260.bpl");
    p.AddComponent(u"Halvor SQL Server", u"TMSScript", u"dclqx260.bpl");
    p.AddComponent(u"DevExpress", u"TcxGrid", u"dclcxGrid.bpl");
    p.AddComponent(u"DevExpress", u"TcxDBTextEdit", u"dclcxEditors.bpl");
    p.AddComponent(u"Others", u"TwwDBGrid", u"ip4000.bpl");
    p.AddComponent(u"Others", u"TJvDBLabel", u"JvDB.bpl");
    p.AddComponent(u"Others", u"TOddDBGauge", u"odd.bpl");
    p.AddComponent(u"FireMonkey", u"TFmxStringGrid", u"dclfmxstd260.bpl");
    p.AddComponent(u"Others", u"TNotRegistered", u"gone.bpl");
  }
  void TearDown() override {
    ActivateClassGroup("TControl");
    TIdeHost::Uninstall();
    Ide = {};
  }
  TTestHost Host;
  TIntf<TIdeHost> Ide;
};

} // namespace

TEST_F(IdeControlList, ThePaletteSortedByKind) {
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  TIDEControlList list;
  EXPECT_FALSE(list.IsLoaded());
  list.Load();
  EXPECT_TRUE(list.IsLoaded());
  EXPECT_EQ(Names(list, false), (std::vector<std::string>{"TDBGrid", "TDBNavigator", "TcxGrid",
                                                          "TwwDBGrid", "TOddDBGauge"}));
  EXPECT_EQ(Names(list, true),
            (std::vector<std::string>{"TDBEdit", "TDBText", "TcxDBTextEdit", "TJvDBLabel"}));
  ASSERT_EQ(list.GetComponentCount(), 2);
  EXPECT_EQ(list.GetComponent(0)->GetControlName(), u"TMSSQL");
  EXPECT_EQ(list.GetComponent(1)->GetControlName(), u"TMSScript");
  EXPECT_EQ(list.GetDataSetCtrl(0)->GetPackageName(), u"dcldb260.bpl");
  EXPECT_THROW(list.GetFieldCtrl(4), EListError);
  // The walk's brackets, in order, and no notifier left behind.
  EXPECT_EQ(Ide->Palette().Calls(),
            (std::vector<std::string>{"BeginUpdate", "EndUpdate", "PurgeCache"}));
  EXPECT_EQ(Ide->Palette().NotifierCount(), 0);
  // Loading again starts from empty lists.
  list.Load();
  EXPECT_EQ(list.GetDataSetCtrlCount(), 5);
  list.Clear();
  EXPECT_EQ(list.GetFieldCtrlCount(), 0);
}

TEST_F(IdeControlList, ClassificationTable) {
  const struct {
    const char16_t* Class;
    TControlType Type;
  } cases[] = {
      {u"TDBGrid", TControlType::ctDataSet},         {u"TDBCtrlGrid", TControlType::ctDataSet},
      {u"TDBLookupComboBox", TControlType::ctField}, {u"TDBCheckBox", TControlType::ctField},
      {u"tcxgrid", TControlType::ctDataSet}, // whether or not registered
      {u"TcxDBTextEdit", TControlType::ctField},     {u"TJvDBLabel", TControlType::ctField},
      {u"TOddDBGauge", TControlType::ctDataSet},     {u"TMSSQL", TControlType::ctComponent},
      {u"TMSScript", TControlType::ctComponent},     {u"TMSQuery", TControlType::ctOther},
      {u"TButton", TControlType::ctOther},           {u"TDataSource", TControlType::ctOther},
      {u"TFmxStringGrid", TControlType::ctOther},    {u"TNoSuchClass", TControlType::ctOther},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TIDEControlList::GetControlType(c.Class), c.Type) << StringToUtf8(c.Class);
}

TEST_F(IdeControlList, TheVclGroupIsActivatedForAVclProjectOnly) {
  // An FMX designer was the last one active: VCL classes are not found by name.
  ActivateClassGroup("TFmxObject");
  ASSERT_EQ(GetClass("TAdvDBGrid"), nullptr);
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project2.dpr"), true));
  EXPECT_EQ(Ide->GetActiveProject()->FrameworkType(), u"FMX");
  EXPECT_EQ(TIDEControlList::GetControlType(u"TAdvDBGrid"), TControlType::ctOther);
  EXPECT_EQ(TClassRegistry::Instance().ActiveClassGroup(), "FMX");
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  EXPECT_EQ(TIDEControlList::GetControlType(u"TAdvDBGrid"), TControlType::ctDataSet);
  EXPECT_EQ(TClassRegistry::Instance().ActiveClassGroup(), "VCL");
  // Without a project nothing is activated.
  ActivateClassGroup("TFmxObject");
  ASSERT_TRUE(Ide->CloseAll());
  EXPECT_EQ(TIDEControlList::GetControlType(u"TAdvDBGrid"), TControlType::ctOther);
}

TEST_F(IdeControlList, IconsAreReducedTo16By16WithTheirCornerColourKept) {
  TIDEControlList list;
  list.Load();
  const TBitmap& grid = list.GetDataSetCtrl(0)->GetImage(); // TDBGrid, painted at 24 x 24
  ASSERT_EQ(grid.Width(), 16);
  ASSERT_EQ(grid.Height(), 16);
  EXPECT_EQ(grid.Pixel(0, 15) & 0xFFFFFF, 0xFF00FFu);
  EXPECT_EQ(grid.Pixel(15, 0) & 0xFFFFFF, 0xFF00FFu);
  EXPECT_EQ(grid.Pixel(8, 8) & 0xFFFFFF, 0x0000FFu);
  const TBitmap& edit = list.GetFieldCtrl(0)->GetImage(); // TDBEdit, 16 x 16 already
  EXPECT_EQ(edit, TBitmap(16, 16, 0x00FF00));
  // A palette item that paints nothing gives a blank white picture.
  EXPECT_EQ(list.GetDataSetCtrl(1)->GetImage(), TBitmap(16, 16, 0xFFFFFF));

  TIDEControlItem item(u"TX", u"x.bpl");
  item.SetBitmap(LargeIcon());
  EXPECT_EQ(item.MaskImage().Pixel(0, 15) & 0xFFFFFF, 0xFFFFFFu); // transparent corner
  EXPECT_EQ(item.MaskImage().Pixel(8, 8) & 0xFFFFFF, 0u);
  const TBitmap tall(16, 24, 0x123456);
  item.SetBitmap(tall); // not wider than 16: kept as it is
  EXPECT_EQ(item.Image(), tall);

  // The lookup by class name: the palette's icon at 16 x 16, blank for an unknown class.
  EXPECT_EQ(list.GetImageByClassName(u"tdbgrid", TControlType::ctField), grid);
  EXPECT_EQ(list.GetImageByClassName(u"TNoSuchClass", TControlType::ctDataSet),
            TBitmap(16, 16, 0xFFFFFF));
  EXPECT_EQ(list.ImageWidth(), 16);
  EXPECT_EQ(list.ImageHeight(), 16);
}

TEST_F(IdeControlList, VisualControls) {
  TIDEControlList list;
  EXPECT_TRUE(list.IsVisualControl(u"TDBEdit"));
  EXPECT_TRUE(list.IsVisualControl(u"TMSQuery")); // any registered class but the two bases
  EXPECT_FALSE(list.IsVisualControl(u"TMSSQL"));
  EXPECT_FALSE(list.IsVisualControl(u"TMSScript"));
  EXPECT_FALSE(list.IsVisualControl(u"TcxGrid"));
}

namespace {

// A palette whose walk fails at its second item.
class TFailingGroup : public virtual IOTAPaletteGroup {
public:
  int Count() const override { return 2; }
  TIntf<IOTAPaletteItem> Items(int index) const override {
    if (index == 1) throw EComponentError(u"the palette is being rebuilt");
    return TIntf<IOTAPaletteItem>(new TFailingGroup::TItem);
  }
  class TItem : public virtual IOTAComponentPaletteItem {
  public:
    String ClassName() const override { return u"TDBEdit"; }
    String PackageName() const override { return u"dcldb260.bpl"; }
  };
};

class TFailingPalette : public virtual IOTAPaletteServices {
public:
  TIntf<IOTAPaletteGroup> BaseGroup() const override {
    return TIntf<IOTAPaletteGroup>(new TFailingGroup);
  }
  int AddNotifier(const TIntf<IOTAPaletteNotifier>& n) override {
    Notifiers.push_back(n);
    return int(Notifiers.size()) - 1;
  }
  void RemoveNotifier(int index) override { Notifiers.at(size_t(index)) = {}; }
  void BeginUpdate() override { Calls.push_back("BeginUpdate"); }
  void EndUpdate() override { Calls.push_back("EndUpdate"); }
  void PurgeCache() override { Calls.push_back("PurgeCache"); }
  void EnsurePackageLoaded(const TIntf<IOTAComponentPaletteItem>&) override {}
  std::vector<TIntf<IOTAPaletteNotifier>> Notifiers;
  std::vector<std::string> Calls;
};

} // namespace

TEST_F(IdeControlList, AFailingWalkCleansUpAndPropagates) {
  TIntf<TFailingPalette> palette(new TFailingPalette);
  TIntf<IInterface> saved = BorlandIDEServices();
  BorlandIDEServices() = TIntf<IInterface>(static_cast<IOTAPaletteServices*>(palette.Get()));
  TIDEControlList list;
  EXPECT_THROW(list.Load(), EComponentError);
  BorlandIDEServices() = saved;
  EXPECT_FALSE(list.IsLoaded());
  EXPECT_EQ(list.GetFieldCtrlCount(), 0);
  EXPECT_EQ(palette->Calls, (std::vector<std::string>{"BeginUpdate", "EndUpdate", "PurgeCache"}));
  ASSERT_EQ(palette->Notifiers.size(), 1u);
  EXPECT_FALSE(palette->Notifiers[0]); // removed again
}
