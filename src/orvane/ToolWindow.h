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

#include "ide/ComponentModel.h"
#include "ide/DialogScript.h"
#include "orvane/ActiveProjectModel.h"
#include "orvane/ModelInterfaces.h"
#include "orvane/ToolWindowTree.h"
#include "orvane/VeskImageList.h"

namespace lorq {

class TVeskTreeView;
class TNodeData;
class TMenuItemList;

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
  bool Visible = true;
  // Runs the handler when enabled; false otherwise.
  bool Execute();
};

// Image indexes of the window's own icons.
inline constexpr int kImgProject = 1;
inline constexpr int kImgFieldDef = 5;

// The tags of the control-choice menu's own items ("Details" and "None" are the wrappers').
inline constexpr int kCustomizeTag = 2026;
inline constexpr int kSeparatorTag = -1;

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
  const TVeskAction* Action(std::string_view name) const;
  IVeskTreeRows& Tree() { return *FTree; }
  // The window's own tree view; none when it was given its rows.
  TVeskTreeView* DataSetView() { return FDataSetView; }
  const String& StatusText() const { return FStatusText; }
  int GroupingImage() const { return FGroupingImage; }
  // The window's states are its actions' checks.
  bool StayOnTop() const { return Action("acStayOnTop")->Checked; }
  bool Dockable() const { return Action("acDockable")->Checked; }
  IVeskHelpService* HelpService = nullptr;

  // The window's popup menu, the local menu of the last right click on a data set or
  // connection, the control choices of the last item-button click; none before the first.
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  TPopupMenu* LocalMenu() const { return FMenu; }
  TPopupMenu* ItemMenu() const { return FItemMenu; }
  // The form's client point on the screen (the window has no frame in the stand-in).
  int ClientToScreenX(int x) const { return Left + x; }
  int ClientToScreenY(int y) const { return Top + y; }

  // ---- what the user does to single rows ----
  // The right click: the window's menu with the rows' commands shown, or a data set's or
  // connection's local menu (handled), or nothing for the blank group rows (handled).
  void OnTreeViewContextPopup(int x, int y, bool& handled);
  // The component editor's verbs of the row's wrapper, then the window's menu.
  TPopupMenu* BuildLocalMenu(const TNodeData& nodeData);
  void MergeWithPrototype(TPopupMenu& menu);
  void OnExecuteLocalMenu(TMenuItem& item);
  void OnConnectionLocalMenu(TMenuItem& item);
  // The item button: the control choices of the row's wrapper below its label.
  void OnDataSetViewItemButtonClick(TTreeRowRef node);
  // None unless the wrapper is a data set or field of the family.
  TPopupMenu* BuildCtrlPopupMenu(TCustomComponentAttr& wrapper);
  void OnItemMenuClick(TMenuItem& item);
  // Moves inside the tree: fields within their "Fields" row, data sets of the family between
  // connections.
  bool OnDataSetViewAcceptDragging(TTreeRowRef dragged, TTreeRowRef target);
  void OnItemMoved(TTreeRowRef source, TTreeRowRef dest);
  // The field commands.
  void CreateFieldComponent();
  void AddOrCreateField(int kind); // 1 the new-field dialog, 2 every field
  void DeleteFields();
  void ShowFormOfSelection();
  void DescribeFields();
  void ShowPreferences();
  void SelectNode(TTreeRowRef node);
  // Every row of the wrapper gets its control's picture.
  void SetNodeImage(TCustomComponentAttr& wrapper);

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
  void BuildMenus();
  TPopupMenu* NewPopupMenu();
  void FreeMenu(TPopupMenu*& menu);
  bool Exists(TTreeRowRef row) const;
  int AbsoluteIndex(TTreeRowRef row) const;
  TCustomComponentAttr* SelectedWrapper() const;

  // The tree's help requests go to HelpService as it is when they come.
  class TTreeHelp : public IVeskHelpService {
  public:
    explicit TTreeHelp(TVeskToolWindow& w) : FWindow(w) {}
    void ShowHelp(StringView helpNamespace, StringView topic) override {
      if (FWindow.HelpService) FWindow.HelpService->ShowHelp(helpNamespace, topic);
    }

  private:
    TVeskToolWindow& FWindow;
  };

  TVeskApiProxy* FProxy;
  TTreeHelp FTreeHelp{*this};
  // The form's components: its image list, actions and menus.
  std::unique_ptr<TComponent> FForm;
  TCustomImageList* FFormImages = nullptr;
  TPopupMenu* FPopupMenuPrototype = nullptr;
  TPopupMenu* FPopupMenu = nullptr;
  TPopupMenu* FMenu = nullptr;
  TPopupMenu* FItemMenu = nullptr;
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
};

// The package's exports over the one window; nothing without a window or a model.
void ShowOrvane(const Char* formName, const Char* componentName);
void CreateDefaultControl(const Char* formName, const Char* componentName);

} // namespace lorq
