// The tool's IDE table: every row, and its agreement with the setup program's table, which
// writes the keys the tool reads.
#include <gtest/gtest.h>

#include "brannock/Brannock.h"
#include "orvane/IdeTable.h"
#include "orvane/VeskConst.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

using namespace lorq;

// Checks each row of the tool's IDE table against literal values, then checks the same rows
// against what the setup program works out from a name and version alone. The literal check fixes
// the text of the keys, and the comparison fails when one program's table changes without the
// other's. Rows are addressed by TIDEVer as a plain index, so their order is part of what is
// tested. The last test pins the names of personalities and field types, and the end of the field
// type range.
TEST(IdeTable, EveryRow) {
  const struct {
    const char16_t* Name;
    int Version, Bds;
    // Suffix is not simply Version times ten, as version 11 has 105, and Bds jumps from 12 to 14.
    // Key and Tool are tails, without the prefix their rows share.
    const char16_t *Suffix, *Key, *Tool;
  } rows[] = {
      {u"Lazarus", 1, 0, u"10", u"", u""},
      {u"C++Builder 5", 5, 0, u"50", u"Borland\\C++Builder\\5.0", u"C++Builder\\5.0"},
      {u"C++Builder 6", 6, 0, u"60", u"Borland\\C++Builder\\6.0", u"C++Builder\\6.0"},
      {u"Delphi 5", 5, 0, u"50", u"Borland\\Delphi\\5.0", u"Delphi\\5.0"},
      {u"Delphi 6", 6, 0, u"60", u"Borland\\Delphi\\6.0", u"Delphi\\6.0"},
      {u"Delphi 7", 7, 0, u"70", u"Borland\\Delphi\\7.0", u"Delphi\\7.0"},
      {u"Delphi 2005", 9, 3, u"90", u"Borland\\BDS\\3.0", u"BDS\\3.0"},
      {u"Delphi 2006", 10, 4, u"100", u"Borland\\BDS\\4.0", u"BDS\\4.0"},
      {u"RAD Studio 2007", 11, 5, u"105", u"Borland\\BDS\\5.0", u"BDS\\5.0"},
      {u"RAD Studio 2009", 12, 6, u"120", u"CodeGear\\BDS\\6.0", u"BDS\\6.0"},
      {u"RAD Studio 2010", 14, 7, u"140", u"CodeGear\\BDS\\7.0", u"BDS\\7.0"},
      {u"RAD Studio XE", 15, 8, u"150", u"Embarcadero\\BDS\\8.0", u"BDS\\8.0"},
      {u"RAD Studio XE2", 16, 9, u"160", u"Embarcadero\\BDS\\9.0", u"BDS\\9.0"},
      {u"RAD Studio XE3", 17, 10, u"170", u"Embarcadero\\BDS\\10.0", u"BDS\\10.0"},
      {u"RAD Studio XE4", 18, 11, u"180", u"Embarcadero\\BDS\\11.0", u"BDS\\11.0"},
      {u"RAD Studio XE5", 19, 12, u"190", u"Embarcadero\\BDS\\12.0", u"BDS\\12.0"},
      {u"RAD Studio XE6", 20, 14, u"200", u"Embarcadero\\BDS\\14.0", u"BDS\\14.0"},
      {u"RAD Studio XE7", 21, 15, u"210", u"Embarcadero\\BDS\\15.0", u"BDS\\15.0"},
      {u"RAD Studio XE8", 22, 16, u"220", u"Embarcadero\\BDS\\16.0", u"BDS\\16.0"},
      {u"RAD Studio 10", 23, 17, u"230", u"Embarcadero\\BDS\\17.0", u"BDS\\17.0"},
      {u"RAD Studio 10.1", 24, 18, u"240", u"Embarcadero\\BDS\\18.0", u"BDS\\18.0"},
      {u"RAD Studio 10.2", 25, 19, u"250", u"Embarcadero\\BDS\\19.0", u"BDS\\19.0"},
      {u"RAD Studio 10.3", 26, 20, u"260", u"Embarcadero\\BDS\\20.0", u"BDS\\20.0"},
      {u"RAD Studio 10.4", 27, 21, u"270", u"Embarcadero\\BDS\\21.0", u"BDS\\21.0"},
      {u"RAD Studio 11", 28, 22, u"280", u"Embarcadero\\BDS\\22.0", u"BDS\\22.0"},
      {u"RAD Studio 12", 29, 23, u"290", u"Embarcadero\\BDS\\23.0", u"BDS\\23.0"},
  };
  // Stops the test on a mismatch, since the loop uses one index for both tables.
  ASSERT_EQ(std::size(rows), IDEInfoTable().size());
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TIDEInfo& r = IDEInfo(static_cast<TIDEVer>(i));
    SCOPED_TRACE(StringToUtf8(r.Name));
    EXPECT_EQ(r.Name, rows[i].Name);
    EXPECT_EQ(r.Version, rows[i].Version);
    EXPECT_EQ(r.BdsVersion, rows[i].Bds);
    EXPECT_EQ(r.PackageSuffix, rows[i].Suffix);
    // An empty tail must give an empty key, not the bare prefix.
    const String key = *rows[i].Key ? u"Software\\" + String(rows[i].Key) : String();
    const String tool =
        *rows[i].Tool ? u"Software\\Halvor\\Orvane\\" + String(rows[i].Tool) : String();
    EXPECT_EQ(r.RegistryKey, key);
    EXPECT_EQ(r.OrvaneRegistryKey, tool);
  }
  // Both values belong to the RAD Studio 10.3 row, so they change together if the current IDE
  // does.
  EXPECT_EQ(CurrentIDEInfo().PackageSuffix, u"260");
  EXPECT_EQ(CurrentIDEInfo().Version, 26);
}

TEST(IdeTable, AgreesWithTheSetupProgramRowByRow) {
  int compared = 0;
  for (const TIDEInfo& r : IDEInfoTable()) {
    if (r.RegistryKey.empty()) continue; // Lazarus: the setup program does not register it
    SCOPED_TRACE(StringToUtf8(r.Name));
    TIDE ide;
    // Versions 5 and 6 occur for both products, so the version alone does not pick a row.
    // "C++Builder 6" becomes CBuilder, while "Delphi 7" and "RAD Studio XE" both become Delphi.
    ide.Name = r.Name.substr(0, 3) == u"C++" ? u"CBuilder" : u"Delphi";
    ide.Version = r.Version;
    // Name and Version are the only input; the fields compared below are filled by this call.
    ASSERT_TRUE(InitIdeRow(ide));
    EXPECT_EQ(ide.PackageSuffix, r.PackageSuffix);
    EXPECT_EQ(ide.RegistryKey, r.RegistryKey);
    EXPECT_EQ(u"Software\\Halvor\\Orvane\\" + ToolWindowKeyTail(ide), r.OrvaneRegistryKey);
    ++compared;
  }
  // The 26 rows less Lazarus, so a row that lost its key cannot be skipped unnoticed.
  EXPECT_EQ(compared, 25);
}

TEST(IdeTable, PersonalitiesAndFieldTypes) {
  EXPECT_EQ(PersonalityName(TPersonality::prVCL), u"prVCL");
  EXPECT_EQ(PersonalityName(TPersonality::prCLR), u"prCLR");
  EXPECT_EQ(PersonalityName(TPersonality::prCLX), u"prCLX");
  EXPECT_EQ(static_cast<int>(TPersonality::prCLX), 2);
  EXPECT_EQ(FieldTypeName(0), u"ftUnknown");
  EXPECT_EQ(FieldTypeName(41), u"ftOraInterval");
  EXPECT_EQ(FieldTypeName(51), u"ftSingle");
  // 51 still has a name; 52 is past the end and must throw, not give an empty name.
  EXPECT_THROW(FieldTypeName(52), EAssertionFailed);
}
