// The built-in default configuration: the file a first start writes, and what LoadDefault reads.
#include <vector>

#include "orvane/ConfigurationService.h"

namespace lorq {

namespace {

struct TDefaultChoices {
  std::vector<const char16_t*> Classes; // attribute order; the first is the default
  std::vector<const char16_t*> Groups;  // in the order the file lists them
};

// The field groups in file order (largest field-type number first), with their choices.
const std::vector<TDefaultChoices>& DefaultFieldChoices() {
  static const std::vector<TDefaultChoices> table = {
      {{u"TDBMemo", u"TDBRichEdit"}, {u"ftXML", u"ftBFile", u"ftMSXML"}},
      {{u"TDBEdit", u"TDBText"},
       {u"ftNumber",      u"ftTimeStampLTZ", u"ftTimeStampTZ", u"ftIntervalDS", u"ftIntervalYM",
        u"ftOraInterval", u"ftOraTimeStamp", u"ftTimeStamp",   u"ftVariant",    u"ftLargeint",
        u"ftVarBytes",    u"ftBytes",        u"ftDateTime",    u"ftTime",       u"ftDate",
        u"ftBCD",         u"ftCurrency",     u"ftFloat",       u"ftWord",       u"ftUnknown"}},
      {{u"TDBMemo", u"TDBEdit", u"TDBRichEdit"}, {u"ftWideMemo", u"ftFmtMemo", u"ftMemo"}},
      {{u"TDBEdit", u"TDBText", u"TDBMemo", u"TDBRichEdit"},
       {u"ftFixedWideChar", u"ftWideString", u"ftFixedChar"}},
      {{u"TDBText"},
       {u"ftFMTBcd", u"ftInterface", u"ftArray", u"ftTypedBinary", u"ftDBaseOle", u"ftParadoxOle",
        u"ftAutoInc"}},
      {{}, {u"ftGuid", u"ftIDispatch", u"ftDataSet", u"ftReference", u"ftADT"}},
      {{u"TDBMemo", u"TDBImage", u"TDBRichEdit"}, {u"ftOraClob"}},
      {{u"TDBMemo", u"TDBRichEdit", u"TDBImage"}, {u"ftOraBlob"}},
      {{u"TDBMemo"}, {u"ftCursor"}},
      {{u"TDBImage"}, {u"ftGraphic"}},
      {{u"TDBMemo", u"TDBEdit", u"TDBImage", u"TDBRichEdit"}, {u"ftBlob"}},
      {{u"TDBCheckBox", u"TDBRadioGroup"}, {u"ftBoolean"}},
      {{u"TDBEdit", u"TDBText", u"TDBComboBox", u"TDBCheckBox", u"TDBRadioGroup"},
       {u"ftInteger", u"ftSmallint"}},
      {{u"TDBEdit", u"TDBText", u"TDBMemo", u"TDBRichEdit", u"TDBComboBox"}, {u"ftString"}},
  };
  return table;
}

// The groups of the file in their order: the family's types, then the IDE's field types from
// ftOraInterval (41) down to ftUnknown.
std::vector<String> DefaultGroupOrder() {
  std::vector<String> order = {u"ftXML",         u"ftNumber",     u"ftTimeStampLTZ",
                               u"ftTimeStampTZ", u"ftIntervalDS", u"ftIntervalYM",
                               u"ftBFile",       u"ftMSXML"};
  for (int t = 41; t >= 0; --t)
    order.emplace_back(FieldTypeName(t));
  return order;
}

const TDefaultChoices& ChoicesOf(StringView group) {
  for (const TDefaultChoices& c : DefaultFieldChoices())
    for (const char16_t* g : c.Groups)
      if (group == g) return c;
  static const TDefaultChoices none;
  return none;
}

// Attributes named by the class name less its leading T, then the default.
String ChoiceAttributes(const std::vector<const char16_t*>& classes) {
  String s;
  for (const char16_t* c : classes)
    s += u" " + String(c + 1) + u"=\"" + c + u"\"";
  if (!classes.empty()) s += u" DefaultClass=\"" + String(classes.front()) + u"\"";
  return s;
}

String BuildDefault() {
  const String nl = u"\r\n";
  String s = u"<Orvane>" + nl;
  s += u"  <Preferences>" + nl;
  s += u"    <GroupMode>0</GroupMode>" + nl;
  s += u"    <ScanAllForms>False</ScanAllForms>" + nl;
  s += u"  </Preferences>" + nl;
  s += u"  <CustomizeSection>" + nl;
  for (int p = 0; p < kPersonalityCount; ++p) {
    const String name(PersonalityName(static_cast<TPersonality>(p)));
    s += u"    <" + name + u">" + nl;
    s += u"      <DatasetSection" + ChoiceAttributes({u"TDBGrid", u"TQxDBGrid", u"TDBCtrlGrid"}) +
         u" />" + nl;
    s += u"      <FieldSection>" + nl;
    for (const String& g : DefaultGroupOrder()) {
      s += u"        <" + g + u">" + nl;
      s += u"          <CtrlClassNames" + ChoiceAttributes(ChoicesOf(g).Classes) + u" />" + nl;
      s += u"        </" + g + u">" + nl;
    }
    s += u"      </FieldSection>" + nl;
    s += u"    </" + name + u">" + nl;
  }
  s += u"  </CustomizeSection>" + nl;
  s += u"</Orvane>";
  return s;
}

} // namespace

const String& DefaultConfigurationText() {
  static const String text = BuildDefault();
  return text;
}

} // namespace lorq
