// The IDE host: forms loaded from files, edited through the designer and saved; notifiers;
// timers and posted messages on the manual clock; menus, palette, dialogs and the desktop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ide/DialogScript.h"
#include "ide/IdeHost.h"
#include "ide/ManualClock.h"
#include "ide/TestFiles.h"
#include "rtl/Strings.h"

using namespace lorq;
namespace fs = std::filesystem;

namespace {

using testfiles::Slurp;
using testfiles::Spit;

String U(const std::string& s) {
  return Utf8ToString(s);
}

const char* const kUnit =
    "unit Unit1;\r\ninterface\r\nuses Forms;\r\ntype\r\n"
    "  TForm1 = class(TForm)\r\n  end;\r\nimplementation\r\n{$R *.dfm}\r\nend.\r\n";

const char* const kForm = "object Form1: TForm1\r\n"
                          "  Left = 0\r\n"
                          "  Top = 0\r\n"
                          "  Caption = 'Orders'\r\n"
                          "  ClientHeight = 300\r\n"
                          "  OldCreateOrder = False\r\n"
                          "  object MSConnection1: TMSConnection\r\n"
                          "    Server = 'db1'\r\n"
                          "    LoginPrompt = False\r\n"
                          "  end\r\n"
                          "  object MSQuery1: TMSQuery\r\n"
                          "    Connection = MSConnection1\r\n"
                          "    SQL.Strings = (\r\n"
                          "      'select * from orders')\r\n"
                          "    object MSQuery1ID: TIntegerField\r\n"
                          "      FieldName = 'ID'\r\n"
                          "    end\r\n"
                          "  end\r\n"
                          "  object DataSource1: TDataSource\r\n"
                          "    DataSet = MSQuery1\r\n"
                          "  end\r\n"
                          "  object Panel1: TPanel\r\n"
                          "    Left = 8\r\n"
                          "    Top = 8\r\n"
                          "    Width = 185\r\n"
                          "    Height = 41\r\n"
                          "    object DBEdit1: TDBEdit\r\n"
                          "      Left = 4\r\n"
                          "      Top = 4\r\n"
                          "      Width = 121\r\n"
                          "      Height = 21\r\n"
                          "      DataField = 'ID'\r\n"
                          "      DataSource = DataSource1\r\n"
                          "    end\r\n"
                          "  end\r\n"
                          "end\r\n";

const char* const kProject = "program Project1;\r\nuses\r\n  Forms,\r\n"
                             "  Unit1 in 'Unit1.pas' {Form1},\r\n"
                             "  Unit2 in 'sub\\Unit2.pas' {DataModule2: TDataModule},\r\n"
                             "  Helpers in 'Helpers.pas';\r\nbegin\r\nend.\r\n";

class Host : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() /
          ("lorq-ide-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Dir);
    Spit(Dir / "Unit1.pas", kUnit);
    Spit(Dir / "Unit1.dfm", kForm);
    Spit(Dir / "Project1.dpr", kProject);
    Ide = TIdeHost::Install();
    TDialogScript::Instance().Reset();
  }
  void TearDown() override {
    TIdeHost::Uninstall();
    Ide = {};
    fs::remove_all(Dir);
  }
  String File(const char* name) const { return U((Dir / name).string()); }

  fs::path Dir;
  TIntf<TIdeHost> Ide;
};

TEST_F(Host, FormLoadedEditedThroughTheDesignerAndSaved) {
  ASSERT_TRUE(Ide->OpenFile(File("Unit1.pas")));
  auto services = Supports<IOTAModuleServices>(BorlandIDEServices());
  ASSERT_TRUE(services);
  TIntf<IOTAModule> module = services->FindModule(File("Unit1.pas"));
  ASSERT_TRUE(module);
  ASSERT_EQ(module->GetModuleFileCount(), 2);
  auto editor = Supports<IOTAFormEditor>(module->GetModuleFileEditor(1));
  ASSERT_TRUE(editor);
  TComponent* root = editor->GetRootComponent()->ComponentHandle();
  EXPECT_STREQ(root->ClassName(), "TForm1");
  EXPECT_TRUE(root->InheritsFrom("TForm"));
  EXPECT_TRUE(root->HasState(csDesigning));

  // The model the tools read: parents, data sets and their fields, references by name.
  auto* query = dynamic_cast<TDataSet*>(root->FindComponent("MSQuery1"));
  ASSERT_NE(query, nullptr);
  ASSERT_EQ(query->Fields().size(), 1u);
  EXPECT_EQ(query->Fields()[0]->DataType(), TFieldType::ftInteger);
  EXPECT_EQ(query->Fields()[0]->Index(), 0);
  EXPECT_EQ(query->GetComponentProp("Connection"), root->FindComponent("MSConnection1"));
  auto* edit = dynamic_cast<TControl*>(root->FindComponent("DBEdit1"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->Parent(), root->FindComponent("Panel1"));
  EXPECT_EQ(edit->Width(), 121);

  // One control through the designer, one non-visual component through the form editor.
  TIntf<IDesigner> designer = editor->Designer();
  EXPECT_EQ(ActiveDesigner(), designer);
  TComponent* grid =
      designer->CreateComponent(FindClass("TDBGrid"), root->FindComponent("Panel1"), 16, 24, 0, 0);
  grid->SetComponentProp("DataSource", root->FindComponent("DataSource1"));
  TIntf<IOTAComponent> timer = editor->CreateComponent({}, u"TTimer", -1, -1, 0, 0);
  EXPECT_EQ(timer->ComponentType(), u"TTimer");
  EXPECT_TRUE(editor->Modified());
  ASSERT_TRUE(module->Save(false, true));

  std::string expected = kForm;
  expected.replace(expected.rfind("  end\r\nend\r\n"), std::string::npos,
                   "    object DBGrid1: TDBGrid\r\n"
                   "      Left = 16\r\n"
                   "      Top = 24\r\n"
                   "      Width = 320\r\n"
                   "      Height = 120\r\n"
                   "      DataSource = DataSource1\r\n"
                   "    end\r\n"
                   "  end\r\n"
                   "  object Timer1: TTimer\r\n"
                   "  end\r\n"
                   "end\r\n");
  EXPECT_EQ(Slurp(Dir / "Unit1.dfm"), expected);
}

TEST_F(Host, FormFilesSaveBackInTheirFormat) {
  struct Case {
    const char* Why;
    std::string Bytes;
  };
  std::string fixture = Slurp(fs::path("fixtures") / "resource.dfm");
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("object Form1: TForm1\r\n  Caption = 'x'\r\nend\r\n"))
    utf16 += std::string{c, '\0'};
  const Case cases[] = {
      {"binary behind the resource header", fixture},
      {"text with a UTF-8 byte-order mark",
       "\xEF\xBB\xBFobject Form1: TForm1\r\n  Caption = #233\r\nend\r\n"},
      {"UTF-16 text", utf16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    Spit(Dir / "Unit1.dfm", c.Bytes);
    ASSERT_TRUE(Ide->OpenFile(File("Unit1.pas")));
    ASSERT_TRUE(Ide->SaveFile(File("Unit1.pas")));
    EXPECT_EQ(Slurp(Dir / "Unit1.dfm"), c.Bytes);
    ASSERT_TRUE(Ide->CloseFile(File("Unit1.pas")));
  }
}

TEST_F(Host, InheritedAndInlineFormsKeepTheirFlagsAndOwners) {
  std::string bin = Slurp(fs::path("fixtures") / "inherited.bin");
  TFormObject tree = ReadBinaryForm(TBytes(bin.begin(), bin.end()));
  std::unique_ptr<TComponent> root = LoadForm(tree, "TForm");
  EXPECT_TRUE(root->HasState(csAncestor));
  EXPECT_TRUE(root->FindComponent("Button1")->HasState(csAncestor));
  EXPECT_EQ(root->FindComponent("Label1")->ChildPos, 2);
  TComponent* frame = root->FindComponent("Frame11");
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->HasState(csInline));
  EXPECT_TRUE(frame->InheritsFrom("TFrame"));
  // A frame's components belong to the frame.
  EXPECT_EQ(root->FindComponent("Edit1"), nullptr);
  ASSERT_NE(frame->FindComponent("Edit1"), nullptr);
  EXPECT_EQ(WriteBinaryForm(SaveForm(*root)), TBytes(bin.begin(), bin.end()));
}

TEST(DataSets, FieldsAndFieldDefinitionsAsTheToolsSeeThem) {
  const char* text =
      "object F: TForm\r\n"
      "  object Q: TMSQuery\r\n"
      "    FieldDefs = <\r\n"
      "      item\r\n        Name = 'ID'\r\n        DataType = ftInteger\r\n      end\r\n"
      "      item\r\n        Name = 'Address'\r\n        DataType = ftADT\r\n"
      "        ChildDefs = <\r\n"
      "          item\r\n            Name = 'City'\r\n            DataType = ftWideString\r\n"
      "            Size = 40\r\n          end>\r\n      end>\r\n"
      "    object QID: TIntegerField\r\n      FieldName = 'ID'\r\n    end\r\n"
      "    object QAddress: TADTField\r\n      FieldName = 'Address'\r\n"
      "      object QAddressCity: TWideStringField\r\n        FieldName = 'City'\r\n"
      "        DisplayLabel = 'Town'\r\n      end\r\n    end\r\n"
      "  end\r\n"
      "end\r\n";
  TClassRegistry::Instance().Register("TADTField", "TField", {});
  auto root = LoadForm(ReadFormText(text), "TForm");
  auto* q = dynamic_cast<TDataSet*>(root->FindComponent("Q"));
  ASSERT_NE(q, nullptr);
  auto fields = q->Fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1]->FieldNo(), 2);
  auto* city = dynamic_cast<TField*>(root->FindComponent("QAddressCity"));
  ASSERT_NE(city, nullptr);
  EXPECT_EQ(city->ParentField(), fields[1]);
  EXPECT_EQ(city->DataSet(), q);
  EXPECT_EQ(city->FieldNo(), 1);
  EXPECT_EQ(city->DisplayName(), "Town");
  EXPECT_EQ(city->DataType(), TFieldType::ftWideString);
  auto defs = q->FieldDefs();
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[1].DataType, TFieldType::ftADT);
  ASSERT_EQ(defs[1].ChildDefs.size(), 1u);
  EXPECT_EQ(defs[1].ChildDefs[0].Name, "City");
  EXPECT_EQ(defs[1].ChildDefs[0].Size, 40);
  // Written back, the definitions stand in the form as they were read.
  std::string before = WriteFormText(SaveForm(*root));
  q->SetFieldDefs(defs);
  EXPECT_EQ(WriteFormText(SaveForm(*root)), before);
  EXPECT_EQ(before, text);
}

TEST_F(Host, LoadingRefusesUnknownClassesAndProperties) {
  struct Case {
    const char* Text;
    const char* Message;
  } const cases[] = {
      {"object F: TForm\r\n  object X: TNoSuchThing\r\n  end\r\nend\r\n",
       "Class TNoSuchThing not found"},
      {"object F: TForm\r\n  object Q: TMSQuery\r\n    Bogus.Deep = 1\r\n  end\r\nend\r\n",
       "Error reading Q.Bogus.Deep: Property Bogus does not exist"},
      {"object F: TForm\r\n  object A: TTimer\r\n  end\r\n  object a: TTimer\r\n  end\r\nend\r\n",
       "A component named a already exists"},
  };
  for (const auto& c : cases) {
    try {
      LoadForm(ReadFormText(c.Text), "TForm");
      ADD_FAILURE() << c.Text;
    } catch (const Exception& e) {
      EXPECT_EQ(StringToUtf8(e.Message()), c.Message);
    }
  }
}

TEST_F(Host, ProjectLoaderListsItsModules) {
  fs::create_directories(Dir / "sub");
  ASSERT_TRUE(Ide->OpenProject(File("Project1.dpr"), true));
  TIntf<IOTAProject> p = Ide->GetActiveProject();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetPersonality(), u"Delphi.Personality");
  ASSERT_EQ(p->GetModuleCount(), 3);
  struct Row {
    const char* File;
    const char* Form;
    TOTAModuleType Type;
  } const rows[] = {{"Unit1.pas", "Form1", TOTAModuleType::omtForm},
                    {"sub/Unit2.pas", "DataModule2", TOTAModuleType::omtDataModule},
                    {"Helpers.pas", "", TOTAModuleType::omtUnit}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(StringToUtf8(p->GetModule(i)->FileName()), (Dir / rows[i].File).string());
    EXPECT_EQ(StringToUtf8(p->GetModule(i)->FormName()), rows[i].Form);
    EXPECT_EQ(p->GetModule(i)->ModuleType(), rows[i].Type);
  }
  // Opening a unit through its entry makes it a module owned by the project.
  TIntf<IOTAModule> unit = p->GetModule(0)->OpenModule();
  ASSERT_TRUE(unit);
  ASSERT_EQ(unit->GetOwnerCount(), 1);
  EXPECT_EQ(unit->GetOwner(0), p);
  // Closing the group closes the project and its units.
  ASSERT_TRUE(Ide->MainProjectGroup()->Close());
  EXPECT_EQ(Ide->ModuleCount(), 0);
  EXPECT_FALSE(Ide->GetActiveProject());
}

// Records every callback it gets, with its own tag.
class TRecorder : public TNotifierObject,
                  public virtual IOTAIDENotifier,
                  public virtual IOTAModuleNotifier {
public:
  TRecorder(std::vector<std::string>& log, std::string tag) : FLog(log), FTag(std::move(tag)) {}
  ~TRecorder() override { FLog.push_back(FTag + " freed"); }
  void FileNotification(TOTAFileNotification code, const String& file, bool& cancel) override {
    FLog.push_back(FTag + " " + FileNotificationName(code) + " " +
                   fs::path(StringToUtf8(file)).filename().string());
    if (CancelOpening && code == TOTAFileNotification::ofnFileOpening) cancel = true;
  }
  void BeforeCompile(const TIntf<IOTAProject>&, bool&) override {}
  void AfterCompile(bool) override {}
  bool CheckOverwrite() override { return true; }
  void ModuleRenamed(const String& n) override {
    FLog.push_back(FTag + " renamed " + fs::path(StringToUtf8(n)).filename().string());
  }
  void Destroyed() override {
    FLog.push_back(FTag + " destroyed");
    if (OnDestroyed) OnDestroyed();
  }
  bool CancelOpening = false;
  std::function<void()> OnDestroyed;

private:
  std::vector<std::string>& FLog;
  std::string FTag;
};

TEST_F(Host, NotificationsReachNotifiersInOrderAndStopAfterRemoval) {
  std::vector<std::string> log;
  auto services = Supports<IOTAServices>(BorlandIDEServices());
  int a = services->AddNotifier(TIntf<IOTAIDENotifier>(new TRecorder(log, "A")));
  int b = services->AddNotifier(TIntf<IOTAIDENotifier>(new TRecorder(log, "B")));
  int c = services->AddNotifier(TIntf<IOTAIDENotifier>(new TRecorder(log, "C")));
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  ASSERT_TRUE(Ide->OpenFile(File("Unit1.pas")));
  EXPECT_EQ(log,
            (std::vector<std::string>{"A ofnFileOpening Unit1.pas", "B ofnFileOpening Unit1.pas",
                                      "C ofnFileOpening Unit1.pas", "A ofnFileOpened Unit1.pas",
                                      "B ofnFileOpened Unit1.pas", "C ofnFileOpened Unit1.pas",
                                      "A ofnFileOpened Unit1.dfm", "B ofnFileOpened Unit1.dfm",
                                      "C ofnFileOpened Unit1.dfm"}));
  log.clear();
  // The host held the only reference: removal frees the notifier, and it hears nothing more.
  services->RemoveNotifier(b);
  EXPECT_EQ(log, std::vector<std::string>{"B freed"});
  log.clear();
  ASSERT_TRUE(Ide->CloseFile(File("Unit1.pas")));
  EXPECT_EQ(log,
            (std::vector<std::string>{"A ofnFileClosing Unit1.pas", "C ofnFileClosing Unit1.pas"}));
  services->RemoveNotifier(b); // removing twice changes nothing
  services->RemoveNotifier(a);
  services->RemoveNotifier(c);
}

TEST_F(Host, CancelledOpeningOpensNothing) {
  std::vector<std::string> log;
  TIntf<TRecorder> r(new TRecorder(log, "A"));
  r->CancelOpening = true;
  int i = Ide->AddNotifier(TIntf<IOTAIDENotifier>(r));
  EXPECT_FALSE(Ide->OpenFile(File("Unit1.pas")));
  EXPECT_EQ(Ide->ModuleCount(), 0);
  Ide->RemoveNotifier(i);
}

TEST_F(Host, ModuleNotifiersHearRenamesAndTheEnd) {
  std::vector<std::string> log;
  ASSERT_TRUE(Ide->OpenFile(File("Unit1.pas")));
  TIntf<IOTAModule> m = Ide->FindModule(File("Unit1.pas"));
  TIntf<TRecorder> r(new TRecorder(log, "M"));
  int index = -1;
  // A notifier that unregisters itself when the module goes, as the tools' notifiers do.
  r->OnDestroyed = [&] { m->RemoveNotifier(index); };
  index = m->AddNotifier(TIntf<IOTAModuleNotifier>(r));
  m->Rename(File("Main.pas"));
  ASSERT_TRUE(m->Close());
  EXPECT_EQ(log, (std::vector<std::string>{"M renamed Main.pas", "M destroyed"}));
  EXPECT_EQ(r->RefCount(), 1); // only ours is left
}

class TDesignLog : public virtual IDesignNotification {
public:
  explicit TDesignLog(std::vector<std::string>& log) : FLog(log) {}
  void ItemDeleted(const TIntf<IDesigner>&, TComponent* c) override {
    FLog.push_back("deleted " + c->Name());
  }
  void ItemInserted(const TIntf<IDesigner>&, TComponent* c) override {
    FLog.push_back("inserted " + c->Name());
  }
  void ItemsModified(const TIntf<IDesigner>&) override { FLog.push_back("modified"); }
  void SelectionChanged(const TIntf<IDesigner>&, const TIntf<IDesignerSelections>& s) override {
    FLog.push_back("selection " + std::to_string(s->Count()));
  }
  void DesignerOpened(const TIntf<IDesigner>& d, bool) override {
    FLog.push_back("opened " + d->Root()->Name());
  }
  void DesignerClosed(const TIntf<IDesigner>& d, bool) override {
    FLog.push_back(std::string("closed ") + (d->Root() ? "with root" : "without root"));
  }

private:
  std::vector<std::string>& FLog;
};

TEST_F(Host, DesignNotificationsFollowTheDesigner) {
  std::vector<std::string> log;
  TIntf<IDesignNotification> n(new TDesignLog(log));
  RegisterDesignNotification(n);
  ASSERT_TRUE(Ide->OpenFile(File("Unit1.pas")));
  TIntf<IDesigner> d = ActiveDesigner();
  ASSERT_TRUE(d);
  TComponent* label = d->CreateComponent(FindClass("TLabel"), nullptr, 8, 8, 0, 0);
  EXPECT_EQ(label->Name(), "Label1");
  EXPECT_EQ(dynamic_cast<TControl*>(label)->Parent(), d->Root());
  d->SelectComponent(label);
  d->DeleteComponent(d->GetComponent("Panel1")); // DBEdit1 goes with its parent
  EXPECT_EQ(d->GetComponent("DBEdit1"), nullptr);
  ASSERT_TRUE(Ide->CloseFile(File("Unit1.pas")));
  UnregisterDesignNotification(n);
  EXPECT_EQ(log,
            (std::vector<std::string>{"opened Form1", "inserted Label1", "modified", "selection 1",
                                      "deleted Panel1", "modified", "closed with root"}));
  // A designer outliving its form refuses work instead of touching freed components.
  EXPECT_EQ(d->Root(), nullptr);
  EXPECT_THROW(d->CreateComponent(FindClass("TLabel"), nullptr, 0, 0, 0, 0), EComponentError);
}

TEST(ManualClock, TimersFireInOrderAndMessagesBetweenThem) {
  auto& clock = TManualClock::Instance();
  std::vector<std::string> log;
  uint64_t start = clock.Now();
  auto at = [&] { return std::to_string(clock.Now() - start); };
  intptr_t window = clock.RegisterWindow([&](uint32_t msg, intptr_t w, intptr_t) {
    log.push_back("msg " + std::to_string(msg) + "/" + std::to_string(w) + " at " + at());
  });
  auto owner = NewComponent(FindClass("TForm"));
  auto timer = [&](const char* name, uint32_t interval) {
    auto* t = static_cast<TTimer*>(CreateComponent(FindClass("TTimer"), owner.get()));
    t->SetName(name);
    t->SetInterval(interval);
    t->OnTimer = [&log, &at, name](TTimer*) { log.push_back(std::string(name) + " at " + at()); };
    return t;
  };
  TTimer* a = timer("A", 30);
  timer("B", 20);
  TTimer* once = timer("Once", 50);
  // A one-shot timer: it stops itself and posts a message, delivered before the next timer.
  once->OnTimer = [&](TTimer* t) {
    t->SetEnabled(false);
    log.push_back("Once at " + at());
    clock.PostMessage(window, 2025, 7);
  };
  clock.PostMessage(window, 2027, 1);
  EXPECT_EQ(log, std::vector<std::string>{}); // nothing happens until the clock moves
  clock.Advance(100);
  EXPECT_EQ(log, (std::vector<std::string>{"msg 2027/1 at 0", "B at 20", "A at 30", "B at 40",
                                           "Once at 50", "msg 2025/7 at 50", "A at 60", "B at 60",
                                           "B at 80", "A at 90", "B at 100"}));
  log.clear();
  // Setting the interval starts the count again; freeing a timer stops it.
  a->SetInterval(15);
  owner->DestroyComponent(owner->FindComponent("B"));
  clock.Advance(30);
  EXPECT_EQ(log, (std::vector<std::string>{"A at 115", "A at 130"}));
  clock.UnregisterWindow(window);
  EXPECT_FALSE(clock.PostMessage(window, 1));
}

TEST(ClassRegistry, PublishedPropertiesAndParents) {
  const TClassInfo& edit = FindClass("tdbedit");
  EXPECT_EQ(edit.Name, "TDBEdit");
  EXPECT_TRUE(edit.InheritsFrom("TWinControl"));
  EXPECT_FALSE(edit.InheritsFrom("TDataSet"));
  auto all = edit.AllProperties();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].Name, "Name"); // the root class's first
  EXPECT_EQ(all.back().Name, "DataSource");
  const TPropInfo* ds = edit.FindProperty("datasource");
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->Kind, TTypeKind::tkClass);
  EXPECT_EQ(ds->ClassType, "TDataSource");
  EXPECT_EQ(GetClass("TNoSuchClass"), nullptr);
  EXPECT_THROW(FindClass("TNoSuchClass"), EClassNotFound);
  // A class registered by a tool, as the wizard registers the product's classes.
  auto& mine = TClassRegistry::Instance().Register("TMyQuery", "TMSQuery",
                                                   {{"Extra", TTypeKind::tkInteger, ""}});
  EXPECT_TRUE(mine.InheritsFrom("TCustomKqDataSet"));
  EXPECT_NE(mine.FindProperty("Connection"), nullptr);
  auto made = NewComponent(mine);
  EXPECT_NE(dynamic_cast<TDataSet*>(made.get()), nullptr);
  EXPECT_EQ(FieldTypeName(TFieldType::ftOraInterval), std::string("ftOraInterval"));
  EXPECT_EQ(static_cast<int>(TFieldType::ftOraInterval), 41);
  EXPECT_EQ(FieldTypeName(TFieldType::ftSingle), std::string("ftSingle"));
}

TEST_F(Host, MainMenuInsertions) {
  TMenu* menu = Ide->MainMenu();
  auto item = [&](const char* name) {
    auto* m = static_cast<TMenuItem*>(CreateComponent(FindClass("TMenuItem"), Ide->MainForm()));
    m->SetName(name);
    return m;
  };
  TMenuItem* product = item("LorqMenu");
  Ide->InsertMenuItem(product, "HelpMenu", false, false);
  TMenuItem* wizard = item("WizardItem");
  int clicks = 0;
  wizard->OnClick = [&](TMenuItem*) { ++clicks; };
  Ide->InsertMenuItem(wizard, "LorqMenu", false, true);
  std::vector<std::string> top;
  for (int i = 0; i < menu->Items()->Count(); ++i)
    top.push_back(menu->Items()->Items(i)->Name());
  EXPECT_EQ(
      top, (std::vector<std::string>{"FileMenu", "EditMenu", "ToolsMenu", "LorqMenu", "HelpMenu"}));
  ASSERT_EQ(product->Count(), 1);
  product->Items(0)->Click();
  EXPECT_EQ(clicks, 1);
  // Freeing an item takes it out of its menu.
  Ide->MainForm()->DestroyComponent(wizard);
  EXPECT_EQ(product->Count(), 0);
}

TEST_F(Host, PaletteWalkAndIcons) {
  auto palette = Supports<IOTAPaletteServices>(BorlandIDEServices());
  ASSERT_TRUE(palette);
  TBitmap icon(2, 2, 0x0000FF);
  Ide->Palette().AddComponent(u"Data Controls", u"TDBGrid", u"dcldb.bpl", &icon);
  Ide->Palette().AddComponent(u"Lorq", u"TMSQuery", u"dcllorq260.bpl");
  TIntf<IOTAPaletteGroup> base = palette->BaseGroup();
  ASSERT_EQ(base->Count(), 2);
  auto group = Supports<IOTAPaletteGroup>(base->Items(0));
  ASSERT_TRUE(group);
  auto grid = Supports<IOTAComponentPaletteItem>(group->Items(0));
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->ClassName(), u"TDBGrid");
  EXPECT_EQ(grid->PackageName(), u"dcldb.bpl");
  TBitmap canvas(16, 16);
  Supports<INTAPalettePaintIcon>(grid)->Paint(canvas, 15, 0);
  EXPECT_EQ(canvas.Pixel(15, 0), 0x0000FFu);
  EXPECT_EQ(canvas.Pixel(14, 0), 0xFFFFFFu);
  auto query = Supports<IOTAPaletteGroup>(base->Items(1))->Items(0);
  EXPECT_FALSE(Supports<INTAPalettePaintIcon>(query)); // no icon to paint
  class TPaletteNotifier : public TNotifierObject, public virtual IOTAPaletteNotifier {};
  int n = palette->AddNotifier(TIntf<IOTAPaletteNotifier>(new TPaletteNotifier));
  EXPECT_EQ(Ide->Palette().NotifierCount(), 1);
  palette->RemoveNotifier(n);
  EXPECT_EQ(Ide->Palette().NotifierCount(), 0);
  palette->BeginUpdate();
  palette->EndUpdate();
  palette->PurgeCache();
  EXPECT_EQ(Ide->Palette().Calls(),
            (std::vector<std::string>{"BeginUpdate", "EndUpdate", "PurgeCache"}));
}

TEST_F(Host, ComponentEditorsOfTheNearestClass) {
  class TQueryEditor : public TComponentEditor {
  public:
    using TComponentEditor::TComponentEditor;
    int GetVerbCount() override { return 2; }
    String GetVerb(int i) override { return i ? u"Show in Orvane" : u"SQL Editor..."; }
  };
  RegisterComponentEditor("TCustomKqDataSet", [](TComponent* c, const TIntf<IDesigner>& d) {
    return TIntf<IComponentEditor>(new TQueryEditor(c, d));
  });
  ASSERT_TRUE(Ide->OpenFile(File("Unit1.pas")));
  TIntf<IDesigner> d = ActiveDesigner();
  auto ed = GetComponentEditor(d->GetComponent("MSQuery1"), d);
  ASSERT_EQ(ed->GetVerbCount(), 2);
  EXPECT_EQ(ed->GetVerb(0), u"SQL Editor...");
  EXPECT_EQ(GetComponentEditor(d->GetComponent("Panel1"), d)->GetVerbCount(), 0);
}

TEST(DialogScript, AnswersInOrderAndRefusesTheUnexpected) {
  auto& s = TDialogScript::Instance();
  s.Reset();
  s.AnswerMessage(mrNo);
  s.AnswerFile(true, u"/tmp/x.undo");
  EXPECT_EQ(s.MessageDlg(u"Replace?", TMsgDlgType::mtConfirmation, mbYes | mbNo | mbCancel), mrNo);
  String file;
  EXPECT_TRUE(s.OpenDialog(u"Undo file", file));
  EXPECT_EQ(file, u"/tmp/x.undo");
  s.ShowMessage(u"Done");
  EXPECT_THROW(s.MessageDlg(u"Again?", TMsgDlgType::mtConfirmation, mbYes | mbNo),
               EDialogScriptError);
  s.AnswerMessage(mrYes);
  EXPECT_THROW(s.MessageDlg(u"Only OK", TMsgDlgType::mtError, mbOK), EDialogScriptError);
  ASSERT_EQ(s.Calls().size(), 5u);
  EXPECT_EQ(s.Calls()[0].Text, u"Replace?");
  EXPECT_EQ(s.Calls()[2].Kind, "show");
  s.Reset();
}

TEST(Desktop, DockableFormsSaveAndRestore) {
  auto& desk = TDesktopRegistry::Instance();
  {
    TDockableForm form("OrvaneForm", u"Orvane");
    desk.Register("OrvaneWindow", &form);
    form.Show();
    form.Left = 40;
    auto saved = desk.SaveDesktop();
    EXPECT_EQ(saved["OrvaneWindow"]["Visible"], "1");
    EXPECT_EQ(saved["OrvaneWindow"]["Left"], "40");
    form.Hide();
    form.Left = 0;
    desk.LoadDesktop(saved);
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(form.Left, 40);
  }
  EXPECT_EQ(desk.Find("OrvaneWindow"), nullptr); // a freed form leaves the registry
  // A section read before its form exists waits for it.
  desk.LoadDesktop({{"Later", {{"Visible", "1"}}}});
  TDockableForm later("Later", u"Later");
  desk.Register("Later", &later);
  EXPECT_TRUE(later.Visible());
}

TEST(Interfaces, ReferenceCountFreesWithTheLastReference) {
  std::vector<std::string> log;
  {
    TIntf<IOTAIDENotifier> a(new TRecorder(log, "R"));
    TIntf<IOTANotifier> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    auto module = Supports<IOTAModuleNotifier>(b);
    ASSERT_TRUE(module);
    EXPECT_EQ(a->RefCount(), 3);
    EXPECT_FALSE(Supports<IOTAFormNotifier>(b));
  }
  EXPECT_EQ(log, std::vector<std::string>{"R freed"});
}

} // namespace

namespace {

// A form notifier that writes down the components the form reports.
class TFormLog : public TNotifierObject, public virtual IOTAFormNotifier {
public:
  explicit TFormLog(std::vector<std::string>& log) : FLog(log) {}
  void FormActivated() override {}
  void FormSaving() override {}
  void ComponentRenamed(TComponent* c, const String& o, const String& n) override {
    FLog.push_back(std::string(c ? c->ClassName() : "?") + " '" + StringToUtf8(o) + "' '" +
                   StringToUtf8(n) + "'");
  }

private:
  std::vector<std::string>& FLog;
};

} // namespace

TEST_F(Host, TheFormReportsNewDeletedAndRenamedComponents) {
  ASSERT_TRUE(Ide->OpenFile(File("Unit1.pas")));
  auto editor =
      Supports<IOTAFormEditor>(Ide->FindModule(File("Unit1.pas"))->GetModuleFileEditor(1));
  std::vector<std::string> log;
  const int index = editor->AddNotifier(TIntf<IOTAFormNotifier>(new TFormLog(log)));
  TIntf<IDesigner> d = editor->Designer();
  TComponent* table = d->CreateComponent(FindClass("TMSTable"), nullptr, 0, 0, 0, 0);
  Ide->RenameComponent(table, "Orders");
  EXPECT_EQ(table->Name(), "Orders");
  EXPECT_TRUE(editor->Modified());
  d->DeleteComponent(table);
  EXPECT_EQ(log, (std::vector<std::string>{"TMSTable '' 'MSTable1'", "TMSTable 'MSTable1' 'Orders'",
                                           "TMSTable 'Orders' ''"}));
  EXPECT_FALSE(d->GetComponent("Orders"));
  // A component of no open form cannot be renamed.
  auto loose = NewComponent(FindClass("TMSTable"));
  EXPECT_THROW(Ide->RenameComponent(loose.get(), "X"), EComponentError);
  editor->RemoveNotifier(index);
}

TEST_F(Host, ProjectsOfAGroupFrameworksAndSerialNumbers) {
  Spit(Dir / "Project2.dpr",
       "program Project2;\r\nuses\r\n  System.StartUpCopy,\r\n  FMX.Forms;\r\n"
       "begin\r\nend.\r\n");
  std::vector<std::string> log;
  auto services = Supports<IOTAServices>(BorlandIDEServices());
  const int index = services->AddNotifier(TIntf<IOTAIDENotifier>(new TRecorder(log, "A")));
  fs::create_directories(Dir / "sub");
  ASSERT_TRUE(Ide->OpenProject(File("Project1.dpr"), true));
  ASSERT_TRUE(Ide->OpenProject(File("Project2.dpr"), false));
  EXPECT_EQ(Ide->GetActiveProject()->FrameworkType(), u"FMX");
  log.clear();
  ASSERT_TRUE(Ide->ActivateProject(File("Project1.dpr")));
  EXPECT_EQ(Ide->GetActiveProject()->FrameworkType(), u"VCL");
  EXPECT_EQ(log, std::vector<std::string>{"A ofnActiveProjectChanged Project1.dpr"});
  EXPECT_FALSE(Ide->ActivateProject(File("Nothing.dpr")));
  // Closing the active project leaves another one of the group active.
  ASSERT_TRUE(Ide->CloseFile(File("Project1.dpr")));
  ASSERT_TRUE(Ide->GetActiveProject());
  EXPECT_EQ(fs::path(StringToUtf8(Ide->GetActiveProject()->FileName())).filename(), "Project2.dpr");
  services->RemoveNotifier(index);
  // Components are numbered in the order they are made.
  auto a = NewComponent(FindClass("TMSQuery"));
  auto b = NewComponent(FindClass("TMSQuery"));
  EXPECT_LT(a->SerialNumber(), b->SerialNumber());
}

TEST(ClassRegistry, ClassGroups) {
  auto& r = TClassRegistry::Instance();
  r.Register("THostFmxBase", "TComponent", {});
  r.SetClassGroup("THostFmxBase", "FMX");
  r.Register("THostFmxButton", "THostFmxBase", {}); // joins its parent's group
  r.Register("THostVclGrid", "TWinControl", {});
  EXPECT_EQ(r.ActiveClassGroup(), "VCL");
  EXPECT_TRUE(GetClass("THostVclGrid"));
  EXPECT_FALSE(GetClass("THostFmxButton"));
  EXPECT_TRUE(GetClass("TDataSet")); // of no group: always found
  ActivateClassGroup("THostFmxButton");
  EXPECT_EQ(r.ActiveClassGroup(), "FMX");
  EXPECT_TRUE(GetClass("THostFmxButton"));
  EXPECT_FALSE(GetClass("THostVclGrid"));
  EXPECT_THROW(FindClass("TButton"), EClassNotFound);
  EXPECT_TRUE(GetClass("TDataSet"));
  ActivateClassGroup("TControl");
  EXPECT_TRUE(GetClass("TButton"));
  EXPECT_THROW(ActivateClassGroup("TNoSuchClass"), EClassNotFound);
}
