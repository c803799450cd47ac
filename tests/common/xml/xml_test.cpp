#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/xml/XmlTextReader.h"
#include "common/xml/XmlTextWriter.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

std::string U8(const String& s) {
  return StringToUtf8(s);
}

// Runs the writer calls into a memory stream and returns the bytes as text.
std::string Written(const std::function<void(XmlTextWriter&)>& body, bool indented = false) {
  TMemoryStream ms;
  StreamWriter sw(&ms, TEncoding::UTF8());
  XmlTextWriter w(sw);
  if (indented) w.SetFormatting(XmlFormatting::fmtIndented);
  body(w);
  w.Close();
  return std::string(ms.Bytes().begin(), ms.Bytes().end());
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/lorq_xml_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  String File(const char* name) const { return Utf8ToString((path / name).string()); }
};

std::string ReadAll(const String& file) {
  std::ifstream f(U8(file), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool XmllintAccepts(const std::string& doc) {
  TempDir dir;
  std::string file = (dir.path / "doc.xml").string();
  std::ofstream(file, std::ios::binary) << doc;
  std::string cmd = "xmllint --noout '" + file + "' 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// One node as the reader reports it, with its attributes.
struct Node {
  XmlNodeType kind;
  String name, value;
  std::vector<std::pair<String, String>> attrs;
  bool operator==(const Node& o) const {
    return kind == o.kind && name == o.name && value == o.value && attrs == o.attrs;
  }
};

std::vector<Node> ReadNodes(XmlTextReader& r, size_t limit = 100000) {
  std::vector<Node> out;
  for (size_t i = 0; i < limit && r.Read(); ++i) {
    Node n{r.NodeType(), r.FullName(), r.Value(), {}};
    for (int a = 0; a < r.AttributeCount(); ++a) {
      String prefix = r.AttributePrefixes(a);
      n.attrs.emplace_back((prefix.empty() ? String() : prefix + u":") + r.AttributeNames(a),
                           r.AttributeValues(a));
    }
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<Node> ReadNodes(const std::string& doc, bool decode = false) {
  XmlTextReader r(TBytes(doc.begin(), doc.end()), decode);
  return ReadNodes(r);
}

constexpr auto Start = XmlNodeType::ntStartElement;
constexpr auto End = XmlNodeType::ntEndElement;
constexpr auto Closed = XmlNodeType::ntClosedElement;
constexpr auto Text = XmlNodeType::ntText;

} // namespace

// ---------------------------------------------------------------------------------------------
// Writer

TEST(XmlWriter, ByteExactOutput) {
  struct Case {
    const char* what;
    std::function<void(XmlTextWriter&)> body;
    bool indented;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"attribute, short form",
       [](XmlTextWriter& w) {
         w.WriteStartElement(u"root");
         w.WriteAttributeString(u"a", u"1");
         w.WriteEndElement();
       },
       false, "<root a=\"1\" />"},
      {"text element, full end",
       [](XmlTextWriter& w) {
         w.WriteStartElement(u"root");
         w.WriteElementString(u"b", u"x");
         w.WriteFullEndElement();
       },
       false, "<root>\r\n<b>x</b>\r\n</root>"},
      {"escaped attribute",
       [](XmlTextWriter& w) {
         w.WriteStartElement(u"r");
         w.WriteAttributeString(u"v", u"&'\"<>");
         w.WriteEndElement();
       },
       false, "<r v=\"&#x26;&#x27;&#x22;&#x3c;&#x3e;\" />"},
      {"no attributes, no content",
       [](XmlTextWriter& w) {
         w.WriteStartElement(u"e");
         w.WriteEndElement();
       },
       false, "<e>\r\n</e>"},
      {"indented depth 2",
       [](XmlTextWriter& w) {
         w.WriteStartElement(u"root");
         w.WriteStartElement(u"a");
         w.WriteStartElement(u"b");
         w.WriteEndElement();
         w.WriteEndElement();
         w.WriteEndElement();
       },
       true, "<root>\r\n  <a>\r\n    <b>\r\n    </b>\r\n  </a>\r\n</root>"},
      {"namespaces",
       [](XmlTextWriter& w) {
         w.WriteStartElement(u"p", u"e", u"urn:x");
         w.WriteAttributeString(u"q", u"a", u"urn:y", u"1");
         w.WriteAttributeString(u"b", u"2");
         w.WriteElementString(u"c", u"urn:z", u"t");
         w.WriteEndElement();
       },
       false,
       "<p:e xmlns:p=\"urn:x\" q:a=\"1\" xmlns:q=\"urn:y\" b=\"2\">\r\n<c xmlns=\"urn:z\">t</c>"
       "\r\n</p:e>"},
      {"default namespace, unprefixed attribute with a namespace",
       [](XmlTextWriter& w) {
         w.WriteStartElement(u"e", u"urn:d");
         w.WriteAttributeString(String(), u"a", u"urn:ignored", u"1");
         w.WriteEndElement();
       },
       false, "<e xmlns=\"urn:d\" a=\"1\" />"},
      {"siblings with attributes, indented",
       [](XmlTextWriter& w) {
         w.WriteStartElement(u"list");
         w.WriteAttributeString(u"n", u"2");
         for (const char16_t* v : {u"x", u"y"}) {
           w.WriteStartElement(u"item");
           w.WriteAttributeString(u"v", v);
           w.WriteEndElement();
         }
         w.WriteEndElement();
       },
       true, "<list n=\"2\">\r\n  <item v=\"x\" />\r\n  <item v=\"y\" />\r\n</list>"},
      {"string content and empty text element",
       [](XmlTextWriter& w) {
         w.WriteStartElement(u"a");
         w.WriteString(u"raw &amp; kept");
         w.WriteElementString(u"b", u"");
         w.WriteEndElement();
       },
       false, "<a>raw &amp; kept\r\n<b></b>\r\n</a>"},
      {"custom quote, indent char and width",
       [](XmlTextWriter& w) {
         w.SetQuoteChar(u'\'');
         w.SetIndentChar(u'\t');
         w.SetIndentation(1);
         w.WriteStartElement(u"a");
         w.WriteStartElement(u"b");
         w.WriteAttributeString(u"c", u"it's");
         w.WriteEndElement();
         w.WriteEndElement();
       },
       true, "<a>\r\n\t<b c='it&#x27;s' />\r\n</a>"},
      {"line breaks and tabs as references where a reader would change them",
       [](XmlTextWriter& w) {
         w.WriteStartElement(u"a");
         w.WriteAttributeString(u"v", u"1\r\n2\t3");
         w.WriteElementString(u"t", u"x\r\ny\tz");
         w.WriteEndElement();
       },
       false, "<a v=\"1&#xd;&#xa;2&#x9;3\">\r\n<t>x&#xd;\ny\tz</t>\r\n</a>"},
      {"one declaration for a prefix used again with its namespace",
       [](XmlTextWriter& w) {
         w.WriteStartElement(u"p", u"e", u"urn:x");
         w.WriteAttributeString(u"p", u"a", u"urn:x", u"1");
         w.WriteAttributeString(u"q", u"b", u"urn:y", u"2");
         w.WriteAttributeString(u"q", u"c", u"urn:y", u"3");
         w.WriteStartElement(u"p", u"f", u"urn:z"); // a child may declare it again
         w.WriteAttributeString(u"q", u"d", u"urn:w", u"4");
         w.WriteEndElement();
         w.WriteEndElement();
       },
       false,
       "<p:e xmlns:p=\"urn:x\" p:a=\"1\" q:b=\"2\" xmlns:q=\"urn:y\" q:c=\"3\">\r\n"
       "<p:f xmlns:p=\"urn:z\" q:d=\"4\" xmlns:q=\"urn:w\" />\r\n</p:e>"},
  };
  ASSERT_FALSE(XmllintAccepts("<a><b></a>")); // the check itself can fail
  for (const auto& c : cases) {
    std::string got = Written(c.body, c.indented);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_TRUE(XmllintAccepts(got)) << c.what << "\n" << got;
  }
}

TEST(XmlWriter, MisuseRaisesAndWritesNothing) {
  struct Case {
    std::function<void(XmlTextWriter&)> body;
    const char16_t* message;
    const char* written = ""; // what the calls before the failing one wrote
  };
  const std::vector<Case> cases = {
      {[](XmlTextWriter& w) { w.WriteEndElement(); }, u"There was no XML start tag open"},
      {[](XmlTextWriter& w) { w.WriteFullEndElement(); }, u"There was no XML start tag open"},
      {[](XmlTextWriter& w) { w.WriteStartElement(u"p", u"e", u""); },
       u"Cannot use a prefix with an empty namespace"},
      {[](XmlTextWriter& w) { w.WriteAttributeString(u"a", u"1"); },
       u"Token WriteAttributeString in state Content would result in an invalid XML document"},
      // what XML cannot hold is refused, the value itself not named
      {[](XmlTextWriter& w) { w.WriteElementString(u"e", u"secret\x01"); },
       u"Invalid XML character U+0001"},
      {[](XmlTextWriter& w) { w.WriteElementString(u"e", String(1, Char(0xD800)) + u"x"); },
       u"Invalid XML character U+D800"},
      {[](XmlTextWriter& w) { w.WriteElementString(u"e", u"\uFFFE"); },
       u"Invalid XML character U+FFFE"},
      {[](XmlTextWriter& w) {
         w.WriteStartElement(u"r");
         w.WriteAttributeString(u"a", u"\x1b[0m");
       },
       u"Invalid XML character U+001B", "<r"},
      {[](XmlTextWriter& w) { w.WriteStartElement(u"1st"); }, u"Invalid XML name: 1st"},
      {[](XmlTextWriter& w) { w.WriteStartElement(u"a b"); }, u"Invalid XML name: a b"},
      {[](XmlTextWriter& w) { w.WriteStartElement(u""); }, u"Invalid XML name: "},
      {[](XmlTextWriter& w) { w.WriteElementString(u"x<y", u"v"); }, u"Invalid XML name: x<y"},
      {[](XmlTextWriter& w) { w.WriteStartElement(u"-p", u"e", u"urn:x"); },
       u"Invalid XML name: -p:e"},
      {[](XmlTextWriter& w) { w.WriteStartElement(u"p", u"", u"urn:x"); }, u"Invalid XML name: p:"},
      {[](XmlTextWriter& w) {
         w.WriteStartElement(u"r");
         w.WriteAttributeString(u"a=\"1\" b", u"2");
       },
       u"Invalid XML name: a=\"1\" b", "<r"},
      // one root element, one declaration of a prefix on an element
      {[](XmlTextWriter& w) {
         w.WriteStartElement(u"r");
         w.WriteEndElement();
         w.WriteStartElement(u"s");
       },
       u"The document has a root element already: a second one would make it invalid",
       "<r>\r\n</r>"},
      {[](XmlTextWriter& w) {
         w.WriteElementString(u"r", u"1");
         w.WriteElementString(u"s", u"2");
       },
       u"The document has a root element already: a second one would make it invalid",
       "\r\n<r>1</r>"},
      {[](XmlTextWriter& w) {
         w.WriteStartElement(u"r");
         w.WriteAttributeString(u"a", u"1");
         w.WriteEndElement();
         w.WriteElementString(u"s", u"2");
       },
       u"The document has a root element already: a second one would make it invalid",
       "<r a=\"1\" />"},
      {[](XmlTextWriter& w) {
         w.WriteStartElement(u"p", u"e", u"urn:x");
         w.WriteAttributeString(u"p", u"a", u"urn:y", u"1");
       },
       u"Prefix p is declared twice on one element", "<p:e xmlns:p=\"urn:x\""},
      {[](XmlTextWriter& w) {
         w.WriteStartElement(u"e");
         w.WriteAttributeString(u"q", u"a", u"urn:x", u"1");
         w.WriteAttributeString(u"q", u"b", u"urn:y", u"2");
       },
       u"Prefix q is declared twice on one element", "<e q:a=\"1\" xmlns:q=\"urn:x\""},
  };
  for (const auto& c : cases) {
    TMemoryStream ms;
    StreamWriter sw(&ms, TEncoding::UTF8());
    XmlTextWriter w(sw);
    try {
      c.body(w);
      ADD_FAILURE() << "no exception for " << U8(c.message);
    } catch (const XmlException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    w.Close();
    EXPECT_EQ(std::string(ms.Bytes().begin(), ms.Bytes().end()), c.written) << U8(c.message);
  }
  // After content, an attribute is refused and the document stays as it was.
  TMemoryStream ms;
  StreamWriter sw(&ms, TEncoding::UTF8());
  XmlTextWriter w(sw);
  w.WriteStartElement(u"r");
  w.WriteString(u"text");
  EXPECT_THROW(w.WriteAttributeString(u"a", u"1"), XmlException);
  EXPECT_THROW(w.WriteAttributeString(u"p", u"a", u"", u"1"), XmlException);
  w.WriteEndElement();
  EXPECT_THROW(w.WriteEndElement(), XmlException);
  w.Close();
  EXPECT_EQ(std::string(ms.Bytes().begin(), ms.Bytes().end()), "<r>text\r\n</r>");
}

TEST(XmlWriter, StreamWriterFileModes) {
  TempDir dir;
  String file = dir.File("conf.xml");
  {
    StreamWriter sw(file, true); // does not exist yet: created
    sw.Write(u"first");
  }
  {
    StreamWriter sw(file, true);
    sw.WriteLine(u" more");
  }
  EXPECT_EQ(ReadAll(file), "first more\r\n");
  {
    StreamWriter sw(file, false);
    sw.Write(u"Grüße");
  }
  EXPECT_EQ(ReadAll(file), "Gr\xC3\xBC\xC3\x9F"
                           "e");
  EXPECT_THROW(StreamWriter(dir.File("no/such/dir.xml"), false), EStreamError);
}

// ---------------------------------------------------------------------------------------------
// Reader

TEST(XmlReader, NodeSequences) {
  struct Case {
    const char* doc;
    bool decode;
    std::vector<Node> want;
  };
  const std::vector<Case> cases = {
      {"<a x=\"1\" y='2'/>", false, {{Closed, u"a", u"", {{u"x", u"1"}, {u"y", u"2"}}}}},
      {"<p:a>t</p:a>",
       false,
       {{Start, u"p:a", u"", {}}, {Text, u"", u"t", {}}, {End, u"p:a", u"", {}}}},
      {"<r>&amp;</r>",
       false,
       {{Start, u"r", u"", {}}, {Text, u"", u"&amp;", {}}, {End, u"r", u"", {}}}},
      {"<r>&amp;</r>", true, {{Start, u"r", u"", {}}, {Text, u"", u"&", {}}, {End, u"r", u"", {}}}},
      {"<r>&#x26;&#x3c;&#x3C;&#13;&#10;&#x39;</r>",
       false,
       {{Start, u"r", u"", {}}, {Text, u"", u"&<<\r\n9", {}}, {End, u"r", u"", {}}}},
      // every character reference, in any case and decimal or hexadecimal
      {"<r>&#65;&#x42;&#x20ac;&#X41;&#128512;&#0;</r>",
       false,
       {{Start, u"r", u"", {}},
        {Text, u"", u"AB\u20ac&#X41;\U0001F600&#0;", {}},
        {End, u"r", u"", {}}}},
      {"<r>&apos;</r>",
       true,
       {{Start, u"r", u"", {}}, {Text, u"", u"'", {}}, {End, u"r", u"", {}}}},
      // line breaks read as LF
      {"<r>a\r\nb\rc</r>",
       false,
       {{Start, u"r", u"", {}}, {Text, u"", u"a\nb\nc", {}}, {End, u"r", u"", {}}}},
      // ">" inside an attribute value; blanks around "="; literal blanks of a value read as spaces
      {"<a t=\"x > 1\" u = 'v' w=\"1\r\n2\t3\" x='&#10;&#9;'/>",
       false,
       {{Closed, u"a", u"", {{u"t", u"x > 1"}, {u"u", u"v"}, {u"w", u"1 2 3"}, {u"x", u"\n\t"}}}}},
      // mixed content and text after end tags, comments and processing instructions
      {"<r>a<b>x</b>c<!--n-->d<?p q?>e<br/>f</r>",
       false,
       {{Start, u"r", u"", {}},
        {Text, u"", u"a", {}},
        {Start, u"b", u"", {}},
        {Text, u"", u"x", {}},
        {End, u"b", u"", {}},
        {Text, u"", u"c", {}},
        {XmlNodeType::ntComment, u"", u"n", {}},
        {Text, u"", u"d", {}},
        {XmlNodeType::ntDeclaration, u"p", u" q", {}},
        {Text, u"", u"e", {}},
        {Closed, u"br", u"", {}},
        {Text, u"", u"f", {}},
        {End, u"r", u"", {}}}},
      // a CDATA section is text as it stands
      {"<r><![CDATA[<b>&amp;]]]]></r>",
       false,
       {{Start, u"r", u"", {}}, {Text, u"", u"<b>&amp;]]", {}}, {End, u"r", u"", {}}}},
      // document types end at their own ">"
      {"<!DOCTYPE r SYSTEM \"r.dtd\"><r><a>[<b/>]</a><c/></r>",
       false,
       {{XmlNodeType::ntDocumentType, u"r", u" SYSTEM \"r.dtd\"", {}},
        {Start, u"r", u"", {}},
        {Start, u"a", u"", {}},
        {Text, u"", u"[", {}},
        {Closed, u"b", u"", {}},
        {Text, u"", u"]", {}},
        {End, u"a", u"", {}},
        {Closed, u"c", u"", {}},
        {End, u"r", u"", {}}}},
      {"<!DOCTYPE html><html/>",
       false,
       {{XmlNodeType::ntDocumentType, u"html", u"", {}}, {Closed, u"html", u"", {}}}},
      {"<!DOCTYPE r PUBLIC \"-//x//>\" 'y' [<!ELEMENT r ANY><!-- ]> --><?p ]>?>]><r/>",
       false,
       {{XmlNodeType::ntDocumentType,
         u"r",
         u" PUBLIC \"-//x//>\" 'y' [<!ELEMENT r ANY><!-- ]> --><?p ]>?>]",
         {}},
        {Closed, u"r", u"", {}}}},
      {"<item_1>v</item_1><a-b>w</a-b><h2>x</h2><gr\xC3\xB6\xC3\x9F"
       "e>y</gr\xC3\xB6\xC3\x9F"
       "e>",
       false,
       {{Start, u"item_1", u"", {}},
        {Text, u"", u"v", {}},
        {End, u"item_1", u"", {}},
        {Start, u"a-b", u"", {}},
        {Text, u"", u"w", {}},
        {End, u"a-b", u"", {}},
        {Start, u"h2", u"", {}},
        {Text, u"", u"x", {}},
        {End, u"h2", u"", {}},
        {Start, u"größe", u"", {}},
        {Text, u"", u"y", {}},
        {End, u"größe", u"", {}}}},
      {"<a>+</a><b>\xE2\x82\xAC 5</b><c> (1) </c>",
       false,
       {{Start, u"a", u"", {}},
        {Text, u"", u"+", {}},
        {End, u"a", u"", {}},
        {Start, u"b", u"", {}},
        {Text, u"", u"€ 5", {}},
        {End, u"b", u"", {}},
        {Start, u"c", u"", {}},
        {Text, u"", u" (1)", {}},
        {End, u"c", u"", {}}}},
      {"<r>\r\n  <e a='1' />\r\n  <e\r\n\ta=\"2\"\tb='x y'/>\r\n</r>\r\n",
       false,
       {{Start, u"r", u"", {}},
        {Closed, u"e", u"", {{u"a", u"1"}}},
        {Closed, u"e", u"", {{u"a", u"2"}, {u"b", u"x y"}}},
        {End, u"r", u"", {}}}},
      {"<e v=\"it's\" w='say \"hi\"' x:y=\"&#x3e;&gt;\"/>",
       true,
       {{Closed, u"e", u"", {{u"v", u"it's"}, {u"w", u"say \"hi\""}, {u"x:y", u">>"}}}}},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- note -->\r\n<r/>",
       false,
       {{XmlNodeType::ntDeclaration, u"xml", u" version=\"1.0\" encoding=\"UTF-8\"", {}},
        {XmlNodeType::ntComment, u"", u" note", {}},
        {Closed, u"r", u"", {}}}},
      {"<!DOCTYPE note [<!ELEMENT note (#PCDATA)>]><note>x</note>",
       false,
       {{XmlNodeType::ntDocumentType, u"note", u" [<!ELEMENT note (#PCDATA)>]", {}},
        {Start, u"note", u"", {}},
        {Text, u"", u"x", {}},
        {End, u"note", u"", {}}}},
      {"<a><a>in</a></a>",
       false,
       {{Start, u"a", u"", {}},
        {Start, u"a", u"", {}},
        {Text, u"", u"in", {}},
        {End, u"a", u"", {}},
        {End, u"a", u"", {}}}},
      {"<a>no end", false, {{Start, u"a", u"", {}}, {Text, u"", u"no end", {}}}},
      // line breaks read as LF in comments, processing instructions and CDATA too; a target
      // ends at any blank
      {"<r><!--a\r\nb\rc--><?pi\tx\r\ny?><?q\r\nz?><?xml-stylesheet\rhref='s'?>"
       "<![CDATA[1\r\n2\r3]]></r>",
       false,
       {{Start, u"r", u"", {}},
        {XmlNodeType::ntComment, u"", u"a\nb\nc", {}},
        {XmlNodeType::ntDeclaration, u"pi", u"\tx\ny", {}},
        {XmlNodeType::ntDeclaration, u"q", u"\nz", {}},
        {XmlNodeType::ntDeclaration, u"xml-stylesheet", u"\nhref='s'", {}},
        {Text, u"", u"1\n2\n3", {}},
        {End, u"r", u"", {}}}},
      // the five predefined entities, in content and in values; an ampersand that starts no
      // entity reference stays as it is
      {"<r a='&lt;&apos;&quot;&gt;&amp;'>&lt;&gt;&amp;&quot;&apos; &#38; &#X41; & ; &1;</r>",
       true,
       {{Start, u"r", u"", {{u"a", u"<'\">&"}}},
        {Text, u"", u"<>&\"' & &#X41; & ; &1;", {}},
        {End, u"r", u"", {}}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadNodes(c.doc, c.decode), c.want) << c.doc;
  // libxml2 reads the line breaks and targets the same way.
  EXPECT_TRUE(XmllintAccepts("<r><!--a\r\nb--><?pi\tx?><?xml-stylesheet\rhref='s'?></r>"));
}

TEST(XmlReader, AttributesByIndexAndName) {
  XmlTextReader r(String(u"<cfg Name=\"n\" ns:Key='k'/>"), false);
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.NodeType(), Closed);
  EXPECT_TRUE(r.HasAttributes());
  ASSERT_EQ(r.AttributeCount(), 2);
  try {
    r.MoveToAttribute(5);
    FAIL();
  } catch (const XmlException& e) {
    EXPECT_EQ(e.Message(), u"Attribute not found (5)");
  }
  EXPECT_THROW(r.MoveToAttribute(-1), XmlException);
  EXPECT_THROW(r.AttributeValues(2), XmlException);
  EXPECT_EQ(r.Items(1), u"k");
  EXPECT_EQ(r.Items(u"NAME"), u"n");
  try {
    r.Items(u"missing");
    FAIL();
  } catch (const XmlException& e) {
    EXPECT_EQ(e.Message(), u"Attribute not found (-1)");
  }
  EXPECT_TRUE(r.MoveToAttribute(u"name"));
  EXPECT_EQ(r.FullName(), u"Name");
  EXPECT_EQ(r.Value(), u"n");
  EXPECT_TRUE(r.MoveToAttribute(u"NS:key"));
  EXPECT_EQ(r.FullName(), u"ns:Key");
  EXPECT_EQ(r.Prefix(), u"ns");
  EXPECT_EQ(r.Name(), u"Key");
  EXPECT_TRUE(r.MoveToAttribute(u"key"));
  EXPECT_FALSE(r.MoveToAttribute(u"other"));
  EXPECT_EQ(r.NodeType(), Closed); // the node kind stays
  EXPECT_FALSE(r.Read());
  EXPECT_TRUE(r.Eof());
}

// Names are split at a colon that follows a prefix; a name that starts with one has no prefix,
// so its full name is read back unchanged.
TEST(XmlReader, ColonsInNamesKeepTheFullName) {
  XmlTextReader r(String(u"<::r a:b:c='1' :x='2'><ns::e/></::r>"), false);
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.FullName(), u"::r");
  EXPECT_EQ(r.Prefix(), u"");
  EXPECT_EQ(r.Name(), u"::r");
  ASSERT_EQ(r.AttributeCount(), 2);
  EXPECT_EQ(r.AttributePrefixes(0), u"a");
  EXPECT_EQ(r.AttributeNames(0), u"b:c");
  EXPECT_EQ(r.AttributePrefixes(1), u"");
  EXPECT_EQ(r.AttributeNames(1), u":x");
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.FullName(), u"ns::e");
  EXPECT_EQ(r.Prefix(), u"ns");
  EXPECT_EQ(r.Name(), u":e");
}

TEST(XmlReader, MalformedDocumentsRaise) {
  struct Case {
    const char* doc;
    int goodReads; // nodes read before the failure
    const char16_t* message;
  };
  const Case cases[] = {
      {"<r><!-- open", 1, u"Invalid comment tag"},
      {"<?xml version='1.0'", 0, u"Invalid declaration tag"},
      {"<!DOCTYPE html", 0, u"Invalid Document type tag"},
      {"<!DOCTYPE r [<!ELEMENT r ANY>", 0, u"Invalid Document type tag"},
      {"<!DOCTYPE>", 0, u"Invalid Document type tag"},
      // what the reader cannot apply is refused, not misread
      {"<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", 0,
       u"Entity and attribute-list declarations are not supported"},
      {"<!DOCTYPE r [<!ATTLIST r a CDATA \"1\">]><r/>", 0,
       u"Entity and attribute-list declarations are not supported"},
      {"<r><![CDATA[open", 1, u"Invalid CDATA section"},
      {"<r><!ELEMENT r ANY></r>", 1,
       u"Markup declarations outside the document type are not supported"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><r>M\xFCller</r>", 0,
       u"Encoding ISO-8859-1 is not supported"},
      {"<?xml version=\"1.0\" encoding = \"Shift_JIS\"?><r/>", 0,
       u"Encoding Shift_JIS is not supported"},
      {"\xFF\xFE<\0r\0/\0>\0", 0, u"UTF-16 documents are not supported"},
      {"<r a=1/>", 0, u"Invalid attribute"},
      {"<r a/>", 0, u"Invalid attribute"},
      {"", 0, u"Root element missing"},
      {"   \r\n", 0, u"Root element missing"},
      {"<?xml version=\"1.0\"?><!-- only a comment -->", 2, u"Root element missing"},
      {"plain text", 0, u"Root element missing"},
      // an entity other than the predefined five is refused, not passed on as its reference
      {"<r>&nbsp;</r>", 1, u"Entity reference &nbsp; is not supported"},
      {"<r>a &amp; b&copy;</r>", 1, u"Entity reference &copy; is not supported"},
      {"<r a='x&e;y'/>", 0, u"Entity reference &e; is not supported"},
      {"<r><a b=\"1\"/><c d='&amp;&AMP;'/></r>", 2, u"Entity reference &AMP; is not supported"},
      {"<!DOCTYPE r SYSTEM \"r.dtd\"><r>&ext;</r>", 2, u"Entity reference &ext; is not supported"},
      {"<!DOCTYPE r [<!ELEMENT r ANY>]><r a='\r\n&ns:e-1.x;'/>", 1,
       u"Entity reference &ns:e-1.x; is not supported"},
      {"<r>\xC3\xA9&\xC3\xA9t\xC3\xA9;</r>", 1,
       u"Entity reference &\u00e9t\u00e9; is not supported"},
  };
  for (const auto& c : cases) {
    // libxml2 refuses the entity references too, except where an external subset might declare
    // them: there it reports them and reads on.
    if (std::strstr(c.doc, "&") && std::strstr(c.doc, "<!ENTITY") == nullptr &&
        std::strstr(c.doc, "SYSTEM") == nullptr) {
      EXPECT_FALSE(XmllintAccepts(c.doc)) << c.doc;
    }
    for (bool decode : {false, true}) {
      XmlTextReader r(TBytes(c.doc, c.doc + std::strlen(c.doc)), decode);
      for (int i = 0; i < c.goodReads; ++i)
        ASSERT_TRUE(r.Read()) << c.doc;
      for (int attempt = 0; attempt < 2; ++attempt) { // and again in the Error state
        try {
          r.Read();
          ADD_FAILURE() << "no exception: " << c.doc;
        } catch (const XmlException& e) {
          EXPECT_EQ(e.Message(), c.message) << c.doc;
        }
        EXPECT_EQ(r.ReadState(), XmlReadState::Error) << c.doc;
      }
    }
  }
  // An unterminated start tag ends the document without an error.
  XmlTextReader open(String(u"<r><a x=\"1\""), false);
  EXPECT_TRUE(open.Read());
  EXPECT_FALSE(open.Read());
  EXPECT_EQ(open.ReadState(), XmlReadState::Interactive);
}

TEST(XmlReader, StreamBlocksReadLikeOneBlock) {
  // Padding moves every kind of markup across the 8192-byte boundary in turn.
  const std::string tail =
      "<entry key=\"k\xC3\xA9y\" value=\"a&#x26;b\"/><text>x &#x3c; y \xE2\x82\xAC</text>"
      "<!-- c --><ns:e ns:a='1'>v</ns:e>";
  for (size_t pad = 8192 - 120; pad < 8192 + 4; ++pad) {
    std::string doc = "<?xml version=\"1.0\"?>\r\n<root>" + std::string(pad, ' ') + tail;
    for (int i = 0; i < 3; ++i)
      doc += tail;
    doc += "</root>";
    auto want = ReadNodes(doc);
    TBytesStream s(TBytes(doc.begin(), doc.end()));
    s.SetPosition(17); // the reader rewinds
    XmlTextReader r(&s, false);
    auto got = ReadNodes(r);
    ASSERT_EQ(got, want) << pad;
    ASSERT_EQ(want.size(), 2u + 4 * 8 + 1);
  }
}

TEST(XmlReader, StreamHoldsOnlyWhatATagNeeds) {
  std::string doc = "<root>";
  while (doc.size() < 1000000)
    doc += "<row id=\"" + std::to_string(doc.size()) + "\">value</row>\r\n";
  doc += "</root>";
  TBytesStream s(TBytes(doc.begin(), doc.end()));
  XmlTextReader r(&s, false);
  size_t nodes = 0, most = 0;
  while (r.Read()) {
    ++nodes;
    most = std::max(most, r.HeldBytes());
  }
  EXPECT_GT(nodes, 50000u);
  EXPECT_LE(most, 3u * XmlTextReader::BlockSize);
  EXPECT_TRUE(r.Eof());
}

TEST(XmlReader, ReadsBackWhatTheWriterWrote) {
  // The shape of the dataset-binding tool's configuration file.
  struct Item {
    String name, value;
  };
  const std::vector<Item> items = {
      {u"Server", u"db01\\SQL2019"},
      {u"Query", u"SELECT * FROM t WHERE a < 5 AND b > 'x' & \"q\""},
      {u"Caption", u"Kunden – Übersicht 顧客"},
      {u"Empty", u""},
      {u"Multi", u"line1\r\nline2"},
  };
  TempDir dir;
  String file = dir.File("config.xml");
  {
    StreamWriter sw(file, false);
    XmlTextWriter w(sw);
    w.SetFormatting(XmlFormatting::fmtIndented);
    w.SetIndentation(2);
    w.WriteStartElement(u"Configuration");
    w.WriteAttributeString(u"Version", u"2");
    w.WriteStartElement(u"Options");
    for (const auto& it : items) {
      w.WriteStartElement(u"Option");
      w.WriteAttributeString(u"Name", it.name);
      w.WriteAttributeString(u"Value", it.value);
      w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteStartElement(u"Notes");
    for (const auto& it : items)
      w.WriteElementString(u"Note", it.value);
    w.WriteFullEndElement();
    w.WriteFullEndElement();
    w.Close();
  }
  std::string text = ReadAll(file);
  EXPECT_TRUE(XmllintAccepts(text)) << text;
  TFileStream fs(file, fmOpenRead);
  XmlTextReader r(&fs, false);
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.FullName(), u"Configuration");
  r.MoveToAttribute(0);
  EXPECT_EQ(r.Value(), u"2");
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.FullName(), u"Options");
  for (const auto& it : items) {
    ASSERT_TRUE(r.Read());
    EXPECT_EQ(r.NodeType(), Closed);
    ASSERT_EQ(r.AttributeCount(), 2);
    r.MoveToAttribute(0);
    EXPECT_EQ(r.Value(), it.name);
    r.MoveToAttribute(1);
    EXPECT_EQ(r.AttributeValues(1), it.value);
  }
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.NodeType(), End);
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.FullName(), u"Notes");
  for (const auto& it : items) {
    ASSERT_TRUE(r.Read());
    EXPECT_EQ(r.FullName(), u"Note");
    if (!it.value.empty()) { // "<Note></Note>" has no text node
      ASSERT_TRUE(r.Read());
      EXPECT_EQ(r.NodeType(), Text);
      EXPECT_EQ(r.Value(), it.value);
    }
    ASSERT_TRUE(r.Read());
    EXPECT_EQ(r.NodeType(), End);
  }
}

TEST(XmlReader, TruncatedAndGarbledInputsNeverReadOutOfBounds) {
  std::string doc = "<?xml version=\"1.0\"?>\r\n<!DOCTYPE c [<!ELEMENT c ANY>]>\r\n"
                    "<c v='1' p:q=\"&#x26;&amp;\"><!-- x --><a>t&lt;</a><b/><p:d>\xC3\xA9</p:d>"
                    "</c>";
  std::string big = doc;
  big.insert(big.find("<a>"), std::string(8190, ' '));
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const char interesting[] = "<>/=\"'&!-?:[] \x01\x80\xFF";
  auto drain = [](XmlTextReader& r) {
    size_t n = 0;
    try {
      while (n < 100000 && r.Read()) {
        ++n;
        for (int a = 0; a < r.AttributeCount(); ++a)
          (void)r.AttributeValues(a);
        (void)r.Value();
        (void)r.FullName();
      }
    } catch (const XmlException&) {
      EXPECT_EQ(r.ReadState(), XmlReadState::Error);
    }
    EXPECT_LT(n, 100000u); // every read makes progress
  };
  for (const std::string* base : {&doc, &big}) {
    for (size_t len = 0; len <= base->size(); len += base == &big ? 97 : 1) {
      std::string cut = base->substr(0, len);
      XmlTextReader mem(TBytes(cut.begin(), cut.end()), true);
      drain(mem);
      TBytesStream s(TBytes(cut.begin(), cut.end()));
      XmlTextReader str(&s, true);
      drain(str);
    }
    for (int i = 0; i < 600; ++i) {
      std::string g = *base;
      for (int k = 1 + next() % 6; k > 0; --k)
        g[next() % g.size()] = interesting[next() % (sizeof(interesting) - 1)];
      XmlTextReader mem(TBytes(g.begin(), g.end()), next() & 1);
      drain(mem);
      TBytesStream s(TBytes(g.begin(), g.end()));
      XmlTextReader str(&s, false);
      drain(str);
    }
  }
}

TEST(XmlReader, TextsAndNamesAreTheirBytesConvertedThenTrimmed) {
  // The reader trims names and values on the bytes before converting them; whatever the bytes
  // (blanks, non-ASCII, invalid sequences next to blanks), the result must be the converted
  // text trimmed: the whole text for names, its end for values.
  const std::string texts[] = {"x",      "  x  ",       " \xC3\xA9 x \t",    "a \xFF",
                               "\xFF a", " \xFF \xFE ", "\xE2\x82 ",         "\xC3\xA9",
                               "a\xC3",  "t\r\n",       " \xF0\x9F\x98\x80 "};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    const std::string doc = "<r a=\"" + t + "\">" + t + "</r>";
    XmlTextReader r(TBytes(doc.begin(), doc.end()), false);
    ASSERT_TRUE(r.Read());
    ASSERT_TRUE(r.Read());
    ASSERT_EQ(r.NodeType(), XmlNodeType::ntText);
    std::string normal = t; // the text as XML reads it: CR LF as LF
    if (size_t at = normal.find("\r\n"); at != std::string::npos) normal.replace(at, 2, "\n");
    EXPECT_EQ(r.Value(), TrimRight(Utf8ToString(normal)));
    const std::string name = t.find_first_of(" \t\r\n") == std::string::npos ? t : "n";
    const std::string named = "<" + name + " " + name + "='v'/>";
    XmlTextReader n(TBytes(named.begin(), named.end()), false);
    ASSERT_TRUE(n.Read());
    EXPECT_EQ(n.Name(), Trim(Utf8ToString(name)));
    EXPECT_EQ(n.AttributeNames(0), Utf8ToString(name));
  }
  // Attribute values are converted as they stand (blanks inside them read as spaces).
  XmlTextReader a(
      TBytes{'<', 'r', ' ', 'v', '=', '\'', ' ', 0xC3, 0xA9, '\t', 0xFF, ' ', '\'', '/', '>'},
      false);
  ASSERT_TRUE(a.Read());
  EXPECT_EQ(a.AttributeValues(0), Utf8ToString(std::string(" \xC3\xA9 \xFF ")));
}

TEST(XmlReader, DecodeAndNameHelpers) {
  auto dec = [](const char* s, bool html) {
    TBytes b = XMLDecode(TBytes(s, s + std::strlen(s)), html);
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(dec("&#x27;&#x92;&#x96;&#x22;&#x3c;&#x3e;&#x26;&#13;&#10;", false), "'''\"<>&\r\n");
  EXPECT_EQ(dec("&amp;&quot;&gt;&lt;", false), "&amp;&quot;&gt;&lt;");
  EXPECT_EQ(dec("&amp;&quot;&gt;&lt;", true), "&\"><");
  EXPECT_EQ(dec("&amp;amp; & &#x2", true), "&amp; & &#x2");
  EXPECT_EQ(dec("&#x26", false), "&#x26");
  EXPECT_EQ(dec("a&", true), "a&"); // a "&" as the last byte
  EXPECT_EQ(dec("&", false), "&");
  EXPECT_EQ(dec("a&#x26;#x26;", false), "a&#x26;");
  String s = u"ns:Item_1-a.b€";
  DeleteInvisibleSymbol(s);
  EXPECT_EQ(s, u"ns:Itema.b");

  TXmlParser p(u"a:b = 'c' > d");
  std::vector<std::pair<int, String>> got;
  String ident;
  for (int code = p.GetNextIdent(ident); code != lxEnd; code = p.GetNextIdent(ident)) {
    got.emplace_back(code, code == lxIdent ? ident : String());
    ident.clear();
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, String>>{{lxIdent, u"a"},
                                                      {16, u""},
                                                      {lxIdent, u"b"},
                                                      {19, u""},
                                                      {lxString, u""},
                                                      {20, u""},
                                                      {lxIdent, u"d"}}));
  EXPECT_EQ(XmlSymbolLexems().GetCount(), 4);
  EXPECT_EQ(XmlKeywordLexems().GetCount(), 0);
}
