// The component wrappers on the host stand-in with forms opened from their files: the names a
// scan gives its wrappers (own, inherited and inline-frame components), finding the live
// component again after the designer recreated it, merging scans into a model list, and the
// selection list.
#include <gtest/gtest.h>

#include "TestHost.h"
#include "ide/IdeHost.h"
#include "ide/TestFiles.h"
#include "orvane/ComponentWrappers.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// The order of the objects fixes the positions the tests use: connection 0, query 1, SQL 2, frame
// 3. DataSource1 is a child of the form but fits no entry of kTypes, so a scan passes over it.
const char* const kForm1 = "object Form1: TForm1\r\n"
                           "  object MSConnection1: TMSConnection\r\n"
                           "    Connected = True\r\n"
                           "  end\r\n"
                           "  object MSQuery1: TMSQuery\r\n"
                           "    Connection = MSConnection1\r\n"
                           "  end\r\n"
                           "  object MSSQL1: TMSSQL\r\n"
                           "    Connection = MSConnection1\r\n"
                           "  end\r\n"
                           "  object DataSource1: TDataSource\r\n"
                           "    DataSet = MSQuery1\r\n"
                           "  end\r\n"
                           "  inline Frame11: TFrame1\r\n"
                           "    object FrameQuery: TMSQuery\r\n"
                           "    end\r\n"
                           "  end\r\n"
                           "end\r\n";

const char* const kUnit2 =
    "unit Unit2;\r\ninterface\r\nuses Forms, Unit1;\r\ntype\r\n"
    "  TForm2 = class(TForm1)\r\n  end;\r\nimplementation\r\n{$R *.dfm}\r\nend.\r\n";
// The inherited MSConnection1 gives both forms a component of the same name, so a lookup has to go
// by form and component name together.
const char* const kForm2 = "inherited Form2: TForm2\r\n"
                           "  inherited MSConnection1: TMSConnection\r\n"
                           "  end\r\n"
                           "  object MSQuery2: TMSQuery\r\n"
                           "  end\r\n"
                           "end\r\n";

const char* const kProject = "program Project1;\r\nuses\r\n  Forms,\r\n"
                             "  Unit1 in 'Unit1.pas' {Form1},\r\n"
                             "  Unit2 in 'Unit2.pas' {Form2};\r\nbegin\r\nend.\r\n";

// Hands out the wrapper ids and, where a test sets one, the configuration service. Config is null
// until then.
class TCounter : public IVeskSvcManager {
public:
  int GetUniqueValue() override { return ++Last; }
  IVeskConfigurationServicePtr ConfigurationService() override { return Config; }
  IVeskConfigurationServicePtr Config;
  // GetUniqueValue increments before it returns, so the first id in a test is 101. The fixture is
  // built anew for each test, which restarts the count.
  int Last = 100;
};

// These are base classes, not exact ones: TMSQuery and TFrame1 are listed although neither name
// stands here.
const std::vector<std::string> kTypes = {"TCustomKqConnection", "TDataSet", "TCustomKqSQL",
                                         "TFrame"};

class ComponentAttr : public ::testing::Test {
protected:
  // The files must be on disk before the project that names them is opened. A failed ASSERT here
  // keeps the test body from running, so the tests can take both forms as open.
  void SetUp() override {
    testfiles::Spit(Host.Path("Unit1.pas"), kFormUnit);
    testfiles::Spit(Host.Path("Unit1.dfm"), kForm1);
    testfiles::Spit(Host.Path("Unit2.pas"), kUnit2);
    testfiles::Spit(Host.Path("Unit2.dfm"), kForm2);
    testfiles::Spit(Host.Path("Project1.dpr"), kProject);
    Ide = TIdeHost::Install();
    ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
    ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
    ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit2.pas")));
  }
  // The fixture still holds its own reference while Uninstall runs and drops it afterwards.
  void TearDown() override {
    TIdeHost::Uninstall();
    Ide = {};
  }
  // Asks the module's file editor 1 for the form editor interface. An unknown module gives an
  // empty interface, which the tests dereference unchecked, so pass the name of a unit the IDE has
  // open.
  TIntf<IOTAFormEditor> Editor(const char* unit) const {
    auto module = Ide->FindModule(Host.UPath(unit));
    return module ? Supports<IOTAFormEditor>(module->GetModuleFileEditor(1))
                  : TIntf<IOTAFormEditor>();
  }
  // The pointer is borrowed: it stays good while the list or another owner holds the wrapper. An
  // item of another class would come back as null, and callers don't check for that.
  static TCustomComponentAttr* At(const TVeskObjectList& list, int i) {
    return dynamic_cast<TCustomComponentAttr*>(list.Get(i).get());
  }
  // Gives entries such as "Form1.MSQuery1" in list order, so a comparison checks the form, the
  // component and the position at once.
  static std::vector<std::string> Names(const TVeskObjectList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i)
      out.push_back(StringToUtf8(At(list, i)->ComponentFormName() + u"." +
                                 At(list, i)->IntfComponentName(true)));
    return out;
  }

  TTestHost Host;
  TIntf<TIdeHost> Ide;
  TCounter Ids;
};

TEST_F(ComponentAttr, ScanNamesOwnInheritedAndFrameComponents) {
  TComponentList scan(&Ids);
  // The one wrapper class set here is used for every component found, the query and the frame
  // included. That is why the cast of item 1 to TConnectionAttr further down succeeds.
  scan.SetComponentAttr(ComponentAttrClass<TConnectionAttr>());
  const TVeskObjectList& list1 = scan.BuildComponentList(Editor("Unit1.pas"), kTypes);
  // The frame is the form's component; what it holds belongs to the frame and is not listed.
  EXPECT_EQ(Names(list1), (std::vector<std::string>{"Form1.MSConnection1", "Form1.MSQuery1",
                                                    "Form1.MSSQL1", "Form1.Frame11"}));
  for (int i = 0; i < list1.Count(); ++i) {
    EXPECT_EQ(At(list1, i)->Index(), i);
    EXPECT_EQ(At(list1, i)->ComponentUnitName(), Host.UPath("Unit1.pas"));
    // One id is taken per wrapper, in scan order: MSConnection1 gets 101 and Frame11, at position
    // 3, gets 104.
    EXPECT_EQ(At(list1, i)->GetGuid(), 101 + i);
  }
  auto* connection = dynamic_cast<TConnectionAttr*>(At(list1, 0));
  EXPECT_TRUE(connection->Connected());
  EXPECT_EQ(connection->GetSessionName(), u"MSConnection1 {Form1}");
  // MSQuery1 sits in a connection wrapper too, but its form text sets no Connected, and the answer
  // is false rather than an error.
  EXPECT_FALSE(dynamic_cast<TConnectionAttr*>(At(list1, 1))->Connected());
  // Control kinds by class.
  std::vector<int> kinds;
  for (int i = 0; i < list1.Count(); ++i)
    kinds.push_back(At(list1, i)->IntfGetControlType());
  // In list order: connection 3, query 0, SQL 2, frame 3. The connection and the frame share a
  // kind.
  EXPECT_EQ(kinds, (std::vector<int>{3, 0, 2, 3}));
  EXPECT_TRUE(At(list1, 1)->IntfInheritsFrom(u"TCustomKqDataSet"));
  EXPECT_FALSE(At(list1, 1)->IntfInheritsFrom(u"TCustomKqSQL"));
  // A class name nobody registered answers false and does not throw.
  EXPECT_FALSE(At(list1, 1)->IntfInheritsFrom(u"TNoSuchClass"));
  EXPECT_EQ(At(list1, 2)->IntfComponentClassName(), u"TMSSQL");

  // The inherited form lists its inherited connection under its own name.
  const TVeskObjectList& list2 = scan.BuildComponentList(Editor("Unit2.pas"), kTypes);
  // The same scan object is used again, and its list now holds the components of Form2 alone. The
  // checks on list1 are finished by this point.
  EXPECT_EQ(Names(list2), (std::vector<std::string>{"Form2.MSConnection1", "Form2.MSQuery2"}));
  EXPECT_EQ(At(list2, 0)->ComponentUnitName(), Host.UPath("Unit2.pas"));
  // The "inherited" keyword in the form text is what puts this component in the csAncestor state.
  EXPECT_TRUE(At(list2, 0)->GetComponent()->HasState(csAncestor));
  EXPECT_EQ(dynamic_cast<TConnectionAttr*>(At(list2, 0))->GetSessionName(),
            u"MSConnection1 {Form2}");
}

TEST_F(ComponentAttr, TheLiveComponentIsFoundAgain) {
  TComponentList scan(&Ids);
  scan.SetComponentAttr(ComponentAttrClass<TCustomComponentAttr>());
  TVeskObjectList model;
  scan.BuildComponentList(Editor("Unit1.pas"), kTypes);
  // The model takes a share in the wrappers here, so they outlive the scan.Clear() that follows
  // and the raw pointer taken from the model stays good.
  scan.AddToExisting(model);
  scan.Clear();
  auto* query = At(model, 1);
  ASSERT_TRUE(query->IsValid());
  // Closed and opened again through the project, the form has new components.
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Unit1.pas")));
  // IsValid reports the lost component and does not look for a new one. That is left to
  // GetComponent, which brings the form back.
  EXPECT_FALSE(query->IsValid());
  TComponent* live = query->GetComponent();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->Name(), "MSQuery1");
  // The wrapper must hold the component of the newly opened form, not the address it had before
  // the close.
  EXPECT_EQ(live, Editor("Unit1.pas")->FindComponent(u"MSQuery1")->ComponentHandle());
  EXPECT_TRUE(query->IsValid());
  // A component the form no longer has leaves the one last found.
  live->SetName("Renamed");
  EXPECT_EQ(query->GetComponent(), live);
  // A non-null GetComponent is therefore no proof of a match. The lookup goes by name, so after
  // the rename the pointer is kept but IsValid is false.
  EXPECT_FALSE(query->IsValid());
}

TEST_F(ComponentAttr, AddOrReplaceKeepsHeldWrappers) {
  TComponentList scan(&Ids);
  scan.SetComponentAttr(ComponentAttrClass<TCustomComponentAttr>());
  TVeskObjectList model;
  // The model holds the form's query, a wrapper of another form with the same component name,
  // and one whose name differs only in letter case.
  auto held = std::make_shared<TCustomComponentAttr>(nullptr, GetClass("TMSQuery"), &Ids);
  // These wrappers have no component, so the form name and component name are all the merge can
  // match them by.
  held->SetFormName(u"Form1");
  held->SetComponentName(u"MSQuery1");
  auto other = std::make_shared<TCustomComponentAttr>(nullptr, GetClass("TMSQuery"), &Ids);
  other->SetFormName(u"Form2");
  other->SetComponentName(u"MSSQL1");
  auto cased = std::make_shared<TCustomComponentAttr>(nullptr, GetClass("TMSQuery"), &Ids);
  cased->SetFormName(u"Form1");
  cased->SetComponentName(u"msconnection1");
  model.Add(held);
  model.Add(other);
  model.Add(cased);

  scan.BuildComponentList(Editor("Unit1.pas"), kTypes);
  // A second owner of the scan's query wrapper, kept to see later who else still holds it.
  auto scannedQuery = std::dynamic_pointer_cast<TCustomComponentAttr>(scan.Items().Get(1));
  scan.AddOrReplace(model);
  // Of the four scanned wrappers MSQuery1 matches a held one and is not added. MSConnection1
  // differs from "msconnection1" in case, MSSQL1 is held for Form2 only and Frame11 is new, so
  // three are appended: 3 + 3 = 6.
  EXPECT_EQ(Names(model),
            (std::vector<std::string>{"Form1.MSQuery1", "Form2.MSSQL1", "Form1.msconnection1",
                                      "Form1.MSConnection1", "Form1.MSSQL1", "Form1.Frame11"}));
  EXPECT_EQ(model.Get(0), held);
  // The id also shows that the held object stayed: it was made first and has 101, while the scan's
  // copy got a later one.
  EXPECT_EQ(held->GetGuid(), 101);
  // Index follows the position in the merged list, not in the scan: Form1.MSSQL1 was 2 in the scan
  // and is 4 here.
  for (int i = 0; i < model.Count(); ++i)
    EXPECT_EQ(At(model, i)->Index(), i);
  // The scan's duplicate goes with the scan.
  scan.Clear();
  // The local pointer is the last owner, so the model took no share in the duplicate.
  EXPECT_EQ(scannedQuery.use_count(), 1);
  // Merging the same scan again adds nothing.
  scan.BuildComponentList(Editor("Unit1.pas"), kTypes);
  // All four scanned wrappers now find their match, including those appended by the first merge.
  scan.AddOrReplace(model);
  EXPECT_EQ(model.Count(), 6);
}

TEST_F(ComponentAttr, AWrapperWithoutComponentAnswersFromItsNames) {
  TConnectionAttr gone(nullptr, GetClass("TMSConnection"), &Ids);
  gone.SetFormName(u"Form7");
  gone.SetComponentName(u"MSConnection9");
  EXPECT_EQ(gone.GetComponent(), nullptr);
  EXPECT_EQ(gone.GetSessionName(), u"MSConnection9 {Form7}");
  // The answer comes from the live component, not from the class given to the constructor, so
  // without one even TComponent is denied. The class name below is empty for the same reason.
  EXPECT_FALSE(gone.IntfInheritsFrom(u"TComponent"));
  EXPECT_EQ(gone.IntfGetControlType(), 3);
  EXPECT_EQ(gone.IntfComponentClassName(), u"");
  EXPECT_FALSE(gone.IsValid());
  gone.SetFormName(u"");
  // Without a form name the whole session name is empty, not "MSConnection9 {}".
  EXPECT_EQ(gone.GetSessionName(), u"");
}

TEST_F(ComponentAttr, AScanNeedsAWrapperClass) {
  TComponentList scan(&Ids);
  // SetComponentAttr was not called, and the scan refuses to run instead of returning an empty
  // list.
  EXPECT_THROW(scan.BuildComponentList(Editor("Unit1.pas"), kTypes), EAssertionFailed);
}

TEST_F(ComponentAttr, FormAttrShowsItsForm) {
  auto form = std::make_shared<TFormAttr>(nullptr, GetClass("TForm1"), &Ids);
  form->SetFormName(u"Form1");
  form->SetComponentName(u"Form1");
  form->SetUnitName(Host.UPath("Unit1.pas"));
  // Form2 is brought up first, so Form1 being active afterwards can only come from IntfEdit.
  Editor("Unit2.pas")->Show();
  form->IntfEdit();
  EXPECT_EQ(Ide->ActiveFormEditor(), Editor("Unit1.pas"));
}

// An editor with the tool's own verbs among its others; verb 3 has a sub-menu of two actions.
class TQueryEditor : public TComponentEditor {
public:
  // The log is borrowed and must outlive the editor. The actions belong to the editor through
  // FActions.
  TQueryEditor(TComponent* c, TIntf<IDesigner> d, std::vector<std::string>* log)
      : TComponentEditor(c, std::move(d)), FLog(log) {
    // The order of the names gives the sub-item numbers: Refresh is 0 and Reload is 1.
    for (const char* name : {"Refresh", "Reload"}) {
      FActions.push_back(NewComponent(FindClass("TAction")));
      auto* action = static_cast<TAction*>(FActions.back().get());
      action->SetStrProp("Caption", name);
      // The handler captures this, which holds because the action is destroyed together with its
      // editor. The captured name points to a string literal.
      action->OnExecute = [this, name](TAction*) { FLog->push_back(std::string("sub ") + name); };
    }
  }
  // Must equal the number of captions in GetVerb, which indexes its array without a check.
  int GetVerbCount() override { return 4; }
  String GetVerb(int i) override {
    // Verbs 1 and 2 are missing from the menu the test expects, the first of them even though it
    // is written in capitals.
    const char16_t* verbs[] = {u"Fields Editor...", u"SHOW IN ORVANE", u"Create Default Control",
                               u"Data"};
    return verbs[i];
  }
  void ExecuteVerb(int i) override {
    // The name of the designer's root goes into the log, so the test can tell in which form the
    // verb ran.
    FLog->push_back("verb " + std::to_string(i) + " in " + Designer()->Root()->Name());
  }
  // Only verb 3 gets sub-items, added in the order of FActions, so their positions match the
  // sub-item numbers passed to IntfExecuteVerb.
  void PrepareItem(int i, const TIntf<IMenuItem>& item) override {
    if (i != 3) return;
    for (auto& a : FActions)
      item->AddActionItem(static_cast<TAction*>(a.get()), {});
  }

private:
  std::vector<std::string>* FLog;
  std::vector<std::unique_ptr<TComponent>> FActions;
};

// Records the calls as text: an item is "name|class|index", and a sub-item is indented by two
// spaces and ends with the index of its parent, as in "  Reload||1|3".
class TMenuLog : public IVeskMenu {
public:
  void Clear() override { Lines.push_back("clear"); }
  void AddItem(const String& name, const String& cls, int index) override {
    Lines.push_back(StringToUtf8(name) + "|" + StringToUtf8(cls) + "|" + std::to_string(index));
  }
  void AddSubItem(const String& name, const String& cls, int index, int parent) override {
    Lines.push_back("  " + StringToUtf8(name) + "|" + StringToUtf8(cls) + "|" +
                    std::to_string(index) + "|" + std::to_string(parent));
  }
  std::vector<std::string> Lines;
};

TEST_F(ComponentAttr, ComponentEditorVerbsAsMenu) {
  // The registration outlives the test, so the log it writes does too.
  static std::vector<std::string> log;
  // The list is static, so a repeated run in the same process would otherwise start with the old
  // entries.
  log.clear();
  RegisterComponentEditor("TMSQuery", [](TComponent* c, const TIntf<IDesigner>& d) {
    return TIntf<IComponentEditor>(new TQueryEditor(c, d, &log));
  });
  TComponentList scan(&Ids);
  scan.SetComponentAttr(ComponentAttrClass<TCustomComponentAttr>());
  const TVeskObjectList& list = scan.BuildComponentList(Editor("Unit1.pas"), kTypes);
  auto* query = At(list, 1);
  TMenuLog menu;
  query->IntfGetMenu(menu);
  // The numbers are the editor's verb numbers, not menu positions: "Data" comes second but keeps
  // 3, and that number goes back into IntfExecuteVerb.
  EXPECT_EQ(menu.Lines, (std::vector<std::string>{"clear", "Fields Editor...||0", "Data||3",
                                                  "  Refresh||0|3", "  Reload||1|3"}));
  // The verb runs in the designer of the component's own form, though another form is active.
  Editor("Unit2.pas")->Show();
  query->IntfExecuteVerb(3, 1);
  query->IntfExecuteVerb(0, 0); // no sub-menu: only the verb
  query->IntfExecuteVerb(3, 7); // no such sub-item: only the verb
  // Three calls give four entries: the first runs the verb and then its sub-action, the other two
  // run the verb alone.
  EXPECT_EQ(log, (std::vector<std::string>{"verb 3 in Form1", "sub Reload", "verb 0 in Form1",
                                           "verb 3 in Form1"}));
  // A component without editor verbs lists nothing.
  TMenuLog none;
  At(list, 0)->IntfGetMenu(none);
  // The menu is cleared even when nothing follows, so entries of a component shown before do not
  // stay.
  EXPECT_EQ(none.Lines, (std::vector<std::string>{"clear"}));
}

// A field wrapper as far as the choices go: its field type picks its group of choices.
class TFieldChoices : public TCustomComponentAttr, public IVeskBindingTarget {
public:
  // The class is TBooleanField whatever the field type, so the type number alone decides which
  // choices a test gets.
  TFieldChoices(IVeskSvcManager* svc, int fieldType)
      : TCustomComponentAttr(nullptr, GetClass("TBooleanField"), svc), FType(fieldType) {}
  bool IsDataSet() const override { return false; }
  bool Deleted() const override { return false; }
  bool InheritsFrom(StringView name) const override {
    return FClassType->InheritsFrom(StringToUtf8(name));
  }
  String ComponentClassName() const override { return Utf8ToString(FClassType->Name); }
  int FieldTypeNumber() const override { return FType; }
  // The list for this field type is put in place before the base method runs.
  // FPersonalityUISettings is used unchecked, so the service manager needs a configuration by
  // then.
  void EnumDBControlList(bool reset) override {
    FCtrlMenuItems = FPersonalityUISettions->EnumBindClassList(*this);
    TCustomComponentAttr::EnumDBControlList(reset);
  }

private:
  int FType;
};

TEST_F(ComponentAttr, ControlChoices) {
  // The configuration service looks up its folder when it is constructed, so the registry value
  // has to be there first, and Config must be set before a wrapper asks for choices.
  Host.Registry.Values[u"Software\\Halvor\\Orvane\\BDS\\20.0|ConfigFilePath"] = Host.UPath("");
  Ids.Config = std::make_shared<TVeskConfigurationService>();
  TFieldChoices boolean(&Ids, static_cast<int>(TFieldType::ftBoolean));
  TMenuLog menu;
  boolean.GetCtrlMenu(menu);
  // "None" is third in the list but is offered under 2025 instead of position 2, while the real
  // classes go by position.
  EXPECT_EQ(menu.Lines,
            (std::vector<std::string>{"clear", "DBCheckBox|TDBCheckBox|0",
                                      "DBRadioGroup|TDBRadioGroup|1", "None|None|2025"}));
  // The default choice until one is set.
  EXPECT_EQ(boolean.IntfGetCurrentCtrlClassName(), u"TDBCheckBox");
  EXPECT_EQ(boolean.IntfGetCtrlIndex(), 0);
  EXPECT_EQ(boolean.CtrlCreationMode(), TCtrlCreationMode::ccmDataGridView);
  boolean.IntfSetCtrlIndex(1);
  EXPECT_EQ(boolean.IntfGetCurrentCtrlClassName(), u"TDBRadioGroup");
  // The details code is accepted although the boolean group lists no such entry.
  boolean.IntfSetCtrlIndex(kDetailsCtrlIndex);
  EXPECT_EQ(boolean.IntfGetCurrentCtrlClassName(), u"Details");
  EXPECT_EQ(boolean.IntfGetCtrlCreationMode(), TCtrlCreationMode::ccmDetails);
  EXPECT_EQ(boolean.IntfGetCtrlIndex(), kDetailsCtrlIndex);
  boolean.IntfSetCtrlIndex(kNoneCtrlIndex);
  EXPECT_EQ(boolean.IntfGetCurrentCtrlClassName(), u"None");
  EXPECT_EQ(boolean.IntfGetCtrlCreationMode(), TCtrlCreationMode::ccmNone);
  // A position past the choices is refused and changes nothing.
  EXPECT_THROW(boolean.IntfSetCtrlIndex(9), EListError);
  EXPECT_EQ(boolean.IntfGetCtrlIndex(), kNoneCtrlIndex);
  // "None" chosen by its position in the list means the same as its code.
  boolean.IntfSetCtrlIndex(1);
  // Choosing a real class first makes sure that the next call is what brings "None" back.
  boolean.IntfSetCtrlIndex(2);
  EXPECT_EQ(boolean.IntfGetCtrlIndex(), kNoneCtrlIndex);
  EXPECT_EQ(boolean.IntfGetCtrlCreationMode(), TCtrlCreationMode::ccmNone);
  // Deriving again forgets the choice.
  boolean.EnumDBControlList(true);
  EXPECT_EQ(boolean.IntfGetCurrentCtrlClassName(), u"TDBCheckBox");

  // The group of ftGuid offers nothing.
  TFieldChoices guid(&Ids, static_cast<int>(TFieldType::ftGuid));
  // That group holds "None" alone, which becomes the default, so the index is its code and not 0.
  EXPECT_EQ(guid.IntfGetCtrlIndex(), kNoneCtrlIndex);
  EXPECT_EQ(guid.IntfGetCurrentCtrlClassName(), u"None");
  EXPECT_EQ(guid.IntfGetCtrlCreationMode(), TCtrlCreationMode::ccmNone);
}

TEST_F(ComponentAttr, TargetOfControlCreation) {
  TComponent* form1 = Editor("Unit1.pas")->GetRootComponent()->ComponentHandle();
  TComponent* form2 = Editor("Unit2.pas")->GetRootComponent()->ComponentHandle();
  // With Form2 active, a result from Form1 must come from the names given, and the fallback below
  // has a known answer.
  Editor("Unit2.pas")->Show();
  // A form is found by its own name when no owning form is given.
  EXPECT_EQ(TCustomComponentAttr::GetTargetComponent(u"Form1", u""), form1);
  EXPECT_EQ(TCustomComponentAttr::GetTargetComponent(u"MSSQL1", u"Form1"),
            form1->FindComponent("MSSQL1"));
  // Both forms have a connection of that name: the form given decides.
  EXPECT_EQ(TCustomComponentAttr::GetTargetComponent(u"MSConnection1", u"Form2"),
            form2->FindComponent("MSConnection1"));
  // Nothing matches: the form the user works on.
  EXPECT_EQ(TCustomComponentAttr::GetTargetComponent(u"Nowhere", u"Form9"), form2);

  // The base wrapper creates nothing but brings the form up.
  TCustomComponentAttr attr(nullptr, GetClass("TMSQuery"), &Ids);
  // Zero is returned although both names can be resolved. Form2 was active until this call, so the
  // change of form is its doing.
  EXPECT_EQ(attr.IntfCreateControl(u"Form1", u"Form1", 10, 10, true), 0);
  EXPECT_EQ(Ide->ActiveFormEditor(), Editor("Unit1.pas"));
  // The four scanned components plus DataSource1. FrameQuery belongs to the frame and doesn't
  // count, so five means nothing was added.
  EXPECT_EQ(form1->ComponentCount(), 5);
}

TEST_F(ComponentAttr, SelectSelectsInTheDesigner) {
  TComponentList scan(&Ids);
  scan.SetComponentAttr(ComponentAttrClass<TCustomComponentAttr>());
  const TVeskObjectList& list = scan.BuildComponentList(Editor("Unit1.pas"), kTypes);
  // ActiveDesigner below answers for the form shown last, so Form1 must be in front.
  Editor("Unit1.pas")->Show();
  At(list, 1)->IntfSelect(false);
  // True adds to the selection and false replaces it: after false on the query and true on the SQL
  // component there are two, and a later false on the connection leaves one.
  At(list, 2)->IntfSelect(true);
  auto selection = CreateSelectionList();
  ActiveDesigner()->GetSelections(selection);
  ASSERT_EQ(selection->Count(), 2);
  EXPECT_EQ(selection->Get(0)->Name(), "MSQuery1");
  EXPECT_EQ(selection->Get(1)->Name(), "MSSQL1");
  At(list, 0)->IntfSelect(false);
  // A new list is passed so that the two entries read before cannot be counted again.
  ActiveDesigner()->GetSelections(selection = CreateSelectionList());
  ASSERT_EQ(selection->Count(), 1);
  EXPECT_EQ(selection->Get(0)->Name(), "MSConnection1");
}

TEST_F(ComponentAttr, SelectionList) {
  TVeskSelectionList selection;
  auto a = std::make_shared<TCustomComponentAttr>(nullptr, GetClass("TMSQuery"), &Ids);
  auto b = std::make_shared<TFormAttr>(nullptr, GetClass("TForm1"), &Ids);
  selection.Add(a);
  selection.Add(b);
  ASSERT_EQ(selection.Count(), 2);
  EXPECT_EQ(selection.GetItem(0), a);
  EXPECT_EQ(selection.GetItem(1), b);
  EXPECT_THROW(selection.GetItem(2), EListError);
  // A negative position is refused like one past the end.
  EXPECT_THROW(selection.GetItem(-1), EListError);
  // One share is the local pointer's and one the list's. Clear gives the list's share back, which
  // leaves 1.
  EXPECT_EQ(a.use_count(), 2);
  selection.Clear();
  EXPECT_EQ(selection.Count(), 0);
  EXPECT_EQ(a.use_count(), 1);
}

} // namespace
