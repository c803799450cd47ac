// The text form layout: writer in the IDE's layout and a tolerant reader.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ide/FormFiles.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// Longest run of string characters on one line before a "' +" continuation.
constexpr size_t kStringChunk = 64;
// Bytes of binary data per hexadecimal line.
constexpr size_t kBinaryLine = 32;

// Bytes from 0x80 up count as letters, so a UTF-8 name passes without being decoded. The writer
// checks names and TextReader splits symbols with this same test, which keeps the two in step.
bool IsIdentStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool IsIdentChar(unsigned char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9');
}

// A name the text reader reads back as the same name: identifiers joined by dots.
bool IsDottedName(std::string_view s) {
  if (s.empty()) return false;
  // start is true while the next byte must open a part. "Font.Size" passes; ".A" and "A..B" fail
  // in the loop, and "A." fails at the end because start is still true.
  bool start = true;
  for (unsigned char c : s) {
    if (c == '.') {
      if (start) return false;
      start = true;
    } else if (start ? IsIdentStart(c) : IsIdentChar(c)) {
      start = false;
    } else {
      return false;
    }
  }
  return !start;
}

bool IsName(std::string_view s) {
  return IsDottedName(s) && s.find('.') == std::string::npos;
}

// Stops a name that the reader would split or reject, such as one with a blank, before it gets
// into the text. Pass dotted only for names that the reader takes with DottedSymbol; those it
// takes with Symbol must be a single identifier.
void CheckName(std::string_view s, bool dotted, const char* what) {
  if (!(dotted ? IsDottedName(s) : IsName(s)))
    throw EFormFileError(Format(u"%s \"%s\" cannot be written as text", what, std::string(s)));
}

// A dotted name whose first part is one of words: the reader takes that part as the word (a
// keyword or a value of its own) and the rest no longer reads.
void CheckFirstPart(std::string_view s, std::initializer_list<const char*> words,
                    const char* what) {
  // Without a dot, find gives npos and the whole name is the head. SameText is also what IsSymbol
  // uses, so writer and reader agree on what counts as a keyword.
  String head = AsciiToString(s.substr(0, s.find('.')));
  for (const char* word : words)
    if (SameText(head, AsciiToString(word)))
      throw EFormFileError(Format(u"%s \"%s\" cannot be written as text", what, std::string(s)));
}

// Shortest text that reads back as the same value, always with a "." or an exponent so that it
// stays a float.
template <class F> std::string FloatText(F v) {
  // to_chars would give "inf" or "nan" here, which the lexer takes for identifiers.
  if (!std::isfinite(v)) throw EFormFileError(u"A non-finite float cannot be written as text");
  char buf[64];
  // Without a format argument to_chars picks the shorter of fixed and exponent notation and
  // ignores the locale, so the decimal sign is a point.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  bool hasPoint = false;
  for (char& c : s) {
    if (c == 'e') c = 'E';
    if (c == '.' || c == 'E') hasPoint = true;
  }
  // 5.0 arrives as "5", which would be read as an integer, and leaves as "5.0". 1e20 arrives as
  // "1e+20" and already counts as a float.
  if (!hasPoint) s += ".0";
  return s;
}

// The value is an integer count of ten-thousandths: -12500 has the magnitude 12500, splits into 1
// and "2500", and becomes "-1.25c". At least one decimal stays, so 10000 gives "1.0c".
std::string CurrencyText(int64_t scaled) {
  bool neg = scaled < 0;
  // Negating as unsigned also covers INT64_MIN, whose magnitude 2^63 does not fit int64_t.
  uint64_t m = neg ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string frac = std::to_string(m % 10000);
  // Padding must come before the trailing zeros are dropped. 10500 leaves "500", padded to "0500"
  // and cut to "05", which gives "1.05c"; the other order would give "1.0005c".
  frac.insert(0, 4 - frac.size(), '0');
  while (frac.size() > 1 && frac.back() == '0')
    frac.pop_back();
  return (neg ? "-" : "") + std::to_string(m / 10000) + "." + frac + "c";
}

// One string value cut into the pieces of its lines. Units are bytes of an 8-bit string (raw
// bytes from 128 up are the ANSI code page's and stay as they are) or UTF-16 code units of a
// wide string (everything outside printable ASCII becomes #nnn, so that it reads back wide).
template <class Unit>
std::vector<std::string> StringPieces(const std::basic_string<Unit>& s, bool wide) {
  std::vector<std::string> pieces;
  std::string cur;
  bool quoted = false;
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Without the unsigned cast a byte such as 0xC3 could be negative and widen to a huge number
    // instead of 195.
    uint32_t u = static_cast<std::make_unsigned_t<Unit>>(s[i]);
    // Never cut an 8-bit string inside a UTF-8 sequence.
    bool continuation = !wide && (u & 0xC0) == 0x80;
    // The cut waits until another unit follows, so 64 plain characters stay in one piece and 65
    // give pieces of 64 and 1. An open quote is closed first because each piece must be a complete
    // literal.
    if (count >= kStringChunk && !continuation) {
      if (quoted) cur += '\'';
      pieces.push_back(std::move(cur));
      cur.clear();
      quoted = false;
      count = 0;
    }
    bool plain = u >= 32 && (wide ? u < 127 : u != 127);
    if (plain) {
      if (!quoted) cur += '\'';
      quoted = true;
      if (u == '\'') cur += '\'';
      cur += static_cast<char>(u);
    } else {
      if (quoted) cur += '\'';
      quoted = false;
      // Codes stand directly beside quoted runs: a, carriage return, b becomes 'a'#13'b'. In an
      // 8-bit string only bytes below 32 and 127 get here, so no code reaches 128 and the reader
      // does not turn the value wide.
      cur += '#' + std::to_string(u);
    }
    ++count;
  }
  if (quoted) cur += '\'';
  // Only an empty string leaves cur empty, since a cut is followed at once by the unit that caused
  // it. A value must still be written for it.
  if (cur.empty()) cur = "''";
  pieces.push_back(std::move(cur));
  return pieces;
}

// Builds the text by one recursive walk that appends to Out. Object calls Property, Property calls
// Value, and Value calls itself for list elements and Property for collection items. Value leaves
// its last line open so that the caller can add a closing bracket or the line end. An exception
// leaves Out with a partial form, so use it only after Object has returned.
class TextWriter {
public:
  std::string Out;

  void Line(int indent, std::string_view s) {
    Out.append(static_cast<size_t>(indent), ' ');
    Out.append(s);
    Out += "\r\n";
  }

  // Properties go before children because the reader, once it has met the first child, accepts
  // only further objects or "end".
  void Object(const TFormObject& o, int indent, int depth) {
    if (depth >= kMaxFormDepth) throw EFormFileError(u"Form nested too deep");
    CheckName(o.ClassName, false, "Class name");
    if (!o.Name.empty()) CheckName(o.Name, false, "Component name");
    // The header has room for one keyword, so ffInherited wins over ffInline when both are set.
    std::string head = (o.Flags & ffInherited) ? "inherited "
                       : (o.Flags & ffInline)  ? "inline "
                                               : "object ";
    if (!o.Name.empty()) head += o.Name + ": ";
    head += o.ClassName;
    if (o.Flags & ffChildPos) head += " [" + std::to_string(o.ChildPos) + "]";
    Line(indent, head);
    for (const auto& p : o.Properties)
      Property(p, indent + 2, depth + 1);
    for (const auto& c : o.Children)
      Object(c, indent + 2, depth + 1);
    Line(indent, "end");
  }

  // The blank after "=" is left to Value, since a long string breaks the line there instead of
  // going on.
  void Property(const TFormProperty& p, int indent, int depth) {
    CheckName(p.Name, true, "Property name");
    CheckFirstPart(p.Name, {"object", "inherited", "inline", "end"}, "Property name");
    Out.append(static_cast<size_t>(indent), ' ');
    Out += p.Name + " =";
    Value(p.Value, indent, depth, true);
    Out += "\r\n";
  }

  // Writes a value that starts on the current line (after "Name =" when afterEquals) and leaves
  // the line open.
  void Value(const TFormValue& v, int indent, int depth, bool afterEquals) {
    if (depth >= kMaxFormDepth) throw EFormFileError(u"Form nested too deep");
    // A list element starts on a line that is already indented, so it needs no blank before it.
    const char* sep = afterEquals ? " " : "";
    switch (v.Kind) {
    case TValueType::vaNull:
      Out += sep + std::string("null");
      break;
    case TValueType::vaNil:
      Out += sep + std::string("nil");
      break;
    case TValueType::vaTrue:
      Out += sep + std::string("True");
      break;
    case TValueType::vaFalse:
      Out += sep + std::string("False");
      break;
    // The width is not written. On reading, the number alone goes to TFormValue::Integer.
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
    case TValueType::vaInt64:
      Out += sep + std::to_string(v.Int);
      break;
    case TValueType::vaQWord:
      // Int holds the bits of the unsigned value: 2^64 - 1 is stored as -1 and needs the cast to
      // print as 18446744073709551615.
      Out += sep + std::to_string(static_cast<uint64_t>(v.Int));
      break;
    case TValueType::vaExtended:
      Out += sep + FloatText(v.Float);
      break;
    case TValueType::vaSingle:
      // Narrowing before the conversion gives the shortest text for a float: the single nearest
      // 0.1 becomes "0.1s", not the many digits it would need as an extended number.
      Out += sep + FloatText(static_cast<float>(v.Float)) + "s";
      break;
    case TValueType::vaDate:
      Out += sep + FloatText(static_cast<double>(v.Float)) + "d";
      break;
    case TValueType::vaCurrency:
      Out += sep + CurrencyText(v.Int);
      break;
    case TValueType::vaIdent:
      CheckName(v.Text, true, "Identifier");
      CheckFirstPart(v.Text, {"True", "False", "nil", "null"}, "Identifier");
      Out += sep + v.Text;
      break;
    case TValueType::vaString:
    case TValueType::vaLString:
      Strings(StringPieces(v.Text, false), indent, afterEquals);
      break;
    case TValueType::vaUTF8String:
      // Going through UTF-16 turns everything outside ASCII into codes. Such a string is read back
      // as vaWString, an all-ASCII one as an 8-bit kind.
      Strings(StringPieces(Utf8ToString(v.Text), true), indent, afterEquals);
      break;
    case TValueType::vaWString:
    case TValueType::vaUString:
      Strings(StringPieces(v.Wide, true), indent, afterEquals);
      break;
    case TValueType::vaSet: {
      Out += sep + std::string("[");
      for (size_t i = 0; i < v.Set.size(); ++i) {
        CheckName(v.Set[i], false, "Set element");
        if (i) Out += ", ";
        Out += v.Set[i];
      }
      Out += "]";
      break;
    }
    case TValueType::vaList:
      Out += sep + std::string("(");
      for (const auto& e : v.List) {
        // The reader refuses null in a list as well, so the text could not be loaded again.
        if (e.Kind == TValueType::vaNull) throw EFormFileError(u"Null value inside a list");
        Out += "\r\n";
        Out.append(static_cast<size_t>(indent + 2), ' ');
        // Elements are set apart by line breaks alone, with no commas. A long string among them
        // stays one element because its pieces are joined by "+".
        Value(e, indent + 2, depth + 1, false);
      }
      Out += ")";
      break;
    case TValueType::vaCollection:
      Out += sep + std::string("<");
      for (const auto& item : v.Items) {
        Out += "\r\n";
        Line(indent + 2, "item");
        // The item counts as a nesting level of its own, hence depth + 2 for its properties; the
        // reader counts the same way.
        for (const auto& p : item)
          Property(p, indent + 4, depth + 2);
        Out.append(static_cast<size_t>(indent + 2), ' ');
        Out += "end";
      }
      Out += ">";
      break;
    case TValueType::vaBinary: {
      Out += sep + std::string("{");
      static const char hex[] = "0123456789ABCDEF";
      for (size_t i = 0; i < v.Binary.size(); ++i) {
        // A new line starts before bytes 0, 32, 64 and so on, so empty data gives "{}" on the
        // property's line.
        if (i % kBinaryLine == 0) {
          Out += "\r\n";
          Out.append(static_cast<size_t>(indent + 2), ' ');
        }
        Out += hex[v.Binary[i] >> 4];
        Out += hex[v.Binary[i] & 15];
      }
      Out += "}";
      break;
    }
    default:
      throw EFormFileError(u"Unknown value type");
    }
  }

  // A long string goes on lines of its own below the property, joined by " +"; in a list the
  // first piece stays on the item's line.
  void Strings(const std::vector<std::string>& pieces, int indent, bool afterEquals) {
    if (pieces.size() == 1) {
      Out += (afterEquals ? " " : "") + pieces[0];
      return;
    }
    // Below a property the pieces are set in by two columns. In a list, indent is already the
    // column of the first piece, so the others line up with it.
    int at = afterEquals ? indent + 2 : indent;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i || afterEquals) {
        Out += i ? " +\r\n" : " \r\n";
        Out.append(static_cast<size_t>(at), ' ');
      }
      Out += pieces[i];
    }
  }
};

// ---- reader ----

enum class Tok { End, Symbol, Integer, Float, String, Char, Binary };

// The way a unit was written has to survive until the whole value is known: a quoted byte 200 is
// part of 8-bit or UTF-8 text, while #200 is a UTF-16 unit and makes the value wide.
struct StringPart {
  bool Code; // #nnn
  uint32_t Unit;
};

// A recursive descent parser with one token of lookahead. Next() skips blanks and fills FTok and
// the field that belongs to the token's kind; the parse methods test that token, take its data and
// call Next() again. Each parse method therefore starts on its own first token and leaves the
// reader on the first token after it. Errors end the parse by exception through Fail.
class TextReader {
public:
  // The text is viewed, not copied, so it must outlive the reader. The closing Next() loads the
  // first token, which Root needs in place.
  explicit TextReader(std::string_view text) : FText(text) {
    if (FText.size() >= 3 && std::memcmp(FText.data(), "\xEF\xBB\xBF", 3) == 0) FPos = 3;
    Next();
  }

  TFormObject Root() {
    TFormObject o = Object(0);
    if (FTok != Tok::End) Fail("text after the final end");
    return o;
  }

private:
  // Names the line where the current token began, so an error deep in a binary block points to its
  // opening brace.
  [[noreturn]] void Fail(const char* what) const {
    throw EFormFileError(Format(u"Line %d: %s", FTokLine, what));
  }

  // Keywords are ordinary symbols to the lexer and gain their meaning only where a parse method
  // asks. A property may thus be called "item".
  bool IsSymbol(const char* word) const {
    return FTok == Tok::Symbol && SameText(AsciiToString(FValue), AsciiToString(word));
  }
  bool IsChar(char c) const { return FTok == Tok::Char && FValue[0] == c; }
  void Expect(char c) {
    if (!IsChar(c)) {
      char msg[] = "'?' expected";
      msg[1] = c;
      Fail(msg);
    }
    Next();
  }
  std::string Symbol(const char* what) {
    if (FTok != Tok::Symbol) Fail(what);
    // The copy must precede Next(), which clears FValue.
    std::string s = FValue;
    Next();
    return s;
  }
  // The lexer delivers "Font.Size" as symbol, dot, symbol. Blanks around the dot are skipped, so
  // "Font . Size" gives the same name.
  std::string DottedSymbol(const char* what) {
    std::string s = Symbol(what);
    while (IsChar('.')) {
      Next();
      s += "." + Symbol(what);
    }
    return s;
  }
  void Deeper(int depth) const {
    if (depth >= kMaxFormDepth) Fail("nesting too deep");
  }

  bool AtObject() const {
    return IsSymbol("object") || IsSymbol("inherited") || IsSymbol("inline");
  }

  TFormObject Object(int depth) {
    Deeper(depth);
    TFormObject o;
    if (IsSymbol("inherited"))
      o.Flags = ffInherited;
    else if (IsSymbol("inline"))
      o.Flags = ffInline;
    else if (!IsSymbol("object"))
      Fail("object, inherited or inline expected");
    Next();
    o.ClassName = Symbol("class name expected");
    if (IsChar(':')) {
      Next();
      // The first symbol is taken for the class until a colon shows otherwise: "object Form1:
      // TForm1" first puts "Form1" in ClassName, then moves it to Name. "object TForm1" leaves
      // Name empty.
      o.Name = std::move(o.ClassName);
      o.ClassName = Symbol("class name expected");
    }
    if (IsChar('[')) {
      Next();
      if (FTok != Tok::Integer || FInt < INT32_MIN || FInt > INT32_MAX)
        Fail("child position expected");
      o.ChildPos = static_cast<int32_t>(FInt);
      // The flag records that a position was given, which keeps "[0]" distinct from no brackets at
      // all.
      o.Flags |= ffChildPos;
      Next();
      Expect(']');
    }
    // Neither loop can hang when "end" is missing: at the end of input Property fails for want of
    // a name, and Object for want of a keyword.
    while (!IsSymbol("end") && !AtObject())
      o.Properties.push_back(Property(depth + 1));
    while (!IsSymbol("end"))
      o.Children.push_back(Object(depth + 1));
    Next();
    return o;
  }

  TFormProperty Property(int depth) {
    TFormProperty p;
    p.Name = DottedSymbol("property name expected");
    Expect('=');
    p.Value = Value(depth);
    return p;
  }

  TFormValue Value(int depth) {
    Deeper(depth);
    TFormValue v;
    switch (FTok) {
    case Tok::Integer:
      // FIsQWord is set for numbers above INT64_MAX, whose bits FInt then holds; smaller ones take
      // the signed path.
      if (FIsQWord) {
        v.Kind = TValueType::vaQWord;
        v.Int = FInt;
      } else {
        v = TFormValue::Integer(FInt);
      }
      Next();
      return v;
    case Tok::Float:
      v.Kind = FFloatKind;
      // A currency travels in FInt as ten-thousandths, the other float kinds in FFloat.
      if (FFloatKind == TValueType::vaCurrency)
        v.Int = FInt;
      else
        v.Float = FFloat;
      Next();
      return v;
    case Tok::String:
      return StringValue();
    case Tok::Symbol: {
      if (IsSymbol("True"))
        v.Kind = TValueType::vaTrue;
      else if (IsSymbol("False"))
        v.Kind = TValueType::vaFalse;
      else if (IsSymbol("nil"))
        v.Kind = TValueType::vaNil;
      else if (IsSymbol("null"))
        v.Kind = TValueType::vaNull;
      else
        return TFormValue::Ident(DottedSymbol("identifier expected"));
      Next();
      return v;
    }
    case Tok::Binary:
      v.Kind = TValueType::vaBinary;
      // Taken before Next(), because a binary block that follows in a list would refill FBinary.
      v.Binary = std::move(FBinary);
      Next();
      return v;
    case Tok::Char:
      break;
    default:
      Fail("value expected");
    }
    if (IsChar('[')) {
      v.Kind = TValueType::vaSet;
      Next();
      if (!IsChar(']')) {
        // "[]" never enters the loop. After a comma another name is required, so "[a,]" fails.
        for (;;) {
          v.Set.push_back(Symbol("set element expected"));
          if (IsChar(']')) break;
          Expect(',');
        }
      }
      Next();
    } else if (IsChar('(')) {
      v.Kind = TValueType::vaList;
      Next();
      while (!IsChar(')')) {
        TFormValue e = Value(depth + 1);
        if (e.Kind == TValueType::vaNull) Fail("null inside a list");
        v.List.push_back(std::move(e));
      }
      Next();
    } else if (IsChar('<')) {
      v.Kind = TValueType::vaCollection;
      Next();
      while (!IsChar('>')) {
        if (!IsSymbol("item")) Fail("item expected");
        Next();
        Deeper(depth + 1);
        std::vector<TFormProperty> item;
        while (!IsSymbol("end"))
          item.push_back(Property(depth + 2));
        Next();
        v.Items.push_back(std::move(item));
      }
      Next();
    } else {
      Fail("value expected");
    }
    return v;
  }

  // Pieces joined by "+"; wide as soon as one #nnn is beyond ASCII.
  TFormValue StringValue() {
    // Taken before Next(), since a string token right after this one would overwrite FParts.
    std::vector<StringPart> parts = std::move(FParts);
    Next();
    while (IsChar('+')) {
      Next();
      if (FTok != Tok::String) Fail("string expected after +");
      parts.insert(parts.end(), FParts.begin(), FParts.end());
      Next();
    }
    bool wide = false;
    for (const auto& p : parts)
      wide = wide || (p.Code && p.Unit >= 128);
    TFormValue v;
    if (wide) {
      v.Kind = TValueType::vaWString;
      std::string raw;
      // Quoted bytes are collected and converted together because one UTF-8 sequence can span
      // several of them, and flushed before each code to keep the order. Codes are added as single
      // UTF-16 units, so the surrogates #55357#56832 form one character.
      auto flush = [&] {
        v.Wide += Utf8ToString(raw);
        raw.clear();
      };
      for (const auto& p : parts) {
        if (p.Code) {
          flush();
          v.Wide += static_cast<Char>(p.Unit);
        } else {
          raw += static_cast<char>(p.Unit);
        }
      }
      flush();
    } else {
      for (const auto& p : parts)
        v.Text += static_cast<char>(p.Unit);
      // 255 bytes still give vaString, 256 give vaLString.
      v.Kind = v.Text.size() <= 255 ? TValueType::vaString : TValueType::vaLString;
    }
    return v;
  }

  // ---- lexer ----
  bool AtEnd() const { return FPos >= FText.size(); }
  unsigned char Cur() const { return static_cast<unsigned char>(FText[FPos]); }

  void Next() {
    while (!AtEnd() && (Cur() == ' ' || Cur() == '\t' || Cur() == '\r' || Cur() == '\n')) {
      if (Cur() == '\n') ++FLine;
      ++FPos;
    }
    // Set only after the blanks are skipped, so that it is the line of the token and not of the
    // one before.
    FTokLine = FLine;
    FValue.clear();
    if (AtEnd()) {
      FTok = Tok::End;
      return;
    }
    unsigned char c = Cur();
    if (IsIdentStart(c)) {
      size_t b = FPos;
      while (!AtEnd() && IsIdentChar(Cur()))
        ++FPos;
      FValue.assign(FText.substr(b, FPos - b));
      FTok = Tok::Symbol;
    } else if ((c >= '0' && c <= '9') || ((c == '-' || c == '+') && FPos + 1 < FText.size() &&
                                          FText[FPos + 1] >= '0' && FText[FPos + 1] <= '9')) {
      // A sign belongs to the number only if a digit follows directly. Otherwise it becomes a Char
      // token, which is how StringValue sees its joining "+".
      Number();
    } else if (c == '\'' || c == '#') {
      String();
    } else if (c == '{') {
      Hex();
    } else {
      FValue.assign(1, static_cast<char>(c));
      ++FPos;
      FTok = Tok::Char;
    }
  }

  // Finds the extent of the number first and converts it afterwards. A point, an exponent or a
  // kind letter makes it a float, so "5" is an integer but "5d" a date.
  void Number() {
    size_t b = FPos;
    if (Cur() == '-' || Cur() == '+') ++FPos;
    auto digits = [&] {
      size_t s = FPos;
      while (!AtEnd() && Cur() >= '0' && Cur() <= '9')
        ++FPos;
      return FPos > s;
    };
    digits();
    bool isFloat = false;
    if (!AtEnd() && Cur() == '.') {
      ++FPos;
      if (!digits()) Fail("digits expected after the decimal point");
      isFloat = true;
    }
    if (!AtEnd() && (Cur() == 'e' || Cur() == 'E')) {
      ++FPos;
      if (!AtEnd() && (Cur() == '+' || Cur() == '-')) ++FPos;
      if (!digits()) Fail("digits expected in the exponent");
      isFloat = true;
    }
    std::string_view num = FText.substr(b, FPos - b);
    FFloatKind = TValueType::vaExtended;
    if (!AtEnd() && (Cur() == 's' || Cur() == 'c' || Cur() == 'd' || Cur() == 'S' || Cur() == 'C' ||
                     Cur() == 'D')) {
      // Setting bit 0x20 turns the upper-case ASCII letter into the lower-case one, so "1.5S" and
      // "1.5s" are the same.
      char k = static_cast<char>(Cur() | 0x20);
      FFloatKind = k == 's'   ? TValueType::vaSingle
                   : k == 'c' ? TValueType::vaCurrency
                              : TValueType::vaDate;
      ++FPos;
      isFloat = true;
    }
    // Keeps "12ab" from being read as the number 12 followed by a symbol.
    if (!AtEnd() && IsIdentChar(Cur())) Fail("invalid number");
    // from_chars takes no leading plus sign, and strtold_l needs the terminating zero that the
    // copy provides.
    std::string s(num[0] == '+' ? num.substr(1) : num);
    if (!isFloat) {
      FTok = Tok::Integer;
      FIsQWord = false;
      auto r = std::from_chars(s.data(), s.data() + s.size(), FInt);
      // A positive number beyond int64_t gets a second try as unsigned: 9223372036854775808
      // succeeds here. A negative one keeps its range error and fails below.
      if (r.ec == std::errc::result_out_of_range && s[0] != '-') {
        uint64_t u = 0;
        r = std::from_chars(s.data(), s.data() + s.size(), u);
        FInt = static_cast<int64_t>(u);
        FIsQWord = true;
      }
      if (r.ec != std::errc() || r.ptr != s.data() + s.size()) Fail("integer out of range");
      return;
    }
    FTok = Tok::Float;
    // Plain decimals are scaled exactly by Currency. With an exponent the value goes through long
    // double instead and is scaled at the end.
    if (FFloatKind == TValueType::vaCurrency && s.find_first_of("eE") == std::string::npos) {
      Currency(s);
      return;
    }
    // strtold in the C locale: unlike from_chars it takes the subnormal values that the writer
    // gives for the smallest extended numbers.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    long double f = strtold_l(s.c_str(), &end, c);
    if (end != s.data() + s.size() || !std::isfinite(f)) Fail("float out of range");
    FFloat = f;
    if (FFloatKind == TValueType::vaSingle) FFloat = static_cast<float>(f);
    if (FFloatKind == TValueType::vaDate) FFloat = static_cast<double>(f);
    if (FFloatKind == TValueType::vaCurrency) {
      long double scaled = std::nearbyint(f * 10000.0L);
      // The upper bound is exclusive because 2^63 does not fit int64_t, while -2^63 does. The
      // check has to precede the cast, which is undefined out of range.
      if (!(scaled >= -9.2233720368547758e18L && scaled < 9.2233720368547758e18L))
        Fail("currency out of range");
      FInt = static_cast<int64_t>(scaled);
    }
  }

  // A decimal currency text scaled by 10000 without float rounding; further digits round half
  // away from zero.
  void Currency(const std::string& s) {
    bool neg = s[0] == '-';
    size_t i = neg ? 1 : 0;
    unsigned __int128 m = 0;
    // frac is -1 before the point and then counts decimals. For "1.23455" m collects 12345, the
    // fifth decimal sets roundUp, and the result is 12346; later decimals change nothing.
    int frac = -1;
    bool roundUp = false;
    for (; i < s.size(); ++i) {
      if (s[i] == '.') {
        frac = 0;
        continue;
      }
      if (frac >= 4) {
        if (frac == 4) roundUp = s[i] >= '5';
        ++frac;
        continue;
      }
      m = m * 10 + static_cast<unsigned>(s[i] - '0');
      // Checked at each digit that is taken, so m cannot overflow however long the text is, and
      // the later factor of at most 10000 still fits 128 bits.
      if (m > (static_cast<unsigned __int128>(1) << 64)) Fail("currency out of range");
      if (frac >= 0) ++frac;
    }
    // Makes up for missing decimals: "1.5" has one, so 15 is multiplied three times to 15000, and
    // a number without a point gets all four factors.
    for (int k = frac < 0 ? 0 : std::min(frac, 4); k < 4; ++k)
      m *= 10;
    if (roundUp) ++m;
    // The negative side reaches one further, to 2^63, and the unsigned negation below handles that
    // magnitude too.
    unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (neg ? 1 : 0);
    if (m > limit) Fail("currency out of range");
    FInt = neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(m)) : static_cast<int64_t>(m);
  }

  // Quoted runs and codes that touch form one token: 'a'#13'b' gives three parts. Joining across
  // "+" is left to StringValue.
  void String() {
    FParts.clear();
    FTok = Tok::String;
    for (;;) {
      if (!AtEnd() && Cur() == '\'') {
        ++FPos;
        for (;;) {
          if (AtEnd() || Cur() == '\n' || Cur() == '\r') Fail("unterminated string");
          if (Cur() == '\'') {
            // A doubled quote stands for one quote and does not end the run, so '''' is a string
            // of a single quote.
            if (FPos + 1 < FText.size() && FText[FPos + 1] == '\'') {
              FParts.push_back({false, '\''});
              FPos += 2;
              continue;
            }
            ++FPos;
            break;
          }
          FParts.push_back({false, Cur()});
          ++FPos;
        }
      } else if (!AtEnd() && Cur() == '#') {
        ++FPos;
        uint32_t code = 0;
        size_t s = FPos;
        while (!AtEnd() && Cur() >= '0' && Cur() <= '9') {
          code = code * 10 + (Cur() - '0');
          // Testing after each digit also keeps a long run of digits from overflowing code.
          if (code > 0xFFFF) Fail("character code out of range");
          ++FPos;
        }
        if (FPos == s) Fail("character code expected after #");
        FParts.push_back({true, code});
      } else {
        break;
      }
    }
  }

  // half holds the first digit of a pair, or -1 between bytes: "4F" sets it to 4 and then stores
  // 0x4F. Blanks and line breaks may stand between bytes but not inside one.
  void Hex() {
    ++FPos;
    FBinary.clear();
    FTok = Tok::Binary;
    int half = -1;
    for (;;) {
      if (AtEnd()) Fail("unterminated binary data");
      unsigned char c = Cur();
      ++FPos;
      if (c == '}') break;
      if (c == '\n') ++FLine;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        if (half >= 0) Fail("odd number of hexadecimal digits");
        continue;
      }
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : -1;
      if (d < 0) Fail("invalid hexadecimal digit");
      if (half < 0) {
        half = d;
      } else {
        FBinary.push_back(static_cast<uint8_t>(half << 4 | d));
        half = -1;
      }
    }
    if (half >= 0) Fail("odd number of hexadecimal digits");
  }

  std::string_view FText;
  size_t FPos = 0;
  int FLine = 1;
  int FTokLine = 1;
  Tok FTok = Tok::End;
  std::string FValue;
  // Holds an integer, the bits of a QWord or a scaled currency, depending on FTok, FIsQWord and
  // FFloatKind.
  int64_t FInt = 0;
  bool FIsQWord = false;
  long double FFloat = 0;
  TValueType FFloatKind = TValueType::vaExtended;
  std::vector<StringPart> FParts;
  TBytes FBinary;
};

} // namespace

std::string WriteFormText(const TFormObject& root) {
  TextWriter w;
  w.Object(root, 0, 0);
  // Out is a member, not a local variable, so without the move it would be copied.
  return std::move(w.Out);
}

TFormObject ReadFormText(std::string_view text) {
  return TextReader(text).Root();
}

} // namespace lorq
