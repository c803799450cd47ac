// The data preview form.
#include "orvane/DataPreviewForm.h"

#include "ide/ComponentModel.h"
#include "ide/DialogScript.h"
#include "ide/ToolsApi.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

TfmDataPreview::TfmDataPreview() {
  // A data grid of that name replaces the standard one when some package registers it.
  const TClassInfo* grid = GetClass("TQxDBGrid1");
  // The registered name alone is not enough: the class must also descend from one of the two grid
  // classes, or the standard grid is used.
  FGridClassName = grid && (grid->InheritsFrom("TCustomDBGrid") || grid->InheritsFrom("TDBGrid"))
                       ? "TQxDBGrid1"
                       : "TDBGrid";
}

TfmDataPreview::~TfmDataPreview() = default;

// Must come before Show, which opens the data set: the active state noted here is the one
// FormClose brings back. The pointer is not owned.
void TfmDataPreview::SetDataSet(TDataSet* dataSet) {
  FDataSet = dataSet;
  FDataSetIsOpened = dataSet && dataSet->Active();
  RefreshActions();
}

void TfmDataPreview::Show() {
  FVisible = true;
  acOpenDataSetExecute();
  DrawStatusBar();
}

void TfmDataPreview::acOpenDataSetExecute() {
  try {
    if (FDataSet) FDataSet->Open();
  } catch (const std::exception& e) {
    // The data set's own error (no connection, bad statement) goes to the IDE's handler; the
    // form stays open with "Open" offered again.
    TDialogScript::Instance().HandleException(e);
  }
  // Placed after the catch so that buttons and status bar match the data set's real state after a
  // failed opening too.
  RefreshActions();
  DataSourceDataChange();
}

void TfmDataPreview::acCloseDataSetExecute() {
  if (FDataSet) FDataSet->Close();
  RefreshActions();
  DataSourceDataChange();
}

void TfmDataPreview::Navigate(TNavigate button) {
  // Clicks on the navigator are ignored while there is no open data set.
  if (!FDataSet || !FDataSet->Active()) return;
  switch (button) {
  case TNavigate::nbFirst:
    FDataSet->First();
    break;
  case TNavigate::nbPrior:
    FDataSet->MoveBy(-1);
    break;
  case TNavigate::nbNext:
    FDataSet->MoveBy(1);
    break;
  case TNavigate::nbLast:
    FDataSet->Last();
    break;
  }
  DataSourceDataChange();
}

void TfmDataPreview::RefreshActions() {
  // Derived from the data set each time instead of being tracked; with no data set, Open is
  // offered and Close is not.
  const bool active = FDataSet && FDataSet->Active();
  FOpenEnabled = !active;
  FCloseEnabled = active;
}

void TfmDataPreview::DrawStatusBar() {
  int count = 0, no = 0;
  if (FDataSet && FDataSet->Active()) {
    count = FDataSet->RecordCount();
    no = FDataSet->RecNo();
  }
  FPanels[0] = Format(u"Record count: %d", count);
  // A negative record number leaves the panel empty, while an inactive data set shows "RecordNo:
  // 0".
  FPanels[1] = no < 0 ? String() : Format(u"RecordNo: %d", no);
  FPanels[2].clear();
}

void TfmDataPreview::FormClose() {
  FVisible = false;
  // The pointer is cleared at the end, so closing a second time stops here.
  if (!FDataSet) return;
  TDataSet* ds = FDataSet;
  try {
    // The state from SetDataSet wins over what the user did meanwhile: a data set that came in
    // open is opened again even if it was closed in the form.
    if (FDataSetIsOpened)
      ds->Open();
    else
      ds->Close();
  } catch (const std::exception& e) {
    // A failure is reported and not passed on, so the form still lets go of the data set below.
    TDialogScript::Instance().HandleException(e);
  }
  if (auto designer = FindRootDesigner(ds)) designer->Modified();
  FDataSet = nullptr;
}

std::vector<std::string> TfmDataPreview::Columns() const {
  std::vector<std::string> columns;
  if (!FDataSet || !FDataSet->Active()) return columns;
  // Persistent fields decide the columns; without any, the data set makes one per definition.
  for (TField* f : FDataSet->Fields())
    columns.push_back(f->FieldName());
  if (columns.empty())
    for (const TFieldDef& d : FDataSet->FieldDefs())
      columns.push_back(d.Name);
  return columns;
}

std::vector<std::vector<std::string>> TfmDataPreview::Rows() const {
  if (!FDataSet || !FDataSet->Active()) return {};
  return FDataSet->Records();
}

std::string TfmDataPreview::Snapshot() const {
  std::string s = StringToUtf8(FCaption) + (FVisible ? "" : " (hidden)") + "\n";
  s += std::string("[Open]") + (FOpenEnabled ? "" : " disabled") + " [Close]" +
       (FCloseEnabled ? "" : " disabled") + " [Exit]\n";
  const auto columns = Columns();
  if (!columns.empty()) {
    std::string line = " ";
    for (const auto& c : columns)
      line += " | " + c;
    s += line + "\n";
  }
  const auto rows = Rows();
  // Without a data set the index is -1, which matches no row, so no line gets the ">" mark.
  const int current = FDataSet ? FDataSet->CurrentIndex() : -1;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::string line = static_cast<int>(r) == current ? ">" : " ";
    // The title row sets the number of cells: a shorter record is filled up with empty ones, and
    // surplus values are left out. A current record with 7 and abc reads "> | 7 | abc".
    for (size_t c = 0; c < columns.size(); ++c)
      line += " | " + (c < rows[r].size() ? rows[r][c] : std::string());
    s += line + "\n";
  }
  s += StringToUtf8(FPanels[0]) + " / " + StringToUtf8(FPanels[1]) + " / " +
       StringToUtf8(FPanels[2]) + "\n";
  return s;
}

} // namespace lorq
