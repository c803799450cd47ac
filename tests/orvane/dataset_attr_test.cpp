// The data set wrapper on the host stand-in with the fixture project (tests/orvane/fixtures/
// wrappers): session texts, the persistent fields and the field definitions walked into object
// and array definitions, the link to the same data set on an inherited form, creating and
// deleting fields through the data set designer, the preview and the connection.
#include <gtest/gtest.h>

#include "WrapperModel.h"

using namespace lorq;
using namespace lorq::test;

namespace {

std::vector<std::string> FieldNames(TDataSetAttr& ds) {
  std::vector<std::string> out;
  for (int i = 0; i < ds.FieldCount(); ++i)
    out.push_back(StringToUtf8(ds.IntfGetField(i)->GetDisplayName()));
  return out;
}

std::vector<std::string> DefNames(TDataSetAttr& ds, bool fieldNameOnly) {
  std::vector<std::string> out;
  for (int i = 0; i < ds.IntfGetFieldDefCount(); ++i)
    out.push_back(StringToUtf8(ds.IntfGetFieldDef(i)->GetDisplayName(fieldNameOnly)));
  return out;
}

class DataSetAttr : public ::testing::Test {
protected:
  TWrapperProject P;
};

TEST_F(DataSetAttr, SessionTextsAndNames) {
  P.Scan("Unit1.pas");
  struct Case {
    const char* Name;
    const char* Session;
  } const cases[] = {
      {"Orders", "MSConnection1 {Form1}"}, // connection on the same form
      {"Customers", "{Unassigned}"},       // no connection
      {"Remote", "Conn1 {DataModule1}"},   // connection on a data module
      {"MSSQL1", "MSConnection1 {Form1}"}, // the family's SQL component
      {"Memory", "Others"},                // another family's data set
  };
  ASSERT_EQ(P.Model.Items.Count(), 5);
  for (const Case& c : cases) {
    TDataSetAttr* ds = P.DataSet("Form1", c.Name);
    ASSERT_NE(ds, nullptr) << c.Name;
    EXPECT_EQ(StringToUtf8(ds->IntfGetSessionName()), c.Session) << c.Name;
    EXPECT_EQ(StringToUtf8(ds->IntfComponentName(true)), std::string("Form1.") + c.Name);
    EXPECT_EQ(StringToUtf8(ds->IntfComponentName(false)), c.Name);
  }
  EXPECT_EQ(P.DataSet("Form1", "Orders")->IntfGetControlType(), 0);
  EXPECT_EQ(P.DataSet("Form1", "MSSQL1")->IntfGetControlType(), 2);
  // The SQL component offers no control; a data set offers the grids.
  P.DataSet("Form1", "MSSQL1")->EnumDBControlList(false);
  EXPECT_EQ(P.DataSet("Form1", "MSSQL1")->IntfGetCtrlCreationMode(), TCtrlCreationMode::ccmNone);
  EXPECT_EQ(P.DataSet("Form1", "Orders")->IntfGetCurrentCtrlClassName(), u"TDBGrid");

  // One wrapper per connection and form, however often the data sets are scanned: the data
  // module's connection is looked up on its own form.
  P.Scan("Unit1.pas");
  ASSERT_EQ(P.Model.Connections.size(), 2u);
  EXPECT_EQ(P.Model.Connections[0]->GetSessionName(), u"MSConnection1 {Form1}");
  EXPECT_EQ(P.Model.Connections[1]->GetSessionName(), u"Conn1 {DataModule1}");
  EXPECT_EQ(P.DataSet("Form1", "Remote")->IntfGetConnectionAttr(), P.Model.Connections[1].get());
  ASSERT_EQ(P.Model.Forms.size(), 1u);
  EXPECT_EQ(P.DataSet("Form1", "Memory")->IntfGetFormAttr(), P.Model.Forms[0].get());
  EXPECT_EQ(P.DataSet("Form1", "Memory")->IntfGetConnectionAttr(), nullptr);
}

TEST_F(DataSetAttr, PersistentFieldsWithAnObjectField) {
  P.Scan("Unit1.pas");
  TDataSetAttr& orders = *P.DataSet("Form1", "Orders");
  ASSERT_EQ(orders.FieldCount(), 4);
  EXPECT_EQ(
      FieldNames(orders),
      (std::vector<std::string>{"0 - CUSTNO{OrdersCUSTNO}", "1 - NAME{OrdersNAME}",
                                "2 - Address{OrdersAddress}", "0 - Street{OrdersAddressStreet}"}));
  P.SetPreference(u"ShowFieldType", u"True");
  EXPECT_EQ(FieldNames(orders),
            (std::vector<std::string>{
                "0 - CUSTNO[Integer]{OrdersCUSTNO}", "1 - NAME[String]{OrdersNAME}",
                "2 - Address[ADT]{OrdersAddress}", "0 - Street[String]{OrdersAddressStreet}"}));
  P.SetPreference(u"ShowObjectName", u"False");
  EXPECT_EQ(StringToUtf8(orders.IntfGetField(0)->GetDisplayName()), "0 - CUSTNO[Integer]");

  // The object field's member knows its parent and its full name.
  TFieldAttrPtr street = orders.IntfGetField(3);
  TFieldAttrPtr address = orders.IntfGetField(2);
  EXPECT_EQ(street->IsHasParent(), address.get());
  EXPECT_EQ(address->IsHasParent(), nullptr);
  EXPECT_TRUE(address->IsHasChild());
  EXPECT_EQ(address->GetChild(0), street);
  EXPECT_EQ(street->FullFieldName(), u"Address.Street");
  EXPECT_EQ(orders.GetParentFieldAttr(street->GetFieldComponent()), address.get());
  EXPECT_EQ(orders.IntfGetField(0)->IsGetFieldNo(), 1);
  EXPECT_EQ(orders.IntfGetField(0)->GetFieldType(), static_cast<int>(TFieldType::ftInteger));
  EXPECT_EQ(orders.IntfGetField(1)->IntfGetFieldName(), u"NAME");

  // Lookups by each kind of name, letter case ignored.
  EXPECT_EQ(orders.IntfFieldByName(u"address.STREET", TSearchMode::smFieldName), street);
  EXPECT_EQ(orders.IntfFieldByName(u"ordersname", TSearchMode::smName), orders.IntfGetField(1));
  EXPECT_EQ(orders.IntfFieldByName(u"1 - name[string]", TSearchMode::smDisplayName),
            orders.IntfGetField(1));
  EXPECT_EQ(orders.IntfFieldByName(u"Street", TSearchMode::smFieldName), nullptr);
  EXPECT_EQ(orders.GetFieldAttrByFieldName(u"ADDRESS.street"), street.get());
  EXPECT_EQ(orders.FieldAttrByObject(street->GetFieldComponent()), street.get());
  street->SetDeleted(true);
  EXPECT_EQ(orders.IntfFieldByName(u"Object was deleted!", TSearchMode::smName), street);
  street->SetDeleted(false);

  // By stored index: the first wrapper of that index; none at the count; refused beyond.
  EXPECT_EQ(orders.IntfGetFieldByIndex(0), orders.IntfGetField(0));
  EXPECT_EQ(orders.IntfGetFieldByIndex(2), address);
  EXPECT_EQ(orders.IntfGetFieldByIndex(4), nullptr);
  EXPECT_THROW(orders.IntfGetFieldByIndex(5), EOrvaneException);
  EXPECT_THROW(orders.IntfGetFieldByIndex(-1), EOrvaneException);
  // SetField writes the data set's own list and stays inside it.
  ASSERT_EQ(orders.OwnFields().Count(), 4);
  orders.SetField(3, orders.IntfGetField(0));
  EXPECT_EQ(orders.OwnFields().Get(3), orders.IntfGetField(0));
  EXPECT_THROW(orders.SetField(4, street), EOrvaneException);
  EXPECT_THROW(orders.SetField(-1, street), EOrvaneException);
  EXPECT_EQ(orders.OwnFields().Count(), 4);

  // Moving a field moves it in the form.
  orders.IntfGetField(1)->IntfSetFieldIndex(0);
  EXPECT_EQ(orders.IntfGetField(0)->IntfGetFieldIndex(), 1);
  const std::string text = P.SavedForm("Unit1.pas");
  EXPECT_LT(text.find("object OrdersNAME"), text.find("object OrdersCUSTNO"));
}

TEST_F(DataSetAttr, FieldDefinitionsWalkObjectAndArrayDefinitions) {
  P.Scan("Unit1.pas");
  TDataSetAttr& orders = *P.DataSet("Form1", "Orders");
  EXPECT_EQ(
      DefNames(orders, false),
      (std::vector<std::string>{"CUSTNO", "NAME", "Address", "Address.Street", "Address.City",
                                "Phones", "Phones[0]", "Phones[1]", "Extra", "Note", "PAID"}));
  P.SetPreference(u"ShowDataFieldType", u"True");
  EXPECT_EQ(DefNames(orders, false),
            (std::vector<std::string>{"CUSTNO[Integer]", "NAME[String]", "Address[ADT]",
                                      "Address.Street[String]", "Address.City[String]",
                                      "Phones[Array]", "Phones[0][String]", "Phones[1][String]",
                                      "Extra[ADT]", "Note[Memo]", "PAID[Boolean]"}));
  EXPECT_EQ(DefNames(orders, true)[3], "Address.Street");

  // Parents, children and the prototype the designer shows.
  TFieldDefsAttrPtr address = orders.GetFieldDefByFieldName(u"address");
  TFieldDefsAttrPtr street = orders.GetFieldDefByFieldName(u"Address.Street");
  TFieldDefsAttrPtr phones = orders.GetFieldDefByFieldName(u"Phones");
  ASSERT_TRUE(address && street && phones);
  EXPECT_EQ(street->IsHasParent(), address.get());
  EXPECT_EQ(orders.GetFieldDefByFieldName(u"Phones[1]")->IsHasParent(), phones.get());
  EXPECT_EQ(orders.GetFieldDefByFieldName(u"Note")->IsHasParent(),
            orders.GetFieldDefByFieldName(u"Extra").get());
  EXPECT_EQ(orders.GetFieldDefByFieldName(u"CUSTNO")->IsHasParent(), nullptr);
  EXPECT_TRUE(address->IsHasChild());
  EXPECT_FALSE(street->IsHasChild());
  EXPECT_EQ(street->IsGetFieldNo(), 1);
  EXPECT_EQ(orders.GetFieldDefByFieldName(u"Address.City")->IsGetFieldNo(), 2);
  TFieldPrototype* proto = street->GetFieldDefsProxy();
  EXPECT_EQ(proto->DataType(), TFieldType::ftString);
  EXPECT_EQ(proto->Size(), 40);
  EXPECT_EQ(proto->Name(), u"Address.Street");
  proto->SetSize(3);
  EXPECT_EQ(proto->Size(), 40);
  EXPECT_EQ(street->IntfGetPersistent(), proto);
  TCustomComponentAttr& asWrapper = *street;
  EXPECT_EQ(asWrapper.IntfGetPersistent(), proto);
  EXPECT_EQ(orders.IntfGetPersistent(), orders.DataSetComponent());
  EXPECT_NE(orders.IntfGetPersistent(), nullptr);
  EXPECT_EQ(street->IntfGetControlType(), 1);
  EXPECT_FALSE(street->EnableCreateControl()); // the data set has persistent fields
  EXPECT_TRUE(P.DataSet("Form1", "Customers")->IntfGetFieldDef(0)->EnableCreateControl());
  EXPECT_EQ(orders.IntfFieldDefsByName(u"address.street[string]"), street);
  EXPECT_EQ(orders.IntfFieldDefsByName(u"Address.Street"), nullptr);

  // New definitions: the wrappers of those still there stay, the others go, new ones come.
  TDataSet* ds = orders.DataSetComponent();
  std::vector<TFieldDef> defs = ds->FieldDefs();
  defs.erase(defs.begin() + 3); // Phones
  TFieldDef total;
  total.Name = "TOTAL";
  total.DataType = TFieldType::ftFloat;
  defs.push_back(total);
  TFieldDefsAttrPtr custno = orders.GetFieldDefByFieldName(u"CUSTNO");
  ds->SetFieldDefs(defs);
  EXPECT_TRUE(orders.UpdateFieldDefs(false));
  P.SetPreference(u"ShowDataFieldType", u"False");
  EXPECT_EQ(DefNames(orders, true),
            (std::vector<std::string>{"CUSTNO", "NAME", "Address", "Address.Street", "Address.City",
                                      "Extra", "Note", "PAID", "TOTAL"}));
  EXPECT_EQ(orders.GetFieldDefByFieldName(u"CUSTNO"), custno);
  EXPECT_FALSE(orders.UpdateFieldDefs(false)); // nothing new
  // A wrapper whose definition went never reads it again.
  EXPECT_EQ(phones->GetFieldDefComponent(), nullptr);
  EXPECT_EQ(phones->GetSize(), 0);
  EXPECT_EQ(phones->IsGetFieldNo(), -1);

  // A data set whose definitions were never brought up to date has no definition wrappers.
  TDataSetAttr& remote = *P.DataSet("Form1", "Remote");
  EXPECT_EQ(remote.IntfGetFieldDefCount(), 0);
  EXPECT_FALSE(remote.UpdateFieldDefs(false));
  remote.ForceUpdateFieldDefs();
  EXPECT_TRUE(remote.DataSetComponent()->FieldDefsUpdated());
  EXPECT_EQ(P.Model.Log.back(), "update Remote");
}

TEST_F(DataSetAttr, FieldWrappersOutlivingTheirDataSetsWrapper) {
  P.Scan("Unit1.pas");
  TDataSetAttr* orders = P.DataSet("Form1", "Orders");
  TFieldAttrPtr street = orders->IntfFieldByName(u"Address.Street", TSearchMode::smFieldName);
  TFieldDefsAttrPtr city = orders->GetFieldDefByFieldName(u"Address.City");
  ASSERT_TRUE(street && city);
  ASSERT_EQ(street->DataSetAttr(), orders);
  ASSERT_NE(street->IsHasParent(), nullptr);
  // A tree node still holds two of its wrappers when the model lets the data set go.
  for (int i = P.Model.Items.Count() - 1; i >= 0; --i)
    if (P.Model.Items.Get(i).get() == orders) P.Model.Items.Delete(i);
  EXPECT_EQ(street->DataSetAttr(), nullptr);
  EXPECT_EQ(street->IsHasParent(), nullptr); // its object field's wrapper went too
  EXPECT_EQ(street->GetDisplayName(), u"0 - Street{OrdersAddressStreet}");
  EXPECT_EQ(city->DataSetAttr(), nullptr);
  EXPECT_EQ(city->GetFieldDefComponent(), nullptr);
  EXPECT_EQ(city->IsHasParent(), nullptr);
  EXPECT_FALSE(city->EnableCreateControl());
  P.SetPreference(u"ShowDataFieldType", u"True");
  EXPECT_EQ(city->GetDisplayName(false), u"Address.City[Unknown]");
  EXPECT_THROW(city->IntfCreateControl(u"Form1", u"Form1", 8, 8, true), EAssertionFailed);
}

TEST_F(DataSetAttr, ValidateDropsWrappersOfDefinitionsThatWent) {
  P.Scan("Unit1.pas");
  TDataSetAttr& customers = *P.DataSet("Form1", "Customers");
  ASSERT_EQ(customers.IntfGetFieldDefCount(), 2);
  TDataSet* ds = customers.DataSetComponent();
  TFieldDef id;
  id.Name = "ID";
  id.DataType = TFieldType::ftInteger;
  ds->SetFieldDefs({id});
  P.Model.Log.clear();
  customers.ValidateFieldDefs();
  EXPECT_EQ(DefNames(customers, true), (std::vector<std::string>{"ID"}));
  EXPECT_EQ(P.Model.Log, (std::vector<std::string>{"children Customers '' 0"}));
  customers.ValidateFieldDefs(); // nothing to drop, nothing reported
  EXPECT_EQ(P.Model.Log.size(), 1u);
  ds->SetFieldDefs({});
  customers.ValidateFieldDefs();
  EXPECT_EQ(customers.IntfGetFieldDefCount(), 0);
  EXPECT_EQ(P.Model.Log.size(), 2u);
}

TEST_F(DataSetAttr, InheritedFormsAndFrames) {
  P.Scan("Unit1.pas");
  P.Scan("Unit2.pas");
  TDataSetAttr* base = P.DataSet("Form1", "Orders");
  TDataSetAttr* derived = P.DataSet("Form2", "Orders");
  ASSERT_TRUE(base && derived);
  EXPECT_EQ(derived->Ancestor(), base);
  EXPECT_EQ(base->Descendant(), derived);
  EXPECT_EQ(base->Ancestor(), nullptr);
  EXPECT_EQ(StringToUtf8(derived->IntfComponentName(true)), "Form2.Orders");

  // An inherited field is not deleted.
  ASSERT_EQ(derived->FieldCount(), 1);
  EXPECT_EQ(derived->IntfDeleteFieldComponent(u"OrdersCUSTNO"), 1);
  EXPECT_NE(P.Root("Unit2.pas")->FindComponent("OrdersCUSTNO"), nullptr);

  // The ancestor's wrapper going takes the link with it.
  for (int i = 0; i < P.Model.Items.Count(); ++i)
    if (P.Model.Items.Get(i).get() == base) P.Model.Items.Delete(i);
  EXPECT_EQ(derived->Ancestor(), nullptr);

  // No field is added to a data set on an embedded frame: the message is shown, or handed
  // back when asked for.
  TComponent* frameQuery =
      P.Root("Unit1.pas")->FindComponent("Frame11")->FindComponent("FrameQuery");
  ASSERT_NE(frameQuery, nullptr);
  auto framed = std::make_shared<TDataSetAttr>(nullptr, &frameQuery->ClassInfo(), &P.Svc, &P.Model);
  framed->SetFormName(u"Frame11");
  framed->SetComponent(frameQuery);
  framed->SetComponentName(u"FrameQuery");
  TDialogScript::Instance().AnswerMessage(mrOk);
  String error;
  EXPECT_EQ(framed->CreateFieldComponent(u"ID", false, error), nullptr);
  EXPECT_TRUE(error.empty());
  ASSERT_EQ(TDialogScript::Instance().Calls().size(), 1u);
  EXPECT_EQ(TDialogScript::Instance().Calls()[0].Text, Utf8ToString(SCantAddToFrame));
  EXPECT_EQ(TDialogScript::Instance().Calls()[0].Type, TMsgDlgType::mtError);
  EXPECT_EQ(framed->CreateFieldComponent(u"ID", true, error), nullptr);
  EXPECT_EQ(error, Utf8ToString(SCantAddToFrame));
  EXPECT_EQ(TDialogScript::Instance().Calls().size(), 1u);
  EXPECT_TRUE(static_cast<TDataSet*>(frameQuery)->Fields().empty());
  EXPECT_EQ(framed->FieldCount(), 0);
}

TEST_F(DataSetAttr, CreatingAndDeletingFields) {
  P.Scan("Unit1.pas");
  TDataSetAttr& memory = *P.DataSet("Form1", "Memory");
  TDataSet* ds = memory.DataSetComponent();
  // The fields editor is open.
  TDSDesigner editor(ds);
  memory.GetFieldDefByFieldName(u"TEXT")->IntfSetCtrlIndex(1);
  ASSERT_EQ(memory.GetFieldDefByFieldName(u"TEXT")->IntfGetCurrentCtrlClassName(), u"TDBText");
  P.Model.Log.clear();
  TFieldAttrPtr text = memory.IntfCreateFieldComponent(u"TEXT");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->ComponentName(), u"MemoryTEXT");
  EXPECT_EQ(text->GetFieldComponent()->DataSet(), ds);
  EXPECT_EQ(editor.DataEventCount(deFieldListChange), 1);
  EXPECT_EQ(editor.DesignLevel(), 0);
  EXPECT_EQ(P.Model.Log,
            (std::vector<std::string>{"field selections off", "field selections on",
                                      "update Memory", "update Memory", "children Memory '' 0"}));
  // The definitions keep the choices made for them.
  EXPECT_EQ(memory.GetFieldDefByFieldName(u"TEXT")->IntfGetCurrentCtrlClassName(), u"TDBText");
  // Asked again, the field that exists is answered.
  EXPECT_EQ(memory.IntfCreateFieldComponent(u"text"), text);
  EXPECT_EQ(ds->Fields().size(), 1u);

  // A field the definitions do not have: the designer's message is shown.
  TDialogScript::Instance().AnswerMessage(mrOk);
  EXPECT_EQ(memory.IntfCreateFieldComponent(u"NOPE"), nullptr);
  ASSERT_EQ(TDialogScript::Instance().Calls().size(), 1u);
  EXPECT_EQ(TDialogScript::Instance().Calls()[0].Text, u"Field 'NOPE' not found");

  // All fields: only the missing one is made.
  memory.IntfAddAllFields();
  ASSERT_EQ(ds->Fields().size(), 2u);
  EXPECT_EQ(ds->Fields()[1]->Name(), "MemoryKEY");
  EXPECT_EQ(memory.FieldCount(), 2);
  std::string form = P.SavedForm("Unit1.pas");
  EXPECT_NE(form.find("    object MemoryTEXT: TStringField\r\n"
                      "      FieldName = 'TEXT'\r\n"
                      "      Size = 10\r\n"
                      "    end\r\n"
                      "    object MemoryKEY: TIntegerField\r\n"
                      "      FieldName = 'KEY'\r\n"
                      "    end\r\n"),
            std::string::npos)
      << form;

  // Deleted through the designer: gone from the form, the wrapper keeps no address of it.
  EXPECT_EQ(memory.IntfDeleteFieldComponent(u"MemoryTEXT"), 0);
  EXPECT_EQ(P.Root("Unit1.pas")->FindComponent("MemoryTEXT"), nullptr);
  EXPECT_EQ(text->GetFComponent(), nullptr);
  EXPECT_EQ(editor.DataEventCount(deFieldListChange), 3);
  form = P.SavedForm("Unit1.pas");
  EXPECT_EQ(form.find("MemoryTEXT"), std::string::npos);
  EXPECT_NE(form.find("object MemoryKEY: TIntegerField"), std::string::npos);
  EXPECT_EQ(memory.IntfDeleteFieldComponent(u"NoSuchField"), 0);

  // Without a fields editor a designer is attached for the work and detached afterwards.
  TDataSetAttr& customers = *P.DataSet("Form1", "Customers");
  ASSERT_NE(customers.IntfCreateFieldComponent(u"ID"), nullptr);
  EXPECT_EQ(customers.DataSetComponent()->Designer(), nullptr);
  EXPECT_NE(P.Root("Unit1.pas")->FindComponent("CustomersID"), nullptr);
}

// A fields editor whose data set keeps aggregates.
class TAggregateDesigner : public TDSDesigner {
public:
  using TDSDesigner::TDSDesigner;
  bool SupportsAggregates() const override { return true; }
};

TEST_F(DataSetAttr, NewFieldDialog) {
  P.Scan("Unit1.pas");
  TDataSetAttr& memory = *P.DataSet("Form1", "Memory");
  TAggregateDesigner editor(memory.DataSetComponent());
  std::vector<String> kinds;
  auto& script = TDialogScript::Instance();
  // A name that is taken keeps the dialog open; the user then gives another.
  script.AnswerForm([&](TDialogForm& form) {
    kinds = form["FieldKind"].Items;
    form["FieldName"].TypeText(u"TOTAL");
    EXPECT_EQ(form["ComponentName"].Text, u"MemoryTOTAL");
    form["ComponentName"].TypeText(u"Memory");
    form["FieldType"].Text = u"Float";
    form["FieldKind"].Text = u"&Calculated";
    form["OKButton"].Click();
    EXPECT_EQ(form.ModalResult, 0);
    form["ComponentName"].TypeText(u"MemoryTotal");
    form["OKButton"].Click();
  });
  script.AnswerMessage(mrOk);
  memory.IntfCreateNewField();
  EXPECT_EQ(kinds, (std::vector<String>{u"&Data", u"&Calculated", u"&Lookup", u"A&ggregate"}));
  ASSERT_EQ(script.Calls().size(), 2u);
  EXPECT_EQ(script.Calls()[1].Text, u"A component named Memory already exists");
  TComponent* total = P.Root("Unit1.pas")->FindComponent("MemoryTotal");
  ASSERT_NE(total, nullptr);
  EXPECT_TRUE(total->InheritsFrom("TFloatField"));
  EXPECT_EQ(editor.DataEventCount(deFieldListChange), 1);
  auto selection = CreateSelectionList();
  P.Editor("Unit1.pas")->Designer()->GetSelections(selection);
  ASSERT_EQ(selection->Count(), 1);
  EXPECT_EQ(selection->Get(0), total);
  EXPECT_NE(P.SavedForm("Unit1.pas")
                .find("    object MemoryTotal: TFloatField\r\n"
                      "      FieldName = 'TOTAL'\r\n"
                      "      FieldKind = fkCalculated\r\n"
                      "    end\r\n"),
            std::string::npos);

  // Cancelled: nothing made, nothing reported.
  const int count = P.Root("Unit1.pas")->ComponentCount();
  script.AnswerForm([](TDialogForm& form) { form["CancelButton"].Click(); });
  memory.IntfCreateNewField();
  EXPECT_EQ(P.Root("Unit1.pas")->ComponentCount(), count);
  EXPECT_EQ(editor.DataEventCount(deFieldListChange), 1);
  EXPECT_EQ(script.Unanswered(), 0u);
}

// The connection's editor: two verbs, each run logged with the designer it runs in.
class TConnectionEditor : public TComponentEditor {
public:
  TConnectionEditor(TComponent* c, TIntf<IDesigner> d, std::vector<std::string>* log)
      : TComponentEditor(c, std::move(d)), FLog(log) {}
  int GetVerbCount() override { return 2; }
  String GetVerb(int i) override { return i == 0 ? u"Connection Editor..." : u"Connect"; }
  void ExecuteVerb(int i) override {
    FLog->push_back(Component()->Name() + " verb " + std::to_string(i) + " in " +
                    (Designer() ? Designer()->Root()->Name() : std::string("none")));
  }

private:
  std::vector<std::string>* FLog;
};

class TVerbMenu : public IVeskMenu {
public:
  void Clear() override { Lines.push_back("clear"); }
  void AddItem(const String& name, const String& cls, int index) override {
    Lines.push_back(StringToUtf8(name) + "|" + StringToUtf8(cls) + "|" + std::to_string(index));
  }
  void AddSubItem(const String&, const String&, int, int) override { Lines.push_back("sub"); }
  std::vector<std::string> Lines;
};

TEST_F(DataSetAttr, ConnectionVerbsSelectionAndTheForm) {
  static std::vector<std::string> log; // the registration outlives the test
  log.clear();
  RegisterComponentEditor("TMSConnection", [](TComponent* c, const TIntf<IDesigner>& d) {
    return TIntf<IComponentEditor>(new TConnectionEditor(c, d, &log));
  });
  P.Scan("Unit1.pas");
  TDataSetAttr& orders = *P.DataSet("Form1", "Orders");
  TDataSetAttr& remote = *P.DataSet("Form1", "Remote");
  TVerbMenu menu;
  remote.IntfGetConnectionMenu(menu);
  EXPECT_EQ(menu.Lines,
            (std::vector<std::string>{"clear", "Connection Editor...||0", "Connect||1"}));
  TVerbMenu none;
  P.DataSet("Form1", "Customers")->IntfGetConnectionMenu(none);
  EXPECT_EQ(none.Lines, (std::vector<std::string>{"clear"}));
  // The verbs run in the designer of the connection's own form; -1 is the default action.
  P.Editor("Unit1.pas")->Show();
  remote.IntfExecuteConnectionVerb(1);
  orders.IntfExecuteConnectionVerb(-1);
  P.DataSet("Form1", "Customers")->IntfExecuteConnectionVerb(0); // no connection
  EXPECT_EQ(log, (std::vector<std::string>{"Conn1 verb 1 in DataModule1",
                                           "MSConnection1 verb 0 in Form1"}));

  // The connection is selected in the active designer.
  orders.IntfSelectConnection();
  auto selection = CreateSelectionList();
  ActiveDesigner()->GetSelections(selection);
  ASSERT_EQ(selection->Count(), 1);
  EXPECT_EQ(selection->Get(0)->Name(), "MSConnection1");
  // Its form is brought up and the data set selected there.
  P.Editor("Unit2.pas")->Show();
  orders.IntfShowForm();
  EXPECT_EQ(P.Ide->ActiveFormEditor(), P.Editor("Unit1.pas"));
  ActiveDesigner()->GetSelections(selection = CreateSelectionList());
  ASSERT_EQ(selection->Count(), 1);
  EXPECT_EQ(selection->Get(0)->Name(), "Orders");
}

class TPreviewLog : public IVeskDataPreview {
public:
  explicit TPreviewLog(std::vector<std::string>* log) : FLog(log) { FLog->push_back("made"); }
  void SetDataSet(TDataSet* ds) override { FLog->push_back("data set " + ds->Name()); }
  void SetCaption(const String& c) override { FLog->push_back(StringToUtf8(c)); }
  void Show() override { FLog->push_back("show"); }

private:
  std::vector<std::string>* FLog;
};

TEST_F(DataSetAttr, PreviewConnectionAndMasterSource) {
  P.Scan("Unit1.pas");
  std::vector<std::string> log;
  SetDataPreviewFactory([&log] { return std::make_unique<TPreviewLog>(&log); });
  P.DataSet("Form1", "Orders")->IntfPreviewData();
  P.DataSet("Form1", "Orders")->IntfPreviewData();
  P.DataSet("Form1", "MSSQL1")->IntfPreviewData(); // not a data set
  SetDataPreviewFactory({});
  EXPECT_EQ(log, (std::vector<std::string>{"made", "data set Orders", "Data Preview {Form1.Orders}",
                                           "show", "data set Orders", "Data Preview {Form1.Orders}",
                                           "show"}));

  // Another connection: set in the form, the change noted.
  TDataSetAttr& customers = *P.DataSet("Form1", "Customers");
  P.Model.Log.clear();
  customers.SetConnection(u"DataModule1", u"Conn1");
  EXPECT_TRUE(customers.IsSessionChanged());
  EXPECT_EQ(P.Model.Log, (std::vector<std::string>{"session changed"}));
  const std::string form = P.SavedForm("Unit1.pas");
  const size_t at = form.find("  object Customers: TMSQuery\r\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(form.find("    Connection = DataModule1.Conn1\r\n", at),
            form.find("  object Remote: TMSQuery\r\n") - 43) // the last of its properties
      << form;
  // Unknown connections and other families change nothing.
  customers.SetSessionChanged(false);
  customers.SetConnection(u"Form1", u"NoSuchConnection");
  P.DataSet("Form1", "Memory")->SetConnection(u"Form1", u"MSConnection1");
  EXPECT_FALSE(customers.IsSessionChanged());
  EXPECT_FALSE(P.DataSet("Form1", "Memory")->IsSessionChanged());
  EXPECT_EQ(P.Model.Log.size(), 1u);

  P.DataSet("Form1", "Orders")->SetIsMasterSourcePresent(true);
  P.DataSet("Form1", "Orders")->SetIsMasterSourcePresent(true);
  EXPECT_EQ(P.Model.Log.back(), "refresh list Unit1.pas 0");
  EXPECT_EQ(P.Model.Log.size(), 2u);
}

} // namespace
