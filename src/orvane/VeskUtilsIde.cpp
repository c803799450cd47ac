// The utilities that work on the IDE: components and connections, menus, the designer's
// selection, icons and the component palette.
#include <algorithm>
#include <functional>

#include "ide/IdeHost.h"
#include "orvane/ConfigurationService.h"
#include "orvane/PackageResources.h"
#include "orvane/VeskUtils.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// Helpers through which the tool reads and changes what the IDE holds. Components are handled by
// class name and property name, so no concrete data set class is needed here. IDE services are
// asked for at the moment of use through Supports, and a missing one leads to an empty or false
// answer or to no action. The palette functions share one depth-first search, and copied menus
// rely on component ownership to be cleared again later. No state is kept between calls.
String NameOf(const TComponent* c) {
  return c ? Utf8ToString(c->Name()) : String();
}

// The shared gate for reading and writing "Connection": ExtractConnection answers null when it
// fails, AssignConnections throws. Null fails it too.
bool IsConnectable(const TComponent* c) {
  return c && (c->InheritsFrom("TCustomKqDataSet") || c->InheritsFrom("TCustomKqSQL") ||
               c->InheritsFrom("TKqScript"));
}

// The designer's selection as the IDE asks for it, over the tool's own list.
class TVeskDesignerSelectionList : public virtual IDesignerSelections {
public:
  int Count() const override { return FList.GetCount(); }
  // An entry that is not a component comes back as null.
  TComponent* Get(int index) const override { return dynamic_cast<TComponent*>(FList.Get(index)); }
  int Add(TComponent* item) override { return FList.Add(item); }

private:
  TDesignerSelections FList;
};

// Empties a menu item; the items the menu owns are freed.
void ClearMenuItems(TMenu* menu, TMenuItem* item) {
  // Count is read again on every pass because Remove shrinks the list. Children are emptied before
  // they are detached, so the deepest items go first.
  while (item->Count() > 0) {
    TMenuItem* child = item->Items(item->Count() - 1);
    ClearMenuItems(menu, child);
    item->Remove(child);
    // An item with another owner is only detached and stays alive.
    if (child->Owner() == menu) menu->DestroyComponent(child);
  }
}

// The copies straight below the destination item belong to the destination menu; the stand-in's
// menu items do not free the items below them, so each deeper copy belongs to the copy above it
// and goes with it.
void CopyMenuItems(TComponent* owner, TMenuItem* from, TMenuItem* to) {
  for (int i = 0; i < from->Count(); ++i) {
    TMenuItem* src = from->Items(i);
    // At the first level the owner is the menu, below that the parent copy. For A with a child B,
    // the menu owns A's copy and that copy owns B's.
    auto* item = static_cast<TMenuItem*>(CreateComponent(FindClass("TMenuItem"), owner));
    item->SetComponentProp("Action", src->GetComponentProp("Action"));
    if (const TFormValue* v = src->GetPropValue("ShortCut")) item->SetPropValue("ShortCut", *v);
    // Caption is written after Action, so the source's own text stands whatever assigning the
    // action may have put there.
    item->SetCaption(src->Caption());
    item->SetName(src->Name());
    to->Add(item);
    CopyMenuItems(item, src, item);
  }
}

TIntf<IOTAPaletteServices> PaletteServices() {
  return Supports<IOTAPaletteServices>(BorlandIDEServices());
}

// Depth first, and the first match wins: a class found inside a subgroup is returned before a
// later item of the outer group. A null group gives an empty result, so callers need not test
// BaseGroup.
TIntf<IOTAComponentPaletteItem> FindInGroup(const TIntf<IOTAPaletteGroup>& group,
                                            StringView className) {
  for (int i = 0; group && i < group->Count(); ++i) {
    TIntf<IOTAPaletteItem> item = group->Items(i);
    if (auto sub = Supports<IOTAPaletteGroup>(item)) {
      if (auto found = FindInGroup(sub, className)) return found;
    } else if (auto component = Supports<IOTAComponentPaletteItem>(item)) {
      if (SameText(component->ClassName(), className)) return component;
    }
  }
  return {};
}

} // namespace

TComponent* TVeskUtils::ExtractComponent(const TIntf<IOTAComponent>& component) {
  try {
    // A handle that cannot be fetched is reported like a missing component, so callers have one
    // null case to handle.
    return component ? component->ComponentHandle() : nullptr;
  } catch (const Exception&) {
    return nullptr;
  }
}

String TVeskUtils::GetOwnerName(const TComponent* component) {
  return component ? NameOf(component->Owner()) : String();
}

TComponent* TVeskUtils::ExtractConnection(const TComponent* dataSet) {
  return IsConnectable(dataSet) ? dataSet->GetComponentProp("Connection") : nullptr;
}

String TVeskUtils::ExtractConnectionName(const TComponent* dataSet) {
  return NameOf(ExtractConnection(dataSet));
}

void TVeskUtils::AssignConnections(TComponent* dataSet, TComponent* connection) {
  if (!IsConnectable(dataSet))
    throw EAssertionFailed(Format(u"Component %s is not descendant TCustomKqDataSet or "
                                  u"TCustomKqSQL or TKqScript (Orvane\\VeskUtils, line 454)",
                                  NameOf(dataSet)));
  dataSet->SetComponentProp("Connection", connection);
}

void TVeskUtils::AssignMenuItems(TMenu* source, TMenu* dest, TMenuItem* sourceItem,
                                 TMenuItem* destItem) {
  if (!source || !dest) return;
  // Unless both items are given, the whole menu is copied from root to root. The destination is
  // emptied first, or a repeated call would add the same items again. With both items given, what
  // the destination item already holds is kept.
  if (!sourceItem || !destItem) {
    ClearMenuItems(dest, dest->Items());
    sourceItem = source->Items();
    destItem = dest->Items();
  }
  CopyMenuItems(dest, sourceItem, destItem);
}

String TVeskUtils::ExtractUnitName(TComponent* component) {
  if (!component) return {};
  auto modules = Supports<IOTAModuleServices>(BorlandIDEServices());
  if (!modules) return {};
  // The module is looked up by the name of the component's root, and the answer is the module's
  // file name, not a bare unit name.
  TIntf<IOTAModule> module = modules->FindFormModule(Utf8ToString(component->Root()->Name()));
  return module ? module->FileName() : String();
}

void TVeskUtils::SelectComponent(const TIntf<IDesigner>& designer, TComponent* persistent,
                                 bool addToSelection) {
  if (!designer || !persistent) return;
  // An inherited field is selectable only as a plain designed component.
  const uint16_t state = persistent->ComponentState();
  const bool swapState = dynamic_cast<TField*>(persistent) && (state & csAncestor);
  // Clears all sixteen state bits before setting the wanted ones, so the result is exactly s and
  // not a mixture with the old state.
  auto setState = [&](uint16_t s) {
    persistent->SetState(0xFFFF, false);
    persistent->SetState(s, true);
  };
  if (swapState) setState(csDesigning);
  try {
    TIntf<IDesignerSelections> list(new TVeskDesignerSelectionList);
    // Without this the list holds the new component alone, and SetSelections replaces the former
    // selection.
    if (addToSelection) designer->GetSelections(list);
    list->Add(persistent);
    designer->SetSelections(list);
  } catch (const Exception&) {
    // Selecting is a convenience; the tool goes on without it.
  }
  // Reached after a caught Exception too, so the field gets its saved state back even when
  // selecting failed.
  if (swapState) setState(state);
}

String TVeskUtils::GetPropNameByClassType(const TComponent* instance, StringView className) {
  if (!instance) return {};
  std::vector<TPropInfo> props = instance->ClassInfo().AllProperties();
  // Sorting makes the answer independent of the order in which properties are declared: if
  // DataSource and Source both fit, DataSource is returned.
  std::stable_sort(props.begin(), props.end(), [](const TPropInfo& a, const TPropInfo& b) {
    return CompareText(Utf8ToString(a.Name), Utf8ToString(b.Name)) < 0;
  });
  const std::string wanted = StringToUtf8(className);
  for (const TPropInfo& p : props) {
    if (p.Kind != TTypeKind::tkClass) continue;
    const TClassInfo* cls = GetClass(p.ClassType);
    // The test is on the property's declared class. One declared as an ancestor of the wanted
    // class does not match.
    if (cls && cls->InheritsFrom(wanted)) return Utf8ToString(p.Name);
  }
  return {};
}

bool TVeskUtils::IsDataSetDescendant(const IVeskBindingTarget* wrapper) {
  // The class tests below only exclude the SQL and script classes, so any other live target counts
  // as a data set.
  if (!wrapper || wrapper->Deleted()) return false;
  return !wrapper->InheritsFrom(u"TCustomKqSQL") && !wrapper->InheritsFrom(u"TKqScript");
}

TIcon TVeskUtils::BitmapToIcon(const TBitmap& bitmap) {
  // A canvas stretch: every pixel is one of the source's, so the transparent colour stays exact
  // and the mask has no blended edge.
  const int w = kSystemIconWidth, h = kSystemIconHeight;
  TBitmap color(w, h, 0);
  if (bitmap.Width() > 0 && bitmap.Height() > 0)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        color.SetPixel(x, y, bitmap.Pixel(x * bitmap.Width() / w, y * bitmap.Height() / h));
  const uint32_t transparent = TransparentColor(bitmap);
  TIcon icon;
  // The mask has to be taken before the loop below blackens the transparent pixels, since it is
  // found by comparing colours.
  icon.Mask = MaskOf(color, transparent);
  // Icons are drawn by ANDing the mask and XORing the colour, so a masked pixel must be zero for
  // the background to show through unchanged.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (icon.Mask.Pixel(x, y) != 0) color.SetPixel(x, y, 0);
  icon.Color = std::move(color);
  return icon;
}

void TVeskUtils::SetIcon(TIcon& icon) {
  icon = BitmapToIcon(LoadPackageBitmap(kToolIconBitmap));
}

TIntf<IOTAComponentPaletteItem> TVeskUtils::FindPaletteItem(StringView className) {
  TIntf<IOTAPaletteServices> palette = PaletteServices();
  return palette ? FindInGroup(palette->BaseGroup(), className) : TIntf<IOTAComponentPaletteItem>();
}

void TVeskUtils::EnsurePackageLoaded(StringView className) {
  TIntf<IOTAPaletteServices> palette = PaletteServices();
  if (!palette) return;
  if (TIntf<IOTAComponentPaletteItem> item = FindInGroup(palette->BaseGroup(), className))
    palette->EnsurePackageLoaded(item);
}

bool TVeskUtils::ClassIsPresent(StringView className) {
  // True also for a class that is merely listed on the palette, so a true answer does not mean
  // that GetClass will find it.
  return GetClass(StringToUtf8(className)) != nullptr || FindPaletteItem(className);
}

} // namespace lorq
