/*
 * Ties each schema data type to its tag byte and keyword.
 */
#include "security/asn1/Asn1Types.h"

namespace lorq {

// UniversalTag indexes this table by enum ordinal, so row order must follow TVyASN1DataType:
// dtUTF8Str is 11 and finds 0x0C in row 11. The first four rows share 0x3F, so that byte cannot
// tell them apart.
const TASN1ClassInfo ASN1ClassInfos[ASN1DataTypeCount] = {
    {0x3F, u"ANY"},          {0x3F, u"ARRAY"},        {0x3F, u"CHOICE"},     {0x3F, u"CHOICE"},
    {0x01, u"BOOL"},         {0x02, u"INT"},          {0x03, u"BIT"},        {0x04, u"OCTSTR"},
    {0x05, u"NULL"},         {0x06, u"OID"},          {0x0A, u"ENUM"},       {0x0C, u"UTF8STR"},
    {0x12, u"NUMERICSTR"},   {0x13, u"PRINTABLESTR"}, {0x14, u"TELETEXSTR"}, {0x15, u"VIDEOTEXSTR"},
    {0x16, u"IA5STR"},       {0x19, u"GRAPHICSTR"},   {0x1A, u"VISIBLESTR"}, {0x1B, u"GENERALSTR"},
    {0x1C, u"UNIVERSALSTR"}, {0x1E, u"BMPSTR"},       {0x17, u"UTCTIME"},    {0x18, u"GENTIME"},
    {0x30, u"SEQ"},          {0x31, u"SET"},
};

} // namespace lorq
