"""Builders for the tokens of the server's answers."""

import struct

from . import login as _login
from .types import b_varchar, us_varchar

TK_ALTMETADATA = 0x88
TK_COLMETADATA = 0x81
TK_ERROR = 0xAA
TK_INFO = 0xAB
TK_LOGINACK = 0xAD
TK_FEATUREEXTACK = 0xAE
TK_ORDER = 0xA9
TK_RETURNSTATUS = 0x79
TK_RETURNVALUE = 0xAC
TK_ROW = 0xD1
TK_NBCROW = 0xD2
TK_ENVCHANGE = 0xE3
TK_DONE = 0xFD
TK_DONEPROC = 0xFE
TK_DONEINPROC = 0xFF

DONE_FINAL = 0x0000
DONE_MORE = 0x0001
DONE_ERROR = 0x0002
DONE_INXACT = 0x0004
DONE_COUNT = 0x0010
DONE_ATTN = 0x0020
DONE_SRVERROR = 0x0100

# ENVCHANGE types.
ENV_DATABASE = 1
ENV_LANGUAGE = 2
ENV_CHARSET = 3
ENV_PACKETSIZE = 4
ENV_COLLATION = 7
ENV_BEGINTRAN = 8
ENV_COMMITTRAN = 9
ENV_ROLLBACKTRAN = 10
ENV_ENLISTDTC = 11
ENV_DEFECTTRAN = 12
ENV_PROMOTETRAN = 15
ENV_TRANMANADDR = 16
ENV_TRANENDED = 17
ENV_RESETACK = 18
ENV_USERINFO = 19
ENV_ROUTING = 20

# Current-command numbers reported in DONE.
CMD_SELECT = 0xC1
CMD_INSERT = 0xC3
CMD_DELETE = 0xC4
CMD_UPDATE = 0xC5
CMD_CREATE_TABLE = 0xC6
CMD_DROP_TABLE = 0xC7
CMD_BEGIN_TRAN = 0xD4
CMD_COMMIT_TRAN = 0xD5
CMD_ROLLBACK_TRAN = 0xD6
CMD_SAVE_TRAN = 0xD8
CMD_SET = 0xB9
CMD_USE = 0xBA
CMD_OTHER = 0x00


def _sized(token, body):
    return bytes([token]) + struct.pack('<H', len(body)) + body


def envchange_text(kind, new, old):
    return _sized(TK_ENVCHANGE, bytes([kind]) + b_varchar(new) + b_varchar(old))


def envchange_routing(host, port):
    """ENVCHANGE 20: protocol 0 (TCP), the port and the server to log in to instead."""
    value = bytes([0]) + struct.pack('<H', port) + us_varchar(host)
    body = bytes([ENV_ROUTING]) + struct.pack('<H', len(value)) + value + b'\0\0'
    return _sized(TK_ENVCHANGE, body)


def envchange_bytes(kind, new, old):
    body = bytes([kind, len(new)]) + new + bytes([len(old)]) + old
    return _sized(TK_ENVCHANGE, body)


def message(token, number, state, cls, text, server, proc='', line=1, tds=_login.TDS74):
    body = struct.pack('<iBB', number, state, cls) + us_varchar(text) + b_varchar(server) \
        + b_varchar(proc) + struct.pack('<i' if tds >= _login.TDS72 else '<H', line)
    return _sized(token, body)


def info(number, text, server, tds, state=1, cls=0, line=1, proc=''):
    return message(TK_INFO, number, state, cls, text, server, proc, line, tds)


def error(number, text, server, tds, state=1, cls=16, line=1, proc=''):
    return message(TK_ERROR, number, state, cls, text, server, proc, line, tds)


def returnstatus(value):
    return bytes([TK_RETURNSTATUS]) + struct.pack('<i', value)


def returnvalue(ordinal, name, status, column, value, sized=False):
    """RETURNVALUE: the column's metadata gives user type, flags and TYPE_INFO (its empty
    name, last, is left off: the parameter's name comes first here). From TDS 7.2 the two
    bytes after the token are the parameter's ordinal; before, as in SQL Server 2000, they are
    the length of the rest of the token (sized)."""
    body = bytearray(b_varchar(name) + bytes([status]))
    body += column.metadata[:-1]
    column.encode(value, body)
    head = len(body) if sized else ordinal
    if head > 0xFFFF:
        raise ValueError('RETURNVALUE of %d bytes does not fit its length' % len(body))
    return bytes([TK_RETURNVALUE]) + struct.pack('<H', head) + bytes(body)


def order(ordinals):
    return _sized(TK_ORDER, b''.join(struct.pack('<H', n) for n in ordinals))


def loginack(version_wire, prog_name, prog_version):
    major, minor, build = prog_version
    body = bytes([1]) + struct.pack('>I', version_wire) + b_varchar(prog_name) \
        + bytes([major & 0xFF, minor & 0xFF, (build >> 8) & 0xFF, build & 0xFF])
    return _sized(TK_LOGINACK, body)


def featureextack(features):
    body = bytearray([TK_FEATUREEXTACK])
    for fid, data in features:
        body += bytes([fid]) + struct.pack('<I', len(data)) + data
    body.append(0xFF)
    return bytes(body)


def done(status, cmd, count, tds, token=TK_DONE):
    if tds >= _login.TDS72:
        return struct.pack('<BHHQ', token, status, cmd, count)
    return struct.pack('<BHHI', token, status, cmd, count & 0xFFFFFFFF)


NO_METADATA = bytes([TK_COLMETADATA, 0xFF, 0xFF])


def colmetadata(columns):
    out = bytearray([TK_COLMETADATA])
    out += struct.pack('<H', len(columns))
    for c in columns:
        out += c.metadata
    return bytes(out)


def row(columns, values, tds, nbc='auto'):
    """ROW, or NBCROW when the version has it and the nulls make it worth it."""
    nulls = sum(1 for v in values if v is None)
    use_nbc = tds >= _login.TDS73 and (nbc == 'always' or (
        nbc == 'auto' and nulls and nulls * 2 >= len(columns)))
    out = bytearray()
    if use_nbc:
        out.append(TK_NBCROW)
        bitmap = bytearray((len(columns) + 7) // 8)
        for i, v in enumerate(values):
            if v is None:
                bitmap[i // 8] |= 1 << (i % 8)
        out += bitmap
        for c, v in zip(columns, values):
            if v is not None:
                c.encode(v, out)
    else:
        out.append(TK_ROW)
        for c, v in zip(columns, values):
            c.encode(v, out)
    return bytes(out)
