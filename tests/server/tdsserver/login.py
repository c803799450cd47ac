"""PRELOGIN and LOGIN7: decoding what the client sends, encoding the PRELOGIN answer."""

import struct

# PRELOGIN option tokens.
PL_VERSION = 0x00
PL_ENCRYPTION = 0x01
PL_INSTOPT = 0x02
PL_THREADID = 0x03
PL_MARS = 0x04
PL_TRACEID = 0x05
PL_FEDAUTHREQUIRED = 0x06
PL_NONCEOPT = 0x07
PL_TERMINATOR = 0xFF

ENCRYPT_OFF = 0x00
ENCRYPT_ON = 0x01
ENCRYPT_NOT_SUP = 0x02
ENCRYPT_REQ = 0x03

ENCRYPTION_NAMES = {'OFF': ENCRYPT_OFF, 'ON': ENCRYPT_ON, 'NOT_SUP': ENCRYPT_NOT_SUP,
                    'REQ': ENCRYPT_REQ}

# TDS versions as LOGIN7 carries them (a little-endian 32-bit number).
TDS70 = 0x70000000
TDS71 = 0x71000000
TDS71_REV1 = 0x71000001
TDS72 = 0x72090002
TDS73A = 0x730A0003
TDS73B = 0x730B0003
TDS73 = TDS73A
TDS74 = 0x74000004

VERSION_NAMES = {'7.0': TDS70, '7.1': TDS71_REV1, '7.2': TDS72, '7.3': TDS73B, '7.3A': TDS73A,
                 '7.3B': TDS73B, '7.4': TDS74}

# What LOGINACK answers for each version (sent big-endian); 7.0 and the first 7.1 were
# announced with the old numbering.
LOGINACK_VERSION = {TDS70: 0x07000000, TDS71: 0x07010000, TDS71_REV1: 0x71000001,
                    TDS72: 0x72090002, TDS73A: 0x730A0003, TDS73B: 0x730B0003,
                    TDS74: 0x74000004}


class MalformedMessage(Exception):
    pass


class Reader:
    """Bounds-checked little-endian reader over one message payload."""

    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise MalformedMessage('read of %d bytes at %d passes the end (%d)'
                                   % (n, self.pos, len(self.data)))
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack('<H', self.take(2))[0]

    def u32(self):
        return struct.unpack('<I', self.take(4))[0]

    def i32(self):
        return struct.unpack('<i', self.take(4))[0]

    def remaining(self):
        return len(self.data) - self.pos


class Prelogin:
    def __init__(self):
        self.options = {}  # token -> raw data
        self.order = []

    @property
    def version(self):
        raw = self.options.get(PL_VERSION)
        if raw is None or len(raw) < 6:
            return None
        major, minor, build, sub = struct.unpack('>BBHH', raw[:6])
        return major, minor, build, sub

    @property
    def encryption(self):
        raw = self.options.get(PL_ENCRYPTION)
        return raw[0] if raw else None

    @property
    def instance(self):
        raw = self.options.get(PL_INSTOPT)
        if raw is None:
            return None
        return raw.split(b'\0', 1)[0].decode('latin-1')

    @property
    def thread_id(self):
        raw = self.options.get(PL_THREADID)
        return raw if raw is not None and len(raw) == 4 else None

    @property
    def mars(self):
        raw = self.options.get(PL_MARS)
        return raw[0] if raw else None


def parse_prelogin(payload):
    """Decodes the option table and the data it points at."""
    msg = Prelogin()
    pos = 0
    while True:
        if pos >= len(payload):
            raise MalformedMessage('PRELOGIN option table has no terminator')
        token = payload[pos]
        if token == PL_TERMINATOR:
            break
        if pos + 5 > len(payload):
            raise MalformedMessage('PRELOGIN option entry cut short')
        offset, length = struct.unpack('>HH', payload[pos + 1:pos + 5])
        if offset + length > len(payload):
            raise MalformedMessage('PRELOGIN option %d points past the message' % token)
        if token in msg.options:
            raise MalformedMessage('PRELOGIN option %d appears twice' % token)
        msg.options[token] = bytes(payload[offset:offset + length])
        msg.order.append(token)
        pos += 5
    return msg


def build_prelogin(options):
    """options: list of (token, data bytes) in the order to send."""
    table_size = 5 * len(options) + 1
    table = bytearray()
    data = bytearray()
    for token, value in options:
        table += struct.pack('>BHH', token, table_size + len(data), len(value))
        data += value
    table.append(PL_TERMINATOR)
    return bytes(table + data)


def decode_password(raw):
    out = bytearray()
    for b in raw:
        b ^= 0xA5
        out.append(((b << 4) & 0xF0) | (b >> 4))
    return bytes(out).decode('utf-16-le')


def encode_password(text):
    out = bytearray()
    for b in text.encode('utf-16-le'):
        out.append((((b << 4) & 0xF0) | (b >> 4)) ^ 0xA5)
    return bytes(out)


# Variable fields of the fixed part: name, offset of its (offset, length) pair, kind.
_LOGIN7_FIELDS = [
    ('hostname', 36, 'text'), ('username', 40, 'text'), ('password', 44, 'password'),
    ('appname', 48, 'text'), ('servername', 52, 'text'), ('extension', 56, 'bytes'),
    ('cltintname', 60, 'text'), ('language', 64, 'text'), ('database', 68, 'text'),
    ('sspi', 78, 'bytes'), ('atchdbfile', 82, 'text'), ('changepassword', 86, 'password'),
]

# OptionFlags3 bit that says the Extension field points at a feature-extension block.
OF3_EXTENSION = 0x10
# OptionFlags3 bit that asks the server to change the login's password to ChangePassword.
OF3_CHANGE_PASSWORD = 0x01


def password_change(msg):
    """The new password a LOGIN7 asks for, or None: a ChangePassword field counts only with
    the change-password bit, as SQL Server takes it."""
    new = msg.fields.get('changepassword')
    if msg.option_flags3 & OF3_CHANGE_PASSWORD and new:
        return new
    return None


class Login7:
    def __init__(self):
        self.fields = {}
        self.password_spans = []  # (start, end) in the payload of each password, masked in logs


def parse_login7(payload):
    r = Reader(payload)
    msg = Login7()
    msg.length = r.u32()
    if msg.length != len(payload):
        raise MalformedMessage('LOGIN7 length %d differs from the message size %d'
                               % (msg.length, len(payload)))
    msg.tds_version = r.u32()
    msg.packet_size = r.u32()
    msg.client_prog_ver = r.u32()
    msg.client_pid = r.u32()
    msg.connection_id = r.u32()
    msg.option_flags1 = r.u8()
    msg.option_flags2 = r.u8()
    msg.type_flags = r.u8()
    msg.option_flags3 = r.u8()
    msg.client_timezone = r.i32()
    msg.client_lcid = r.u32()
    # 7.0 and 7.1 end the fixed part before ChangePassword and SSPILong; where the variable
    # data starts tells which layout the client used.
    ib_host = struct.unpack('<H', payload[36:38])[0] if len(payload) >= 38 else 0
    fixed_end = 94 if ib_host >= 94 or (ib_host == 0 and msg.tds_version >= TDS72) else 86
    if len(payload) < fixed_end:
        raise MalformedMessage('LOGIN7 fixed part is %d bytes, need %d' % (len(payload), fixed_end))
    msg.client_id = bytes(payload[72:78])
    for name, at, kind in _LOGIN7_FIELDS:
        if at + 4 > fixed_end:
            msg.fields[name] = '' if kind != 'bytes' else b''
            continue
        offset, length = struct.unpack('<HH', payload[at:at + 4])
        nbytes = length if kind == 'bytes' else length * 2
        if offset + nbytes > len(payload):
            raise MalformedMessage('LOGIN7 field %s points past the message' % name)
        raw = bytes(payload[offset:offset + nbytes])
        if kind == 'text':
            msg.fields[name] = raw.decode('utf-16-le')
        elif kind == 'password':
            msg.fields[name] = decode_password(raw)
            msg.password_spans.append((offset, offset + nbytes))
        else:
            msg.fields[name] = raw
    msg.sspi_long = struct.unpack('<I', payload[90:94])[0] if fixed_end >= 94 else 0
    msg.features = []
    if msg.option_flags3 & OF3_EXTENSION and len(msg.fields['extension']) >= 4:
        msg.features = _parse_feature_ext(payload, struct.unpack('<I', msg.fields['extension'][:4])[0])
    for name in ('hostname', 'username', 'password', 'appname', 'servername', 'cltintname',
                 'language', 'database', 'changepassword'):
        setattr(msg, name, msg.fields[name])
    return msg


def _parse_feature_ext(payload, offset):
    r = Reader(payload, offset)
    features = []
    while True:
        feature = r.u8()
        if feature == 0xFF:
            return features
        length = r.u32()
        features.append((feature, bytes(r.take(length))))


def masked_login7(payload, msg):
    """A copy of the LOGIN7 payload with the password bytes (old and new) blanked, for the log."""
    if msg is None:
        return payload
    out = bytearray(payload)
    for start, end in msg.password_spans:
        out[start:end] = b'\x2a' * (end - start)
    return bytes(out)
