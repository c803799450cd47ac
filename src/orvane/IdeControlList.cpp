/*
 * Walks the IDE's component palette and sorts the classes of its design packages into three lists
 * by what their properties offer. Load empties the lists, then InternalLoad first gathers the
 * palette items and afterwards classifies them, all within one palette update that is closed even
 * when a step throws. GetControlType picks the list from the class's ancestry and properties; a
 * class it calls ctOther goes into none.
 */
#include "orvane/IdeControlList.h"

#include "ide/ImageList.h"
#include "orvane/VeskImageList.h"
#include "orvane/VeskUtils.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

TIntf<IOTAPaletteServices> PaletteServices() {
  return Supports<IOTAPaletteServices>(BorlandIDEServices());
}

// Depth first through the groups, in item order.
void CollectItems(const TIntf<IOTAPaletteGroup>& group, TPaletteItems& items) {
  if (!group) return;
  for (int i = 0; i < group->Count(); ++i) {
    TIntf<IOTAPaletteItem> item = group->Items(i);
    // A group can itself be a palette item, so this test comes first: its contents are walked and
    // the group is not collected.
    if (auto subgroup = Supports<IOTAPaletteGroup>(item)) {
      CollectItems(subgroup, items);
      continue;
    }
    auto component = Supports<IOTAComponentPaletteItem>(item);
    if (!component) continue;
    String className = component->ClassName();
    String packageName = component->PackageName();
    if (className.empty() && packageName.empty()) continue;
    // Classes the IDE registers itself come from no design package.
    if (!SameText(TVeskUtils::ExtractFileExt(packageName), u".bpl")) continue;
    auto collected = std::make_unique<TPaletteItem>();
    collected->ComponentName = std::move(className);
    collected->PackageName = std::move(packageName);
    collected->Bitmap = PaintedPaletteIcon(component);
    items.push_back(std::move(collected));
  }
}

bool IsStringKind(TTypeKind kind) {
  switch (kind) {
  case TTypeKind::tkString:
  case TTypeKind::tkLString:
  case TTypeKind::tkWString:
  case TTypeKind::tkUString:
  case TTypeKind::tkWChar:
    return true;
  default:
    return false;
  }
}

bool IsScriptOrSql(const TClassInfo& cls) {
  return cls.InheritsFrom("TCustomKqSQL") || cls.InheritsFrom("TKqScript");
}

} // namespace

// TIDEControlItem --------------------------------------------------------------------------------

void TIDEControlItem::SetBitmap(const TBitmap& value) {
  FBitmap = ReduceControlIcon(value);
  FMask = MaskOf(FBitmap, TransparentColor(FBitmap));
}

// TVeskPaletteNotifier ---------------------------------------------------------------------------

TVeskPaletteNotifier::TVeskPaletteNotifier(const TIntf<IOTAPaletteServices>& services)
    : TVeskCustomNotifier(u"TVeskPaletteNotifier", u"PaletteNotifier", nullptr),
      FServices(services) {
  FIndex = FServices->AddNotifier(TIntf<IOTAPaletteNotifier>(this));
}

TVeskPaletteNotifier::~TVeskPaletteNotifier() {
  Destroyed();
}

void TVeskPaletteNotifier::Destroyed() {
  // FIndex doubles as the registered flag: after the walk's explicit call, the destructor's call
  // ends here.
  if (FIndex < 0) return;
  const int index = FIndex;
  // State is cleared before RemoveNotifier, so a call that comes back in during removal finds
  // nothing to do; the local reference keeps the services usable until it returns.
  FIndex = -1;
  TIntf<IOTAPaletteServices> services = std::move(FServices);
  services->RemoveNotifier(index);
}

// TIDEControlList --------------------------------------------------------------------------------

IVeskIDEControlItemPtr TIDEControlList::Item(const std::vector<IVeskIDEControlItemPtr>& list,
                                             int index) {
  if (index < 0 || index >= static_cast<int>(list.size()))
    throw EListError(Format(u"List index out of bounds (%d)", index));
  return list[static_cast<size_t>(index)];
}

void TIDEControlList::Load() {
  Clear();
  InternalLoad();
  // Reached only when the walk did not throw. Without a palette the walk returns early, so the
  // list still counts as loaded, with nothing in it.
  FLoaded = true;
}

void TIDEControlList::Clear() {
  FDsList.clear();
  FFldList.clear();
  FComponentList.clear();
}

void TIDEControlList::InternalLoad() {
  TIntf<IOTAPaletteServices> palette = PaletteServices();
  if (!palette) return; // an IDE without a palette offers no controls
  TPaletteItems items;
  TIntf<TVeskPaletteNotifier> notifier(new TVeskPaletteNotifier(palette));
  bool began = false;
  // Run on both the normal and the throwing path. EndUpdate is called only when BeginUpdate
  // returned, and the notifier is unregistered before this reference to it is dropped.
  auto cleanUp = [&] {
    if (began) palette->EndUpdate();
    notifier->Destroyed();
    notifier = {};
    palette->PurgeCache();
    items.clear();
  };
  try {
    palette->BeginUpdate();
    began = true;
    CollectItems(palette->BaseGroup(), items);
    for (const auto& p : items) {
      const TControlType type = GetControlType(p->ComponentName);
      std::vector<IVeskIDEControlItemPtr>* list = type == TControlType::ctDataSet ? &FDsList
                                                  : type == TControlType::ctField ? &FFldList
                                                  : type == TControlType::ctComponent
                                                      ? &FComponentList
                                                      : nullptr;
      // No list means ctOther; skipping here also spares the icon reduction.
      if (!list) continue;
      auto item = std::make_shared<TIDEControlItem>(p->ComponentName, p->PackageName);
      item->SetBitmap(p->Bitmap);
      list->push_back(std::move(item));
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}

TBitmap TIDEControlList::GetImageByClassName(const String& className, TControlType) {
  return ControlIconByClassName(className);
}

bool TIDEControlList::IsVisualControl(const String& className) {
  const TClassInfo* cls = GetClass(StringToUtf8(className));
  return cls && !IsScriptOrSql(*cls);
}

TControlType TIDEControlList::GetControlType(const String& className) {
  // Answered by name before any lookup, so the result does not depend on the class being
  // registered.
  if (SameText(className, u"TcxGrid")) return TControlType::ctDataSet;
  try {
    const std::string name = StringToUtf8(className);
    const TClassInfo* cls = GetClass(name);
    if (!cls) {
      // A VCL project's class may sit in the VCL's group while another group is active.
      auto modules = Supports<IOTAModuleServices>(BorlandIDEServices());
      TIntf<IOTAProject> project = modules ? modules->GetActiveProject() : TIntf<IOTAProject>();
      // The second lookup is made only with an active project that is not FMX; otherwise an
      // unknown class stays null and ends as ctOther.
      if (project && project->FrameworkType() != u"FMX") {
        ActivateClassGroup("TControl");
        cls = GetClass(name);
      }
    }
    // Must precede the TControl test, which would answer ctOther for those of these classes that
    // are not controls.
    if (cls && IsScriptOrSql(*cls)) return TControlType::ctComponent;
    if (!cls || !cls->InheritsFrom("TControl")) return TControlType::ctOther;
    // A TDataSource property counts under any name, a DataField only as a string kind. TDataSource
    // plus DataField gives ctField, TDataSource alone ctDataSet, DataField alone ctOther.
    bool dataField = false, dataSource = false;
    for (const TPropInfo& p : cls->AllProperties()) {
      if (IsStringKind(p.Kind) && SameName(p.Name, "DataField")) dataField = true;
      if (p.Kind == TTypeKind::tkClass && p.ClassType == "TDataSource") dataSource = true;
      // A class-typed DataBinding stands for both halves, so it alone makes the class a field
      // control.
      if (p.Kind == TTypeKind::tkClass && SameName(p.Name, "DataBinding"))
        dataField = dataSource = true;
      if (dataField && dataSource) break;
    }
    if (dataField && dataSource) return TControlType::ctField;
    return dataSource ? TControlType::ctDataSet : TControlType::ctOther;
  } catch (const std::exception&) {
    return TControlType::ctOther;
  }
}

} // namespace lorq
