"""The server side of SMP, the session multiplexing that MARS runs on: SYN opens a session,
DATA carries its TDS packets under a window of packets, ACK opens the window, FIN closes."""

import struct
import threading

from . import wire as W

HEADER = struct.Struct('<BBHIII')
SMID = 0x53
SYN, ACK, FIN, DATA = 0x01, 0x02, 0x04, 0x08
INITIAL_WINDOW = 4  # what both sides assume before the first header says otherwise
MAX_SESSIONS = 64   # a client opening more is refused


class SmpViolation(W.ProtocolViolation):
    pass


class SmpStream:
    """One SMP session as the byte channel of a TDS conversation."""

    def __init__(self, mux, sid, peer_window):
        self.mux = mux
        self.sid = sid
        self.send_seq = 0
        self.high_water_for_send = peer_window
        self.recv_seq = 0
        self.recv_window = INITIAL_WINDOW
        self.open = True
        self.fin_sent = False
        self._in = bytearray()
        self._cond = threading.Condition(mux.lock)
        self.tls = None
        self.drop_after = None
        self.write_split = None

    # --- the channel interface the connection code uses ---------------------------------
    def read_exact(self, n):
        with self._cond:
            while len(self._in) < n:
                if not self.open or self.mux.closed:
                    raise W.PeerClosed()
                self._cond.wait(0.5)
            out = bytes(self._in[:n])
            del self._in[:n]
            return out

    def send(self, data):
        """One DATA packet, sent once the client's window lets it."""
        with self._cond:
            while self.send_seq + 1 > self.high_water_for_send:
                if not self.open or self.mux.closed:
                    raise W.PeerClosed()
                self._cond.wait(0.5)
            if not self.open:
                raise W.PeerClosed()
            self.send_seq += 1
            self.mux.write(HEADER.pack(SMID, DATA, self.sid, HEADER.size + len(data),
                                       self.send_seq, self.recv_window) + data)

    def abort(self):
        self.close()

    def close(self, linger=0):
        with self._cond:
            if self.open and not self.fin_sent and not self.mux.closed:
                self.fin_sent = True
                try:
                    self.mux.write(self._header(FIN))
                except OSError:
                    pass  # the connection is gone: there is no one to say goodbye to
            self.open = False
            self._cond.notify_all()

    # --- driven by the multiplexer's reader ---------------------------------------------
    def _header(self, flags):
        return HEADER.pack(SMID, flags, self.sid, HEADER.size, self.send_seq, self.recv_window)

    def take_window(self, wndw):
        if wndw < self.high_water_for_send:
            raise SmpViolation('SMP window of session %d shrank to %d' % (self.sid, wndw))
        self.high_water_for_send = wndw

    def on_data(self, seq, payload):
        if seq != self.recv_seq + 1 or seq > self.recv_window:
            raise SmpViolation('SMP DATA %d out of sequence in session %d' % (seq, self.sid))
        self.recv_seq = seq
        self._in += payload
        if self.mux.tls_until_login and payload[:1] == b'\x10' and \
                len(payload) > 1 and payload[1] & W.ST_EOM:
            # The client stops TLS once LOGIN7 is out: the ACK and all after it are clear.
            self.mux.tls_until_login = False
            self.mux.channel.stop_tls()
        # The data is kept here whatever its size, so the window opens at once.
        self.recv_window += 1
        self.mux.write(self._header(ACK))
        self._cond.notify_all()


class SmpMux:
    """Reads SMP headers from the connection's channel and serves each session with a
    connection handler of its own (made by new_handler(stream))."""

    def __init__(self, channel, new_handler, log=None, tls_until_login=False):
        self.channel = channel
        self.tls_until_login = tls_until_login
        self.new_handler = new_handler
        self.lock = threading.RLock()
        self._write_lock = threading.Lock()
        self.sessions = {}
        self.closed = False
        self.threads = []
        self.log = log

    def write(self, data):
        with self._write_lock:
            self.channel.send(data)

    def run(self):
        try:
            while True:
                smid, flags, sid, length, seq, wndw = HEADER.unpack(
                    self.channel.read_exact(HEADER.size))
                if smid != SMID:
                    raise SmpViolation('SMID 0x%02X' % smid)
                if length < HEADER.size or length > HEADER.size + W.MAX_MESSAGE:
                    raise SmpViolation('SMP length %d' % length)
                if flags != DATA and length != HEADER.size:
                    raise SmpViolation('SMP flags 0x%02X with data' % flags)
                payload = self.channel.read_exact(length - HEADER.size) \
                    if length > HEADER.size else b''
                self._dispatch(flags, sid, seq, wndw, payload)
        finally:
            with self.lock:
                self.closed = True
                for s in self.sessions.values():
                    s.open = False
                    s._cond.notify_all()
            for t in self.threads:
                t.join(2)

    def _dispatch(self, flags, sid, seq, wndw, payload):
        with self.lock:
            s = self.sessions.get(sid)
            if flags == SYN:
                if s is not None and s.open:
                    raise SmpViolation('SYN for open SMP session %d' % sid)
                if sum(1 for x in self.sessions.values() if x.open) >= MAX_SESSIONS:
                    raise SmpViolation('more than %d SMP sessions' % MAX_SESSIONS)
                s = self.sessions[sid] = SmpStream(self, sid, wndw)
                t = threading.Thread(target=self.new_handler(s), daemon=True,
                                     name='tds-smp-%d' % sid)
                self.threads.append(t)
                t.start()
                return
            if s is None or not s.open:
                if flags == FIN and s is not None:
                    return  # the answer to our own FIN
                raise SmpViolation('SMP flags 0x%02X for unknown session %d' % (flags, sid))
            s.take_window(wndw)
            if flags == DATA:
                s.on_data(seq, payload)
            elif flags == ACK:
                if seq != s.recv_seq:
                    raise SmpViolation('SMP ACK %d in session %d' % (seq, sid))
                s._cond.notify_all()
            elif flags == FIN:
                if not s.fin_sent:
                    s.fin_sent = True
                    self.write(s._header(FIN))
                s.open = False
                s._cond.notify_all()
            else:
                raise SmpViolation('SMP flags 0x%02X' % flags)
