#pragma once
// Dragging onto the form designer: the class library's drag objects, the drag targets a package
// registers with the designer for a drag object's class, and the designer's side of a drag
// over and a drop on one of its controls.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ide/ComponentModel.h"

namespace lorq {

using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crDrag = -12;
inline constexpr TCursor crNoDrop = -13;

enum class TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };

// A window of the screen (0: none).
using HWND = intptr_t;

class TDragObject {
public:
  virtual ~TDragObject() = default;
  // The class name the designer finds the drag target by.
  virtual std::string ClassName() const { return "TDragObject"; }
  // The cursor over a point: the drag cursor where the drop is accepted, else no-drop.
  virtual TCursor GetDragCursor(bool accepted, int, int) { return accepted ? crDrag : crNoDrop; }
  // The end of the drag on target (none when dropped nowhere).
  virtual void Finished(TComponent* target, int x, int y, bool accepted);
  int FinishedCount() const { return FFinished; }

private:
  int FFinished = 0;
};

class TDragControlObject : public TDragObject {
public:
  explicit TDragControlObject(TComponent* control) : FControl(control) {}
  std::string ClassName() const override { return "TDragControlObject"; }
  TComponent* Control() const { return FControl; }

private:
  TComponent* FControl; // the control the drag started from; not owned
};

// What the designer asks about drags of one drag object class.
class TDragTarget {
public:
  virtual ~TDragTarget() = default;
  virtual bool DragOver(TComponent* target, TDragObject* source, int x, int y,
                        TDragState state) = 0;
  virtual void DragDrop(TComponent* target, TDragObject* source, int x, int y) = 0;
};
using TDragTargetFactory = std::function<std::unique_ptr<TDragTarget>()>;

// The designer's targets by drag object class name (letter case ignored); registering a name
// again replaces its target, an empty factory removes it.
void RegisterDragTarget(const std::string& sourceClassName, TDragTargetFactory factory);
bool DragTargetRegistered(const std::string& sourceClassName);
// The designer's questions while a drag moves over target, and at the drop: false and
// nothing done when no target is registered for the drag object's class.
bool DesignerDragOver(TComponent* target, TDragObject& source, int x, int y, TDragState state);
bool DesignerDragDrop(TComponent* target, TDragObject& source, int x, int y);

// The window under a screen point and a screen point in a window's client coordinates; the
// stand-in has no windows outside the designer, so no window is found.
HWND WindowFromPoint(int x, int y);
void ScreenToClient(HWND window, int& x, int& y);

} // namespace lorq
