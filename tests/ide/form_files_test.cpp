// Form files: round trips of the fixtures, agreement with Free Pascal's converters, and damaged
// files refused with a clear error.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ide/FormFiles.h"
#include "rtl/Strings.h"

using namespace lorq;
namespace fs = std::filesystem;

namespace {

TBytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const void* data, size_t n) {
  std::ofstream out(p, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

std::string Hex(const TBytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t c : b) {
    snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  return s;
}

// The fixtures whose binary is what text gives back, byte for byte.
const char* const kCanonical[] = {"values.bin", "nested.bin", "inherited.bin", "kinds.bin"};

TEST(FormFiles, CanonicalFixturesRoundTripThroughText) {
  for (const char* name : kCanonical) {
    SCOPED_TRACE(name);
    TBytes bin = ReadFile(fs::path("fixtures") / name);
    std::string text = ObjectBinaryToText(bin);
    TBytes back = ObjectTextToBinary(text);
    EXPECT_EQ(Hex(back), Hex(bin)) << text;
    // The text is a fixed point as well.
    EXPECT_EQ(WriteFormText(ReadFormText(text)), text);
  }
}

TEST(FormFiles, TextLayout) {
  TBytes bin = ReadFile("fixtures/inherited.bin");
  EXPECT_EQ(ObjectBinaryToText(bin), "inherited Form2: TForm2\r\n"
                                     "  Caption = 'Child'\r\n"
                                     "  inherited Button1: TButton\r\n"
                                     "    Caption = 'OK'\r\n"
                                     "  end\r\n"
                                     "  inherited Label1: TLabel [2]\r\n"
                                     "  end\r\n"
                                     "  inline Frame11: TFrame1\r\n"
                                     "    Left = 200\r\n"
                                     "    inherited Edit1: TEdit\r\n"
                                     "      Text = #252\r\n"
                                     "    end\r\n"
                                     "  end\r\n"
                                     "  object Memo1: TMemo [0]\r\n"
                                     "  end\r\n"
                                     "end\r\n");
  std::string values = ObjectBinaryToText(ReadFile("fixtures/values.bin"));
  const char* const expected[] = {
      "  Ratio = 1.5\r\n",
      "  Tiny = -0.25\r\n",
      "  Caption = 'It''s a form'\r\n",
      "  Hint = 'line1'#13#10'line2'#9'tab'\r\n",
      "  Empty = ''\r\n",
      "  Ansi = 'caf\xC3\xA9 \xE2\x80\x93 10 \xE2\x82\xAC'\r\n",
      "  Cyrillic = #1055#1088#1080#1074#1077#1090', '#1084#1080#1088\r\n",
      "  Mixed = 'a''b'#233#55357#56832#1'z'\r\n",
      "  LongText = \r\n    'The quick brown fox jumps over the lazy dog; The quick brown fox' "
      "+\r\n"
      "    ' jumps over the lazy dog; The quick brown fox jumps over the laz' +\r\n"
      "    'y dog; The quick brown fox jumps over the lazy dog; '\r\n",
      "  DataSource = DataModule1.DataSource1\r\n",
      "  PopupMenu = nil\r\n",
      "  Anchors = [akLeft, akTop, akRight]\r\n",
      "  Options = []\r\n",
      "  Lines.Strings = (\r\n    'first'\r\n    ''\r\n    'zweite '#220'bung'\r\n"
      "    'The quick brown fox jumps over the lazy dog; The quick brown fox' +\r\n"
      "    ' jumps over the lazy dog; The quick brown fox jumps over the laz' +\r\n"
      "    'y dog; The quick brown fox jumps over the lazy dog; ')\r\n",
      "  Numbers = (\r\n    1\r\n    300\r\n    1.5\r\n    (\r\n      x))\r\n",
      "  EmptyList = ()\r\n",
      "  Picture.Data = {\r\n    "
      "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\r\n",
      "  NoData = {}\r\n",
      "  Columns = <\r\n    item\r\n      FieldName = 'ID'\r\n      Width = 64\r\n    end\r\n"
      "    item\r\n    end\r\n    item\r\n      Title.Caption = 'Gr'#246#223'e'\r\n"
      "      Visible = False\r\n    end>\r\n",
      "  NoItems = <>\r\n",
  };
  for (const char* e : expected)
    EXPECT_NE(values.find(e), std::string::npos) << e << "\n---\n" << values;
  EXPECT_EQ(ObjectBinaryToText(ReadFile("fixtures/kinds.bin")), "object Form4: TForm4\r\n"
                                                                "  Huge = 18446744073709551615\r\n"
                                                                "  Max = 9223372036854775807\r\n"
                                                                "  Scale = 0.1s\r\n"
                                                                "  Price = 12.3456c\r\n"
                                                                "  Price2 = -0.0005c\r\n"
                                                                "  Stamp = 45000.25d\r\n"
                                                                "  Value = null\r\n"
                                                                "  Values = (\r\n"
                                                                "    -2.5s\r\n"
                                                                "    1.0d)\r\n"
                                                                "end\r\n");
}

// Float text reads back as the same value at the ends of each range.
TEST(FormFiles, FloatExtremesRoundTripThroughText) {
  TFormObject o;
  o.ClassName = "TA";
  o.Name = "A";
  struct Case {
    TValueType Kind;
    long double Value;
  } const cases[] = {
      {TValueType::vaExtended, LDBL_TRUE_MIN}, {TValueType::vaExtended, LDBL_MIN},
      {TValueType::vaExtended, LDBL_MAX},      {TValueType::vaExtended, -0.0L},
      {TValueType::vaExtended, 0.1L},          {TValueType::vaSingle, FLT_TRUE_MIN},
      {TValueType::vaSingle, FLT_MAX},         {TValueType::vaDate, DBL_TRUE_MIN},
      {TValueType::vaDate, -DBL_MAX},
  };
  for (const auto& c : cases) {
    TFormValue v;
    v.Kind = c.Kind;
    v.Float = c.Value;
    o.Properties.push_back({"P" + std::to_string(o.Properties.size()), v});
  }
  TFormObject back = ReadFormText(WriteFormText(o));
  ASSERT_EQ(back.Properties.size(), o.Properties.size());
  for (size_t i = 0; i < o.Properties.size(); ++i) {
    EXPECT_EQ(back.Properties[i].Value.Kind, o.Properties[i].Value.Kind) << i;
    EXPECT_EQ(back.Properties[i].Value.Float, o.Properties[i].Value.Float) << i;
    EXPECT_EQ(std::signbit(back.Properties[i].Value.Float),
              std::signbit(o.Properties[i].Value.Float))
        << i;
  }
}

// Kinds that text cannot tell apart from the canonical ones read back as equal values.
TEST(FormFiles, LegacyStringKindsReadBackAsTheirCanonicalKinds) {
  TFormObject tree = ReadBinaryForm(ReadFile("fixtures/legacy_strings.bin"));
  TFormObject back = ReadFormText(WriteFormText(tree));
  struct Case {
    const char* Name;
    TValueType Kind;
    const char* Utf8;
  } const cases[] = {
      {"U8", TValueType::vaWString, "Zo\xC3\xAB"},
      {"US", TValueType::vaWString, "\xCE\xA9mega"},
      {"ShortL", TValueType::vaString, "short"},
      {"Wide7", TValueType::vaString, "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFormProperty* p = back.FindProperty(c.Name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Value.Kind, c.Kind);
    String got =
        p->Value.Kind == TValueType::vaWString ? p->Value.Wide : Utf8ToString(p->Value.Text);
    EXPECT_EQ(StringToUtf8(got), c.Utf8);
  }
  EXPECT_EQ(back.FindProperty("Big8")->Value, TFormValue::Integer(5));
  // The binary writer keeps every kind as read.
  EXPECT_EQ(WriteBinaryForm(tree), ReadFile("fixtures/legacy_strings.bin"));
}

TEST(FormFiles, ResourceHeader) {
  TBytes file = ReadFile("fixtures/resource.dfm");
  ASSERT_TRUE(HasFormResourceHeader(file));
  TFormResource res = ReadFormResource(file);
  EXPECT_EQ(res.Name, "TFORM1");
  EXPECT_EQ(res.Flags, 0x1030);
  EXPECT_EQ(ReadBinaryForm(res.Form).FindProperty("Caption")->Value.Text, "Resource");
  EXPECT_EQ(WriteFormResource(res), file);

  struct Bad {
    const char* Why;
    TBytes File;
  } const bad[] = {
      {"size larger than the data",
       [&] {
         TBytes b = file;
         b[13] += 1;
         return b;
       }()},
      {"size smaller than the data",
       [&] {
         TBytes b = file;
         b.push_back(0);
         return b;
       }()},
      {"name without its zero byte", TBytes{0xFF, 0x0A, 0x00, 'A', 'B'}},
      {"header cut in the flags", TBytes{0xFF, 0x0A, 0x00, 'A', 0, 0x30}},
      {"no header", TBytes{'T', 'P', 'F', '0'}},
  };
  for (const auto& b : bad)
    EXPECT_THROW(ReadFormResource(b.File), EFormFileError) << b.Why;
}

// Damaged binary forms are refused with EFormFileError, never read out of range.
TEST(FormFiles, DamagedBinaryFormsAreRefused) {
  TBytes good = ReadFile("fixtures/values.bin");
  // Every truncation of a good form.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_THROW(ReadBinaryForm(good.data(), n), EFormFileError) << n;

  auto form = [](std::initializer_list<uint8_t> body) {
    TBytes b{'T', 'P', 'F', '0'};
    b.insert(b.end(), body);
    return b;
  };
  struct Bad {
    const char* Why;
    TBytes Data;
  };
  std::vector<Bad> bad = {
      {"bad signature", TBytes{'T', 'P', 'F', '1', 1, 'T', 0, 0, 0}},
      {"unknown value type", form({1, 'T', 0, 1, 'P', 23, 0, 0})},
      {"long string length past the end", form({1, 'T', 0, 1, 'P', 12, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"wide string length past the end", form({1, 'T', 0, 1, 'P', 18, 3, 0, 0, 0, 'a', 0})},
      {"binary length past the end", form({1, 'T', 0, 1, 'P', 10, 0, 0, 0, 0x80, 1, 2})},
      {"short string past the end", form({1, 'T', 0, 1, 'P', 6, 200, 'a'})},
      {"unknown filer flag", form({0xF8, 1, 'T', 0, 0, 0})},
      {"child position not an integer", form({0xF2, 6, 1, 'x', 1, 'T', 0, 0, 0})},
      {"collection item not a list", form({1, 'T', 0, 1, 'P', 14, 2, 0, 0, 0, 0})},
      {"bytes after the root", form({1, 'T', 0, 0, 0, 0})},
      {"missing end of children", form({1, 'T', 0, 0})},
  };
  // Nesting beyond the limit: lists inside lists, and objects inside objects.
  TBytes deepList = form({1, 'T', 0, 1, 'P'});
  deepList.insert(deepList.end(), kMaxFormDepth + 10, 1);
  bad.push_back({"lists nested too deep", deepList});
  TBytes deepObj{'T', 'P', 'F', '0'};
  for (int i = 0; i < kMaxFormDepth + 10; ++i)
    deepObj.insert(deepObj.end(), {1, 'T', 0, 0});
  bad.push_back({"objects nested too deep", deepObj});
  for (const auto& b : bad) {
    try {
      ReadBinaryForm(b.Data);
      ADD_FAILURE() << b.Why << ": accepted";
    } catch (const EFormFileError& e) {
      EXPECT_NE(StringToUtf8(e.Message()).find("Invalid form file at offset"), std::string::npos)
          << b.Why;
    }
  }
}

TEST(FormFiles, DamagedTextFormsAreRefused) {
  struct Bad {
    const char* Why;
    const char* Text;
    const char* Line;
  } const bad[] = {
      {"no end", "object A: TA\r\n  X = 1\r\n", "Line 3:"},
      {"unterminated string", "object A: TA\r\n  X = 'abc\r\nend\r\n", "Line 2:"},
      {"odd hex digits", "object A: TA\r\n  X = {\r\n    ABC}\r\nend", "Line 2:"},
      {"bad hex digit", "object A: TA\r\n  X = {0G}\r\nend", "Line 2:"},
      {"character code too big", "object A: TA\r\n  X = #65536\r\nend", "Line 2:"},
      {"integer too big", "object A: TA\r\n  X = -9223372036854775809\r\nend", "Line 2:"},
      {"null inside a list", "object A: TA\r\n  X = (\r\n    null)\r\nend", "Line 3:"},
      {"text after the end", "object A: TA\r\nend\r\nobject B: TB\r\nend", "Line 3:"},
      {"missing =", "object A: TA\r\n  X 1\r\nend", "Line 2:"},
      {"dangling +", "object A: TA\r\n  X = 'a' +\r\nend", "Line 3:"},
  };
  for (const auto& b : bad) {
    try {
      ReadFormText(b.Text);
      ADD_FAILURE() << b.Why << ": accepted";
    } catch (const EFormFileError& e) {
      EXPECT_EQ(StringToUtf8(e.Message()).rfind(b.Line, 0), 0u)
          << b.Why << ": " << StringToUtf8(e.Message());
    }
  }
  std::string deep = "object A: TA\r\n  X = ";
  deep.append(kMaxFormDepth + 5, '(');
  EXPECT_THROW(ReadFormText(deep), EFormFileError);
}

// Trees the text cannot carry are refused by the text writer rather than written wrongly.
TEST(FormFiles, TextWriterRefusesWhatCannotReadBack) {
  auto withProp = [](TFormValue v, std::string name = "P") {
    TFormObject o;
    o.ClassName = "TA";
    o.Name = "A";
    o.Properties.push_back({std::move(name), std::move(v)});
    return o;
  };
  TFormValue nan;
  nan.Kind = TValueType::vaExtended;
  nan.Float = NAN;
  TFormValue listWithNull;
  listWithNull.Kind = TValueType::vaList;
  listWithNull.List.push_back(TFormValue{});
  // Keywords and value words as the first part of a name read back as themselves.
  TFormValue itemEnd;
  itemEnd.Kind = TValueType::vaCollection;
  itemEnd.Items.push_back({{"End", TFormValue::Integer(5)}});
  const TFormObject bad[] = {withProp(nan),
                             withProp(listWithNull),
                             withProp(TFormValue::Ident("two words")),
                             withProp(TFormValue::Ident("True")),
                             withProp(TFormValue::Ident("True.x")),
                             withProp(TFormValue::Ident("nil.Font")),
                             withProp(TFormValue::Boolean(true), "a b"),
                             withProp(TFormValue::Integer(5), "end"),
                             withProp(TFormValue::Integer(5), "Object"),
                             withProp(TFormValue::Integer(5), "inherited.Left"),
                             withProp(TFormValue::Integer(5), "INLINE"),
                             withProp(itemEnd)};
  for (const auto& o : bad)
    EXPECT_THROW(WriteFormText(o), EFormFileError) << WriteFormText(o);
  // The same words elsewhere in a name are plain names.
  TFormObject fine = withProp(TFormValue::Ident("Font.True"), "Item.end");
  EXPECT_EQ(ReadFormText(WriteFormText(fine)), fine);
  TFormObject badName = withProp(TFormValue::Boolean(true));
  badName.Name = "1st";
  EXPECT_THROW(WriteFormText(badName), EFormFileError);
}

// ---- Free Pascal's ObjectBinaryToText / ObjectTextToBinary as the peer ----

class FreePascal : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = fs::temp_directory_path() / ("lorq-fpc-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    std::ofstream(Dir / "formconv.pas")
        << "program formconv;\n"
           "{$mode objfpc}{$h+}\n"
           "uses Classes;\n"
           "var i, o: TFileStream;\n"
           "begin\n"
           "  i := TFileStream.Create(ParamStr(2), fmOpenRead);\n"
           "  o := TFileStream.Create(ParamStr(3), fmCreate);\n"
           "  if ParamStr(1) = 'b2t' then ObjectBinaryToText(i, o)\n"
           "  else ObjectTextToBinary(i, o);\n"
           "  o.Free; i.Free;\n"
           "end.\n";
    std::string cmd = "cd '" + Dir.string() + "' && fpc -v0 formconv.pas >fpc.log 2>&1";
    Built = std::system(cmd.c_str()) == 0 && fs::exists(Dir / "formconv");
  }
  static void TearDownTestSuite() { fs::remove_all(Dir); }
  void SetUp() override {
    ASSERT_TRUE(Built) << "fpc (Debian fp-compiler) could not build the converter";
  }

  static TBytes Run(const char* mode, const void* data, size_t n) {
    fs::path in = Dir / "in", out = Dir / "out";
    fs::remove(out);
    WriteFile(in, data, n);
    std::string cmd = "'" + (Dir / "formconv").string() + "' " + mode + " '" + in.string() + "' '" +
                      out.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << mode;
    return ReadFile(out);
  }
  static TBytes FpcTextToBinary(const std::string& text) {
    return Run("t2b", text.data(), text.size());
  }
  static std::string FpcBinaryToText(const TBytes& bin) {
    TBytes t = Run("b2t", bin.data(), bin.size());
    return std::string(t.begin(), t.end());
  }

  static inline fs::path Dir;
  static inline bool Built = false;
};

// Free Pascal reads single, currency and date values as extended, integers beyond Int64 wrapped
// and null as an identifier; elsewhere the trees must be equal, floats compared at the narrower
// precision.
bool SameValue(const TFormValue& ours, const TFormValue& fpc);

bool SameProps(const std::vector<TFormProperty>& a, const std::vector<TFormProperty>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].Name != b[i].Name || !SameValue(a[i].Value, b[i].Value)) return false;
  return true;
}

bool SameValue(const TFormValue& ours, const TFormValue& fpc) {
  switch (ours.Kind) {
  case TValueType::vaSingle:
    return fpc.Kind == TValueType::vaExtended && static_cast<float>(fpc.Float) == ours.Float;
  case TValueType::vaDate:
    return fpc.Kind == TValueType::vaExtended && static_cast<double>(fpc.Float) == ours.Float;
  case TValueType::vaCurrency:
    return fpc.Kind == TValueType::vaExtended && std::llround(fpc.Float * 10000.0L) == ours.Int;
  case TValueType::vaNull:
    return fpc.Kind == TValueType::vaIdent && fpc.Text == "null";
  case TValueType::vaQWord:
    return fpc.Kind == TValueType::vaInt8 && fpc.Int == -1 && ours.Int == -1; // wrapped
  case TValueType::vaList:
    if (fpc.Kind != TValueType::vaList || fpc.List.size() != ours.List.size()) return false;
    for (size_t i = 0; i < ours.List.size(); ++i)
      if (!SameValue(ours.List[i], fpc.List[i])) return false;
    return true;
  case TValueType::vaCollection:
    if (fpc.Kind != TValueType::vaCollection || fpc.Items.size() != ours.Items.size()) return false;
    for (size_t i = 0; i < ours.Items.size(); ++i)
      if (!SameProps(ours.Items[i], fpc.Items[i])) return false;
    return true;
  default:
    return ours == fpc;
  }
}

bool SameTree(const TFormObject& a, const TFormObject& b) {
  if (a.Flags != b.Flags || a.ChildPos != b.ChildPos || a.ClassName != b.ClassName ||
      a.Name != b.Name || !SameProps(a.Properties, b.Properties) ||
      a.Children.size() != b.Children.size())
    return false;
  for (size_t i = 0; i < a.Children.size(); ++i)
    if (!SameTree(a.Children[i], b.Children[i])) return false;
  return true;
}

// Our text, read by Free Pascal, gives our binary: byte for byte where Free Pascal keeps the
// value kinds, as equal trees in kinds.bin (single, currency, date, QWord).
TEST_F(FreePascal, ReadsOurTextAsOurBinary) {
  for (const char* name : kCanonical) {
    SCOPED_TRACE(name);
    TBytes bin = ReadFile(fs::path("fixtures") / name);
    TBytes fpc = FpcTextToBinary(ObjectBinaryToText(bin));
    if (std::string(name) == "kinds.bin")
      EXPECT_TRUE(SameTree(ReadBinaryForm(bin), ReadBinaryForm(fpc)));
    else
      EXPECT_EQ(Hex(fpc), Hex(bin));
  }
}

// Free Pascal's text layout of our binaries, read by us, gives what Free Pascal itself reads from
// it, byte for byte (kinds.bin holds the kinds its ObjectBinaryToText does not know).
TEST_F(FreePascal, WeReadItsTextAsItDoes) {
  const char* const all[] = {"values.bin", "nested.bin", "inherited.bin", "legacy_strings.bin"};
  for (const char* name : all) {
    SCOPED_TRACE(name);
    std::string text = FpcBinaryToText(ReadFile(fs::path("fixtures") / name));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(Hex(ObjectTextToBinary(text)), Hex(FpcTextToBinary(text))) << text;
  }
}

} // namespace
