"""Requests other than SQL text: ALL_HEADERS, RPC calls with their parameters, and
transaction-manager requests. Values are read with python3-tds's type readers."""

import codecs
import datetime
import decimal
import struct
import types as _pytypes
import uuid

from pytds import collate as _collate
from pytds import tds_types as _tt

from . import login as L
from . import types as T

# Procedures that RPC may name by number.
PROC_IDS = {1: 'sp_cursor', 2: 'sp_cursoropen', 3: 'sp_cursorprepare', 4: 'sp_cursorexecute',
            5: 'sp_cursorprepexec', 6: 'sp_cursorunprepare', 7: 'sp_cursorfetch',
            8: 'sp_cursoroption', 9: 'sp_cursorclose', 10: 'sp_executesql', 11: 'sp_prepare',
            12: 'sp_execute', 13: 'sp_prepexec', 14: 'sp_prepexecrpc', 15: 'sp_unprepare'}

# Parameter status bits.
BY_REF = 0x01
DEFAULT_VALUE = 0x02

T_NULL = 0x1F
T_TVP = 0xF3


class RequestFault(Exception):
    """A request that cannot be read: answered with an ERROR, the connection stays."""

    def __init__(self, number, text):
        super().__init__(text)
        self.number = number
        self.text = text


def stream_fault(detail):
    return RequestFault(4002, 'The incoming tabular data stream (TDS) protocol stream is '
                              'incorrect. %s' % detail)


class ByteReader:
    """A bounds-checked reader with the methods python3-tds's type readers call."""

    def __init__(self, data, pos=0):
        self.data = bytes(data)
        self.pos = pos
        login = _pytypes.SimpleNamespace(bytes_to_unicode=True)
        self._session = _pytypes.SimpleNamespace(
            _tds=_pytypes.SimpleNamespace(_login=login), tzinfo_factory=None,
            conn=_pytypes.SimpleNamespace(server_codec=codecs.lookup('cp1252')),
            bad_stream=self._bad)

    @property
    def session(self):
        return self._session

    def _bad(self, msg, *args):
        raise stream_fault('%s %r' % (msg, args))

    def left(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n < 0 or n > self.left():
            raise stream_fault('The stream ended unexpectedly.')
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    # the stream interface of python3-tds
    def recv(self, n):
        if not self.left():
            raise stream_fault('The stream ended unexpectedly.')
        return self.take(min(n, self.left()))

    def read_fast(self, n):
        start = self.pos
        self.take(min(n, self.left()))
        return self.data, start

    def unpack(self, st):
        return st.unpack(self.take(st.size))

    def get_byte(self):
        return self.take(1)[0]

    def get_smallint(self):
        return struct.unpack('<h', self.take(2))[0]

    def get_usmallint(self):
        return struct.unpack('<H', self.take(2))[0]

    def get_int(self):
        return struct.unpack('<i', self.take(4))[0]

    def get_uint(self):
        return struct.unpack('<I', self.take(4))[0]

    def get_uint_be(self):
        return struct.unpack('>I', self.take(4))[0]

    def get_int8(self):
        return struct.unpack('<q', self.take(8))[0]

    def get_uint8(self):
        return struct.unpack('<Q', self.take(8))[0]

    def read_ucs2(self, n):
        return self.take(2 * n).decode('utf-16-le')

    def read_str(self, size, codec):
        return codec.decode(self.take(size))[0]

    def get_collation(self):
        return _collate.Collation.unpack(self.take(5))


# --- ALL_HEADERS -------------------------------------------------------------------------

class Headers:
    def __init__(self):
        self.descriptor = None  # the transaction descriptor, 8 bytes
        self.outstanding = None
        self.notification = None  # (notify id, service, time-out or None)
        self.trace = None


def _notification(body):
    """A query-notification header: the notify id and the service (each a 2-byte length
    in bytes, then UTF-16), then an optional 4-byte time-out."""
    texts = []
    pos = 0
    for _ in range(2):
        if len(body) - pos < 2:
            raise stream_fault('The query notification header is cut short.')
        n = struct.unpack('<H', body[pos:pos + 2])[0]
        if n % 2 or pos + 2 + n > len(body):
            raise stream_fault('A text of the query notification header does not fit it.')
        texts.append(body[pos + 2:pos + 2 + n].decode('utf-16-le', 'replace'))
        pos += 2 + n
    if len(body) - pos not in (0, 4):
        raise stream_fault('The query notification header has %d bytes after its texts.'
                           % (len(body) - pos))
    timeout = struct.unpack('<I', body[pos:])[0] if len(body) - pos == 4 else None
    return texts[0], texts[1], timeout


def read_all_headers(payload, tds):
    """(Headers, offset of the request after them). From TDS 7.2 every request starts with
    them and carries the transaction descriptor; below 7.2 there are none."""
    h = Headers()
    if tds < L.TDS72:
        return h, 0
    if len(payload) < 4:
        raise stream_fault('The request has no ALL_HEADERS.')
    total = struct.unpack('<I', payload[:4])[0]
    if total < 4 or total > len(payload):
        raise stream_fault('ALL_HEADERS of %d bytes in a request of %d.' % (total, len(payload)))
    pos = 4
    while pos < total:
        if total - pos < 6:
            raise stream_fault('A header of ALL_HEADERS is cut short.')
        length, kind = struct.unpack('<IH', payload[pos:pos + 6])
        if length < 6 or pos + length > total:
            raise stream_fault('A header of %d bytes does not fit ALL_HEADERS.' % length)
        body = payload[pos + 6:pos + length]
        if kind == 2:
            if len(body) != 12:
                raise stream_fault('The transaction descriptor header is %d bytes long.'
                                   % length)
            h.descriptor = body[:8]
            h.outstanding = struct.unpack('<I', body[8:])[0]
        elif kind == 1:
            h.notification = _notification(body)
        elif kind == 3:
            if len(body) != 20:
                raise stream_fault('The trace activity header is %d bytes long.' % length)
            h.trace = body
        else:
            raise stream_fault('Header type %d is unknown.' % kind)
        pos += length
    if h.descriptor is None:
        raise stream_fault('The transaction descriptor header is missing.')
    if h.outstanding < 1:
        raise stream_fault('The outstanding request count is %d.' % h.outstanding)
    return h, total


# --- parameters --------------------------------------------------------------------------

class Param:
    def __init__(self, ordinal, name, status, sqltype, value, tvp=None):
        self.ordinal = ordinal
        self.name = name
        self.status = status
        self.type = sqltype    # None for a NULLTYPE parameter (its default)
        self.value = value     # the Python value as python3-tds reads it
        self.tvp = tvp         # (columns, rows) of a table-valued parameter
        self.raw = None        # a table-valued parameter's bytes as sent

    @property
    def output(self):
        return bool(self.status & BY_REF)

    @property
    def default(self):
        return self.type is None or bool(self.status & DEFAULT_VALUE)


class Call:
    def __init__(self, proc, flags, params):
        self.proc = proc
        self.flags = flags
        self.params = params


_INT_BY_SIZE = {1: 'tinyint', 2: 'smallint', 4: 'int', 8: 'bigint'}
_FIXED = {0x30: 'tinyint', 0x34: 'smallint', 0x38: 'int', 0x7F: 'bigint', 0x32: 'bit',
          0x3B: 'real', 0x3E: 'float', 0x3C: 'money', 0x7A: 'smallmoney', 0x3D: 'datetime',
          0x3A: 'smalldatetime'}
_BYTE_LEN = {0x26: _INT_BY_SIZE, 0x68: {1: 'bit'}, 0x6D: {4: 'real', 8: 'float'},
             0x6E: {4: 'smallmoney', 8: 'money'}, 0x6F: {4: 'smalldatetime', 8: 'datetime'},
             0x24: {16: 'uniqueidentifier'}}
_SHORT_LEN = {0xA7: 'varchar', 0xAF: 'char', 0xE7: 'nvarchar', 0xEF: 'nchar',
              0xA5: 'varbinary', 0xAD: 'binary'}
_SCALED = {0x29: 'time', 0x2A: 'datetime2', 0x2B: 'datetimeoffset'}


def read_type(r, tds):
    """The SqlType of a TYPE_INFO; the reader moves past it."""
    tid = r.get_byte()
    if tid in _FIXED:
        return T.SqlType(_FIXED[tid])
    if tid in _BYTE_LEN:
        size = r.get_byte()
        name = _BYTE_LEN[tid].get(size)
        if name is None:
            raise stream_fault('Data type 0x%02X has an invalid length %d.' % (tid, size))
        return T.SqlType(name)
    if tid in (0x6A, 0x6C):
        r.get_byte()
        precision, scale = r.get_byte(), r.get_byte()
        if not 1 <= precision <= 38 or scale > precision:
            raise stream_fault('Data type 0x%02X has precision %d and scale %d.'
                               % (tid, precision, scale))
        return T.SqlType('decimal' if tid == 0x6A else 'numeric', precision=precision,
                         scale=scale)
    if tid in _SHORT_LEN:
        size = r.get_usmallint()
        name = _SHORT_LEN[tid]
        coll = None
        if name in ('varchar', 'char', 'nvarchar', 'nchar') and tds >= L.TDS71:
            r.take(5)
            coll = T.COLLATIONS[T.DEFAULT_COLLATION]
        if size == 0xFFFF:
            if name not in ('varchar', 'nvarchar', 'varbinary') or tds < L.TDS72:
                raise stream_fault('Data type 0x%02X cannot be a max type.' % tid)
            return T.SqlType(name, size=T.MAX, collation=coll)
        if name in ('nvarchar', 'nchar'):
            if size % 2:
                raise stream_fault('Data type 0x%02X has an odd length %d.' % (tid, size))
            size //= 2
        if size > 8000 or size < 1 and name in ('char', 'nchar', 'binary'):
            raise stream_fault('Data type 0x%02X has an invalid length %d.' % (tid, size))
        # FreeTDS sends empty values with a maximum length of 0.
        return T.SqlType(name, size=max(1, size), collation=coll)
    if tid == 0x28:
        return T.SqlType('date')
    if tid in _SCALED:
        scale = r.get_byte()
        if scale > 7:
            raise stream_fault('Data type 0x%02X has scale %d.' % (tid, scale))
        return T.SqlType(_SCALED[tid], scale=scale)
    if tid in (0x23, 0x63, 0x22):
        r.get_uint()
        if tid != 0x22 and tds >= L.TDS71:
            r.take(5)
        return T.SqlType({0x23: 'text', 0x63: 'ntext', 0x22: 'image'}[tid],
                         collation=T.COLLATIONS[T.DEFAULT_COLLATION] if tid == 0x23 else None)
    if tid == 0xF1:
        if r.get_byte():
            r.read_ucs2(r.get_byte())
            r.read_ucs2(r.get_byte())
            r.read_ucs2(r.get_usmallint())
        return T.SqlType('xml')
    if tid == 0x62:
        r.get_uint()
        return T.SqlType('sql_variant')
    raise RequestFault(8009, 'The incoming tabular data stream (TDS) remote procedure call '
                             '(RPC) protocol stream is incorrect. Data type 0x%02X is unknown.'
                       % tid)


def read_value(r, tid_pos, sqltype, tds):
    """The value of a parameter whose TYPE_INFO starts at tid_pos; the reader moves past it."""
    if sqltype.name in ('text', 'ntext', 'image'):
        n = r.get_int()
        if n == -1:
            return None
        data = r.take(n)
        if sqltype.name == 'ntext':
            return data.decode('utf-16-le', 'replace')
        return data.decode('cp1252', 'replace') if sqltype.name == 'text' else data
    if sqltype.name == 'sql_variant':
        return read_variant(r)
    end = r.pos
    r.pos = tid_pos
    tid = r.get_byte()
    ser = _tt.SerializerFactory(tds).get_type_serializer(tid).from_stream(r)
    if r.pos != end:
        raise stream_fault('TYPE_INFO of type 0x%02X read differently.' % tid)
    return ser.read(r)


def read_param(r, ordinal, tds):
    name = r.read_ucs2(r.get_byte())
    status = r.get_byte()
    if status & ~0x0B:
        raise stream_fault('Parameter %d has status 0x%02X.' % (ordinal + 1, status))
    tid_pos = r.pos
    tid = r.data[tid_pos] if r.left() else None
    if tid is None:
        raise stream_fault('The stream ended unexpectedly.')
    if tid == T_NULL:
        r.pos += 1
        return Param(ordinal, name, status, None, None)
    if tid == T_TVP:
        r.pos += 1
        p = read_tvp(r, ordinal, name, status, tds)
        p.raw = bytes(r.data[tid_pos:r.pos])  # the type byte to TVP_END_TOKEN after the rows
        return p
    sqltype = read_type(r, tds)
    return Param(ordinal, name, status, sqltype, read_value(r, tid_pos, sqltype, tds))


def read_tvp(r, ordinal, name, status, tds):
    """A table-valued parameter: its type name, column metadata and rows."""
    r.read_ucs2(r.get_byte())  # the database: types are looked up by name here
    schema = r.read_ucs2(r.get_byte())
    type_name = r.read_ucs2(r.get_byte())
    count = r.get_usmallint()
    columns = []
    if count != 0xFFFF:
        factory = _tt.SerializerFactory(tds)
        for i in range(count):
            r.get_uint()  # user type
            flags = r.get_usmallint()
            tid_pos = r.pos
            t = read_type(r, tds)
            read = _column_reader(r, tid_pos, t, factory)
            col_name = r.read_ucs2(r.get_byte())
            if col_name:
                raise stream_fault('Column %d of a table-valued parameter is named.' % (i + 1))
            columns.append((read, t, flags))
    # Optional metadata: ordering and column-order tokens.
    while r.left() and r.data[r.pos] in (0x10, 0x11):
        tok = r.get_byte()
        n = r.get_usmallint()
        r.take(n * (2 if tok == 0x11 else 3))
    if r.get_byte() != 0x00:
        raise stream_fault('A table-valued parameter lacks its TVP_END_TOKEN.')
    rows = []
    while True:
        tok = r.get_byte()
        if tok == 0x00:
            break
        if tok != 0x01:
            raise stream_fault('Token 0x%02X inside the rows of a table-valued parameter.'
                               % tok)
        row = []
        for read, t, flags in columns:
            if flags & 0x0200:  # a default column sends no value
                row.append(None)
                continue
            row.append(read(r))
        rows.append(row)
    sqltype = T.SqlType('table')
    return Param(ordinal, name, status, sqltype, None,
                 tvp=(type_name, schema, [(t, flags) for _, t, flags in columns], rows))


def _column_reader(r, tid_pos, t, factory):
    """What reads a table-valued parameter's column in each row, made once from its
    TYPE_INFO (at tid_pos; the reader stays where it is)."""
    if t.name in ('text', 'ntext', 'image'):
        def refuse(_):
            raise stream_fault('Type %s in a table-valued parameter.' % t.name)
        return refuse
    if t.name == 'sql_variant':
        return read_variant
    here = r.pos
    r.pos = tid_pos
    ser = factory.get_type_serializer(r.get_byte()).from_stream(r)
    r.pos = here
    return ser.read


def read_rpc(payload, offset, tds):
    """The calls of an RPC request (several when batched)."""
    r = ByteReader(payload, offset)
    calls = []
    separators = (0xFF, 0xFE) if tds >= L.TDS72 else (0x80,)
    while True:
        n = r.get_usmallint()
        if n == 0xFFFF:
            pid = r.get_usmallint()
            proc = PROC_IDS.get(pid)
            if proc is None:
                raise RequestFault(2812, 'Could not find stored procedure id %d.' % pid)
        else:
            if n == 0 or n > 1046:
                raise stream_fault('A procedure name of %d characters.' % n)
            proc = r.read_ucs2(n)
        flags = r.get_usmallint()
        params = []
        while r.left() and r.data[r.pos] not in separators:
            params.append(read_param(r, len(params), tds))
        calls.append(Call(proc, flags, params))
        if not r.left():
            return calls
        r.pos += 1
        if not r.left():
            raise stream_fault('An RPC batch ends with its separator.')


# Procedures whose parameters after the first few are those of a declaration text.
_DECLARED_FROM = {'sp_executesql': 2, 'sp_execute': 1, 'sp_prepexec': 3}


def check_declared_names(calls):
    """Refuses declared parameters sent without a name, as servers that bind sp_executesql's
    parameters by name only do (SQL Server also takes them by position)."""
    for c in calls:
        first = _DECLARED_FROM.get(c.proc.lower())
        if first is None:
            continue
        for p in c.params[first:]:
            if not p.name:
                raise RequestFault(8145, 'Parameter %d of %s has no name.'
                                   % (p.ordinal + 1, c.proc))


# Types that exist from TDS 7.3 on, by their type token.
_TDS73_TYPES = {'date': 0x28, 'time': 0x29, 'datetime2': 0x2A, 'datetimeoffset': 0x2B}


def check_version_types(calls, tds):
    """Refuses parameters of a type the negotiated version does not have, as a server of
    that version does (it does not know the type token)."""
    if tds >= L.TDS73:
        return
    for c in calls:
        for p in c.params:
            if p.type is not None and p.type.name in _TDS73_TYPES:
                raise RequestFault(8009, 'The incoming tabular data stream (TDS) remote '
                                         'procedure call (RPC) protocol stream is incorrect. '
                                         'Data type 0x%02X is unknown.'
                                   % _TDS73_TYPES[p.type.name])


def as_sent(param, value_type, value):
    """An output parameter's (type, value) in the type its TYPE_INFO gave, as SQL Server
    returns it: a decimal keeps the precision and scale the client sent."""
    t = param.type
    if t is None or t.name not in ('decimal', 'numeric') or \
            value_type.name not in ('decimal', 'numeric'):
        return value_type, value
    if value is not None:
        ctx = decimal.Context(prec=80, rounding=decimal.ROUND_HALF_UP)
        value = ctx.quantize(decimal.Decimal(value), decimal.Decimal(1).scaleb(-t.scale))
        if len(value.as_tuple().digits) > t.precision and value != 0:
            return value_type, value  # SQL Server fails the call; kept as declared here
    return T.SqlType(value_type.name, precision=t.precision, scale=t.scale,
                     nullable=value_type.nullable), value


def read_rpc_checked(payload, offset, tds):
    try:
        return read_rpc(payload, offset, tds)
    except RequestFault:
        raise
    except Exception as e:  # whatever python3-tds's readers raise on bad bytes
        raise stream_fault('A parameter value cannot be read (%s).' % e.__class__.__name__)


# Base types of a variant value by their type byte, and the properties each carries.
_VARIANT_BASES = dict([(b, (n, 0)) for b, n in _FIXED.items()] + [
    (0x24, ('uniqueidentifier', 0)), (0x28, ('date', 0)), (0x29, ('time', 1)),
    (0x2A, ('datetime2', 1)), (0x2B, ('datetimeoffset', 1)), (0x6A, ('decimal', 2)),
    (0x6C, ('numeric', 2)), (0xA5, ('varbinary', 2)), (0xAD, ('binary', 2)),
    (0xA7, ('varchar', 7)), (0xAF, ('char', 7)), (0xE7, ('nvarchar', 7)), (0xEF, ('nchar', 7))])


def read_variant(r):
    """A sql_variant value (a T.Variant with the base type it was sent with, or None)."""
    start = r.pos
    size = r.get_int()
    if size == 0:
        return None
    if size < 2 or size > 8016 or size > r.left():
        raise stream_fault('A sql_variant value of %d bytes.' % size)
    code, nprops = r.get_byte(), r.get_byte()
    known = _VARIANT_BASES.get(code)
    if known is None or known[1] != nprops or nprops > size - 2:
        raise stream_fault('A sql_variant of base type 0x%02X with %d bytes of properties.'
                           % (code, nprops))
    name, _ = known
    props = r.take(nprops)
    if name in ('decimal', 'numeric'):
        if not 1 <= props[0] <= 38 or props[1] > props[0]:
            raise stream_fault('A sql_variant decimal of precision %d and scale %d.'
                               % (props[0], props[1]))
        base = T.SqlType(name, precision=props[0], scale=props[1])
    elif name in ('time', 'datetime2', 'datetimeoffset'):
        if props[0] > 7:
            raise stream_fault('A sql_variant %s of scale %d.' % (name, props[0]))
        base = T.SqlType(name, scale=props[0])
    elif nprops in (2, 7):
        # The collation is the server's here; the maximum length counts bytes, and is
        # never less than the value's own, which is kept whole.
        wide = name in ('nchar', 'nvarchar')
        size_bytes = max(struct.unpack('<H', props[-2:])[0], size - 2 - nprops)
        base = T.make_type(name, [str(max(1, size_bytes // 2 if wide else size_bytes))])
    else:
        base = T.SqlType(name)
    end = start + 4 + size
    r.pos = start
    value = _tt.VariantSerializer(8016).read(r)
    if r.pos != end:
        raise stream_fault('A sql_variant of base type 0x%02X read differently.' % code)
    return T.Variant(value, base)


class _VariantReader:
    read = staticmethod(read_variant)


# --- values of parameters as SQLite keeps them ---------------------------------------------

def to_storage(v):
    if isinstance(v, T.Variant):
        return T.to_variant(v.base, to_storage(v.value))
    if v is None or isinstance(v, (int, float, str, bytes)):
        return int(v) if isinstance(v, bool) else v
    if isinstance(v, decimal.Decimal):
        return str(v)
    if isinstance(v, datetime.datetime):
        if v.tzinfo is not None:
            off = int(v.utcoffset().total_seconds()) // 60
            sign = '-' if off < 0 else '+'
            off = abs(off)
            return '%s %s%02d:%02d' % (v.replace(tzinfo=None).isoformat(' '), sign, off // 60,
                                      off % 60)
        return v.isoformat(' ')
    if isinstance(v, (datetime.date, datetime.time)):
        return v.isoformat()
    if isinstance(v, uuid.UUID):
        return str(v).upper()
    if isinstance(v, bytearray):
        return bytes(v)
    return str(v)


# --- transaction-manager requests ---------------------------------------------------------

TM_GET_DTC_ADDRESS = 0
TM_PROPAGATE_XACT = 1
TM_BEGIN_XACT = 5
TM_PROMOTE_XACT = 6
TM_COMMIT_XACT = 7
TM_ROLLBACK_XACT = 8
TM_SAVE_XACT = 9

ISOLATION_NAMES = {1: 'READ UNCOMMITTED', 2: 'READ COMMITTED', 3: 'REPEATABLE READ',
                   4: 'SERIALIZABLE', 5: 'SNAPSHOT'}


class TmRequest:
    def __init__(self, kind):
        self.kind = kind
        self.isolation = 0
        self.name = ''
        self.begin_after = False  # commit or roll back, then begin a new transaction
        self.new_isolation = 0
        self.new_name = ''
        self.descriptor = b''


def read_tm(payload, offset):
    r = ByteReader(payload, offset)
    try:
        req = TmRequest(r.get_usmallint())
        if req.kind == TM_GET_DTC_ADDRESS:
            r.get_usmallint()
        elif req.kind == TM_PROPAGATE_XACT:
            req.descriptor = r.take(r.get_usmallint())
        elif req.kind == TM_BEGIN_XACT:
            req.isolation = r.get_byte()
            req.name = _tm_name(r)
        elif req.kind in (TM_COMMIT_XACT, TM_ROLLBACK_XACT):
            req.name = _tm_name(r)
            flags = r.get_byte()
            if flags & ~0x01:
                raise stream_fault('Transaction request flags 0x%02X.' % flags)
            if flags & 0x01:
                req.begin_after = True
                req.new_isolation = r.get_byte()
                req.new_name = _tm_name(r)
        elif req.kind == TM_SAVE_XACT:
            req.name = _tm_name(r)
        elif req.kind != TM_PROMOTE_XACT:
            raise stream_fault('Transaction request type %d is unknown.' % req.kind)
        if r.left():
            raise stream_fault('%d bytes follow the transaction request.' % r.left())
        for level in (req.isolation, req.new_isolation):
            if level > 5:
                raise stream_fault('Isolation level %d is unknown.' % level)
        return req
    except UnicodeDecodeError:
        raise stream_fault('A transaction name is not UTF-16.')


def _tm_name(r):
    n = r.get_byte()
    if n % 2:
        raise stream_fault('A transaction name of %d bytes.' % n)
    return r.take(n).decode('utf-16-le')


# --- bulk load ---------------------------------------------------------------------------

class BulkColumn:
    def __init__(self, name, sqltype, flags, serializer):
        self.name = name
        self.type = sqltype
        self.flags = flags
        self.serializer = serializer


_BULK_LONG = {0x23: _tt.Text71Serializer, 0x63: _tt.NText71Serializer,
              0x22: _tt.Image70Serializer}
_BULK_LONG70 = {**_BULK_LONG, 0x23: _tt.Text70Serializer, 0x63: _tt.NText70Serializer}


def read_bulk(payload, tds):
    """The columns and rows of a BULK message: COLMETADATA, ROW tokens, maybe a DONE."""
    r = ByteReader(payload)
    try:
        if r.get_byte() != 0x81:
            raise stream_fault('A bulk load does not start with COLMETADATA.')
        count = r.get_usmallint()
        if count == 0 or count == 0xFFFF:
            raise stream_fault('A bulk load of %d columns.' % count)
        cols = []
        factory = _tt.SerializerFactory(tds)
        for _ in range(count):
            r.take(4 if tds >= L.TDS72 else 2)
            flags = r.get_usmallint()
            tid_pos = r.pos
            t = read_type(r, tds)
            r.pos = tid_pos
            tid = r.get_byte()
            if tid in _BULK_LONG:
                # A bulk load names the table of a text, ntext or image column in one
                # US_VARCHAR at every version, as tedious and FreeTDS send it.
                ser = (_BULK_LONG if tds >= L.TDS71 else _BULK_LONG70)[tid].from_stream(r)
            else:
                ser = factory.get_type_serializer(tid).from_stream(r)
            if t.name == 'sql_variant':
                ser = _VariantReader
            cols.append(BulkColumn(r.read_ucs2(r.get_byte()), t, flags, ser))
        rows = []
        while r.left():  # a DONE may end the rows; FreeTDS ends them with the message
            tok = r.get_byte()
            if tok == 0xD1:
                rows.append([c.serializer.read(r) for c in cols])
            elif tok == 0xFD:
                r.take(12 if tds >= L.TDS72 else 8)
                break
            else:
                raise stream_fault('Token 0x%02X in a bulk load.' % tok)
        if r.left():
            raise stream_fault('%d bytes follow the bulk load.' % r.left())
        return cols, rows
    except RequestFault:
        raise
    except Exception as e:  # whatever python3-tds's readers raise on bad bytes
        raise stream_fault('A bulk load value cannot be read (%s).' % e.__class__.__name__)
