"""Server cursors: sp_cursoropen, sp_cursorfetch, sp_cursor, sp_cursoroption, sp_cursorclose
and the prepared forms, over static, keyset and dynamic cursors of one session."""

import re

from . import sql as S
from . import types as T

# Scroll options.
KEYSET, DYNAMIC, FORWARD_ONLY, STATIC, FAST_FORWARD = 0x01, 0x02, 0x04, 0x08, 0x10
SCROLL_KINDS = KEYSET | DYNAMIC | FORWARD_ONLY | STATIC | FAST_FORWARD
PARAMETERIZED_STMT = 0x1000
# Concurrency options.
READ_ONLY, SCROLL_LOCKS, OPTIMISTIC, OPTIMISTIC_VALUES = 0x01, 0x02, 0x04, 0x08
CONCURRENCY_KINDS = READ_ONLY | SCROLL_LOCKS | OPTIMISTIC | OPTIMISTIC_VALUES
# Fetch types.
FIRST, NEXT, PREV, LAST, ABSOLUTE, RELATIVE, REFRESH, INFO, PREV_NOADJUST = \
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x80, 0x100, 0x200
# sp_cursor operations.
OP_UPDATE, OP_DELETE, OP_INSERT, OP_REFRESH, OP_LOCK, OP_SETPOSITION, OP_ABSOLUTE = \
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40
# ROWSTAT values.
ROW_FETCHED, ROW_MISSING = 1, 2

_ROWID = '__lorq_rowid'


class Cursor:
    def __init__(self, handle, kind, concurrency, columns, table, sql, rows):
        self.handle = handle
        self.kind = kind
        self.concurrency = concurrency
        self.columns = columns    # [(name, SqlType)] of the result, ROWSTAT not included
        self.table = table        # the one table of an updatable cursor
        self.sql = sql            # SQLite text; keyset and dynamic cursors select the rowid
        self.rows = rows          # static: value tuples; keyset: rowids
        self.position = -1        # index of the first row of the last block fetched
        self.block = []           # the rowids (or static rows) of that block
        self.name = None
        self.params = {}


def _single_table(toks):
    """The table of SELECT ... FROM table [WHERE/ORDER ...] with nothing joined."""
    i = S.first_top_level(toks, lambda k: toks[k].is_kw('FROM'))
    k = i + 1
    if i < 0 or k >= len(toks) or not toks[k].is_name:
        return None
    while k + 2 < len(toks) and toks[k + 1].is_op('.') and toks[k + 2].is_name:
        k += 2
    rest = toks[k + 1:]
    if rest and not rest[0].is_kw('WHERE', 'ORDER'):
        return None
    if any(t.is_kw('JOIN', 'GROUP', 'UNION', 'DISTINCT') for t in rest):
        return None
    return toks[k].value


class CursorRunner:
    """The cursor procedures of one session."""

    def __init__(self, session):
        self.session = session
        self.cursors = {}
        self.prepared = {}
        self._next = 180150000  # handles as SQL Server hands them out: large numbers

    # --- opening ------------------------------------------------------------------------
    def open(self, text, scroll, concurrency, decls=(), args=()):
        s = self.session
        toks = S.tokenize(text)
        nodes = S.parse_batch(toks)
        if len(nodes) != 1 or not isinstance(nodes[0], S.Stmt) or \
                not nodes[0].toks[0].is_kw('SELECT'):
            raise S.SqlError(16937, 'A server cursor cannot be opened on the given statement or '
                             'statements. Use a default result set or client cursor.')
        toks = nodes[0].toks
        table = _single_table(toks)
        kind = scroll & SCROLL_KINDS or FORWARD_ONLY
        if kind & FAST_FORWARD:
            kind = FAST_FORWARD
        elif kind & KEYSET:
            kind = KEYSET
        elif kind & DYNAMIC:
            kind = DYNAMIC
        elif kind & STATIC:
            kind = STATIC
        conc = concurrency & CONCURRENCY_KINDS or READ_ONLY
        for bit in (READ_ONLY, SCROLL_LOCKS, OPTIMISTIC, OPTIMISTIC_VALUES):
            if conc & bit:
                conc = bit
                break
        if table is None:
            # Not updatable: the cursor becomes a static, read-only one.
            if kind in (KEYSET, DYNAMIC):
                kind = STATIC
            conc = READ_ONLY
        if kind in (STATIC, FAST_FORWARD) and conc != READ_ONLY and kind == STATIC:
            conc = READ_ONLY
        s.vars = {}
        s._bind('sp_cursoropen', list(decls), list(args))
        s._declared = {d[0].lower() for d in decls}
        sql, meta, _ = s._translate_select(toks)
        if table is not None:
            sql = re.sub(r'^SELECT\b', 'SELECT "%s".rowid AS %s,' % (table.replace('"', '""'),
                                                                    _ROWID), sql, count=1)
        cur = s.execute(sql)
        names = [d[0] for d in cur.description]
        decl_types = s._probe_types(sql)
        columns = []
        for i, name in enumerate(names):
            if name == _ROWID:
                continue
            forced = None
            if name.startswith('__c') and name[3:].isdigit():
                name, forced, _ = meta[int(name[3:])]
            t = forced or T.type_from_storage_decl(decl_types[i] if i < len(decl_types)
                                                   else '') or T.SqlType('nvarchar', 4000)
            columns.append((name, t))
        columns = list(zip([n for n, _ in columns],
                           s._set_types(toks, [t for _, t in columns])))
        fetched = cur.fetchall()
        self._next += 1
        handle = self._next
        if kind == KEYSET:
            rows = [r[0] for r in fetched]
        elif kind == DYNAMIC:
            rows = None
        else:
            rows = [self._values(columns, r[1:] if table is not None else r) for r in fetched]
        c = Cursor(handle, kind, conc, columns, table, sql, rows)
        c.params = s._params()  # the values its statement was opened with
        self.cursors[handle] = c
        count = -1 if kind == DYNAMIC else len(fetched)
        return c, count

    def _values(self, columns, raw):
        return tuple(S._to_python_checked(t, v) for (n, t), v in zip(columns, raw))

    def result_columns(self, c):
        """The cursor's result: its columns and the hidden ROWSTAT."""
        # Every column may be NULL here: a row deleted since the open comes back empty.
        return [(n, t.with_flags(True, t.identity)) for n, t in c.columns] + \
            [('ROWSTAT', T.SqlType('int', nullable=False))]

    # --- fetching -----------------------------------------------------------------------
    def _all_keys(self, c):
        if c.kind == DYNAMIC:
            return [r[0] for r in self.session.execute(c.sql, c.params).fetchall()]
        return c.rows

    def _row(self, c, key):
        """(values, ROWSTAT) of one row: keyset and dynamic rows are read again by rowid,
        static ones are as they were at the open."""
        if c.kind in (KEYSET, DYNAMIC):
            row = self.session.execute('SELECT * FROM (%s) WHERE "%s" = %d'
                                       % (c.sql, _ROWID, int(key)), c.params).fetchone()
            if row is None:
                return None, ROW_MISSING
            return self._values(c.columns, row[1:]), ROW_FETCHED
        return key, ROW_FETCHED

    def fetch(self, c, fetchtype, rownum, nrows):
        keys = self._all_keys(c)
        total = len(keys)
        nrows = max(1, nrows or 1)
        pos = c.position
        kind = fetchtype & 0x3FF
        if kind & FIRST:
            start = 0
        elif kind & NEXT:
            start = 0 if pos < 0 else pos + len(c.block)
        elif kind & PREV:
            start = max(0, (pos if pos >= 0 else total) - nrows)
        elif kind & LAST:
            start = max(0, total - nrows)
        elif kind & ABSOLUTE:
            start = rownum - 1 if rownum > 0 else total + rownum
        elif kind & RELATIVE:
            start = (pos if pos >= 0 else -1) + rownum
        elif kind & REFRESH:
            start = pos
            nrows = len(c.block) or nrows
        elif kind & PREV_NOADJUST:
            # The rows before the block only: near the start fewer rows, never later ones.
            start = (pos if pos >= 0 else total) - nrows
            if start < 0:
                nrows += start
                start = 0 if nrows > 0 else -1
        else:
            raise S.SqlError(16902, 'sp_cursorfetch: The value of the parameter fetchtype is '
                             'not valid.')
        if c.kind in (FORWARD_ONLY, FAST_FORWARD) and not kind & (NEXT | FIRST | REFRESH):
            raise S.SqlError(16911, 'fetch: The fetch type %s cannot be used with forward only '
                             'cursors.' % {PREV: 'FETCH_PRIOR', LAST: 'FETCH_LAST',
                                           ABSOLUTE: 'FETCH_ABSOLUTE',
                                           RELATIVE: 'FETCH_RELATIVE'}.get(kind, 'this'))
        out = []
        block = []
        if 0 <= start < total:
            for key in keys[start:start + nrows]:
                values, stat = self._row(c, key)
                if values is None:
                    values = tuple(None for _ in c.columns)
                out.append(values + (stat,))
                block.append(key)
            c.position = start
        else:
            c.position = total if start >= total else -1
        c.block = block
        return out

    def refresh(self, c, rownum):
        keys = c.block if rownum == 0 else c.block[rownum - 1:rownum]
        out = []
        for key in keys:
            values, stat = self._row(c, key)
            out.append((values or tuple(None for _ in c.columns)) + (stat,))
        return out

    # --- changes through the cursor ------------------------------------------------------
    def change(self, c, optype, rownum, values):
        """sp_cursor: values are [(column name or None, value as stored, its type)]."""
        s = self.session
        values = self._for_columns(c, values)
        if c.concurrency == READ_ONLY and optype & (OP_UPDATE | OP_DELETE | OP_INSERT):
            raise S.SqlError(16929, 'The cursor is READ ONLY.')
        if c.table is None or c.kind not in (KEYSET, DYNAMIC):
            if optype & (OP_UPDATE | OP_DELETE | OP_INSERT):
                raise S.SqlError(16929, 'The cursor is READ ONLY.')
        q = c.table.replace('"', '""') if c.table else ''
        if optype & OP_INSERT:
            named = [(n, v) for n, v in values if n]
            cols = named or list(zip([n for n, _ in c.columns], [v for _, v in values]))
            cur = s.execute('INSERT INTO "%s" (%s) VALUES (%s)' % (
                q, ', '.join('"%s"' % n.replace('"', '""') for n, _ in cols),
                ', '.join('?' * len(cols))), [v for _, v in cols])
            return cur.rowcount
        targets = c.block if rownum == 0 else c.block[rownum - 1:rownum]
        if rownum < 0 or rownum > len(c.block):
            raise S.SqlError(16931, 'There are no rows in the current fetch buffer.')
        count = 0
        if optype & (OP_UPDATE | OP_DELETE) and any(self._row(c, key)[0] is None
                                                     for key in targets):
            raise S.SqlError(16934, 'Optimistic concurrency check failed. The row was '
                             'modified outside of this cursor.')
        for key in targets:
            if optype & OP_DELETE:
                count += s.execute('DELETE FROM "%s" WHERE rowid = %d' % (q, int(key))).rowcount
            elif optype & OP_UPDATE:
                named = [(n, v) for n, v in values if n]
                if not named:
                    named = list(zip([n for n, _ in c.columns], [v for _, v in values]))
                if named:
                    count += s.execute('UPDATE "%s" SET %s WHERE rowid = %d' % (
                        q, ', '.join('"%s" = ?' % n.replace('"', '""') for n, _ in named),
                        int(key)), [v for _, v in named]).rowcount
            elif optype & (OP_REFRESH | OP_LOCK | OP_SETPOSITION | OP_ABSOLUTE):
                pass
        return count

    @staticmethod
    def _for_columns(c, values):
        """[(name or None, value)]: a value for a sql_variant column becomes a variant of
        the type it was sent with."""
        kinds = {n.lower(): t for n, t in c.columns}
        out = []
        for i, (name, value, sent) in enumerate(values):
            t = kinds.get(name.lower()) if name else \
                c.columns[i][1] if i < len(c.columns) else None
            if t is not None and t.name == 'sql_variant':
                value = S._into_variant(sent, value)
            out.append((name, value))
        return out

    def close(self, handle):
        if self.cursors.pop(handle, None) is None:
            raise S.SqlError(16945, 'The cursor was not declared.')
