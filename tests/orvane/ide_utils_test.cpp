// The utilities that work on the IDE, on the host stand-in with a form opened from its files:
// owners and connections, menu copies, the designer's selection, property lookup by class,
// icons, and the palette lookups behind package loading and class presence.
#include <gtest/gtest.h>

#include "TestHost.h"
#include "ide/IdeHost.h"
#include "ide/TestFiles.h"
#include "orvane/ConfigurationService.h"
#include "orvane/VeskUtils.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// Runs the TVeskUtils helpers on a form that the host opens from files, so that owners, property
// values and designer events come from live components. The fixture writes this form and opens it
// anew for each test, and the tests fetch its components by name. The query and the SQL component
// start out linked to the connection and the script does not, which the connection checks rely on.
// The host is installed globally, so each test must leave it uninstalled.
const char* const kForm = "object Form1: TForm1\r\n"
                          "  object MSConnection1: TMSConnection\r\n"
                          "  end\r\n"
                          "  object MSQuery1: TMSQuery\r\n"
                          "    Connection = MSConnection1\r\n"
                          "    object MSQuery1ID: TIntegerField\r\n"
                          "      FieldName = 'ID'\r\n"
                          "    end\r\n"
                          "  end\r\n"
                          "  object MSSQL1: TMSSQL\r\n"
                          "    Connection = MSConnection1\r\n"
                          "  end\r\n"
                          "  object MSScript1: TMSScript\r\n"
                          "  end\r\n"
                          "  object DataSource1: TDataSource\r\n"
                          "    DataSet = MSQuery1\r\n"
                          "  end\r\n"
                          "  object DBLookupComboBox1: TDBLookupComboBox\r\n"
                          "  end\r\n"
                          "end\r\n";

// Holds one open form per test. Root and the components found through it are borrowed pointers
// that belong to the open form, so they must not be used once the host is gone.
class IdeUtils : public ::testing::Test {
protected:
  void SetUp() override {
    // Both files must be on disk before OpenFile, and they share a base name so that the form is
    // found with its unit.
    testfiles::Spit(Host.Path("Unit1.pas"), kFormUnit);
    testfiles::Spit(Host.Path("Unit1.dfm"), kForm);
    Ide = TIdeHost::Install();
    ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
    auto module =
        Supports<IOTAModuleServices>(BorlandIDEServices())->FindModule(Host.UPath("Unit1.pas"));
    // The form editor is taken from index 1 of the module's file editors. If that editor has no
    // form interface, the assert below stops the test before Root is read through it.
    Editor = Supports<IOTAFormEditor>(module->GetModuleFileEditor(1));
    ASSERT_TRUE(Editor);
    Root = Editor->GetRootComponent()->ComponentHandle();
  }
  // The editor reference is dropped before the host is uninstalled, and the host's own reference
  // last. PaletteLookups has uninstalled the host by then, so Uninstall runs a second time for it.
  void TearDown() override {
    Editor = {};
    TIdeHost::Uninstall();
    Ide = {};
  }
  // Searches what the form owns. Fields are found too, although they are nested under their query
  // in the form text, but the form itself is not.
  TComponent* C(const char* name) const { return Root->FindComponent(name); }

  TTestHost Host;
  TIntf<TIdeHost> Ide;
  TIntf<IOTAFormEditor> Editor;
  TComponent* Root = nullptr;
};

// Records what the designer reports at the moment of each selection change. State bits are copied
// inside the event because SelectComponent puts them back before it returns, so a later look would
// miss the temporary value.
class TSelectionWatch : public virtual IDesignNotification {
public:
  void ItemDeleted(const TIntf<IDesigner>&, TComponent*) override {}
  void ItemInserted(const TIntf<IDesigner>&, TComponent*) override {}
  void ItemsModified(const TIntf<IDesigner>&) override {}
  void SelectionChanged(const TIntf<IDesigner>&, const TIntf<IDesignerSelections>& s) override {
    std::vector<std::string> names;
    for (int i = 0; i < s->Count(); ++i) {
      names.push_back(s->Get(i)->Name());
      States.push_back(s->Get(i)->ComponentState());
    }
    Selections.push_back(names);
  }
  void DesignerOpened(const TIntf<IDesigner>&, bool) override {}
  void DesignerClosed(const TIntf<IDesigner>&, bool) override {}
  std::vector<std::vector<std::string>> Selections;
  // One flat list over all events, unlike Selections, which has an entry per event. The last
  // element is therefore the last component of the latest selection.
  std::vector<uint16_t> States;
};

// Answers class questions from a plain list. IsDataSet is true for all targets, even the SQL and
// script ones, so a helper that relied on it alone would fail the checks below.
struct TTarget : IVeskBindingTarget {
  std::vector<String> Classes; // the class and its ancestors
  bool IsDeleted = false;
  bool IsDataSet() const override { return true; }
  bool Deleted() const override { return IsDeleted; }
  bool InheritsFrom(StringView name) const override {
    for (const String& c : Classes)
      if (c == name) return true;
    return false;
  }
  // The component's own class must come first, and Classes must not be empty when this is called.
  String ComponentClassName() const override { return Classes.front(); }
  int FieldTypeNumber() const override { return 0; }
};

} // namespace

TEST_F(IdeUtils, OwnersConnectionsAndComponents) {
  EXPECT_EQ(TVeskUtils::GetOwnerName(C("MSQuery1")), u"Form1");
  EXPECT_EQ(TVeskUtils::GetOwnerName(Root), u""); // no owner
  EXPECT_EQ(TVeskUtils::GetOwnerName(nullptr), u"");
  EXPECT_EQ(TVeskUtils::ExtractComponent(Editor->FindComponent(u"MSSQL1")), C("MSSQL1"));
  EXPECT_EQ(TVeskUtils::ExtractComponent({}), nullptr);
  // The unit name is the full path of the source file, not just "Unit1".
  EXPECT_EQ(TVeskUtils::ExtractUnitName(C("MSQuery1")), Host.UPath("Unit1.pas"));

  // Data sets, SQL and script components have a connection; other classes none.
  EXPECT_EQ(TVeskUtils::ExtractConnectionName(C("MSQuery1")), u"MSConnection1");
  EXPECT_EQ(TVeskUtils::ExtractConnection(C("MSSQL1")), C("MSConnection1"));
  // The script could have a connection but has none set yet, while the data source below has no
  // such property. Both give null.
  EXPECT_EQ(TVeskUtils::ExtractConnection(C("MSScript1")), nullptr);
  EXPECT_EQ(TVeskUtils::ExtractConnection(C("DataSource1")), nullptr);
  TVeskUtils::AssignConnections(C("MSScript1"), C("MSConnection1"));
  EXPECT_EQ(TVeskUtils::ExtractConnectionName(C("MSScript1")), u"MSConnection1");
  // A null connection clears the link and is not an error.
  TVeskUtils::AssignConnections(C("MSQuery1"), nullptr);
  EXPECT_EQ(TVeskUtils::ExtractConnectionName(C("MSQuery1")), u"");
  // Caught by hand, not with EXPECT_THROW, so that the message can be read.
  try {
    TVeskUtils::AssignConnections(C("DataSource1"), C("MSConnection1"));
    ADD_FAILURE() << "a data source takes no connection";
  } catch (const EAssertionFailed& e) {
    // The expected text is 85 characters long; whatever follows it in the message is left open.
    EXPECT_EQ(e.Message().substr(0, 85),
              u"Component DataSource1 is not descendant TCustomKqDataSet or TCustomKqSQL or "
              u"TKqScript");
  }
  // The refused call must not have left a Connection value behind.
  EXPECT_EQ(C("DataSource1")->GetComponentProp("Connection"), nullptr);

  // Only wrappers of data sets count: not deleted ones, not SQL or script components.
  auto target = [](std::vector<String> classes, bool deleted = false) {
    TTarget t;
    t.Classes = std::move(classes);
    t.IsDeleted = deleted;
    return t;
  };
  const TTarget query = target({u"TMSQuery", u"TCustomKqDataSet", u"TDataSet"});
  const TTarget sql = target({u"TMSSQL", u"TCustomKqSQL"});
  const TTarget script = target({u"TMSScript", u"TKqScript"});
  // Same classes as query, so only the deleted flag can make the answer differ.
  const TTarget gone = target({u"TMSQuery", u"TCustomKqDataSet", u"TDataSet"}, true);
  EXPECT_TRUE(TVeskUtils::IsDataSetDescendant(&query));
  EXPECT_FALSE(TVeskUtils::IsDataSetDescendant(&sql));
  EXPECT_FALSE(TVeskUtils::IsDataSetDescendant(&script));
  EXPECT_FALSE(TVeskUtils::IsDataSetDescendant(&gone));
  EXPECT_FALSE(TVeskUtils::IsDataSetDescendant(nullptr));
}

TEST_F(IdeUtils, PropertyByClassIsTheFirstByNameOfARegisteredDescendant) {
  // The property of an unregistered class must be passed over without an error, and the string
  // property can never match. The registry is a shared instance and the class is not removed
  // afterwards, so its name must stay unique among the tests.
  TClassRegistry::Instance().Register("TTwoSourcesControl", "TControl",
                                      {{"ZetaSource", TTypeKind::tkClass, "TDataSource"},
                                       {"Unknown", TTypeKind::tkClass, "TNoSuchClass"},
                                       {"AlphaSource", TTypeKind::tkClass, "TMSDataSource"},
                                       {"Caption", TTypeKind::tkString, ""}});
  // Created without an owner, so the unique_ptr has to free it.
  std::unique_ptr<TComponent> two = NewComponent(FindClass("TTwoSourcesControl"));
  const struct {
    const TComponent* Instance;
    const char16_t* Class;
    // An empty string means that no property fits.
    const char16_t* Property;
  } cases[] = {
      {two.get(), u"TDataSource", u"AlphaSource"},   // by name, not declaration order
      {two.get(), u"TMSDataSource", u"AlphaSource"}, // its own class counts
      {two.get(), u"TComponent", u"AlphaSource"},
      {C("DBLookupComboBox1"), u"TDataSource", u"DataSource"}, // before ListSource
      {C("MSQuery1"), u"TDataSource", u"MasterSource"},
      {C("MSQuery1"), u"tcustomkqconnection", u"Connection"},
      {C("MSQuery1"), u"TMenu", u""},
      {nullptr, u"TDataSource", u""},
  };
  // For TDataSource, both AlphaSource and ZetaSource fit, as TMSDataSource descends from it;
  // AlphaSource wins by name though declared third. The lower-case connection class shows that
  // letter case is ignored.
  for (const auto& c : cases)
    EXPECT_EQ(TVeskUtils::GetPropNameByClassType(c.Instance, c.Class), c.Property)
        << StringToUtf8(c.Class);
}

TEST_F(IdeUtils, SelectingInTheDesigner) {
  TIntf<IDesigner> designer = Editor->Designer();
  TIntf<TSelectionWatch> watch(new TSelectionWatch);
  RegisterDesignNotification(watch);
  TVeskUtils::SelectComponent(designer, C("MSQuery1"), false);
  // True adds to the selection, giving MSQuery1 and MSSQL1 together; false in the next call
  // replaces both with DataSource1.
  TVeskUtils::SelectComponent(designer, C("MSSQL1"), true);
  TVeskUtils::SelectComponent(designer, C("DataSource1"), false);
  TVeskUtils::SelectComponent({}, C("MSSQL1"), true); // no designer: nothing
  // An inherited field is selected as a plain designed one and keeps its state afterwards.
  TComponent* field = C("MSQuery1ID");
  // Sets two bits beyond csDesigning. The watch must see csDesigning alone during the event, and
  // the field must have all its earlier bits again afterwards.
  field->SetState(csAncestor | csDesigning | csFreeNotification, true);
  const uint16_t state = field->ComponentState();
  TVeskUtils::SelectComponent(designer, field, false);
  UnregisterDesignNotification(watch);
  // Four entries for five calls, since the one without a designer raises no event.
  EXPECT_EQ(watch->Selections,
            (std::vector<std::vector<std::string>>{
                {"MSQuery1"}, {"MSQuery1", "MSSQL1"}, {"DataSource1"}, {"MSQuery1ID"}}));
  EXPECT_EQ(watch->States.back(), csDesigning);
  EXPECT_EQ(field->ComponentState(), state);
}

TEST_F(IdeUtils, MenuTreesAreCopied) {
  auto* source = static_cast<TMenu*>(CreateComponent(FindClass("TPopupMenu"), Root));
  auto* dest = static_cast<TMenu*>(CreateComponent(FindClass("TPopupMenu"), Root));
  // Items are owned by the form and only linked into the menu by Add. This split between owner and
  // parent decides below what is freed and what is merely unlinked.
  auto add = [&](TMenuItem* parent, const char* name, const char* caption) {
    auto* item = static_cast<TMenuItem*>(CreateComponent(FindClass("TMenuItem"), Root));
    item->SetName(name);
    item->SetCaption(caption);
    parent->Add(item);
    return item;
  };
  TMenuItem* file = add(source->Items(), "miFile", "&File");
  add(file, "miOpen", "&Open")->SetIntProp("ShortCut", 16463);
  add(add(file, "miRecent", "Recent"), "miRecent1", "one.dfm");
  add(source->Items(), "miHelp", "&Help");
  add(dest->Items(), "miOld", "Old");

  // Writes each item as name=caption:shortcut(children), depth first, so two menus can be compared
  // as strings. The root item's own name is left out, as it is not part of the copied content.
  auto tree = [](TMenuItem* item) {
    std::function<std::string(TMenuItem*)> walk = [&](TMenuItem* i) {
      std::string s;
      for (int k = 0; k < i->Count(); ++k) {
        TMenuItem* c = i->Items(k);
        s += c->Name() + "=" + c->Caption() + ":" + std::to_string(c->GetIntProp("ShortCut")) +
             "(" + walk(c) + ")";
      }
      return s;
    };
    return walk(item);
  };
  // With null for both items, the copy runs from root to root and replaces what the target menu
  // had.
  TVeskUtils::AssignMenuItems(source, dest, nullptr, nullptr);
  EXPECT_EQ(tree(dest->Items()), tree(source->Items()));
  EXPECT_EQ(tree(dest->Items()),
            "miFile=&File:0(miOpen=&Open:16463()miRecent=Recent:0(miRecent1=one.dfm:0()))"
            "miHelp=&Help:0()");
  // Copies belong to the target menu, so they can carry the same names as the originals, which the
  // form owns.
  EXPECT_EQ(dest->Items()->Items(0)->Owner(), dest);
  // The old item was the form's: unlinked, not freed.
  auto* old = dynamic_cast<TMenuItem*>(C("miOld"));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->ParentItem(), nullptr);

  // Into a given item, keeping what it has.
  TVeskUtils::AssignMenuItems(source, dest, file, dest->Items()->Items(1));
  EXPECT_EQ(dest->Items()->Items(1)->Count(), 2);
  EXPECT_EQ(dest->Items()->Items(0)->Count(), 2);
  // Again as a whole: the earlier copies are freed and the tree is the source's once more.
  const int owned = dest->ComponentCount();
  TVeskUtils::AssignMenuItems(source, dest, nullptr, nullptr);
  EXPECT_EQ(tree(dest->Items()), tree(source->Items()));
  EXPECT_EQ(dest->ComponentCount(), owned - 2);
}

TEST_F(IdeUtils, IconsOfTheSystemSize) {
  // 4 x 2: magenta (the corner's colour) on the left half, colours on the right.
  TBitmap b(4, 2, 0xFF00FF);
  b.SetPixel(2, 0, 0x112233);
  b.SetPixel(3, 0, 0x445566);
  b.SetPixel(2, 1, 0x778899);
  b.SetPixel(3, 1, 0xAABBCC);
  const TIcon icon = TVeskUtils::BitmapToIcon(b);
  // Asserted because the loops below read pixels up to 31 in both directions.
  ASSERT_EQ(icon.Color.Width(), 32);
  ASSERT_EQ(icon.Color.Height(), 32);
  EXPECT_TRUE(icon.IsIcon);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Each source pixel fills a block 8 wide and 16 high without blending. Pixel (20, 5) comes
      // from (2, 0), so it must be 0x112233 with a black mask.
      const uint32_t src = b.Pixel(x / 8, y / 16);
      const bool clear = src == 0xFF00FF;
      // Transparent pixels are white in the mask and black in the colour bitmap; the others are
      // black in the mask and keep their colour.
      EXPECT_EQ(icon.Mask.Pixel(x, y), clear ? 0xFFFFFFu : 0u) << x << "," << y;
      EXPECT_EQ(icon.Color.Pixel(x, y), clear ? 0u : src) << x << "," << y;
    }
  TIcon tool;
  TVeskUtils::SetIcon(tool);
  EXPECT_EQ(tool.Color.Width(), 32);
  // An all-black mask would mean an icon with no transparent pixel.
  EXPECT_NE(tool.Mask, TBitmap(32, 32, 0));
}

TEST_F(IdeUtils, PaletteLookups) {
  Ide->Palette().AddComponent(u"Standard", u"TButton", u"dclstd.bpl");
  Ide->Palette().AddComponent(u"Lorq", u"TMSQuery", u"dcllorq260.bpl");
  Ide->Palette().AddComponent(u"Third party", u"TcxGrid", u"dclcxgrid.bpl");

  // Names match in any letter case, an unknown class is ignored, and the repeated request adds no
  // second entry. The list keeps the order of the requests, and dclstd.bpl is absent because
  // nothing asked for TButton.
  TVeskUtils::EnsurePackageLoaded(u"tmsquery");
  TVeskUtils::EnsurePackageLoaded(u"TNoSuchControl");
  TVeskUtils::EnsurePackageLoaded(u"TCXGRID");
  TVeskUtils::EnsurePackageLoaded(u"TMSQuery");
  EXPECT_EQ(Ide->Palette().LoadedPackages(),
            (std::vector<String>{u"dcllorq260.bpl", u"dclcxgrid.bpl"}));

  // Registered or on the palette.
  EXPECT_TRUE(TVeskUtils::ClassIsPresent(u"TDBEdit")); // registered, not on the palette
  EXPECT_TRUE(TVeskUtils::ClassIsPresent(u"tcxgrid")); // on the palette, not registered
  EXPECT_FALSE(TVeskUtils::ClassIsPresent(u"TNoSuchControl"));
  TIdeHost::Uninstall();
  // The same class was present a moment ago through the palette alone, so the answer must change
  // once the host is gone.
  EXPECT_FALSE(TVeskUtils::ClassIsPresent(u"TcxGrid")); // no IDE, no palette
  TVeskUtils::EnsurePackageLoaded(u"TcxGrid");          // nothing to ask
}
