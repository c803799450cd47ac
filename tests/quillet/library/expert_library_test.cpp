// The wizard's expert library loaded into the IDE host as the IDE loads it: its menu items, its
// wizard, and nothing of it left once it is unloaded.
#include <gtest/gtest.h>

#include "ide/Experts.h"
#include "ide/HostUi.h"
#include "ide/IdeHost.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

std::vector<std::string> TopLevelNames(TMenu* menu) {
  std::vector<std::string> names;
  for (int i = 0; i < menu->Items()->Count(); ++i)
    names.push_back(menu->Items()->Items(i)->Name());
  return names;
}

TMenuItem* TopLevel(TMenu* menu, const std::string& name) {
  for (int i = 0; i < menu->Items()->Count(); ++i)
    if (menu->Items()->Items(i)->Name() == name) return menu->Items()->Items(i);
  return nullptr;
}

TMenuItem* NewItem(TIdeHost& host, const std::string& name, const std::string& caption) {
  auto* item = static_cast<TMenuItem*>(CreateComponent(FindClass("TMenuItem"), host.MainMenu()));
  item->SetName(name);
  item->SetCaption(caption);
  return item;
}

class ExpertLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    TDialogScript::Instance().Reset();
    Host = TIdeHost::Install();
  }
  void TearDown() override {
    Library.reset();
    TIdeHost::Uninstall();
    EXPECT_TRUE(TDialogScript::Instance().Calls().empty()); // no failure reached the IDE
  }
  void Load() {
    Library = TExpertLibrary::Load(QUILLET_LIBRARY);
    ASSERT_TRUE(Library->EntryResult());
  }
  TIntf<TIdeHost> Host;
  std::unique_ptr<TExpertLibrary> Library;
};

TEST_F(ExpertLibrary, MenuItemsComeWithTheWizardAndGoWithIt) {
  const auto before = TopLevelNames(Host->MainMenu());
  const int components = Host->MainMenu()->ComponentCount();
  for (int round = 0; round < 2; ++round) { // and once more after an unload
    Load();
    ASSERT_EQ(Library->Wizards().size(), 1u);
    IOTAWizard& wizard = *Library->Wizards()[0];
    EXPECT_EQ(wizard.GetIDString(), u"Halvor.BDE/ADOMigrationWizard.Lorq");
    EXPECT_EQ(wizard.GetName(), u"BDE/ADO Migration Wizard");
    EXPECT_EQ(wizard.GetState(), 0);
    // The product item goes before the last top-level item, the wizard's item into it.
    std::vector<std::string> want = before;
    want.insert(want.end() - 1, "LorqMenu");
    EXPECT_EQ(TopLevelNames(Host->MainMenu()), want);
    TMenuItem* product = TopLevel(Host->MainMenu(), "LorqMenu");
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->Caption(), "&Lorq");
    ASSERT_EQ(product->Count(), 1);
    EXPECT_EQ(product->Items(0)->Name(), "RAvorodItemBDE_ADOLorq");
    EXPECT_EQ(product->Items(0)->Caption(), "&Migration Wizard");

    Library->Unload();
    EXPECT_FALSE(Library->Loaded());
    EXPECT_TRUE(Library->Wizards().empty());
    EXPECT_EQ(TopLevelNames(Host->MainMenu()), before);
    EXPECT_EQ(Host->MainMenu()->ComponentCount(), components);
  }
}

// A product item that is there already takes the wizard's item after its own children and keeps
// them, and stays when the library goes.
TEST_F(ExpertLibrary, AnExistingProductItemIsShared) {
  TMenuItem* product = NewItem(*Host, "LorqMenu", "Old caption");
  Host->InsertMenuItem(product, "HelpMenu", false, false);
  TMenuItem* other = NewItem(*Host, "OtherTool", "&Other tool");
  product->Add(other);
  Load();
  EXPECT_EQ(product->Caption(), "&Lorq");
  ASSERT_EQ(product->Count(), 2);
  EXPECT_EQ(product->Items(0), other);
  EXPECT_EQ(product->Items(1)->Name(), "RAvorodItemBDE_ADOLorq");
  Library->Unload();
  EXPECT_EQ(TopLevel(Host->MainMenu(), "LorqMenu"), product);
  ASSERT_EQ(product->Count(), 1);
  EXPECT_EQ(product->Items(0), other);
}

// Another top-level item that shows the product's caption makes the product item take its
// alternate caption, whether the product item is made or found.
TEST_F(ExpertLibrary, ACaptionTakenByAnotherItemGivesTheAlternateCaption) {
  TMenuItem* stranger = NewItem(*Host, "StrangerMenu", "L&ORQ");
  Host->InsertMenuItem(stranger, "HelpMenu", false, false);
  Load();
  TMenuItem* product = TopLevel(Host->MainMenu(), "LorqMenu");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->Caption(), "Lorq for SQL &Server");
  EXPECT_EQ(stranger->Caption(), "L&ORQ");
  Library->Unload();
  EXPECT_EQ(TopLevel(Host->MainMenu(), "LorqMenu"), nullptr);
}

TEST_F(ExpertLibrary, AMissingLibraryOrEntryIsRefused) {
  EXPECT_THROW(TExpertLibrary::Load("/nonexistent/Quillet260.so"), EExpertError);
  EXPECT_THROW(TExpertLibrary::Load(QUILLET_LIBRARY, "NOSUCHENTRY"), EExpertError);
}

} // namespace
