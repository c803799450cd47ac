#pragma once
// Conversions between DER content octets and program values: the readers take a node's value
// record and its source stream, the writers fill the record's Data.
#include "rtl/Streams.h"
#include "rtl/Time.h"
#include "security/asn1/Asn1Types.h"

namespace lorq {

// Reads the content of an element (Size octets at Offset + HeaderSize). A value of Size 0 reads
// nothing and needs no stream; a larger one without a stream is EVyError seInternalError, and
// one that lies outside the stream is seWrongDataFormat. A call for a type that the function
// does not accept is seCannotConvert.
class TVyASN1Reader {
public:
  static TBytes ReadBytes(TStream* Stream,
                          const TVyLexemValue& Value); // BIT: without its first octet
  static String ReadString(TStream* Stream, const TVyLexemValue& Value);
  static String ReadText(TStream* Stream, const TVyLexemValue& Value);
  static bool ReadBoolean(TStream* Stream, const TVyLexemValue& Value);
  static int64_t ReadInteger(TStream* Stream, const TVyLexemValue& Value); // two's complement
  static TBytes ReadBigInteger(TStream* Stream, const TVyLexemValue& Value);
  static String ReadOID(TStream* Stream, const TVyLexemValue& Value);
  static TDateTime ReadDateTime(TStream* Stream, const TVyLexemValue& Value); // UTC
  // The content octets as they stand.
  static TBytes ReadContent(TStream* Stream, const TVyLexemValue& Value);

  // The same conversions on content octets already in memory.
  static String DecodeOID(const uint8_t* p, size_t n);
  static int64_t DecodeInteger(const uint8_t* p, size_t n);
  static TDateTime DecodeDateTime(TVyASN1DataType Type, const uint8_t* p, size_t n);
};

// Encodes a value into Value.Data according to Value.DataType.
class TVyASN1Writer {
public:
  static void WriteBytes(TVyLexemValue& Value, const TBytes& Data); // BIT: 00 put in front
  static void WriteString(TVyLexemValue& Value, StringView Text);
  static void WriteText(TVyLexemValue& Value, StringView Text);
  static void WriteBoolean(TVyLexemValue& Value, bool B);
  static void WriteInteger(TVyLexemValue& Value, int64_t V); // shortest two's complement
  static void WriteBigInteger(TVyLexemValue& Value, const TBytes& V);
  static void WriteOID(TVyLexemValue& Value, StringView OID);
  // UTCTime only for the years 1950 to 2049, GeneralizedTime for 0 to 9999; the value is UTC.
  static void WriteDateTime(TVyLexemValue& Value, TDateTime DT);

  static TBytes EncodeOID(StringView OID);
};

} // namespace lorq
