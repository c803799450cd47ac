"""A SQL Server Browser responder: answers instance enumeration and single-instance requests
on UDP with the instances' TCP ports."""

import socket
import struct
import threading

CLNT_BCAST_EX = 0x02
CLNT_UCAST_EX = 0x03
CLNT_UCAST_INST = 0x04
CLNT_UCAST_DAC = 0x0F
SVR_RESP = 0x05

MAX_INSTANCE_NAME = 32  # bytes, without the terminating zero


class Browser:
    def __init__(self, host, port, instances):
        """instances: [(server name, instance name, version text, tcp port)]."""
        self.instances = instances
        self.requests = []  # (kind, instance name or None) of each request answered or not
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.bind((host, port))
        self.port = self._sock.getsockname()[1]
        self._closing = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True, name='tds-browser')
        self._thread.start()

    def close(self):
        # Closing alone does not wake a thread blocked in recvfrom; shutting down does
        # (on an unconnected datagram socket it also reports ENOTCONN).
        self._closing.set()
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self._thread.join(2)
        finally:
            self._sock.close()

    @staticmethod
    def describe(server, instance, version, port):
        return 'ServerName;%s;InstanceName;%s;IsClustered;No;Version;%s;tcp;%d;;' % (
            server, instance, version, port)

    def answer(self, data):
        """The response to one request datagram; None when there is none to give."""
        if not data:
            return None
        kind = data[0]
        if kind in (CLNT_BCAST_EX, CLNT_UCAST_EX):
            # The request may carry a byte or so more; nothing in it matters.
            self.requests.append((kind, None))
            text = ''.join(self.describe(*i) for i in self.instances)
        elif kind == CLNT_UCAST_INST:
            name = _instance_name(data[1:])
            self.requests.append((kind, name))
            found = [i for i in self.instances if name is not None and
                     i[1].lower() == name.lower()]
            if not found:
                return None  # the Browser stays silent about instances it does not have
            text = self.describe(*found[0])
        elif kind == CLNT_UCAST_DAC:
            if len(data) < 2 or data[1] != 0x01:
                return None
            name = _instance_name(data[2:])
            self.requests.append((kind, name))
            # No dedicated admin connection here.
            return None
        else:
            return None
        body = text.encode('ascii', 'replace')
        return bytes([SVR_RESP]) + struct.pack('<H', len(body)) + body

    def _loop(self):
        while True:
            try:
                data, peer = self._sock.recvfrom(2048)
            except OSError:
                return
            if self._closing.is_set():
                return
            try:
                reply = self.answer(data)
                if reply is not None:
                    self._sock.sendto(reply, peer)
            except OSError:
                pass


def _instance_name(raw):
    """The instance name of a request: single-byte characters up to a zero byte."""
    end = raw.find(b'\0')
    name = raw if end < 0 else raw[:end]
    if not name or len(name) > MAX_INSTANCE_NAME:
        return None
    return name.decode('latin-1')
