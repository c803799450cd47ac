"""Packet framing and the byte channel under it (plain socket or TLS over memory BIOs)."""

import os
import select
import socket
import ssl
import struct
import threading
import time
import warnings

# Packet types.
PT_SQL_BATCH = 0x01
PT_RPC = 0x03
PT_REPLY = 0x04
PT_ATTENTION = 0x06
PT_BULK = 0x07
PT_TRANSACTION = 0x0E
PT_LOGIN7 = 0x10
PT_SSPI = 0x11
PT_PRELOGIN = 0x12

ST_EOM = 0x01
ST_IGNORE = 0x02
ST_RESET = 0x08
ST_RESET_SKIPTRAN = 0x10

HEADER = struct.Struct('>BBHHBB')

# The most data one client message may hold; a client that never ends its message must not
# grow the server without bound.
MAX_MESSAGE = 64 * 1024 * 1024

PACKET_TYPE_NAMES = {
    PT_SQL_BATCH: 'SQL batch', PT_RPC: 'RPC', PT_REPLY: 'reply', PT_ATTENTION: 'attention',
    PT_BULK: 'bulk load', PT_TRANSACTION: 'transaction manager', PT_LOGIN7: 'LOGIN7',
    PT_SSPI: 'SSPI', PT_PRELOGIN: 'PRELOGIN',
}

TLS_VERSIONS = {
    '1.0': ssl.TLSVersion.TLSv1, '1.1': ssl.TLSVersion.TLSv1_1,
    '1.2': ssl.TLSVersion.TLSv1_2, '1.3': ssl.TLSVersion.TLSv1_3,
}


class PeerClosed(Exception):
    """The client closed the connection."""


class ProtocolViolation(Exception):
    """The client sent bytes that are not a valid TDS packet stream."""


def hexdump(data, width=16):
    lines = []
    for off in range(0, len(data), width):
        chunk = data[off:off + width]
        hexpart = ' '.join('%02X' % b for b in chunk)
        text = ''.join(chr(b) if 32 <= b < 127 else '.' for b in chunk)
        lines.append('  %06X  %-*s  %s' % (off, width * 3 - 1, hexpart, text))
    return '\n'.join(lines)


_throwaway_lock = threading.Lock()
_throwaway_pem = None


def throwaway_certificate():
    """(certificate, key) in PEM of a self-signed certificate for 127.0.0.1 and localhost,
    made once per process for servers started without one."""
    global _throwaway_pem
    with _throwaway_lock:
        if _throwaway_pem is None:
            import datetime
            from cryptography import x509
            from cryptography.hazmat.primitives import hashes, serialization
            from cryptography.hazmat.primitives.asymmetric import ec
            from cryptography.x509.oid import NameOID
            import ipaddress
            key = ec.generate_private_key(ec.SECP256R1())
            name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, '127.0.0.1')])
            now = datetime.datetime.utcnow()
            cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                    .public_key(key.public_key()).serial_number(x509.random_serial_number())
                    .not_valid_before(now - datetime.timedelta(minutes=5))
                    .not_valid_after(now + datetime.timedelta(days=2))
                    .add_extension(x509.SubjectAlternativeName([
                        x509.IPAddress(ipaddress.ip_address('127.0.0.1')),
                        x509.DNSName('localhost')]), critical=False)
                    .sign(key, hashes.SHA256()))
            _throwaway_pem = (cert.public_bytes(serialization.Encoding.PEM),
                              key.private_bytes(serialization.Encoding.PEM,
                                                serialization.PrivateFormat.PKCS8,
                                                serialization.NoEncryption()))
        return _throwaway_pem


def make_server_tls_context(cert, key, tls_min=None, tls_max=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if cert is None:
        # The ssl module loads keys from files only: they live just long enough for that.
        import shutil
        import tempfile
        cert_pem, key_pem = throwaway_certificate()
        d = tempfile.mkdtemp(prefix='tds-cert-')
        try:
            with open(os.path.join(d, 'cert.pem'), 'wb') as f:
                f.write(cert_pem)
            with open(os.path.join(d, 'key.pem'), 'wb') as f:
                f.write(key_pem)
            ctx.load_cert_chain(os.path.join(d, 'cert.pem'), os.path.join(d, 'key.pem'))
        finally:
            shutil.rmtree(d, ignore_errors=True)
    else:
        ctx.load_cert_chain(cert, key)
    if tls_min or tls_max:
        # Old protocol versions are refused at the default security level.
        ctx.set_ciphers('DEFAULT:@SECLEVEL=0')
    with warnings.catch_warnings():
        warnings.simplefilter('ignore', DeprecationWarning)  # TLS 1.0 and 1.1 are asked for
        if tls_min:
            ctx.minimum_version = TLS_VERSIONS[tls_min]
        if tls_max:
            ctx.maximum_version = TLS_VERSIONS[tls_max]
    # Session tickets would arrive as TLS records after the handshake, where a client that
    # drops TLS after LOGIN7 expects plain TDS.
    ctx.num_tickets = 0
    return ctx


class Channel:
    """Bytes to and from the client, through TLS when it is on.

    TLS runs over memory BIOs so that the same object serves the handshake carried inside
    PRELOGIN packets and the records sent straight on the socket afterwards. Reads happen on
    one thread and writes on another, so the TLS object is guarded by a lock.
    """

    def __init__(self, sock, write_split=None, on_raw_send=None):
        self.sock = sock
        self.tls = None  # the TLS object once records go straight over the socket
        self._tls_obj = None
        self._in_bio = None
        self._out_bio = None
        self._tls_lock = threading.Lock()
        self._send_lock = threading.Lock()
        self._plain = bytearray()  # received bytes not yet consumed by the packet reader
        self.write_split = write_split
        self.drop_after = None  # bytes left before the connection is dropped (fault)
        self.on_raw_send = on_raw_send

    # --- TLS ---------------------------------------------------------------------------
    def start_tls(self, ctx):
        """Prepares TLS; the handshake then goes through handshake_step."""
        self._in_bio = ssl.MemoryBIO()
        self._out_bio = ssl.MemoryBIO()
        self._tls_obj = ctx.wrap_bio(self._in_bio, self._out_bio, server_side=True)

    def handshake_step(self, incoming):
        """Feeds handshake bytes from the client; answers (done, bytes to send back)."""
        with self._tls_lock:
            self._in_bio.write(incoming)
            try:
                self._tls_obj.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            return done, self._out_bio.read()

    def activate_tls(self):
        """From now on records go straight over the socket."""
        with self._tls_lock:
            self.tls = self._tls_obj
            raw = bytes(self._plain)
            self._plain.clear()
            if raw:
                self._in_bio.write(raw)
            self._drain_tls()

    def tls_version(self):
        return self._tls_obj.version() if self._tls_obj else None

    def stop_tls(self):
        self.tls = None
        self._in_bio = None
        self._out_bio = None

    # --- receiving ---------------------------------------------------------------------
    def _recv_some(self):
        while True:
            limit = self.sock.gettimeout()
            try:
                data = self.sock.recv(65536)
                break
            except socket.timeout:
                # Another thread may have changed the time-out while this one waited (a
                # login inside an SMP session ends on the session's thread): wait anew.
                if self.sock.gettimeout() == limit:
                    raise
        if not data:
            raise PeerClosed()
        if self.tls is None:
            self._plain += data
            return
        with self._tls_lock:
            self._in_bio.write(data)
            self._drain_tls()

    def _drain_tls(self):
        while True:
            try:
                piece = self.tls.read(65536)
            except ssl.SSLWantReadError:
                return
            except ssl.SSLZeroReturnError:
                raise PeerClosed()
            if not piece:
                return
            self._plain += piece

    def read_exact(self, n):
        while len(self._plain) < n:
            self._recv_some()
        out = bytes(self._plain[:n])
        del self._plain[:n]
        return out

    def unread(self, data):
        self._plain[0:0] = data

    def has_buffered(self):
        return bool(self._plain)

    def take_buffered(self):
        out = bytes(self._plain)
        self._plain.clear()
        return out

    def readable(self, timeout):
        if self._plain:
            return True
        r, _, _ = select.select([self.sock], [], [], timeout)
        return bool(r)

    # --- sending -----------------------------------------------------------------------
    def send(self, data):
        with self._send_lock:
            if self.tls is not None:
                with self._tls_lock:
                    self.tls.write(data)
                    data = self._out_bio.read()
            self._send_raw(data)

    def send_handshake_bytes(self, data):
        with self._send_lock:
            self._send_raw(data)

    def _send_raw(self, data):
        if self.drop_after is not None:
            if len(data) >= self.drop_after:
                part = data[:self.drop_after]
                self._put(part)
                self.drop_after = 0
                self.abort()
                raise PeerClosed()
            self.drop_after -= len(data)
        self._put(data)

    def _put(self, data):
        step = self.write_split or max(1, len(data))
        for off in range(0, len(data), step):
            piece = data[off:off + step]
            if self.on_raw_send:
                self.on_raw_send(len(piece))
            self.sock.sendall(piece)

    def close(self, linger=1.0):
        """Ends the connection so that the client still reads what was sent: a reset
        could discard the last answer (a refused login) before the client reads it."""
        try:
            self.sock.shutdown(socket.SHUT_WR)
            # A client that keeps sending must not hold the connection open.
            deadline = time.monotonic() + linger
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.sock.settimeout(left)
                if not self.sock.recv(65536):
                    break
        except OSError:
            pass
        self.sock.close()

    def abort(self):
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        except OSError:
            pass
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Packet:
    __slots__ = ('type', 'status', 'spid', 'packet_id', 'window', 'payload')

    def __init__(self, ptype, status, spid, packet_id, window, payload):
        self.type = ptype
        self.status = status
        self.spid = spid
        self.packet_id = packet_id
        self.window = window
        self.payload = payload


def read_packet(channel):
    header = channel.read_exact(HEADER.size)
    ptype, status, length, spid, packet_id, window = HEADER.unpack(header)
    if length < HEADER.size:
        raise ProtocolViolation('packet length %d is shorter than its header' % length)
    payload = channel.read_exact(length - HEADER.size)
    return Packet(ptype, status, spid, packet_id, window, payload)


class MessageReader:
    """Joins packets into messages, refusing a message larger than MAX_MESSAGE."""

    def __init__(self):
        self.packets = []
        self.size = 0

    def add(self, packet):
        """Answers the whole message once packet ends it, else None."""
        # A packet counts with its header: empty packets that never end the message must
        # reach the limit too.
        self.size += len(packet.payload) + HEADER.size
        if self.size > MAX_MESSAGE:
            raise ProtocolViolation('client message exceeds %d bytes' % MAX_MESSAGE)
        self.packets.append(packet)
        if not packet.status & ST_EOM:
            return None
        packets, self.packets, self.size = self.packets, [], 0
        return packets


def frame(ptype, payload, payload_size, spid=0, first_packet_id=1, eom=True):
    """Splits one message into packets of at most payload_size data bytes each."""
    out = bytearray()
    pid = first_packet_id
    offsets = list(range(0, len(payload), payload_size)) or [0]
    for i, off in enumerate(offsets):
        chunk = payload[off:off + payload_size]
        last = i == len(offsets) - 1
        status = ST_EOM if (last and eom) else 0
        out += HEADER.pack(ptype, status, len(chunk) + HEADER.size, spid, pid & 0xFF, 0)
        out += chunk
        pid += 1
    return bytes(out), pid
