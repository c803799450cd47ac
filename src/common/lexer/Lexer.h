#pragma once
// TParser: splits a text held in memory or a decoded stream into lexemes (identifiers, numbers,
// strings, symbols, keywords, blanks, comments), with positions, lines, one-step Back and ToLexem.
// TLexemList: the sorted table of lexeme texts and codes that a parser looks symbols and keywords
// up in.
#include <array>
#include <deque>
#include <initializer_list>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "rtl/Encoding.h"
#include "rtl/Streams.h"
#include "rtl/Types.h"

namespace lorq {

// Lexeme codes. Positive codes are table entries: symbols 1..28, base keywords 29..31, SQL and
// dialect keywords from 100.
inline constexpr int lxEnd = 0;
inline constexpr int lxSymbol = -102; // a symbol character with no table entry
inline constexpr int lxIdent = -103;  // identifier, plain or quoted, that is not a keyword
inline constexpr int lxNumber = -105;
inline constexpr int lxString = -106;
inline constexpr int lxBlank = -107;   // only when OmitBlank is off
inline constexpr int lxComment = -108; // only when OmitComment is off

// A list of string keys, each with an integer value; Sort orders it by key in code-unit order.
class TIntValueStringList {
public:
  virtual ~TIntValueStringList() = default;
  void Add(String key, int value);
  void Delete(int index);
  void Sort();
  const String& GetKey(int index) const { return FItems.at(static_cast<size_t>(index)).first; }
  int GetValue(int index) const { return FItems.at(static_cast<size_t>(index)).second; }
  int GetCount() const { return static_cast<int>(FItems.size()); }

protected:
  const String& KeyAt(int index) const { return FItems[static_cast<size_t>(index)].first; }
  // Called after every change of the contents.
  virtual void ListChanged() {}

private:
  std::vector<std::pair<String, int>> FItems;
};

// The lexeme table. Its per-length index is rebuilt on every change, so that lookups only read:
// the shared tables are filled once and then read by parsers on any thread without a lock.
class TLexemList : public TIntValueStringList {
public:
  TLexemList() = default;
  TLexemList(std::initializer_list<std::pair<const char16_t*, int>> entries);
  // Positions (in list order) of all keys of this length; nullptr when there are none.
  const std::vector<int>* GetIndex(int length) const;
  int MaxLength() const { return FMaxLength; }
  // "a" to "z" as upper case, every other character as it is: how keys compare.
  static Char Fold(Char c) { return c >= u'a' && c <= u'z' ? static_cast<Char>(c - 32) : c; }
  // The position of the key equal to these n characters, or -1 (a hash table, built with the
  // index).
  int Find(const Char* text, size_t n) const {
    if (n == 1 && text[0] < 128) return FSingle[text[0]] - 1;
    if (FHash.empty()) return -1;
    const size_t mask = FHash.size() - 1;
    for (size_t h = Hash(text, n) & mask;; h = (h + 1) & mask) {
      const int i = FHash[h];
      if (i < 0) return -1;
      const String& key = KeyAt(i);
      if (key.size() == n && std::char_traits<Char>::compare(key.data(), text, n) == 0) return i;
    }
  }
  // The one-character key c (< 128) as Find(&c, 1) finds it: its value and its text (followed
  // by TParser::kLexemCopy NULs, valid until the list changes); Key nullptr when there is none.
  struct TSingleKey {
    int Value = 0;
    const Char* Key = nullptr;
  };
  const TSingleKey& SingleKey(Char c) const { return FSingleKeys[c]; }
  // A key of more than one character (or of one outside ASCII) as the folded look-up finds it.
  // Key: its text followed by TParser::kLexemCopy NULs, valid until the list changes.
  struct TKeySlot {
    int Index = -1; // -1: free
    int Value = 0;
    uint32_t Length = 0;
    Char First = 0, Last = 0;
    // How the text found upper-cases as AnsiUpperCase would: kUpperIsKey, the key itself (an
    // ASCII key without "I"); kUpperUnlessI, the key unless the text holds "i" (which some
    // locales map out of ASCII); kUpperOwn, by the text's own characters.
    uint8_t Upper = 0;
    const Char* Key = nullptr;
  };
  enum : uint8_t { kUpperIsKey, kUpperUnlessI, kUpperOwn };
  // As Find, for the n characters (n > 0) with "a" to "z" taken as upper case: the lexer's
  // keyword look-up straight from the text, without building the upper-cased candidate first.
  [[gnu::always_inline]] int FindFolded(const Char* text, size_t n) const {
    const Char first = Fold(text[0]);
    if (n == 1 && first < 128) return FSingle[first] - 1;
    const TKeySlot* slot = FindFoldedSlot(text, n, first);
    return slot ? slot->Index : -1;
  }
  // False when no key of n characters starts with the character first or its upper-case ASCII
  // letter: most words that are no key end here.
  bool MayBeKey(Char first, size_t n) const {
    return (FLengthsByFirst[first & 63] >> (n & 63)) & 1;
  }
  // FindFolded for a text of more than one character, with its first character folded; nullptr
  // when no key matches. Most words that are no key end at the mask of key lengths by first
  // character, the others mostly at a free slot.
  [[gnu::always_inline]] const TKeySlot* FindFoldedSlot(const Char* text, size_t n,
                                                        Char first) const {
    if (!((FLengthsByFirst[first & 63] >> (n & 63)) & 1)) return nullptr;
    const Char last = Fold(text[n - 1]);
    const size_t mask = FFoldedMask;
    for (size_t h = FoldedHash(n, first, last) & mask;; h = (h + 1) & mask) {
      const TKeySlot& slot = FFolded[h];
      if (slot.Index < 0) return nullptr;
      if (slot.Length != n || slot.First != first || slot.Last != last) continue;
      const Char* key = slot.Key;
      size_t i = 1;
      while (i < n && Fold(text[i]) == key[i])
        ++i;
      if (i == n) return &slot;
    }
  }

protected:
  void ListChanged() override { CreateIndexes(); }

private:
  friend class TParser;
  // The keys (but those holding "a" to "z", which no word matches) once more, each in an entry
  // of its own that the hash of its first eight characters and its length finds (PerfectHash),
  // so that a word needs one probe and one compare.
  struct TPerfectEntry {
    alignas(16) Char Head[8] = {}; // the first eight characters, NULs after a shorter key
    uint32_t Length = 0;           // 0: the empty entry, which no word matches
    int Value = 0;
    uint8_t Upper = 0;
    const Char* Key = nullptr; // in FKeyPool
  };
  static size_t PerfectHash(uint64_t head0, uint64_t head1, size_t n, uint64_t factor,
                            unsigned shift) {
    return static_cast<size_t>(((head0 * factor) ^ ((head1 ^ n) * 0x9E3779B97F4A7C15u)) >> shift);
  }
  // What the scan's keyword look-up reads, taken once per scan so that the loop need not load
  // it through the list again after each lexeme it stores.
  struct TScanKeys {
    const uint64_t* LengthsByFirst;
    const TKeySlot* Slots;
    size_t Mask;
    const TSingleKey* Single;
    // Null when the keys found no such placement.
    const uint8_t* PerfectIndex;
    const TPerfectEntry* Perfect;
    uint64_t PerfectFactor;
    unsigned PerfectShift;
  };
  TScanKeys ScanKeys() const {
    return {FLengthsByFirst,
            FFolded.data(),
            FFoldedMask,
            FSingleKeys,
            FPerfectIndex.empty() ? nullptr : FPerfectIndex.data(),
            FPerfect.data(),
            FPerfectFactor,
            FPerfectShift};
  }
  // FindFoldedSlot past its MayBeKey test, for a text with TParser::kLexemCopy characters
  // readable at it, compared with the keys eight characters at a time; also (hasI) whether the
  // text holds "i" when a key matches. The scan's look-up, defined with it.
  static inline const TKeySlot* FindFoldedSlotPadded(const TScanKeys& keys, const Char* text,
                                                     size_t n, Char first, bool& hasI);
  void CreateIndexes();
  static size_t FoldedHash(size_t n, Char first, Char last) {
    return ((n * 0x9E3779B1u) ^ (first * 0x85EBCA77u) ^ (last * 0xC2B2AE3Du)) >> 7;
  }
  static size_t Hash(const Char* text, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
      h = (h ^ text[i]) * 16777619u;
    return h ^ (h >> 15);
  }
  std::vector<int> FHash; // open addressing, a power of two in size, -1 for a free slot
  int FSingle[128] = {};  // one-character keys below 128: position + 1, 0 for none
  TSingleKey FSingleKeys[128];
  std::vector<std::vector<int>> FIndexes; // entry n: keys of length n; entry 0 always empty
  // Keys but the one-character ASCII ones by FoldedHash of their length and end characters, open
  // addressing, at most a quarter full, so that most words that are no key meet a free slot.
  std::vector<TKeySlot> FFolded = std::vector<TKeySlot>(1);
  // The keys of the slots, each followed by TParser::kLexemCopy NULs (so that as many
  // characters may always be read at a key).
  String FKeyPool;
  // Of all keys, by their first character (& 63): bit n & 63 for a key of length n. A folded first
  // character outside "A" to "Z" may share an entry; the slots (or the one-character keys) decide.
  uint64_t FLengthsByFirst[64] = {};
  size_t FFoldedMask = 0; // FFolded.size() - 1
  // By PerfectHash: the position of an entry in FPerfect (0: the empty one). Empty when there
  // are more than 255 keys or no factor placed them all apart.
  std::vector<uint8_t> FPerfectIndex;
  std::vector<TPerfectEntry> FPerfect;
  uint64_t FPerfectFactor = 0;
  unsigned FPerfectShift = 0;
  void CreatePerfectIndex(const std::vector<size_t>& poolAt);
  static uint8_t UpperOf(const String& key); // TKeySlot::Upper
  int FMaxLength = 0;
};

// The base tables: one-character symbols 1..28 and the keywords AND 29, NOT 30, OR 31.
const TLexemList& CommonSymbolLexems();
const TLexemList& CommonKeywordLexems();

// Bytes at the end of a UTF-8 buffer that begin a character the buffer does not complete.
int DetectUtf8LastBrockenChar(const uint8_t* buffer, int count);

class TParser {
public:
  // Lexemes of up to this many characters are copied as this many (see MakeLexem).
  static constexpr size_t kLexemCopy = 16;

  // Over a text held in memory: a copy of it, the text itself moved in, or the text shared with
  // the caller (no copy; the parser keeps it alive).
  explicit TParser(const String& text);
  explicit TParser(String&& text);
  explicit TParser(std::shared_ptr<const String> text);
  // Over count bytes of a stream from its current position (size -1: to its end), decoded with
  // the encoding (nullptr: the platform's ANSI code page). The stream is not owned.
  TParser(TStream* stream, int64_t size, const TEncoding* encoding);
  TParser(TStream* stream, const TEncoding* encoding) : TParser(stream, -1, encoding) {}
  virtual ~TParser() = default;
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  void SetText(const String& text); // a new text; options stay
  virtual void ToBegin();

  // Code of the next lexeme; its text in Lexem(). Most lexemes come from a batch that the quick
  // scan found ahead: they are handed out here, their state made only when it is read.
  int GetNextToken() {
    if (FQuickNext != FQuickLast) {
      FLazy = kLazyLexem | kLazyText | kLazyLines;
      return (FQuickNext++)->Code;
    }
    return NextToken();
  }
  virtual int GetNext(String& lexeme);
  void Back(); // the last lexeme is read again (one step)
  int ToLexem(int code, bool skipBrackets = false);
  int ToLexem(std::initializer_list<int> codes, bool skipBrackets = false);
  int ToLexem(const std::vector<int>& codes, bool skipBrackets = false);
  bool ToLexem(const String& text);

  static bool IsSymbolCode(int code) { return code > 0 && code < 29; }
  String GetSymbolByCode(int code) const;

  // Positions are 0-based character counts from the start of the text.
  int64_t CurrPos() const { return SyncLexem(), Offset + Pos - 1; }
  int64_t PrevPos() const { return SyncLexem(), Offset + OldPos - 1; }
  int64_t PrevPrevPos() const { return SyncLexem(), OldOldPos - 1; }
  int64_t CurrLine() const { return SyncLines(), FCurrLine; }
  int64_t PrevLine() const { return SyncLines(), FPrevLine; }
  int64_t CurrCol() const { return SyncLines(), Pos - FCurrBegLine; }
  int64_t PrevCol() const { return SyncLines(), OldPos - FPrevBegLine; }
  TStream* GetStream() const { return FStream; }
  const TEncoding* Encoding() const { return FEncoding; }
  int64_t StartStreamPosition() const { return FStartStreamPosition; }

  int Token() const { return FLazy & kLazyLexem ? FQuickNext[-1].Code : FToken; }
  // The text of the last lexeme. The quick scan only notes where it is; the text is made here
  // on the first call, for callers that read only codes pay no copy.
  const String& Lexem() const {
    if (FLazy & kLazyText) {
      MakeQuickText();
    } else if (!(FLazy & kLazyLexem) && FLexemPending) {
      MakeLexem(FView, FViewSize, FViewShort);
      FLexemPending = false;
    }
    return FLexem;
  }
  // The same text without a copy: valid until the parser reads on, is reset or gets a new text
  // (and while its lexeme tables stay as they are).
  StringView LexemView() const {
    if (FLazy & kLazyLexem) return StringView(FQuickNext[-1].View, FQuickNext[-1].Size);
    return StringView(FView, FViewSize);
  }

  bool OmitBlank() const { return FOmitBlank; }
  void SetOmitBlank(bool v) {
    FOmitBlank = v;
    DropQuick();
  }
  bool OmitComment() const { return FOmitComment; }
  void SetOmitComment(bool v) {
    FOmitComment = v;
    DropQuick();
  }
  bool OmitInlineComment() const { return FOmitInlineComment; }
  void SetOmitInlineComment(bool v) {
    FOmitInlineComment = v;
    DropQuick();
  }
  bool OmitKeywords() const { return FOmitKeywords; }
  void SetOmitKeywords(bool v) {
    FOmitKeywords = v;
    DropQuick();
  }
  bool Uppered() const { return FUppered; }
  void SetUppered(bool v) {
    FUppered = v;
    DropQuick();
  }
  bool QuotedString() const { return FQuotedString; }
  void SetQuotedString(bool v) {
    FQuotedString = v;
    DropQuick();
  }
  bool AdvancedStringParsing() const { return FAdvancedStringParsing; }
  void SetAdvancedStringParsing(bool v) {
    FAdvancedStringParsing = v;
    DropQuick();
  }
  Char DecSeparator() const { return FDecSeparator; }
  void SetDecSeparator(Char c) {
    FDecSeparator = c;
    DropQuick();
  }
  const String& CommentBegin() const { return FCommentBegin; }
  void SetCommentBegin(String s) {
    FCommentBegin = std::move(s);
    FCommentStart = FCommentBegin.empty() ? Char(0) : FCommentBegin[0];
    FQuickPlan = -1;
    DropQuick();
  }
  const String& CommentEnd() const { return FCommentEnd; }
  void SetCommentEnd(String s) {
    FCommentEnd = std::move(s);
    FQuickPlan = -1;
    DropQuick();
  }
  const TLexemList& SymbolLexems() const { return *FSymbolLexems; }
  void SetSymbolLexems(const TLexemList& l) {
    FSymbolLexems = &l;
    FQuickPlan = -1;
    DropQuick();
  }
  const TLexemList& KeywordLexems() const { return *FKeywordLexems; }
  void SetKeywordLexems(const TLexemList& l) {
    FKeywordLexems = &l;
    DropQuick();
  }

  // Character classes; derived lexers change them.
  virtual bool IsSymbol(Char c) const;
  virtual bool IsAlpha(Char c) const;
  virtual bool IsNumber(Char c) const;
  virtual bool IsStringQuote(Char c) const;

protected:
  // The character tests of one parser class, one byte per character, so that the scanning loops
  // need no call per character. ccIdentTail: a character that continues an identifier;
  // ccInlineStart: the only first character the class's IsInlineComment accepts; ccQuote: a
  // string or identifier quote of the class; ccBlank: tab, space, line feed, carriage return
  // (the same for every class); ccPlainSymbol: a symbol below 128 but "a" to "z", which is
  // neither a quote nor the class's inline comment start, so that it is a lexeme of its own
  // unless it begins a block comment.
  enum : uint8_t {
    ccAlpha = 1,
    ccNumber = 2,
    ccSymbol = 4,
    ccIdentTail = 8,
    ccInlineStart = 16,
    ccQuote = 32,
    ccBlank = 64,
    ccPlainSymbol = 128
  };
  struct TCharClasses {
    uint8_t Of[65536];
    template <class A, class N, class S, class I, class Q>
    TCharClasses(A alpha, N number, S symbol, I inlineStart, Q quote) {
      for (unsigned i = 0; i < 65536; ++i) {
        Char c = static_cast<Char>(i);
        bool a = alpha(c), n = number(c), y = symbol(c), s = inlineStart(c), q = quote(c);
        const bool plain = y && !a && !n && !s && !q && c < 128 && (c < u'a' || c > u'z');
        Of[i] = static_cast<uint8_t>(
            (a ? ccAlpha : 0) | (n ? ccNumber : 0) | (y ? ccSymbol : 0) |
            (a || n || c == u'$' ? ccIdentTail : 0) | (s ? ccInlineStart : 0) | (q ? ccQuote : 0) |
            (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' ? ccBlank : 0) |
            (plain ? ccPlainSymbol : 0));
      }
    }
  };
  // The tests of the class owner, made from its own IsAlpha, IsNumber and IsSymbol. They are used
  // only while the parser is of exactly that class: a further subclass may override the tests,
  // so its parsers call them.
  void SetCharClasses(const TCharClasses& classes, const std::type_info& owner) {
    FCharClasses = &classes;
    FCharOwner = &owner;
    FCharClassesUsable = FQuickPlan = -1;
    DropQuick();
  }
  // The class owner keeps the quoted-text scan of this base (ToRightQuote and ToRightQuoteP not
  // overridden), so that its quick path may scan quoted texts itself.
  void SetPlainQuoteScan(const std::type_info& owner) {
    FQuoteScanOwner = &owner;
    FCharClassesUsable = FQuickPlan = -1;
    DropQuick();
  }

  // Defaults and tables, then ToBegin. A derived constructor calls its own InitParser again,
  // since a base constructor cannot reach the override.
  virtual void InitParser();
  virtual void ToRightQuoteP(Char quote);
  virtual void ToRightQuote(Char quote);
  virtual bool IsIdentQuote(Char c) const;
  virtual bool IsInlineComment(Char c, int64_t position);

  int InternalGetNext(); // one scanning step: no keyword lookup, Token and Lexem untouched
  int FindLexemIndex(int64_t position, int64_t length, const TLexemList& list);
  String CopyText(int64_t position, int64_t length);
  void AddToLexemArray(int64_t position, int64_t length);
  [[gnu::always_inline]] Char GetChar(int64_t position) {
    int64_t i = position - FBlockOffset;
    if (i >= 0 && i < FBlockSize) return FBlock[i];
    return GetCharSlow(position);
  }
  // True when position lies past the last character of the text.
  [[gnu::always_inline]] bool IsEnd(int64_t position) {
    if (position >= FBlockOffset && position < FBlockOffset + FBlockSize) return false;
    GetChar(position);
    return position > TextLength;
  }

  bool AlternativeQuoting() const { return FAlternativeQuoting; }
  void SetAlternativeQuoting(bool v) {
    FAlternativeQuoting = v;
    FQuickPlan = -1;
    DropQuick();
  }
  bool DollarQuoting() const { return FDollarQuoting; }
  void SetDollarQuoting(bool v) {
    FDollarQuoting = v;
    DropQuick();
  }
  // Dialect options. NestedComments: a CommentBegin inside a comment opens a further level that
  // needs its own CommentEnd. StringPrefixes: letters that, directly before a string quote,
  // belong to the string lexeme (N'...'). HexLiterals: 0x followed by hex digits is one number.
  bool NestedComments() const { return FNestedComments; }
  void SetNestedComments(bool v) {
    FNestedComments = v;
    FQuickPlan = -1;
    DropQuick();
  }
  const String& StringPrefixes() const { return FStringPrefixes; }
  void SetStringPrefixes(String v) {
    FStringPrefixes = std::move(v);
    DropQuick();
  }
  bool HexLiterals() const { return FHexLiterals; }
  void SetHexLiterals(bool v) {
    FHexLiterals = v;
    DropQuick();
  }
  // Exponents: 1e5, 1.5E-3 are one number.
  bool Exponents() const { return FExponents; }
  void SetExponents(bool v) {
    FExponents = v;
    DropQuick();
  }

  // Window positions are 1-based; absolute position = Offset + window position.
  int64_t TextLength = 0;
  // Made from the batch of the quick scan when they are read (see SyncLexem).
  mutable int64_t Pos = 1;
  mutable int64_t OldPos = 1;
  mutable int64_t OldOldPos = 1;
  int64_t StreamLength = 0;
  int64_t Offset = 0;
  mutable int64_t FLexemPos = -1;
  mutable int64_t FLexemLength = 0;

private:
  // A lexeme the quick scan found ahead: its code, text (View: in the block, a key or
  // FQuickText, kLexemCopy characters readable there), FLexemPos (Start) and Pos after it (End).
  struct TQuickLexem {
    const Char* View;
    size_t Size;
    int64_t Start, End; // as indexes into the block
    int Code;
  };
  static constexpr int kQuickBatch = 256;
  enum : uint8_t { kLazyLexem = 1, kLazyText = 2, kLazyLines = 4 };
  Char GetCharSlow(int64_t position);
  Char GetStoredChar(int64_t position) const;
  bool ReadNextBlock();
  void DiscardBlocks();
  void CountLine(Char c, int64_t position);
  void ScanBlanks();
  // Past the blanks from index i of the current block, counting their lines; stops at the end
  // of the block and on a CR that is its last character.
  int64_t SkipBlanksInBlock(int64_t i, int64_t& line, int64_t& begLine) const;
  bool ScanComment();
  void ScanQQuoted();
  void ScanDollarQuoted();
  void AddQuotedSpan(int64_t start, int64_t bodyStart, int64_t bodyEnd);
  int ScanSymbol();
  // The table of SetCharClasses when it applies, else nullptr.
  [[gnu::always_inline]] const uint8_t* CharClasses() {
    if (FCharClassesUsable < 0) DecideCharClasses();
    return FCharClassesUsable ? FCharClasses->Of : nullptr;
  }
  void DecideCharClasses();
  void DecideQuickPlan(); // FQuickPlan
  int64_t SkipClass(int64_t position, const uint8_t* classes, uint8_t mask) const;
  void SkipToQuote(Char quote); // counting the lines it passes
  int LookUp(int64_t position, int64_t length, const TLexemList& list); // FindLexemIndex, inline
  int NextToken(); // GetNextToken past the batch
  int ScanQuick(); // fills FQuick from Pos; the lexemes found
  // The scan itself. Plain: no string prefixes, hex literals, exponents or dollar quoting, and
  // symbols of one character; OmitBlanks: blanks are no lexemes. Both as the SQL parsers read
  // by default, so that the loop tests no option it has not.
  template <bool Plain, bool OmitBlanks> int ScanQuickWith();
  // The state of the batch's current lexeme made: its position, code and text (SyncLexem), also
  // its lines (SyncLines).
  void SyncLexem() const {
    if (FLazy & kLazyLexem) MakeQuickState();
  }
  void SyncLines() const {
    if (FLazy) MakeQuickLines();
  }
  void MakeQuickState() const;
  void MakeQuickText() const; // FLexem = the text of the batch's current lexeme
  void MakeQuickLines() const;
  // What is left of the lexemes scanned ahead no longer holds (an option, the position or the
  // text changes): the current lexeme's state is made first.
  void DropQuick() {
    SyncLines();
    FQuickNext = FQuickLast = FQuick;
  }
  int QuickKeyword(const TLexemList::TScanKeys& keys, TQuickLexem& e, const Char* src, size_t n,
                   bool uppered);
  void UpperKeyword(TQuickLexem& e, const Char* src, size_t n, const Char* key, bool own);
  int GeneralNextToken(); // GetNextToken for every other lexeme
  void CopyLexem();       // FLexem = the text of the span
  void UpperLexem();      // FLexem upper-cased as by AnsiUpperCase
  // FLexem = the n characters at view. Into the lexeme's own buffer, whose capacity serves from
  // one lexeme to the next: clear and append copy without the overlap checks of assign. A short
  // text with kLexemCopy characters readable at the view (viewShort) is copied as that many, a
  // copy of fixed size without a call, and cut back.
  [[gnu::always_inline]] void MakeLexem(const Char* view, size_t n, bool viewShort) const {
    FLexem.clear();
    if (viewShort) {
      FLexem.append(view, kLexemCopy);
      FLexem.resize(n);
    } else {
      FLexem.append(view, n);
    }
  }
  void SetViewOfLexem() { // the lexeme's text is FLexem, made already
    FView = FLexem.data();
    FViewSize = FLexem.size();
    FLexemPending = false;
  }
  void ResetStream();
  void UseMemoryText(const String& text); // the block over all of the text
  bool MatchesDesired(int code);

  bool FOmitBlank = true;
  bool FOmitComment = false;
  bool FOmitInlineComment = false;
  bool FUppered = true;
  bool FQuotedString = false;
  bool FAdvancedStringParsing = false;
  bool FOmitKeywords = false;
  bool FAlternativeQuoting = false;
  bool FDollarQuoting = false;
  bool FNestedComments = false;
  bool FHexLiterals = false;
  bool FExponents = false;
  String FStringPrefixes;
  Char FDecSeparator = u'.';
  String FCommentBegin;
  String FCommentEnd;
  Char FCommentStart = 0; // first character of FCommentBegin, 0 when it is empty

  mutable int64_t FCurrLine = 0, FPrevLine = 0;
  mutable int64_t FCurrBegLine = 1, FPrevBegLine = 1;
  mutable int FToken = lxBlank;
  mutable String FLexem;
  mutable bool FLexemPending = false; // FLexem is still to be made from the view
  // At most kLexemCopy characters, and as many readable at the view.
  mutable bool FViewShort = false;
  // The lexeme's text: in a block, a key, FQuickText or FLexem.
  mutable const Char* FView = u"";
  mutable size_t FViewSize = 0;
  int FSymbolIndex = -1; // position in SymbolLexems of the last table symbol scanned
  String FDesiredLexem;  // upper-cased text searched by ToLexem(text)

  const TLexemList* FSymbolLexems = nullptr;
  const TLexemList* FKeywordLexems = nullptr;

  const TCharClasses* FCharClasses = nullptr;
  const std::type_info* FCharOwner = nullptr;
  int8_t FCharClassesUsable = -1; // -1: not decided yet (the class is known only once built)
  const std::type_info* FQuoteScanOwner = nullptr;
  bool FQuickQuotes = false; // decided with FCharClassesUsable
  // With it: bit c for the string quotes c (IsStringQuote) and the identifier quotes (the
  // others IsIdentQuote accepts) below 128.
  uint64_t FStringQuotes[2] = {}, FIdentQuotes[2] = {};
  // ScanQuick applies (1) or not (0); -1: to be decided again, after a change of the class
  // tables or of an option the decision reads.
  int8_t FQuickPlan = -1;
  bool FPlainComments = false; // "/*" to "*/" without nesting: decided with FQuickPlan
  // The lexemes found ahead; the next to hand out (the one before it is the current lexeme
  // while FLazy says so) and the end of those found; the state before the first of them; the
  // lines at the end of the last.
  TQuickLexem FQuick[kQuickBatch];
  const TQuickLexem* FQuickNext = FQuick;
  const TQuickLexem* FQuickLast = FQuick;
  int64_t FQuickPos0 = 1, FQuickOldPos0 = 1;
  int64_t FQuickLineEnd = 0, FQuickBegLineEnd = 1;
  // Lines counted from the batch's start up to here, so that reading them lexeme by lexeme
  // passes each character once.
  mutable int64_t FLinePos = 1, FLineCount = 0, FLineBeg = 1;
  // What of the current lexeme of the batch is not made yet (kLazy*); 0: its state is in the
  // members.
  mutable uint8_t FLazy = 0;
  String FQuickText;           // upper-cased keywords of the batch whose text is not their key
  Char* FQuickUpper = nullptr; // where the next of them goes

  // Stream mode.
  TStream* FStream = nullptr;
  const TEncoding* FEncoding = nullptr;
  bool FUtf16 = false;
  bool FUtf8 = false;
  int64_t FStartStreamPosition = 0;
  int64_t FStreamSize = 0;                // bytes to read
  int64_t FBytesLeft = 0;                 // bytes not read yet
  TBytes FTmpBuffer;                      // a block read from the stream
  TMemoryStream* FMemoryStream = nullptr; // the stream, when its bytes are read in place
  TBytes FCarry;                          // bytes of a character cut by the end of the last block
  std::deque<String> FStoredBlocks;
  String FSpareBlock; // the last block let go, whose buffer the next one is decoded into
  String FCurrentBlock;
  std::shared_ptr<const String> FSharedText; // the text in memory when shared, else null
  // The characters of the current block: FCurrentBlock's or the shared text's, a NUL after them.
  const Char* FBlock = u"";
  int64_t FBlockOffset = 1;
  int64_t FBlockSize = 0;
};

} // namespace lorq
