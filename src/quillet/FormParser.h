#pragma once
// TFormParser: the grammar parser loaded with the grammar of the IDE's text forms. Given the text
// of one object from its keyword, it collects the object's keyword, name, type, top-level
// properties and nested objects, converts each property for the new class, and MakeObject
// writes the object anew. TMSFormParser adds the conversions for the SQL Server components.
#include <functional>
#include <string>
#include <vector>

#include "quillet/GrammarParser.h"

namespace lorq {

// The replacer's lookup of a property value (a database alias) for the new object.
using TGetPropertyValue = std::function<String(const String& name, const String& value)>;

class TFormParser;

class TFormParseState : public TParseState {
public:
  using TParseState::TParseState;
  void Assign(const TParseState& source) override;
  void Reset();

  int FPropCount = 0;
  int FStartPos = 0;
  String FTypeName, FCurPropName, FObjKeyWord, FName;
  int FNestedObject = 0;
  int FObjectCount = 0;
  int FObjectPos = 0;
};

struct TFormProp {
  String Name;
  std::vector<String> Lines; // the value's lines as they stood
};

class TFormParser : public TLL1Parser {
public:
  TFormParser();
  ~TFormParser() override = default;

  String FNewClassName;
  TGetPropertyValue FGetPropertyValue;

  // The object written anew, indented by two blanks per level; empty when no keyword or name
  // was captured.
  String MakeObject(int level) const;

  const std::vector<TFormProp>& Props() const { return FProps; }
  const std::vector<String>& NestedObjects() const { return FNestedObjects; }
  TFormParseState& FormState() { return static_cast<TFormParseState&>(State()); }

protected:
  void GetTerminalSet(const String& name, TCharSet& set, bool& single) override;
  bool ParseNonTerminal(const String& name) override;
  void BeforeParse() override;
  void AfterParse(bool& result) override;
  virtual void ConvertProperty(const String& name, const String& value);

  // Appends a converted property and counts it.
  void AddProp(const String& name, const String& value);
  // The name=value lines of a "Params.Strings" value (parentheses and quotes taken off).
  static std::vector<std::pair<String, String>> ParamLines(const String& value);

private:
  friend class TFormParseState;
  void Clear();

  std::vector<String> FNestedObjects;
  std::vector<TFormProp> FProps;
};

class TMSFormParser : public TFormParser {
protected:
  void ConvertProperty(const String& name, const String& value) override;
};

} // namespace lorq
