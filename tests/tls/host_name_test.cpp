// Host names against the DNS names of a certificate.
#include <gtest/gtest.h>

#include "rtl/Strings.h"
#include "tls/CertificateVerifier.h"

namespace lorq {
namespace {

TEST(MatchHostName, Table) {
  const struct {
    const char* Host;
    const char* Name;
    bool Matches;
  } cases[] = {
      {"x.y.z", "x.y.z", true},
      {"X.Y.Z", "x.y.z", true},
      {"x.y.z", "*.y.z", true},
      {"y.z", "*.y.z", false},     // two labels against three
      {"w.x.y.z", "*.y.z", false}, // the star covers one label only
      {"x..y", "x.y", true},       // empty labels are dropped
      {"x.y.", "x.y", true},       // a trailing dot
      {"x.y", "x.y.", true},
      {"", "", true},
      {"x.y", "", false},
      {"foo.y.z", "f*.y.z", true}, // one star within the leftmost label
      {"foo.y.z", "*o.y.z", true},
      {"foo.y.z", "f*o.y.z", true},
      {"fo.y.z", "f*oo.y.z", false}, // prefix and suffix may not overlap
      {"bar.y.z", "f*.y.z", false},
      {"foo.y.z", "**.y.z", false}, // one star only
      {"foo.y.z", "f*o*.y.z", false},
      {"x.foo.z", "x.*.z", false}, // only the leftmost label
      {"x.y", "*.y", false},       // not over a single-label suffix
      {"com", "*", false},
      {"abc.y.z", "a?c.y.z", false}, // "?" and "[...]" are characters
      {"a?c.y.z", "a?c.y.z", true},
      {"b.y.z", "[ab].y.z", false},
      {"xn--bcher-kva.example.com", "xn--bcher-kva.example.com", true}, // A-labels exactly
      {"XN--BCHER-KVA.example.com", "xn--bcher-kva.example.com", true},
      {"xn--bcher-kva.example.com", "*.example.com", true},
      {"xn--bcher-kva.example.com", "xn--*.example.com", false}, // no star inside an A-label
      {"xn--bcher-kva.example.com", "xn--bcher-kv*.example.com", false},
      {"b\u00fccher.example.com", "xn--bcher-kva.example.com", false}, // U-labels are not mapped
      {"\u00c4.y.z", "\u00e4.y.z", false}, // letters beyond ASCII keep their case
  };
  for (const auto& c : cases)
    EXPECT_EQ(TCertificateVerifier::MatchHostName(Utf8ToString(c.Host), Utf8ToString(c.Name)),
              c.Matches)
        << c.Host << " against " << c.Name;
}

TEST(MatchHostName, IPLiterals) {
  EXPECT_EQ(TCertificateVerifier::ParseIPLiteral(u"127.0.0.1"), (TBytes{127, 0, 0, 1}));
  EXPECT_EQ(TCertificateVerifier::ParseIPLiteral(u"[::1]").size(), 16u);
  EXPECT_EQ(TCertificateVerifier::ParseIPLiteral(u"fe80::1").size(), 16u);
  for (const char16_t* notIP : {u"127.1", u"lorq.test", u"1.2.3.4.", u"[1.2.3.4]", u"::1]", u""})
    EXPECT_TRUE(TCertificateVerifier::ParseIPLiteral(notIP).empty()) << StringToUtf8(notIP);
}

} // namespace
} // namespace lorq
