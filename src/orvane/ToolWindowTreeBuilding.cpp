// The tool window's tree: drawn from the model for each grouping, kept up to date as the
// model's events arrive, and its selection mirrored to and from the form designer.
#include "ide/ImageList.h"
#include "orvane/FieldWrappers.h"
#include "orvane/ProjectModel.h"
#include "orvane/ToolWindow.h"
#include "orvane/ToolWindowShared.h"
#include "rtl/Strings.h"

namespace lorq {

using namespace toolwindow;

namespace {

// Switched off during RefreshDataSetList, so that a rebuild of the list started there does not
// raise the load event in the middle of the tree's own update.
constexpr uint8_t kDataSetListLoad = static_cast<uint8_t>(TDsListDisabledEvent::deDataSetListLoad);

// An owning reference made from the raw pointer a getter returns; null stays null. The wrapper
// must already be held by a shared_ptr, since shared_from_this throws otherwise.
IVeskObjectPtr Shared(TCustomComponentAttr* wrapper) {
  return wrapper ? IVeskObjectPtr(wrapper->shared_from_this()) : nullptr;
}

// Node data for rows that only group others, such as "Fields" or "Master DataSet".
// OnSessionChanged tells a "Master DataSet" row from a data set row by this type together with its
// text.
std::unique_ptr<TNodeData> Blank() {
  return TVeskUtils::CreateNodeData(TNodeDataType::ndtBlank, nullptr);
}

} // namespace

// Looks among the direct children only and never creates the row, so callers have to deal with
// null. A null node gives null too, where the tree's own lookup would search the top level.
TTreeRowRef TVeskToolWindow::FieldsChild(TTreeRowRef node) const {
  return node ? FTree->FindChildNodeByName(node, kFields) : nullptr;
}

// One data set can have several rows: its own and one under the "Master DataSet" row of each data
// set it is master of. The search goes on after the row it is given, so passing the last hit back
// moves it forward until none is left. The result is a copy, which lets callers add or move rows
// while walking it.
std::vector<TTreeRowRef> TVeskToolWindow::NodesOf(const IVeskObjectPtr& wrapper) const {
  std::vector<TTreeRowRef> nodes;
  for (TTreeRowRef n = FTree->FindNodeByDataRef(wrapper, nullptr); n;
       n = FTree->FindNodeByDataRef(wrapper, n))
    nodes.push_back(n);
  return nodes;
}

void TVeskToolWindow::CleanDataSetView() {
  // The button leaves its row before the rows are freed. FRootNode and FSelectedNode are set to
  // none afterwards because Clear ends the life of the rows they point to.
  FTree->ButtonMoveTo(nullptr);
  FTree->Clear();
  FRootNode = nullptr;
  FSelectedNode = nullptr;
}

// There is one root row: an existing one is found by its type, since its text changes with the
// project, and only gets the new text. A refresh therefore keeps the root and everything below it.
void TVeskToolWindow::AddRootNode() {
  const String text = FProxy ? FProxy->GetActiveProjectName() : String(u"<No active projects>");
  if (TTreeRowRef root = FTree->FindNodeByType(TNodeDataType::ndtRoot, nullptr)) {
    FRootNode = root;
    FTree->SetText(root, text);
    return;
  }
  FRootNode =
      FTree->AddChild(nullptr, text, TVeskUtils::CreateNodeData(TNodeDataType::ndtRoot, nullptr));
  FTree->SetImageIndex(FRootNode, kImgProject);
  FTree->SetExpanded(FRootNode, true);
}

// Draws the tree for the current grouping. dmLoad starts from an empty tree; dmRefresh keeps the
// rows, matches them to the model again in AddDataSetNode and puts the selection back at the end.
void TVeskToolWindow::DrawDataSetView(TDsTreeDrawMode drawMode) {
  IVeskDataSetListPtr list = DataSetList();
  if (!list) return;
  // The images below Disp() are fixed and stay; those after them were added per class by
  // GetImageIndex and are collected anew while drawing. The index handed to Delete counts from the
  // first class image: with 10 fixed and 13 in all it is 2, then 1, then 0.
  const int fixed = FImageList.Disp();
  while (FImageList.Count() > fixed)
    FImageList.Delete(FImageList.Count() - fixed - 1);
  // The selection has to be saved before any row is touched. After a load no row is selected, so
  // the two actions that work on a row are switched off.
  if (drawMode == TDsTreeDrawMode::dmRefresh) {
    FTree->SaveSelections();
  } else {
    CleanDataSetView();
    Action("acDataPreview")->Enabled = false;
    Action("acShowForm")->Enabled = false;
  }
  AddRootNode();
  FStatusText.clear();

  // Runs at every way out of the drawing, exceptions included. Errors from sorting or selecting
  // are swallowed, because a destructor must not throw and EndUpdate has to be reached or the tree
  // would stay unpainted. The selection is restored only in the mode that saved it.
  struct TFinish {
    TVeskToolWindow& W;
    TDsTreeDrawMode Mode;
    ~TFinish() {
      try {
        W.FTree->Sort();
        if (W.FTree->ChildCount(nullptr) > 0)
          W.FTree->SetExpanded(W.FTree->Child(nullptr, 0), true);
        if (Mode == TDsTreeDrawMode::dmRefresh) W.FTree->RestoreSelections();
      } catch (...) {
      }
      W.FTree->EndUpdate();
    }
  };
  // Suspended before the guard exists, so the guard's EndUpdate has its counterpart from the
  // start.
  FTree->BeginUpdate();
  TFinish finish{*this, drawMode};

  String groupName;
  TTreeRowRef parentNode = nullptr;
  // Without grouping each data set hangs directly below the root. With grouping parentNode starts
  // as none and AddItem finds or creates the group.
  if (FGroupMode == TGroupMode::gmNone) {
    parentNode = FRootNode;
  } else if (FGroupMode == TGroupMode::gmSession) {
    // Connections get their group row here even when no data set uses them. On a refresh the row
    // may still be there, hence the lookup by name before creating one.
    for (int i = 0; i < list->GetConnectionCount(); ++i) {
      TConnectionAttrPtr connection = list->GetConnectionItem(i);
      const String name = connection->GetSessionName();
      if (!FTree->FindNodeByName(name, nullptr))
        CreateParentNode(name, kUnassigned, connection, TNodeDataType::ndtConnection);
    }
  }
  // groupName and parentNode are handed from item to item, so a run of data sets of one group
  // needs a single lookup.
  for (int i = 0; i < list->GetCount(); ++i)
    AddItem(list->IntfGetItem(i), drawMode, groupName, parentNode);
}

// Finds or creates the group row for ds and adds the data set below it. Both reference parameters
// carry the state of the previous call; without grouping parentNode is used as the caller set it.
void TVeskToolWindow::AddItem(const TDataSetAttrPtr& ds, TDsTreeDrawMode drawMode,
                              String& groupName, TTreeRowRef& parentNode) {
  if (FGroupMode != TGroupMode::gmNone) {
    String text;
    IVeskObjectPtr group;
    if (FGroupMode == TGroupMode::gmForm) {
      text = ds->IntfFormName();
      group = Shared(ds->IntfGetFormAttr());
    } else if (FGroupMode == TGroupMode::gmSession) {
      text = ds->IntfGetSessionName();
      group = Shared(ds->IntfGetConnectionAttr());
    } else {
      LORQ_ASSERT(!"a grouping mode outside the three");
    }
    // For the sessions A, A, B the first A is looked up and created if missing, the second finds
    // parentNode already showing A, and B causes a new lookup. A parent left over from another
    // group is replaced here, by none if the group has no row yet.
    if (!parentNode || !SameText(FTree->Text(parentNode), text))
      parentNode = FTree->FindNodeByName(text, nullptr);
    if (text != groupName) {
      groupName = text;
      if (!parentNode) {
        // {Unassigned} and Others stand for no connection, so their rows carry blank data even if
        // a group object was found.
        if (FGroupMode == TGroupMode::gmForm)
          parentNode = CreateParentNode(text, kUnassigned, group, TNodeDataType::ndtForm);
        else if (SameText(text, kUnassigned) || SameText(text, kOthers))
          parentNode = CreateParentNode(text, kUnassigned, nullptr, TNodeDataType::ndtBlank);
        else
          parentNode = CreateParentNode(text, kUnassigned, group, TNodeDataType::ndtConnection);
      }
    }
  }
  AddDataSetNode(parentNode, ds, drawMode);
}

// Puts the new group in front of the beforeName row if there is one, otherwise last below the
// root. Without a dataRef the row becomes a blank one whatever nodeType says. It does not check
// whether the text already has a row, so a caller that wants no duplicates looks first.
TTreeRowRef TVeskToolWindow::CreateParentNode(const String& text, const String& beforeName,
                                              const IVeskObjectPtr& dataRef,
                                              TNodeDataType nodeType) {
  auto data = dataRef ? TVeskUtils::CreateNodeData(nodeType, dataRef) : Blank();
  TTreeRowRef node;
  if (TTreeRowRef before = FTree->FindNodeByName(beforeName, nullptr))
    node = FTree->Insert(before, text, std::move(data));
  else
    node = FTree->AddChild(FRootNode, text, std::move(data));
  FTree->SetImageIndex(node, FGroupingImage);
  return node;
}

// Adds the data set's row, or brings it up to date, with its fields and its master. On a refresh
// the row is matched by wrapper identity among the children of parentNode, so a renamed data set
// keeps its row and only gets the new text.
TTreeRowRef TVeskToolWindow::AddDataSetNode(TTreeRowRef parentNode, const TDataSetAttrPtr& ds,
                                            TDsTreeDrawMode drawMode) {
  const String text = ds->IntfComponentName(IsShowFormName());
  TTreeRowRef node = nullptr;
  if (drawMode == TDsTreeDrawMode::dmRefresh) {
    node = FTree->FindChildNodeByDataRef(parentNode, ds);
    if (node) FTree->SetText(node, text);
  }
  if (!node)
    node = FTree->AddChild(parentNode, text,
                           TVeskUtils::CreateNodeData(TNodeDataType::ndtDataSet, ds));
  // Set on reused rows too: the class images were thrown away at the start of the drawing, so an
  // old index may no longer fit.
  FTree->SetImageIndex(node, GetImageIndex(*ds));
  AddFieldsAndFieldDefs(node, ds, drawMode);

  IVeskDataSetListPtr list = DataSetList();
  TDataSetAttrPtr master = list ? list->IntfGetMasterDataSet(ds) : nullptr;
  TTreeRowRef masterGroup = FTree->FindChildNodeByName(node, kMasterDataSet);
  // A data set that has lost its master also loses the "Master DataSet" row left from an earlier
  // drawing.
  if (!master) {
    if (masterGroup) FTree->Delete(masterGroup);
    return node;
  }
  if (!masterGroup) masterGroup = FTree->AddChild(node, kMasterDataSet, Blank());
  TTreeRowRef masterNode = FTree->FindChildNodeByDataRef(masterGroup, master);
  if (drawMode == TDsTreeDrawMode::dmLoad || !masterNode)
    masterNode = FTree->AddChild(masterGroup, master->IntfComponentName(IsShowFormName()),
                                 TVeskUtils::CreateNodeData(TNodeDataType::ndtDataSet, master));
  FTree->SetImageIndex(masterNode, GetImageIndex(*master));
  // The master gets its fields but not its own master, which ends the nesting after one level: if
  // A has master B and B has master C, the row of A shows B, and C appears only under B's own row.
  AddFieldsAndFieldDefs(masterNode, master, drawMode);
  return node;
}

void TVeskToolWindow::AddFieldsAndFieldDefs(TTreeRowRef node, const TDataSetAttrPtr& ds,
                                            TDsTreeDrawMode) {
  // Fields go first: AddDataSetFields empties the "Fields" row, which would take definition rows
  // along, and AddDataSetFieldDefs then adds only the definitions that no field stands for.
  AddDataSetFields(node, ds);
  AddDataSetFieldDefs(node, ds);
}

void TVeskToolWindow::AddFieldNode(TTreeRowRef fields, const TFieldAttrPtr& field, int index) {
  TTreeRowRef node =
      FTree->InsertChildAt(fields, index, field->IntfGetDisplayName(),
                           TVeskUtils::CreateNodeData(TNodeDataType::ndtField, field));
  FTree->SetImageIndex(node, GetImageIndex(*field));
  // With the flag cleared, a later batch insertion (action 3 in RefreshNodeFields) does not add
  // this field a second time.
  field->SetIsInserted(false);
}

// Rebuilds the field rows from scratch but reuses the "Fields" row itself. With no fields it
// leaves at once and touches nothing; definition rows are the business of AddDataSetFieldDefs.
void TVeskToolWindow::AddDataSetFields(TTreeRowRef node, const TDataSetAttrPtr& ds) {
  if (!ds->IntfInheritsFrom(u"TDataSet") || ds->IntfGetFieldCount() == 0) return;
  TTreeRowRef fields = FieldsChild(node);
  if (fields)
    FTree->DeleteChildren(fields);
  else
    fields = FTree->AddChildFirst(node, kFields, Blank());
  // Object fields' members follow their parent as further rows of the same "Fields" row.
  const std::function<void(const TFieldAttrPtr&)> add = [&](const TFieldAttrPtr& field) {
    // The child count as index always means appending. A field ADDRESS with the members STREET and
    // CITY, followed by ID, gives the rows ADDRESS, STREET, CITY, ID until the tree is sorted.
    AddFieldNode(fields, field, FTree->ChildCount(fields));
    for (int j = 0; j < field->GetChildCount(); ++j)
      if (auto child = std::dynamic_pointer_cast<TFieldAttr>(field->GetChild(j))) add(child);
  };
  for (int i = 0; i < ds->IntfGetFieldCount(); ++i)
    if (TFieldAttrPtr field = ds->IntfGetField(i)) add(field);
}

// Matches the definition rows to the data set's field definitions without touching the field rows.
// Existing rows are kept where possible, and new ones are added only for definitions that have no
// field.
void TVeskToolWindow::AddDataSetFieldDefs(TTreeRowRef node, const TDataSetAttrPtr& ds) {
  if (!node || !ds->IntfInheritsFrom(u"TDataSet")) return;
  const int n = ds->IntfGetFieldDefCount();
  // Callers pass either the data set's row or, as RefreshNodeFields does, the "Fields" row itself;
  // the text tells which.
  TTreeRowRef fields = SameText(FTree->Text(node), kFields) ? node : FieldsChild(node);
  // The text is copied before any row is deleted, as the selected row may be one of those that go.
  const TTreeRowRef selected = FTree->Selected();
  const String selectedText = selected ? FTree->Text(selected) : String();
  const auto deleteDefs = [this](TTreeRowRef f) {
    // Counts down, so deleting a row does not shift the ones still to be looked at.
    for (int i = FTree->ChildCount(f); i-- > 0;) {
      TTreeRowRef c = FTree->Child(f, i);
      if (IsOneOf(FTree->Data(c), {TNodeDataType::ndtFieldDef})) FTree->Delete(c);
    }
  };
  // No definitions left: their rows go, field rows stay.
  if (fields && n == 0) deleteDefs(fields);
  if (n > 0) {
    if (!fields) fields = FTree->AddChildFirst(node, kFields, Blank());
    for (int i = 0; i < n; ++i) {
      TFieldDefsAttrPtr def = ds->IntfGetFieldDef(i);
      if (!def) continue;
      const String text = def->GetDisplayName(false);
      TTreeRowRef existing = FTree->FindChildNodeByDataRef(fields, def);
      if (existing && !SameText(FTree->Text(existing), text)) FTree->SetText(existing, text);
      // Row and field together decide: neither means a new definition row, both means the row
      // goes, and with just one of them the tree is already right.
      TFieldAttrPtr field =
          ds->IntfFieldByName(def->GetDisplayName(true), TSearchMode::smFieldName);
      if (!existing && !field) {
        // The field may also be known under the text the row would show; a definition row would
        // then repeat the field's row.
        if (ds->IntfFieldByName(text, TSearchMode::smFieldName)) continue;
        TTreeRowRef added = FTree->AddChild(
            fields, text, TVeskUtils::CreateNodeData(TNodeDataType::ndtFieldDef, def));
        // A definition that turns up under the text of the selected row takes over the selection.
        if (!selectedText.empty() && SameText(text, selectedText)) FTree->Select(added);
      } else if (existing && field) {
        // The persistent field now stands for the definition.
        FTree->Delete(existing);
      }
    }
  }
  if (!fields) return;
  if (FNeedExpand) {
    FTree->SetExpanded(node, true);
    FTree->SetExpanded(fields, true);
  }
  // Goes over all definition rows and not just the new ones, because the image depends on the
  // whole data set: once it has a field, every remaining definition row changes from its own class
  // image to the common one.
  for (int i = 0; i < FTree->ChildCount(fields); ++i) {
    TTreeRowRef c = FTree->Child(fields, i);
    TNodeData* data = FTree->Data(c);
    if (!IsOneOf(data, {TNodeDataType::ndtFieldDef})) continue;
    FTree->SetImageIndex(c, ds->IntfGetFieldCount() > 0 ? kImgFieldDef
                                                        : GetImageIndex(*WrapperOf(data)));
  }
}

// The image index for the wrapper's current class, added to the list on first use and found by
// class name afterwards. With 10 fixed images, a class found at position 3 gives 13. It is -1 when
// there is no control list or no picture for the class.
int TVeskToolWindow::GetImageIndex(TCustomComponentAttr& wrapper) {
  const int ctrlType = wrapper.IntfGetControlType();
  const String className = wrapper.IntfGetCurrentCtrlClassName();
  if (int i = FImageList.IndexByClassName(className); i >= 0) return FImageList.Disp() + i;
  IVeskIDEControlListPtr controls = ControlList();
  if (!controls) return -1;
  const TBitmap picture =
      controls->GetImageByClassName(className, static_cast<TControlType>(ctrlType));
  if (picture.Width() == 0) return -1;
  return FImageList.AddMasked(picture, TransparentColor(picture), className);
}

// Takes a class name and stores the text for the control that dragging would create. An empty name
// clears the text. Without a control list the result can only be <Details> or <None>.
void TVeskToolWindow::AddStatusText(const String& text) {
  IVeskIDEControlListPtr controls = ControlList();
  if (text.empty())
    FStatusText.clear();
  else if (controls && controls->IsVisualControl(text))
    FStatusText = u"Drag'n'Drop control: " + text;
  else if (SameText(text, u"Details"))
    FStatusText = u"Drag'n'Drop control: <Details>";
  else
    FStatusText = u"Drag'n'Drop control: <None>";
}

// Carries the tree's selection over to the model; OnSelectionChanged is the opposite direction.
// The multi-selection counts first, and the primary row stands in when that is empty.
void TVeskToolWindow::SelectComponent() {
  IVeskDataSetListPtr list = DataSetList();
  if (!list) return;
  std::vector<TTreeRowRef> nodes = FTree->Selections();
  if (nodes.empty() && FTree->Selected()) nodes.push_back(FTree->Selected());
  if (nodes.empty()) {
    list->IntfSetSelections(list->IntfCreateSelectionList());
    return;
  }
  // The model's selection event stays off until the method ends, so handing over the selection
  // does not come back as a change that would rebuild the tree's selection.
  TListEventsOff off(list, kSelectionChanged);
  TVeskSelectionListPtr selection = list->IntfCreateSelectionList();
  // Root, form and blank rows have nothing to select in the model and are passed over.
  for (TTreeRowRef n : nodes) {
    TNodeData* data = FTree->Data(n);
    if (IsOneOf(data, {TNodeDataType::ndtDataSet, TNodeDataType::ndtField,
                       TNodeDataType::ndtFieldDef, TNodeDataType::ndtConnection}))
      if (TCustomComponentAttr* w = WrapperOf(data)) selection->Add(w->shared_from_this());
  }
  // A status text is shown just for a single selected data set or field that is not deleted;
  // several rows, or one of another type, clear it. Both helpers accept null, so no further check
  // is needed here.
  TNodeData* only = nodes.size() == 1 ? FTree->Data(nodes[0]) : nullptr;
  TCustomComponentAttr* w = WrapperOf(only);
  if (IsOneOf(only, {TNodeDataType::ndtDataSet, TNodeDataType::ndtField}) && w && !w->IsDeleted())
    AddStatusText(w->IntfGetCurrentCtrlClassName());
  else
    AddStatusText(u"");
  list->IntfSetSelections(selection);
}

// Selects the rows of all wrappers the model marks as selected, including the rows under "Master
// DataSet". Deleted wrappers are skipped, and definition rows are not considered.
void TVeskToolWindow::OnSelectionChanged() {
  FTree->ClearSelection();
  std::unique_ptr<TTreeUpdate> update;
  int count = 0;
  for (TTreeRowRef n : FTree->Rows()) {
    TNodeData* data = FTree->Data(n);
    if (!IsOneOf(data, {TNodeDataType::ndtDataSet, TNodeDataType::ndtField,
                        TNodeDataType::ndtConnection}))
      continue;
    TCustomComponentAttr* w = WrapperOf(data);
    if (!w || !w->GetSelected() || w->IsDeleted() || FTree->IsSelected(n)) continue;
    // Painting is suspended only from the second row on, so the common case of one selected
    // component does without it. The guard lives outside the loop and resumes painting when the
    // method returns.
    if (++count == 2) update = std::make_unique<TTreeUpdate>(*FTree);
    FTree->AddToSelection(n);
  }
}

// Takes the first row in tree order whose text equals the name exactly; if there is none, the
// selection stays as it is.
void TVeskToolWindow::OnFormSelected(const String& name) {
  if (TTreeRowRef n = FTree->FindNodeByName(name, nullptr)) FTree->Select(n);
}

void TVeskToolWindow::OnProjectOpened(IVeskEvents*) {
  DrawDataSetView(TDsTreeDrawMode::dmLoad);
  if (FTree->ChildCount(nullptr) > 0) FTree->SetExpanded(FTree->Child(nullptr, 0), true);
  Action("acProperties")->Enabled = true;
}

void TVeskToolWindow::OnProjectClosed() {
  CleanDataSetView();
  // AddRootNode comes after the clearing, so it creates a new root and sets FRootNode, which the
  // next step relies on.
  AddRootNode();
  // The model still names the closing project while it tells of the closing.
  FTree->SetText(FRootNode, u"<No active projects>");
  Action("acProperties")->Enabled = false;
}

void TVeskToolWindow::OnProjectRenamed(IVeskEvents*, const String&) {
  if (TTreeRowRef root = FTree->FindNodeByType(TNodeDataType::ndtRoot, nullptr)) {
    FTree->SetText(root, FProxy ? FProxy->GetActiveProjectName() : String(u"<No active projects>"));
    return;
  }
  FRootNode = FTree->AddChild(nullptr, u"<No active projects>",
                              TVeskUtils::CreateNodeData(TNodeDataType::ndtRoot, nullptr));
  FTree->SetImageIndex(FRootNode, kImgProject);
}

// Sorts while painting is still suspended, so the rows are not seen moving. It needs an earlier
// BeginUpdate to pair with.
void TVeskToolWindow::EndUpdate(bool sort) {
  if (sort) FTree->Sort();
  FTree->EndUpdate();
}

// Adds a row for a new connection or data set; other components are ignored. Where the row is
// added hardly matters, since the guard sorts the tree before painting resumes. The data set's
// fields are not added here.
void TVeskToolWindow::ComponentInserted(IVeskEvents*, const TCustomComponentAttrPtr& attr) {
  TTreeUpdate update(*FTree, true);
  if (auto connection = std::dynamic_pointer_cast<TConnectionAttr>(attr)) {
    // Connections have rows of their own only when grouped by session.
    if (FGroupMode == TGroupMode::gmSession)
      CreateParentNode(connection->GetSessionName(), kUnassigned, connection,
                       TNodeDataType::ndtConnection);
    return;
  }
  auto ds = std::dynamic_pointer_cast<TDataSetAttr>(attr);
  if (!ds) return;
  TTreeRowRef parent = nullptr;
  if (FGroupMode == TGroupMode::gmNone) {
    parent = FTree->ChildCount(nullptr) > 0 ? FTree->Child(nullptr, 0) : nullptr;
  } else if (FGroupMode == TGroupMode::gmForm) {
    parent = FTree->FindNodeByName(ds->IntfFormName(), nullptr);
    if (!parent)
      parent = CreateParentNode(ds->IntfFormName(), kUnassigned, Shared(ds->IntfGetFormAttr()),
                                TNodeDataType::ndtForm);
  } else {
    const String session = ds->IntfGetSessionName();
    parent = FTree->FindNodeByName(session, nullptr);
    // For a data set without a connection Shared gives null, and CreateParentNode then makes a
    // blank group despite the type passed.
    if (!parent)
      parent = CreateParentNode(session, kUnassigned, Shared(ds->IntfGetConnectionAttr()),
                                TNodeDataType::ndtConnection);
  }
  TTreeRowRef node = FTree->AddChild(parent, ds->IntfComponentName(IsShowFormName()),
                                     TVeskUtils::CreateNodeData(TNodeDataType::ndtDataSet, ds));
  FTree->SetImageIndex(node, GetImageIndex(*ds));
}

void TVeskToolWindow::ComponentRenamed(IVeskEvents*, const String&, const String& newName,
                                       const TDataSetAttrPtr& dataSetAttr) {
  String text = newName;
  // The new name can come with its form in front. With form names hidden everything up to the
  // first dot is cut: Form1.Query1 becomes Query1. A name without a dot is taken as it is.
  if (!IsShowFormName()) {
    const size_t dot = newName.find(u'.');
    if (dot != String::npos) text = newName.substr(dot + 1);
  }
  {
    // The inner scope ends before the button is placed, because the sort at its end can move the
    // renamed row.
    TTreeUpdate update(*FTree, true);
    for (TTreeRowRef n : NodesOf(dataSetAttr))
      FTree->SetText(n, text);
  }
  FTree->ButtonMoveTo(FTree->SelectedNode());
}

// Removes the rows of deleted data sets and connections, then the group rows this has emptied.
void TVeskToolWindow::ComponentDeleted(IVeskEvents*) {
  TTreeUpdate update(*FTree);
  std::vector<TTreeRowRef> parents;
  const std::vector<TTreeRowRef> rows = FTree->Rows();
  // From the last row to the first, so children come before their parents. Deleting a row frees
  // its children as well, and in this order those have already been visited; going forward would
  // reach freed rows.
  for (size_t i = rows.size(); i-- > 0;) {
    TNodeData* data = FTree->Data(rows[i]);
    if (!IsOneOf(data, {TNodeDataType::ndtDataSet, TNodeDataType::ndtConnection})) continue;
    TCustomComponentAttr* w = WrapperOf(data);
    if (!w || !w->IsDeleted()) continue;
    TTreeRowRef parent = FTree->Parent(rows[i]);
    // Copied, and the type read below, before the row is deleted along with its node data.
    const String parentText = parent ? FTree->Text(parent) : String();
    // Decides whether an emptied parent goes too: any parent when grouped by form, {Unassigned}
    // when grouped by session, Others in every mode. The group of a connection stays even when
    // empty, as it stands for the connection itself.
    const bool remember =
        data->NodeType() == TNodeDataType::ndtDataSet &&
        (FGroupMode == TGroupMode::gmForm ||
         (FGroupMode == TGroupMode::gmSession && SameText(parentText, kUnassigned)) ||
         SameText(parentText, kOthers));
    FTree->Delete(rows[i]);
    if (remember && parent && FTree->ChildCount(parent) == 0) parents.push_back(parent);
  }
  // A collected parent may have gone with its own parent since.
  const std::vector<TTreeRowRef> left = FTree->Rows();
  // The search compares only the pointers, so a parent that is already gone is never read. The
  // child count is checked after that, on a row known to exist.
  for (TTreeRowRef p : parents)
    if (std::find(left.begin(), left.end(), p) != left.end() && FTree->ChildCount(p) == 0)
      FTree->Delete(p);
}

// Brings the tree in line after a unit was added or removed, or redraws it as a whole. If no
// project is open yet it only attaches to the project and leaves the tree alone.
void TVeskToolWindow::RefreshDataSetList(IVeskEvents*, const String& fileName,
                                         TVeskRefreshMode refreshMode, bool build) {
  if (!FProxy) return;
  if (!FProxy->IsProjectOpened()) {
    FProxy->AttachToProject();
    return;
  }
  IVeskDataSetListPtr list = DataSetList();
  LORQ_ASSERT(list || refreshMode != TVeskRefreshMode::rmAdd);
  if (!list) return;
  {
    // Both guards end with the inner scope: painting resumes first, then the load event is
    // switched on again, and only after that does SelectComponent run.
    TListEventsOff off(list, kDataSetListLoad);
    TTreeUpdate update(*FTree);
    switch (refreshMode) {
    case TVeskRefreshMode::rmAdd: {
      String groupName;
      // Right as it stands without grouping. With grouping the root's text differs from the
      // group's, so AddItem replaces it on the first data set.
      TTreeRowRef parentNode = FRootNode;
      for (int i = 0; i < list->GetCount(); ++i) {
        TDataSetAttrPtr ds = list->IntfGetItem(i);
        if (SameText(ds->IntfUnitName(), fileName))
          AddItem(ds, TDsTreeDrawMode::dmLoad, groupName, parentNode);
      }
      // The guard above was made without sorting, so the new rows are put in order here.
      FTree->Sort();
      if (FTree->ChildCount(nullptr) > 0) FTree->SetExpanded(FTree->Child(nullptr, 0), true);
      break;
    }
    case TVeskRefreshMode::rmFullRefresh:
      // The list has to be rebuilt before the drawing reads it. DrawDataSetView suspends painting
      // a second time inside this scope and sorts on its own.
      if (build) list->BuildDataSetList(false);
      DrawDataSetView(TDsTreeDrawMode::dmRefresh);
      break;
    case TVeskRefreshMode::rmRemove:
      if (FGroupMode != TGroupMode::gmNone) {
        String groupName;
        for (int i = 0; i < list->GetCount(); ++i) {
          TDataSetAttrPtr ds = list->IntfGetItem(i);
          if (SameText(ds->IntfUnitName(), fileName))
            groupName =
                FGroupMode == TGroupMode::gmForm ? ds->IntfFormName() : ds->IntfGetSessionName();
        }
        // The name stays empty when the list no longer holds a data set of this unit; the two
        // passes below then do the removal.
        if (!groupName.empty() && FRootNode)
          if (TTreeRowRef group = FTree->FindChildNodeByName(FRootNode, groupName))
            FTree->Delete(group);
      }
      {
        // Data set rows whose wrappers the closing unit took along.
        const std::vector<TTreeRowRef> rows = FTree->Rows();
        // From the end again, so that rows freed together with their parent have been visited
        // before.
        for (size_t i = rows.size(); i-- > 0;) {
          TNodeData* data = FTree->Data(rows[i]);
          if (IsOneOf(data, {TNodeDataType::ndtDataSet}) && WrapperOf(data)->IsDeleted())
            FTree->Delete(rows[i]);
        }
        // The closed unit's form group, left empty.
        for (int i = FRootNode ? FTree->ChildCount(FRootNode) : 0; i-- > 0;) {
          // Counting down keeps the indexes valid. Only form groups are removed here; an empty
          // session group stays.
          TTreeRowRef group = FTree->Child(FRootNode, i);
          if (IsOneOf(FTree->Data(group), {TNodeDataType::ndtForm}) &&
              FTree->ChildCount(group) == 0)
            FTree->Delete(group);
        }
      }
      break;
    }
  }
  // Selected rows may have gone with the refresh, so the model is told what is selected now.
  SelectComponent();
}

void TVeskToolWindow::RefreshFieldDefs(IVeskEvents*, const TDataSetAttrPtr& dataSetAttr) {
  if (TTreeRowRef node = FTree->FindNodeByDataRef(dataSetAttr, nullptr))
    AddDataSetFieldDefs(node, dataSetAttr);
}

// Passes a change of a data set's fields on to every row that shows the data set. The rows are
// collected first, because RefreshNodeFields adds and deletes rows while it works.
void TVeskToolWindow::RefreshFields(IVeskEvents* sender, const TDataSetAttrPtr& dataSetAttr,
                                    const String& childName, int action) {
  if (!IsEventEnabled(static_cast<uint8_t>(TMainFormEvent::deRefreshFields))) return;
  std::vector<TTreeRowRef> nodes;
  for (TTreeRowRef n : NodesOf(dataSetAttr)) {
    TNodeData* data = FTree->Data(n);
    if (IsOneOf(data, {TNodeDataType::ndtDataSet, TNodeDataType::ndtField}) &&
        SameText(WrapperOf(data)->IntfFormName(), dataSetAttr->IntfFormName()))
      nodes.push_back(n);
  }
  // The batch's new fields, taken once: every row of the data set shows them.
  std::vector<TTreeRowRef> added;
  for (TTreeRowRef n : nodes)
    RefreshNodeFields(n, dataSetAttr, childName, action, added);
  // The inserted flags are cleared only after all rows are done. With the data set shown in its
  // group and under a "Master DataSet" row, clearing them after the first would leave the second
  // without the new fields.
  if (action == 3) {
    for (int i = 0; i < dataSetAttr->IntfGetFieldCount(); ++i)
      if (TFieldAttrPtr f = dataSetAttr->IntfGetField(i)) f->SetIsInserted(false);
    // A request that holds for one batch: the last row added is selected and then reported to the
    // model.
    if (FNeedSelectNode) {
      FNeedSelectNode = false;
      if (!added.empty()) {
        FTree->ClearSelection();
        FTree->Select(added.back());
      }
      SelectComponent();
    }
  }
  (void)sender;
}

// Updates the "Fields" row below one row of the data set. The actions are 0 for one added field, 1
// for a changed one, 2 for a deletion, 3 for a batch of insertions and 4 for a batch of deletions.
// Rows created by action 3 are appended to added.
void TVeskToolWindow::RefreshNodeFields(TTreeRowRef node, const TDataSetAttrPtr& ds,
                                        const String& childName, int action,
                                        std::vector<TTreeRowRef>& added) {
  TTreeRowRef fields = FieldsChild(node);
  // Read before anything changes and applied again at the end. A "Fields" row created here counts
  // as expanded.
  bool expanded = fields && FTree->Expanded(fields);
  if (ds->IntfGetFieldCount() > 0 || ds->IntfGetFieldDefCount() > 0) {
    if (!fields) {
      fields = FTree->AddChildFirst(node, kFields, Blank());
      expanded = true;
    }
    // Except after deletions, the definition rows are thrown away and built again, so those now
    // covered by a field disappear.
    if (action != 2 && action != 4) {
      for (int i = FTree->ChildCount(fields); i-- > 0;)
        if (IsOneOf(FTree->Data(FTree->Child(fields, i)), {TNodeDataType::ndtFieldDef}))
          FTree->Delete(FTree->Child(fields, i));
      AddDataSetFieldDefs(fields, ds);
    }
  } else if (fields) {
    // Neither fields nor definitions: the row goes, and the pointer is set to none so that the
    // steps below do not use a freed row.
    FTree->Delete(fields);
    fields = nullptr;
  }
  // Actions 0 to 2 need the name of a field; without one only the definitions are refreshed. The
  // batch actions work without a name.
  if (!childName.empty() || action == 3 || action == 4) {
    TFieldAttrPtr field = ds->IntfFieldByName(childName, TSearchMode::smName);
    switch (action) {
    case 0:
      if (field && fields) AddFieldNode(fields, field, field->IntfGetFieldIndex());
      break;
    case 1:
      // A changed field without a row after this one is first added through a nested call with
      // action 0, which serves every row of the data set. The "Fields" row is looked up again
      // afterwards, because it may have been created on the way.
      if (field && !FTree->FindNodeByDataRef(field, node)) RefreshFields(nullptr, ds, childName, 0);
      if (TTreeRowRef f = FieldsChild(node)) FTree->RefreshChildNodes(f);
      if (field) DoRefreshFieldDefs(node, ds, field, 1);
      fields = FieldsChild(node);
      break;
    case 2:
    case 4:
      // A batch deletion takes its fields' rows away too, not only a single one.
      if (fields) {
        // RefreshChildNodes drops the rows of deleted fields; if nothing is left, the empty
        // "Fields" row goes as well.
        FTree->RefreshChildNodes(fields);
        if (FTree->ChildCount(fields) == 0) {
          FTree->Delete(fields);
          fields = nullptr;
        }
      }
      break;
    case 3:
      if (fields)
        for (int i = 0; i < ds->IntfGetFieldCount(); ++i) {
          TFieldAttrPtr f = ds->IntfGetField(i);
          if (!f || !f->IsInserted()) continue;
          // Unlike AddFieldNode this leaves the inserted flag set, since the data set's other rows
          // still need it; RefreshFields clears it at the end.
          TTreeRowRef row =
              FTree->InsertChildAt(fields, f->IntfGetFieldIndex(), f->IntfGetDisplayName(),
                                   TVeskUtils::CreateNodeData(TNodeDataType::ndtField, f));
          FTree->SetImageIndex(row, GetImageIndex(*f));
          added.push_back(row);
        }
      break;
    default:
      break;
    }
  }
  if (expanded && fields) {
    FTree->SetExpanded(node, true);
    FTree->SetExpanded(fields, true);
  }
}

// Updates the definitions and makes sure the "Fields" row exists. Action 0 removes the row with
// the field's name, action 2 adds the definition's row back if the data set still has one, and any
// other action changes no further rows.
void TVeskToolWindow::DoRefreshFieldDefs(TTreeRowRef root, const TDataSetAttrPtr& ds,
                                         const TFieldAttrPtr& field, int action) {
  ds->IntfUpdateFieldDefs();
  TTreeRowRef fields = FieldsChild(root);
  if (!fields) fields = FTree->AddChild(root, kFields, Blank());
  const String name = field->IntfGetFieldName();
  if (action == 0) {
    if (TTreeRowRef n = FTree->FindChildNodeByName(fields, name)) FTree->Delete(n);
  } else if (action == 2) {
    if (TFieldDefsAttrPtr def = ds->IntfFieldDefsByName(name)) {
      TTreeRowRef n = FTree->AddChild(fields, name,
                                      TVeskUtils::CreateNodeData(TNodeDataType::ndtFieldDef, def));
      FTree->SetImageIndex(n, ds->IntfGetFieldCount() > 0 ? kImgFieldDef : GetImageIndex(*field));
    }
  }
}

// Moves the field's row to its new place under each row of the data set. Positions outside the
// existing children are skipped.
void TVeskToolWindow::OnFieldIndexModified(IVeskEvents*, const TDataSetAttrPtr& dataSetAttr,
                                           const TFieldAttrPtr& fieldAttr, int, int newIndex) {
  if (!IsEventEnabled(static_cast<uint8_t>(TMainFormEvent::deOnFieldIndexModified))) return;
  for (TTreeRowRef n : NodesOf(dataSetAttr)) {
    TTreeRowRef fields = FieldsChild(n);
    if (!fields || newIndex < 0 || newIndex >= FTree->ChildCount(fields)) continue;
    TTreeRowRef row = FTree->FindChildNodeByDataRef(fields, fieldAttr);
    TTreeRowRef dest = FTree->Child(fields, newIndex);
    // MoveItem drops a row after dest when it comes from above and before dest when it comes from
    // below, so it lands on newIndex either way. With A B C D, moving A to 2 gives B C A D, and
    // moving D to 1 gives A D B C.
    if (row && row != dest) FTree->MoveItem(row, dest);
  }
}

// Moves data sets whose session has changed to the group of the new session. It matters only when
// grouped by session, as other modes have no such groups.
void TVeskToolWindow::OnSessionChanged() {
  IVeskDataSetListPtr list = DataSetList();
  if (FGroupMode != TGroupMode::gmSession || !list) return;
  std::vector<TTreeRowRef> reselect;
  {
    TTreeUpdate update(*FTree, true);
    for (int i = 0; i < list->GetCount(); ++i) {
      TDataSetAttrPtr ds = list->IntfGetItem(i);
      if (ds->IsDeleted() || !ds->IsSessionChanged()) continue;
      // The row in its group, not the one under another data set's "Master DataSet".
      TTreeRowRef node = nullptr;
      for (TTreeRowRef n : NodesOf(ds)) {
        TTreeRowRef p = FTree->Parent(n);
        if (!(p && IsOneOf(FTree->Data(p), {TNodeDataType::ndtBlank}) &&
              FTree->Text(p) == kMasterDataSet)) {
          node = n;
          break;
        }
      }
      if (!node) continue;
      // Resets the mark at the end of this pass even if a step below throws. A data set without a
      // row of its own has been skipped before this and keeps its mark.
      struct TClear {
        TDataSetAttr& D;
        ~TClear() { D.SetSessionChanged(false); }
      } clear{*ds};
      TTreeRowRef parent = FTree->Parent(node);
      const String name = ds->IntfGetSessionName();
      if (!SameText(FTree->Text(parent), name)) {
        TTreeRowRef target = FTree->FindNodeByName(name, nullptr);
        if (!target) {
          IVeskObjectPtr connection = Shared(ds->IntfGetConnectionAttr());
          target =
              (SameText(name, kUnassigned) || SameText(name, kOthers))
                  ? CreateParentNode(name, kUnassigned, nullptr, TNodeDataType::ndtBlank)
                  : CreateParentNode(name, kUnassigned, connection, TNodeDataType::ndtConnection);
        }
        // Expansion and selection are noted before the move. The expansion is set again at once,
        // the selection only after sorting, when painting has resumed.
        const bool expanded = FTree->Expanded(node);
        if (FTree->IsSelected(node)) reselect.push_back(node);
        FTree->MoveToLastChild(node, target);
        FTree->SetExpanded(node, expanded);
      }
      // Checked after the move, when the old group may have become empty. Just {Unassigned} and
      // Others are removed then; a connection keeps its group.
      if (FTree->ChildCount(parent) == 0 &&
          (SameText(FTree->Text(parent), kUnassigned) || SameText(FTree->Text(parent), kOthers)))
        FTree->Delete(parent);
    }
  }
  for (TTreeRowRef n : reselect)
    FTree->AddToSelection(n);
}

// Grouped by form, the group rows carry the form's name and are renamed by their text. In the
// other modes the rows below the root read their names from the model again, and a row that gets
// no text keeps its old one.
void TVeskToolWindow::OnFormRenamed(const String& oldName, const String& newName) {
  TTreeUpdate update(*FTree, true);
  if (FGroupMode == TGroupMode::gmForm) {
    FTree->RenameNodes(oldName, newName);
    return;
  }
  // Rows come in tree order, each parent before its children, so everything up to and including
  // the root is passed over.
  bool afterRoot = false;
  for (TTreeRowRef n : FTree->Rows()) {
    if (n == FRootNode) {
      afterRoot = true;
      continue;
    }
    if (!afterRoot) continue;
    TNodeData* data = FTree->Data(n);
    String text;
    if (IsOneOf(data, {TNodeDataType::ndtDataSet}))
      text = WrapperOf(data)->IntfComponentName(true);
    else if (IsOneOf(data, {TNodeDataType::ndtConnection}))
      if (auto* c = dynamic_cast<TConnectionAttr*>(WrapperOf(data))) text = c->GetSessionName();
    if (!text.empty()) FTree->SetText(n, text);
  }
}

void TVeskToolWindow::OnSessionRenamed(const String& oldName, const String& newName) {
  // Session names appear as group rows in this mode only. The old text has to match exactly,
  // letter case included.
  if (FGroupMode == TGroupMode::gmSession) FTree->RenameNodes(oldName, newName);
}

// Remembers the row about to be selected and sets the two actions to match it; with no row both
// are off.
void TVeskToolWindow::OnTreeViewBeforeChange(TTreeRowRef, TTreeRowRef newNode) {
  FSelectedNode = newNode;
  TVeskAction* preview = Action("acDataPreview");
  TVeskAction* showForm = Action("acShowForm");
  TNodeData* data = newNode ? FTree->Data(newNode) : nullptr;
  if (!newNode) {
    preview->Enabled = showForm->Enabled = false;
    return;
  }
  // Preview needs a data set row whose wrapper also passes the descendant check. The cast gives
  // null for a missing wrapper, but the type test comes first and keeps other rows out.
  preview->Enabled =
      IsOneOf(data, {TNodeDataType::ndtDataSet}) &&
      TVeskUtils::IsDataSetDescendant(dynamic_cast<const IVeskBindingTarget*>(WrapperOf(data)));
  showForm->Enabled = IsOneOf(
      data, {TNodeDataType::ndtDataSet, TNodeDataType::ndtForm, TNodeDataType::ndtConnection});
}

void TVeskToolWindow::OnTreeViewDblClick() {
  IVeskDataSetListPtr list = DataSetList();
  TTreeRowRef n = FTree->SelectedNode();
  TNodeData* data = n ? FTree->Data(n) : nullptr;
  if (!list || !IsOneOf(data, {TNodeDataType::ndtDataSet, TNodeDataType::ndtForm,
                               TNodeDataType::ndtConnection}))
    return;
  // The selection event is off while the component is opened for editing, so the tree's selection
  // is not rebuilt during the double click.
  TListEventsOff off(list, kSelectionChanged);
  if (TCustomComponentAttr* w = WrapperOf(data)) w->IntfEdit();
}

} // namespace lorq
