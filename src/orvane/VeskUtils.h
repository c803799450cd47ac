#pragma once
// What every part of the dataset-binding tool uses: the debug log and the failure-logging guard
// that wraps every call from the IDE or a timer, small text helpers, the data object of tree
// nodes, the list of component wrappers and the designer selection list.
#include <cstdint>
#include <memory>
#include <vector>

#include "ide/ImageList.h"
#include "ide/ToolsApi.h"
#include "rtl/Exception.h"
#include "rtl/Persistent.h"
#include "rtl/Types.h"

namespace lorq {

class IVeskPreferences;
class IVeskBindingTarget;

// Base of the model objects that tree nodes and lists refer to.
class IVeskObject {
public:
  virtual ~IVeskObject() = default;
};
using IVeskObjectPtr = std::shared_ptr<IVeskObject>;

enum class TNodeDataType : uint8_t {
  ndtDataSet,
  ndtField,
  ndtFieldDef,
  ndtBlank,
  ndtRoot,
  ndtForm,
  ndtConnection
};

// The data object of a tree node: its kind and the model object it shows (may be null).
class TNodeData {
public:
  TNodeData(TNodeDataType nodeType, IVeskObjectPtr dataRef)
      : FNodeType(nodeType), FDataRef(std::move(dataRef)) {}
  TNodeDataType NodeType() const { return FNodeType; }
  const IVeskObjectPtr& DataRef() const { return FDataRef; }

private:
  TNodeDataType FNodeType;
  IVeskObjectPtr FDataRef;
};

// The family's help service (of its design-time package), which the IDE host provides.
class IVeskHelpService {
public:
  virtual ~IVeskHelpService() = default;
  // Shows a topic of a Help 2 collection.
  virtual void ShowHelp(StringView helpNamespace, StringView topic) = 0;
};

class TVeskUtils {
public:
  // Appends one line to the debug log when the DebugMode preference is on; never fails.
  static void AddLogMessage(StringView message);
  // The decimal value of the text, or def when it is empty or not a number.
  static int StrToInt(StringView text, int def);
  // Whether the file name is that of a project or package (.dpr, .bdsproj, .dproj, .dpk).
  static bool IsProject(StringView fileName);
  // The file name without its folder ("\\" or "/" ends a folder name).
  static String ExtractFileName(StringView fileName);
  // The extension with its dot ("Unit1.pas" gives ".pas"); empty when the name has none.
  static String ExtractFileExt(StringView fileName);
  // The file name with its extension replaced (or added).
  static String ChangeFileExt(StringView fileName, StringView ext);
  static std::unique_ptr<TNodeData> CreateNodeData(TNodeDataType nodeType, IVeskObjectPtr dataRef);
  // Opens the tool's help topic in the help of the first product installed with its help
  // (the context is not used); with none found, the topic of an empty product is asked for.
  static void ShowHelp(IVeskHelpService& help, int context);
  // The installed product whose help holds the tool's topic; empty when none.
  static String HelpProduct();

  // The component object behind a component of the IDE's form editor; none when unset or gone.
  static TComponent* ExtractComponent(const TIntf<IOTAComponent>& component);
  // The Name of the component's owner; empty without component or owner.
  static String GetOwnerName(const TComponent* component);
  // The connection of a family data set, SQL or script component; none for other components.
  static TComponent* ExtractConnection(const TComponent* dataSet);
  static String ExtractConnectionName(const TComponent* dataSet);
  // Links the family component to the connection; any other class is an assertion failure.
  static void AssignConnections(TComponent* dataSet, TComponent* connection);
  // Copies the menu tree below sourceItem into destItem (unset: both menus' roots, the
  // destination emptied first); the copies at the top are owned by the destination menu.
  static void AssignMenuItems(TMenu* source, TMenu* dest, TMenuItem* sourceItem,
                              TMenuItem* destItem);
  // The unit file of the module whose form is the component's root; empty when none.
  static String ExtractUnitName(TComponent* component);
  // Selects the object in the form designer, alone or added to the selection; failures are
  // swallowed, and nothing happens without a designer.
  static void SelectComponent(const TIntf<IDesigner>& designer, TComponent* persistent,
                              bool addToSelection);
  // The name of the first published class property (by name, alphabetically) whose class is
  // registered and inherits from className; empty when none.
  static String GetPropNameByClassType(const TComponent* instance, StringView className);
  // False for an unset or deleted wrapper and for the family's SQL and script components.
  static bool IsDataSetDescendant(const IVeskBindingTarget* wrapper);
  // An icon of the system icon size made from the bitmap.
  static TIcon BitmapToIcon(const TBitmap& bitmap);
  // The tool's own icon.
  static void SetIcon(TIcon& icon);
  // Makes the IDE load the design package that provides the class, when the palette has it.
  static void EnsurePackageLoaded(StringView className);
  // Whether the IDE knows the class: registered, or offered by its palette.
  static bool ClassIsPresent(StringView className);
  // The component palette item of the class (letter case ignored); none when absent.
  static TIntf<IOTAComponentPaletteItem> FindPaletteItem(StringView className);
};

// The debug log's steps with the given preferences (null: nothing is written).
void WriteDebugLog(IVeskPreferences* preferences, StringView message);
// The debug log line's bytes for a message at the given time, as appended to the file.
TBytes DebugLogLine(int day, int month, int year, int hour, int minute, int second,
                    Char timeSeparator, StringView message);

// Writes "<method> - failed!" and "Exception.Message is '<message>'" to the debug log.
void LogFailure(StringView method, const Exception& e);
// The same with a line of the caller's own in place of the first.
void LogFailureLine(StringView line, const Exception& e);
// Runs fn for a call from the IDE or a timer: an exception of the system is logged under the
// method's name and goes no further; others pass on.
template <class F> void VeskGuard(StringView method, F&& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    LogFailure(method, e);
  }
}

// A component wrapper of the model as the wrapper list sees it: counted, with its position.
class IVeskListedWrapper : public IVeskObject {
public:
  virtual int Index() const = 0;
  virtual void SetIndex(int index) = 0;
  // The wrapped component.
  virtual const void* Component() const = 0;
  // The serial number of the wrapped component (0 without one), by which the list sorts, so
  // that the order does not depend on where the components happen to be in memory.
  virtual uint64_t ComponentSerial() const = 0;
};
using IVeskListedWrapperPtr = std::shared_ptr<IVeskListedWrapper>;

// An ordered list of component wrappers holding one reference per item; every item knows its
// position.
class TVeskObjectList {
public:
  int Add(IVeskListedWrapperPtr item);
  void Delete(int index);
  // Releases the items in order, then empties the list.
  void Clear();
  // Orders the items by the serial number of the component each wraps, then renumbers them.
  void Sort();
  void ResyncIndex(int start);
  // Replaces the item without renumbering.
  void Put(int index, IVeskListedWrapperPtr item);
  const IVeskListedWrapperPtr& Get(int index) const;
  int Count() const { return static_cast<int>(FItems.size()); }

private:
  std::vector<IVeskListedWrapperPtr> FItems;
};

// The IDE's view of a selected object; the host supplies the mapping.
class IVeskDesignObjects {
public:
  virtual ~IVeskDesignObjects() = default;
  virtual void* PersistentToDesignObject(TPersistent* persistent) = 0;
};

// The objects to select in the form designer (not owned).
class TDesignerSelections {
public:
  explicit TDesignerSelections(IVeskDesignObjects* designObjects = nullptr)
      : FDesignObjects(designObjects) {}
  int Add(TPersistent* item);
  // Only the list itself counts as equal.
  bool Equals(const TDesignerSelections* list) const { return list == this; }
  TPersistent* Get(int index) const;
  // The design object of the item; null without a host mapping.
  void* GetDesignObject(int index) const;
  int GetCount() const { return static_cast<int>(FList.size()); }

private:
  IVeskDesignObjects* FDesignObjects;
  std::vector<TPersistent*> FList;
};

} // namespace lorq
