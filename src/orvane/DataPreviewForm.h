#pragma once
// The data preview form: a designed data set's records in a grid inside the IDE, opened at
// design time and given back the active state it had when it was handed over.
#include <string>
#include <vector>

#include "orvane/DataSetWrapper.h"
#include "rtl/Types.h"

namespace lorq {

class TDataSet;

// The form as a view model: what a user sees (caption, tool bar, grid, status bar) and what
// they can do (open, close, exit, move with the navigator).
class TfmDataPreview final : public IVeskDataPreview {
public:
  TfmDataPreview();
  ~TfmDataPreview() override;
  TfmDataPreview(const TfmDataPreview&) = delete;
  TfmDataPreview& operator=(const TfmDataPreview&) = delete;

  void SetDataSet(TDataSet* dataSet) override;
  void SetCaption(const String& caption) override { FCaption = caption; }
  // Shows the form (not modally) and opens the data set.
  void Show() override;

  enum class TNavigate : uint8_t { nbFirst, nbPrior, nbNext, nbLast };

  // The tool bar's actions and the navigator, as the user clicks them.
  void acOpenDataSetExecute();
  void acCloseDataSetExecute();
  void acExitExecute() { FormClose(); }
  void Navigate(TNavigate button);

  const String& Caption() const { return FCaption; }
  bool Visible() const { return FVisible; }
  bool OpenEnabled() const { return FOpenEnabled; }
  bool CloseEnabled() const { return FCloseEnabled; }
  // The grid's class: "TQxDBGrid1" when such a data grid is registered, else "TDBGrid".
  const std::string& GridClassName() const { return FGridClassName; }
  TDataSet* DataSet() const { return FDataSet; }
  // The grid's title row (the data set's columns) and its records; none while inactive.
  std::vector<std::string> Columns() const;
  std::vector<std::vector<std::string>> Rows() const;
  const String& StatusPanel(int index) const { return FPanels.at(static_cast<size_t>(index)); }
  // Everything the user sees, one line each: caption, actions, grid title row, records (the
  // current one marked with ">"), status panels.
  std::string Snapshot() const;

  static constexpr int kWidth = 656, kHeight = 411;

private:
  void RefreshActions();
  void DrawStatusBar();
  void DataSourceDataChange() { DrawStatusBar(); }
  void FormClose();

  String FCaption = u"Data preview";
  std::string FGridClassName;
  TDataSet* FDataSet = nullptr;
  bool FDataSetIsOpened = false;
  bool FVisible = false;
  bool FOpenEnabled = true, FCloseEnabled = true;
  std::vector<String> FPanels{3};
};

} // namespace lorq
