// The form-text grammar, the capture of one object and its conversion.
#include "quillet/FormParser.h"

#include <algorithm>

#include "ide/ComponentModel.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// Turns the text of one form object into the text of its replacement in a single parse. The base
// parser walks these rules with backtracking, and the ParseNonTerminal override cuts names, types
// and values out of the input as their rules succeed. Each top-level value goes straight to
// ConvertProperty, which may rename, rewrite or drop it, while nested objects are kept as raw
// text. FNewClassName and FGetPropertyValue must therefore be set before parsing starts. The
// collected lists live in the parser and their counts in the state, which is how backtracking
// undoes them. MakeObject reads the result after a successful parse.
const char16_t* const kGrammar[] = {
    u"<obj_header>-<keyword><*delim><obj_name><empty_delim>:<empty_delim><obj_type>",
    u"<obj_name>-<name>",
    u"<obj_type>-<name>",
    u"<object>-<obj_header><*delim><properties>end<empty_delim>|<obj_header><*delim>end<empty_"
    u"delim>",
    u"<keyword>-object|inherited|inline",
    u"<name>-<*char><char_or_digit_l>",
    u"<char_or_digit_l>-<*chars_or_digits>|",
    u"<properties>-<prop>|<nested_obj>|<prop><properties>|<nested_obj><properties>",
    u"<nested_obj>-<object>",
    u"<prop>-<full_prop_name><empty_delim>=<empty_delim><prop_value><*delim>",
    u"<full_prop_name>-<prop_name>",
    u"<prop_value>-<value>",
    u"<prop_name>-<name>|<name>.<prop_name>",
    u"<empty_delim>-<*delim>|",
    u"<value>-<numeric_date>|<number>|<const>|<string>|<string2>|<strings>|<numbers>|<set>|"
    u"<collection>|<binary>|<name>.<name>",
    u"<sign>-+|-|",
    u"<int>-<sign><*digits>",
    u"<fixed_point>-<int>.<*digits>",
    u"<float>-<fixed_point>e<int>|<int>e<int>",
    u"<number>-<sign><*digits>.<*digits>e<int>|<sign><*digits>e<int>|<sign><*digits>.<*digits>|"
    u"<sign><*digits>",
    u"<numeric_date>-<*digits>d",
    u"<symbols>-<*symbols>|",
    u"<byte>-#<*digits>",
    u"<bytes>-<byte>|<byte><bytes>",
    u"<string>-'<symbols>'|<bytes>|<bytes><string>|'<symbols>'<string>",
    u"<string2>-<string>|<empty_delim><string><empty_delim>+<empty_delim><string2>",
    u"<const>-<name>",
    u"<number_list>-<number>|<number><*delim><number_list>|",
    u"<numbers>-(<empty_delim><number_list><empty_delim>)",
    u"<string_list>-<string2>|<string2><*delim><string_list>|",
    u"<strings>-(<empty_delim><string_list><empty_delim>)",
    u"<set_items>-<name>|<name><empty_delim>,<empty_delim><set_items>",
    u"<set>-[<empty_delim>]|[<empty_delim><set_items><empty_delim>]",
    u"<item_prop>-<prop_name><empty_delim>=<empty_delim><value>",
    u"<item_props>-<item_prop><*delim><item_props>|<item_prop><*delim>|<*delim>",
    u"<col_item>-item<*delim><item_props>end",
    u"<col_items>-<col_item><*delim><col_items>|<col_item>|",
    u"<collection>-\\60<empty_delim><col_items><empty_delim>\\62",
    u"<binary>-{<empty_delim><hex_list><empty_delim>}",
    u"<hex_list>-<*hexs>|<*hexs><*delim><hex_list>|",
};

// The same four characters as the "*delim" terminal in GetTerminalSet; the two have to agree for
// the tail of a nested object to be cut correctly.
bool IsDelim(Char c) {
  return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

// The text between the first and the last character (quotes or brackets).
String Inner(const String& s) {
  // The size test keeps the unsigned subtraction from wrapping on short input.
  return s.size() >= 2 ? s.substr(1, s.size() - 2) : String();
}

std::vector<String> SplitLines(const String& s) {
  // Starts with one line, so an empty value still gives one empty line and a trailing break gives
  // an empty last line.
  std::vector<String> lines(1);
  for (size_t i = 0; i < s.size(); ++i) {
    // Steps onto the line feed so that a CR LF pair counts as one break.
    if (s[i] == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n') ++i;
    if (s[i] == u'\r' || s[i] == u'\n')
      lines.emplace_back();
    else
      lines.back() += s[i];
  }
  return lines;
}

} // namespace

// FCurPos is left alone: ParseString sets it before BeforeParse leads here, and clearing it would
// lose the start position.
void TFormParseState::Reset() {
  FObjKeyWord.clear();
  FName.clear();
  FTypeName.clear();
  FStartPos = 0;
  FCurPropName.clear();
  FPropCount = 0;
}

// The base parser uses this both to save the state before an alternative and to restore it after a
// failure.
void TFormParseState::Assign(const TParseState& source) {
  TParseState::Assign(source);
  const auto& s = static_cast<const TFormParseState&>(source);
  FPropCount = s.FPropCount;
  FStartPos = s.FStartPos;
  FTypeName = s.FTypeName;
  FCurPropName = s.FCurPropName;
  FObjKeyWord = s.FObjKeyWord;
  FName = s.FName;
  FNestedObject = s.FNestedObject;
  FObjectCount = s.FObjectCount;
  FObjectPos = s.FObjectPos;
  // What a failed alternative collected goes with it.
  auto* p = static_cast<TFormParser*>(FParser);
  // Needed because the last property is read twice: "<prop><properties>" takes it, fails at "end",
  // and "<prop>" then takes it again. Without the cut it would be listed twice. On a save the
  // count equals the size and nothing is cut.
  if (p->FProps.size() > static_cast<size_t>(FPropCount))
    p->FProps.resize(static_cast<size_t>(FPropCount));
  if (p->FNestedObjects.size() > static_cast<size_t>(FObjectCount))
    p->FNestedObjects.resize(static_cast<size_t>(FObjectCount));
}

// The factory makes the live state and every snapshot a TFormParseState, which the casts in
// FormState and Assign depend on.
TFormParser::TFormParser()
    : TLL1Parser([](TLL1Parser& p) { return std::make_unique<TFormParseState>(p); }) {
  // The order of alternatives in the table does not matter, since Prepare sorts them before the
  // first parse. After that AddRule asserts, so rules have to be added here.
  for (const char16_t* rule : kGrammar)
    AddRule(rule);
}

void TFormParser::GetTerminalSet(const String& name, TCharSet& set, bool& single) {
  if (name == u"*delim") {
    set.reset();
    for (char c : {'\t', '\n', '\r', ' '})
      set.set(static_cast<size_t>(c));
    // A whole run of blanks and line breaks is taken as one terminal.
    single = false;
    return;
  }
  TLL1Parser::GetTerminalSet(name, set, single);
}

void TFormParser::Clear() {
  FormState().Reset();
  FProps.clear();
  FNestedObjects.clear();
}

void TFormParser::BeforeParse() {
  Clear();
}

void TFormParser::AfterParse(bool& result) {
  // A failed parse leaves no keyword or name, so MakeObject then returns an empty text.
  if (!result) Clear();
}

bool TFormParser::ParseNonTerminal(const String& name) {
  TFormParseState& st = FormState();
  bool captured = name == u"obj_name" || name == u"obj_type" || name == u"full_prop_name" ||
                  name == u"prop_value" || name == u"keyword";
  bool nested = name == u"nested_obj";
  // One slot is enough because no captured rule contains another. If one did, the inner capture
  // would zero FStartPos and the outer one would trip the assert below.
  if (captured) st.FStartPos = st.FCurPos;
  if (nested) {
    // Counts the depth; the start is noted for the outermost nested object only, whose text
    // includes the deeper ones.
    if (st.FNestedObject++ == 0) {
      int pos = st.FCurPos;
      // Moves back over the blanks before the keyword so that the raw text keeps its first line's
      // indentation. Positions count from 1: with the keyword at 12 and blanks at 10 and 11, the
      // start becomes 10.
      while (pos > 1 && InputStr()[static_cast<size_t>(pos) - 2] == u' ')
        --pos;
      st.FObjectPos = pos;
    }
  }
  bool ok = TLL1Parser::ParseNonTerminal(name);
  TFormParseState& after = FormState(); // the same object, possibly reassigned
  if (ok && captured) {
    LORQ_ASSERT(after.FStartPos > 0);
    // The end position is exclusive. In "object Query1: T" the name starts at 8 and parsing stops
    // at 14, giving substr(7, 6), "Query1".
    String capture = InputStr().substr(static_cast<size_t>(after.FStartPos) - 1,
                                       static_cast<size_t>(after.FCurPos - after.FStartPos));
    // Keeps the names, types and properties of nested objects from overwriting or joining those of
    // the outer object.
    bool top = after.FNestedObject == 0;
    if (name == u"obj_name" && top) after.FName = capture;
    if (name == u"obj_type" && top) after.FTypeName = capture;
    if (name == u"full_prop_name") after.FCurPropName = capture;
    // Properties inside a collection do not come here: their rule uses "prop_name" and "value",
    // which are not captured, so they stay part of the collection's text.
    if (name == u"prop_value" && !after.FCurPropName.empty()) {
      if (top) ConvertProperty(after.FCurPropName, capture);
      FormState().FCurPropName.clear();
    }
    if (name == u"keyword" && top) after.FObjKeyWord = capture;
    FormState().FStartPos = 0;
  }
  if (nested) {
    TFormParseState& s = FormState();
    // Done on failure as well, because the base parser's snapshots were taken after the increment
    // and restoring them does not undo it.
    --s.FNestedObject;
    if (ok && s.FNestedObject == 0) {
      // The object rule also consumes the white space after "end"; it is cut off here because
      // MakeObject adds its own line break.
      int end = s.FCurPos - 1; // the last character before the current position
      while (end >= s.FObjectPos && IsDelim(InputStr()[static_cast<size_t>(end) - 1]))
        --end;
      String raw = InputStr().substr(static_cast<size_t>(s.FObjectPos) - 1,
                                     static_cast<size_t>(end - s.FObjectPos + 1));
      // Text already held, letter case aside, is not added a second time.
      bool seen = std::any_of(FNestedObjects.begin(), FNestedObjects.end(),
                              [&](const String& o) { return SameText(o, raw); });
      if (!seen) FNestedObjects.push_back(raw);
      s.FObjectPos = 0;
      ++s.FObjectCount;
    }
  }
  return ok;
}

void TFormParser::AddProp(const String& name, const String& value) {
  FProps.push_back({name, SplitLines(value)});
  // The count must follow at once: the next snapshot copies it and would otherwise cut the new
  // property off again.
  FormState().FPropCount = static_cast<int>(FProps.size());
}

std::vector<std::pair<String, String>> TFormParser::ParamLines(const String& value) {
  std::vector<std::pair<String, String>> out;
  for (const String& line : SplitLines(Inner(value))) {
    // The line holding just the opening parenthesis becomes empty here and is skipped for want of
    // "=".
    String l = Inner(Trim(line));
    // Splits at the first "=", so 'SERVER NAME=a=b' gives the value "a=b".
    size_t eq = l.find(u'=');
    if (eq == String::npos) continue;
    out.emplace_back(l.substr(0, eq), l.substr(eq + 1));
  }
  return out;
}

void TFormParser::ConvertProperty(const String& name, const String& value) {
  const String& type = FormState().FTypeName;
  if (name == u"DatabaseName") {
    // Returning without AddProp is how a property is dropped.
    if (type == u"TDatabase") return;
    if (FGetPropertyValue) {
      // Backtracking can convert the same property more than once, so the lookup may be asked
      // repeatedly for one value. An empty answer leaves the object without a Connection.
      String v = FGetPropertyValue(name, Inner(value));
      if (!v.empty()) AddProp(u"Connection", v);
    }
    return;
  }
  if (name == u"Params.Strings" && type == u"TDatabase") {
    static const std::pair<const char16_t*, const char16_t*> map[] = {
        {u"USER NAME", u"Username"}, {u"PASSWORD", u"Password"}, {u"SERVER NAME", u"Server"}};
    auto lines = ParamLines(value);
    // The output follows the map's order, not the input's. For each key the first line with a
    // value is used, so 'USER NAME=sa' becomes Username = 'sa', and parameters outside the map are
    // dropped.
    for (const auto& [param, prop] : map)
      for (const auto& [k, v] : lines)
        if (k == param && !v.empty()) {
          AddProp(prop, u"'" + v + u"'");
          break;
        }
    return;
  }
  if (name == u"DataSource" && type == u"TQuery") {
    if (!value.empty()) AddProp(u"MasterSource", value);
    return;
  }
  if (name == u"ParamData" && (type == u"TQuery" || type == u"TStoredProc" || type == u"TwwQuery" ||
                               type == u"TwwStoredProc")) {
    if (!value.empty()) AddProp(name, value);
    return;
  }
  if (name == u"IndexDefs") return;
  const TClassInfo* cls = GetClass(StringToUtf8(FNewClassName));
  // For a dotted name the part before the first dot is looked up: "SQL.Strings" passes if the
  // class has "SQL".
  String head = name.substr(0, name.find(u'.'));
  // An unknown class lets everything through. Left and Top pass regardless, since forms store the
  // designer position of a non-visual component under these names without its being a published
  // property.
  if (!cls || cls->FindProperty(StringToUtf8(head)) || name == u"Left" || name == u"Top")
    AddProp(name, value);
}

// Cases handled here call AddProp directly and so skip the base class's check against the new
// class; what matches none of them falls through to the base.
void TMSFormParser::ConvertProperty(const String& name, const String& value) {
  const String& type = FormState().FTypeName;
  // A value missing from the map adds nothing, so the property is dropped. TransIsolation =
  // tiDirtyRead becomes IsolationLevel = ilReadUnCommitted.
  auto mapped = [&](std::initializer_list<std::pair<const char16_t*, const char16_t*>> map) {
    for (const auto& [from, to] : map)
      if (value == from) {
        AddProp(name == u"TransIsolation" ? u"IsolationLevel" : name, to);
        return;
      }
  };
  if (name == u"Params.Strings" && type == u"TDatabase") {
    for (const auto& [k, v] : ParamLines(value))
      if (k == u"DATABASE NAME") {
        if (!v.empty()) AddProp(u"Database", u"'" + v + u"'");
        break;
      }
    // The base still has to run for the user name, password and server held in the same value.
    TFormParser::ConvertProperty(name, value);
  } else if (name == u"TransIsolation" && type == u"TDatabase") {
    mapped({{u"tiDirtyRead", u"ilReadUnCommitted"},
            {u"tiReadCommitted", u"ilReadCommitted"},
            {u"tiRepeatableRead", u"ilRepeatableRead"}});
  } else if (name == u"IsolationLevel" && type == u"TADOConnection") {
    mapped({{u"ilBrowse", u"ilReadUnCommitted"},
            {u"ilCursorStability", u"ilReadCommitted"},
            {u"ilSerializable", u"ilIsolated"}});
  } else if (name == u"ConnectionString" && type == u"TADOConnection") {
    AddProp(u"ConnectString", value);
  } else if (name == u"DefaultDatabase" && type == u"TADOConnection") {
    AddProp(u"Database", value);
  } else if (name == u"CommandText" && (type == u"TADOCommand" || type == u"TADODataSet")) {
    // The parentheses turn a single string into a string list: 'select 1' becomes ('select 1').
    AddProp(u"SQL.Strings", u"(" + value + u")");
  } else if (name == u"ProcedureName" && type == u"TADOStoredProc") {
    AddProp(u"StoredProcName", value);
  } else if (name == u"DataSource" &&
             (type == u"TADOQuery" || type == u"TADODataSet" || type == u"TADOStoredProc")) {
    AddProp(u"MasterSource", value);
  } else if (name == u"IndexFieldNames" && type == u"TTable") {
    AddProp(u"DetailFields", value);
  } else {
    TFormParser::ConvertProperty(name, value);
  }
}

String TFormParser::MakeObject(int level) const {
  // The const_cast is there because State() is called on a non-const parser; nothing is changed.
  const auto& st = static_cast<const TFormParseState&>(const_cast<TFormParser*>(this)->State());
  if (st.FObjKeyWord.empty() || st.FName.empty()) return {};
  String indent(static_cast<size_t>(level) * 2, u' ');
  String out = indent + st.FObjKeyWord + u" " + st.FName + u": " +
               (FNewClassName.empty() ? st.FTypeName : FNewClassName) + u"\r\n";
  for (const auto& p : FProps) {
    // The first line of a value follows the equals sign. Later lines get four blanks beyond the
    // object's indent, on top of the blanks they brought along.
    out += indent + u"  " + p.Name + u" = " + (p.Lines.empty() ? String() : p.Lines[0]) + u"\r\n";
    for (size_t i = 1; i < p.Lines.size(); ++i)
      out += indent + u"    " + p.Lines[i] + u"\r\n";
  }
  // Nested objects come after all properties and keep the indentation of their source, so level
  // does not affect them.
  for (const auto& n : FNestedObjects)
    out += n + u"\r\n";
  out += indent + u"end\r\n";
  return out;
}

} // namespace lorq
