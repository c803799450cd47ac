/*
 * Reads, holds and writes the tool's XML settings, falling back to a built-in default. The service
 * constructor settles on a folder, creates the file if it is missing, and loads it: the
 * preferences and the personalities each make their own pass over the same document text. Edits
 * change objects in memory and raise a modified flag, which loading and a successful save clear.
 * Save builds the complete document in memory before it writes the file.
 * InitializeVeskConfiguration must run before the process-wide service is used, and
 * FinalizeVeskConfiguration saves pending changes and releases it.
 */
#include "orvane/ConfigurationService.h"

#include <algorithm>

#include "common/xml/XmlTextReader.h"
#include "orvane/Cp1252Encoding.h"
#include "orvane/IdeTable.h"
#include "orvane/VeskHost.h"
#include "orvane/VeskUtils.h"
#include "rtl/Strings.h"
#include "rtl/TextConvert.h"

namespace lorq {

namespace {

constexpr StringView kDefaultClass = u"DefaultClass";

// Pseudo entries are matched without regard to case. They are not written to the file as choices,
// and making one the default does not move it to the front.
bool IsPseudo(StringView className) {
  return SameText(className, kNoneControl) || SameText(className, kDetailsControl);
}

// A closed element carries its attributes but has no end tag to follow, so code that counts depth
// must count start elements alone.
bool IsElement(const XmlTextReader& r) {
  return r.NodeType() == XmlNodeType::ntStartElement ||
         r.NodeType() == XmlNodeType::ntClosedElement;
}

// The attributes of the current element as choices: "DefaultClass" names the default (its
// caption the class name less its first letter), every other one is a choice captioned by its
// name.
void ReadChoices(const XmlTextReader& r, TBindableControlInfoList& list) {
  for (int i = 0; i < r.AttributeCount(); ++i) {
    const String name = r.AttributeNames(i);
    const String value = r.AttributeValues(i);
    // WriteChoices puts DefaultClass after the choices, so on reading it back the named class is
    // already in the list and SetDefaultItem can move that entry to the front. A value of TDBGrid
    // gets the caption DBGrid; the empty check keeps substr(1) from starting past the end.
    if (SameText(name, kDefaultClass))
      list.SetDefaultItem(
          NewBindableControlInfo(value.empty() ? String() : value.substr(1), value));
    else
      list.Add(NewBindableControlInfo(name, value));
  }
}

// Writes the choices of a list as attributes, the pseudo entries left out, then its default
// when it has a real choice.
void WriteChoices(XmlTextWriter& w, TBindableControlInfoList& list) {
  // Counts the entries really written. For TDBGrid, Details, None that is one, so one choice and
  // the DefaultClass attribute are written.
  int real = 0;
  for (int i = 0; i < list.GetCount(); ++i) {
    const IVeskBindableControlInfoPtr item = list.GetItem(i);
    if (IsPseudo(item->GetClassName())) continue;
    w.WriteAttributeString(item->GetCaption(), item->GetClassName());
    ++real;
  }
  // A list holding just pseudo entries leaves no attributes at all, not even DefaultClass. When
  // there is a real choice the default may itself be None, and it is then written so that it
  // survives a reload.
  if (real == 0) return;
  if (const IVeskBindableControlInfoPtr d = list.GetDefaultItem())
    w.WriteAttributeString(String(kDefaultClass), d->GetClassName());
}

// Refuses a document that is not a whole configuration of this tool: every element closed by
// its own end tag, and one root named Orvane.
void CheckConfigurationDocument(const String& document) {
  XmlTextReader r(document, true);
  // The names of the elements still open, innermost last. An end tag must match the last one, and
  // anything left over at the end of the document means it was cut short.
  std::vector<String> open;
  bool rootSeen = false;
  while (r.Read()) {
    if (IsElement(r)) {
      // An empty stack at an element means it stands at the top level, so a second such element is
      // a second root, even when the first was closed at once.
      if (open.empty()) {
        if (rootSeen) throw XmlException(u"The document has more than one root element");
        rootSeen = true;
        if (r.Name() != u"Orvane")
          throw XmlException(Format(u"The root element is \"%s\", not \"Orvane\"", r.Name()));
      }
      if (r.NodeType() == XmlNodeType::ntStartElement) open.push_back(r.FullName());
    } else if (r.NodeType() == XmlNodeType::ntEndElement) {
      if (open.empty() || open.back() != r.FullName())
        throw XmlException(Format(u"Unexpected end tag \"%s\"", r.FullName()));
      open.pop_back();
    } else if (r.NodeType() == XmlNodeType::ntText && open.empty()) {
      throw XmlException(u"Text outside the root element");
    }
  }
  if (!rootSeen) throw XmlException(u"Root element missing");
  if (!open.empty()) throw XmlException(Format(u"The element \"%s\" is not closed", open.back()));
}

} // namespace

// TBindableControlInfo -------------------------------------------------------------------------

void TBindableControlInfo::Assign(const IVeskBindableControlInfo& source) {
  FCaption = source.GetCaption();
  FClassName = source.GetClassName();
}

IVeskBindableControlInfoPtr NewBindableControlInfo(String caption, String className) {
  return std::make_shared<TBindableControlInfo>(std::move(caption), std::move(className));
}

// TBindableControlInfoList ---------------------------------------------------------------------

IVeskBindableControlInfoPtr TBindableControlInfoList::GetItem(int index) const {
  // The caller gets the list's own entry, so changing its caption or class name changes the list.
  LORQ_ASSERT(index >= 0 && index < GetCount());
  return FItems[static_cast<size_t>(index)];
}

// Not a pure read: with no default set, the first entry becomes the default and stays so. In a
// list that holds just None, a call fixes None as default; a real choice added later goes in front
// of it but does not become the default. The result is null when the list is empty and no default
// was set.
IVeskBindableControlInfoPtr TBindableControlInfoList::GetDefaultItem() {
  if (!FDefaultItem && !FItems.empty()) FDefaultItem = FItems.front();
  return FDefaultItem;
}

// Null clears the default, and a pseudo entry or a class not in the list becomes default without
// changing the list. A listed class moves to the front while the others keep their order: with A,
// B, C, Details, None, choosing C gives C, A, B, Details, None.
void TBindableControlInfoList::SetDefaultItem(const IVeskBindableControlInfoPtr& item) {
  FDefaultItem = item;
  if (!item || IsPseudo(item->GetClassName())) return;
  const int at = IndexOf(StringView(item->GetClassName()));
  if (at < 0) return;
  IVeskBindableControlInfoPtr entry = FItems[static_cast<size_t>(at)];
  FItems.erase(FItems.begin() + at);
  FItems.insert(FItems.begin(), entry);
  // The default must be the list's own entry, not the object passed in, because Delete by index
  // compares pointers and an edit of the entry should show in the default.
  FDefaultItem = entry;
}

// The entries are shared with the source, not cloned, so a later change to an entry shows in both
// lists. The source must be a different list, since this one is emptied first.
void TBindableControlInfoList::Assign(IVeskBindableControlInfoList& source) {
  Clear();
  for (int i = 0; i < source.GetCount(); ++i)
    Add(source.GetItem(i));
  // Set directly instead of through SetDefaultItem, which would move the entry to the front and
  // lose the source's order.
  FDefaultItem = source.GetDefaultItem();
}

// Compares class names exactly and ignores captions; the overload taking a name ignores case.
int TBindableControlInfoList::IndexOf(const IVeskBindableControlInfo& item) const {
  const String name = item.GetClassName();
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->GetClassName() == name) return static_cast<int>(i);
  return -1;
}

int TBindableControlInfoList::IndexOf(StringView className) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i]->GetClassName(), className)) return static_cast<int>(i);
  return -1;
}

// A choice goes before the pseudo entries; of those, "Details" goes before "None" and "None"
// last, so that a copy made entry by entry keeps the order of its source.
int TBindableControlInfoList::Add(const IVeskBindableControlInfoPtr& item) {
  // In TDBGrid, Details, None, a new TDBEdit finds Details at 1 and goes there, while a new None
  // goes to the end at 3. Duplicates are not looked for.
  LORQ_ASSERT(item != nullptr);
  const String name = item->GetClassName();
  int at = -1;
  if (!SameText(name, kNoneControl)) {
    if (!SameText(name, kDetailsControl)) at = IndexOf(kDetailsControl);
    if (at < 0) at = IndexOf(kNoneControl);
  }
  if (at < 0) at = GetCount();
  FItems.insert(FItems.begin() + at, item);
  return at;
}

// The default is dropped together with its entry, so the next GetDefaultItem falls back to the
// entry that is then first.
void TBindableControlInfoList::Delete(int index) {
  LORQ_ASSERT(index >= 0 && index < GetCount());
  if (FItems[static_cast<size_t>(index)] == FDefaultItem) FDefaultItem.reset();
  FItems.erase(FItems.begin() + index);
}

// The default is compared by class name, so it is dropped even when it is not an entry of the
// list. Asking through GetDefaultItem also fixes the first entry as default if none was set. At
// most one entry is removed, the first that matches.
void TBindableControlInfoList::Delete(StringView className) {
  if (const IVeskBindableControlInfoPtr d = GetDefaultItem())
    if (SameText(d->GetClassName(), className)) FDefaultItem.reset();
  const int at = IndexOf(className);
  if (at >= 0) FItems.erase(FItems.begin() + at);
}

void TBindableControlInfoList::Clear() {
  FItems.clear();
  FDefaultItem.reset();
}

IVeskBindableControlInfoPtr TBindableControlInfoList::ItemByClassName(StringView className) const {
  const int at = IndexOf(className);
  return at < 0 ? nullptr : FItems[static_cast<size_t>(at)];
}

// TVeskPersonality -----------------------------------------------------------------------------

TVeskPersonality::TVeskPersonality(TVeskConfigurationService& service, TPersonality personality)
    : FConfigurationService(service), FPersonality(personality),
      FDataSetBindControlList(std::make_shared<TBindableControlInfoList>()) {}

// The two vectors run in step: the list at an index belongs to the group at the same index, and
// the index-based methods rely on this.
void TVeskPersonality::AddGroup(std::initializer_list<std::pair<StringView, int>> groups) {
  for (const auto& [name, number] : groups) {
    FFieldGroupList.push_back({String(name), number});
    FFieldBindControlList.push_back(std::make_shared<TBindableControlInfoList>(String(name)));
  }
}

// Makes new list objects for the field groups, so a field list handed out before a reload is no
// longer the one in use. The data set list is cleared in place instead and stays the same object.
void TVeskPersonality::LoadGroupList() {
  FFieldGroupList.clear();
  FFieldBindControlList.clear();
  for (int i = 0; i < kFieldTypeCount; ++i)
    AddGroup({{FieldTypeName(i), i}});
  AddGroup({{u"ftBFile", 100},
            {u"ftIntervalYM", 103},
            {u"ftIntervalDS", 104},
            {u"ftTimeStampTZ", 105},
            {u"ftTimeStampLTZ", 106},
            {u"ftNumber", 107},
            {u"ftXML", 108},
            {u"ftMSXML", 50}});
  // Largest number first; of equal numbers the one added first stays first. The lists are all
  // empty, and each is named after its group, so they are put in the same order by name.
  std::stable_sort(FFieldGroupList.begin(), FFieldGroupList.end(),
                   [](const TFieldGroup& a, const TFieldGroup& b) { return a.Number > b.Number; });
  for (size_t i = 0; i < FFieldGroupList.size(); ++i)
    FFieldBindControlList[i] = std::make_shared<TBindableControlInfoList>(FFieldGroupList[i].Name);
}

// Because the sort is stable, a group from the field type loop wins over an extra group with the
// same number.
IVeskBindableControlInfoListPtr TVeskPersonality::GroupListByNumber(int number) const {
  for (size_t i = 0; i < FFieldGroupList.size(); ++i)
    if (FFieldGroupList[i].Number == number) return FFieldBindControlList[i];
  return nullptr;
}

TBindableControlInfoList& TVeskPersonality::FieldList(int groupIndex) {
  LORQ_ASSERT(groupIndex >= 0 && groupIndex < static_cast<int>(FFieldBindControlList.size()));
  return *FFieldBindControlList[static_cast<size_t>(groupIndex)];
}

// For the SQL and script classes the result is a fresh object with an empty caption, and changing
// it does not touch the settings. Otherwise it is the list's own default, or null when the field
// type has no group or its list offers nothing.
IVeskBindableControlInfoPtr TVeskPersonality::GetDefaultBindClassName(const IVeskBindingTarget& w) {
  if (w.IsDataSet()) {
    // The family's SQL and script components bind to a control of their own class.
    if (w.InheritsFrom(u"TCustomKqSQL") || w.InheritsFrom(u"TKqScript"))
      return NewBindableControlInfo(String(), w.ComponentClassName());
    return FDataSetBindControlList->GetDefaultItem();
  }
  const IVeskBindableControlInfoListPtr list = GroupListByNumber(w.FieldTypeNumber());
  return list ? list->GetDefaultItem() : nullptr;
}

IVeskBindableControlInfoListPtr TVeskPersonality::EnumBindClassList(const IVeskBindingTarget& w) {
  if (w.IsDataSet()) return FDataSetBindControlList;
  return GroupListByNumber(w.FieldTypeNumber());
}

int TVeskPersonality::GetFieldCtrlCount(const IVeskBindingTarget& field) {
  const IVeskBindableControlInfoListPtr list = GroupListByNumber(field.FieldTypeNumber());
  return list ? list->GetCount() : 0;
}

String TVeskPersonality::GetFieldGroup(int index) {
  LORQ_ASSERT(index >= 0 && index < FieldGroupCount());
  return FFieldGroupList[static_cast<size_t>(index)].Name;
}

IVeskBindableControlInfoListPtr TVeskPersonality::GetFieldBindCtrlInfoList(int index) {
  FieldList(index); // checks the index
  return FFieldBindControlList[static_cast<size_t>(index)];
}

// The flag is raised even when the class was not listed. The same holds for the field variant.
void TVeskPersonality::DeleteDataSetInfo(StringView className) {
  FDataSetBindControlList->Delete(className);
  FModified = true;
}

void TVeskPersonality::DeleteFieldInfo(int groupIndex, StringView className) {
  FieldList(groupIndex).Delete(className);
  FModified = true;
}

void TVeskPersonality::AddDataSetInfo(const String& caption, const String& className) {
  FDataSetBindControlList->Add(NewBindableControlInfo(caption, className));
  FModified = true;
}

void TVeskPersonality::AddFieldInfo(int groupIndex, const String& caption,
                                    const String& className) {
  FieldList(groupIndex).Add(NewBindableControlInfo(caption, className));
  FModified = true;
}

// A class that is not listed yields null from ItemByClassName, which clears the default; the next
// GetDefaultItem then takes the first entry.
void TVeskPersonality::SetDefaultDataSetInfo(StringView className) {
  FDataSetBindControlList->SetDefaultItem(FDataSetBindControlList->ItemByClassName(className));
  FModified = true;
}

void TVeskPersonality::SetDefaultFieldInfo(int groupIndex, StringView className) {
  TBindableControlInfoList& list = FieldList(groupIndex);
  list.SetDefaultItem(list.ItemByClassName(className));
  FModified = true;
}

// Raises for an unknown name instead of returning -1, so a returned index can go straight to the
// methods that take a groupIndex.
int TVeskPersonality::GetFieldGroupIndex(StringView name) {
  for (size_t i = 0; i < FFieldGroupList.size(); ++i)
    if (SameText(FFieldGroupList[i].Name, name)) return static_cast<int>(i);
  throw EAssertionFailed(
      Format(u"Assertion failure (%s, line %d): %s", "ConfigurationService.cpp", __LINE__,
             u"TVeskPersonality.GetFieldGroupIndex: Unknown field group: " + String(name)));
}

// Drops the field groups but keeps the data set list and the modified flag. Until the next load,
// field lookups find no list and every group name is unknown.
void TVeskPersonality::Clear() {
  FFieldGroupList.clear();
  FFieldBindControlList.clear();
}

// The file is read before anything is cleared, so a failed read raises to the caller and leaves
// the current settings as they were.
void TVeskPersonality::Load() {
  LoadFromText(FConfigurationService.ReadConfigText());
}

// The flag is raised after loading because LoadFromText ends by clearing it.
void TVeskPersonality::LoadDefault() {
  LoadFromText(DefaultConfigurationText());
  FModified = true;
}

// One forward pass with three states: looking for this personality's section, inside it, and
// inside its FieldSection. If the section is missing, the groups exist but their lists stay empty,
// without even None.
void TVeskPersonality::LoadFromText(const String& document) {
  LoadGroupList();
  FDataSetBindControlList->Clear();
  const String section(PersonalityName(FPersonality));
  XmlTextReader r(document, true);
  bool inSection = false;
  bool inFields = false;
  int fieldDepth = 0; // open elements inside FieldSection
  int group = -1;     // the group whose element is open; -1 none or unknown
  bool groupRead = false;
  while (r.Read()) {
    const XmlNodeType t = r.NodeType();
    if (!inSection) {
      // An empty section element holds nothing of this personality.
      if (t == XmlNodeType::ntStartElement && SameText(r.Name(), section)) inSection = true;
      continue;
    }
    if (inFields) {
      if (IsElement(r)) {
        // At depth 0 an element is a group, at depth 1 a child of a group. A group's start tag
        // raises the depth to 1, its closed CtrlClassNames is read there and leaves the depth
        // alone, and the group's end tag brings it back to 0.
        if (fieldDepth == 0) {
          // A group element; one written without content has no choices to read.
          group = -1;
          groupRead = false;
          for (size_t i = 0; i < FFieldGroupList.size() && t == XmlNodeType::ntStartElement; ++i)
            if (SameText(FFieldGroupList[i].Name, r.Name())) {
              group = static_cast<int>(i);
              break;
            }
        } else if (fieldDepth == 1 && group >= 0 && !groupRead &&
                   SameText(r.Name(), u"CtrlClassNames")) {
          TBindableControlInfoList& list = FieldList(group);
          ReadChoices(r, list);
          // None is not kept in the file as a choice, so it is added again here. A group without a
          // CtrlClassNames element gets no None.
          list.Add(NewBindableControlInfo(String(kNoneControl), String(kNoneControl)));
          // A second CtrlClassNames in the same group element is ignored.
          groupRead = true;
        }
        // Raised after the tests above, so that they see the depth at which the element itself
        // stands.
        if (t == XmlNodeType::ntStartElement) ++fieldDepth;
      } else if (t == XmlNodeType::ntEndElement) {
        // At depth 0 no group is open, so this end tag can belong to nothing but FieldSection.
        if (fieldDepth == 0) {
          inFields = false; // the end of FieldSection
        } else if (--fieldDepth == 0) {
          group = -1;
        }
      }
      continue;
    }
    if (IsElement(r) && SameText(r.Name(), u"DatasetSection")) {
      ReadChoices(r, *FDataSetBindControlList);
      FDataSetBindControlList->Add(
          NewBindableControlInfo(String(kNoneControl), String(kNoneControl)));
      // Details is added after None, yet Add places it before None.
      FDataSetBindControlList->Add(
          NewBindableControlInfo(String(kDetailsControl), String(kDetailsControl)));
    } else if (t == XmlNodeType::ntStartElement && SameText(r.Name(), u"FieldSection")) {
      // Entered on a start tag alone: a closed FieldSection has no end tag that would lead out of
      // this state.
      inFields = true;
      fieldDepth = 0;
    } else if (t == XmlNodeType::ntEndElement && r.Name() == section) {
      break;
    }
  }
  FModified = false;
}

// Writes the nesting LoadFromText expects: section, FieldSection, group, CtrlClassNames. Every
// group is written, even one without choices.
void TVeskPersonality::InternalSave(XmlTextWriter& w) {
  w.WriteStartElement(String(PersonalityName(FPersonality)));
  w.WriteStartElement(u"DatasetSection");
  WriteChoices(w, *FDataSetBindControlList);
  w.WriteEndElement();
  w.WriteStartElement(u"FieldSection");
  for (size_t i = 0; i < FFieldGroupList.size(); ++i) {
    w.WriteStartElement(FFieldGroupList[i].Name);
    w.WriteStartElement(u"CtrlClassNames");
    WriteChoices(w, *FFieldBindControlList[i]);
    w.WriteEndElement();
    w.WriteFullEndElement();
  }
  w.WriteFullEndElement();
  w.WriteFullEndElement();
}

// TVeskPreferences -----------------------------------------------------------------------------

String TVeskPreferences::GetValueByName(StringView name) {
  for (const TLine& l : FParamList)
    if (SameText(l.Name, name)) return l.Value;
  return {};
}

void TVeskPreferences::SetValueByName(const String& name, const String& value) {
  auto at = std::find_if(FParamList.begin(), FParamList.end(),
                         [&](const TLine& l) { return SameText(l.Name, name); });
  // Setting an empty value removes the line, so unset and empty are the same thing to readers.
  if (value.empty()) {
    if (at != FParamList.end()) FParamList.erase(at);
  } else if (at != FParamList.end()) {
    at->Value = value;
  } else {
    FParamList.push_back({name, value});
  }
  FModified = true;
}

void TVeskPreferences::Load() {
  LoadFromText(FConfigurationService.ReadConfigText());
}

void TVeskPreferences::LoadDefault() {
  LoadFromText(DefaultConfigurationText());
  FModified = true;
}

// Lines are added as they are met, so when a faulty document raises part way, those read before
// the fault remain. TVeskConfigurationService::Load relies on this for its log.
void TVeskPreferences::LoadFromText(const String& document) {
  FParamList.clear();
  XmlTextReader r(document, true);
  bool inSection = false;
  String pending; // the preference whose element is open, waiting for its text
  while (r.Read()) {
    const XmlNodeType t = r.NodeType();
    if (!inSection) {
      if (IsElement(r) && r.Name() == u"Preferences") inSection = true;
      continue;
    }
    if (!pending.empty() && t == XmlNodeType::ntText) {
      // Only the tool window sets it, while a scan runs: a scan never survives a restart.
      FParamList.push_back({pending, pending == u"ScanAllForms" ? String(u"False") : r.Value()});
      // Cleared at once so that a further text node in the same element cannot add a second line
      // of that name.
      pending.clear();
      continue;
    }
    // Any other node drops the waiting name, so an element without text adds no line, which
    // matches how an unset preference is held.
    pending.clear();
    if (t == XmlNodeType::ntEndElement && r.Name() == u"Preferences") break;
    if (t == XmlNodeType::ntStartElement) pending = r.Name();
  }
  FModified = false;
}

void TVeskPreferences::InternalSave(XmlTextWriter& w) {
  w.WriteStartElement(u"Preferences");
  for (const TLine& l : FParamList)
    w.WriteElementString(l.Name, l.Value);
  w.WriteFullEndElement();
}

// TVeskConfigurationService --------------------------------------------------------------------

TBytes EncodeConfigurationText(const String& text) {
  return TCp1252Encoding::Instance().GetBytes(text);
}

String DecodeConfigurationText(const TBytes& bytes) {
  return TCp1252Encoding::Instance().GetString(bytes);
}

TVeskConfigurationService::TVeskConfigurationService() {
  const TVeskHost& host = VeskHost();
  const TIDEInfo& ide = CurrentIDEInfo();
  if (std::optional<String> path =
          host.Registry->ReadString(ide.OrvaneRegistryKey, u"ConfigFilePath"))
    FConfigFilePath = *path;
  // ConfigFileName simply joins folder and name, so a registered folder needs its delimiter added,
  // while the executable's folder is used as it comes.
  if (FConfigFilePath.empty())
    FConfigFilePath = host.Process->ExecutableFolder();
  else
    FConfigFilePath = IncludeTrailingPathDelimiter(FConfigFilePath, host.Files->PathDelimiter());
  if (!host.Files->FileExists(ConfigFileName())) {
    // The default as text lines, each ended by CR LF.
    const TBytes data = EncodeConfigurationText(DefaultConfigurationText() + u"\r\n");
    try {
      host.Files->WriteFile(ConfigFileName(), data);
    } catch (const Exception&) {
      // Emptied before the second attempt because ConfigFileName is built from it; later loads and
      // saves then use the current folder too. If this write fails as well, the exception leaves
      // the constructor.
      FConfigFilePath.clear();
      host.Files->WriteFile(ConfigFileName(), data);
    }
  }
  // The preferences and personalities hold a plain reference to this service, so a pointer to one
  // of them kept after the service is gone must not be used to call Load.
  FPreferences = std::make_shared<TVeskPreferences>(*this);
  for (int p = 0; p < kPersonalityCount; ++p)
    FPersonalityList.push_back(
        std::make_shared<TVeskPersonality>(*this, static_cast<TPersonality>(p)));
  // Must come last, since it fills the preferences and personalities made just above.
  Load();
}

String TVeskConfigurationService::ConfigFileName() const {
  return FConfigFilePath + String(kConfigFileName);
}

String TVeskConfigurationService::ReadConfigText() const {
  return DecodeConfigurationText(VeskHost().Files->ReadFile(ConfigFileName()));
}

// The list was filled in the order of the enumeration's values, so the value serves as index.
IVeskPersonalityUISettingsPtr TVeskConfigurationService::GetCurrentPersonality() {
  return FPersonalityList[static_cast<size_t>(FActivePersonality)];
}

// Switches without loading anything, since each personality was already filled by Load.
void TVeskConfigurationService::SetAcitvePersonality(int index) {
  LORQ_ASSERT(index >= 0 && index < kPersonalityCount);
  FActivePersonality = static_cast<TPersonality>(index);
}

// The preferences are read before the document is checked, so that the logging setting is known
// when the check raises. The personalities come after it, so a document that fails the check never
// reaches them.
void TVeskConfigurationService::LoadAll(const String& document) {
  FPreferences->LoadFromText(document);
  CheckConfigurationDocument(document);
  for (const auto& p : FPersonalityList)
    p->LoadFromText(document);
}

void TVeskConfigurationService::Load() {
  for (const auto& p : FPersonalityList)
    p->Clear();
  try {
    LoadAll(ReadConfigText());
    FUsesDefaultForDamagedFile = false;
  } catch (const Exception& e) {
    // The preferences read before the fault decide whether the log is on.
    WriteDebugLog(FPreferences.get(), u"TVeskConfigurationService.Load - failed!");
    WriteDebugLog(FPreferences.get(), u"Exception.Message is '" + e.Message() + u"'");
    WriteDebugLog(FPreferences.get(),
                  u"TVeskConfigurationService.Load - the built-in default configuration is used");
    // Replaces whatever the failed attempt left behind, preferences included, and leaves the
    // modified flags cleared. It runs outside the try block, so a fault in the default itself
    // would reach the caller.
    LoadAll(DefaultConfigurationText());
    FUsesDefaultForDamagedFile = true;
  }
}

void TVeskConfigurationService::SaveAtUnload() {
  if (Modified() && !FUsesDefaultForDamagedFile) Save();
}

// Resets the active personality and the preferences; the other personalities keep their choices.
// Nothing is written here, but both are now marked modified.
void TVeskConfigurationService::LoadDefault() {
  FPersonalityList[static_cast<size_t>(FActivePersonality)]->LoadDefault();
  FPreferences->LoadDefault();
}

void TVeskConfigurationService::Save() {
  // The document is made whole in memory first, so a failure leaves the file as it was.
  TMemoryStream stream;
  {
    // The writers live in this inner block and are closed within it, so their text has reached the
    // stream before its bytes are taken below.
    StreamWriter text(&stream, TCp1252Encoding::Instance());
    XmlTextWriter w(text);
    w.SetFormatting(XmlFormatting::fmtIndented);
    w.SetIndentation(2);
    w.SetIndentChar(u' ');
    w.WriteStartElement(u"Orvane");
    FPreferences->InternalSave(w);
    w.WriteStartElement(u"CustomizeSection");
    for (const auto& p : FPersonalityList)
      p->InternalSave(w);
    w.WriteFullEndElement();
    w.WriteFullEndElement();
    w.Close();
  }
  VeskHost().Files->WriteFile(ConfigFileName(), stream.Bytes());
  // Reached only when the write succeeded; if it raises, the modified flags stay up and a later
  // save can try again.
  FPreferences->ClearModified();
  for (const auto& p : FPersonalityList)
    p->ClearModified();
  FUsesDefaultForDamagedFile = false;
}

bool TVeskConfigurationService::Modified() {
  return FPersonalityList[static_cast<size_t>(FActivePersonality)]->Modified() ||
         FPreferences->Modified();
}

// The process-wide service ---------------------------------------------------------------------

IVeskConfigurationServicePtr& VeskConfigurationService() {
  static IVeskConfigurationServicePtr service;
  return service;
}

// Keeps the concrete type of the service made here, because SaveAtUnload is not part of the
// interface.
std::shared_ptr<TVeskConfigurationService>& CreatedService() {
  static std::shared_ptr<TVeskConfigurationService> service;
  return service;
}

void InitializeVeskConfiguration() {
  try {
    // Unset first, so that the previous service is not on offer while the new one is being built.
    VeskConfigurationService().reset();
    CreatedService() = std::make_shared<TVeskConfigurationService>();
    VeskConfigurationService() = CreatedService();
  } catch (const Exception&) {
    // The tool runs without configuration; its readers check for the unset service.
    VeskConfigurationService().reset();
  }
}

void FinalizeVeskConfiguration() {
  IVeskConfigurationServicePtr& service = VeskConfigurationService();
  if (service) {
    try {
      // The service this unit created knows whether its file may be replaced.
      if (service == CreatedService())
        CreatedService()->SaveAtUnload();
      else if (service->Modified())
        service->Save();
    } catch (const Exception&) {
      // Unloading goes on; the IDE is closing and nobody could be told.
    }
  }
  // Both pointers share ownership, so both must be reset before the service can be destroyed.
  service.reset();
  CreatedService().reset();
}

} // namespace lorq

namespace lorq {

IVeskPreferencesPtr GetVeskPreferences(const IVeskConfigurationServicePtr& service) {
  if (!service)
    throw EAssertionFailed(u"Configuration services is not registered (Orvane\\VeskClasses)");
  return service->GetPreferences();
}

// Loading turns a stored ScanAllForms into False, so this is true only after the value was set in
// the running session. The empty check keeps an unset preference from reaching StrToBool.
bool GetVeskScanAll(const IVeskConfigurationServicePtr& service) {
  const String value = GetVeskPreferences(service)->GetValueByName(u"ScanAllForms");
  return !value.empty() && StrToBool(value);
}

} // namespace lorq
