#pragma once
// Lexeme walks written out in full (code, text, positions, lines, columns of every lexeme) and
// compared with saved walks, so that a change of the lexer's inner loops that changes any
// public result shows at the first lexeme it changes. Shared by the tests of every lexer class.
//
// LORQ_WRITE_GOLDEN=1 in the environment writes the saved file from the current lexer instead
// of comparing: only for a deliberate change of the lexeme rules, reviewed in the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/lexer/Lexer.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq::golden {

// A bytes stream of a class of its own: the lexer reads its blocks out as from any stream, where
// it decodes a TBytesStream's bytes in place.
class TReadStream : public TBytesStream {
public:
  using TBytesStream::TBytesStream;
};

// The option sets walked: the data-access reading (blanks and comments left out), the
// defaults, everything kept as written, and keywords, line comments and the point off.
inline constexpr int kOptionSets = 4;
inline void Configure(TParser& p, int set) {
  switch (set) {
  case 0:
    p.SetOmitComment(true);
    break;
  case 1:
    break;
  case 2:
    p.SetOmitBlank(false);
    p.SetOmitComment(false);
    p.SetUppered(false);
    p.SetQuotedString(true);
    break;
  default:
    p.SetOmitKeywords(true);
    p.SetOmitInlineComment(true);
    p.SetDecSeparator(u',');
    break;
  }
}

inline void Escape(std::string& out, const String& s) {
  static const char hex[] = "0123456789abcdef";
  for (Char c : s) {
    if (c == u'\\') {
      out += "\\\\";
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(c >> shift) & 15];
    }
  }
}

// The next lexeme as one line: code, previous and current position, the one before that,
// previous and current line:column, text. False at the end of the text, or after "raise" for an
// unknown character, where the lexer stops.
inline bool WalkOne(TParser& p, std::string& out) {
  int code;
  try {
    code = p.GetNextToken();
  } catch (const Exception&) {
    out += "raise " + std::to_string(p.CurrPos()) + "\n";
    return false;
  }
  out += std::to_string(code) + ' ' + std::to_string(p.PrevPos()) + ' ' +
         std::to_string(p.CurrPos()) + ' ' + std::to_string(p.PrevPrevPos()) + ' ' +
         std::to_string(p.PrevLine()) + ':' + std::to_string(p.PrevCol()) + ' ' +
         std::to_string(p.CurrLine()) + ':' + std::to_string(p.CurrCol()) + ' ';
  Escape(out, p.Lexem());
  out += '\n';
  return code != lxEnd;
}

// Every lexeme to the end of the text, one line each.
inline std::string Walk(TParser& p) {
  std::string out;
  for (size_t n = 0; n < 1000000; ++n)
    if (!WalkOne(p, out)) return out;
  return out + "limit\n";
}

inline String ReadText(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return Utf8ToString(ss.str());
}

// The .sql fixtures of the folders, by name.
inline std::vector<std::filesystem::path> Fixtures(std::initializer_list<const char*> dirs) {
  std::vector<std::filesystem::path> files;
  for (const char* dir : dirs)
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".sql") files.push_back(e.path());
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
  return files;
}

// Texts at the edges of each scanning rule: keywords of every length in any case and words one
// letter off them, numbers with and without decimal parts, exponents and 0x, N'' and doubled
// quotes, brackets, nested and odd comments, non-ASCII and surrogate pairs, every line ending;
// then each kind of lexeme left open at the end of the text.
inline std::vector<std::pair<std::string, String>> EdgeTexts() {
  std::vector<std::pair<std::string, String>> texts;
  texts.emplace_back(
      "edges",
      u"-- keywords of every length\n"
      u"as IS on Or by to go if\n"
      u"ALL and END FOR NOT SET top use\r\n"
      u"case Desc else From full into join left lock then when with exec proc view\r"
      u"begin fetch group inner limit minus order outer right union where alter table index\n"
      u"merge cross while commit delete having insert offset select update values create\n"
      u"option return except execute release declare trigger distinct conflict function\n"
      u"returning savepoint procedure intersect transaction TRANSACTION TrAnSaCtIoN\n"
      u"a ass iss onn orr bye tO_ selec selectt selecT1 fro_m fromm transactions transactio\n"
      u"sElEcT_ select$ end# inner@ Ands nOt1 or2 i \u0131f sel\u00e9ct SELECT\u00df\n"
      u"\"select\" [from] #temp ##glob @var @@rowcount $money x$y a#b @1 $ # @ _\n"
      u"-- numbers\n"
      u"0 1 12 123.456 1. .5 1e5 1E+5 1.5e-3 2e 3e+ 4e- 5E+x 0x 0x1F 0XaBcD 0x1G 00x1 0x.5\n"
      u"12abc 1.2.3 $12.50 1,5 1,,5 9.e3 0.0e0 1e1e1 0x0x 7-8 6--x\n"
      u"-- strings\n"
      u"'' 'a' 'it''s' N'' n'x' N'it''s' Nx'' NN'' N 'x' x'y' 'two\nlines' 'cr\ronly'\n"
      u"'crlf\r\nin' '\u00e9\u20ac\U0001F600' ''''\n"
      u"-- names\n"
      u"[a]]b] [multi\nline] \"a\"\"b\" [] [[] \"\" [x\"y] \"x]y\" [a'b]\n"
      u"-- comments\n"
      u"/* nested /* comment */ still */ after /* a * / * / */ /**/ /*/ x */ y\n"
      u"/* one /* two /* three */ two */ one */ z /* -- inside */ w -- /* inside\n"
      u"x--y\nx-- \n-\n--\n---\n/\n*/\n"
      u"-- non-ASCII\n"
      u"caf\u00e9 \u00dcn\u00efc\u00f6d\u00e9 '\u00df' \"\u20ac\" \U0001F600x x\U0001F600 "
      u"\u00df1 \u4e2d\u6587 \uff21\n"
      u"-- symbols\n"
      u"a<=b a<>b a!=b a.b.c (a,b); :p ? * / % & | ^ ~ { } \\ ` = + - < > !\n"
      u"\t\ttabs\t \r\n\r\n\n\r\rend\n");
  const char16_t* tails[] = {u"'open",
                             u"N'open",
                             u"n'",
                             u"[open",
                             u"[a]]",
                             u"\"open",
                             u"\"a\"\"",
                             u"/* open",
                             u"/* a /* b */ open",
                             u"-- no line break",
                             u"--",
                             u"-",
                             u"/",
                             u"/*",
                             u"0x",
                             u"0xAB",
                             u"1e",
                             u"1e+",
                             u"1.",
                             u"12.5",
                             u"x",
                             u"select",
                             u"'a''",
                             u"'a'''",
                             u"N",
                             u"\r",
                             u"\r\n",
                             u"   ",
                             u"\u00e9",
                             u"\U0001F600"};
  int n = 0;
  for (const char16_t* tail : tails)
    texts.emplace_back("open end " + std::to_string(n++), u"x = " + String(tail));
  return texts;
}

// Short texts of the edges that a block end can cut (multi-byte characters, line endings,
// quotes with doubled quotes inside, N'', brackets, nested comments, 0x and exponents, keywords),
// then the texts left open at their end, for the block-boundary walks.
inline std::vector<std::pair<std::string, String>> BlockEdgeTexts() {
  std::vector<std::pair<std::string, String>> texts;
  const char16_t* snippets[] = {
      u"x \u00e9\u20ac\U0001F600y '\u00e9\U0001F600' -- \u20ac\n",
      u"N'it''s' n'' [a]]b] \"a\"\"b\" 'x'",
      u"/* a /* b */ c */ d /**/",
      u"0x1F 0XaB 1.5e-3 1E+5 12.5 7.",
      u"select FROM transaction iNNer x1$ #t @v",
      u"a\r\nb\rc\nd\r\r\n\t e",
      u"-- line\r\n--x\r/*\r\n*/",
  };
  int n = 0;
  for (const char16_t* s : snippets)
    texts.emplace_back("snippet " + std::to_string(n++), s);
  for (auto& e : EdgeTexts())
    if (e.first != "edges") texts.push_back(std::move(e));
  return texts;
}

// The lexeme count and a hash of the whole walk (the same fields as Walk), for texts too long
// to save in full.
inline std::string WalkDigest(TParser& p) {
  uint64_t h = 14695981039346656037u;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211u; };
  size_t n = 0;
  for (;; ++n) {
    int code;
    try {
      code = p.GetNextToken();
    } catch (const Exception&) {
      mix(0xFFFFFFFFu);
      mix(static_cast<uint64_t>(p.CurrPos()));
      break;
    }
    for (int64_t v : {int64_t(code), p.PrevPos(), p.CurrPos(), p.PrevPrevPos(), p.PrevLine(),
                      p.PrevCol(), p.CurrLine(), p.CurrCol(), int64_t(p.Lexem().size())})
      mix(static_cast<uint64_t>(v));
    for (Char c : p.Lexem())
      mix(c);
    if (code == lxEnd) break;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return "lexemes " + std::to_string(n) + " walk " + buf;
}

// The first difference of two walks in step, or an empty text.
inline std::string WalkDifference(TParser& a, TParser& b) {
  for (size_t n = 0;; ++n) {
    int ca, cb;
    bool ra = false, rb = false;
    try {
      ca = a.GetNextToken();
    } catch (const Exception&) {
      ra = true, ca = 0;
    }
    try {
      cb = b.GetNextToken();
    } catch (const Exception&) {
      rb = true, cb = 0;
    }
    const bool same = ra == rb && ca == cb && a.Lexem() == b.Lexem() &&
                      a.PrevPos() == b.PrevPos() && a.CurrPos() == b.CurrPos() &&
                      a.PrevPrevPos() == b.PrevPrevPos() && a.PrevLine() == b.PrevLine() &&
                      a.PrevCol() == b.PrevCol() && a.CurrLine() == b.CurrLine() &&
                      a.CurrCol() == b.CurrCol();
    if (!same)
      return "lexeme " + std::to_string(n) + ": " + std::to_string(ca) + " '" +
             StringToUtf8(a.Lexem()) + "' against " + std::to_string(cb) + " '" +
             StringToUtf8(b.Lexem()) + "'";
    if (ra || ca == lxEnd) return std::string();
  }
}

// Every text walked with every option set, in memory; the same walk is asked of the UTF-8 and
// UTF-16 streams (one block each here).
inline std::string
WalkAll(const std::function<std::unique_ptr<TParser>(const String&)>& memory,
        const std::function<std::unique_ptr<TParser>(TStream*, const TEncoding*)>& stream,
        const std::vector<std::pair<std::string, String>>& texts) {
  std::string out;
  for (const auto& [name, text] : texts) {
    for (int set = 0; set < kOptionSets; ++set) {
      auto p = memory(text);
      Configure(*p, set);
      const std::string walk = Walk(*p);
      for (const TEncoding* enc : {&TEncoding::UTF8(), &TEncoding::Unicode()})
        for (bool inPlace : {true, false}) {
          TBytesStream s(enc->GetBytes(text));
          TReadStream r(enc->GetBytes(text));
          auto q = stream(inPlace ? &s : &r, enc);
          Configure(*q, set);
          EXPECT_EQ(Walk(*q), walk) << name << " set " << set << " code page " << enc->CodePage()
                                    << " in place " << inPlace;
        }
      out += "== " + name + " / options " + std::to_string(set) + "\n" + walk;
    }
  }
  return out;
}

// Compares with the saved file (or writes it, see above); a difference is reported at its first
// line, with the section it lies in.
inline void ExpectGolden(const std::filesystem::path& path, const std::string& got) {
  if (const char* w = std::getenv("LORQ_WRITE_GOLDEN"); w && std::string(w) == "1") {
    std::ofstream f(path, std::ios::binary);
    f << got;
    ASSERT_TRUE(f.good()) << path;
    return;
  }
  std::ifstream f(path, std::ios::binary);
  ASSERT_TRUE(f.good()) << "no saved walk " << path;
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string want = ss.str();
  if (want == got) return;
  std::istringstream a(want), b(got);
  std::string la, lb, section;
  for (size_t line = 1;; ++line) {
    const bool ha = static_cast<bool>(std::getline(a, la)),
               hb = static_cast<bool>(std::getline(b, lb));
    if (ha && la.rfind("== ", 0) == 0) section = la;
    if (!ha || !hb || la != lb) {
      ADD_FAILURE() << path << " line " << line << " (" << section << "): saved '"
                    << (ha ? la : "<end>") << "', now '" << (hb ? lb : "<end>") << "'";
      return;
    }
  }
}

// Each text placed so that every one of its characters in turn lies at the end of the first
// 64 KiB stream block, after blanks: the stream walk must be the memory walk (same positions,
// lines and columns). Meant for short texts: each costs a walk of a block per character.
inline void ExpectBlockEdgesInvisible(
    const std::function<std::unique_ptr<TParser>(const String&)>& memory,
    const std::function<std::unique_ptr<TParser>(TStream*, const TEncoding*)>& stream,
    const std::vector<std::pair<std::string, String>>& texts, int set) {
  constexpr size_t kBlock = 65536;
  for (const auto& [name, text] : texts) {
    for (const TEncoding* enc : {&TEncoding::UTF8(), &TEncoding::Unicode()}) {
      const TBytes body = enc->GetBytes(text);
      const size_t unit = enc == &TEncoding::Unicode() ? 2 : 1;
      for (size_t cut = unit; cut <= body.size() + unit; cut += unit) {
        // cut bytes of the text inside the first block.
        const size_t pad = (kBlock - cut) / unit;
        const String padded = String(pad, u' ') + text;
        TBytes bytes(pad * unit, 0); // blanks in either encoding
        for (size_t i = 0; i < bytes.size(); i += unit)
          bytes[i] = ' ';
        bytes.insert(bytes.end(), body.begin(), body.end());
        TBytesStream s(bytes);
        TReadStream r(std::move(bytes));
        for (TStream* in : {static_cast<TStream*>(&s), static_cast<TStream*>(&r)}) {
          auto p = memory(padded);
          Configure(*p, set);
          auto q = stream(in, enc);
          Configure(*q, set);
          const std::string diff = WalkDifference(*p, *q);
          if (!diff.empty()) {
            ADD_FAILURE() << name << " code page " << enc->CodePage() << " cut " << cut << " set "
                          << set << " in place " << (in == &s) << ": " << diff;
            return;
          }
        }
      }
    }
  }
}

} // namespace lorq::golden
