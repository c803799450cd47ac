/*
 * Holds one constant row per supported IDE and looks rows up by the enumerator's position. IDEInfo
 * turns a TIDEVer into an index into the array that IDEInfoTable returns, and CurrentIDEInfo goes
 * the same way. The rows must therefore stand in the order of TIDEVer, as no field in a row says
 * which enumerator it belongs to.
 */
#include "orvane/IdeTable.h"

namespace lorq {

const std::array<TIDEInfo, kIDEVerCount>& IDEInfoTable() {
  // A new IDE needs its enumerator, its row at the same position and a higher kIDEVerCount. One
  // row too many does not compile, but one too few does and leaves an empty last row. The fields
  // are written out since they follow no single rule: the suffix is ten times Version except for
  // RAD Studio 2007, with 11 and 105, and the vendor part of the IDE's key changes along the
  // table.
  static constexpr std::array<TIDEInfo, kIDEVerCount> table = {{
      {u"Lazarus", 1, 0, u"10", u"", u""},
      {u"C++Builder 5", 5, 0, u"50", u"Software\\Borland\\C++Builder\\5.0",
       u"Software\\Halvor\\Orvane\\C++Builder\\5.0"},
      {u"C++Builder 6", 6, 0, u"60", u"Software\\Borland\\C++Builder\\6.0",
       u"Software\\Halvor\\Orvane\\C++Builder\\6.0"},
      {u"Delphi 5", 5, 0, u"50", u"Software\\Borland\\Delphi\\5.0",
       u"Software\\Halvor\\Orvane\\Delphi\\5.0"},
      {u"Delphi 6", 6, 0, u"60", u"Software\\Borland\\Delphi\\6.0",
       u"Software\\Halvor\\Orvane\\Delphi\\6.0"},
      {u"Delphi 7", 7, 0, u"70", u"Software\\Borland\\Delphi\\7.0",
       u"Software\\Halvor\\Orvane\\Delphi\\7.0"},
      {u"Delphi 2005", 9, 3, u"90", u"Software\\Borland\\BDS\\3.0",
       u"Software\\Halvor\\Orvane\\BDS\\3.0"},
      {u"Delphi 2006", 10, 4, u"100", u"Software\\Borland\\BDS\\4.0",
       u"Software\\Halvor\\Orvane\\BDS\\4.0"},
      {u"RAD Studio 2007", 11, 5, u"105", u"Software\\Borland\\BDS\\5.0",
       u"Software\\Halvor\\Orvane\\BDS\\5.0"},
      {u"RAD Studio 2009", 12, 6, u"120", u"Software\\CodeGear\\BDS\\6.0",
       u"Software\\Halvor\\Orvane\\BDS\\6.0"},
      {u"RAD Studio 2010", 14, 7, u"140", u"Software\\CodeGear\\BDS\\7.0",
       u"Software\\Halvor\\Orvane\\BDS\\7.0"},
      {u"RAD Studio XE", 15, 8, u"150", u"Software\\Embarcadero\\BDS\\8.0",
       u"Software\\Halvor\\Orvane\\BDS\\8.0"},
      {u"RAD Studio XE2", 16, 9, u"160", u"Software\\Embarcadero\\BDS\\9.0",
       u"Software\\Halvor\\Orvane\\BDS\\9.0"},
      {u"RAD Studio XE3", 17, 10, u"170", u"Software\\Embarcadero\\BDS\\10.0",
       u"Software\\Halvor\\Orvane\\BDS\\10.0"},
      {u"RAD Studio XE4", 18, 11, u"180", u"Software\\Embarcadero\\BDS\\11.0",
       u"Software\\Halvor\\Orvane\\BDS\\11.0"},
      {u"RAD Studio XE5", 19, 12, u"190", u"Software\\Embarcadero\\BDS\\12.0",
       u"Software\\Halvor\\Orvane\\BDS\\12.0"},
      {u"RAD Studio XE6", 20, 14, u"200", u"Software\\Embarcadero\\BDS\\14.0",
       u"Software\\Halvor\\Orvane\\BDS\\14.0"},
      {u"RAD Studio XE7", 21, 15, u"210", u"Software\\Embarcadero\\BDS\\15.0",
       u"Software\\Halvor\\Orvane\\BDS\\15.0"},
      {u"RAD Studio XE8", 22, 16, u"220", u"Software\\Embarcadero\\BDS\\16.0",
       u"Software\\Halvor\\Orvane\\BDS\\16.0"},
      {u"RAD Studio 10", 23, 17, u"230", u"Software\\Embarcadero\\BDS\\17.0",
       u"Software\\Halvor\\Orvane\\BDS\\17.0"},
      {u"RAD Studio 10.1", 24, 18, u"240", u"Software\\Embarcadero\\BDS\\18.0",
       u"Software\\Halvor\\Orvane\\BDS\\18.0"},
      {u"RAD Studio 10.2", 25, 19, u"250", u"Software\\Embarcadero\\BDS\\19.0",
       u"Software\\Halvor\\Orvane\\BDS\\19.0"},
      {u"RAD Studio 10.3", 26, 20, u"260", u"Software\\Embarcadero\\BDS\\20.0",
       u"Software\\Halvor\\Orvane\\BDS\\20.0"},
      {u"RAD Studio 10.4", 27, 21, u"270", u"Software\\Embarcadero\\BDS\\21.0",
       u"Software\\Halvor\\Orvane\\BDS\\21.0"},
      {u"RAD Studio 11", 28, 22, u"280", u"Software\\Embarcadero\\BDS\\22.0",
       u"Software\\Halvor\\Orvane\\BDS\\22.0"},
      {u"RAD Studio 12", 29, 23, u"290", u"Software\\Embarcadero\\BDS\\23.0",
       u"Software\\Halvor\\Orvane\\BDS\\23.0"},
  }};
  return table;
}

const TIDEInfo& IDEInfo(TIDEVer v) {
  // The index is not checked, so v must be a declared enumerator. ivDXE10_3 is 22, which gives the
  // row with Version 26 and BdsVersion 20; neither number can serve as the index.
  return IDEInfoTable()[static_cast<size_t>(v)];
}

} // namespace lorq
