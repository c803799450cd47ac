// The data preview form: a designed data set's records and columns in the grid, the status bar
// following the navigator, the tool bar's actions, and the data set given back the active state
// it had before the preview, with its form marked modified.
#include <gtest/gtest.h>

#include "WrapperModel.h"
#include "orvane/DataPreviewForm.h"

using namespace lorq;
using namespace lorq::test;

namespace {

class DataPreview : public ::testing::Test {
protected:
  void SetUp() override {
    P.Scan("Unit1.pas");
    Orders = dynamic_cast<TDataSet*>(P.Root("Unit1.pas")->FindComponent("Orders"));
    ASSERT_NE(Orders, nullptr);
    Orders->SetRecords({{"1", "Ann"}, {"2", "Bob"}, {"3", "Cy"}});
    SetDataPreviewFactory([this] {
      auto form = std::make_unique<TfmDataPreview>();
      Form = form.get();
      return form;
    });
  }
  void TearDown() override { SetDataPreviewFactory({}); }
  // The user picks "Preview Data" on the data set's node.
  void Preview() { P.DataSet("Form1", "Orders")->IntfPreviewData(); }
  bool FormModified() const { return P.Editor("Unit1.pas")->Modified(); }

  TWrapperProject P;
  TDataSet* Orders = nullptr;
  TfmDataPreview* Form = nullptr;
};

TEST_F(DataPreview, ShowsRecordsFollowsNavigatorAndClosesAnInactiveDataSetAgain) {
  ASSERT_FALSE(Orders->Active());
  ASSERT_FALSE(FormModified());
  Preview();
  ASSERT_NE(Form, nullptr);
  EXPECT_EQ(Form->GridClassName(), "TDBGrid");
  EXPECT_TRUE(Orders->Active());
  // The persistent fields make the columns (the object field as one).
  EXPECT_EQ(Form->Snapshot(), "Data Preview {Form1.Orders}\n"
                              "[Open] disabled [Close] [Exit]\n"
                              "  | CUSTNO | NAME | Address\n"
                              "> | 1 | Ann | \n"
                              "  | 2 | Bob | \n"
                              "  | 3 | Cy | \n"
                              "Record count: 3 / RecordNo: 1 / \n");
  using N = TfmDataPreview::TNavigate;
  const std::vector<std::pair<N, int>> moves = {{N::nbNext, 2},  {N::nbNext, 3},  {N::nbNext, 3},
                                                {N::nbPrior, 2}, {N::nbFirst, 1}, {N::nbPrior, 1},
                                                {N::nbLast, 3}};
  for (auto [button, no] : moves) {
    Form->Navigate(button);
    EXPECT_EQ(StringToUtf8(Form->StatusPanel(1)), "RecordNo: " + std::to_string(no));
  }
  EXPECT_NE(Form->Snapshot().find("> | 3 | Cy | \n"), std::string::npos) << Form->Snapshot();

  // Closed inside the preview: the grid empties, "Open" is offered again.
  Form->acCloseDataSetExecute();
  EXPECT_EQ(Form->Snapshot(), "Data Preview {Form1.Orders}\n"
                              "[Open] [Close] disabled [Exit]\n"
                              "Record count: 0 / RecordNo: 0 / \n");
  Form->acOpenDataSetExecute();
  EXPECT_EQ(StringToUtf8(Form->StatusPanel(0)), "Record count: 3");

  Form->acExitExecute();
  EXPECT_FALSE(Form->Visible());
  EXPECT_FALSE(Orders->Active());
  EXPECT_EQ(Form->DataSet(), nullptr);
  EXPECT_TRUE(FormModified());

  // The next preview reuses the form and hands it the data set again.
  TfmDataPreview* first = Form;
  Preview();
  EXPECT_EQ(Form, first);
  EXPECT_EQ(Form->DataSet(), Orders);
  EXPECT_TRUE(Form->Visible());
  EXPECT_EQ(StringToUtf8(Form->StatusPanel(1)), "RecordNo: 1");
}

TEST_F(DataPreview, AnActiveDataSetStaysActiveEvenWhenClosedInThePreview) {
  Orders->Open();
  Preview();
  Form->acCloseDataSetExecute();
  EXPECT_FALSE(Orders->Active());
  Form->acExitExecute();
  EXPECT_TRUE(Orders->Active());
}

TEST_F(DataPreview, WithoutRecordNumbersOnlyTheCountIsShown) {
  Orders->RecNoKnown = false;
  Preview();
  Form->Navigate(TfmDataPreview::TNavigate::nbNext);
  EXPECT_EQ(StringToUtf8(Form->StatusPanel(0)), "Record count: 3");
  EXPECT_EQ(Form->StatusPanel(1), u"");
  EXPECT_NE(Form->Snapshot().find("> | 2 | Bob | \n"), std::string::npos) << Form->Snapshot();
}

TEST_F(DataPreview, AFailingOpenReachesTheIdeAndLeavesOpenOffered) {
  int attempts = 0;
  Orders->OnOpen = [&attempts](TDataSet&) {
    if (++attempts == 1) throw Exception(u"Login failed for user 'sa'");
  };
  Preview();
  EXPECT_TRUE(Form->Visible());
  EXPECT_FALSE(Orders->Active());
  EXPECT_TRUE(Form->OpenEnabled());
  EXPECT_FALSE(Form->CloseEnabled());
  const auto& calls = TDialogScript::Instance().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, "exception");
  EXPECT_EQ(calls[0].Text, u"Login failed for user 'sa'");
  // The user tries again once the server answers.
  Form->acOpenDataSetExecute();
  EXPECT_TRUE(Orders->Active());
  EXPECT_EQ(StringToUtf8(Form->StatusPanel(0)), "Record count: 3");
}

TEST_F(DataPreview, DefinitionsMakeTheColumnsOfADataSetWithoutFieldsAndARegisteredGridIsUsed) {
  TClassRegistry::Instance().Register("TQxDBGrid1", "TDBGrid", {});
  auto* customers = dynamic_cast<TDataSet*>(P.Root("Unit1.pas")->FindComponent("Customers"));
  ASSERT_NE(customers, nullptr);
  ASSERT_TRUE(customers->Fields().empty());
  TFieldDef id, city;
  id.Name = "ID";
  id.DataType = TFieldType::ftInteger;
  city.Name = "CITY";
  city.DataType = TFieldType::ftString;
  customers->SetFieldDefs({id, city});
  customers->SetRecords({{"7", "Oslo"}});
  TfmDataPreview form;
  EXPECT_EQ(form.GridClassName(), "TQxDBGrid1");
  form.SetDataSet(customers);
  form.Show();
  EXPECT_EQ(form.Columns(), (std::vector<std::string>{"ID", "CITY"}));
  EXPECT_EQ(form.Rows(), (std::vector<std::vector<std::string>>{{"7", "Oslo"}}));
}

} // namespace
