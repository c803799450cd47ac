// Control creation on the host stand-in with the fixture project: a grid for a data set, a
// labelled control per persistent field or per field definition stacked 5 pixels apart, the
// data source found or made next to the point, the question that links two forms, and
// controls whose data link sits in a sub-object; checked in the form text the IDE saves.
#include <gtest/gtest.h>

#include <cstring>

#include "WrapperModel.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// Drives control creation end to end: a test picks a control choice on a data set, field or field
// definition, asks it to create at a point on a form, then checks the returned number and the form
// text that would be saved. The number is the bottom edge of the last control made, or 0 when
// nothing was made. The fixture scans both units and opens Unit1 before a test body runs, and
// Created cuts the saved text down to what was added after the original components. Created
// components stay on the form within a test, so later names and positions build on earlier steps.
class ControlCreation : public ::testing::Test {
protected:
  // Both units are scanned because one test creates controls on Form2 from a data set on Form1;
  // only Unit1's editor is shown here.
  void SetUp() override {
    P.Scan("Unit1.pas");
    P.Scan("Unit2.pas");
    P.Editor("Unit1.pas")->Show();
  }
  // What the saved form holds after its last original component.
  std::string Created(const char* unit, const char* lastOriginal) {
    // Reads the form as it would be saved now, so a second call in the same test would also
    // include what earlier steps created.
    const std::string text = P.SavedForm(unit);
    // The search stops at the first match, so the marker has to be text that occurs first at the
    // end of the original components; an earlier occurrence would pull fixture text into the
    // result.
    const size_t at = text.find(lastOriginal);
    // A missing marker returns a recognisable message plus the whole form, so the caller's
    // comparison fails and prints what was really saved, instead of substr throwing on npos.
    if (at == std::string::npos) return "<" + std::string(lastOriginal) + " not found>\n" + text;
    // The remainder includes the form's own closing end, which is why the expected texts finish
    // with an unindented end line.
    return text.substr(at + std::strlen(lastOriginal));
  }
  // GoogleTest builds a new fixture object for each test, so project and form changes held here do
  // not carry over to the next test.
  TWrapperProject P;
};

// The end of Form1's fixture: the inline frame, closed.
const char* const kFrameEnd = "        end>\r\n    end\r\n  end\r\n";

// Orders has persistent fields, so controls come from those. Within a labelled pair the edit sits
// 16 below the label's top (height 13 plus 3), and the next pair starts 5 below the edit.
TEST_F(ControlCreation, DetailsForPersistentFields) {
  TDataSetAttr& orders = *P.DataSet("Form1", "Orders");
  // The details choice asks for one control per field in place of a single grid.
  orders.IntfSetCtrlIndex(kDetailsCtrlIndex);
  P.Model.Log.clear();
  // Address is an object field: its group offers no control and the next field takes its place.
  EXPECT_EQ(orders.IntfCreateControl(u"Form1", u"Form1", 8, 8, true), 129);
  // Tops trace as 8, then 8+16=24, bottom 45, next label 50, edit 66, bottom 87, next label 92,
  // edit 108, bottom 129. The data source comes first and is shared by the three edits. Label
  // widths are 6 per character here, so CUSTNO gives 36. The nested field shows the short caption
  // Street but binds by its full path, Address.Street.
  EXPECT_EQ(Created("Unit1.pas", kFrameEnd), "  object DataSource1: TDataSource\r\n"
                                             "    DataSet = Orders\r\n"
                                             "  end\r\n"
                                             "  object Label1: TLabel\r\n"
                                             "    Left = 8\r\n"
                                             "    Top = 8\r\n"
                                             "    Width = 36\r\n"
                                             "    Height = 13\r\n"
                                             "    Caption = 'CUSTNO'\r\n"
                                             "    FocusControl = DBEdit1\r\n"
                                             "  end\r\n"
                                             "  object DBEdit1: TDBEdit\r\n"
                                             "    Left = 8\r\n"
                                             "    Top = 24\r\n"
                                             "    Width = 121\r\n"
                                             "    Height = 21\r\n"
                                             "    DataSource = DataSource1\r\n"
                                             "    DataField = 'CUSTNO'\r\n"
                                             "  end\r\n"
                                             "  object Label2: TLabel\r\n"
                                             "    Left = 8\r\n"
                                             "    Top = 50\r\n"
                                             "    Width = 24\r\n"
                                             "    Height = 13\r\n"
                                             "    Caption = 'NAME'\r\n"
                                             "    FocusControl = DBEdit2\r\n"
                                             "  end\r\n"
                                             "  object DBEdit2: TDBEdit\r\n"
                                             "    Left = 8\r\n"
                                             "    Top = 66\r\n"
                                             "    Width = 121\r\n"
                                             "    Height = 21\r\n"
                                             "    DataSource = DataSource1\r\n"
                                             "    DataField = 'NAME'\r\n"
                                             "  end\r\n"
                                             "  object Label3: TLabel\r\n"
                                             "    Left = 8\r\n"
                                             "    Top = 92\r\n"
                                             "    Width = 36\r\n"
                                             "    Height = 13\r\n"
                                             "    Caption = 'Street'\r\n"
                                             "    FocusControl = DBEdit3\r\n"
                                             "  end\r\n"
                                             "  object DBEdit3: TDBEdit\r\n"
                                             "    Left = 8\r\n"
                                             "    Top = 108\r\n"
                                             "    Width = 121\r\n"
                                             "    Height = 21\r\n"
                                             "    DataSource = DataSource1\r\n"
                                             "    DataField = 'Address.Street'\r\n"
                                             "  end\r\n"
                                             "end\r\n");

  // One field alone, without label, at the point; its answer is the control's bottom.
  TFieldAttrPtr name = orders.IntfFieldByName(u"NAME", TSearchMode::smFieldName);
  name->IntfSetCtrlIndex(1); // TDBText
  // Without a label the control itself sits at the given point: top 40 plus a height of 17 gives
  // 57.
  EXPECT_EQ(name->IntfCreateControl(u"Form1", u"Form1", 300, 40, false), 57);
  TComponent* text = P.Root("Unit1.pas")->FindComponent("DBText1");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(static_cast<TControl*>(text)->Left(), 300);
  EXPECT_EQ(static_cast<TControl*>(text)->Top(), 40);
  EXPECT_EQ(text->GetStrProp("DataField"), "NAME");
  // Labels 1 to 3 exist already, so Label4 is the name a stray label would have received.
  EXPECT_EQ(P.Root("Unit1.pas")->FindComponent("Label4"), nullptr);
  // With None chosen, even a request that asks for a label must return 0 and leave no label
  // behind.
  name->IntfSetCtrlIndex(kNoneCtrlIndex);
  EXPECT_EQ(name->IntfCreateControl(u"Form1", u"Form1", 300, 80, true), 0);
  EXPECT_EQ(P.Root("Unit1.pas")->FindComponent("Label4"), nullptr);
  // The field control registered for TFieldAttr is still TDBText after the None choice, so
  // choosing None has not replaced it.
  EXPECT_EQ(RegisteredFieldControl("TFieldAttr"), "TDBText");
}

// Customers is handled through its field definitions. The layout arithmetic matches persistent
// fields, but here the first label precedes the data source and the labels carry no FocusControl.
TEST_F(ControlCreation, DetailsForFieldDefinitions) {
  TDataSetAttr& customers = *P.DataSet("Form1", "Customers");
  customers.IntfSetCtrlIndex(kDetailsCtrlIndex);
  customers.IntfGetFieldDef(1)->IntfSetCtrlIndex(1); // NOTE as TDBEdit, not the default memo
  // The data set is opened first so that the check further down can show that creating controls
  // leaves it active.
  customers.DataSetComponent()->SetActive(true);
  // Empties the log after the setup calls, since the whole log is compared exactly later and
  // earlier entries would break the match.
  P.Model.Log.clear();
  // Starting at 200, the first edit is at 216 and ends at 237; the second label is at 242, its
  // edit at 258, and 258+21 gives 279.
  EXPECT_EQ(customers.IntfCreateControl(u"Form1", u"Form1", 8, 200, true), 279);
  EXPECT_EQ(Created("Unit1.pas", kFrameEnd), "  object Label1: TLabel\r\n"
                                             "    Left = 8\r\n"
                                             "    Top = 200\r\n"
                                             "    Width = 12\r\n"
                                             "    Height = 13\r\n"
                                             "    Caption = 'ID'\r\n"
                                             "  end\r\n"
                                             "  object DataSource1: TDataSource\r\n"
                                             "    DataSet = Customers\r\n"
                                             "  end\r\n"
                                             "  object DBEdit1: TDBEdit\r\n"
                                             "    Left = 8\r\n"
                                             "    Top = 216\r\n"
                                             "    Width = 121\r\n"
                                             "    Height = 21\r\n"
                                             "    DataSource = DataSource1\r\n"
                                             "    DataField = \'ID\'\r\n"
                                             "  end\r\n"
                                             "  object Label2: TLabel\r\n"
                                             "    Left = 8\r\n"
                                             "    Top = 242\r\n"
                                             "    Width = 24\r\n"
                                             "    Height = 13\r\n"
                                             "    Caption = 'NOTE'\r\n"
                                             "  end\r\n"
                                             "  object DBEdit2: TDBEdit\r\n"
                                             "    Left = 8\r\n"
                                             "    Top = 258\r\n"
                                             "    Width = 121\r\n"
                                             "    Height = 21\r\n"
                                             "    DataSource = DataSource1\r\n"
                                             "    DataField = \'NOTE\'\r\n"
                                             "  end\r\n"
                                             "end\r\n");
  // Each definition's creation runs with the selection and child events off, and brings the
  // definitions back in step afterwards with the choices the user made.
  const std::vector<std::string> one = {"selection events off", "child refresh off",
                                        "selection events on",  "child refresh on",
                                        "update Customers",     "children Customers '' 0"};
  // Two definitions, ID and NOTE, each produce one full run of the sequence, so the expected log
  // is the same six entries twice. Events are switched back on before the update and child refresh
  // are logged.
  std::vector<std::string> both = one;
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(P.Model.Log, both);
  // The refresh after creation must not reset NOTE to its default control; the edit chosen earlier
  // has to survive it.
  EXPECT_EQ(customers.IntfGetFieldDef(1)->IntfGetCurrentCtrlClassName(), u"TDBEdit");
  EXPECT_TRUE(customers.DataSetComponent()->Active());

  // A definition whose choice is None makes nothing and leaves its place to the next.
  customers.IntfGetFieldDef(0)->IntfSetCtrlIndex(kNoneCtrlIndex);
  EXPECT_EQ(customers.IntfGetFieldDef(0)->IntfCreateControl(u"Form1", u"Form1", 8, 300, true), 0);
  // ID is skipped without using up space, so NOTE starts at 300 itself and ends at 300+21=321.
  EXPECT_EQ(customers.IntfCreateControl(u"Form1", u"Form1", 8, 300, false), 321);
  // DBEdit1 and DBEdit2 were made above, so the new edit is the third. Casting a null result keeps
  // it null, so the assertion after the cast still catches a missing control.
  auto* edit = static_cast<TControl*>(P.Root("Unit1.pas")->FindComponent("DBEdit3"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->Top(), 300);
  EXPECT_EQ(edit->GetStrProp("DataField"), "NOTE");
}

// A grid stands for the data set as a whole, so no label appears even though one is requested.
TEST_F(ControlCreation, GridForTheWholeDataSet) {
  TDataSetAttr& orders = *P.DataSet("Form1", "Orders");
  // The later numbers depend on the grid being the choice in force without setting one, so the
  // test stops here if it is not.
  ASSERT_EQ(orders.IntfGetCurrentCtrlClassName(), u"TDBGrid");
  // No position: the designer places the grid with its own size, the data source beside it.
  EXPECT_EQ(orders.IntfCreateControl(u"Form1", u"Form1", -1, -1, true), 128);
  // A second grid finds the data source.
  EXPECT_EQ(orders.IntfCreateControl(u"Form1", u"Form1", 40, 200, true), 320);
  // Both grids are 120 high: 8+120 gives 128 and 200+120 gives 320. The second one binds to the
  // existing DataSource1, so only one data source is in the text.
  EXPECT_EQ(Created("Unit1.pas", kFrameEnd), "  object DBGrid1: TDBGrid\r\n"
                                             "    Left = 8\r\n"
                                             "    Top = 8\r\n"
                                             "    Width = 320\r\n"
                                             "    Height = 120\r\n"
                                             "    DataSource = DataSource1\r\n"
                                             "  end\r\n"
                                             "  object DataSource1: TDataSource\r\n"
                                             "    DataSet = Orders\r\n"
                                             "  end\r\n"
                                             "  object DBGrid2: TDBGrid\r\n"
                                             "    Left = 40\r\n"
                                             "    Top = 200\r\n"
                                             "    Width = 320\r\n"
                                             "    Height = 120\r\n"
                                             "    DataSource = DataSource1\r\n"
                                             "  end\r\n"
                                             "end\r\n");

  // A choice whose class the IDE does not have is refused by name, and nothing is made.
  auto personality = P.Svc.Config->GetCurrentPersonality();
  personality->AddDataSetInfo(u"Fancy grid", u"TFancyGrid");
  // The index is looked up because it depends on how many choices the list already holds.
  const int fancy = personality->GetDataSetBindCtrlInfoList()->IndexOf(u"TFancyGrid");
  ASSERT_GE(fancy, 0);
  orders.IntfSetCtrlIndex(fancy);
  // The count is taken before the refused creation so that any component left behind by it would
  // show.
  const int before = P.Root("Unit1.pas")->ComponentCount();
  try {
    orders.IntfCreateControl(u"Form1", u"Form1", 8, 8, true);
    // Reached only if the call returns normally, which would otherwise let the test pass without
    // checking the message.
    ADD_FAILURE() << "no exception";
  } catch (const EOrvaneException& e) {
    EXPECT_EQ(e.Message(), u"Visual control TFancyGrid is not installed in IDE");
  }
  EXPECT_EQ(P.Root("Unit1.pas")->ComponentCount(), before);
  // None creates nothing.
  orders.IntfSetCtrlIndex(kNoneCtrlIndex);
  EXPECT_EQ(orders.IntfCreateControl(u"Form1", u"Form1", 8, 8, true), 0);
  EXPECT_EQ(P.Root("Unit1.pas")->ComponentCount(), before);
}

TEST_F(ControlCreation, AnotherFormIsLinkedOnlyWhenTheUserAgrees) {
  TDataSetAttr& customers = *P.DataSet("Form1", "Customers");
  customers.IntfSetCtrlIndex(kDetailsCtrlIndex);
  TComponent* form2 = P.Root("Unit2.pas");
  const int before = form2->ComponentCount();
  // The answer has to be scripted before the call, because the question is asked during creation.
  TDialogScript::Instance().AnswerMessage(mrNo);
  // Answering No gives 0, the same result as a None choice, and Form2 keeps its component count.
  EXPECT_EQ(customers.IntfCreateControl(u"Form2", u"Form2", 16, 16, true), 0);
  EXPECT_EQ(form2->ComponentCount(), before);
  // An assertion, not an expectation, because the following lines index the first recorded call.
  ASSERT_EQ(TDialogScript::Instance().Calls().size(), 1u);
  EXPECT_EQ(TDialogScript::Instance().Calls()[0].Type, TMsgDlgType::mtConfirmation);
  EXPECT_EQ(TDialogScript::Instance().Calls()[0].Buttons, mbYes | mbNo | mbCancel);
  EXPECT_EQ(TDialogScript::Instance().Calls()[0].Text,
            u"Form2 refers to Form1, which it does not use yet. Make Form1 usable from Form2?");

  // Agreed: linked once, the controls on Form2 with a data source there of Form1's data set.
  TDialogScript::Instance().AnswerMessage(mrYes);
  // Without labels the edit is at 16 and ends at 37, the memo starts 5 lower at 42, and 42+89
  // gives 131. NOTE was not given a choice here, so it gets its default memo.
  EXPECT_EQ(customers.IntfCreateControl(u"Form2", u"Form2", 16, 16, false), 131);
  // The recorded calls add up across both attempts: one for the refusal and one for the agreement,
  // although the second attempt makes two controls.
  EXPECT_EQ(TDialogScript::Instance().Calls().size(), 2u);
  // The data source is created on Form2, beside the controls that use it, and names its data set
  // with the owning form in front: Form1.Customers.
  EXPECT_EQ(
      Created("Unit2.pas", "    inherited OrdersCUSTNO: TIntegerField\r\n    end\r\n  end\r\n"),
      "  object DataSource1: TDataSource\r\n"
      "    DataSet = Form1.Customers\r\n"
      "  end\r\n"
      "  object DBEdit1: TDBEdit\r\n"
      "    Left = 16\r\n"
      "    Top = 16\r\n"
      "    Width = 121\r\n"
      "    Height = 21\r\n"
      "    DataSource = DataSource1\r\n"
      "    DataField = \'ID\'\r\n"
      "  end\r\n"
      "  object DBMemo1: TDBMemo\r\n"
      "    Left = 16\r\n"
      "    Top = 42\r\n"
      "    Width = 185\r\n"
      "    Height = 89\r\n"
      "    DataSource = DataSource1\r\n"
      "    DataField = \'NOTE\'\r\n"
      "  end\r\n"
      "end\r\n");
}

TEST_F(ControlCreation, EditorsWithTheirDataLinkInASubObject) {
  // The registered class publishes only a DataBinding object of its own, with no DataSource or
  // DataField directly on the control, so the link has to be written through that object.
  TClassRegistry::Instance().Register("TcxDBTextEdit", "TWinControl",
                                      {{"DataBinding", TTypeKind::tkClass, "TcxEditDataBinding"}});
  auto personality = P.Svc.Config->GetCurrentPersonality();
  // Choices are kept per field type group; the new editor is added to the integer group, from
  // which the ID definition takes its list.
  const int group = personality->GetFieldGroupIndex(u"ftInteger");
  ASSERT_GE(group, 0);
  personality->AddFieldInfo(group, u"Text edit", u"TcxDBTextEdit");
  TDataSetAttr& customers = *P.DataSet("Form1", "Customers");
  TFieldDefsAttrPtr id = customers.IntfGetFieldDef(0);
  const int choice = personality->GetFieldBindCtrlInfoList(group)->IndexOf(u"TcxDBTextEdit");
  ASSERT_GE(choice, 0);
  // The position found in the group's list is used as the definition's choice index, so both must
  // refer to the same group.
  id->IntfSetCtrlIndex(choice);
  // This class comes out with zero height, so the bottom equals the top: 8+0=8.
  EXPECT_EQ(id->IntfCreateControl(u"Form1", u"Form1", 8, 8, false), 8);
  // The link is saved under dotted names, DataBinding.DataSource and DataBinding.DataField. The
  // component name is the class name without its leading T, plus a number.
  EXPECT_EQ(Created("Unit1.pas", kFrameEnd), "  object DataSource1: TDataSource\r\n"
                                             "    DataSet = Customers\r\n"
                                             "  end\r\n"
                                             "  object cxDBTextEdit1: TcxDBTextEdit\r\n"
                                             "    Left = 8\r\n"
                                             "    Top = 8\r\n"
                                             "    Width = 0\r\n"
                                             "    Height = 0\r\n"
                                             "    DataBinding.DataSource = DataSource1\r\n"
                                             "    DataBinding.DataField = 'ID'\r\n"
                                             "  end\r\n"
                                             "end\r\n");
}

} // namespace
