// The configuration service over real files: the first start's default file, what loading it
// gives, edits that survive a save, the reader's rules for odd files, and damaged or foreign
// files that must neither stop the tool nor be overwritten behind the user's back.
#include <gtest/gtest.h>

#include "TestHost.h"
#include "orvane/ConfigurationService.h"
#include "orvane/IdeTable.h"
#include "orvane/VeskUtils.h"

using namespace lorq;
using namespace lorq::test;

namespace {

const String kSettingsKey = u"Software\\Halvor\\Orvane\\BDS\\20.0";

struct TTarget : IVeskBindingTarget {
  bool DataSet = false;
  String ClassName = u"TKqQuery";
  std::vector<String> Ancestors;
  int FieldType = 0;
  bool IsDataSet() const override { return DataSet; }
  bool Deleted() const override { return false; }
  bool InheritsFrom(StringView name) const override {
    if (name == ClassName) return true;
    for (const String& a : Ancestors)
      if (a == name) return true;
    return false;
  }
  String ComponentClassName() const override { return ClassName; }
  int FieldTypeNumber() const override { return FieldType; }
};

// Local files, with relative paths inside a folder of the test's (the "current folder") and
// writes below the refused folders failing as on a read-only disk.
struct TRedirectedFiles : IVeskFiles {
  explicit TRedirectedFiles(String current) : Current(std::move(current)) {}
  String Map(StringView path) const {
    return !path.empty() && path[0] == u'/' ? String(path) : Current + String(path);
  }
  void Check(StringView path) const {
    for (const String& r : Refused)
      if (Map(path).rfind(r, 0) == 0) throw EFCreateError(u"Cannot create file: read-only");
  }
  bool FileExists(StringView path) override { return LocalFiles().FileExists(Map(path)); }
  TBytes ReadFile(StringView path) override { return LocalFiles().ReadFile(Map(path)); }
  void WriteFile(StringView path, const TBytes& data) override {
    Check(path);
    LocalFiles().WriteFile(Map(path), data);
  }
  void AppendFile(StringView path, const TBytes& data) override {
    Check(path);
    LocalFiles().AppendFile(Map(path), data);
  }
  Char PathDelimiter() const override { return u'/'; }
  String Current;
  std::vector<String> Refused;
};

TTarget Field(int type) {
  TTarget t;
  t.FieldType = type;
  return t;
}

// The list as "class (caption)" entries, the default marked with "*".
std::vector<std::string> Entries(IVeskBindableControlInfoList& list) {
  std::vector<std::string> out;
  IVeskBindableControlInfoPtr d = list.GetDefaultItem();
  for (int i = 0; i < list.GetCount(); ++i) {
    IVeskBindableControlInfoPtr item = list.GetItem(i);
    std::string s = StringToUtf8(item->GetClassName());
    if (item->GetCaption() != item->GetClassName())
      s += " (" + StringToUtf8(item->GetCaption()) + ")";
    if (item == d) s = "*" + s;
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> GroupEntries(IVeskPersonalityUISettings& p, StringView group) {
  return Entries(*p.GetFieldBindCtrlInfoList(p.GetFieldGroupIndex(group)));
}

// Everything a personality holds, as text, for comparing two loads.
std::string Dump(IVeskPersonalityUISettings& p) {
  std::string s;
  for (const std::string& e : Entries(*p.GetDataSetBindCtrlInfoList()))
    s += e + ",";
  s += "\n";
  for (int g = 0; g < p.FieldGroupCount(); ++g) {
    s += StringToUtf8(p.GetFieldGroup(g)) + ":";
    for (const std::string& e : Entries(*p.GetFieldBindCtrlInfoList(g)))
      s += e + ",";
    s += "\n";
  }
  return s;
}

std::string Text(const TBytes& b) {
  return std::string(b.begin(), b.end());
}

class Configuration : public ::testing::Test {
protected:
  void SetUp() override {
    Host.Registry.Values[kSettingsKey + u"|ConfigFilePath"] = Host.UPath("cfg/");
  }
  void MakeConfigFolder() { std::filesystem::create_directory(Host.Path("cfg")); }
  std::unique_ptr<TVeskConfigurationService> Start() {
    return std::make_unique<TVeskConfigurationService>();
  }
  std::string Cfg() { return "cfg/Orvane.cfg"; }
  TTestHost Host;
};

} // namespace

TEST_F(Configuration, FirstStartWritesTheDefaultWhereRegisteredAndLoadsIt) {
  MakeConfigFolder();
  auto s = Start();
  EXPECT_EQ(s->ConfigFileName(), Host.UPath(Cfg()));
  const TBytes file = Host.Read(Cfg());
  EXPECT_EQ(Text(file), StringToUtf8(DefaultConfigurationText()) + "\r\n");
  EXPECT_EQ(Text(file).substr(0, 28), "<Orvane>\r\n  <Preferences>\r\n ");
  EXPECT_TRUE(XmllintAccepts(Host.Path(Cfg())));
  EXPECT_FALSE(s->Modified());

  IVeskPreferencesPtr prefs = s->GetPreferences();
  EXPECT_EQ(prefs->GetValueByName(u"GroupMode"), u"0");
  EXPECT_EQ(prefs->GetValueByName(u"ScanAllForms"), u"False");
  EXPECT_EQ(prefs->GetValueByName(u"DebugMode"), u"");

  // Every personality has the same bindings.
  std::string first;
  for (int p = 0; p < 3; ++p) {
    s->SetAcitvePersonality(p);
    IVeskPersonalityUISettingsPtr ps = s->GetCurrentPersonality();
    EXPECT_EQ(Entries(*ps->GetDataSetBindCtrlInfoList()),
              (std::vector<std::string>{"*TDBGrid (DBGrid)", "TQxDBGrid (QxDBGrid)",
                                        "TDBCtrlGrid (DBCtrlGrid)", "Details", "None"}));
    if (p == 0) first = Dump(*ps);
    EXPECT_EQ(Dump(*ps), first) << "personality " << p;
  }
}

TEST_F(Configuration, DefaultFieldGroupsInNumberOrderWithTheirChoices) {
  MakeConfigFolder();
  auto s = Start();
  IVeskPersonalityUISettingsPtr p = s->GetCurrentPersonality();
  ASSERT_EQ(p->FieldGroupCount(), 60);
  const std::vector<std::string> head = {
      "ftXML",   "ftNumber", "ftTimeStampLTZ", "ftTimeStampTZ", "ftIntervalDS",     "ftIntervalYM",
      "ftBFile", "ftSingle", "ftObject",       "ftMSXML",       "ftTimeStampOffset"};
  for (size_t i = 0; i < head.size(); ++i)
    EXPECT_EQ(StringToUtf8(p->GetFieldGroup(static_cast<int>(i))), head[i]);
  EXPECT_EQ(p->GetFieldGroup(59), u"ftUnknown");

  const struct {
    std::vector<std::string> Choices;
    std::vector<const char16_t*> Groups;
  } table[] = {
      {{"*TDBMemo (DBMemo)", "TDBRichEdit (DBRichEdit)", "None"},
       {u"ftXML", u"ftBFile", u"ftMSXML"}},
      {{"*TDBEdit (DBEdit)", "TDBText (DBText)", "None"},
       {u"ftNumber", u"ftIntervalYM", u"ftOraInterval", u"ftVariant", u"ftDateTime", u"ftWord",
        u"ftUnknown"}},
      {{"*TDBMemo (DBMemo)", "TDBEdit (DBEdit)", "TDBRichEdit (DBRichEdit)", "None"},
       {u"ftWideMemo", u"ftFmtMemo", u"ftMemo"}},
      {{"*TDBEdit (DBEdit)", "TDBText (DBText)", "TDBMemo (DBMemo)", "TDBRichEdit (DBRichEdit)",
        "None"},
       {u"ftFixedWideChar", u"ftWideString", u"ftFixedChar"}},
      {{"*TDBText (DBText)", "None"}, {u"ftFMTBcd", u"ftAutoInc", u"ftParadoxOle"}},
      {{"*None"}, {u"ftGuid", u"ftIDispatch", u"ftDataSet", u"ftReference", u"ftADT"}},
      {{"*TDBMemo (DBMemo)", "TDBImage (DBImage)", "TDBRichEdit (DBRichEdit)", "None"},
       {u"ftOraClob"}},
      {{"*TDBMemo (DBMemo)", "TDBRichEdit (DBRichEdit)", "TDBImage (DBImage)", "None"},
       {u"ftOraBlob"}},
      {{"*TDBImage (DBImage)", "None"}, {u"ftGraphic"}},
      {{"*TDBCheckBox (DBCheckBox)", "TDBRadioGroup (DBRadioGroup)", "None"}, {u"ftBoolean"}},
      {{"*TDBEdit (DBEdit)", "TDBText (DBText)", "TDBComboBox (DBComboBox)",
        "TDBCheckBox (DBCheckBox)", "TDBRadioGroup (DBRadioGroup)", "None"},
       {u"ftInteger", u"ftSmallint"}},
      {{"*TDBEdit (DBEdit)", "TDBText (DBText)", "TDBMemo (DBMemo)", "TDBRichEdit (DBRichEdit)",
        "TDBComboBox (DBComboBox)", "None"},
       {u"ftString"}},
      // The IDE's newer field types are not in the default: no choices at all.
      {{}, {u"ftLongWord", u"ftObject", u"ftSingle", u"ftTimeStampOffset"}},
  };
  for (const auto& row : table)
    for (const char16_t* g : row.Groups)
      EXPECT_EQ(GroupEntries(*p, g), row.Choices) << StringToUtf8(g);

  // Lookups by field type number: the first group of a number wins (50 is ftObject, not
  // ftMSXML); a number no group has gives nothing.
  EXPECT_EQ(p->GetFieldCtrlCount(Field(1)), 6);
  EXPECT_EQ(p->GetDefaultBindClassName(Field(1))->GetClassName(), u"TDBEdit");
  EXPECT_EQ(p->GetFieldCtrlCount(Field(50)), 0);
  EXPECT_EQ(p->EnumBindClassList(Field(50)), p->GetFieldBindCtrlInfoList(8));
  EXPECT_EQ(p->GetDefaultBindClassName(Field(50)), nullptr);
  EXPECT_EQ(p->GetFieldCtrlCount(Field(108)), 3);
  EXPECT_EQ(p->GetFieldCtrlCount(Field(101)), 0);
  EXPECT_EQ(p->EnumBindClassList(Field(101)), nullptr);
  EXPECT_EQ(p->GetDefaultBindClassName(Field(101)), nullptr);

  // Data sets: the family's SQL and script components bind to their own class.
  TTarget query;
  query.DataSet = true;
  EXPECT_EQ(p->EnumBindClassList(query), p->GetDataSetBindCtrlInfoList());
  EXPECT_EQ(p->GetDefaultBindClassName(query)->GetClassName(), u"TDBGrid");
  TTarget sql;
  sql.DataSet = true;
  sql.ClassName = u"TKqSQL";
  sql.Ancestors = {u"TCustomKqSQL"};
  IVeskBindableControlInfoPtr own = p->GetDefaultBindClassName(sql);
  EXPECT_EQ(own->GetClassName(), u"TKqSQL");
  EXPECT_EQ(own->GetCaption(), u"");
  EXPECT_EQ(p->GetDataSetBindCtrlInfoList()->IndexOf(*own), -1);

  try {
    p->GetFieldGroupIndex(u"ftNoSuchType");
    ADD_FAILURE() << "an unknown group must be refused";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"TVeskPersonality.GetFieldGroupIndex: Unknown field group: "
                               u"ftNoSuchType"),
              String::npos);
  }
  EXPECT_EQ(p->GetFieldGroupIndex(u"FTSTRING"), 58);
}

TEST_F(Configuration, EditsSurviveASaveAndTheSavedFileReadsBackTheSame) {
  MakeConfigFolder();
  auto s = Start();
  IVeskPreferencesPtr prefs = s->GetPreferences();
  IVeskPersonalityUISettingsPtr p = s->GetCurrentPersonality();
  prefs->SetValueByName(u"ShowFieldType", u"True");
  prefs->SetValueByName(u"GroupMode", u""); // an empty value removes the line
  prefs->SetValueByName(u"DebugPath", u"C:\\Log & Co");
  p->AddDataSetInfo(u"KqGrid", u"TKqGrid");
  p->SetDefaultDataSetInfo(u"tkqgrid");
  const int memo = p->GetFieldGroupIndex(u"ftMemo");
  p->DeleteFieldInfo(memo, u"TDBMemo"); // the default: the next default is the first entry
  p->AddFieldInfo(p->GetFieldGroupIndex(u"ftGuid"), u"DBEdit", u"TDBEdit");
  EXPECT_TRUE(s->Modified());
  s->Save();
  EXPECT_FALSE(s->Modified());
  EXPECT_TRUE(XmllintAccepts(Host.Path(Cfg())));
  const std::string saved = Text(Host.Read(Cfg()));
  EXPECT_EQ(saved.find("GroupMode"), std::string::npos);
  EXPECT_NE(
      saved.find("<ScanAllForms>False</ScanAllForms>\r\n    <ShowFieldType>True</ShowFieldType>"),
      std::string::npos);
  EXPECT_NE(saved.find("<DatasetSection KqGrid=\"TKqGrid\" DBGrid=\"TDBGrid\""), std::string::npos);

  auto again = Start();
  IVeskPersonalityUISettingsPtr q = again->GetCurrentPersonality();
  EXPECT_EQ(again->GetPreferences()->GetValueByName(u"DebugPath"), u"C:\\Log & Co");
  EXPECT_EQ(again->GetPreferences()->GetValueByName(u"GroupMode"), u"");
  EXPECT_EQ(
      Entries(*q->GetDataSetBindCtrlInfoList()),
      (std::vector<std::string>{"*TKqGrid (KqGrid)", "TDBGrid (DBGrid)", "TQxDBGrid (QxDBGrid)",
                                "TDBCtrlGrid (DBCtrlGrid)", "Details", "None"}));
  EXPECT_EQ(GroupEntries(*q, u"ftMemo"),
            (std::vector<std::string>{"*TDBEdit (DBEdit)", "TDBRichEdit (DBRichEdit)", "None"}));
  EXPECT_EQ(GroupEntries(*q, u"ftGuid"), (std::vector<std::string>{"*TDBEdit (DBEdit)", "None"}));
  // A group without choices goes out as an empty CtrlClassNames and comes back holding "None".
  EXPECT_EQ(GroupEntries(*q, u"ftObject"), (std::vector<std::string>{"*None"}));

  // From here on a save and a load give the same file and the same settings.
  again->Save();
  const TBytes second = Host.Read(Cfg());
  auto third = Start();
  EXPECT_EQ(Dump(*third->GetCurrentPersonality()), Dump(*q));
  third->Save();
  EXPECT_EQ(Host.Read(Cfg()), second);
}

TEST_F(Configuration, ReaderRulesForHandEditedFiles) {
  MakeConfigFolder();
  Host.Write(Cfg(), "<Orvane>\r\n"
                    "<Preferences><ScanAllForms>True</ScanAllForms><Empty/><Odd></Odd>"
                    "<GroupMode>2</GroupMode></Preferences>\r\n"
                    "<CustomizeSection><!-- hand edited -->\r\n"
                    "<prclr><DatasetSection DefaultClass=\"TMyGrid\" A=\"TA\"/>"
                    "<FieldSection><ftNoSuch><CtrlClassNames X=\"TX\"/></ftNoSuch>"
                    "<ftString/><FTMEMO><CtrlClassNames DBEdit=\"TDBEdit\"/></FTMEMO>"
                    "</FieldSection></prclr>\r\n"
                    "</CustomizeSection></Orvane>\r\n");
  auto s = Start();
  IVeskPreferencesPtr prefs = s->GetPreferences();
  EXPECT_EQ(prefs->GetValueByName(u"ScanAllForms"), u"False"); // a scan never survives a restart
  EXPECT_EQ(prefs->GetValueByName(u"GroupMode"), u"2");
  EXPECT_EQ(prefs->GetValueByName(u"Empty"), u"");
  EXPECT_FALSE(s->Modified());

  // No section of its own: nothing at all, not even the pseudo entries.
  EXPECT_EQ(s->GetCurrentPersonality()->GetDataSetCtrlCount(), 0);
  s->SetAcitvePersonality(1);
  IVeskPersonalityUISettingsPtr clr = s->GetCurrentPersonality();
  // A default that names no listed class stays the default, captioned by its name less the T.
  IVeskBindableControlInfoListPtr ds = clr->GetDataSetBindCtrlInfoList();
  EXPECT_EQ(Entries(*ds), (std::vector<std::string>{"TA (A)", "Details", "None"}));
  EXPECT_EQ(ds->GetDefaultItem()->GetClassName(), u"TMyGrid");
  EXPECT_EQ(ds->GetDefaultItem()->GetCaption(), u"MyGrid");
  EXPECT_EQ(GroupEntries(*clr, u"ftMemo"), (std::vector<std::string>{"*TDBEdit (DBEdit)", "None"}));
  EXPECT_EQ(GroupEntries(*clr, u"ftString"), std::vector<std::string>{});
}

TEST_F(Configuration, OnlyTheActivePersonalityCountsAsModified) {
  MakeConfigFolder();
  auto s = Start();
  s->SetAcitvePersonality(2);
  s->GetCurrentPersonality()->AddDataSetInfo(u"X", u"TX");
  s->SetAcitvePersonality(0);
  EXPECT_FALSE(s->Modified());
  s->LoadDefault();
  EXPECT_TRUE(s->Modified());
  EXPECT_THROW(s->SetAcitvePersonality(3), EAssertionFailed);
}

TEST_F(Configuration, DamagedOrForeignFilesAreLoggedReplacedInMemoryAndLeftOnDisk) {
  const char* prefix = "<Orvane><Preferences><DebugMode>True</DebugMode></Preferences>";
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Reason;
  } cases[] = {
      {"truncated", std::string(prefix) + "<CustomizeSection><prVCL><DatasetSection A=\"TA\"/>",
       "is not closed"},
      {"crossed tags", std::string(prefix) + "<CustomizeSection><prVCL></CustomizeSection></prVCL>",
       "Unexpected end tag"},
      {"foreign root", "<Project><Preferences><DebugMode>True</DebugMode></Preferences></Project>",
       "The root element is \"Project\""},
      {"broken attribute", std::string(prefix) + "<CustomizeSection><prVCL><DatasetSection A=/>",
       "Invalid attribute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestHost host;
    host.Registry.Values[kSettingsKey + u"|ConfigFilePath"] = host.UPath("");
    host.Write("Orvane.cfg", c.Bytes);
    VeskConfigurationService().reset();
    InitializeVeskConfiguration();
    ASSERT_NE(VeskConfigurationService(), nullptr);
    IVeskConfigurationServicePtr s = VeskConfigurationService();
    EXPECT_EQ(Entries(*s->GetCurrentPersonality()->GetDataSetBindCtrlInfoList()).size(), 5u);
    EXPECT_EQ(s->GetPreferences()->GetValueByName(u"GroupMode"), u"0");
    EXPECT_FALSE(s->Modified());
    // The preferences read before the fault had the log on.
    const TBytes log = host.Read("Orvane_ErrorEvents.log");
    String text;
    for (size_t i = 0; i + 1 < log.size(); i += 2)
      text += static_cast<Char>(log[i] | log[i + 1] << 8);
    EXPECT_NE(text.find(u"TVeskConfigurationService.Load - failed!\r\n"), String::npos);
    EXPECT_NE(text.find(u"Exception.Message is '"), String::npos);
    EXPECT_NE(text.find(Utf8ToString(c.Reason)), String::npos) << StringToUtf8(text);
    // Unloading saves nothing, even after changes the tool made on its own: the file stays
    // until the user saves.
    s->GetPreferences()->SetValueByName(u"ScanAllForms", u"True");
    EXPECT_TRUE(s->Modified());
    s.reset();
    FinalizeVeskConfiguration();
    EXPECT_EQ(Text(host.Read("Orvane.cfg")), c.Bytes);
  }
  // A save of the user's replaces it, and from then on unloading saves changes again.
  TTestHost host;
  host.Registry.Values[kSettingsKey + u"|ConfigFilePath"] = host.UPath("");
  host.Write("Orvane.cfg", "<Orvane><CustomizeSection>");
  InitializeVeskConfiguration();
  auto* s = dynamic_cast<TVeskConfigurationService*>(VeskConfigurationService().get());
  ASSERT_TRUE(s && s->UsesDefaultForDamagedFile());
  s->Save();
  EXPECT_FALSE(s->UsesDefaultForDamagedFile());
  EXPECT_TRUE(XmllintAccepts(host.Path("Orvane.cfg")));
  s->GetPreferences()->SetValueByName(u"GroupMode", u"2");
  FinalizeVeskConfiguration();
  EXPECT_NE(Text(host.Read("Orvane.cfg")).find("<GroupMode>2</GroupMode>"), std::string::npos);
}

TEST_F(Configuration, AFailedSaveLeavesTheFileAndTheChanges) {
  MakeConfigFolder();
  auto s = Start();
  const TBytes before = Host.Read(Cfg());
  // U+0416 has no byte in the file's code page.
  s->GetPreferences()->SetValueByName(u"DebugPath", u"C:\\\u0416");
  EXPECT_THROW(s->Save(), EEncodingError);
  EXPECT_EQ(Host.Read(Cfg()), before);
  EXPECT_TRUE(s->Modified());
  // Characters of the code page go through: the file holds their single bytes.
  s->GetPreferences()->SetValueByName(u"DebugPath", u"C:\\Caf\u00e9 \u20ac");
  s->Save();
  const std::string saved = Text(Host.Read(Cfg()));
  EXPECT_NE(saved.find("<DebugPath>C:\\Caf\xe9 \x80</DebugPath>"), std::string::npos);
  EXPECT_EQ(Start()->GetPreferences()->GetValueByName(u"DebugPath"), u"C:\\Caf\u00e9 \u20ac");
}

TEST_F(Configuration, FolderFallbacks) {
  // No registered folder: the IDE executable's folder.
  {
    TTestHost host;
    auto s = std::make_unique<TVeskConfigurationService>();
    EXPECT_EQ(s->ConfigFilePath(), host.UPath(""));
    EXPECT_TRUE(host.Exists("Orvane.cfg"));
  }
  // A registered folder without its trailing delimiter still names the folder.
  {
    TTestHost host;
    std::filesystem::create_directory(host.Path("d"));
    host.Registry.Values[kSettingsKey + u"|ConfigFilePath"] = host.UPath("d");
    auto s = std::make_unique<TVeskConfigurationService>();
    EXPECT_TRUE(host.Exists("d/Orvane.cfg"));
  }
  // A folder that cannot be written: the current folder is used from then on.
  {
    TTestHost host;
    TRedirectedFiles files(host.UPath("cwd/"));
    std::filesystem::create_directory(host.Path("cwd"));
    files.Refused = {host.UPath("ro/")};
    host.Registry.Values[kSettingsKey + u"|ConfigFilePath"] = host.UPath("ro/");
    SetVeskHost({&host.Registry, &files, &host.Clock, &host.Process});
    auto s = std::make_unique<TVeskConfigurationService>();
    EXPECT_EQ(s->ConfigFilePath(), u"");
    EXPECT_TRUE(host.Exists("cwd/Orvane.cfg"));
    s->GetPreferences()->SetValueByName(u"GroupMode", u"1");
    s->Save();
    EXPECT_NE(Text(host.Read("cwd/Orvane.cfg")).find("<GroupMode>1</GroupMode>"),
              std::string::npos);
  }
  // Neither can be written: no service, and the tool runs without one.
  {
    TTestHost host;
    TRedirectedFiles files(host.UPath("cwd/"));
    files.Refused = {host.UPath("")};
    VeskConfigurationService() = std::make_shared<TVeskConfigurationService>(); // a stale one
    std::filesystem::remove(host.Path("Orvane.cfg"));
    SetVeskHost({&host.Registry, &files, &host.Clock, &host.Process});
    InitializeVeskConfiguration();
    EXPECT_EQ(VeskConfigurationService(), nullptr);
    TVeskUtils::AddLogMessage(u"no service, no log, no failure");
    FinalizeVeskConfiguration();
  }
}

TEST(BindableControlInfoList, PseudoEntriesStayLastAndTheDefaultStandsFirst) {
  TBindableControlInfoList list;
  auto item = [](const char16_t* cls) { return NewBindableControlInfo(String(cls + 1), cls); };
  EXPECT_EQ(list.GetDefaultItem(), nullptr); // empty: no default to pick
  list.Add(item(u"TA"));
  list.Add(NewBindableControlInfo(u"None", u"None"));
  EXPECT_EQ(list.Add(item(u"TB")), 1); // before "None"
  list.Add(NewBindableControlInfo(u"Details", u"Details"));
  EXPECT_EQ(list.Add(item(u"TC")), 2); // before "Details"
  EXPECT_EQ(Entries(list),
            (std::vector<std::string>{"*TA (A)", "TB (B)", "TC (C)", "Details", "None"}));

  // A real default moves to the front and is the list's own entry; a pseudo one moves nothing.
  IVeskBindableControlInfoPtr probe = item(u"tc");
  list.SetDefaultItem(probe);
  EXPECT_EQ(Entries(list),
            (std::vector<std::string>{"*TC (C)", "TA (A)", "TB (B)", "Details", "None"}));
  EXPECT_NE(list.GetDefaultItem(), probe);
  list.SetDefaultItem(list.ItemByClassName(u"none"));
  EXPECT_EQ(list.GetItem(0)->GetClassName(), u"TC");
  EXPECT_EQ(list.GetDefaultItem()->GetClassName(), u"None");

  // IndexOf by item compares the class name exactly, by name without regard to case.
  EXPECT_EQ(list.IndexOf(*item(u"TB")), 2);
  EXPECT_EQ(list.IndexOf(*item(u"tb")), -1);
  EXPECT_EQ(list.IndexOf(u"tb"), 2);

  // Deleting the default clears it; the next default is the first entry.
  list.SetDefaultItem(list.ItemByClassName(u"TA"));
  list.Delete(u"ta");
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"*TC (C)", "TB (B)", "Details", "None"}));
  list.Delete(0);
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"*TB (B)", "Details", "None"}));
  list.Delete(u"TNotThere");
  EXPECT_EQ(list.GetCount(), 3);

  // Assign copies the entries and the default.
  TBindableControlInfoList copy;
  copy.Add(item(u"TOld"));
  list.SetDefaultItem(list.ItemByClassName(u"Details"));
  copy.Assign(list);
  EXPECT_EQ(Entries(copy), (std::vector<std::string>{"TB (B)", "*Details", "None"}));
  copy.Clear();
  EXPECT_EQ(copy.GetCount(), 0);
  EXPECT_EQ(copy.GetDefaultItem(), nullptr);
}

TEST(ModelPreferences, ScanAllAndTheMissingService) {
  TTestHost host;
  EXPECT_THROW(GetVeskPreferences(nullptr), EAssertionFailed);
  try {
    GetVeskScanAll(nullptr);
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"Configuration services is not registered"), String::npos);
  }
  IVeskConfigurationServicePtr service = std::make_shared<TVeskConfigurationService>();
  EXPECT_EQ(GetVeskPreferences(service), service->GetPreferences());
  const struct {
    const char16_t* Value;
    bool ScanAll;
  } cases[] = {{u"True", true}, {u"false", false}, {u"", false}, {u"1", true}, {u"0", false}};
  for (const auto& c : cases) {
    service->GetPreferences()->SetValueByName(u"ScanAllForms", c.Value);
    EXPECT_EQ(GetVeskScanAll(service), c.ScanAll) << StringToUtf8(c.Value);
  }
  service->GetPreferences()->SetValueByName(u"ScanAllForms", u"perhaps");
  EXPECT_THROW(GetVeskScanAll(service), EConvertError);
}
