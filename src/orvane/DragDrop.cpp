/*
 * Decides whether dragged wrappers may be dropped and creates their controls at the drop point.
 * There are two routes: the registered drop target tests the list in DragOver and creates in
 * DragDrop, while for other personalities the drag object asks the wrappers about the window under
 * the cursor and creates in Finished. On the second route GetDragCursor leaves its verdict and the
 * cursor position in fields that Finished reads, so it has to run first.
 */
#include "orvane/DragDrop.h"

#include "orvane/ActiveProjectModel.h"
#include "orvane/ControlCreation.h"
#include "orvane/DataSetWrapper.h"
#include "orvane/VeskUtils.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// Without a proxy the result is empty and matches neither IDE personality, so GetDragCursor goes
// on to ask the wrappers.
String ProjectPersonality() {
  TVeskApiProxy* proxy = VeskApiProxy();
  return proxy ? proxy->ProjectPersonality() : String();
}

// Null for a drag object of another class. The list belongs to the drag object, so the pointer is
// good only while that object lives.
const TVeskDragList* ListOf(TDragObject* source) {
  auto* drag = dynamic_cast<TVeskDragDBControl*>(source);
  return drag ? &drag->SelList() : nullptr;
}

} // namespace

IVeskDataSetList* GetDataSetList() {
  TVeskApiProxy* proxy = VeskApiProxy();
  if (!proxy || !proxy->VeskInteropServices()) return nullptr;
  return proxy->VeskInteropServices()->GetDataSetList().get();
}

bool GetDragAndDropAccepted(const TVeskDragList& selList) {
  if (selList.size() != 1) return !selList.empty();
  TCustomComponentAttr& item = *selList.front();
  item.EnumDBControlList(false); // the mode follows the choice, derived on first need
  const TCtrlCreationMode mode = item.IntfGetCtrlCreationMode();
  if (auto* dataSet = dynamic_cast<TDataSetAttr*>(&item)) {
    const bool descendant = TVeskUtils::IsDataSetDescendant(dataSet);
    // Details needs something to build from: a descendant with 0 fields and 3 definitions is
    // accepted, one with neither is refused.
    if (mode == TCtrlCreationMode::ccmDetails)
      return descendant && (dataSet->FieldCount() > 0 || dataSet->FieldDefsCount() > 0);
    return descendant && mode != TCtrlCreationMode::ccmNone;
  }
  return mode != TCtrlCreationMode::ccmNone;
}

TCursor TVeskDragDBControl::GetDragCursor(bool accepted, int x, int y) {
  // Cleared before the early return below, so a verdict from an earlier cursor move cannot linger.
  FAccepted = false;
  const String personality = ProjectPersonality();
  if (SameText(personality, u"Delphi.Personality") ||
      SameText(personality, u"CPlusPlusBuilder.Personality"))
    return TDragControlObject::GetDragCursor(accepted, x, y);
  // These are screen coordinates, as WindowFromPoint expects; Finished uses them again to find the
  // same spot.
  FCursorX = x;
  FCursorY = y;
  const HWND window = WindowFromPoint(x, y);
  if (FSelList.size() < 2) {
    FAccepted = !FSelList.empty() && FSelList.front()->IntfDotNetAcceptedDragAndDrop(window) &&
                GetDragAndDropAccepted(FSelList);
  } else {
    // The loop ends at the first refusal, so FAccepted ends up true only if every item accepts. If
    // the second of three refuses, the third is not asked.
    for (const auto& item : FSelList)
      if (!(FAccepted = item->IntfDotNetAcceptedDragAndDrop(window))) break;
  }
  return FAccepted ? crDrag : TDragControlObject::GetDragCursor(accepted, x, y);
}

void TVeskDragDBControl::Finished(TComponent* target, int x, int y, bool accepted) {
  if (ProjectPersonality() == u"Delphi.Personality") {
    TDragControlObject::Finished(target, x, y, accepted);
    return;
  }
  if (!FAccepted) return;
  const HWND window = WindowFromPoint(FCursorX, FCursorY);
  int cx = FCursorX;
  int cy = FCursorY;
  // Converts cx and cy in place, because the wrappers are given a position relative to the window.
  ScreenToClient(window, cx, cy);
  int top = cy;
  // Each call returns the base for the next control. With a spacing of 5 and top at 100, the first
  // is made at 105; if that returns 130, the next is made at 135.
  for (const auto& item : FSelList)
    top = item->IntfDotNetCreateControl(window, cx, top + kControlSpacing, true);
}

bool TDBControlTarget::DragOver(TComponent* target, TDragObject* source, int, int, TDragState) {
  const TVeskDragList* list = ListOf(source);
  return list && GetDragAndDropAccepted(*list) &&
         !(target && SameName(target->ClassName(), "TComponentContainer"));
}

void TDBControlTarget::DragDrop(TComponent* target, TDragObject* source, int x, int y) {
  const TVeskDragList* list = ListOf(source);
  if (!list || !target) return;
  // The list is the drag's: a copy keeps every wrapper alive while controls are made.
  const TVeskDragList items = *list;
  for (const auto& item : items) {
    String targetName;
    String formName;
    if (target->InheritsFrom("TDBCtrlPanel")) {
      // A control grid's panel: the controls go to the grid, which places them on the panel.
      TComponent* grid = target->StreamParent();
      targetName = grid ? Utf8ToString(grid->Name()) : String();
      formName = target->Owner() ? TVeskUtils::GetOwnerName(target->Owner()) : String();
    } else {
      targetName = Utf8ToString(target->Name());
      formName = TVeskUtils::GetOwnerName(target);
    }
    const int bottom = item->IntfCreateControl(targetName, formName, x, y + kControlSpacing, true);
    // Only a positive result moves the position on. From y = 40 the first item is made at 45; if
    // it returns 60 the second goes to 65, and if that returns 0 the third goes to 65 as well.
    if (bottom > 0) y = bottom;
  }
}

void DragAndDropInitialization() {
  TVeskUtils::AddLogMessage(u"VeskDragAndDropIntf.Initialization - Try Register DragTarget");
  // The name must equal what TVeskDragDBControl::ClassName returns. A failure thrown as Exception
  // ends in the log and does not reach the caller.
  try {
    RegisterDragTarget("TVeskDragDBControl", [] { return std::make_unique<TDBControlTarget>(); });
    TVeskUtils::AddLogMessage(u"VeskDragAndDropIntf.Initialization - success");
  } catch (const Exception&) {
    TVeskUtils::AddLogMessage(u"VeskDragAndDropIntf.Initialization - Failed");
  }
}

void DragAndDropFinalization() {
  // An empty factory under the same name takes the registration back.
  RegisterDragTarget("TVeskDragDBControl", {});
}

} // namespace lorq
