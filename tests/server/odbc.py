"""Just enough of the ODBC API, through ctypes on unixODBC, to drive the FreeTDS driver's
server cursors (which pyodbc has no way to ask for)."""

import ctypes

DRIVER = '/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so'

SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3 = 200, 3
SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN = 6, 1
SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK = 7, 2
SQL_NTS = -3
SQL_NULL_DATA = -1
SQL_NO_DATA = 100
SQL_FETCH_NEXT, SQL_FETCH_FIRST, SQL_FETCH_LAST, SQL_FETCH_PRIOR, SQL_FETCH_ABSOLUTE = \
    1, 2, 3, 4, 5
SQL_UPDATE, SQL_DELETE, SQL_LOCK_NO_CHANGE = 2, 3, 0
SQL_C_LONG, SQL_C_CHAR = 4, 1


class OdbcError(Exception):
    pass


class Odbc:
    def __init__(self):
        self.lib = ctypes.CDLL('libodbc.so.2')
        self.env = self._alloc(SQL_HANDLE_ENV, None)
        self._check(self.lib.SQLSetEnvAttr(self.env, SQL_ATTR_ODBC_VERSION,
                                           ctypes.c_void_p(SQL_OV_ODBC3), 0),
                    SQL_HANDLE_ENV, self.env)

    def _alloc(self, kind, parent):
        h = ctypes.c_void_p()
        rc = self.lib.SQLAllocHandle(kind, parent, ctypes.byref(h))
        if rc not in (0, 1):
            raise OdbcError('SQLAllocHandle %d failed' % kind)
        return h

    def diag(self, kind, handle):
        state = ctypes.create_string_buffer(6)
        native = ctypes.c_int()
        text = ctypes.create_string_buffer(1024)
        n = ctypes.c_short()
        out = []
        for i in range(1, 5):
            if self.lib.SQLGetDiagRec(kind, handle, i, state, ctypes.byref(native), text, 1024,
                                      ctypes.byref(n)) not in (0, 1):
                break
            out.append((state.value.decode(), native.value, text.value.decode('utf-8', 'replace')))
        return out

    def _check(self, rc, kind, handle):
        if rc not in (0, 1):
            raise OdbcError('ODBC call failed (%d): %r' % (rc, self.diag(kind, handle)))
        return rc

    def connect(self, port, user, password):
        dbc = self._alloc(SQL_HANDLE_DBC, self.env)
        text = 'DRIVER=%s;SERVER=127.0.0.1;PORT=%d;UID=%s;PWD=%s;TDS_Version=7.4;' \
               'Encryption=off;ClientCharset=UTF-8' % (DRIVER, port, user, password)
        out = ctypes.create_string_buffer(1024)
        n = ctypes.c_short()
        self._check(self.lib.SQLDriverConnect(dbc, None, text.encode(), SQL_NTS, out, 1024,
                                               ctypes.byref(n), 0), SQL_HANDLE_DBC, dbc)
        return Connection(self, dbc)


class Connection:
    def __init__(self, odbc, dbc):
        self.odbc = odbc
        self.dbc = dbc

    def statement(self, keyset=False):
        st = Statement(self.odbc, self.odbc._alloc(SQL_HANDLE_STMT, self.dbc))
        if keyset:
            st.attr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN)
            st.attr(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK)
        return st

    def close(self):
        self.odbc.lib.SQLDisconnect(self.dbc)
        self.odbc.lib.SQLFreeHandle(SQL_HANDLE_DBC, self.dbc)


class Statement:
    def __init__(self, odbc, handle):
        self.odbc = odbc
        self.h = handle
        self.lib = odbc.lib
        self._bound = []

    def _check(self, rc):
        return self.odbc._check(rc, SQL_HANDLE_STMT, self.h)

    def attr(self, attr, value):
        self._check(self.lib.SQLSetStmtAttr(self.h, attr, ctypes.c_void_p(value), 0))

    def execute(self, sql):
        rc = self.lib.SQLExecDirect(self.h, sql.encode('utf-8'), SQL_NTS)
        if rc != SQL_NO_DATA:
            self._check(rc)

    def bind(self, columns):
        """Binds the columns: 'int' or ('text', characters) each; the bound values are what
        fetches fill and what positioned updates send."""
        self._bound = []
        for i, kind in enumerate(columns, start=1):
            ind = ctypes.c_long()
            if kind == 'int':
                buf = ctypes.c_int()
                self._check(self.lib.SQLBindCol(self.h, i, SQL_C_LONG, ctypes.byref(buf), 4,
                                                ctypes.byref(ind)))
            else:
                buf = ctypes.create_string_buffer(4 * kind[1] + 1)
                self._check(self.lib.SQLBindCol(self.h, i, SQL_C_CHAR, buf,
                                                ctypes.sizeof(buf), ctypes.byref(ind)))
            self._bound.append((kind, buf, ind))

    def fetch(self, orientation=SQL_FETCH_NEXT, offset=0):
        """The bound row after the fetch, None past the end."""
        rc = self.lib.SQLFetchScroll(self.h, orientation, offset)
        if rc == SQL_NO_DATA:
            return None
        self._check(rc)
        return tuple(None if ind.value == SQL_NULL_DATA else
                     (buf.value if kind == 'int' else buf.value.decode('utf-8'))
                     for kind, buf, ind in self._bound)

    def set_values(self, values):
        for (kind, buf, ind), v in zip(self._bound, values):
            if v is None:
                ind.value = SQL_NULL_DATA
            elif kind == 'int':
                buf.value = v
                ind.value = 4
            else:
                buf.value = v.encode('utf-8')
                ind.value = SQL_NTS

    def set_pos(self, operation):
        self._check(self.lib.SQLSetPos(self.h, 1, operation, SQL_LOCK_NO_CHANGE))

    def close(self):
        self.lib.SQLFreeHandle(SQL_HANDLE_STMT, self.h)
