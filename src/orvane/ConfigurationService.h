#pragma once
// The dataset-binding tool's settings: preferences (name=value lines) and, per IDE personality,
// which control classes may be created for a data set and for each field group, and which is the
// default. The configuration service keeps them in the XML file Orvane.cfg (code page 1252) in
// the folder the setup program registered, created from the built-in default when missing.
#include <memory>
#include <vector>

#include "common/xml/XmlTextWriter.h"
#include "orvane/VeskConst.h"
#include "rtl/Types.h"

namespace lorq {

// What a binding lookup asks of the model's component wrapper (a data set, field or field
// definition wrapper of the IDE model, which implements it).
class IVeskBindingTarget {
public:
  virtual ~IVeskBindingTarget() = default;
  virtual bool IsDataSet() const = 0;
  // Whether the wrapper is marked deleted (its component is gone from the form).
  virtual bool Deleted() const = 0;
  // Whether the wrapped component's class is or inherits from the named class.
  virtual bool InheritsFrom(StringView className) const = 0;
  virtual String ComponentClassName() const = 0;
  // The field type number of a field or field-definition wrapper.
  virtual int FieldTypeNumber() const = 0;
};

// One control choice: the text shown and the control class created.
class IVeskBindableControlInfo {
public:
  virtual ~IVeskBindableControlInfo() = default;
  virtual String GetClassName() const = 0;
  virtual String GetCaption() const = 0;
  virtual void SetClassName(const String& name) = 0;
  virtual void SetCaption(const String& caption) = 0;
  virtual void Assign(const IVeskBindableControlInfo& source) = 0;
};
using IVeskBindableControlInfoPtr = std::shared_ptr<IVeskBindableControlInfo>;

// The choices of one data set or field group; "Details" and "None" stay at the end.
class IVeskBindableControlInfoList {
public:
  virtual ~IVeskBindableControlInfoList() = default;
  virtual IVeskBindableControlInfoPtr GetItem(int index) const = 0;
  virtual IVeskBindableControlInfoPtr GetDefaultItem() = 0;
  virtual void SetDefaultItem(const IVeskBindableControlInfoPtr& item) = 0;
  virtual void Assign(IVeskBindableControlInfoList& source) = 0;
  virtual int IndexOf(const IVeskBindableControlInfo& item) const = 0;
  virtual int IndexOf(StringView className) const = 0;
  virtual int GetCount() const = 0;
  virtual int Add(const IVeskBindableControlInfoPtr& item) = 0;
  virtual void Delete(StringView className) = 0;
  virtual void Clear() = 0;
  virtual IVeskBindableControlInfoPtr ItemByClassName(StringView className) const = 0;
};
using IVeskBindableControlInfoListPtr = std::shared_ptr<IVeskBindableControlInfoList>;

class IVeskPersonalityUISettings {
public:
  virtual ~IVeskPersonalityUISettings() = default;
  virtual IVeskBindableControlInfoPtr GetDefaultBindClassName(const IVeskBindingTarget& w) = 0;
  virtual IVeskBindableControlInfoListPtr EnumBindClassList(const IVeskBindingTarget& w) = 0;
  virtual int GetDataSetCtrlCount() = 0;
  virtual int GetFieldCtrlCount(const IVeskBindingTarget& field) = 0;
  virtual int FieldGroupCount() = 0;
  virtual String GetFieldGroup(int index) = 0;
  virtual IVeskBindableControlInfoListPtr GetDataSetBindCtrlInfoList() = 0;
  virtual IVeskBindableControlInfoListPtr GetFieldBindCtrlInfoList(int index) = 0;
  virtual void DeleteDataSetInfo(StringView className) = 0;
  virtual void DeleteFieldInfo(int groupIndex, StringView className) = 0;
  virtual void AddDataSetInfo(const String& caption, const String& className) = 0;
  virtual void AddFieldInfo(int groupIndex, const String& caption, const String& className) = 0;
  virtual void SetDefaultDataSetInfo(StringView className) = 0;
  virtual void SetDefaultFieldInfo(int groupIndex, StringView className) = 0;
  virtual bool Modified() = 0;
  virtual void Load() = 0;
  virtual void LoadDefault() = 0;
  virtual int GetFieldGroupIndex(StringView name) = 0;
  virtual void InternalSave(XmlTextWriter& writer) = 0;
  virtual void Clear() = 0;
};
using IVeskPersonalityUISettingsPtr = std::shared_ptr<IVeskPersonalityUISettings>;

class IVeskPreferences {
public:
  virtual ~IVeskPreferences() = default;
  virtual String GetValueByName(StringView name) = 0;
  virtual void SetValueByName(const String& name, const String& value) = 0;
  virtual bool Modified() = 0;
  virtual void Load() = 0;
  virtual void LoadDefault() = 0;
  virtual void InternalSave(XmlTextWriter& writer) = 0;
  virtual void Clear() = 0;
};
using IVeskPreferencesPtr = std::shared_ptr<IVeskPreferences>;

class IVeskConfigurationService {
public:
  virtual ~IVeskConfigurationService() = default;
  virtual IVeskPreferencesPtr GetPreferences() = 0;
  virtual IVeskPersonalityUISettingsPtr GetCurrentPersonality() = 0;
  virtual void Load() = 0;
  virtual void LoadDefault() = 0;
  virtual void Save() = 0;
  virtual bool Modified() = 0;
  virtual void SetAcitvePersonality(int index) = 0;
  virtual int GetActivePersonality() = 0;
};
using IVeskConfigurationServicePtr = std::shared_ptr<IVeskConfigurationService>;

class TBindableControlInfo final : public IVeskBindableControlInfo {
public:
  TBindableControlInfo() = default;
  TBindableControlInfo(String caption, String className)
      : FCaption(std::move(caption)), FClassName(std::move(className)) {}
  String GetClassName() const override { return FClassName; }
  String GetCaption() const override { return FCaption; }
  void SetClassName(const String& name) override { FClassName = name; }
  void SetCaption(const String& caption) override { FCaption = caption; }
  void Assign(const IVeskBindableControlInfo& source) override;

private:
  String FCaption;
  String FClassName;
};

// The pseudo choices: create nothing, or one control per field instead of a grid.
inline constexpr StringView kNoneControl = u"None";
inline constexpr StringView kDetailsControl = u"Details";
IVeskBindableControlInfoPtr NewBindableControlInfo(String caption, String className);

class TBindableControlInfoList final : public IVeskBindableControlInfoList {
public:
  explicit TBindableControlInfoList(String groupName = {}) : FGroupName(std::move(groupName)) {}
  IVeskBindableControlInfoPtr GetItem(int index) const override;
  IVeskBindableControlInfoPtr GetDefaultItem() override;
  void SetDefaultItem(const IVeskBindableControlInfoPtr& item) override;
  void Assign(IVeskBindableControlInfoList& source) override;
  int IndexOf(const IVeskBindableControlInfo& item) const override;
  int IndexOf(StringView className) const override;
  int GetCount() const override { return static_cast<int>(FItems.size()); }
  int Add(const IVeskBindableControlInfoPtr& item) override;
  void Delete(StringView className) override;
  void Delete(int index);
  void Clear() override;
  IVeskBindableControlInfoPtr ItemByClassName(StringView className) const override;
  const String& GroupName() const { return FGroupName; }

private:
  std::vector<IVeskBindableControlInfoPtr> FItems;
  IVeskBindableControlInfoPtr FDefaultItem;
  String FGroupName;
};

class TVeskConfigurationService;

class TVeskPersonality final : public IVeskPersonalityUISettings {
public:
  TVeskPersonality(TVeskConfigurationService& service, TPersonality personality);

  IVeskBindableControlInfoPtr GetDefaultBindClassName(const IVeskBindingTarget& w) override;
  IVeskBindableControlInfoListPtr EnumBindClassList(const IVeskBindingTarget& w) override;
  int GetDataSetCtrlCount() override { return FDataSetBindControlList->GetCount(); }
  int GetFieldCtrlCount(const IVeskBindingTarget& field) override;
  int FieldGroupCount() override { return static_cast<int>(FFieldGroupList.size()); }
  String GetFieldGroup(int index) override;
  IVeskBindableControlInfoListPtr GetDataSetBindCtrlInfoList() override {
    return FDataSetBindControlList;
  }
  IVeskBindableControlInfoListPtr GetFieldBindCtrlInfoList(int index) override;
  void DeleteDataSetInfo(StringView className) override;
  void DeleteFieldInfo(int groupIndex, StringView className) override;
  void AddDataSetInfo(const String& caption, const String& className) override;
  void AddFieldInfo(int groupIndex, const String& caption, const String& className) override;
  void SetDefaultDataSetInfo(StringView className) override;
  void SetDefaultFieldInfo(int groupIndex, StringView className) override;
  bool Modified() override { return FModified; }
  void Load() override;
  void LoadDefault() override;
  int GetFieldGroupIndex(StringView name) override;
  void InternalSave(XmlTextWriter& writer) override;
  void Clear() override;

  // Reads this personality's section of a configuration document.
  void LoadFromText(const String& document);
  void ClearModified() { FModified = false; }

private:
  struct TFieldGroup {
    String Name;
    int Number;
  };
  void LoadGroupList();
  void AddGroup(std::initializer_list<std::pair<StringView, int>> groups);
  // The list of the first group with that number; null when none has it.
  IVeskBindableControlInfoListPtr GroupListByNumber(int number) const;
  TBindableControlInfoList& FieldList(int groupIndex);

  TVeskConfigurationService& FConfigurationService;
  TPersonality FPersonality;
  bool FModified = false;
  std::shared_ptr<TBindableControlInfoList> FDataSetBindControlList;
  std::vector<TFieldGroup> FFieldGroupList;
  std::vector<std::shared_ptr<TBindableControlInfoList>> FFieldBindControlList;
};

class TVeskPreferences final : public IVeskPreferences {
public:
  explicit TVeskPreferences(TVeskConfigurationService& service) : FConfigurationService(service) {}
  String GetValueByName(StringView name) override;
  void SetValueByName(const String& name, const String& value) override;
  bool Modified() override { return FModified; }
  void Load() override;
  void LoadDefault() override;
  void InternalSave(XmlTextWriter& writer) override;
  void Clear() override {}

  void LoadFromText(const String& document);
  void ClearModified() { FModified = false; }

private:
  struct TLine {
    String Name, Value;
  };
  TVeskConfigurationService& FConfigurationService;
  std::vector<TLine> FParamList;
  bool FModified = false;
};

class TVeskConfigurationService final : public IVeskConfigurationService {
public:
  // Finds the file's folder through the registered ConfigFilePath (else the IDE executable's
  // folder), writes the built-in default there when the file is missing (else into the current
  // folder), and loads it. Raises when no copy of the file can be written.
  TVeskConfigurationService();

  IVeskPreferencesPtr GetPreferences() override { return FPreferences; }
  IVeskPersonalityUISettingsPtr GetCurrentPersonality() override;
  // A file that cannot be read or is not a configuration of this tool is reported in the debug
  // log and the built-in default is used in its place, unmodified, so that the file stays as it
  // is until the user saves.
  void Load() override;
  // Whether the settings are the built-in default standing in for a damaged file that no save
  // has replaced yet.
  bool UsesDefaultForDamagedFile() const { return FUsesDefaultForDamagedFile; }
  // The save at unload: only modified settings, and never over a damaged file the user has not
  // chosen to replace.
  void SaveAtUnload();
  void LoadDefault() override;
  // Replaces the file as a whole; on failure the file keeps its old content and the settings
  // stay modified.
  void Save() override;
  bool Modified() override;
  void SetAcitvePersonality(int index) override;
  int GetActivePersonality() override { return static_cast<int>(FActivePersonality); }

  // The folder of the file, ending in a path delimiter, or empty for the current folder.
  const String& ConfigFilePath() const { return FConfigFilePath; }
  String ConfigFileName() const;
  // The file's document as text.
  String ReadConfigText() const;

private:
  void LoadAll(const String& document);
  std::vector<std::shared_ptr<TVeskPersonality>> FPersonalityList;
  std::shared_ptr<TVeskPreferences> FPreferences;
  TPersonality FActivePersonality = TPersonality::prVCL;
  String FConfigFilePath;
  bool FUsesDefaultForDamagedFile = false;
};

// The built-in default configuration, lines separated by CR LF.
const String& DefaultConfigurationText();
// A document's bytes as the configuration file holds them (code page 1252), and back.
TBytes EncodeConfigurationText(const String& text);
String DecodeConfigurationText(const TBytes& bytes);

// The process-wide service; null when it could not be created.
IVeskConfigurationServicePtr& VeskConfigurationService();
// Creates the process-wide service (a failure leaves it unset); at unload, saves it when
// modified (ignoring a failure) and releases it.
void InitializeVeskConfiguration();
void FinalizeVeskConfiguration();

} // namespace lorq

namespace lorq {

// The preferences of the service; an unset service is a broken invariant. (Spelt without the
// leading underscore of the tool's unit: that form is reserved in C++.)
IVeskPreferencesPtr GetVeskPreferences(const IVeskConfigurationServicePtr& service);
// Whether every form of the project is scanned: the ScanAllForms preference as Boolean text,
// false when empty.
bool GetVeskScanAll(const IVeskConfigurationServicePtr& service);

} // namespace lorq
