#pragma once
// Dragging wrappers from the tool window onto the form designer: the drag object that carries
// them, the rule that says whether they may be dropped, and the designer's drop target that
// creates their controls stacked downwards from the drop point.
#include <vector>

#include "ide/DragObjects.h"
#include "orvane/ComponentWrappers.h"

namespace lorq {

class IVeskDataSetList;

using TVeskDragList = std::vector<TCustomComponentAttrPtr>;

class TVeskDragDBControl : public TDragControlObject {
public:
  TVeskDragDBControl(TComponent* control, TVeskDragList selList)
      : TDragControlObject(control), FSelList(std::move(selList)) {}
  std::string ClassName() const override { return "TVeskDragDBControl"; }
  const TVeskDragList& SelList() const { return FSelList; }
  // In the IDE's own personalities the designer's drag target decides; elsewhere the managed
  // designers are asked for the window under the cursor.
  TCursor GetDragCursor(bool accepted, int x, int y) override;
  void Finished(TComponent* target, int x, int y, bool accepted) override;
  bool Accepted() const { return FAccepted; }

private:
  int FCursorX = 0;
  int FCursorY = 0;
  bool FAccepted = false;
  TVeskDragList FSelList;
};

// The model of the start-up object's interop services; none without one.
IVeskDataSetList* GetDataSetList();

// One item: a data set that is a real data set of the family (not deleted, not an SQL or script
// component) with a mode that creates something (Details needing fields or definitions); a
// field or definition whose mode is not None. Several items are always accepted, none never.
bool GetDragAndDropAccepted(const TVeskDragList& selList);

class TDBControlTarget : public TDragTarget {
public:
  // Accepted items over anything but the designer's component container.
  bool DragOver(TComponent* target, TDragObject* source, int x, int y, TDragState state) override;
  // Each item's controls 5 pixels below the previous item's (the first's below the point); an
  // item that creates nothing leaves its place to the next.
  void DragDrop(TComponent* target, TDragObject* source, int x, int y) override;
};

// The package's registration of the drop target for the drag object, and its removal.
void DragAndDropInitialization();
void DragAndDropFinalization();

} // namespace lorq
