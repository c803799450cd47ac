// The text edits of the IDE files: desktop layouts, help contents, environment options and the
// C++Builder default project.
#include <gtest/gtest.h>

#include "brannock/Brannock.h"
#include "brannock/MemorySetupHost.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

TTextLines Lines(std::vector<std::string> l) { return TTextLines{std::move(l), false}; }

std::string Field(const std::string& text, const std::string& section, const std::string& key) {
  size_t s = text.find("[" + section + "]");
  size_t k = text.find("\r\n" + key + "=", s);
  size_t e = text.find("\r\n", k + 2);
  return text.substr(k + key.size() + 3, e - k - key.size() - 3);
}

} // namespace

TEST(BrannockDesktop, LayoutGeometryOfTheOldIdes) {
  struct {
    int version, screenH, c;
    const char* pi;
    const char* tree;
    const char* tool;
    const char* height;
  } cases[] = {
      {6, 1080, 100, "743", "127", "435", "308"}, // g = round(970 / 3) - 15
      {5, 1080, 100, "466", "127", "127", "339"}, // H = round(788.4), g = round(678 / 2)
      {7, 768, 90, "533", "117", "325", "208"},   // g = round(668 / 3) - 15
  };
  for (const auto& c : cases) {
    std::string t = DesktopLayoutText(c.version, 1920, c.screenH, c.c, 1900);
    EXPECT_EQ(Field(t, "Main Window", "Width"), "1920");
    EXPECT_EQ(Field(t, "Main Window", "ClientWidth"), "1900");
    EXPECT_EQ(Field(t, "Main Window", "ClientHeight"), std::to_string(c.c));
    EXPECT_EQ(Field(t, "PropertyInspector", "Top"), c.pi) << c.version;
    EXPECT_EQ(Field(t, "ObjectTree", "Top"), c.tree);
    EXPECT_EQ(Field(t, "VeskToolWindow", "Top"), c.tool);
    for (const char* s : {"PropertyInspector", "ObjectTree", "VeskToolWindow"})
      EXPECT_EQ(Field(t, s, "Height"), c.height) << s;
  }
  // H = round(1370 * 0.73) = round(1000.1); then halves round to the even neighbour.
  std::string t = DesktopLayoutText(5, 800, 1370, 100, 800);
  EXPECT_EQ(Field(t, "PropertyInspector", "Height"), "445");
  t = DesktopLayoutText(5, 800, 1000, 89, 800); // H = 730, (730 - 99) / 2 = 315.5 -> 316
  EXPECT_EQ(Field(t, "ObjectTree", "Height"), "316");
  t = DesktopLayoutText(5, 800, 1000, 90, 800); // (730 - 100) / 2 = 315
  EXPECT_EQ(Field(t, "ObjectTree", "Height"), "315");
  t = DesktopLayoutText(5, 800, 1000, 91, 800); // 314.5 -> 314
  EXPECT_EQ(Field(t, "ObjectTree", "Height"), "314");
}

TEST(BrannockDesktop, AddAndRemoveToolWindowSection) {
  const TTextLines original = Lines({"[Main Window]", "Create=1", "", "[StructureView]",
                                     "Create=1", "Visible=1", "", "[DockSite0]",
                                     "TabDockClients=ObjectInspector,StructureView",
                                     "Other=StructureView"});
  TTextLines t = original;
  ASSERT_TRUE(AddToolWindowToDesktopText(t, "StructureView", "VeskToolWindow"));
  EXPECT_EQ(t.Lines, (std::vector<std::string>{
                         "[Main Window]", "Create=1", "", "[VeskToolWindow]", "Create=1",
                         "Visible=1", "", "[StructureView]", "Create=1", "Visible=1", "",
                         "[DockSite0]",
                         "TabDockClients=ObjectInspector,VeskToolWindow,StructureView",
                         "Other=StructureView"}));
  TTextLines again = t;
  EXPECT_FALSE(AddToolWindowToDesktopText(again, "StructureView", "VeskToolWindow"));
  EXPECT_EQ(again.Lines, t.Lines);
  ASSERT_TRUE(RemoveToolWindowFromDesktopText(t, "VeskToolWindow"));
  EXPECT_EQ(t.Lines, original.Lines);
  EXPECT_FALSE(RemoveToolWindowFromDesktopText(t, "VeskToolWindow"));

  TTextLines noAnchor = Lines({"[Main Window]", "Create=1"});
  EXPECT_FALSE(AddToolWindowToDesktopText(noAnchor, "StructureView", "VeskToolWindow"));
  // A last section without a following "[" line runs to the end of the file.
  TTextLines last = Lines({"[StructureView]", "Create=1"});
  ASSERT_TRUE(AddToolWindowToDesktopText(last, "StructureView", "VeskToolWindow"));
  EXPECT_EQ(last.Lines, (std::vector<std::string>{"[VeskToolWindow]", "Create=1",
                                                  "[StructureView]", "Create=1"}));
}

TEST(BrannockDesktop, FilesKeepTheirLineBreaksAndBom) {
  TBytes in = {0xEF, 0xBB, 0xBF, 'a', '\n', 'b', '\r', '\n', '\r', '\n', 'c'};
  TTextLines t = ParseTextLines(in);
  EXPECT_TRUE(t.Utf8Bom);
  EXPECT_EQ(t.Lines, (std::vector<std::string>{"a", "b", "", "c"}));
  TBytes out = JoinTextLines(t);
  EXPECT_EQ(std::string(out.begin(), out.end()), "\xEF\xBB\xBF" "a\r\nb\r\n\r\nc\r\n");
}

TEST(BrannockHelp, ContentsFileEdits) {
  TTextLines t = Lines({":Base delphi7.hlp", ";LORQ help support", ":Index LORQ=Lorq.hlp", "",
                        "  ", ":Include Lorq.cnt", ":Index Other=other.hlp"});
  UpdateHelpContentsText(t, u"Lorq", true, true);
  const std::vector<std::string> expected = {":Base delphi7.hlp", ":Index Other=other.hlp", "",
                                             ";LORQ help support", ":Index LORQ=Lorq.hlp",
                                             ":Include Lorq.cnt"};
  EXPECT_EQ(t.Lines, expected);
  UpdateHelpContentsText(t, u"Lorq", true, true);
  EXPECT_EQ(t.Lines, expected);
  TTextLines blankEnd = Lines({":Base x.hlp", ""});
  UpdateHelpContentsText(blankEnd, u"Halvor", true, false);
  EXPECT_EQ(blankEnd.Lines, (std::vector<std::string>{":Base x.hlp", "", ";HALVOR help support",
                                                      ":Index HALVOR=Halvor.hlp"}));
  TTextLines empty;
  UpdateHelpContentsText(empty, u"Halvor", false, false);
  EXPECT_EQ(empty.Lines, (std::vector<std::string>{";HALVOR help support"}));
}

TEST(BrannockHelp, MissingAndReadOnlyFiles) {
  TMemorySetupHost h;
  TBrannock b(h);
  h.SetFile(u"C:\\D7\\Help\\d7.cnt", ":Base d7.hlp\r\n", true);
  b.UpdateHelpFiles(u"C:\\D7\\", u"Delphi", 7, u"Lorq", u"d7.cnt", u"d7vcl.cnt", true, true);
  EXPECT_EQ(h.FileText(u"C:\\D7\\Help\\d7.cnt"),
            ":Base d7.hlp\r\n\r\n;LORQ help support\r\n:Index LORQ=Lorq.hlp\r\n"
            ":Include Lorq.cnt\r\n");
  EXPECT_FALSE(h.IsReadOnly(u"C:\\D7\\Help\\d7.cnt"));
  EXPECT_FALSE(h.FileExists(u"C:\\D7\\Help\\d7vcl.cnt"));
  EXPECT_TRUE(h.Boxes.empty()); // only the main file warns
  b.UpdateHelpFiles(u"C:\\D6\\", u"Delphi", 6, u"Lorq", u"delphi6.cnt", u"", true, true);
  ASSERT_EQ(h.Boxes.size(), 1u);
  EXPECT_EQ(h.Boxes[0].Text, u"Cannot find Delphi 6 help files.");
  EXPECT_EQ(h.Boxes[0].Caption, u"Warning");
}

TEST(BrannockEnvOptions, PathElementEdits) {
  const std::string group = "<PROPERTYGROUP CONDITION=\"'$(PLATFORM)'=='WIN64'\">";
  struct {
    std::string before;
    bool grouped;
    const char16_t* folder;
    bool uninstall;
    std::string after;
  } cases[] = {
      {"<DelphiLibraryPath></DelphiLibraryPath>", false, u"C:\\P\\Lib\\", false,
       "<DelphiLibraryPath>;C:\\P\\Lib</DelphiLibraryPath>"},
      {"<DelphiLibraryPath>$(BDS)\\lib;c:\\p\\lib\\</DelphiLibraryPath>", false, u"C:\\P\\Lib",
       false, "<DelphiLibraryPath>$(BDS)\\lib;c:\\p\\lib\\</DelphiLibraryPath>"},
      {"<DelphiLibraryPath>a;</DelphiLibraryPath>", false, u"C:\\L", false,
       "<DelphiLibraryPath>a;C:\\L</DelphiLibraryPath>"},
      {"<DelphiLibraryPath>C:\\P\\Lib;b</DelphiLibraryPath>", false, u"C:\\P\\Lib", true,
       "<DelphiLibraryPath>;b</DelphiLibraryPath>"},
      {"<DelphiLibraryPath>a;C:\\P\\Lib\\;b</DelphiLibraryPath>", false, u"C:\\P\\Lib", true,
       "<DelphiLibraryPath>a;b</DelphiLibraryPath>"},
      // A longer folder that begins with the same text is another entry.
      {"<DelphiLibraryPath>C:\\P\\Lib2;X\\C:\\P\\Lib</DelphiLibraryPath>", false, u"C:\\P\\Lib",
       false, "<DelphiLibraryPath>C:\\P\\Lib2;X\\C:\\P\\Lib;C:\\P\\Lib</DelphiLibraryPath>"},
      {"<DelphiLibraryPath>a</DelphiLibraryPath>", false, u"", false,
       "<DelphiLibraryPath>a</DelphiLibraryPath>"},
      // Grouped: only the element inside the platform's group changes.
      {"<PropertyGroup Condition=\"'$(Platform)'=='Win32'\"><DelphiLibraryPath>w32</DelphiLibraryPath>"
       "</PropertyGroup><PropertyGroup Condition=\"'$(Platform)'=='Win64'\"><DelphiLibraryPath>w64"
       "</DelphiLibraryPath></PropertyGroup>",
       true, u"C:\\L", false,
       "<PropertyGroup Condition=\"'$(Platform)'=='Win32'\"><DelphiLibraryPath>w32</DelphiLibraryPath>"
       "</PropertyGroup><PropertyGroup Condition=\"'$(Platform)'=='Win64'\"><DelphiLibraryPath>w64;C:\\L"
       "</DelphiLibraryPath></PropertyGroup>"},
      // An element outside the group is not taken for one inside it.
      {"<PropertyGroup Condition=\"'$(Platform)'=='Win64'\"></PropertyGroup>"
       "<DelphiLibraryPath>x</DelphiLibraryPath>",
       true, u"C:\\L", false,
       "<PropertyGroup Condition=\"'$(Platform)'=='Win64'\"></PropertyGroup>"
       "<DelphiLibraryPath>x</DelphiLibraryPath>"},
  };
  for (const auto& c : cases) {
    std::string text = c.before;
    bool changed = UpdateEnvOptionsText(text, c.grouped ? group : "",
                                        c.grouped ? "</PROPERTYGROUP>" : "",
                                        "<DELPHILIBRARYPATH>", "</DELPHILIBRARYPATH>", c.folder,
                                        c.uninstall);
    EXPECT_EQ(text, c.after) << c.before;
    EXPECT_EQ(changed, text != c.before);
  }
}

TEST(BrannockDefaultBpr, XmlAndMakefileForms) {
  std::string xml = "<PROJECT>\r\n  <INCLUDEPATH value=\"$(BCB)\\include\"/>\r\n"
                    "  <LIBPATH value=\"$(BCB)\\lib\"/>\r\n</PROJECT>\r\n";
  ASSERT_TRUE(UpdateDefaultBprText(xml, u"C:\\Lorq\\", 6));
  EXPECT_EQ(xml, "<PROJECT>\r\n  <INCLUDEPATH value=\"$(BCB)\\include;C:\\Lorq\\Include\"/>\r\n"
                 "  <LIBPATH value=\"$(BCB)\\lib;C:\\Lorq\\Lib;\"/>\r\n</PROJECT>\r\n");
  std::string again = xml;
  EXPECT_FALSE(UpdateDefaultBprText(again, u"C:\\Lorq\\", 6));
  EXPECT_EQ(again, xml);
  std::string broken = "<PROJECT><LIBPATH value=\"x\"/></PROJECT>";
  EXPECT_THROW(UpdateDefaultBprText(broken, u"C:\\Lorq\\", 5), EAssertionFailed);

  std::string mk = "PROJECT = x\r\nCFLAG1 = -Od -I$(BCB)\\include -w\r\n  -Ic:\\x\r\n"
                   "LFLAGS = -L\"$(BCB)\\lib\" -ap\r\nPFLAGS = -U$(BCB)\\lib \"-Ia b\"\r\n";
  ASSERT_TRUE(UpdateDefaultBprText(mk, u"C:\\P F\\", 4));
  EXPECT_EQ(mk, "PROJECT = x\r\nCFLAG1 = -Od -I\"C:\\P F\\Include\";$(BCB)\\include -w\r\n"
                "  -I\"C:\\P F\\Include\";c:\\x\r\n"
                "LFLAGS = -L\"C:\\P F\\Lib\";\"$(BCB)\\lib\" -ap\r\n"
                "PFLAGS = -U\"C:\\P F\\Lib\";$(BCB)\\lib \"-Ia b\"\r\n");
  std::string mk2 = mk;
  EXPECT_FALSE(UpdateDefaultBprText(mk2, u"C:\\P F\\", 4));
}
