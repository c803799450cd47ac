#pragma once
// What the tool window's tree building and its commands share: the blank rows' texts, the
// scopes that suspend painting or switch a model event off however they end, and the reading
// of a row's node data.
#include <initializer_list>

#include "orvane/ComponentWrappers.h"
#include "orvane/ModelInterfaces.h"
#include "orvane/ProjectModel.h"
#include "orvane/ToolWindowTree.h"

namespace lorq::toolwindow {

inline const String kFields = u"Fields";
inline const String kMasterDataSet = u"Master DataSet";
inline const String kUnassigned = u"{Unassigned}";
inline const String kOthers = u"Others";

inline constexpr uint8_t kSelectionChanged =
    static_cast<uint8_t>(TDsListDisabledEvent::deSelectionChanged);

// Painting suspended for the scope, sorted first when asked.
class TTreeUpdate {
public:
  explicit TTreeUpdate(IVeskTreeRows& tree, bool sort = false) : FTree(tree), FSort(sort) {
    FTree.BeginUpdate();
  }
  ~TTreeUpdate() { End(); }
  // Painting resumes now (once).
  void End() {
    if (FEnded) return;
    FEnded = true;
    try {
      if (FSort) FTree.Sort();
    } catch (...) {
    }
    FTree.EndUpdate();
  }
  TTreeUpdate(const TTreeUpdate&) = delete;
  TTreeUpdate& operator=(const TTreeUpdate&) = delete;

private:
  IVeskTreeRows& FTree;
  bool FSort;
  bool FEnded = false;
};

// A model event switched off for the scope, on again however it ends.
class TListEventsOff {
public:
  TListEventsOff(const IVeskDataSetListPtr& list, uint8_t event) : FList(list), FEvent(event) {
    FList->DisableEvents(FEvent);
  }
  ~TListEventsOff() { FList->EnableEvents(FEvent); }
  TListEventsOff(const TListEventsOff&) = delete;
  TListEventsOff& operator=(const TListEventsOff&) = delete;

private:
  IVeskDataSetListPtr FList;
  uint8_t FEvent;
};

inline TCustomComponentAttr* WrapperOf(const TNodeData* data) {
  return data ? dynamic_cast<TCustomComponentAttr*>(data->DataRef().get()) : nullptr;
}

inline bool IsOneOf(const TNodeData* data, std::initializer_list<TNodeDataType> types) {
  if (!data) return false;
  for (TNodeDataType t : types)
    if (data->NodeType() == t) return true;
  return false;
}

} // namespace lorq::toolwindow
