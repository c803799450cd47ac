/*
 * Finds the drop handler for a dragged object by its class name, in one process-wide map whose
 * keys are upper-cased. Registration fills the map, and the drag-over and drop calls look the
 * handler up and forward to it.
 */
#include "ide/DragObjects.h"

#include <map>

namespace lorq {

namespace {

// Built on first use, so registrations made during static initialization find it ready.
std::map<std::string, TDragTargetFactory>& DragTargets() {
  static std::map<std::string, TDragTargetFactory> targets;
  return targets;
}

std::string Key(const std::string& name) {
  std::string key = name;
  for (char& ch : key)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return key;
}

// Makes a new handler for each call, so nothing stored in one during a drag over is still there at
// the drop.
std::unique_ptr<TDragTarget> TargetFor(const TDragObject& source) {
  auto it = DragTargets().find(Key(source.ClassName()));
  return it == DragTargets().end() || !it->second ? nullptr : it->second();
}

} // namespace

void TDragObject::Finished(TComponent*, int, int, bool) {
  ++FFinished;
}

void RegisterDragTarget(const std::string& sourceClassName, TDragTargetFactory factory) {
  if (factory)
    DragTargets()[Key(sourceClassName)] = std::move(factory);
  else
    DragTargets().erase(Key(sourceClassName));
}

bool DragTargetRegistered(const std::string& sourceClassName) {
  return DragTargets().count(Key(sourceClassName)) != 0;
}

bool DesignerDragOver(TComponent* target, TDragObject& source, int x, int y, TDragState state) {
  auto handler = TargetFor(source);
  return handler && handler->DragOver(target, &source, x, y, state);
}

bool DesignerDragDrop(TComponent* target, TDragObject& source, int x, int y) {
  auto handler = TargetFor(source);
  if (!handler) return false;
  handler->DragDrop(target, &source, x, y);
  return true;
}

HWND WindowFromPoint(int, int) {
  return 0;
}

void ScreenToClient(HWND, int&, int&) {}

} // namespace lorq
