// Provider names and versions, and the OLE DB type and parameter-type conversions.
#include <gtest/gtest.h>

#include "sqlserver/Providers.h"
#include "sqlserver/platform/MSConsts.h"

using namespace lorq;

// Names are built from a provider and three version settings, then read back. The reverse lookup
// returns only the provider, so the several native client names all lead to the same value; the
// version has to be recovered with the separate lookups tested further down.
TEST(Providers, NamesAndLookups) {
  using P = TMSProvider;
  using C = TCompactVersion;
  using N = TNativeClientVersion;
  using O = TMSOLEDBVersion;
  struct Case {
    P p;
    C c;
    N n;
    O o;
    const Char* want;
  };
  // Version settings that belong to another provider have no effect, as the prSQL row shows. An
  // automatic version picks a definite name: the 2005 one for the native client, 4.0 for the
  // compact edition, and the one shared with ole18 for MSOLEDB.
  const std::vector<Case> cases = {
      {P::prAuto, C::cvAuto, N::ncAuto, O::oleAuto, SProviderSQLOLEDB},
      {P::prSQL, C::cv30, N::nc2012, O::ole19, SProviderSQLOLEDB},
      {P::prNativeClient, C::cvAuto, N::ncAuto, O::oleAuto, SProviderNativeClient},
      {P::prNativeClient, C::cvAuto, N::nc2005, O::oleAuto, SProviderNativeClient},
      {P::prNativeClient, C::cvAuto, N::nc2008, O::oleAuto, SProviderNativeClient10},
      {P::prNativeClient, C::cvAuto, N::nc2012, O::oleAuto, SProviderNativeClient11},
      {P::prCompact, C::cvAuto, N::ncAuto, O::oleAuto, SProviderCompact40},
      {P::prCompact, C::cv40, N::ncAuto, O::oleAuto, SProviderCompact40},
      {P::prCompact, C::cv30, N::ncAuto, O::oleAuto, SProviderCompact},
      {P::prCompact, C::cv35, N::ncAuto, O::oleAuto, SProviderCompact35},
      {P::prDirect, C::cvAuto, N::ncAuto, O::oleAuto, SProviderTDS},
      {P::prMSOLEDB, C::cvAuto, N::ncAuto, O::oleAuto, SProviderMSOLEDBSQL},
      {P::prMSOLEDB, C::cvAuto, N::ncAuto, O::ole18, SProviderMSOLEDBSQL},
      {P::prMSOLEDB, C::cvAuto, N::ncAuto, O::ole19, SProviderMSOLEDBSQL19},
  };
  for (const auto& c : cases) {
    const String name = GetProviderName(c.p, c.c, c.n, c.o);
    EXPECT_EQ(name, c.want);
    // The name reads back as its provider (prAuto's name is prSQL's).
    EXPECT_EQ(GetProvider(name), c.p == P::prAuto ? P::prSQL : c.p);
  }
  // The casts produce values outside the enums, which must raise an assertion failure and not
  // yield a name.
  EXPECT_THROW(GetProviderName(static_cast<P>(9), C::cvAuto, N::ncAuto, O::oleAuto),
               EAssertionFailed);
  EXPECT_THROW(GetProviderName(P::prCompact, static_cast<C>(7), N::ncAuto, O::oleAuto),
               EAssertionFailed);
  EXPECT_EQ(GetProvider(u"tds"), P::prDirect);
  // Unlike the forward direction, an unknown name is no error and gives the automatic value.
  EXPECT_EQ(GetProvider(u"nothing like it"), P::prAuto);
  EXPECT_EQ(GetCompactVersion(String(SProviderCompact35)), C::cv35);
  EXPECT_EQ(GetCompactVersion(u"x"), C::cvAuto);
  // The second argument is a fallback for unknown names, but it is kept only for the version whose
  // provider name is the same as the automatic one. So nc2005 and ole18 survive, while nc2008 and
  // ole19 turn into the automatic value.
  EXPECT_EQ(GetNativeClientVersion(u"sqlncli11", N::ncAuto), N::nc2012);
  EXPECT_EQ(GetNativeClientVersion(u"unknown", N::nc2005), N::nc2005);
  EXPECT_EQ(GetNativeClientVersion(u"unknown", N::nc2008), N::ncAuto);
  EXPECT_EQ(GetMSOLEDBVersion(u"msoledbsql19", O::oleAuto), O::ole19);
  EXPECT_EQ(GetMSOLEDBVersion(u"unknown", O::ole18), O::ole18);
  EXPECT_EQ(GetMSOLEDBVersion(u"unknown", O::ole19), O::oleAuto);
  for (int v = 0; v < 20; ++v)
    EXPECT_EQ(IsCompactEdition(v), v == 3 || v == 4) << v;
}

TEST(Providers, OleDbTypes) {
  // The rows use designated initializers, which must follow the order of these members, so a new
  // member has to fit the rows' order. The defaults describe a plain column read through prDirect.
  struct Case {
    uint16_t type;
    bool isLong = false, fixed = false, bcd = false, fmtbcd = false;
    int32_t precision = 0, scale = 0;
    bool wideMemos = true;
    TMSProvider provider = TMSProvider::prDirect;
    int want; // -1: no conversion
  };
  // Several types depend on the flags: 128 gives 31 when long, 27 when fixed and 28 otherwise. For
  // 131 the fmtbcd setting wins over bcd, and with neither the result is 16. The compact provider
  // changes 18 and 19 to results of their own.
  const std::vector<Case> cases = {
      {.type = 2, .want = 8},
      {.type = 3, .want = 9},
      {.type = 4, .want = 15},
      {.type = 5, .want = 16},
      {.type = 6, .want = 18},
      {.type = 7, .want = 23},
      {.type = 11, .want = 26},
      {.type = 12, .want = 34},
      {.type = 17, .want = 11},
      {.type = 18, .want = 9},
      {.type = 19, .want = 9},
      {.type = 20, .want = 10},
      {.type = 21, .want = 14},
      {.type = 72, .want = 39},
      {.type = 132, .want = 31},
      {.type = 133, .want = 21},
      {.type = 135, .want = 23},
      {.type = 141, .want = 41},
      {.type = 143, .want = 38},
      {.type = 145, .want = 22},
      {.type = 146, .want = 23},
      {.type = 18, .provider = TMSProvider::prCompact, .want = 12},
      {.type = 19, .provider = TMSProvider::prCompact, .want = 13},
      {.type = 128, .isLong = true, .want = 31},
      {.type = 128, .fixed = true, .want = 27},
      {.type = 128, .want = 28},
      {.type = 129, .isLong = true, .want = 32},
      {.type = 129, .want = 1},
      {.type = 130, .want = 3},
      {.type = 130, .isLong = true, .want = 33},
      {.type = 130, .isLong = true, .wideMemos = false, .want = 32},
      {.type = 131, .want = 16},                                           // both BCD settings off
      {.type = 131, .bcd = true, .precision = 10, .scale = 2, .want = 19}, // fits-BCD is False
      {.type = 131, .fmtbcd = true, .want = 20},
      {.type = 131, .bcd = true, .fmtbcd = true, .want = 20},
      {.type = 16, .want = -1},
      {.type = 14, .want = -1},
      {.type = 0, .want = -1},
      {.type = 999, .want = -1},
  };
  for (const auto& c : cases) {
    // The marker is no expected result, so finding it unchanged after a false return proves that
    // the output was not written.
    uint16_t out = 0xBEEF;
    // The literal false after fmtbcd is the fits-BCD switch, held off for the whole table and
    // turned on in the two calls after it.
    const bool ok = ConvertOLEDBTypeToInternalFormat(c.type, c.isLong, c.fixed, c.bcd, c.fmtbcd,
                                                     false, c.precision, c.scale, true, c.wideMemos,
                                                     true, out, c.provider);
    EXPECT_EQ(ok, c.want >= 0) << c.type;
    EXPECT_EQ(out, c.want >= 0 ? c.want : 0xBEEF) << c.type;
  }
  // fits-BCD: small numerics become BCD, larger ones float.
  uint16_t out = 0;
  // With the switch on and scale 4, precision 15 still gives 19 and 16 already gives 16, which
  // fixes the edge between the two.
  ASSERT_TRUE(ConvertOLEDBTypeToInternalFormat(131, false, false, true, false, true, 15, 4, true,
                                               true, true, out, TMSProvider::prDirect));
  EXPECT_EQ(out, 19);
  ASSERT_TRUE(ConvertOLEDBTypeToInternalFormat(131, false, false, true, false, true, 16, 4, true,
                                               true, true, out, TMSProvider::prDirect));
  EXPECT_EQ(out, 16);
}

TEST(Providers, OleDbParamTypes) {
  EXPECT_EQ(ConvertOLEDBParamTypeToQx(1), TParamDirection::pdInput);
  EXPECT_EQ(ConvertOLEDBParamTypeToQx(2), TParamDirection::pdInputOutput);
  // A value the server sends maps to output instead of failing.
  EXPECT_EQ(ConvertOLEDBParamTypeToQx(3), TParamDirection::pdOutput);
  EXPECT_EQ(ConvertOLEDBParamTypeToQx(4), TParamDirection::pdResult);
  // 0 and 5 lie just outside the accepted range of 1 to 4, and 65535 is the largest value the
  // parameter type can hold.
  for (uint16_t bad : {0, 5, 65535}) {
    try {
      ConvertOLEDBParamTypeToQx(bad);
      // Reached only when the call did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << bad;
    } catch (const EAssertionFailed& e) {
      // The message must contain the rejected value in decimal, so the expected text is picked to
      // match the current one.
      EXPECT_NE(e.Message().find(u"Invalid value " + std::u16string(bad == 0   ? u"0"
                                                                    : bad == 5 ? u"5"
                                                                               : u"65535")),
                String::npos);
      EXPECT_NE(e.Message().find(u"Kavest"), String::npos);
    }
  }
}
