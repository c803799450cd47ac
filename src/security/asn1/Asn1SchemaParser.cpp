// The schema language: one element is
//   ["name"] [OPTIONAL] ["[" n "]"] [IMPLICIT] KEYWORD ["[]"] [ "(" fixed OID ")" | "{" body "}" ]
// with blanks and commas between elements.
#include <array>

#include "rtl/Exception.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "security/VyError.h"
#include "security/asn1/Asn1Codec.h"

namespace lorq {

namespace {
using DT = TVyASN1DataType;
using LS = TVyLexemStatus;

// ParseElements recurses once per nested body, starting at depth 0, so 64 levels below the top are
// accepted and the next is refused before deep nesting can exhaust the stack.
constexpr int MaxSchemaDepth = 64;

[[noreturn]] void BadSchema() {
  throw EVyError(TVyErrorCode::seWrongDataFormat);
}

// Digits belong to keywords such as IA5STR and UTF8STR; a lower-case letter, blank or bracket ends
// the scan.
bool IsKeywordChar(Char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// The simple types a CHOICE may collapse into: BOOL, INT, and OID to GENTIME.
constexpr TVyASN1DataTypes CollapsibleTypes = [] {
  TVyASN1DataTypes s{DT::dtBool, DT::dtInt};
  for (int t = Ord(DT::dtOID); t <= Ord(DT::dtGenTime); ++t)
    s.Include(static_cast<DT>(t));
  return s;
}();
} // namespace

TVyASN1DataType TVyASN1Compiler::KeywordToType(StringView Keyword) {
  for (int i = 0; i < ASN1DataTypeCount; ++i)
    if (Keyword == ASN1ClassInfos[i].Desc) return static_cast<DT>(i);
  BadSchema();
}

const std::array<uint8_t, 256>& TVyASN1Compiler::TagTypes() {
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (int tag = 0; tag < 256; ++tag) {
      t[static_cast<size_t>(tag)] = static_cast<uint8_t>(ASN1DataTypeCount);
      // Walking the indexes downward lets the lowest one win when several types share a tag. A tag
      // without a type keeps ASN1DataTypeCount, one past the last valid index, as its marker.
      for (int i = ASN1DataTypeCount - 1; i >= 0; --i)
        if (ASN1ClassInfos[i].No == tag) t[static_cast<size_t>(tag)] = static_cast<uint8_t>(i);
    }
    return t;
  }();
  return table;
}

int TVyASN1Compiler::TagToType(uint8_t Tag) {
  return TagTypes()[Tag];
}

// First and Last are 1-based and inclusive; a Last beyond the text is cut back to its length.
void TVyASN1Compiler::ParseSchema(const String& Text, int First, int Last,
                                  TVyLexemContainer& Container) {
  ParseElements(Text, First, Last, Container, 0);
}

void TVyASN1Compiler::ParseElements(const String& Text, int First, int Last,
                                    TVyLexemContainer& Container, int Depth) {
  if (Depth > MaxSchemaDepth) BadSchema();
  const int len = static_cast<int>(Text.size());
  if (Last > len) Last = len;
  // Characters by 1-based position; 0 outside the text.
  auto at = [&](int p) -> Char {
    return p >= 1 && p <= len ? Text[static_cast<size_t>(p - 1)] : 0;
  };
  auto sub = [&](int from, int to) { // positions from..to, inclusive
    return to < from ? String() : Text.substr(static_cast<size_t>(from - 1), size_t(to - from + 1));
  };
  int pos = First;
  auto skipBlanks = [&] {
    while (pos <= Last && at(pos) == ' ')
      ++pos;
  };
  auto word = [&](StringView w) {
    const int n = static_cast<int>(w.size());
    // The range test comes first: it keeps substr from being called with a start beyond the text,
    // which would throw.
    if (pos + n - 1 > Last || StringView(Text).substr(size_t(pos - 1), w.size()) != w) return false;
    pos += n;
    skipBlanks();
    return true;
  };
  auto closing = [&](int from, Char c) { // next c from position from on, within Last
    while (from <= Last && at(from) != c)
      ++from;
    if (from > Last) BadSchema();
    return from;
  };

  const DT containerType = Container.DataType();
  // For a braced body Last is the position before the closing brace, yet at() can still see the
  // brace, so an empty body or a trailing "BIT, }" ends normally.
  const bool braced = HasBody(containerType) && containerType != DT::dtArray;
  for (;;) {
    while (pos <= Last && (at(pos) == ' ' || at(pos) == ','))
      ++pos;
    // A trailing separator before the closing brace of a body ends it.
    if (braced && at(pos) == '}') return;

    String name;
    if (pos <= Last && at(pos) == '"') {
      int q = closing(pos + 1, '"');
      name = sub(pos + 1, q - 1);
      pos = q + 1;
      skipBlanks();
    }
    // OPTIONAL and IMPLICIT must be taken off before the keyword scan, which would otherwise read
    // them as type keywords.
    const bool optional = word(u"OPTIONAL");
    bool hasTag = false;
    int tagNumber = 0;
    if (pos <= Last && at(pos) == '[') {
      int q = closing(pos + 1, ']');
      String digits = sub(pos + 1, q - 1);
      if (!TryStrToInt(digits, tagNumber))
        throw EConvertError(Format(u"'%s' is not a valid integer value", digits));
      hasTag = true;
      pos = q + 1;
      skipBlanks();
    }
    const bool implicit = word(u"IMPLICIT");
    const int keywordStart = pos;
    while (pos <= Last && IsKeywordChar(at(pos)))
      ++pos;
    const String keyword = sub(keywordStart, pos - 1);
    skipBlanks();
    bool isArray = false;
    // A bracket here can only be the array mark, since a tag has its place before the keyword.
    if (pos < Last && at(pos) == '[') {
      if (at(pos + 1) != ']') BadSchema();
      isArray = true;
      pos += 2;
      skipBlanks();
    }
    const DT type = KeywordToType(keyword);
    // These types have no single tag of their own that an implicit one could replace.
    if (implicit && (type == DT::dtAny || type == DT::dtArray || type == DT::dtChoice)) BadSchema();
    if (implicit && !hasTag) BadSchema();

    uint8_t tag;
    // Worked examples: [3] INT gives 0xA3, [1] IMPLICIT SET gives 0xA1 and [0] IMPLICIT OCTSTR
    // gives 0x80, because a replaced tag must still say whether the content is constructed.
    if (!hasTag)
      tag = type == DT::dtAny ? 0xFF : UniversalTag(type);
    else if (implicit)
      tag = static_cast<uint8_t>(
          tagNumber |
          ((type == DT::dtArray || type == DT::dtSeq || type == DT::dtSet) ? 0xA0 : 0x80));
    else
      tag = static_cast<uint8_t>(tagNumber | 0xA0); // explicit: the node is the outer wrapper

    TVyLexemInfo* node = Container.AddChild(type, isArray);
    node->FTag = tag;
    node->FName = InternedText(std::move(name));
    if (implicit) node->FStatus.Include(LS::lsImplicit);
    if (optional) node->FStatus.Include(LS::lsOptional);

    if (type == DT::dtNull) {
      node->FStatus.Exclude(LS::lsEmpty); // present without a value
    } else if (type == DT::dtOID) {
      if (pos <= Last && at(pos) == '(') {
        int q = closing(pos + 1, ')');
        if (node->ClassType() == TVyLexemClass::lcOID)
          static_cast<TVyOIDLexemInfo*>(node)->FFixedValue = InternedText(sub(pos + 1, q - 1));
        // A fixed OID is present, and so is the path to it.
        node->FStatus.Exclude(LS::lsEmpty);
        node->MarkPresent();
        pos = q + 1;
        skipBlanks();
      }
    } else if (HasBody(type)) {
      if (pos > Last || at(pos) != '{') {
        if (type == DT::dtChoice || type == DT::dtSeq || type == DT::dtSet) BadSchema();
      } else {
        // depth counts only braces opened inside the body, so the first closing brace met at depth
        // 0 is the match.
        int depth = 0, q = pos + 1;
        for (; q <= Last; ++q) {
          if (at(q) == '{') {
            ++depth;
          } else if (at(q) == '}') {
            if (depth == 0) break;
            --depth;
          }
        }
        if (q > Last) BadSchema();
        ParseElements(Text, pos + 1, q - 1, *node->AsContainer(), Depth + 1);
        pos = q + 1;
        skipBlanks();
      }
    }

    if (type == DT::dtChoice && !isArray) {
      // A CHOICE of simple types becomes one plain node that takes whichever of them it meets.
      auto* choice = node->AsContainer();
      // An empty CHOICE stays as it is, and a single alternative that is a container, is
      // implicitly tagged or lies outside the collapsible types keeps the whole CHOICE.
      bool collapse = !choice->FChildren.empty();
      TVyASN1DataTypes allowed;
      for (auto& alt : choice->FChildren) {
        if (!CollapsibleTypes.Contains(alt->DataType()) || alt->IsContainer() ||
            alt->FStatus.Contains(LS::lsImplicit))
          collapse = false;
        allowed.Include(alt->DataType());
      }
      if (collapse) {
        choice->FAllowedTypes = allowed;
        std::unique_ptr<TVyLexemInfo> plain = TVyLexemInfo::Create(TVyLexemClass::lcInfo);
        choice->AssignTo(*plain);
        plain->FValue.DataType = DT::dtCollapsedChoice;
        plain->FParent = &Container;
        // The new node takes the slot that AddChild filled and destroys the old one, so node and
        // choice must not be used after this line.
        Container.FChildren.back() = std::move(plain);
      }
    }

    // In "{INT,}" the comma sits at Last, so parsing stops here; with more text left the loop
    // reads the next element, whether or not a comma precedes it.
    if (pos >= Last) return;
  }
}

} // namespace lorq
