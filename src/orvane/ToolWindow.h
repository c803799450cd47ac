#pragma once
// The tool window as a view model: the tree of the active project's forms or connections, data
// sets, fields and field definitions, its actions, its grouping mode (kept in the preferences),
// the refresh and show messages, and the model's events applied to the tree. The model reaches
// it only through the event fan-out; it reaches the model only through the start-up object's
// interop services.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ide/DialogScript.h"
#include "orvane/ActiveProjectModel.h"
#include "orvane/ModelInterfaces.h"
#include "orvane/ToolWindowTree.h"
#include "orvane/VeskImageList.h"

namespace lorq {

class TVeskTreeView;

enum class TGroupMode : uint8_t { gmNone, gmForm, gmSession };
enum class TMainFormEvent : uint8_t { deRefreshFields, deOnFieldIndexModified, deSelect };
enum class TDsTreeDrawMode : uint8_t { dmLoad, dmRefresh };
enum class TDormantMode : uint8_t { drmShow, drmHide };

// One action of the window: what menus and tool buttons show and run.
struct TVeskAction {
  std::string Name;
  String Caption;
  String Hint;
  int ImageIndex = -1;
  int Tag = 0;
  uint16_t ShortCut = 0;
  bool Enabled = true;
  bool Checked = false;
  std::function<void()> OnExecute;
  // Runs the handler when enabled; false otherwise.
  bool Execute();
};

// Image indexes of the window's own icons.
inline constexpr int kImgProject = 1;
inline constexpr int kImgFieldDef = 5;

class TVeskToolWindow : public TDockableForm, public IVeskToolWindowForm {
public:
  // Registers with the start-up object (when one is given) and shows the root row only. Without
  // rows given it makes, owns and listens to its own tree view.
  explicit TVeskToolWindow(TVeskApiProxy* proxy, std::unique_ptr<IVeskTreeRows> tree = nullptr);
  ~TVeskToolWindow() override;

  // Reads the GroupMode preference (anything but 0, 1 or 2 leaves no grouping).
  void FormCreate();
  void Show() override;
  void Hide() override;

  TGroupMode GroupMode() const { return FGroupMode; }
  void SetGroupMode(TGroupMode mode);
  // Shows the grouping on the button and the actions, draws the tree and, when save, keeps it.
  void InitGroupAction(const TVeskAction& action, TGroupMode mode, bool save);
  // The grouping button: none, form, connection and round again.
  void GroupingClick();

  TVeskAction* Action(std::string_view name);
  IVeskTreeRows& Tree() { return *FTree; }
  // The window's own tree view; none when it was given its rows.
  TVeskTreeView* DataSetView() { return FDataSetView; }
  const String& StatusText() const { return FStatusText; }
  int GroupingImage() const { return FGroupingImage; }
  bool StayOnTop() const { return FStayOnTop; }
  bool Dockable() const { return FDockable; }
  IVeskHelpService* HelpService = nullptr;

  // IVeskToolWindowForm.
  void OnProjectOpened(IVeskEvents* sender) override;
  void OnProjectClosed() override;
  void ComponentDeleted(IVeskEvents* sender) override;
  void ComponentInserted(IVeskEvents* sender, const TCustomComponentAttrPtr& attr) override;
  void ComponentRenamed(IVeskEvents* sender, const String& oldName, const String& newName,
                        const TDataSetAttrPtr& dataSetAttr) override;
  void RefreshDataSetList(IVeskEvents* sender, const String& fileName, TVeskRefreshMode refreshMode,
                          bool build) override;
  void RefreshFields(IVeskEvents* sender, const TDataSetAttrPtr& dataSetAttr,
                     const String& childName, int action) override;
  void RefreshFieldDefs(IVeskEvents* sender, const TDataSetAttrPtr& dataSetAttr) override;
  void OnFieldIndexModified(IVeskEvents* sender, const TDataSetAttrPtr& dataSetAttr,
                            const TFieldAttrPtr& fieldAttr, int oldIndex, int newIndex) override;
  void OnProjectRenamed(IVeskEvents* sender, const String& newName) override;
  void OnSessionChanged() override;
  void OnFormRenamed(const String& oldName, const String& newName) override;
  void OnSessionRenamed(const String& oldName, const String& newName) override;
  void OnSelectionChanged() override;
  void OnFormSelected(const String& name) override;
  void BeginUpdate() override { FTree->BeginUpdate(); }
  void EndUpdate(bool sort) override;
  void BeginDelete() override { FNeedExpand = true; }
  void EndDelete() override { FNeedExpand = false; }
  intptr_t Handle() const override { return TDockableForm::Handle(); }
  bool Visible() const override { return TDockableForm::Visible(); }

  // The tree built again from the model (dmLoad) or brought up to date in place (dmRefresh).
  void DrawDataSetView(TDsTreeDrawMode drawMode);
  // The tree selection into the designer.
  void SelectComponent();
  // Window events 0 to 7 switched off and on; larger ones are always enabled.
  void DisableEvents(uint8_t event);
  void EnableEvents(uint8_t event);
  bool IsEventEnabled(uint8_t event) const;
  // Tree events: the row about to become selected, a double click.
  void OnTreeViewBeforeChange(TTreeRowRef oldNode, TTreeRowRef newNode);
  void OnTreeViewDblClick();
  // The status bar's text for a control class.
  void AddStatusText(const String& text);
  // The picture of the control the wrapper would create, added by class name on first use.
  int GetImageIndex(TCustomComponentAttr& wrapper);
  // Selects the data set row of the form's component and shows the window.
  void ShowOrvane(const String& formName, const String& componentName);
  void CreateDefaultControl(const String& formName, const String& componentName);

  // The one instance while the package is loaded.
  static TVeskToolWindow*& Instance();

protected:
  void WndProc(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

private:
  IVeskDataSetListPtr DataSetList() const;
  IVeskIDEControlListPtr ControlList() const;
  IVeskPreferencesPtr Preferences() const;
  bool IsShowFormName() const { return FGroupMode != TGroupMode::gmForm; }
  void AddAction(TVeskAction action);
  void CleanDataSetView();
  void AddRootNode();
  void AddItem(const TDataSetAttrPtr& ds, TDsTreeDrawMode drawMode, String& groupName,
               TTreeRowRef& parentNode);
  TTreeRowRef CreateParentNode(const String& text, const String& beforeName,
                               const IVeskObjectPtr& dataRef, TNodeDataType nodeType);
  TTreeRowRef AddDataSetNode(TTreeRowRef parentNode, const TDataSetAttrPtr& ds,
                             TDsTreeDrawMode drawMode);
  void AddFieldsAndFieldDefs(TTreeRowRef node, const TDataSetAttrPtr& ds, TDsTreeDrawMode drawMode);
  void AddDataSetFields(TTreeRowRef node, const TDataSetAttrPtr& ds);
  void AddFieldNode(TTreeRowRef fields, const TFieldAttrPtr& field, int index);
  void AddDataSetFieldDefs(TTreeRowRef node, const TDataSetAttrPtr& ds);
  void DoRefreshFieldDefs(TTreeRowRef root, const TDataSetAttrPtr& ds, const TFieldAttrPtr& field,
                          int action);
  void RefreshNodeFields(TTreeRowRef node, const TDataSetAttrPtr& ds, const String& childName,
                         int action, std::vector<TTreeRowRef>& added);
  std::vector<TTreeRowRef> NodesOf(const IVeskObjectPtr& wrapper) const;
  TTreeRowRef FieldsChild(TTreeRowRef node) const;
  void ChangeDataSetListState(TDormantMode mode);

  TVeskApiProxy* FProxy;
  std::unique_ptr<IVeskTreeRows> FTree;
  TVeskTreeView* FDataSetView = nullptr; // inside FTree
  TGroupMode FGroupMode = TGroupMode::gmNone;
  TTreeRowRef FRootNode = nullptr;
  uint8_t FDisabledEvents = 0;
  TVeskImageList FImageList;
  TTreeRowRef FSelectedNode = nullptr;
  bool FNeedSelectNode = false;
  bool FNeedExpand = false;
  std::vector<TVeskAction> FActions;
  String FStatusText;
  int FGroupingImage = 12;
  bool FStayOnTop = false;
  bool FDockable = true;
};

// The package's exports over the one window; nothing without a window or a model.
void ShowOrvane(const Char* formName, const Char* componentName);
void CreateDefaultControl(const Char* formName, const Char* componentName);

} // namespace lorq
