"""SQL Server column types: declarations, storage in SQLite, and their encoding on the wire.

Values are encoded with python3-tds's serializers wherever those produce the row format; the
few places where they cannot (text/ntext/image rows carry a text pointer, sql_variant has no
writer, PLP values are sent in several chunks here) or are wrong (the sign of a zero decimal,
negative money given as a Decimal) are written here.
"""

import datetime
import decimal
import fractions
import re
import struct
import types as _pytypes
import uuid

from pytds import collate as _collate
from pytds import tds_types as _tt

from . import login as _login

# Type bytes on the wire.
T_IMAGE = 0x22
T_TEXT = 0x23
T_GUID = 0x24
T_INTN = 0x26
T_DATEN = 0x28
T_TIMEN = 0x29
T_DATETIME2N = 0x2A
T_DATETIMEOFFSETN = 0x2B
T_INT1 = 0x30
T_BIT = 0x32
T_INT2 = 0x34
T_INT4 = 0x38
T_DATETIM4 = 0x3A
T_FLT4 = 0x3B
T_MONEY = 0x3C
T_DATETIME = 0x3D
T_FLT8 = 0x3E
T_VARIANT = 0x62
T_NTEXT = 0x63
T_BITN = 0x68
T_DECIMALN = 0x6A
T_NUMERICN = 0x6C
T_FLTN = 0x6D
T_MONEYN = 0x6E
T_DATETIMN = 0x6F
T_MONEY4 = 0x7A
T_INT8 = 0x7F
T_BIGVARBINARY = 0xA5
T_BIGVARCHAR = 0xA7
T_BIGBINARY = 0xAD
T_BIGCHAR = 0xAF
T_NVARCHAR = 0xE7
T_NCHAR = 0xEF
T_XML = 0xF1

MAX = -1  # size of the (max) types

PLP_NULL = 0xFFFFFFFFFFFFFFFF


def _collation(lcid, sort_id=0, ci=True, ai=False, binary=False):
    return _collate.Collation(lcid=lcid, sort_id=sort_id, ignore_case=ci, ignore_accent=ai,
                              ignore_width=True, ignore_kana=True, binary=binary, binary2=False,
                              version=0)


# A few collations by name; the code page of char data follows from the LCID (or sort id).
COLLATIONS = {
    'latin1_general_ci_as': _collation(0x0409),
    'latin1_general_cs_as': _collation(0x0409, ci=False),
    'latin1_general_bin': _collation(0x0409, ci=False, binary=True),
    'sql_latin1_general_cp1_ci_as': _collation(0x0409, sort_id=52),
    'sql_latin1_general_cp437_bin': _collation(0x0409, sort_id=30, ci=False, binary=True),
    'cyrillic_general_ci_as': _collation(0x0419),
    'greek_ci_as': _collation(0x0408),
    'polish_ci_as': _collation(0x0415),
    'japanese_ci_as': _collation(0x0411),
    'chinese_prc_ci_as': _collation(0x0804),
    'korean_wansung_ci_as': _collation(0x0412),
    'hebrew_ci_as': _collation(0x040D),
    'turkish_ci_as': _collation(0x041F),
}
DEFAULT_COLLATION = 'latin1_general_ci_as'


class SqlType:
    """A declared SQL Server type: name, size (characters or bytes; MAX), precision, scale."""

    __slots__ = ('name', 'size', 'precision', 'scale', 'collation', 'nullable', 'identity',
                 'table_type')

    def __init__(self, name, size=None, precision=None, scale=None, collation=None,
                 nullable=True, identity=False, table_type=None):
        self.name = name
        self.size = size
        self.precision = precision
        self.scale = scale
        self.collation = collation
        self.nullable = nullable  # what COLMETADATA says; not part of the type's identity
        self.identity = identity
        self.table_type = table_type  # a table type's (name, [(column, SqlType)])

    def with_flags(self, nullable=True, identity=False):
        return SqlType(self.name, self.size, self.precision, self.scale, self.collation,
                       nullable, identity, self.table_type)

    def __repr__(self):
        return 'SqlType(%s)' % self.decl()

    def __eq__(self, other):
        return isinstance(other, SqlType) and self.decl() == other.decl() \
            and self.collation == other.collation

    def decl(self):
        if self.name in ('decimal', 'numeric'):
            return '%s(%d,%d)' % (self.name, self.precision, self.scale)
        if self.name in ('time', 'datetime2', 'datetimeoffset'):
            return '%s(%d)' % (self.name, self.scale)
        if self.size is not None:
            return '%s(%s)' % (self.name, 'max' if self.size == MAX else self.size)
        return self.name

    @property
    def is_max(self):
        return self.size == MAX


_CHAR_TYPES = ('char', 'varchar', 'nchar', 'nvarchar')
_BIN_TYPES = ('binary', 'varbinary')
_SIZED = _CHAR_TYPES + _BIN_TYPES
_SCALED = ('time', 'datetime2', 'datetimeoffset')
_ALIASES = {'integer': 'int', 'dec': 'decimal', 'double precision': 'float',
            'character': 'char', 'char varying': 'varchar', 'character varying': 'varchar',
            'national char': 'nchar', 'national character': 'nchar',
            'national char varying': 'nvarchar', 'national character varying': 'nvarchar',
            'rowversion': 'binary', 'sysname': 'nvarchar'}
KNOWN_TYPES = {
    'bit', 'tinyint', 'smallint', 'int', 'bigint', 'real', 'float', 'decimal', 'numeric',
    'money', 'smallmoney', 'datetime', 'smalldatetime', 'date', 'time', 'datetime2',
    'datetimeoffset', 'char', 'varchar', 'nchar', 'nvarchar', 'binary', 'varbinary', 'text',
    'ntext', 'image', 'uniqueidentifier', 'xml', 'sql_variant',
}


class TypeError_(ValueError):
    pass


def make_type(name, args=(), collation=None):
    """Builds a SqlType from a type name and its parenthesised arguments (strings)."""
    if name.lower() == 'sysname' and not args:
        args = ['128']  # sysname is nvarchar(128)
    name = _ALIASES.get(name.lower(), name.lower())
    args = [a.strip().lower() for a in args]
    if name not in KNOWN_TYPES:
        raise TypeError_("Column, parameter, or variable #1: Cannot find data type %s." % name)
    coll = None
    if name in _CHAR_TYPES or name == 'text':
        coll = COLLATIONS.get((collation or DEFAULT_COLLATION).lower())
        if coll is None:
            raise TypeError_("Invalid collation '%s'." % collation)
    if name in _SIZED:
        if not args:
            size = 1
        elif args[0] == 'max':
            if name in ('char', 'nchar', 'binary'):
                raise TypeError_("Incorrect syntax near 'max'.")
            size = MAX
        else:
            size = int(args[0])
            limit = 4000 if name in ('nchar', 'nvarchar') else 8000
            if not 1 <= size <= limit:
                raise TypeError_("The size (%d) given to the type '%s' exceeds the maximum "
                                 "allowed (%d)." % (size, name, limit))
        return SqlType(name, size=size, collation=coll)
    if name in ('decimal', 'numeric'):
        precision = int(args[0]) if args else 18
        scale = int(args[1]) if len(args) > 1 else 0
        if not 1 <= precision <= 38 or not 0 <= scale <= precision:
            raise TypeError_("The scale %d for column is out of range." % scale)
        return SqlType(name, precision=precision, scale=scale)
    if name in _SCALED:
        scale = int(args[0]) if args else 7
        if not 0 <= scale <= 7:
            raise TypeError_("Specified scale %d is invalid." % scale)
        return SqlType(name, scale=scale)
    if name == 'float':
        # float(n) with n up to 24 is real.
        if args and int(args[0]) <= 24:
            return SqlType('real')
        return SqlType('float')
    return SqlType(name, collation=coll)


# --- storage in SQLite -------------------------------------------------------------------
#
# The declared type of a SQLite column is a token that names both the SQL Server type and the
# SQLite affinity; SQLite reports it for plain column references through views, which is how a
# result column finds its declared type again.

_AFFINITY = {
    'bit': 'INT', 'tinyint': 'INT', 'smallint': 'INT', 'int': 'INT', 'bigint': 'INT',
    'real': 'REAL', 'float': 'REAL', 'binary': 'BLOB', 'varbinary': 'BLOB', 'image': 'BLOB',
}


def storage_decl(t):
    """SQLite column type for SQL Server type t, for example TEXT_NVARCHAR_10_C0."""
    aff = _AFFINITY.get(t.name, 'TEXT')
    parts = [aff, t.name.upper()]
    if t.name in ('decimal', 'numeric'):
        parts += [str(t.precision), str(t.scale)]
    elif t.name in _SCALED:
        parts.append(str(t.scale))
    elif t.size is not None:
        parts.append('MAX' if t.size == MAX else str(t.size))
    # Column flags go before the collation, whose name has underscores of its own.
    if not t.nullable:
        parts.append('NN')
    if t.identity:
        parts.append('ID')
    if t.collation is not None:
        parts.append('C' + _collation_key(t.collation))
    return '_'.join(parts)


def sqlite_affinity(t):
    return {'INT': 'INTEGER', 'REAL': 'REAL', 'BLOB': 'BLOB', 'TEXT': 'TEXT'}[
        _AFFINITY.get(t.name, 'TEXT')]


def collation_name(coll):
    """A collation's name as SQL Server spells it: Latin1_General_CI_AS."""
    return '_'.join(p.upper() if p in ('ci', 'cs', 'as', 'ai', 'bin', 'sql', 'cp1', 'prc')
                    else p.capitalize() for p in _collation_key(coll).lower().split('_'))


def _collation_key(coll):
    for name, c in COLLATIONS.items():
        if c is coll:
            return name.upper()
    return DEFAULT_COLLATION.upper()


def type_from_storage_decl(decl):
    """Inverse of storage_decl; None for a SQLite type that storage_decl did not make."""
    if not decl:
        return None
    decl = decl.upper()
    aff, _, rest = decl.partition('_')
    if aff not in ('INT', 'REAL', 'BLOB', 'TEXT'):
        return None
    coll = None
    if '_C' in rest:
        rest, _, cname = rest.partition('_C')
        coll = cname.lower()
    name = None
    for known in sorted(KNOWN_TYPES, key=len, reverse=True):
        if rest.lower() == known or rest.lower().startswith(known + '_'):
            name = known
            break
    if name is None:
        return None
    args = [a for a in rest[len(name):].split('_') if a]
    flags = {a for a in args if a in ('NN', 'ID')}
    args = [a for a in args if a not in flags]
    try:
        return make_type(name, args, coll).with_flags('NN' not in flags, 'ID' in flags)
    except (TypeError_, ValueError):
        return None


# --- values ------------------------------------------------------------------------------

_DT_FORMATS = ('%Y-%m-%d %H:%M:%S.%f', '%Y-%m-%d %H:%M:%S', '%Y-%m-%d %H:%M', '%Y-%m-%d',
               '%Y-%m-%dT%H:%M:%S.%f', '%Y-%m-%dT%H:%M:%S', '%Y%m%d %H:%M:%S', '%Y%m%d')


class Time7(datetime.time):
    """A time with the seventh fractional digit (hundreds of nanoseconds) in ns100."""
    ns100 = 0


class DateTime7(datetime.datetime):
    ns100 = 0


def with_ns100(v, ns100):
    """v carrying a seventh fractional digit, which Python's own types have no room for."""
    if not ns100:
        return v
    if isinstance(v, datetime.datetime):
        out = DateTime7(v.year, v.month, v.day, v.hour, v.minute, v.second, v.microsecond,
                        v.tzinfo)
    else:
        out = Time7(v.hour, v.minute, v.second, v.microsecond, v.tzinfo)
    out.ns100 = ns100
    return out


def _fraction_fix(text):
    """(text with at most six fractional digits, the seventh digit): Python reads six."""
    m = re.search(r'\.(\d+)', text)
    if m and len(m.group(1)) > 6:
        return text[:m.start(1) + 6] + text[m.end(1):], int(m.group(1)[6])
    return text, 0


def parse_datetime(text):
    text, ns100 = _fraction_fix(text.strip())
    for fmt in _DT_FORMATS:
        try:
            return with_ns100(datetime.datetime.strptime(text, fmt), ns100)
        except ValueError:
            pass
    raise ValueError("Conversion failed when converting date and/or time from character string.")


def parse_time(text):
    text, ns100 = _fraction_fix(text.strip())
    for fmt in ('%H:%M:%S.%f', '%H:%M:%S', '%H:%M'):
        try:
            return with_ns100(datetime.datetime.strptime(text, fmt).time(), ns100)
        except ValueError:
            pass
    return parse_datetime(text).time()


def parse_datetimeoffset(text):
    text = text.strip()
    m = re.match(r'^(.*?)\s*([+-])(\d{1,2}):(\d{2})$', text)
    if not m:
        return parse_datetime(text).replace(tzinfo=datetime.timezone.utc)
    minutes = int(m.group(3)) * 60 + int(m.group(4))
    if m.group(2) == '-':
        minutes = -minutes
    base = parse_datetime(m.group(1))
    return with_ns100(base.replace(tzinfo=datetime.timezone(datetime.timedelta(
        minutes=minutes))), getattr(base, 'ns100', 0))


def _round_time(t, scale):
    """Rounds a datetime or time to `scale` fractional digits, half up from the seventh."""
    ticks = t.microsecond * 10 + getattr(t, 'ns100', 0)
    unit = 10 ** (7 - scale)
    ticks = (ticks + unit // 2) // unit * unit
    if isinstance(t, datetime.time):
        # Rounding up can carry into the seconds; past midnight the time wraps round.
        day = datetime.datetime.combine(datetime.date(2000, 1, 1), t.replace(microsecond=0))
        out = (day + datetime.timedelta(microseconds=ticks // 10)).timetz()
    else:
        out = datetime.datetime(t.year, t.month, t.day, t.hour, t.minute, t.second,
                                tzinfo=t.tzinfo) + datetime.timedelta(microseconds=ticks // 10)
    return with_ns100(out, ticks % 10)


def fraction_text(v, scale):
    """The fractional seconds of v in scale digits, with the seventh when kept."""
    return ('%06d%d' % (v.microsecond, getattr(v, 'ns100', 0)))[:scale]


_TIME_BYTES = (3, 3, 3, 4, 4, 5, 5, 5)


def encode_time_family(n, scale, v):
    """The row bytes (without their length) of a time, datetime2 or datetimeoffset."""
    if n == 'datetimeoffset':
        offset = int(v.utcoffset().total_seconds()) // 60
        v = with_ns100((v - v.utcoffset()).replace(tzinfo=None), getattr(v, 'ns100', 0))
    ticks = ((v.hour * 60 + v.minute) * 60 + v.second) * 10 ** 7 + v.microsecond * 10 + \
        getattr(v, 'ns100', 0)
    out = (ticks // 10 ** (7 - scale)).to_bytes(_TIME_BYTES[scale], 'little')
    if n != 'time':
        out += (v.toordinal() - 1).to_bytes(3, 'little')
    if n == 'datetimeoffset':
        out += struct.pack('<h', offset)
    return out


_DECIMAL38 = decimal.Context(prec=38)


class ValueFault(ValueError):
    """A value that SQL Server refuses to convert: the error it raises."""

    def __init__(self, number, text):
        super().__init__(text)
        self.number = number
        self.text = text


class Truncated(ValueFault):
    """A value longer than its column; kept is the part that fits."""

    def __init__(self, kept):
        super().__init__(8152, 'String or binary data would be truncated.')
        self.kept = kept


def utf16_units(s):
    return len(s.encode('utf-16-le')) // 2


def fit_units(s, size, pad):
    """s cut to size UTF-16 units (never in the middle of a pair), padded with spaces when
    pad is set."""
    data = s.encode('utf-16-le', 'surrogatepass')
    if len(data) > 2 * size:
        cut = 2 * size
        if 0xD8 <= data[cut - 1] <= 0xDB:  # a high surrogate would be left alone
            cut -= 2
        data = data[:cut]
    s = data.decode('utf-16-le', 'surrogatepass')
    if pad:
        s += ' ' * (size - utf16_units(s))
    return s


_INT_RANGES = {'tinyint': (0, 255), 'smallint': (-2 ** 15, 2 ** 15 - 1),
               'int': (-2 ** 31, 2 ** 31 - 1), 'bigint': (-2 ** 63, 2 ** 63 - 1)}
# The ranges are those of a 64- and a 32-bit count of ten-thousandths: one more below zero.
_MONEY_LIMITS = {'money': (decimal.Decimal('-922337203685477.5808'),
                           decimal.Decimal('922337203685477.5807')),
                 'smallmoney': (decimal.Decimal('-214748.3648'), decimal.Decimal('214748.3647'))}


def _source_name(v):
    if isinstance(v, str):
        return 'varchar'
    if isinstance(v, float):
        return 'float'
    if isinstance(v, bytes):
        return 'varbinary'
    if isinstance(v, decimal.Decimal):
        return 'numeric'
    return 'int'


_DATE_TEXT = re.compile(r'(\d{4})-(\d\d)-(\d\d)(?:[ T](\d\d):(\d\d):(\d\d)(?:\.(\d+))?)?$')
_MONTHS = 'Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec'.split()


def date_text_in_style(v, style):
    """A date or time as CONVERT to text writes it in the given style; other values, and
    styles not known here, as they are."""
    if not isinstance(v, str):
        return v
    m = _DATE_TEXT.match(v.strip())
    if not m:
        return v
    y, mo, d = m.group(1), m.group(2), m.group(3)
    has_time = m.group(4) is not None
    hh, mi, ss = (m.group(4), m.group(5), m.group(6)) if has_time else ('00', '00', '00')
    frac = (m.group(7) or '').ljust(3, '0')[:3]  # datetime's milliseconds
    yy = y if style >= 100 else y[2:]
    base = style % 100 if style not in (20, 21, 23, 120, 121, 126, 127) else style
    if base in (0, 100):
        h = int(hh) % 12 or 12
        return '%s %2d %s %2d:%s%s' % (_MONTHS[int(mo) - 1], int(d), y, h, mi,
                                        'AM' if int(hh) < 12 else 'PM')
    forms = {1: '%s/%s/%s' % (mo, d, yy), 2: '%s.%s.%s' % (yy, mo, d),
             3: '%s/%s/%s' % (d, mo, yy), 4: '%s.%s.%s' % (d, mo, yy),
             5: '%s-%s-%s' % (d, mo, yy), 6: '%s %s %s' % (d, _MONTHS[int(mo) - 1], yy),
             7: '%s %s, %s' % (_MONTHS[int(mo) - 1], d, yy), 8: '%s:%s:%s' % (hh, mi, ss),
             10: '%s-%s-%s' % (mo, d, yy), 11: '%s/%s/%s' % (yy, mo, d),
             12: '%s%s%s' % (yy, mo, d), 14: '%s:%s:%s:%s' % (hh, mi, ss, frac[:3]),
             20: '%s-%s-%s %s:%s:%s' % (y, mo, d, hh, mi, ss),
             120: '%s-%s-%s %s:%s:%s' % (y, mo, d, hh, mi, ss),
             21: '%s-%s-%s %s:%s:%s.%s' % (y, mo, d, hh, mi, ss, frac),
             121: '%s-%s-%s %s:%s:%s.%s' % (y, mo, d, hh, mi, ss, frac),
             23: '%s-%s-%s' % (y, mo, d),
             126: '%s-%s-%sT%s:%s:%s%s' % (y, mo, d, hh, mi, ss,
                                           '.' + frac if frac.strip('0') else ''),
             127: '%s-%s-%sT%s:%s:%s%s' % (y, mo, d, hh, mi, ss,
                                           '.' + frac if frac.strip('0') else '')}
    out = forms.get(base)
    if out is None:
        return v
    if not has_time and base in (20, 21, 120, 121, 126, 127):
        return '%s-%s-%s' % (y, mo, d)  # a date has no time to write
    return out


def coerce(t, v, silent_truncation=True, text_source=False):
    """Value v as SQLite holds it, converted to type t by SQL Server's rules, in the form
    SQLite keeps for t. Raises ValueFault with SQL Server's error; a string or binary value
    that does not fit is cut, or raises Truncated when silent_truncation is off. A string v
    is a decimal kept as text unless text_source says it is text."""
    if v is None:
        return None
    n = t.name
    if n == 'sql_variant':
        return to_variant(None, v)
    if is_tagged(v):
        # A variant converts from its base type, as the value it holds.
        base, v = untag_variant(v)
        text_source = base.name in _CHAR_TYPES
    src = _source_name(v)
    if n == 'bit':
        if isinstance(v, str):
            word = v.strip().lower()
            if word in ('true', 'false'):
                return 1 if word == 'true' else 0
        n_value = coerce(SqlType('bigint'), v) if not isinstance(v, float) else v
        return 1 if n_value else 0
    if n in _INT_RANGES:
        if isinstance(v, str):
            text = v.strip()
            if not text_source and re.fullmatch(r'[+-]?(\d+\.\d*|\.\d+)', text):
                # Decimal and money values are kept as text: they convert as numbers do,
                # cut toward zero.
                text = str(int(decimal.Decimal(text)))
            if not re.fullmatch(r'[+-]?\d+', text):
                raise ValueFault(245, "Conversion failed when converting the varchar value '%s' "
                                 "to data type %s." % (v, n))
            i = int(text)
        elif isinstance(v, bytes):
            i = int.from_bytes(v[-8:], 'big', signed=len(v) >= 8) if v else 0
        elif isinstance(v, float):
            if v != v or v in (float('inf'), float('-inf')):
                raise ValueFault(8115, 'Arithmetic overflow error converting expression to data '
                                 'type %s.' % n)
            i = int(v)
        else:
            i = int(v)
        lo, hi = _INT_RANGES[n]
        if not lo <= i <= hi:
            if n in ('tinyint', 'smallint'):
                raise ValueFault(220, 'Arithmetic overflow error for data type %s, value = %d.'
                                 % (n, i))
            raise ValueFault(8115, 'Arithmetic overflow error converting expression to data type '
                             '%s.' % n)
        return i
    if n in ('real', 'float'):
        try:
            return float(v.strip() if isinstance(v, str) else v)
        except (ValueError, TypeError):
            raise ValueFault(8114, 'Error converting data type %s to float.' % src)
    if n in ('decimal', 'numeric', 'money', 'smallmoney'):
        try:
            d = decimal.Decimal(v.strip() if isinstance(v, str) else
                                repr(v) if isinstance(v, float) else v)
            if not d.is_finite():
                raise decimal.InvalidOperation()
        except (decimal.InvalidOperation, TypeError, ValueError):
            raise ValueFault(8114, 'Error converting data type %s to %s.' % (
                src, 'numeric' if n in ('decimal', 'numeric') else n))
        scale = t.scale if n in ('decimal', 'numeric') else 4
        q = d.quantize(decimal.Decimal(1).scaleb(-scale), rounding=decimal.ROUND_HALF_UP,
                       context=decimal.Context(prec=80))
        if n in ('decimal', 'numeric'):
            whole = int(q.copy_abs())  # abs() would round to the context's 28 digits
            if whole and len(str(whole)) > t.precision - t.scale:
                raise ValueFault(8115, 'Arithmetic overflow error converting %s to data type '
                                 'numeric.' % ('expression' if src == 'varchar' else src))
        elif not _MONEY_LIMITS[n][0] <= q <= _MONEY_LIMITS[n][1]:
            raise ValueFault(8115, 'Arithmetic overflow error converting expression to data type '
                             '%s.' % n)
        return str(q)
    if n in _CHAR_TYPES:
        if isinstance(v, bytes):
            text = v.decode('utf-16-le', 'replace') if n in ('nchar', 'nvarchar') else \
                v.decode('cp1252', 'replace')
        elif isinstance(v, float):
            text = '%.6g' % v if n in ('char', 'varchar', 'nchar', 'nvarchar') else repr(v)
        else:
            text = str(v)
        if t.size != MAX:
            fitted = fit_units(text, t.size, False)
            if fitted != text and not silent_truncation:
                raise Truncated(fitted)
            text = fitted
        return text
    if n in _BIN_TYPES:
        if isinstance(v, str):
            data = v.encode('cp1252', 'replace')
        elif isinstance(v, int):
            data = v.to_bytes(8, 'big', signed=True).lstrip(b'\0') if v > 0 else \
                v.to_bytes(8, 'big', signed=True)
            data = data.rjust(4, b'\0') if -2 ** 31 <= v < 2 ** 31 else data
        elif isinstance(v, float):
            data = struct.pack('>d', v)
        else:
            data = bytes(v)
        if t.size != MAX and len(data) > t.size:
            if not silent_truncation:
                raise Truncated('0x' + data[:t.size].hex().upper())
            data = data[:t.size]
        return data
    if n in ('date', 'datetime', 'smalldatetime', 'datetime2', 'time', 'datetimeoffset'):
        if not isinstance(v, str):
            if n in ('datetime', 'smalldatetime') and isinstance(v, (int, float)):
                return (datetime.datetime(1900, 1, 1) + datetime.timedelta(days=v)).isoformat(' ')
            raise ValueFault(529, 'Explicit conversion from data type %s to %s is not allowed.'
                             % (src, n))
        try:
            value = to_python(t, v)
        except OverflowError:
            raise ValueFault(242, 'The conversion of a varchar data type to a %s data type '
                             'resulted in an out-of-range value.' % n)
        except ValueError:
            raise ValueFault(241, 'Conversion failed when converting date and/or time from '
                             'character string.')
        if n == 'datetime' and value.year < 1753 or n == 'smalldatetime' and not \
                1900 <= value.year <= 2079:
            raise ValueFault(242, 'The conversion of a varchar data type to a %s data type '
                             'resulted in an out-of-range value.' % n)
        if n in ('datetimeoffset', 'datetime2', 'time'):
            return to_text(t, value)  # all seven digits, which isoformat cannot write
        return value.isoformat(' ') if n != 'date' else value.isoformat()
    if n == 'uniqueidentifier':
        try:
            return str(uuid.UUID(str(v).strip().strip('{}'))).upper()
        except ValueError:
            raise ValueFault(8169, 'Conversion failed when converting from a character string '
                             'to uniqueidentifier.')
    return v


def to_python(t, v):
    """The Python value of SQLite value v in a column of SQL Server type t."""
    if v is None:
        return None
    n = t.name
    if is_tagged(v):
        base, v = untag_variant(v)
        if n == 'sql_variant':
            return Variant(to_python(base, v), base)
    if n in ('tinyint', 'smallint', 'int', 'bigint'):
        return int(v)
    if n == 'bit':
        if isinstance(v, str):
            return v.strip().lower() in ('1', 'true')
        return bool(v)
    if n in ('real', 'float'):
        return float(v)
    if n in ('decimal', 'numeric'):
        # The default context keeps 28 digits; decimal(38) needs all 38.
        return decimal.Decimal(str(v)).quantize(decimal.Decimal(1).scaleb(-t.scale),
                                                rounding=decimal.ROUND_HALF_UP,
                                                context=_DECIMAL38)
    if n in ('money', 'smallmoney'):
        return decimal.Decimal(str(v)).quantize(decimal.Decimal('0.0001'),
                                                rounding=decimal.ROUND_HALF_UP)
    if n in ('datetime', 'smalldatetime', 'datetime2'):
        value = parse_datetime(v) if isinstance(v, str) else v
        if n == 'datetime2':
            value = _round_time(value, t.scale)
        elif n == 'smalldatetime':
            value = value.replace(second=0, microsecond=0) + datetime.timedelta(
                minutes=1 if value.second >= 30 else 0)
        return value
    if n == 'date':
        return parse_datetime(v).date() if isinstance(v, str) else v
    if n == 'time':
        return _round_time(parse_time(v) if isinstance(v, str) else v, t.scale)
    if n == 'datetimeoffset':
        return _round_time(parse_datetimeoffset(v) if isinstance(v, str) else v, t.scale)
    if n in _CHAR_TYPES or n in ('text', 'ntext', 'xml'):
        if isinstance(v, bytes):
            v = v.decode('utf-8', 'replace')
        v = str(v)
        if t.size is not None and t.size != MAX:
            v = fit_units(v, t.size, n in ('char', 'nchar'))
        return v
    if n in _BIN_TYPES or n == 'image':
        if isinstance(v, str):
            v = v.encode('utf-8')
        elif isinstance(v, int):
            v = v.to_bytes(max(1, (v.bit_length() + 8) // 8), 'big', signed=True)
        v = bytes(v)
        if t.size is not None and t.size != MAX:
            v = v[:t.size]
            if n == 'binary':
                v = v.ljust(t.size, b'\0')
        return v
    if n == 'uniqueidentifier':
        return uuid.UUID(str(v).strip('{}'))
    if n == 'sql_variant':
        return v
    raise ValueError('no conversion for %s' % n)


def _date_time_text(v):
    # strftime drops the zeros of years below 1000.
    return '%04d-%02d-%02d %02d:%02d:%02d' % (v.year, v.month, v.day, v.hour, v.minute, v.second)


def to_text(t, v):
    """The text SQL Server gives a value of type t when the client's TDS version has no wire
    form for t (date and time types below 7.3)."""
    if v is None:
        return None
    if t.name == 'date':
        return '%04d-%02d-%02d' % (v.year, v.month, v.day)
    if t.name == 'time':
        return v.strftime('%H:%M:%S') + ('.' + fraction_text(v, t.scale) if t.scale else '')
    if t.name == 'datetime2':
        return _date_time_text(v) + ('.' + fraction_text(v, t.scale) if t.scale else '')
    if t.name == 'datetimeoffset':
        off = v.utcoffset()
        minutes = int(off.total_seconds()) // 60
        sign = '-' if minutes < 0 else '+'
        minutes = abs(minutes)
        return _date_time_text(v) + ('.' + fraction_text(v, t.scale) if t.scale else '') + \
            ' %s%02d:%02d' % (sign, minutes // 60, minutes % 60)
    return str(v)


# --- encoding ----------------------------------------------------------------------------

class Sink:
    """The writer interface python3-tds's serializers write to, collecting bytes."""

    def __init__(self):
        self.buf = bytearray()
        login = _pytypes.SimpleNamespace(bytes_to_unicode=True)
        self._tds = _pytypes.SimpleNamespace(_tds=_pytypes.SimpleNamespace(_login=login))
        self.session = _pytypes.SimpleNamespace(use_tz=None)

    def write(self, data):
        self.buf += data

    def pack(self, st, *args):
        self.buf += st.pack(*args)

    def put_byte(self, v):
        self.buf.append(v)

    def put_smallint(self, v):
        self.buf += struct.pack('<h', v)

    def put_usmallint(self, v):
        self.buf += struct.pack('<H', v)

    def put_int(self, v):
        self.buf += struct.pack('<i', v)

    def put_uint(self, v):
        self.buf += struct.pack('<I', v)

    def put_int8(self, v):
        self.buf += struct.pack('<q', v)

    def put_uint8(self, v):
        self.buf += struct.pack('<Q', v)

    def put_collation(self, c):
        self.buf += c.pack()

    def write_ucs2(self, s):
        self.buf += s.encode('utf-16-le')

    def write_b_varchar(self, s):
        self.buf += b_varchar(s)


# Lengths count UTF-16 code units: a character outside the BMP takes two.
def us_varchar(s):
    data = s.encode('utf-16-le')
    return struct.pack('<H', len(data) // 2) + data


def b_varchar(s):
    data = s.encode('utf-16-le')
    return struct.pack('<B', len(data) // 2) + data


# Fixed text pointer and timestamp of text, ntext and image values; clients only echo them.
_TEXTPTR = bytes(range(1, 17))
_TIMESTAMP = b'\0' * 8

_NULLABLE_TYPE_BYTES = {
    'bit': T_BITN, 'tinyint': T_INTN, 'smallint': T_INTN, 'int': T_INTN, 'bigint': T_INTN,
    'real': T_FLTN, 'float': T_FLTN, 'money': T_MONEYN, 'smallmoney': T_MONEYN,
    'datetime': T_DATETIMN, 'smalldatetime': T_DATETIMN, 'decimal': T_DECIMALN,
    'numeric': T_NUMERICN,
}
# Types with a fixed-length form for columns that cannot be NULL.
_FIXED_FORMS = {'bit', 'tinyint', 'smallint', 'int', 'bigint', 'real', 'float', 'money',
                'smallmoney', 'datetime', 'smalldatetime'}
_TEXT_TYPE_BYTES = {'text': T_TEXT, 'ntext': T_NTEXT, 'image': T_IMAGE}
_TEXT_MAX = {'text': 0x7FFFFFFF, 'ntext': 0x7FFFFFFF, 'image': 0x7FFFFFFF}


def wire_type(t, tds):
    """The type a column of declared type t takes on the wire at TDS version tds, with a
    conversion of its values when that differs (older versions lack newer types)."""
    n = t.name
    if tds < _login.TDS73:
        if n == 'date':
            return SqlType('nvarchar', 10), lambda v: to_text(t, v)
        if n == 'time':
            return SqlType('nvarchar', 8 + (t.scale + 1 if t.scale else 0)), \
                lambda v: to_text(t, v)
        if n == 'datetime2':
            return SqlType('nvarchar', 19 + (t.scale + 1 if t.scale else 0)), \
                lambda v: to_text(t, v)
        if n == 'datetimeoffset':
            return SqlType('nvarchar', 26 + (t.scale + 1 if t.scale else 0)), \
                lambda v: to_text(t, v)
    if tds < _login.TDS72 and t.is_max:
        return {'varchar': SqlType('text', collation=t.collation), 'nvarchar': SqlType('ntext'),
                'varbinary': SqlType('image')}[n], None
    if tds < _login.TDS72 and n == 'xml':
        return SqlType('ntext'), None
    if tds < _login.TDS71:
        if n == 'bigint':
            return SqlType('decimal', precision=19, scale=0), decimal.Decimal
        if n == 'sql_variant':
            return SqlType('nvarchar', 4000), lambda v: None if v is None else str(v)
    return t, None


def _decimal_bytes(precision):
    if precision <= 9:
        return 5
    if precision <= 19:
        return 9
    if precision <= 28:
        return 13
    return 17


class Column:
    """One result column: its name, declared type and encoder for the negotiated version."""

    plp_total_skew = 0  # added to the total length a PLP value announces (a fault)

    def __init__(self, name, sqltype, tds, nullable=True, identity=False, table=None,
                 plp_chunk=4000, hidden=False):
        self.name = name
        self.declared = sqltype
        self.tds = tds
        self.nullable = nullable
        self.identity = identity
        self.table = table
        self.plp_chunk = plp_chunk
        self.hidden = hidden
        self.type, self.convert = wire_type(sqltype, tds)
        self._serializer = None
        self.type_byte = None
        self.metadata = self._build_metadata()

    # COLMETADATA entry
    def _build_metadata(self):
        t = self.type
        n = t.name
        sink = Sink()
        tds = self.tds
        coll = t.collation or COLLATIONS[DEFAULT_COLLATION]
        fac = _tt.SerializerFactory(tds)
        ser = None
        extra = b''
        if n in ('bit', 'tinyint', 'smallint', 'int', 'bigint', 'real', 'float', 'money',
                 'smallmoney', 'datetime', 'smalldatetime', 'date', 'time', 'datetime2',
                 'datetimeoffset', 'uniqueidentifier', 'decimal', 'numeric'):
            ser = fac.serializer_by_type(_pytds_type(t))
            if not self.nullable and n in _FIXED_FORMS:
                # A column that cannot be NULL goes out in the fixed-length form, with no
                # length byte in its type or its values.
                ser = ser._current_subtype
                self.type_byte = ser.get_typeid()
            else:
                # python3-tds names the fixed forms; a nullable column takes the N form.
                self.type_byte = _NULLABLE_TYPE_BYTES.get(n) or ser.get_typeid()
                ser.write_info(sink)
        elif n in _CHAR_TYPES:
            unicode_ = n in ('nchar', 'nvarchar')
            self.type_byte = {'char': T_BIGCHAR, 'varchar': T_BIGVARCHAR, 'nchar': T_NCHAR,
                              'nvarchar': T_NVARCHAR}[n]
            if t.is_max:
                sink.put_usmallint(0xFFFF)
                if tds >= _login.TDS71:
                    sink.put_collation(coll)
                self._codec = None if unicode_ else coll.get_codec()
            else:
                cls = {(False, 0): _tt.VarChar70Serializer, (False, 1): _tt.VarChar71Serializer,
                       (True, 0): _tt.NVarChar70Serializer, (True, 1): _tt.NVarChar71Serializer}[
                    (unicode_, 1 if tds >= _login.TDS71 else 0)]
                ser = cls(t.size, collation=coll) if tds >= _login.TDS71 or unicode_ else \
                    cls(t.size, codec=coll.get_codec())
                ser.write_info(sink)
        elif n in _BIN_TYPES:
            self.type_byte = T_BIGBINARY if n == 'binary' else T_BIGVARBINARY
            if t.is_max:
                sink.put_usmallint(0xFFFF)
            else:
                ser = _tt.VarBinarySerializer(t.size)
                ser.write_info(sink)
        elif n in _TEXT_TYPE_BYTES:
            self.type_byte = _TEXT_TYPE_BYTES[n]
            sink.put_int(_TEXT_MAX[n])
            if n != 'image' and tds >= _login.TDS71:
                sink.put_collation(coll)
            self._codec = coll.get_codec() if n == 'text' else None
            table = self.table or ''
            if tds >= _login.TDS72:
                extra = (b'\x01' + us_varchar(table)) if table else b'\x00'
            else:
                extra = us_varchar(table)
        elif n == 'xml':
            self.type_byte = T_XML
            sink.put_byte(0)  # no schema collection
        elif n == 'sql_variant':
            self.type_byte = T_VARIANT
            sink.put_int(8016)
        else:
            raise ValueError('no wire form for %s' % n)
        self._serializer = ser
        flags = (0x0001 if self.nullable else 0) | 0x0008 | (0x0010 if self.identity else 0) | \
            (0x2000 if self.hidden else 0)
        user_type = struct.pack('<I' if tds >= _login.TDS72 else '<H', 0)
        return user_type + struct.pack('<H', flags) + bytes([self.type_byte]) + bytes(sink.buf) \
            + extra + b_varchar(self.name[:128])

    # ROW value
    def encode(self, value, out):
        """Appends the row form of value (a Python value or None) to bytearray out."""
        if self.convert is not None and value is not None:
            value = self.convert(value)
        t = self.type
        n = t.name
        if n in _TEXT_TYPE_BYTES:
            if value is None:
                out.append(0)
                return
            data = _encode_chars(value, n, self._codec if n == 'text' else None)
            out.append(16)
            out += _TEXTPTR
            out += _TIMESTAMP
            out += struct.pack('<i', len(data))
            out += data
            return
        if t.is_max or n == 'xml':
            if value is None:
                out += struct.pack('<Q', PLP_NULL)
                return
            if n in _BIN_TYPES:
                data = bytes(value)
            else:
                data = _encode_chars(value, n, getattr(self, '_codec', None))
            out += struct.pack('<Q', len(data) + self.plp_total_skew)
            step = max(1, self.plp_chunk)
            for off in range(0, len(data), step):
                chunk = data[off:off + step]
                out += struct.pack('<I', len(chunk))
                out += chunk
            out += b'\0\0\0\0'
            return
        if n == 'sql_variant':
            _encode_variant(value, out, self.tds)
            return
        sink = Sink()
        if n in ('time', 'datetime2', 'datetimeoffset'):
            if value is None:
                out.append(0)
                return
            data = encode_time_family(n, t.scale, value)
            out.append(len(data))
            out += data
            return
        if n == 'money' and value is not None:
            # python3-tds splits a Decimal with truncating division, which breaks negatives.
            value = fractions.Fraction(int(value * 10000), 10000)
        if value is None and not self.nullable and n in _FIXED_FORMS:
            raise ValueError('NULL in a column declared NOT NULL')
        self._serializer.write(sink, value)
        if n in ('decimal', 'numeric') and value is not None and value == 0:
            sink.buf[1] = 1  # python3-tds marks zero as negative
        out += sink.buf


def _pytds_type(t):
    n = t.name
    simple = {'bit': _tt.BitType, 'tinyint': _tt.TinyIntType, 'smallint': _tt.SmallIntType,
              'int': _tt.IntType, 'bigint': _tt.BigIntType, 'real': _tt.RealType,
              'float': _tt.FloatType, 'money': _tt.MoneyType, 'smallmoney': _tt.SmallMoneyType,
              'datetime': _tt.DateTimeType, 'smalldatetime': _tt.SmallDateTimeType,
              'date': _tt.DateType, 'uniqueidentifier': _tt.UniqueIdentifierType}
    if n in simple:
        return simple[n]()
    if n in ('decimal', 'numeric'):
        return _tt.DecimalType(precision=t.precision, scale=t.scale)
    if n == 'time':
        return _tt.TimeType(precision=t.scale)
    if n == 'datetime2':
        return _tt.DateTime2Type(precision=t.scale)
    if n == 'datetimeoffset':
        return _tt.DateTimeOffsetType(precision=t.scale)
    raise ValueError(n)


def _encode_chars(value, n, codec):
    if isinstance(value, bytes):
        return value
    if n in ('nchar', 'nvarchar', 'ntext', 'xml'):
        return value.encode('utf-16-le')
    return codec.encode(value, 'replace')[0]


class Variant:
    """A sql_variant value with the base type SQL Server gave it."""
    __slots__ = ('value', 'base')

    def __init__(self, value, base):
        self.value = value
        self.base = base

    def __str__(self):
        # What clients too old for variants get, as for the values variants came from.
        return str(self.value)

    def __repr__(self):
        return 'Variant(%r, %s)' % (self.value, self.base.decl())


_VARIANT_FIXED = {'tinyint': (T_INT1, '<B'), 'smallint': (T_INT2, '<h'),
                  'int': (T_INT4, '<i'), 'bigint': (T_INT8, '<q'), 'bit': (T_BIT, '<B'),
                  'real': (T_FLT4, '<f'), 'float': (T_FLT8, '<d')}


def variant_base(t):
    """Whether a value of type t goes into a variant with t as its base type (the large
    types, xml and variants themselves do not)."""
    return t.name in _VARIANT_FIXED or t.name in (
        'decimal', 'numeric', 'money', 'smallmoney', 'date', 'time', 'datetime2',
        'datetimeoffset', 'uniqueidentifier', 'datetime', 'smalldatetime') or (
            t.name in _SIZED and t.size != MAX)


def _typed_variant(v):
    """(base byte, properties, data) of a Variant."""
    t, value = v.base, v.value
    n = t.name
    if n in _VARIANT_FIXED:
        code, fmt = _VARIANT_FIXED[n]
        return code, b'', struct.pack(fmt, value)
    if n in ('decimal', 'numeric'):
        sink = Sink()
        _tt.MsDecimalSerializer(precision=t.precision, scale=t.scale).write(sink, value)
        data = bytes(sink.buf[1:])  # the variant carries no length byte of its own
        return (T_DECIMALN if n == 'decimal' else T_NUMERICN), bytes([t.precision,
                                                                      t.scale]), data
    if n in ('money', 'smallmoney'):
        units = int(decimal.Decimal(value).scaleb(4).to_integral_value(decimal.ROUND_HALF_UP))
        if n == 'smallmoney':
            return T_MONEY4, b'', struct.pack('<i', units)
        return T_MONEY, b'', struct.pack('<iI', units >> 32, units & 0xFFFFFFFF)
    if n == 'date':
        return T_DATEN, b'', (value.toordinal() - 1).to_bytes(3, 'little')
    if n == 'uniqueidentifier':
        return T_GUID, b'', value.bytes_le
    if n == 'datetime':
        sink = Sink()
        _tt.DateTimeSerializer.instance.write(sink, value)
        return T_DATETIME, b'', bytes(sink.buf)
    if n == 'smalldatetime':
        sink = Sink()
        _tt.SmallDateTimeSerializer.instance.write(sink, value)
        return T_DATETIM4, b'', bytes(sink.buf)
    if n in _SCALED:
        code = {'time': T_TIMEN, 'datetime2': T_DATETIME2N, 'datetimeoffset': T_DATETIMEOFFSETN}
        return code[n], bytes([t.scale]), encode_time_family(n, t.scale, value)
    if n in _BIN_TYPES:
        data = bytes(value)
        if n == 'binary':
            data = data.ljust(t.size, b'\0')
        return (T_BIGBINARY if n == 'binary' else T_BIGVARBINARY), struct.pack('<H', t.size), data
    coll = t.collation or COLLATIONS[DEFAULT_COLLATION]
    code = {'char': T_BIGCHAR, 'varchar': T_BIGVARCHAR, 'nchar': T_NCHAR,
            'nvarchar': T_NVARCHAR}[n]
    wide = n in ('nchar', 'nvarchar')
    data = value.encode('utf-16-le') if wide else coll.get_codec().encode(value, 'replace')[0]
    if n in ('char', 'nchar'):
        pad = t.size * (2 if wide else 1) - len(data)
        data += (' ' * (pad // 2)).encode('utf-16-le') if wide else b' ' * pad
    return code, coll.pack() + struct.pack('<H', t.size * (2 if wide else 1)), data


def _encode_variant(value, out, tds):
    if value is None:
        out += b'\0\0\0\0'
        return
    if isinstance(value, Variant) and value.base.name in ('date',) + _SCALED and \
            tds < _login.TDS73:
        value = to_text(value.base, value.value)  # no such types before 7.3: their text
    if isinstance(value, Variant):
        base, props, data = _typed_variant(value)
        body = bytes([base, len(props)]) + props + data
        out += struct.pack('<I', len(body))
        out += body
        return
    sink = Sink()
    if isinstance(value, bool):
        base, props = T_BIT, b''
        _tt.BitSerializer.instance.write(sink, value)
    elif isinstance(value, int):
        if -2 ** 31 <= value < 2 ** 31:
            base, props = T_INT4, b''
            _tt.IntSerializer.instance.write(sink, value)
        else:
            base, props = T_INT8, b''
            _tt.BigIntSerializer.instance.write(sink, value)
    elif isinstance(value, float):
        base, props = T_FLT8, b''
        _tt.FloatSerializer.instance.write(sink, value)
    elif isinstance(value, decimal.Decimal):
        exp = -value.as_tuple().exponent if value.as_tuple().exponent < 0 else 0
        prec = max(len(value.as_tuple().digits), exp, 1)
        ser = _tt.MsDecimalSerializer(precision=prec, scale=exp)
        ser.write(sink, value)
        del sink.buf[0]  # the variant carries no length byte of its own
        if value == 0:
            sink.buf[0] = 1
        base, props = T_NUMERICN, bytes([prec, exp])
    elif isinstance(value, (bytes, bytearray)):
        base, props = T_BIGVARBINARY, struct.pack('<H', 8000)
        sink.write(bytes(value))
    elif isinstance(value, datetime.datetime):
        base, props = T_DATETIME, b''
        _tt.DateTimeSerializer.instance.write(sink, value)
    elif isinstance(value, uuid.UUID):
        base, props = T_GUID, b''
        sink.write(value.bytes_le)
    elif isinstance(value, datetime.date):
        base, props = T_DATEN, b''
        sink.write((value.toordinal() - 1).to_bytes(3, 'little'))
    else:
        # A string literal is varchar to SQL Server, and so is its variant's base type.
        text = str(value)
        coll = COLLATIONS[DEFAULT_COLLATION]
        data = coll.get_codec().encode(text, 'replace')[0]
        base = T_BIGVARCHAR
        props = coll.pack() + struct.pack('<H', max(1, len(data)))  # collation first
        sink.write(data)
    body = bytes([base, len(props)]) + props + bytes(sink.buf)
    out += struct.pack('<I', len(body))
    out += body


# --- sql_variant in SQLite -----------------------------------------------------------------
#
# A variant is kept as text that names its base type before the value, so that the type comes
# back with the value on every way out: TAG, the base type's storage declaration, TAG, the
# value as SQLite keeps it for that type (binary data in hex).

VARIANT_TAG = '\x01'
SQL_VARIANT = SqlType('sql_variant')


def is_tagged(v):
    """Whether v is a variant as kept here: a text beginning with the tag is one only when a
    base type follows it."""
    if not isinstance(v, str) or v[:1] != VARIANT_TAG:
        return False
    end = v.find(VARIANT_TAG, 1)
    return end > 0 and _base_of(v[1:end]) is not None


def tag_variant(base, stored):
    if isinstance(stored, (bytes, bytearray)):
        text = bytes(stored).hex()
    elif isinstance(stored, float):
        text = repr(stored)
    else:
        text = str(stored)
    return VARIANT_TAG + storage_decl(base.with_flags()) + VARIANT_TAG + text


_BASES = {}


def _base_of(decl):
    base = _BASES.get(decl, False)
    if base is False:
        base = type_from_storage_decl(decl)
        if base is not None and not variant_base(base):
            base = None
        if len(_BASES) < 4096:
            _BASES[decl] = base
    return base


def untag_variant(v):
    """(base type, value as SQLite keeps it for that type) of a tagged variant."""
    decl, _, text = v[1:].partition(VARIANT_TAG)
    base = _base_of(decl)
    aff = _AFFINITY.get(base.name)
    if aff == 'INT':
        return base, int(text)
    if aff == 'REAL':
        return base, float(text)
    if aff == 'BLOB':
        return base, bytes.fromhex(text)
    return base, text


def _inferred_base(v):
    """The base type of a value whose expression's type is not known: by its storage form."""
    if isinstance(v, int):
        return SqlType('int' if -2 ** 31 <= v < 2 ** 31 else 'bigint')
    if isinstance(v, float):
        return SqlType('float')
    if isinstance(v, (bytes, bytearray)):
        return SqlType('varbinary', max(1, len(v)) if len(v) <= 8000 else MAX)
    text = str(v)
    try:
        size = len(text.encode('cp1252'))
        return make_type('varchar', [str(max(1, size)) if size <= 8000 else 'max'])
    except UnicodeEncodeError:
        units = utf16_units(text)
        return make_type('nvarchar', [str(max(1, units)) if units <= 4000 else 'max'])


def to_variant(base, v):
    """Value v (as SQLite keeps it) of an expression of type base, converted to sql_variant:
    tagged with base, or with a type inferred from v when base is not known. A variant stays
    as it is."""
    if v is None or is_tagged(v):
        return v
    if base is None or base.name in ('sql_variant', 'null'):
        base = _inferred_base(v)
    if not variant_base(base):
        raise ValueFault(206, 'Operand type clash: %s is incompatible with sql_variant'
                         % base.decl())
    base = base.with_flags()
    return tag_variant(base, coerce(base, v, text_source=isinstance(v, str) and
                                    base.name in _CHAR_TYPES))


# SQL_VARIANT_PROPERTY: precision and scale of the types that have no declared ones.
_PRECISION = {'bit': 1, 'tinyint': 3, 'smallint': 5, 'int': 10, 'bigint': 19, 'real': 24,
              'float': 53, 'money': 19, 'smallmoney': 10, 'datetime': 23,
              'smalldatetime': 16, 'date': 10}
_FIXED_BYTES = {'bit': 1, 'tinyint': 1, 'smallint': 2, 'int': 4, 'bigint': 8, 'real': 4,
                'float': 8, 'money': 8, 'smallmoney': 4, 'datetime': 8, 'smalldatetime': 4,
                'date': 3, 'uniqueidentifier': 16}


def variant_property(v, prop):
    """SQL_VARIANT_PROPERTY(v, prop) as a variant itself (None for an unknown property)."""
    if v is None:
        return None
    base, stored = untag_variant(to_variant(None, v))
    n = base.name
    prop = str(prop).strip().lower()
    if prop == 'basetype':
        return tag_variant(SqlType('nvarchar', 128, collation=COLLATIONS[DEFAULT_COLLATION]), n)
    if prop == 'collation':
        if base.collation is None:
            return None
        return tag_variant(SqlType('nvarchar', 128, collation=COLLATIONS[DEFAULT_COLLATION]),
                           collation_name(base.collation))
    if prop in ('precision', 'scale'):
        if n in ('decimal', 'numeric'):
            value = base.precision if prop == 'precision' else base.scale
        elif n in _SCALED:
            width = {'time': 8, 'datetime2': 19, 'datetimeoffset': 26}[n]
            value = (width + (base.scale + 1 if base.scale else 0)) if prop == 'precision' \
                else base.scale
        elif prop == 'precision':
            value = _PRECISION.get(n, 0)
        else:
            value = {'money': 4, 'smallmoney': 4, 'datetime': 3}.get(n, 0)
        return tag_variant(SqlType('int'), value)
    if prop == 'maxlength':
        if n in _SIZED:
            value = base.size * (2 if n in ('nchar', 'nvarchar') else 1)
        elif n in ('decimal', 'numeric'):
            value = _decimal_bytes(base.precision)  # the sign byte included
        elif n in _SCALED:
            value = _TIME_BYTES[base.scale] + (3 if n != 'time' else 0) + \
                (2 if n == 'datetimeoffset' else 0)
        else:
            value = _FIXED_BYTES.get(n, 0)
        return tag_variant(SqlType('int'), value)
    if prop == 'totalbytes':
        _, props, data = _typed_variant(Variant(to_python(base, stored), base))
        return tag_variant(SqlType('int'), 2 + len(props) + len(data))
    return None


# Comparisons of variants: values of different type families order by family (date and
# time above numbers, above text, above binary, above uniqueidentifier), values of one family
# by value. SQLite hands a value that is no variant (a literal, a column of another type) over
# as text, which no longer tells '2' from 2: such a value is a number when it reads as one, a
# date, time or uniqueidentifier when it reads as one, and text otherwise.
_FAMILY = dict([(n, 4) for n in ('datetime2', 'datetimeoffset', 'datetime', 'smalldatetime',
                                 'date', 'time')] +
               [(n, 3) for n in ('float', 'real', 'decimal', 'numeric', 'money', 'smallmoney',
                                 'bigint', 'int', 'smallint', 'tinyint', 'bit')] +
               [(n, 2) for n in _CHAR_TYPES] + [(n, 1) for n in _BIN_TYPES] +
               [('uniqueidentifier', 0)])
_EPOCH = datetime.datetime(1900, 1, 1)
_NUMBER_TEXT = re.compile(r'\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$')
_DATE_LIKE = re.compile(r'\s*\d{4}-\d\d-\d\d')
_TIME_LIKE = re.compile(r'\s*\d\d:\d\d')
_GUID_LIKE = re.compile(r'\s*\{?[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\}?\s*$')


def _variant_key(base, stored):
    """(family, a key ordered as SQL Server orders values of that family)."""
    family = _FAMILY.get(base.name, 2)
    value = to_python(base, stored)
    if family == 4:
        if isinstance(value, datetime.datetime):
            if value.tzinfo is not None:
                value = (value - value.utcoffset()).replace(tzinfo=None)
        elif isinstance(value, datetime.date):
            value = datetime.datetime.combine(value, datetime.time())
        else:
            value = datetime.datetime.combine(_EPOCH.date(), value.replace(tzinfo=None))
        return family, (value, getattr(value, 'ns100', 0))
    if family == 3:
        return family, decimal.Decimal(repr(value) if isinstance(value, float) else int(value)
                                       if isinstance(value, bool) else value)
    if family == 2:
        coll = base.collation or COLLATIONS[DEFAULT_COLLATION]
        value = value.rstrip(' ')  # trailing spaces do not count, as in SQL Server
        return family, value.casefold() if coll.ignore_case else value
    if family == 1:
        return family, bytes(value).rstrip(b'\0') if base.name == 'binary' else bytes(value)
    b = value.bytes
    return family, b[10:16] + b[8:10] + b[6:8] + b[4:6] + b[0:4]


def _key_of(v, other):
    if is_tagged(v):
        return _variant_key(*untag_variant(v))
    if _NUMBER_TEXT.match(v):
        return 3, decimal.Decimal(v.strip())
    if _DATE_LIKE.match(v):
        return _variant_key(SqlType('datetimeoffset', scale=7) if re.search(
            r'[+-]\d\d:\d\d$', v.strip()) else SqlType('datetime2', scale=7), v)
    if _TIME_LIKE.match(v):
        return _variant_key(SqlType('time', scale=7), v)
    if _GUID_LIKE.match(v):
        return _variant_key(SqlType('uniqueidentifier'), v)
    base = untag_variant(other)[0] if is_tagged(other) else None
    if base is None or base.name not in _CHAR_TYPES:
        base = make_type('nvarchar', ['max'])
    return _variant_key(base, v)


def compare_variants(a, b):
    """The collation of sql_variant columns: -1, 0 or 1."""
    try:
        ka = _key_of(a, b)
        kb = _key_of(b, a)
    except (ValueError, TypeError, ArithmeticError, AttributeError):
        ka, kb = a, b  # a value that does not convert: as text
    return (ka > kb) - (ka < kb)
