/*
 * Opens a fixture project in a test IDE and keeps wrappers for its data sets, forms and
 * connections, with a text log of calls made on the model. The project object copies the files to
 * the temporary folder, sets up the services and the IDE and opens the units. Scan then fills the
 * data set list, while form and connection wrappers are made through the model's create calls.
 * Services and model are handed on as plain pointers, so they must outlive the wrappers. The log
 * grows in call order, so a test can check sequence as well as content.
 */
#pragma once
// A model for the data set and field wrappers' tests: it holds the data set, form and connection
// wrappers of the project opened from tests/orvane/fixtures/wrappers and records what the
// wrappers tell it and its event sink.
#include <filesystem>
#include <string>
#include <vector>

#include "TestHost.h"
#include "ide/DialogScript.h"
#include "ide/IdeHost.h"
#include "ide/TestFiles.h"
#include "orvane/FieldWrappers.h"
#include "rtl/Strings.h"

namespace lorq::test {

class TWrapperServices : public IVeskSvcManager {
public:
  // Counts up from 1, so a services object does not hand out the same value twice.
  int GetUniqueValue() override { return ++Last; }
  IVeskConfigurationServicePtr ConfigurationService() override { return Config; }
  IVeskConfigurationServicePtr Config;
  int Last = 0;
};

class TWrapperModel : public IVeskDataSetModel {
public:
  explicit TWrapperModel(IVeskSvcManager* svc) : FSvc(svc) {}

  // Leads from an inherited component to the wrapper of the component with the same name in the
  // ancestor form; a component without csAncestor gives null. Just the wrappers in Items are
  // searched, so the ancestor's unit must be scanned before this can find anything.
  TDataSetAttr* FindDataSetAncestor(TDataSetAttr& attr) override {
    TComponent* c = attr.GetFComponent();
    if (!c || !c->HasState(csAncestor)) return nullptr;
    TIntf<IDesigner> designer;
    auto modules = Supports<IOTAModuleServices>(BorlandIDEServices());
    if (auto m = modules->FindFormModule(Utf8ToString(c->Root()->Name())))
      for (int i = 0; i < m->GetModuleFileCount() && !designer; ++i)
        if (auto e = Supports<IOTAFormEditor>(m->GetModuleFileEditor(i))) designer = e->Designer();
    auto ancestor = designer ? designer->GetAncestorDesigner() : TIntf<IDesigner>();
    TComponent* same = ancestor ? ancestor->GetComponent(c->Name()) : nullptr;
    for (int i = 0; i < Items.Count(); ++i)
      if (auto* a = dynamic_cast<TDataSetAttr*>(Items.Get(i).get());
          a && a->GetFComponent() == same)
        return a;
    return nullptr;
  }
  TFormAttr* GetFormAttr(const String& formName) override {
    for (auto& f : Forms)
      if (SameText(f->ComponentFormName(), formName)) return f.get();
    return nullptr;
  }
  // Does not look for an existing wrapper, so a caller that wants one per form asks GetFormAttr
  // first. Forms owns the wrapper, and the returned pointer stays good when the vector grows.
  TFormAttr* CreateFormAttr(TComponent* root) override {
    if (!root) return nullptr;
    auto f = std::make_shared<TFormAttr>(nullptr, &root->ClassInfo(), FSvc);
    f->SetComponent(root);
    f->SetFormName(Utf8ToString(root->Name()));
    f->SetComponentName(Utf8ToString(root->Name()));
    Forms.push_back(f);
    return f.get();
  }
  TConnectionAttr* GetConnectionAttr(const String& formName, const String& name) override {
    for (auto& c : Connections)
      if (SameText(c->ComponentFormName(), formName) && SameText(c->ComponentName(), name))
        return c.get();
    return nullptr;
  }
  TConnectionAttr* CreateConnectionAttr(TComponent* connection) override {
    if (!connection) return nullptr;
    auto c = std::make_shared<TConnectionAttr>(nullptr, &connection->ClassInfo(), FSvc);
    // The owner's name and the component's name together are the key that GetConnectionAttr
    // searches by.
    c->SetFormName(TVeskUtils::GetOwnerName(connection));
    c->SetComponent(connection);
    c->SetComponentName(Utf8ToString(connection->Name()));
    Connections.push_back(c);
    return c.get();
  }
  // Wraps the fields the wrapper does not hold yet, then walks the definitions.
  void InternalUpdateFieldDefs(TDataSetAttr& attr, bool notify, bool noClear) override {
    // Written before the early exit, so the request shows in the log even when there is no usable
    // data set.
    Log.push_back("update " + StringToUtf8(attr.ComponentName()));
    TDataSet* ds = attr.DataSetComponent();
    if (!ds || ds->HasState(csDestroying)) return;
    for (TField* f : ds->Fields())
      if (!attr.FieldAttrByObject(f)) attr.AddField(f, Utf8ToString(f->Name()));
    // Kept out of the condition below, where a true notify would skip the call.
    const bool changed = attr.UpdateFieldDefs(noClear);
    if (notify || changed) OnRefershChildObject(attr, {}, 0);
  }
  void IntfSetSelections(const TVeskSelectionList& list) override {
    Log.push_back("selections " + std::to_string(list.Count()));
  }
  void SetSelectionEventsEnabled(bool on) override {
    Log.push_back(std::string("selection events ") + (on ? "on" : "off"));
  }
  void SetFieldSelectionsEnabled(bool on) override {
    Log.push_back(std::string("field selections ") + (on ? "on" : "off"));
  }
  void SetChildRefreshEventsEnabled(bool on) override {
    Log.push_back(std::string("child refresh ") + (on ? "on" : "off"));
  }
  void OnRefreshDatasetList(const String& fileName, TVeskRefreshMode mode) override {
    // The folder is cut off because it differs from run to run: a path ending in /Unit1.dfm with
    // mode value 1 gives "refresh list Unit1.dfm 1".
    Log.push_back("refresh list " +
                  std::filesystem::path(StringToUtf8(fileName)).filename().string() + " " +
                  std::to_string(static_cast<int>(mode)));
  }
  void OnRefershChildObject(TDataSetAttr& attr, const String& child, int action) override {
    Log.push_back("children " + StringToUtf8(attr.ComponentName()) + " '" + StringToUtf8(child) +
                  "' " + std::to_string(action));
  }
  void OnSessionChanged() override { Log.push_back("session changed"); }

  TVeskObjectList Items;
  std::vector<std::shared_ptr<TFormAttr>> Forms;
  std::vector<std::shared_ptr<TConnectionAttr>> Connections;
  std::vector<std::string> Log;

private:
  IVeskSvcManager* FSvc;
};

// The fixture project opened in a fresh IDE, its data sets scanned into the model.
class TWrapperProject {
public:
  TWrapperProject() {
    // Comes before the project is opened, so the class is already registered when the forms are.
    TClassRegistry::Instance().Register("TClientDataSet", "TDataSet", {});
    // Tests work on copies, so saving a form leaves the fixtures as they are. The source path is
    // relative and needs tests/orvane as the working directory.
    for (const char* name : {"Project1.dpr", "Unit1.pas", "Unit1.dfm", "Unit2.pas", "Unit2.dfm",
                             "Unit3.pas", "Unit3.dfm"})
      std::filesystem::copy_file(std::string("fixtures/wrappers/") + name, Host.Path(name));
    // Set before the configuration service is made, so a lookup of this value leads to the
    // temporary folder.
    Host.Registry.Values[u"Software\\Halvor\\Orvane\\BDS\\20.0|ConfigFilePath"] = Host.UPath("");
    Svc.Config = std::make_shared<TVeskConfigurationService>();
    TDialogScript::Instance().Reset();
    Ide = TIdeHost::Install();
    Ide->OpenProject(Host.UPath("Project1.dpr"), true);
    for (const char* unit : {"Unit3.pas", "Unit1.pas", "Unit2.pas"})
      Ide->OpenFile(Host.UPath(unit));
  }
  ~TWrapperProject() {
    // The data set wrappers refer to components of the IDE's forms, so they are dropped while the
    // IDE is still installed.
    Model.Items.Clear();
    TIdeHost::Uninstall();
    TDialogScript::Instance().Reset();
  }
  TIntf<IOTAFormEditor> Editor(const char* unit) const {
    auto module = Ide->FindModule(Host.UPath(unit));
    if (!module) return {};
    for (int i = 0; i < module->GetModuleFileCount(); ++i)
      if (auto e = Supports<IOTAFormEditor>(module->GetModuleFileEditor(i))) return e;
    return {};
  }
  // The unit must be open and have a form editor, because the result of Editor is used without a
  // check.
  TComponent* Root(const char* unit) const {
    return Editor(unit)->GetRootComponent()->ComponentHandle();
  }
  // Scans the unit's data set family into the model.
  void Scan(const char* unit) {
    TComponentList scan(&Svc);
    scan.SetComponentAttr(DataSetAttrClass(&Model));
    scan.BuildComponentList(Editor(unit), {"TDataSet", "TCustomKqSQL", "TKqScript"});
    // Items is not emptied first, so several units can be scanned one after another into the same
    // list.
    scan.AddOrReplace(Model.Items);
  }
  // Compares both names with their exact case, while the model's form and connection lookups
  // ignore it. The pointer belongs to Items.
  TDataSetAttr* DataSet(const char* form, const char* name) const {
    for (int i = 0; i < Model.Items.Count(); ++i) {
      auto* a = dynamic_cast<TDataSetAttr*>(Model.Items.Get(i).get());
      if (a && a->ComponentFormName() == Utf8ToString(form) &&
          a->ComponentName() == Utf8ToString(name))
        return a;
    }
    return nullptr;
  }
  void SetPreference(const char16_t* name, const char16_t* value) {
    Svc.Config->GetPreferences()->SetValueByName(name, value);
  }
  // The form file the IDE writes for the unit.
  std::string SavedForm(const char* unit) {
    // Unit1.pas becomes Unit1.dfm, which is read back from the temporary folder after the save. A
    // save that fails gives an empty string.
    std::string dfm = std::filesystem::path(unit).replace_extension(".dfm").string();
    if (!Ide->FindModule(Host.UPath(unit))->Save(false, true)) return {};
    return testfiles::Slurp(Host.Path(dfm));
  }

  // The order of these members matters: Host is in place before the rest is set up, and Model,
  // built on the address of Svc, is destroyed before it.
  TTestHost Host;
  TWrapperServices Svc;
  TWrapperModel Model{&Svc};
  TIntf<TIdeHost> Ide;
};

} // namespace lorq::test
