#pragma once
// What the model tests share: a project on disk (a Delphi project with a form unit and a data
// module unit), an event sink and a tool window that write down what reaches them as short
// lines, and the file name of a path without its folder.
#include <string>
#include <vector>

#include "TestHost.h"
#include "ide/IdeHost.h"
#include "ide/ManualClock.h"
#include "ide/TestFiles.h"
#include "orvane/ComponentWrappers.h"
#include "orvane/ModelInterfaces.h"
#include "rtl/Strings.h"

namespace lorq::test {

inline std::string Base(const String& path) {
  const std::string s = StringToUtf8(path);
  const size_t slash = s.find_last_of("/\\");
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

inline std::string Name(const TCustomComponentAttrPtr& attr);

// The project: Unit1 holds Form1 with a connection and two queries (the first with five
// fields), Unit2 holds DataModule2
// with one table; Unit3 is a form unit outside the project.
inline void WriteProject(TTestHost& host, const std::string& project = "Project1.dpr") {
  testfiles::Spit(host.Path(project), "program Project1;\r\nuses\r\n  Forms,\r\n"
                                      "  Unit1 in 'Unit1.pas' {Form1},\r\n"
                                      "  Unit2 in 'Unit2.pas' {DataModule2: TDataModule};\r\n"
                                      "begin\r\nend.\r\n");
  testfiles::Spit(host.Path("Unit1.pas"), kFormUnit);
  testfiles::Spit(host.Path("Unit1.dfm"), "object Form1: TForm1\r\n"
                                          "  object MSConnection1: TMSConnection\r\n"
                                          "  end\r\n"
                                          "  object MSQuery1: TMSQuery\r\n"
                                          "    Connection = MSConnection1\r\n"
                                          "    object MSQuery1ID: TIntegerField\r\n"
                                          "      FieldName = 'ID'\r\n"
                                          "    end\r\n"
                                          "    object MSQuery1Name: TStringField\r\n"
                                          "      FieldName = 'Name'\r\n"
                                          "    end\r\n"
                                          "    object MSQuery1Price: TFloatField\r\n"
                                          "      FieldName = 'Price'\r\n"
                                          "    end\r\n"
                                          "    object MSQuery1Qty: TIntegerField\r\n"
                                          "      FieldName = 'Qty'\r\n"
                                          "    end\r\n"
                                          "    object MSQuery1Note: TStringField\r\n"
                                          "      FieldName = 'Note'\r\n"
                                          "    end\r\n"
                                          "  end\r\n"
                                          "  object MSQuery2: TMSQuery\r\n"
                                          "    Connection = MSConnection1\r\n"
                                          "  end\r\n"
                                          "end\r\n");
  testfiles::Spit(host.Path("Unit2.pas"),
                  "unit Unit2;\r\ninterface\r\nuses Classes;\r\ntype\r\n"
                  "  TDataModule2 = class(TDataModule)\r\n  end;\r\nimplementation\r\n"
                  "{$R *.dfm}\r\nend.\r\n");
  testfiles::Spit(host.Path("Unit2.dfm"), "object DataModule2: TDataModule2\r\n"
                                          "  object MSTable1: TMSTable\r\n"
                                          "  end\r\n"
                                          "end\r\n");
  testfiles::Spit(host.Path("Unit3.pas"),
                  "unit Unit3;\r\ninterface\r\nuses Forms;\r\ntype\r\n"
                  "  TForm3 = class(TForm)\r\n  end;\r\nimplementation\r\n{$R *.dfm}\r\nend.\r\n");
  testfiles::Spit(host.Path("Unit3.dfm"), "object Form3: TForm3\r\n"
                                          "  object MSQuery9: TMSQuery\r\n"
                                          "  end\r\n"
                                          "end\r\n");
}

// Writes every event as one line.
class TRecordingEvents : public IVeskEvents {
public:
  std::vector<std::string> Lines;
  // The data set wrappers of the child and field-definition events, in order.
  std::vector<TDataSetAttrPtr> DataSets;
  void Add(std::string line) { Lines.push_back(std::move(line)); }
  // The lines so far, then forgets them.
  std::vector<std::string> Take() { return std::exchange(Lines, {}); }

  void OnProjectOpened() override { Add("ProjectOpened"); }
  void OnProjectClosed() override { Add("ProjectClosed"); }
  void OnComponentDelete() override { Add("ComponentDelete"); }
  void OnComponentInsert(const TCustomComponentAttrPtr& a) override {
    Add("ComponentInsert " + Name(a));
  }
  void OnComponentRename(const String& o, const String& n, const TDataSetAttrPtr&) override {
    Add("ComponentRename " + StringToUtf8(o) + " " + StringToUtf8(n));
  }
  void OnRefreshDatasetList(const String& f, TVeskRefreshMode m) override {
    Add("RefreshDatasetList " + Base(f) + " " + std::to_string(int(m)));
  }
  void OnRefershChildObject(const TDataSetAttrPtr& d, const String& c, int action) override {
    DataSets.push_back(d);
    Add("RefreshChild '" + StringToUtf8(c) + "' " + std::to_string(action));
  }
  void OnRefreshFieldDefs(const TDataSetAttrPtr& d) override {
    DataSets.push_back(d);
    Add("RefreshFieldDefs");
  }
  void OnFieldIndexModified(const TDataSetAttrPtr&, const TFieldAttrPtr&, int o, int n) override {
    Add("FieldIndexModified " + std::to_string(o) + " " + std::to_string(n));
  }
  void OnProjectRenamed(const String& n) override { Add("ProjectRenamed " + Base(n)); }
  void RegisterForm(IVeskToolWindowForm*) override { Add("RegisterForm"); }
  void UnRegisterForm() override { Add("UnRegisterForm"); }
  void OnSessionChanged() override { Add("SessionChanged"); }
  void OnFormRenamed(const String& o, const String& n) override {
    Add("FormRenamed " + StringToUtf8(o) + " " + StringToUtf8(n));
  }
  void OnSessionRenamed(const String& o, const String& n) override {
    Add("SessionRenamed " + StringToUtf8(o) + " " + StringToUtf8(n));
  }
  void OnSelectionChanged() override { Add("SelectionChanged"); }
  void OnFormSelected(const String& n) override { Add("FormSelected " + StringToUtf8(n)); }
  void SendRefreshMessage(const String&, TVeskRefreshMode) override { Add("SendRefresh"); }
  void ShowMainForm() override { Add("ShowMainForm"); }
  void DisableEvents(uint8_t e) override { Add("DisableEvents " + std::to_string(e)); }
  void EnableEvents(uint8_t e) override { Add("EnableEvents " + std::to_string(e)); }
  void BeginUpdate() override { Add("BeginUpdate"); }
  void EndUpdate(bool sort) override { Add(sort ? "EndUpdate sorted" : "EndUpdate"); }
  void BeginDelete() override { Add("BeginDelete"); }
  void EndDelete() override { Add("EndDelete"); }
};

inline std::string Name(const TCustomComponentAttrPtr& attr) {
  return attr ? StringToUtf8(attr->ComponentFormName()) + "." + StringToUtf8(attr->ComponentName())
              : std::string("<none>");
}

// A tool window on the host's message loop that writes down what reaches it.
class TRecordingForm : public IVeskToolWindowForm {
public:
  TRecordingForm() {
    FHandle = TManualClock::Instance().RegisterWindow(
        [this](uint32_t msg, intptr_t, intptr_t) { Add("message " + std::to_string(msg)); });
  }
  ~TRecordingForm() override { TManualClock::Instance().UnregisterWindow(FHandle); }
  TRecordingForm(const TRecordingForm&) = delete;
  TRecordingForm& operator=(const TRecordingForm&) = delete;

  std::vector<std::string> Lines;
  bool Shown = true;
  // Raised by the next handler that reaches the window.
  bool FailNext = false;
  std::vector<std::string> Take() { return std::exchange(Lines, {}); }

  void OnProjectOpened(IVeskEvents* s) override { Add("OnProjectOpened", s); }
  void OnProjectClosed() override { Add("OnProjectClosed"); }
  void ComponentDeleted(IVeskEvents* s) override { Add("ComponentDeleted", s); }
  void ComponentInserted(IVeskEvents* s, const TCustomComponentAttrPtr& a) override {
    Add("ComponentInserted " + Name(a), s);
  }
  void ComponentRenamed(IVeskEvents* s, const String& o, const String& n,
                        const TDataSetAttrPtr&) override {
    Add("ComponentRenamed " + StringToUtf8(o) + " " + StringToUtf8(n), s);
  }
  void RefreshDataSetList(IVeskEvents* s, const String& f, TVeskRefreshMode m,
                          bool force) override {
    Add("RefreshDataSetList " + Base(f) + " " + std::to_string(int(m)) + (force ? " force" : ""),
        s);
  }
  void RefreshFields(IVeskEvents* s, const TDataSetAttrPtr&, const String& c, int a) override {
    Add("RefreshFields '" + StringToUtf8(c) + "' " + std::to_string(a), s);
  }
  void RefreshFieldDefs(IVeskEvents* s, const TDataSetAttrPtr&) override {
    Add("RefreshFieldDefs", s);
  }
  void OnFieldIndexModified(IVeskEvents* s, const TDataSetAttrPtr&, const TFieldAttrPtr&, int o,
                            int n) override {
    Add("OnFieldIndexModified " + std::to_string(o) + " " + std::to_string(n), s);
  }
  void OnProjectRenamed(IVeskEvents* s, const String& n) override {
    Add("OnProjectRenamed " + Base(n), s);
  }
  void OnSessionChanged() override { Add("OnSessionChanged"); }
  void OnFormRenamed(const String& o, const String& n) override {
    Add("OnFormRenamed " + StringToUtf8(o) + " " + StringToUtf8(n));
  }
  void OnSessionRenamed(const String& o, const String& n) override {
    Add("OnSessionRenamed " + StringToUtf8(o) + " " + StringToUtf8(n));
  }
  void OnSelectionChanged() override { Add("OnSelectionChanged"); }
  void OnFormSelected(const String& n) override { Add("OnFormSelected " + StringToUtf8(n)); }
  void BeginUpdate() override { Add("BeginUpdate"); }
  void EndUpdate(bool sort) override { Add(sort ? "EndUpdate sorted" : "EndUpdate"); }
  void BeginDelete() override { Add("BeginDelete"); }
  void EndDelete() override { Add("EndDelete"); }
  intptr_t Handle() const override { return FHandle; }
  bool Visible() const override { return Shown; }

  // The sender every forwarded call named.
  IVeskEvents* LastSender = nullptr;

private:
  void Add(std::string line, IVeskEvents* sender = nullptr) {
    if (sender) LastSender = sender;
    if (FailNext) {
      FailNext = false;
      throw Exception(u"the window failed");
    }
    Lines.push_back(std::move(line));
  }
  intptr_t FHandle;
};

} // namespace lorq::test
