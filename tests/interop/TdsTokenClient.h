#pragma once
// A minimal client over the TDS 7 session for the token tests: sends SQL batches and prints
// each result in the canonical text of tds_tokens_peer.py ("S" per result, "R\t..." per row).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rtl/Strings.h"
#include "rtl/Time.h"
#include "tds/Tds7Session.h"

namespace lorq::test {

class TCanonContext : public TTDS7Context {
public:
  using TTDS7Context::TTDS7Context;
  std::vector<std::string>* Out = nullptr;
  std::vector<std::tuple<uint8_t, uint16_t, uint16_t, int64_t>> Dones;
  void ReadToken(bool& Stop) override {
    const uint8_t tok = CurrentToken;
    TTDS7Context::ReadToken(Stop);
    if (tok == 0x81 && Out && !Columns.empty()) Out->push_back("S");
  }
  void DoDone(uint16_t Status, uint16_t Cmd, int64_t Rows) override {
    Dones.emplace_back(CurrentToken, Status, Cmd, Rows);
    TTDS7Context::DoDone(Status, Cmd, Rows);
  }
};

// The lines a peer client (a script run through the shell) prints.
inline std::vector<std::string> PeerLines(const std::string& Cmd, const char* Peer) {
  std::vector<std::string> r;
  FILE* p = ::popen(Cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "the " << Peer << " peer did not start";
    return r;
  }
  std::string line;
  int c;
  while ((c = std::fgetc(p)) != EOF) {
    if (c != '\n') {
      line += char(c);
      continue;
    }
    r.push_back(line);
    line.clear();
  }
  EXPECT_EQ(::pclose(p), 0) << "the " << Peer << " peer failed";
  return r;
}

// Text with backslash, tab and line feed escaped, one value per line.
inline std::string EscapedText(const std::string& u) {
  std::string e;
  for (char c : u) {
    if (c == '\\')
      e += "\\\\";
    else if (c == '\t')
      e += "\\t";
    else if (c == '\n')
      e += "\\n";
    else
      e += c;
  }
  return e;
}

inline std::string Fnv(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i)
    h = (h ^ p[i]) * 0x100000001b3ull;
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
  return b;
}

inline std::string Shown(const char* Prefix, const std::string& Bytes, const std::string& Text) {
  if (Bytes.size() > 256)
    return std::string(Prefix) + "#" + std::to_string(Bytes.size()) + ":" +
           Fnv(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  return std::string(Prefix) + ":" + Text;
}

inline std::string DecimalText(String s) {
  std::string t = StringToUtf8(s);
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0')
      t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  if (t == "-0" || t.empty()) t = "0";
  return "d:" + t;
}

inline std::string Canon(const Variant& V, const TTdsColumnInfo& Col) {
  char b[64];
  switch (V.VarType()) {
  case varEmpty:
    return Col.TypeRec && Col.TypeRec->IsCharType ? "s:" : "x:"; // empty value, no callback
  case varBoolean:
    return V.AsBoolean() ? "b:1" : "b:0";
  case varShortInt:
  case varByte:
  case varSmallint:
  case varWord:
  case varInteger:
  case varLongWord:
  case varInt64:
    return "i:" + std::to_string(V.AsInt64());
  case varSingle:
  case varDouble:
    std::snprintf(b, sizeof b, "f:%.17g", V.AsDouble());
    return b;
  case varCurrency:
    return DecimalText(V.AsCurrency().ToString());
  case varFMTBcd:
    return DecimalText(V.AsDecimal().ToString());
  case varDate: {
    int y, m, d, h, n, s, ms;
    DecodeDateTime(V.AsDateTime(), y, m, d, h, n, s, ms);
    std::snprintf(b, sizeof b, "t:%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, ms);
    return b;
  }
  case varString:
  case varOleStr:
  case varUString: {
    std::string u = V.VarType() == varString ? V.AsAnsiString() : StringToUtf8(V.AsString());
    if (Col.TdsFieldType == TDS_GUID) return "g:" + u.substr(1, u.size() - 2);
    return Shown("s", u, EscapedText(u));
  }
  case varArray | varByte: {
    const TBytes& x = V.AsBytes();
    std::string raw(x.begin(), x.end()), hex;
    for (uint8_t c : x) {
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    return Shown("x", raw, hex);
  }
  default:
    return "?" + std::to_string(V.VarType());
  }
}

class TTokenClient {
public:
  TTDS7Session S;
  TCanonContext C{&S};
  std::vector<TTdsMessage> Infos;
  std::vector<Variant> Values;
  std::vector<bool> Nulls;

  void Connect(int Port, uint16_t PacketSize, int32_t ReceiveTimeout = 60) {
    TTDSSessionSettings s;
    s.Server = u"127.0.0.1";
    s.Port = Port;
    s.UserName = u"sa";
    s.Password = u"Secret#1";
    s.ApplicationName = u"lorq-tokens";
    s.ReceiveTimeout = ReceiveTimeout;
    s.ConnectionTimeout = 10;
    S.SetPacketSize(PacketSize);
    S.Connect(
        s, false, nullptr, [this](const TTdsMessage& M) { Infos.push_back(M); }, nullptr);
    C.ConvertCharsByCollation = true;
    C.OnNullValue = [this](int32_t A, int32_t, bool IsNull) {
      Nulls[A] = IsNull;
      Values[A] = Variant();
    };
    C.OnValue = [this](int32_t A, int32_t, const Variant& V) { Values[A] = V; };
  }

  // Sends Sql as one batch and reads the whole answer; the answer's ERROR tokens are not raised.
  std::vector<std::string> Run(const String& Sql) {
    std::vector<std::string> out;
    C.Out = &out;
    C.Dones.clear();
    Send(Sql);
    for (;;) {
      C.ReadAnswer();
      Values.assign(C.Columns.size(), Variant());
      Nulls.assign(C.Columns.size(), false);
      if (C.ReadPendingRow()) {
        std::string line = "R";
        for (size_t i = 0; i < C.Columns.size(); ++i)
          line += "\t" + (Nulls[i] ? std::string("NULL") : Canon(Values[i], C.Columns[i]));
        out.push_back(std::move(line));
        continue;
      }
      if (C.EndOfMessage() && !C.ReadStream().HasData()) break;
    }
    C.Out = nullptr;
    return out;
  }

  // Sends Sql as one batch; the answer is for the caller to read.
  void Send(const String& Sql) {
    TTdsWriteBuffer& w = C.WriteBuffer();
    w.Clear();
    w.Advance(TTDSSession::HeaderSize);
    if (C.IsTds72OrLater()) {
      // ALL_HEADERS with the transaction descriptor header alone.
      w.WriteUInt32(22);
      w.WriteUInt32(18);
      w.WriteUInt16(2);
      w.WriteInt64(S.TransactionValue());
      w.WriteUInt32(1);
    }
    w.WriteUnicodeText(Sql);
    C.ReadStream().StopAndReset();
    C.SendMessage(TTDSSession::PT_SQLBATCH, 0);
    C.HasResultSet = false;
    C.ReadRowsInLoop = false;
  }
};

} // namespace lorq::test
