"""A small T-SQL front end over SQLite.

Batches are tokenised, split into statements and translated statement by statement into
SQLite. Each statement yields events (result sets, counts, messages, environment changes)
that the connection turns into tokens. Only what the test clients need is covered; the rest
fails with SQL Server's message for the construct.
"""

import decimal
import functools
import itertools
import os
import re
import sqlite3
import struct
import threading
import time
import uuid

from . import exprtypes as X
from . import types as T

# --- events ------------------------------------------------------------------------------


class ResultSet:
    def __init__(self, columns, rows):
        self.columns = columns  # list of (name, SqlType)
        self.rows = rows        # iterator of tuples of Python values


class Done:
    def __init__(self, cmd, count=None, kind='done'):
        self.cmd = cmd
        self.count = count
        self.kind = kind  # done, inproc (a statement inside a procedure) or proc
        # Whether the count goes out: NOCOUNT as it was when the statement ran, not when
        # the token is written.
        self.counted = True
        self.error = False  # DONE_ERROR whatever came before: the end of an aborted batch


class Message:
    def __init__(self, number, text, cls=0, state=1, line=1, proc=''):
        self.number = number
        self.text = text
        self.cls = cls
        self.state = state
        self.line = line
        self.proc = proc

    @property
    def is_error(self):
        return self.cls > 10


class EnvChange:
    def __init__(self, kind, new, old):
        self.kind = kind
        self.new = new
        self.old = old


class Wait:
    def __init__(self, seconds):
        self.seconds = seconds


class Flush:
    """What the answer holds so far goes out now (RAISERROR WITH NOWAIT)."""


class Disconnect:
    """The connection ends once the answer so far is out (an error of severity 20 or
    more)."""


class ReturnStatus:
    def __init__(self, value):
        self.value = value


class ReturnValue:
    """An output parameter's value after a call by RPC."""

    def __init__(self, ordinal, name, sqltype, value, status=1):
        self.ordinal = ordinal
        self.name = name
        self.type = sqltype
        self.value = value  # a Python value, as result rows carry them
        self.status = status


class Arg:
    """An argument of a procedure call: by RPC or by EXEC."""

    def __init__(self, ordinal, name, value, sqltype=None, output=False, default=False,
                 tvp=None):
        self.ordinal = ordinal
        self.name = name        # '@name', or '' for a positional argument
        self.value = value      # as SQLite keeps it
        self.type = sqltype     # the type the caller sent, when it did
        self.output = output
        self.default = default
        self.tvp = tvp
        self.python = None      # the value as the caller sent it (RPC)
        self.rpc = False        # sent in an RPC request, with a type of its own
        self.source = None      # the type of the argument's expression (EXEC)


class Procedure:
    def __init__(self, name, params, nodes, declared):
        self.name = name
        self.params = params  # [(name, SqlType, default as stored or _NO_DEFAULT, output)]
        self.nodes = nodes
        self.declared = declared


_NO_DEFAULT = object()
CMD_EXECUTE = 0xE0


class SqlError(Exception):
    def __init__(self, number, text, cls=16, state=1, line=None, abort=False):
        super().__init__(text)
        self.number = number
        self.text = text
        self.cls = cls
        self.state = state
        self.line = line
        self.count = None
        self.abort = abort  # ends the batch (THROW), whatever its number
        self.raised = False  # by RAISERROR, which XACT_ABORT leaves alone
        self.proc = None  # the procedure it came from, once known


class Cancelled(Exception):
    """The client sent attention while the statement waited (for a lock)."""


# Errors that end the whole batch, not only their statement. (An unknown function is
# refused when SQL Server compiles the batch; here it is found when its statement runs, and
# ends the batch there.)
BATCH_ABORTING = {245, 241, 242, 8114, 8169, 208, 207, 137, 134, 195}
# Of those, the errors that inside a procedure end only the procedure: a name that does not
# resolve when its statement is compiled, as the procedure runs.
SCOPE_ABORTING = {207, 208}
# Errors after which a data change says that its statement was ended.
STATEMENT_ENDED_NOTE = {2627, 2601, 515, 547, 2628, 8152, 8115, 220, 8134}


# Current-command numbers (as the DONE token reports them).
CMD = {'SELECT': 0xC1, 'INSERT': 0xC3, 'DELETE': 0xC4, 'UPDATE': 0xC5, 'CREATE': 0xC6,
       'DROP': 0xC7, 'BEGIN': 0xD4, 'COMMIT': 0xD5, 'ROLLBACK': 0xD6, 'SAVE': 0xD8,
       'SET': 0xB9, 'USE': 0xBA}

# --- tokenizer ---------------------------------------------------------------------------

_TOKEN_RE = re.compile(r"""
   (?P<ws>\s+)
 | (?P<lcomment>--[^\n]*)
 | (?P<bcomment>/\*.*?\*/)
 | (?P<nstr>[Nn]'(?:[^']|'')*')
 | (?P<str>'(?:[^']|'')*')
 | (?P<bracket>\[(?:[^\]]|\]\])*\])
 | (?P<dquote>"(?:[^"]|"")*")
 | (?P<hex>0[xX][0-9A-Fa-f]*)
 | (?P<num>(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)
 | (?P<var>@@?[A-Za-z_][A-Za-z0-9_@#$]*)
 | (?P<ident>[A-Za-z_#][A-Za-z0-9_@#$]*)
 | (?P<op><>|!=|>=|<=|!<|!>|\|\||[-+*/%=<>(),.;~&|^])
""", re.S | re.X)


class Tok:
    __slots__ = ('kind', 'value', 'text', 'line')

    def __init__(self, kind, value, text, line=1):
        self.kind = kind
        self.value = value
        self.text = text
        self.line = line

    @property
    def up(self):
        return self.value.upper() if self.kind == 'ident' else None

    def is_kw(self, *words):
        return self.kind == 'ident' and self.value.upper() in words

    def is_op(self, *ops):
        return self.kind == 'op' and self.value in ops

    @property
    def is_name(self):
        return self.kind in ('ident', 'bracket', 'dquote')

    def __repr__(self):
        return 'Tok(%s,%r)' % (self.kind, self.value)


def _empty_prefix(toks, j):
    """Whether toks[j] and toks[j + 1] are the two dots of a name with neither database nor
    schema (FROM ..t): nothing that names a database stands before them."""
    if not (toks[j].is_op('.') and j + 1 < len(toks) and toks[j + 1].is_op('.')):
        return False
    before = toks[j - 1] if j else None
    return before is None or not before.is_name or \
        (before.kind == 'ident' and before.up in ('FROM', 'JOIN'))


def tokenize(text):
    out = []
    pos = 0
    line = 1
    while pos < len(text):
        m = _TOKEN_RE.match(text, pos)
        if not m:
            ch = text[pos]
            if ch in "'":
                raise SqlError(105, "Unclosed quotation mark after the character string '%s'."
                               % text[pos + 1:], cls=15, line=line)
            if text.startswith("N'", pos) or text.startswith("n'", pos):
                raise SqlError(105, "Unclosed quotation mark after the character string '%s'."
                               % text[pos + 2:], cls=15, line=line)
            if text.startswith('/*', pos):
                raise SqlError(113, "Missing end comment mark '*/'.", cls=15, line=line)
            raise SqlError(102, "Incorrect syntax near '%s'." % ch, cls=15, line=line)
        kind = m.lastgroup
        raw = m.group()
        pos = m.end()
        at = line
        line += raw.count('\n')
        if kind in ('ws', 'lcomment', 'bcomment'):
            continue
        if kind == 'str':
            value = raw[1:-1].replace("''", "'")
        elif kind == 'nstr':
            value = raw[2:-1].replace("''", "'")
        elif kind == 'bracket':
            value = raw[1:-1].replace(']]', ']')
        elif kind == 'dquote':
            value = raw[1:-1].replace('""', '"')
        else:
            value = raw
        out.append(Tok(kind, value, raw, at))
    return out


# --- statement splitting -----------------------------------------------------------------

_STATEMENT_START = {'SELECT', 'INSERT', 'UPDATE', 'DELETE', 'CREATE', 'DROP', 'SET', 'USE',
                    'BEGIN', 'COMMIT', 'ROLLBACK', 'SAVE', 'PRINT', 'RAISERROR', 'WAITFOR',
                    'DECLARE', 'ALTER', 'TRUNCATE', 'EXEC', 'EXECUTE', 'THROW'}


# Statements of the control-of-flow language; they nest and are run by the session itself.
_CONTROL = {'IF', 'WHILE', 'RETURN', 'BREAK', 'CONTINUE', 'GOTO'}


class Stmt:
    """A statement the translator runs."""

    def __init__(self, toks):
        self.toks = toks
        self.line = toks[0].line


class Block:
    def __init__(self, body, line):
        self.body = body
        self.line = line


class If:
    def __init__(self, cond, then, other, line):
        self.cond = cond
        self.then = then
        self.other = other
        self.line = line


class While:
    def __init__(self, cond, body, line):
        self.cond = cond
        self.body = body
        self.line = line


class Return:
    def __init__(self, expr, line):
        self.expr = expr
        self.line = line


class Jump:
    def __init__(self, word, line):
        self.word = word  # BREAK or CONTINUE
        self.line = line


class Try:
    def __init__(self, body, handler, line):
        self.body = body
        self.handler = handler  # the CATCH block's statements
        self.line = line


def _syntax(tok, near=None):
    text = near if near is not None else (tok.text if tok is not None else '')
    if tok is None:
        return SqlError(102, "Incorrect syntax near '%s'." % text, cls=15)
    return SqlError(102, "Incorrect syntax near '%s'." % text, cls=15, line=tok.line)


class _Parser:
    """Batch text into a tree of statements and control-of-flow nodes."""

    def __init__(self, toks):
        self.toks = toks
        self.i = 0
        self.catch_depth = 0  # CATCH blocks around the statement being read

    def peek(self, k=0):
        j = self.i + k
        return self.toks[j] if j < len(self.toks) else None

    def block(self, until_end=False):
        nodes = []
        while True:
            tok = self.peek()
            if tok is None:
                if until_end:
                    raise SqlError(102, "Incorrect syntax near '%s'." % self.toks[-1].text,
                                   cls=15, line=self.toks[-1].line)
                return nodes
            if tok.is_op(';'):
                self.i += 1
                continue
            if tok.is_kw('END'):
                if until_end:
                    self.i += 1
                    return nodes
                raise SqlError(156, "Incorrect syntax near the keyword 'END'.", cls=15,
                               line=tok.line)
            if tok.is_kw('ELSE'):
                raise SqlError(156, "Incorrect syntax near the keyword 'ELSE'.", cls=15,
                               line=tok.line)
            nodes.append(self.statement())

    def statement(self):
        tok = self.peek()
        if tok is None:
            raise _syntax(self.toks[-1])
        nxt = self.peek(1)
        if tok.is_kw('BEGIN') and not (nxt is not None and nxt.is_kw(
                'TRAN', 'TRANSACTION', 'DISTRIBUTED')):
            if nxt is not None and nxt.is_kw('TRY'):
                return self.try_catch(tok)
            if nxt is not None and nxt.is_kw('CATCH'):
                raise _syntax(nxt)
            self.i += 1
            return Block(self.block(until_end=True), tok.line)
        if tok.is_kw('IF'):
            self.i += 1
            cond = self.condition(tok)
            then = self.statement()
            if self.peek() is not None and self.peek().is_op(';') and \
                    self.peek(1) is not None and self.peek(1).is_kw('ELSE'):
                self.i += 1
            other = None
            if self.peek() is not None and self.peek().is_kw('ELSE'):
                self.i += 1
                other = self.statement()
            return If(cond, then, other, tok.line)
        if tok.is_kw('WHILE'):
            self.i += 1
            cond = self.condition(tok)
            return While(cond, self.statement(), tok.line)
        if tok.is_kw('BREAK', 'CONTINUE'):
            self.i += 1
            return Jump(tok.up, tok.line)
        if tok.is_kw('RETURN'):
            self.i += 1
            expr = []
            if self.peek() is not None and not self.peek().is_op(';') and not \
                    (self.peek().kind == 'ident' and self.peek().up in
                     _STATEMENT_START | _CONTROL | {'END', 'ELSE', 'BEGIN'}):
                expr = self.simple()
            return Return(expr, tok.line)
        if tok.kind != 'ident' or tok.up not in _STATEMENT_START:
            raise _syntax(tok)
        stmt = Stmt(self.simple())
        if tok.is_kw('THROW') and len(stmt.toks) == 1 and not self.catch_depth:
            raise SqlError(10704, 'To rethrow an error, a THROW statement must be used inside '
                           'a CATCH block. Insert the THROW statement inside a CATCH block, or '
                           'add error parameters to the THROW statement.', cls=15,
                           line=tok.line)
        return stmt

    def try_catch(self, begin):
        """BEGIN TRY ... END TRY BEGIN CATCH ... END CATCH"""
        self.i += 2
        body = self.block(until_end=True)
        self.expect('TRY')
        while self.peek() is not None and self.peek().is_op(';'):
            self.i += 1
        if not (self.peek() is not None and self.peek().is_kw('BEGIN') and
                self.peek(1) is not None and self.peek(1).is_kw('CATCH')):
            raise _syntax(self.peek() or self.toks[-1])
        self.i += 2
        self.catch_depth += 1
        try:
            handler = self.block(until_end=True)
        finally:
            self.catch_depth -= 1
        self.expect('CATCH')
        return Try(body, handler, begin.line)

    def expect(self, word):
        tok = self.peek()
        if tok is None or not tok.is_kw(word):
            raise _syntax(tok or self.toks[-1])
        self.i += 1

    def condition(self, head):
        """The tokens of an IF or WHILE condition: up to the statement it governs."""
        start = self.i
        depth = 0
        while self.i < len(self.toks):
            t = self.toks[self.i]
            if t.is_op('('):
                depth += 1
            elif t.is_op(')'):
                depth -= 1
            elif depth == 0 and self.i > start and t.kind == 'ident' and \
                    t.up in _STATEMENT_START | _CONTROL:
                break
            self.i += 1
        if self.i == start or self.i >= len(self.toks):
            raise _syntax(self.toks[self.i - 1] if self.i else head)
        return self.toks[start:self.i]

    def simple(self):
        """A statement's tokens: up to ';', the start of the next statement, or the END or
        ELSE of the construct around it."""
        cur = [self.toks[self.i]]
        self.i += 1
        depth = 0
        cases = 0
        while self.i < len(self.toks):
            t = self.toks[self.i]
            if t.is_op('('):
                depth += 1
            elif t.is_op(')'):
                depth -= 1
                if depth < 0:
                    raise _syntax(t)
            elif depth == 0:
                if t.is_op(';') and not _group_number_at(cur, self.toks, self.i):
                    break
                if t.is_kw('CASE'):
                    cases += 1
                elif t.is_kw('END'):
                    if not cases:
                        break
                    cases -= 1
                elif t.is_kw('ELSE') and not cases:
                    break
                elif t.kind == 'ident' and ((t.up in _CONTROL and not _object_word(
                        self.toks[self.i - 1])) or (
                        t.up in _STATEMENT_START and _starts_new(cur, t, self.toks[self.i - 1]))):
                    break
            cur.append(t)
            self.i += 1
        if depth != 0:
            raise _syntax(cur[-1])
        return cur


def _group_number_at(cur, toks, i):
    """Whether the ';' at i numbers the procedure that EXEC names (EXEC p;2)."""
    if not cur[0].is_kw('EXEC', 'EXECUTE') or i + 1 >= len(toks) or \
            toks[i + 1].kind != 'num' or not toks[i - 1].is_name:
        return False
    head = cur[1:]
    if len(head) > 2 and head[0].kind == 'var' and head[1].is_op('='):
        head = head[2:]  # EXEC @status = p;2
    return all(t.is_name or t.is_op('.') for t in head)


def _object_word(tok):
    # DROP TABLE IF EXISTS: this IF belongs to the statement.
    return tok.is_kw('TABLE', 'VIEW', 'PROCEDURE', 'PROC', 'TYPE', 'INDEX', 'FUNCTION',
                     'TRIGGER', 'DATABASE', 'SCHEMA')


def parse_batch(tokens):
    return _Parser(tokens).block()


def walk_nodes(nodes):
    """Every node of a tree, each before the nodes inside it, in order."""
    for node in nodes:
        yield node
        if isinstance(node, Block):
            yield from walk_nodes(node.body)
        elif isinstance(node, If):
            yield from walk_nodes([node.then] + ([node.other] if node.other else []))
        elif isinstance(node, While):
            yield from walk_nodes([node.body])
        elif isinstance(node, Try):
            yield from walk_nodes(node.body + node.handler)


def walk_statements(nodes):
    """Every simple statement of a tree, in order."""
    return (node for node in walk_nodes(nodes) if isinstance(node, Stmt))


def _starts_new(cur, tok, prev):
    head = cur[0].up
    word = tok.up
    if word == 'SELECT':
        if prev.is_kw('UNION', 'ALL', 'EXCEPT', 'INTERSECT') or prev.is_op('('):
            return False
        if head == 'INSERT' and not any(t.is_kw('VALUES', 'SELECT') for t in cur):
            return False
    if word == 'SET' and head == 'UPDATE' and not any(t.is_kw('SET') for t in cur):
        return False
    if word in ('TRAN', 'TRANSACTION', 'THROW'):
        # THROW after a statement without ';' is read as a column alias, as SQL Server
        # reads it.
        return False
    if word == 'DELETE' and prev.is_kw('ON'):
        return False
    if word == 'UPDATE' and prev.is_kw('ON'):
        return False
    if head == 'SET' and len(cur) <= 2:
        return False
    return True


# --- the per-server database --------------------------------------------------------------

_memory_ids = itertools.count(1)
# The identity column of each table with one: its seed and increment, and the value it has
# reached (NULL before the first row, and again after TRUNCATE).
_IDENTITY_COLUMNS = '(tbl TEXT PRIMARY KEY, col TEXT, seed INTEGER, incr INTEGER, cur INTEGER)'


class Database:
    """The SQLite database behind one server: a file, or memory shared by its connections."""

    def __init__(self, path=None):
        if path and path != ':memory:':
            self.uri = 'file:%s' % os.path.abspath(path)
        else:
            self.uri = 'file:lorq_tds_%d_%d?mode=memory&cache=shared' % (os.getpid(),
                                                                       next(_memory_ids))
        self._anchor = self.connect()  # keeps a memory database alive
        self.procedures = {}  # name (lower case) -> Procedure
        self.table_types = {}  # name (lower case) -> (name, [(column, SqlType)])
        self._anchor.execute('CREATE TABLE IF NOT EXISTS __lorq_identity ' + _IDENTITY_COLUMNS)
        if 'cur' not in [r[1] for r in self._anchor.execute(
                'PRAGMA main.table_info(__lorq_identity)').fetchall()]:
            # A database file written before the current value was kept.
            self._anchor.execute('ALTER TABLE __lorq_identity ADD COLUMN cur INTEGER')
        # The catalogue view that clients probe with (for example: IF ... SELECT 1 FROM
        # SYSOBJECTS WHERE 0=1).
        self._anchor.execute(
            "CREATE VIEW IF NOT EXISTS sysobjects AS SELECT name, rowid AS id, "
            "CASE type WHEN 'table' THEN 'U' WHEN 'view' THEN 'V' WHEN 'trigger' THEN 'TR' "
            "ELSE 'K' END AS xtype, CASE type WHEN 'table' THEN 'U' WHEN 'view' THEN 'V' "
            "WHEN 'trigger' THEN 'TR' ELSE 'K' END AS type, 1 AS uid FROM sqlite_master "
            "WHERE name NOT LIKE '\_\_lorq%' ESCAPE '\\'")
        self.lock = threading.Lock()

    def connect(self):
        conn = sqlite3.connect(self.uri, uri=True, isolation_level=None,
                               check_same_thread=False, timeout=5)
        return conn

    def close(self):
        self._anchor.close()


# --- sessions ----------------------------------------------------------------------------

_tran_ids = itertools.count(1)


class _Fetched:
    """A statement's whole result, read while its session had the connection: no SQLite
    statement stays open across the turns of the sessions sharing the connection (an open
    one would make their DROPs fail as locked)."""

    def __init__(self, cur):
        self.description = cur.description
        self.rows = []
        self.error = None
        try:
            for r in cur:
                self.rows.append(r)
        except sqlite3.Error as e:
            self.error = e  # raised once the rows before it have been read
        self.rowcount = cur.rowcount
        self.lastrowid = cur.lastrowid
        self._next = 0

    def __iter__(self):
        while self._next < len(self.rows):
            self._next += 1
            yield self.rows[self._next - 1]
        if self.error is not None:
            raise self.error

    def fetchone(self):
        return next(iter(self), None)

    def fetchall(self):
        return list(self)


class _SerialConnection:
    """The SQLite connection that the MARS sessions of one client connection share. One
    sqlite3 connection must not run on two threads at once, so each call holds the turn."""

    def __init__(self, conn, turn):
        self.raw = conn
        self.turn = turn

    def execute(self, sql, args=()):
        with self.turn:
            return _Fetched(self.raw.execute(sql, args))

    def prepare(self, sql):
        """Has SQLite compile sql and run none of it. Its listing stays unread: the
        cursor closes with its statement reset, which holds no lock then."""
        with self.turn:
            cur = self.raw.cursor()
            try:
                cur.execute('EXPLAIN ' + sql, _AnyValues())
            finally:
                cur.close()

    def create_collation(self, *args):
        self.raw.create_collation(*args)

    def create_function(self, *args):
        self.raw.create_function(*args)

    def close(self):
        with self.turn:
            self.raw.close()


class _SharedState:
    def __init__(self, conn):
        # A session keeps the turn while one of its statements runs and gives it up
        # between statements and rows, and while waiting for another connection's lock.
        self.turn = threading.Condition(threading.RLock())
        self.conn = _SerialConnection(conn, self.turn)
        self.trancount = 0
        self.tran_descriptor = b''
        self.savepoints = []
        self.faults = threading.local()
        # A distributed transaction: the enlist request's token while enlisted; the
        # coordinator's outcome until the session next runs a request; the descriptor of
        # the one that ended until a request names it.
        self.dtc = None
        self.dtc_outcome = None
        self.ended_descriptor = b''
        # An error under XACT_ABORT inside TRY leaves the transaction open but unable to
        # commit (XACT_STATE() -1) until it is rolled back.
        self.doomed = False


class _ReturnNow(Exception):
    def __init__(self, value=None):
        super().__init__()
        self.value = value


class _BatchAbort(Exception):
    pass


class _ScopeAbort(Exception):
    """Ends the procedure running (or the text of sp_executesql); its caller goes on."""


class _Jump(Exception):
    def __init__(self, word):
        super().__init__()
        self.word = word


class _Caught(Exception):
    """An error inside TRY, on its way to the CATCH block."""

    def __init__(self, err):
        super().__init__()
        self.err = err


class _Fatal(Exception):
    """An error of severity 20 or more: the batch and then the connection end."""


class Session:
    """The SQL state of one client connection."""

    def __init__(self, db, server_info, database, spid, share=None):
        self.db = db
        # MARS sessions of one connection share its SQLite connection, and so its
        # transaction, locks and temporary tables; the rest of their state is their own.
        self.owner = share is None
        self.shared = _SharedState(db.connect()) if share is None else share.shared
        if self.owner:
            self.conn.execute('CREATE TEMP TABLE IF NOT EXISTS __lorq_identity '
                              + _IDENTITY_COLUMNS)
            for name, narg, fn in (('lorq_cast', -1, self._udf_cast),
                                   ('lorq_left', 2, _left), ('lorq_right', 2, _right),
                                   ('lorq_nz', 1, self._udf_nz),
                                   ('lorq_check', 4, self._udf_check),
                                   ('lorq_dup', -1, self._udf_dup),
                                   ('lorq_plus', -1, self._udf_plus),
                                   ('lorq_replicate', 2, _replicate),
                                   ('lorq_variant', 2, self._udf_variant),
                                   ('lorq_variant_property', 2, T.variant_property),
                                   ('lorq_object_part', 1, catalog.object_part)):
                self.conn.create_function(name, narg, fn)
            self.conn.create_collation('lorq_variant', T.compare_variants)
        self.info = server_info  # .version_text, .server_name, .databases
        self.database = database
        self.login_database = database
        self.spid = spid
        self.last_identity = None  # @@IDENTITY: the last insert of the session
        self.scope_identity = None  # SCOPE_IDENTITY(): the last insert of this scope
        self.rowcount = 0
        self.last_error = 0
        # @@ERROR that a statement which ends without an error of its own leaves: RAISERROR
        # ... WITH SETERROR, or an EXEC whose procedure was aborted.
        self._seterror = None
        self.nocount = False
        self.xact_abort = False
        self.implicit_transactions = False
        self._try_depths = []  # procedure depth of each TRY block running
        self._caught = []  # the errors of the CATCH blocks running, innermost last
        self._written = {}  # table name -> the name as the statement wrote it
        self.language = 'us_english'
        self.textsize = None
        self.lock_timeout = -1  # milliseconds; -1 waits until attention
        self.isolation = 2  # READ COMMITTED, as the transaction-manager requests number it
        self.cancelled = lambda: False  # set by the connection: attention has come
        self.vars = {}  # '@name' (lower case) -> [SqlType, stored value]
        self._declared = set()
        self.proc_name = ''  # the procedure running, for messages
        self.depth = 0  # procedures running: their statements end with DONEINPROC
        self.bulk_target = None  # (table, options) of the INSERT BULK awaiting its rows
        self.fmtonly = False
        self._call_tables = []  # temporary tables of the running call's table arguments
        self.cursor_runner = None
        self.rpc_flags = 0  # option flags of the RPC call running
        self._tvp_count = 0
        self.identity_insert = None  # the table whose identity values may be given
        self.prepared = {}  # handle -> (declarations, statement text)
        self._emit_columns = None  # types the columns of the select list being translated
        self._next_handle = 1

    conn = property(lambda self: self.shared.conn)
    trancount = property(lambda self: self.shared.trancount,
                         lambda self, v: setattr(self.shared, 'trancount', v))
    tran_descriptor = property(lambda self: self.shared.tran_descriptor,
                               lambda self, v: setattr(self.shared, 'tran_descriptor', v))
    savepoints = property(lambda self: self.shared.savepoints,
                          lambda self, v: setattr(self.shared, 'savepoints', v))
    # The error a SQL function raised inside SQLite, kept for the thread whose statement
    # called it.
    _fault = property(lambda self: getattr(self.shared.faults, 'value', None),
                      lambda self, v: setattr(self.shared.faults, 'value', v))

    def close(self):
        if not self.owner:
            return
        try:
            self.conn.close()
        except sqlite3.Error:
            pass

    def reset(self, keep_transaction=False):
        """What a reset of the connection clears: options, temporary tables and, unless
        kept, the open transaction."""
        if (self.trancount or self.shared.dtc is not None) and not keep_transaction:
            try:
                self.conn.execute('ROLLBACK')
            except sqlite3.Error:
                pass
            self.trancount = 0
            self.tran_descriptor = b''
            self.savepoints = []
            self.shared.dtc = None
            self.shared.doomed = False
        for (name,) in self.conn.execute(
                "SELECT name FROM temp.sqlite_master WHERE type = 'table' AND name LIKE '#%'"
        ).fetchall():
            self.conn.execute('DROP TABLE temp."%s"' % name.replace('"', '""'))
        self.conn.execute('DELETE FROM temp.__lorq_identity')
        self.database = self.login_database
        self.nocount = False
        self.xact_abort = False
        self.implicit_transactions = False
        self.language = 'us_english'
        self.textsize = None
        self.lock_timeout = -1
        self.last_identity = None
        self.scope_identity = None
        self.rowcount = 0
        self.last_error = 0

    # Runs one batch; yields events. A compile error rejects the whole batch before anything
    # runs; a run-time error ends its statement, or the whole batch for the errors that do so.
    def run_batch(self, text):
        self.vars = {}
        try:
            tokens = tokenize(text)
            if _is_create_procedure(tokens):
                yield from self._create_procedure(tokens)
                return
            if len(tokens) > 2 and tokens[0].is_kw('CREATE') and tokens[1].is_kw('VIEW'):
                # The whole batch is the view, as with a procedure.
                yield from self._plan_create_view(tokens)()
                return
            nodes = parse_batch(tokens)
            self._declared = _declared_in(nodes, set())
            self._compile(nodes)
        except (SqlError, sqlite3.Error) as e:
            # (SQLite fails here on what CREATE PROCEDURE evaluates, a default value.)
            e = self._error_of(e)
            self.last_error = e.number
            yield Message(e.number, e.text, e.cls, e.state, e.line or 1)
            yield Done(0, None)
            return
        if not nodes:
            yield Done(0, None)
            return
        last = None
        aborted = False
        try:
            for ev in self.run_nodes(nodes):
                if isinstance(ev, Done):
                    last = ev
                yield ev
        except _ReturnNow:
            pass
        except _BatchAbort:
            aborted = True
        except _Fatal:
            done = Done(0, None)
            done.error = True
            yield done
            yield Disconnect()
            return
        except _Jump as j:
            yield Message(135, 'Cannot use a %s statement outside the scope of a WHILE '
                          'statement.' % j.word, 15, 1, 1)
            last = Done(0, None)
            yield last
        ended = list(self._end_of_request())
        yield from ended
        # The answer to a batch ends with a DONE of its own, also when a procedure's
        # statement was the last to run or ended the batch.
        if ended or (last is not None and last.kind != 'done'):
            done = Done(last.cmd if last is not None and not aborted else 0, None)
            done.error = aborted or bool(ended)
            yield done

    def _end_of_request(self):
        """A transaction that cannot commit is rolled back when the request ends."""
        if self.shared.doomed and self.trancount:
            yield Message(3998, 'Uncommittable transaction is detected at the end of the '
                          'batch. The transaction is rolled back.', 16, 1, 1)
            yield from self._tx_rollback()
        self.shared.doomed = False

    def run_rpc(self, call):
        """One call of an RPC request; ends with its DONEPROC."""
        args = []
        for p in call.params:
            a = Arg(p.ordinal, p.name, _rpc_storage(p.value), p.type, p.output, p.default,
                    p.tvp)
            a.python = p.value
            a.rpc = True
            args.append(a)
        self.vars = {}
        self._declared = set()
        self.rpc_flags = call.flags
        try:
            yield from self.call(call.proc, args, rpc=True)
        except (SqlError, sqlite3.Error) as e:
            err = self._error_of(e)
            self.last_error = err.number
            yield Message(err.number, err.text, err.cls, err.state,
                          1 if err.line is None else err.line, err.proc or self.proc_name)
            yield Done(CMD_EXECUTE, None, 'proc')
        except (_BatchAbort, _ReturnNow, _ScopeAbort):
            yield Done(CMD_EXECUTE, None, 'proc')
        except _Fatal:
            done = Done(CMD_EXECUTE, None, 'proc')
            done.error = True
            yield done
            yield Disconnect()
            return
        ended = list(self._end_of_request())
        if ended:
            yield from ended
            done = Done(CMD_EXECUTE, None, 'proc')
            done.error = True
            yield done

    def run_nodes(self, nodes):
        for node in nodes:
            yield from self._run_node(node)

    def _run_node(self, node):
        if isinstance(node, Stmt):
            yield from self._run_statement(node)
        elif isinstance(node, Block):
            yield from self.run_nodes(node.body)
        elif isinstance(node, If):
            ok = yield from self._guarded(node.line, lambda: self._truth(node.cond))
            if ok:
                yield from self._run_node(node.then)
            elif node.other is not None:
                yield from self._run_node(node.other)
        elif isinstance(node, While):
            while True:
                yield Wait(0)  # where attention stops an endless loop
                ok = yield from self._guarded(node.line, lambda: self._truth(node.cond))
                if not ok:
                    break
                try:
                    yield from self._run_node(node.body)
                except _Jump as j:
                    if j.word == 'BREAK':
                        break
        elif isinstance(node, Jump):
            raise _Jump(node.word)
        elif isinstance(node, Try):
            self._try_depths.append(self.depth)
            try:
                yield from self.run_nodes(node.body)
                caught = None
            except _Caught as c:
                caught = c.err
            finally:
                self._try_depths.pop()
            if caught is not None:
                self._caught.append(caught)
                self.last_error = caught.number
                try:
                    yield from self.run_nodes(node.handler)
                finally:
                    self._caught.pop()
        elif isinstance(node, Return):
            value = None
            if node.expr:
                value = yield from self._guarded(node.line, lambda: self._scalar(node.expr))
            raise _ReturnNow(value)

    def _guarded(self, line, fn):
        """fn's value; an error becomes the error events (None then)."""
        try:
            self._fault = None
            return fn()
        except (SqlError, sqlite3.Error) as e:
            yield from self._error_events(self._error_of(e), line, 0)
            return None

    def _run_statement(self, stmt):
        cmd = CMD.get(stmt.toks[0].up, 0)
        if self.fmtonly and stmt.toks[0].up not in ('SELECT', 'SET', 'DECLARE', 'EXEC',
                                                     'EXECUTE'):
            return  # only the shapes of results are asked for
        try:
            self._fault = None
            self._seterror = None
            self._written = {}
            if self.implicit_transactions and self.trancount == 0 and not self.fmtonly and \
                    self.shared.dtc is None and _opens_implicit(stmt.toks):
                yield from self._tx_begin()
            # Planned again now: the translation reads session values (@@TRANCOUNT,
            # SCOPE_IDENTITY()) that earlier statements of the batch change.
            for ev in self._plan(stmt.toks)():
                if isinstance(ev, Done):
                    ev.counted = not self.nocount
                    if self.depth and ev.kind == 'done':
                        ev.kind = 'inproc'
                elif isinstance(ev, Message) and ev.line == 1:
                    ev.line = stmt.line
                yield ev
            self.last_error = self._seterror or 0
        except (SqlError, sqlite3.Error) as e:
            yield from self._error_events(self._error_of(e), stmt.line, cmd)

    def _error_events(self, err, line, cmd):
        self.last_error = err.number
        line = line if err.line is None else err.line
        proc = err.proc or self.proc_name
        kind = 'inproc' if self.depth else 'done'
        # XACT_ABORT: a run-time error (RAISERROR's excepted) ends the batch and rolls back
        # the transaction; inside TRY the transaction only becomes uncommittable.
        xact_abort = self.xact_abort and not err.raised
        if self._catchable(err):
            err.line = line
            err.proc = proc
            if xact_abort and self.trancount:
                self.shared.doomed = True
            # The failed statement still ends with its DONE; its error goes to CATCH.
            yield Done(cmd, err.count, kind)
            raise _Caught(err)
        yield Message(err.number, err.text, err.cls, err.state, line, proc)
        if xact_abort:
            if self.trancount and self.shared.dtc is None:
                yield from self._tx_rollback()
        elif err.number in STATEMENT_ENDED_NOTE and cmd in (CMD['INSERT'], CMD['UPDATE'],
                                                            CMD['DELETE']):
            yield Message(3621, 'The statement has been terminated.', 0, 0, line,
                          self.proc_name)
        yield Done(cmd, err.count, kind)
        if err.number in SCOPE_ABORTING and self.depth and not (err.abort or xact_abort):
            raise _ScopeAbort()
        if err.number in BATCH_ABORTING or err.abort or xact_abort:
            raise _BatchAbort()

    def _catchable(self, err):
        """Whether a TRY block takes the error: one of severity 11 to 19, and not a name
        that failed to resolve in the TRY block's own scope."""
        if not self._try_depths or not 10 < err.cls < 20:
            return False
        return not (err.number in (207, 208) and self._try_depths[-1] == self.depth)

    def _error_of(self, e):
        fault, self._fault = self._fault, None
        if fault is not None:
            return fault
        if isinstance(e, SqlError):
            return e
        return translate_sqlite_error(e, self._written)

    # --- execution helpers ---------------------------------------------------------------
    def _params(self):
        return {_param_name(k): v[1] for k, v in self.vars.items()}

    def execute(self, sql, args=None):
        """Runs SQLite text; a lock held by another session is waited for, as SQL Server
        waits, until the lock time-out or attention."""
        args = self._params() if args is None else args
        start = time.monotonic()
        turn = self.shared.turn
        with turn:
            while True:
                try:
                    return self.conn.execute(sql, args)
                except sqlite3.OperationalError as e:
                    if 'locked' not in str(e) or self._fault is not None:
                        raise
                if self.lock_timeout >= 0 and \
                        (time.monotonic() - start) * 1000 >= self.lock_timeout:
                    raise SqlError(1222, 'Lock request time out period exceeded.')
                if self.cancelled():
                    raise Cancelled()
                # Lets the connection's other sessions run meanwhile.
                turn.wait(0.005)

    def _scalar(self, expr_toks):
        """The stored value of one expression."""
        row = self.execute('SELECT ' + self._emit(expr_toks)).fetchone()
        return row[0] if row else None

    def _truth(self, cond):
        row = self.execute('SELECT CASE WHEN %s THEN 1 ELSE 0 END' % self._emit(cond)).fetchone()
        return bool(row and row[0])

    def assign(self, name, value, source=None):
        """Stores value (as SQLite holds it) of an expression of type source (None when not
        known) in a variable, converted to the variable's type."""
        entry = self.vars.get(name.lower())
        if entry is None:
            raise SqlError(137, 'Must declare the scalar variable "%s".' % name, cls=15)
        if entry[0].name == 'sql_variant':
            entry[1] = _into_variant(source, value)
            return
        try:
            entry[1] = coerce(entry[0], value)
        except SqlError as e:
            if e.number == 245 and X.is_text(source):
                e.text = _name_source(e.text, source.name)
            raise

    # SQL functions that SQLite calls back. An error cannot cross SQLite with its number, so
    # it is kept here and found again when the statement fails.
    def _fail(self, number, text, cls=16, state=1):
        self._fault = SqlError(number, text, cls=cls, state=state)
        raise ValueError(text)

    def _udf_cast(self, value, decl, from_text=0, style=None):
        """from_text is the type name of a text operand, 0 for any other."""
        try:
            if style is not None and not from_text:
                value = T.date_text_in_style(value, style)
            return T.coerce(_decl_type(decl), value, text_source=bool(from_text))
        except T.ValueFault as f:
            self._fail(f.number, _name_source(f.text, from_text) if f.number == 245 else f.text)

    def _udf_variant(self, value, decl):
        try:
            return T.to_variant(_decl_type(decl) if decl else None, value)
        except T.ValueFault as f:
            self._fail(f.number, f.text)

    def _udf_plus(self, a, b, a_type=None, b_type=None):
        try:
            return lorq_plus(a, b)
        except T.ValueFault as f:
            if f.number == 245:
                # The message names the type of the side that is not a number.
                source = a_type if isinstance(a, str) and not _numeric_text(a) else b_type
                self._fail(245, _name_source(f.text, source))
            self._fail(f.number, f.text)

    def _udf_nz(self, value):
        if value is not None and not isinstance(value, (bytes, str)) and value == 0:
            self._fail(8134, 'Divide by zero error encountered.')
        return value

    def _udf_check(self, table, column, decl, value):
        t = _decl_type(decl)
        try:
            stored = T.coerce(t, value, silent_truncation=False)
        except T.Truncated as f:
            if self.info.version_tuple[0] >= 15:
                self._fail(2628, "String or binary data would be truncated in table '%s.dbo.%s',"
                           " column '%s'. Truncated value: '%s'." % (
                               self.database, table, column, f.kept))
            self._fail(8152, 'String or binary data would be truncated.')
        except T.ValueFault as f:
            self._fail(f.number, f.text)
        return 0 if stored is None else 1

    def _udf_dup(self, kind, name, table, *values):
        shown = ', '.join('<NULL>' if v is None else str(T.untag_variant(v)[1])
                          if T.is_tagged(v) else str(v) for v in values)
        what = 'PRIMARY KEY' if kind == 'PK' else 'UNIQUE KEY'
        self._fail(2627, "Violation of %s constraint '%s'. Cannot insert duplicate key in "
                   "object 'dbo.%s'. The duplicate key value is (%s)." % (what, name, table, shown),
                   cls=14)

    # --- planning: each statement becomes a callable producing events -----------------
    def _compile(self, nodes):
        """Plans every statement of a batch, and has SQLite parse what each will run,
        before any of them runs: an error SQL Server finds when it compiles the batch,
        wherever it is, stops the whole batch."""
        for node in walk_nodes(nodes):
            try:
                if isinstance(node, Stmt):
                    texts = getattr(self._plan(node.toks), 'texts', ())
                else:
                    texts = self._control_texts(node)
                for text in texts:
                    self._parse(text)
            except SqlError as e:
                e.line = e.line or node.line
                raise

    def _control_texts(self, node):
        """What an IF or WHILE condition or a RETURN value runs as; their other errors are
        found when they run."""
        try:
            if isinstance(node, (If, While)):
                return ['SELECT CASE WHEN %s THEN 1 ELSE 0 END' % self._emit(node.cond)]
            if isinstance(node, Return) and node.expr:
                return ['SELECT ' + self._emit(node.expr)]
        except SqlError:
            pass
        return []

    def _parse(self, sql):
        """Raises SQL Server's compile error where SQLite cannot prepare translated text
        for a reason SQL Server finds as it compiles (syntax, an unknown function); the
        rest (a table that an earlier statement makes, a value) fails when it runs."""
        try:
            self.conn.prepare(sql)
        except sqlite3.Error as e:
            if _COMPILE_ERRORS.match(str(e)):
                raise translate_sqlite_error(e)

    def _plan(self, toks):
        head = toks[0].up if toks[0].kind == 'ident' else None
        handler = {
            'SELECT': self._plan_select, 'INSERT': self._plan_dml, 'UPDATE': self._plan_dml,
            'DELETE': self._plan_dml, 'CREATE': self._plan_create, 'DROP': self._plan_drop,
            'SET': self._plan_set, 'USE': self._plan_use, 'BEGIN': self._plan_begin,
            'COMMIT': self._plan_commit, 'ROLLBACK': self._plan_rollback,
            'SAVE': self._plan_save, 'PRINT': self._plan_print,
            'RAISERROR': self._plan_raiserror, 'WAITFOR': self._plan_waitfor,
            'TRUNCATE': self._plan_truncate, 'DECLARE': self._plan_declare,
            'EXEC': self._plan_exec, 'EXECUTE': self._plan_exec, 'THROW': self._plan_throw,
        }.get(head)
        if handler is None:
            raise SqlError(102, "Incorrect syntax near '%s'." % toks[0].text, cls=15)
        return handler(toks)

    # SELECT
    def _plan_select(self, toks):
        if len(toks) > 2 and toks[1].kind == 'var' and toks[2].is_op('='):
            return self._plan_select_assign(toks)
        sql, meta, limit_first = self._translate_select(toks)
        order_by = _order_by_items(toks)

        def run():
            cur = self.execute(sql)
            decls = self._probe_types(sql)
            if isinstance(meta, _LateTypes):
                meta.resolve(self)
            cols = []
            first_rows = None
            casts = []
            for i, d in enumerate(cur.description or ()):
                name = d[0]
                forced = None
                if name.startswith('__c') and name[3:].isdigit():
                    name, forced, cast = meta[int(name[3:])]
                    if cast:
                        casts.append((i,) + cast)
                t = forced or T.type_from_storage_decl(decls[i] if i < len(decls) else '')
                cols.append([name, t])
            for c, t in zip(cols, self._set_types(toks, [c[1] for c in cols])):
                c[1] = t
            if any(c[1] is None for c in cols):
                first_rows = cur.fetchall()
                for i, c in enumerate(cols):
                    if c[1] is None:
                        c[1] = _infer_type([r[i] for r in first_rows])
            types = [c[1] for c in cols]
            count = [0]
            failed = []

            def rows():
                if self.fmtonly:
                    return
                try:
                    for r in (cur if first_rows is None else first_rows):
                        if casts:
                            r = list(r)
                            for i, text, base, style in casts:
                                if types[i].name == 'sql_variant':
                                    r[i] = _variant(base, r[i])
                                else:
                                    if style is not None:
                                        r[i] = T.date_text_in_style(r[i], style)
                                    r[i] = _cast_value(types[i], r[i], text, base)
                        values = tuple(_to_python_checked(t, v) for t, v in zip(types, r))
                        count[0] += 1  # rows sent: one that fails to convert is not
                        yield values
                except (SqlError, sqlite3.Error) as e:
                    # Ends the rows; the statement then fails with it.
                    failed.append(e)
            result = ResultSet([(c[0], c[1]) for c in cols], rows())
            result.order = _order_ordinals(order_by, [c[0] for c in cols])
            yield result
            self.rowcount = count[0]
            if failed:
                err = self._error_of(failed[0])
                err.count = count[0]  # the DONE after the error counts the rows sent
                raise err
            yield Done(CMD['SELECT'], count[0])
        return _runs(run, sql)

    def _plan_select_assign(self, toks):
        """SELECT @a = expr, @b = expr [FROM ...]: each row found assigns; no rows go out."""
        end = len(toks)
        depth = 0
        for k in range(1, len(toks)):
            t = toks[k]
            if t.is_op('('):
                depth += 1
            elif t.is_op(')'):
                depth -= 1
            elif depth == 0 and t.is_kw('FROM', 'WHERE', 'GROUP', 'ORDER', 'HAVING'):
                end = k
                break
        targets = []
        exprs = []
        sources = []
        for item in _split_commas(toks[1:end]):
            if len(item) < 3 or item[0].kind != 'var' or not item[1].is_op('='):
                raise SqlError(141, 'A SELECT statement that assigns a value to a variable must '
                               'not be combined with data-retrieval operations.', cls=15)
            targets.append(item[0].value)
            exprs.append(self._emit(item[2:]))
            sources.append(self._expr_type(item[2:]))
        sql = 'SELECT ' + ', '.join(exprs) + (' ' + self._emit(toks[end:]) if end < len(toks)
                                              else '')

        def run():
            count = 0
            for row in self.execute(sql):
                for name, value, source in zip(targets, row, sources):
                    self.assign(name, value, source)
                count += 1
            self.rowcount = count
            yield Done(CMD['SELECT'], count)
        return _runs(run, sql)

    def _plan_insert_bulk(self, toks):
        """INSERT BULK table (columns) [WITH (options)]: the BULK message that follows
        brings the rows."""
        k = 2
        if k >= len(toks) or not toks[k].is_name:
            raise _syntax(toks[-1])
        table = self._table_name(toks, k)
        options = set()
        at = _last_top_level_kw(toks, 'WITH')
        if at > 0 and at + 1 < len(toks) and toks[at + 1].is_op('('):
            for part in _split_commas(toks[at + 2:_match_paren(toks, at + 1)]):
                options.add(part[0].value.upper())

        def run():
            if self._table_columns(table) is None:
                raise SqlError(208, "Invalid object name '%s'." % table)
            self.bulk_target = (table, options)
            yield Done(0)
        return run

    def _table_columns(self, table):
        """[(name, SqlType)] of a table, None when there is none."""
        schema = 'temp' if table.startswith('#') else 'main'
        rows = self.conn.execute('PRAGMA %s.table_info("%s")' % (
            schema, table.replace('"', '""'))).fetchall()
        if not rows:
            return None
        return [(r[1], T.type_from_storage_decl(r[2]) or T.SqlType('sql_variant'))
                for r in rows]

    def run_bulk(self, columns, rows):
        """The rows of a BULK message into the table of the INSERT BULK before it."""
        from . import rpc as R
        target, self.bulk_target = self.bulk_target, None
        try:
            if target is None:
                raise SqlError(4804, 'While reading current row from host, a premature '
                               'end-of-message was encountered--an incoming data stream was '
                               'interrupted when the server expected to see more data.')
            table, options = target
            known = {n.lower(): (n, t) for n, t in self._table_columns(table) or []}
            names = []
            for c in columns:
                if c.name.lower() not in known:
                    raise SqlError(207, "Invalid column name '%s'." % c.name)
                names.append(known[c.name.lower()][0])
            identity = self._identity_of(table)
            keep_identity = 'KEEP_IDENTITY' in options or self.identity_insert == table.lower()
            keep_nulls = 'KEEP_NULLS' in options
            q = table.replace('"', '""')
            self.conn.execute('SAVEPOINT lorq_bulk')
            if 'CHECK_CONSTRAINTS' not in options:
                self.conn.execute('PRAGMA ignore_check_constraints = 1')
            try:
                for row in rows:
                    pairs = [(n, _into_variant(c.type, R.to_storage(v))
                              if known[n.lower()][1].name == 'sql_variant' else R.to_storage(v))
                             for n, c, v in zip(names, columns, row)
                             if not (n == identity and not keep_identity) and
                             (keep_nulls or v is not None)]
                    if pairs:
                        self.execute('INSERT INTO "%s" (%s) VALUES (%s)' % (
                            q, ', '.join('"%s"' % n.replace('"', '""') for n, _ in pairs),
                            ', '.join('?' * len(pairs))), [v for _, v in pairs])
                    else:
                        self.execute('INSERT INTO "%s" DEFAULT VALUES' % q)
            except BaseException:
                self.conn.execute('ROLLBACK TO lorq_bulk')
                raise
            finally:
                self.conn.execute('PRAGMA ignore_check_constraints = 0')
                self.conn.execute('RELEASE lorq_bulk')
            self.rowcount = len(rows)
            yield Done(0, len(rows))
        except (SqlError, sqlite3.Error) as e:
            err = self._error_of(e)
            self.last_error = err.number
            yield Message(err.number, err.text, err.cls, err.state, 1)
            yield Done(0, None)

    def _plan_declare(self, toks):
        items = []
        for part in _split_commas(toks[1:]):
            if part[0].kind != 'var' or len(part) < 2:
                raise _syntax(part[0])
            k = 1
            if part[k].is_kw('AS'):
                k += 1
            eq = next((j for j in range(k, len(part)) if part[j].is_op('=')), len(part))
            if eq < len(part) and eq + 1 == len(part):
                raise _syntax(part[eq])
            if k < len(part) and part[k].is_kw('TABLE', 'CURSOR'):
                raise _syntax(part[k])
            t = _parse_type_tokens(part[k:eq])
            items.append((part[0].value, t, self._emit(part[eq + 1:]) if eq < len(part)
                          else None, self._expr_type(part[eq + 1:])))

        def run():
            for name, t, expr, source in items:
                if name.lower() in self.vars:
                    raise SqlError(134, "The variable name '%s' has already been declared. "
                                   "Variable names must be unique within a query batch or "
                                   "stored procedure." % name, cls=15)
                self.vars[name.lower()] = [t, None]
                if expr is not None:
                    self.assign(name, self.execute('SELECT ' + expr).fetchone()[0], source)
            return
            yield
        return _runs(run, *('SELECT ' + item[2] for item in items if item[2] is not None))

    # --- procedures ----------------------------------------------------------------------
    def _create_procedure(self, tokens):
        """CREATE [OR ALTER] PROC[EDURE] name [(] @p type [= default] [OUTPUT], ... [)]
        AS body: the whole batch."""
        k = 1
        replace = False
        if tokens[0].is_kw('ALTER') or tokens[1].is_kw('OR'):
            replace = True
            k = 3 if tokens[1].is_kw('OR') else 1
        k += 1
        if k >= len(tokens) or not tokens[k].is_name:
            raise _syntax(tokens[min(k, len(tokens) - 1)])
        while k + 2 < len(tokens) and tokens[k + 1].is_op('.'):
            k += 2
        name = tokens[k].value
        k += 1
        if k + 1 < len(tokens) and tokens[k].is_op(';') and tokens[k + 1].kind == 'num':
            if int(tokens[k + 1].value) != 1:
                name = '%s;%d' % (name, int(tokens[k + 1].value))
            k += 2
        as_at = next((j for j in range(k, len(tokens)) if tokens[j].is_kw('AS')), None)
        if as_at is None or as_at + 1 >= len(tokens):
            raise SqlError(102, "Incorrect syntax near '%s'." % tokens[-1].text, cls=15,
                           line=tokens[-1].line)
        head = tokens[k:as_at]
        if head and head[0].is_op('(') and head[-1].is_op(')'):
            head = head[1:-1]
        params = []
        for part in (_split_commas(head) if head else []):
            if part[0].kind != 'var' or len(part) < 2:
                raise _syntax(part[0])
            output = False
            while part[-1].is_kw('OUTPUT', 'OUT', 'READONLY', 'VARYING'):
                output = output or part[-1].is_kw('OUTPUT', 'OUT')
                part = part[:-1]
            eq = next((j for j in range(1, len(part)) if part[j].is_op('=')), len(part))
            t = self._param_type([x for x in part[1:eq] if not x.is_kw('AS')])
            default = _NO_DEFAULT
            if eq < len(part):
                default = coerce(t, self._scalar(part[eq + 1:]))
            params.append((part[0].value, t, default, output))
        body = tokens[as_at + 1:]
        nodes = parse_batch(body)
        declared = _declared_in(nodes, {p[0].lower() for p in params})
        saved = self._declared, self.vars
        self._declared = declared
        # The parameters as variables, a table parameter naming a table that is not there.
        self.vars = {p[0].lower(): [p[1], p[0]] for p in params}
        try:
            self._compile(nodes)
        finally:
            self._declared, self.vars = saved
        with self.db.lock:
            if name.lower() in self.db.procedures and not replace:
                raise SqlError(2714, "There is already an object named '%s' in the database."
                               % name)
            self.db.procedures[name.lower()] = Procedure(name, params, nodes, declared)
        if not replace:
            catalog.note_created(self.db, 'P', name.split(';')[0])
        yield Done(CMD['CREATE'])

    def _plan_exec(self, toks):
        """EXEC [@status =] name [arg, ...] where an argument is [@param =] value [OUTPUT]
        or DEFAULT."""
        k = 1
        status_var = None
        if k + 1 < len(toks) and toks[k].kind == 'var' and toks[k + 1].is_op('='):
            status_var = toks[k].value
            k += 2
        if k >= len(toks) or not toks[k].is_name:
            raise _syntax(toks[min(k, len(toks) - 1)])
        while k + 2 < len(toks) and toks[k + 1].is_op('.'):
            k += 2
        name = toks[k].value
        if k + 2 < len(toks) and toks[k + 1].is_op(';') and toks[k + 2].kind == 'num':
            name = '%s;%s' % (name, toks[k + 2].value)
            k += 2
        args = []
        for part in (_split_commas(toks[k + 1:]) if k + 1 < len(toks) else []):
            pname = ''
            if len(part) > 2 and part[0].kind == 'var' and part[1].is_op('='):
                pname, part = part[0].value, part[2:]
            output = False
            if part[-1].is_kw('OUTPUT', 'OUT'):
                output = True
                part = part[:-1]
                if len(part) != 1 or part[0].kind != 'var':
                    raise _syntax(part[-1])
            default = len(part) == 1 and part[0].is_kw('DEFAULT')
            args.append((pname, None if default else self._emit(part),
                         part[0].value if output else None, default,
                         None if default else self._expr_type(part)))

        def run():
            call_args = []
            for i, (pname, expr, target, default, source) in enumerate(args):
                value = None if default else self.execute('SELECT ' + expr).fetchone()[0]
                t = self.vars[target.lower()][0] if target and target.lower() in self.vars \
                    else None
                call_args.append(Arg(i, pname, value, t, output=target is not None,
                                     default=default))
                call_args[-1].source = source
            status = [0]
            for ev in self.call(name, call_args, rpc=False, status=status):
                yield ev
            for (pname, expr, target, default, _), arg in zip(args, call_args):
                if target is not None:
                    self.assign(target, arg.value)
            if status_var is not None:
                self.assign(status_var, status[0])
        return _runs(run, *('SELECT ' + a[1] for a in args if a[1] is not None))

    def call(self, name, args, rpc, status=None):
        """Runs a procedure; yields its events and, at the end, its RETURNSTATUS, the
        RETURNVALUE of each output argument (by RPC) and its DONEPROC. Output arguments
        get their values in arg.value."""
        short = _object_name(name)
        builtin = _BUILTINS.get(short)
        proc = None
        if builtin is None:
            with self.db.lock:
                proc = self.db.procedures.get(short)
            if proc is None:
                raise SqlError(2812, "Could not find stored procedure '%s'." % name)
        saved = (self.vars, self._declared, self.proc_name, self._call_tables)
        # SET options a procedure or a dynamic batch changes are the caller's again once
        # it returns.
        options = self._set_options() if proc is not None or short == 'sp_executesql' \
            else None
        # A procedure run by EXEC is a scope of its own: its inserts leave the caller's
        # SCOPE_IDENTITY() as it was (and @@IDENTITY not).
        scope_identity = self.scope_identity
        self._call_tables = []
        self.depth += 1
        self.proc_name = short if proc is None else proc.name
        returned = 0
        outputs = []
        aborted = False
        try:
            if builtin is not None:
                returned, outputs = yield from self._shapes_only(builtin(self, args, rpc))
            else:
                returned, outputs = yield from self._run_procedure(proc, args)
        except _ScopeAbort:
            aborted = True
        finally:
            self._drop_tables(self._call_tables)
            self.vars, self._declared, self.proc_name, self._call_tables = saved
            if options is not None:
                self._set_options(options)
            self.depth -= 1
            if not rpc:
                self.scope_identity = scope_identity
        if aborted:
            # An aborted procedure returns no status and no output values; @@ERROR keeps
            # its error after the EXEC.
            self._seterror = self.last_error
            done = Done(CMD_EXECUTE, None, 'proc')
            done.error = True
            yield done
            return
        if status is not None:
            status[0] = returned
        yield ReturnStatus(returned)
        if rpc:
            for ev in outputs:
                yield ev
        yield Done(CMD_EXECUTE, None, 'proc')

    # The session's SET options that a SET statement changes, but not the language, which
    # the client learns of by ENVCHANGE.
    _OPTIONS = ('nocount', 'xact_abort', 'implicit_transactions', 'textsize', 'lock_timeout',
                'isolation', 'fmtonly', 'identity_insert')

    def _set_options(self, values=None):
        """The SET options' values; with values, sets them."""
        if values is None:
            return tuple(getattr(self, name) for name in self._OPTIONS)
        for name, value in zip(self._OPTIONS, values):
            setattr(self, name, value)

    def _shapes_only(self, events):
        """A built-in procedure's events; under FMTONLY its results lose their rows, as
        every result does there. Answers what the procedure returns."""
        while True:
            try:
                ev = next(events)
            except StopIteration as stop:
                return stop.value
            if self.fmtonly and isinstance(ev, ResultSet):
                ev.rows = iter(())
            elif self.fmtonly and isinstance(ev, Done) and ev.count:
                ev.count = 0
            yield ev

    def _bind(self, proc_name, params, args, declared_text=None):
        """Variables for params from args; answers [(arg, param name, type)] of the
        output arguments."""
        values = {}
        positional = [a for a in args if not a.name]
        named = [a for a in args if a.name]
        if len(positional) > len(params):
            raise _call_error(8144, 'Procedure or function %s has too many arguments '
                              'specified.' % proc_name, 2, proc_name)
        for p, a in zip(params, positional):
            values[p[0].lower()] = a
        by_name = {p[0].lower(): p for p in params}
        for a in named:
            if a.name.lower() not in by_name:
                raise SqlError(8145, '%s is not a parameter for procedure %s.'
                               % (a.name, proc_name))
            values[a.name.lower()] = a
        self.vars = {}
        outputs = []
        for pname, t, default, output in params:
            a = values.get(pname.lower())
            if t.name == 'table':
                # Read-only tables: an argument left out is an empty table.
                table = self._bind_table(t, a)
                self._call_tables.append(table)
                self.vars[pname.lower()] = [t, table]
                continue
            if a is None or a.default:
                if default is _NO_DEFAULT:
                    if declared_text is not None:
                        raise SqlError(8178, "The parameterized query '%s' expects the "
                                       "parameter '%s', which was not supplied."
                                       % (declared_text, pname))
                    raise _call_error(201, "Procedure or function '%s' expects parameter "
                                      "'%s', which was not supplied." % (proc_name, pname), 4,
                                      proc_name)
                value = default
            elif t.name == 'sql_variant':
                value = _into_variant(a.type or a.source, a.value)
            else:
                try:
                    value = coerce(t, a.value)
                except SqlError as e:
                    sent = a.type if a.rpc else a.source
                    if e.number != 245 or sent is None:
                        raise
                    # An argument that does not convert to its parameter's type.
                    raise SqlError(8114, 'Error converting data type %s to %s.'
                                   % (sent.name, t.name))
            self.vars[pname.lower()] = [t, value]
            if a is not None and a.output and output:
                outputs.append((a, pname, t))
        return outputs

    def _run_procedure(self, proc, args):
        outputs = self._bind(proc.name, proc.params, args)
        self._declared = proc.declared
        returned = 0
        try:
            yield from self.run_nodes(proc.nodes)
        except _ReturnNow as r:
            returned = 0 if r.value is None else int(r.value)
        except _Jump as j:
            raise SqlError(135, 'Cannot use a %s statement outside the scope of a WHILE '
                           'statement.' % j.word, cls=15)
        return returned, self._output_events(outputs)

    def _output_events(self, outputs):
        events = []
        for a, pname, t in outputs:
            value = self.vars[pname.lower()][1]
            a.value = value
            events.append(ReturnValue(a.ordinal, pname, t.with_flags(),
                                      _to_python_checked(t, value)))
        return events

    def run_text_with_params(self, text, decls, args, declared_text):
        """sp_executesql's work: text run as a batch of its own with the declared
        parameters bound."""
        outputs = self._bind('sp_executesql', decls, args, declared_text)
        tokens = tokenize(text)
        nodes = parse_batch(tokens)
        self._declared = _declared_in(nodes, {d[0].lower() for d in decls})
        self._compile(nodes)
        try:
            yield from self.run_nodes(nodes)
        except _ReturnNow:
            pass
        except _Jump as j:
            raise SqlError(135, 'Cannot use a %s statement outside the scope of a WHILE '
                           'statement.' % j.word, cls=15)
        return self._output_events(outputs)

    def describe(self, text, decls):
        """The metadata of text's result sets (each with no rows and a DONEINPROC), its
        parameters taken as NULL."""
        saved = (self.vars, self._declared, self.fmtonly)
        self.vars = {d[0].lower(): [d[1], None] for d in decls}
        self._declared = set(self.vars)
        self.fmtonly = True
        try:
            for ev in self.run_nodes(parse_batch(tokenize(text))):
                if isinstance(ev, ResultSet):
                    yield ev
                    yield Done(CMD['SELECT'], None, 'inproc')
                elif isinstance(ev, Message):
                    yield ev
        except _ReturnNow:
            pass
        finally:
            self.vars, self._declared, self.fmtonly = saved

    def parse_declarations(self, text):
        """The parameters that sp_executesql and sp_prepare declare: '@a int, @b
        nvarchar(10) OUTPUT'."""
        if not text or not text.strip():
            return []
        out = []
        for part in _split_commas(tokenize(text)):
            if part[0].kind != 'var' or len(part) < 2:
                raise _syntax(part[0])
            output = False
            while part[-1].is_kw('OUTPUT', 'OUT', 'READONLY'):
                output = output or part[-1].is_kw('OUTPUT', 'OUT')
                part = part[:-1]
            t = self._param_type([x for x in part[1:] if not x.is_kw('AS')])
            out.append((part[0].value, t, _NO_DEFAULT, output))
        return out

    def _set_types(self, toks, types):
        """The types of a query's columns (types: its first query's, None where not
        known), each made the type of the same column of every query that a UNION, EXCEPT
        or INTERSECT adds and that ranks higher, and as long as the longest, so that no
        value is cut; where a query's column type is not known, the first's stays."""
        for query in _set_operands(toks):
            sql, meta, _ = self._translate_select(query)
            if isinstance(meta, _LateTypes):
                meta.resolve(self)
            others = []
            for name, decl in self._probe_columns(sql):
                forced = meta[int(name[3:])][1] if name.startswith('__c') and \
                    name[3:].isdigit() else None
                others.append(forced or T.type_from_storage_decl(decl))
            if len(others) != len(types):
                continue  # SQLite refuses the statement with the count's error
            merged = []
            for t, other in zip(types, others):
                common = X.common([t, other]) if t is not None and other is not None \
                    else None
                if common is None:
                    merged.append(t)
                    continue
                common = common.with_flags(t.nullable or other.nullable, t.identity)
                if X.is_text(common) and common.name == t.name:
                    common.collation = t.collation
                merged.append(common)
            types = merged
        return types

    def _probe_types(self, sql):
        return [decl for _, decl in self._probe_columns(sql)]

    def _probe_columns(self, sql):
        """(name, declared type) of each column of a query's result."""
        # A temporary view reports the declared type of every column that is a plain column
        # reference, which is where the SQL Server types are kept.
        name = '__lorq_probe_%d' % self.spid
        try:
            with self.shared.turn:  # the view's name is the connection's, not the session's
                self.conn.execute('DROP VIEW IF EXISTS temp."%s"' % name)
                # Views take no parameters: variables are blanked for the probe.
                self.conn.execute('CREATE TEMP VIEW "%s" AS %s' % (name, re.sub(
                    r':v_[0-9a-f]+', 'NULL', sql)))
                info = self.conn.execute('PRAGMA temp.table_info("%s")' % name).fetchall()
                self.conn.execute('DROP VIEW temp."%s"' % name)
        except sqlite3.Error:
            return []
        return [(r[1], r[2]) for r in info]

    def _translate_select(self, toks):
        i = 1
        head = [toks[0]]
        top = None
        while i < len(toks) and toks[i].is_kw('DISTINCT', 'ALL', 'TOP'):
            if toks[i].is_kw('TOP'):
                i += 1
                if i < len(toks) and toks[i].is_op('('):
                    j = _match_paren(toks, i)
                    top = self._emit(toks[i + 1:j])
                    i = j + 1
                elif i < len(toks) and toks[i].kind == 'num':
                    top = toks[i].value
                    i += 1
                else:
                    raise SqlError(102, "Incorrect syntax near 'TOP'.", cls=15)
                if i < len(toks) and toks[i].is_kw('PERCENT'):
                    raise SqlError(102, "Incorrect syntax near 'PERCENT'.", cls=15)
            else:
                head.append(toks[i])
                i += 1
        end = i
        depth = 0
        while end < len(toks):
            t = toks[end]
            if t.is_op('('):
                depth += 1
            elif t.is_op(')'):
                depth -= 1
            elif depth == 0 and t.is_kw('FROM', 'WHERE', 'GROUP', 'ORDER', 'HAVING', 'UNION',
                                        'EXCEPT', 'INTERSECT', 'INTO'):
                break
            end += 1
        if end < len(toks) and toks[end].is_kw('INTO'):
            raise SqlError(156, "Incorrect syntax near the keyword 'INTO'.", cls=15)
        items = _split_commas(toks[i:end])
        if not items:
            raise SqlError(102, "Incorrect syntax near 'SELECT'.", cls=15)
        meta = []
        parts = []
        column_refs = {}
        retype = []
        rest = toks[end:]
        known = self._plan_time_columns(items, rest)

        def column(chain, refs):
            t = known.get(_chain_key(chain))
            if t is None:
                refs.append(chain)
            return t
        # '+' between columns joins or adds by their types where they are known now.
        self._emit_columns = lambda chain: known.get(_chain_key(chain))
        try:
            self._select_items(items, meta, parts, column_refs, retype, column)
            sql = ' '.join(self._emit(head).split()) + ' ' + ', '.join(parts)
            if rest:
                sql += ' ' + self._emit(rest)
        finally:
            self._emit_columns = None
        if top is not None:
            sql += ' LIMIT ' + top
        if retype:
            probe = 'SELECT %s %s' % (', '.join(self._emit(c) for c in column_refs.values()),
                                      self._emit(rest) if rest else '')
            meta = _LateTypes(meta, retype, list(column_refs), probe)
        return sql, meta, top

    def _plan_time_columns(self, items, rest):
        """The types of the columns the select list uses, where its tables exist already."""
        chains = {}
        for item in items:
            if not item[-1].is_op('*'):
                self._expr_type(_split_alias(item)[1],
                                lambda chain: chains.setdefault(_chain_key(chain), chain) and None)
        if not chains or not rest:
            return {}
        decls = self._probe_types('SELECT %s %s' % (
            ', '.join(self._emit(c) for c in chains.values()), self._emit(rest)))
        return {k: T.type_from_storage_decl(d) for k, d in zip(chains, decls)}

    def _select_items(self, items, meta, parts, column_refs, retype, column):
        for item in items:
            if item[-1].is_op('*') and (len(item) == 1 or item[-2].is_op('.')):
                parts.append(self._emit(item))
                continue
            alias, expr = _split_alias(item)
            refs = []
            forced = self._expr_type(expr, lambda chain: column(chain, refs))
            if forced is None and refs and len(refs[0]) < len(expr):
                # Typed once the columns it uses are known, when the statement runs.
                for chain in refs:
                    key = _chain_key(chain)
                    if key not in column_refs:
                        column_refs[key] = chain
                retype.append((len(meta), expr))
            if alias is None:
                if all(t.is_name or t.is_op('.') for t in expr) and expr[-1].is_name and \
                        not (expr[-1].kind == 'ident' and expr[-1].up in _UNNAMED_WORDS):
                    alias = expr[-1].value
                else:
                    alias = ''
            inner = _cast_operand(expr)
            if inner is not None:
                # A conversion in the select list runs as its row is sent, so that the rows
                # before a value that fails still go out.
                parts.append('%s AS "__c%d"' % (self._emit(inner), len(meta)))
            else:
                parts.append('%s AS "__c%d"' % (self._emit(expr), len(meta)))
            cast = None
            if inner is not None:
                # (whether the operand is text, the operand's type, the date style)
                inner_type = self._expr_type(inner)
                if inner_type is None and forced is not None and forced.name == 'sql_variant':
                    inner_type = self._expr_type(inner, lambda chain: column(chain, []))
                cast = (X.is_text(inner_type), inner_type,
                        _date_style(_convert_style(expr), inner_type, forced))
            meta.append((alias, forced, cast))

    def _expr_type(self, expr, columns=None):
        """The type SQL Server gives a select-list expression, when it is evident; a literal,
        or a conversion of one, cannot be NULL. columns(name tokens) types a column."""
        t = self._expr_type_of(expr, columns or (lambda chain: None))
        if t is not None and t.name == 'null':
            t = T.SqlType('int')  # a bare NULL is an int
        if t is not None and _is_literal(expr):
            t = t.with_flags(nullable=False)
        return t

    def _expr_type_of(self, expr, columns):
        def of(toks):
            return self._expr_type_of(toks, columns)
        if not expr:
            return None
        if expr[0].is_op('(') and _match_paren(expr, 0) == len(expr) - 1:
            return of(expr[1:-1])
        # The loosest binary operator at the top level, rightmost (they bind to the left).
        for ops in (('+', '-', '&', '|', '^'), ('*', '/', '%')):
            depth = 0
            at = None
            for i, t in enumerate(expr):
                if t.is_op('(') or t.is_kw('CASE'):
                    depth += 1
                elif t.is_op(')') or t.is_kw('END'):
                    depth -= 1
                elif depth == 0 and i and t.is_op(*ops) and not _unary_at(expr, i):
                    at = i
            if depth == 0 and at is not None:
                return X.binary(expr[at].value, of(expr[:at]), of(expr[at + 1:]))
        if expr[0].is_op('-', '+', '~'):
            return of(expr[1:])
        if expr[0].is_kw('CASE') and expr[-1].is_kw('END'):
            return X.common([of(b) for b in _case_results(expr)])
        if len(expr) >= 4 and expr[0].is_kw('CAST', 'CONVERT') and expr[1].is_op('(') \
                and _match_paren(expr, 1) == len(expr) - 1:
            inner = expr[2:-1]
            if expr[0].is_kw('CAST'):
                idx = _last_top_level_kw(inner, 'AS')
                return _parse_type_tokens(inner[idx + 1:], conversion=True)
            parts = _split_commas(inner)
            return _parse_type_tokens(parts[0], conversion=True)
        if len(expr) >= 3 and expr[0].kind == 'ident' and expr[1].is_op('(') and \
                _match_paren(expr, 1) == len(expr) - 1:
            up = expr[0].up
            fixed = {'SCOPE_IDENTITY': T.SqlType('numeric', precision=38, scale=0),
                     'XACT_STATE': T.SqlType('smallint'),
                     'ERROR_NUMBER': T.SqlType('int'), 'ERROR_SEVERITY': T.SqlType('int'),
                     'ERROR_STATE': T.SqlType('int'), 'ERROR_LINE': T.SqlType('int'),
                     'ERROR_MESSAGE': T.SqlType('nvarchar', 4000),
                     'ERROR_PROCEDURE': T.SqlType('nvarchar', 128),
                     'GETDATE': T.SqlType('datetime'), 'GETUTCDATE': T.SqlType('datetime'),
                     'SYSDATETIME': T.SqlType('datetime2', scale=7),
                     'NEWID': T.SqlType('uniqueidentifier'),
                     'DB_NAME': T.SqlType('nvarchar', 128),
                     'SUSER_SNAME': T.SqlType('nvarchar', 128),
                     'USER_NAME': T.SqlType('nvarchar', 128)}
            if len(expr) == 3 and up in fixed:
                return fixed[up]
            if up == 'IDENT_CURRENT':
                return T.SqlType('numeric', precision=38, scale=0)
            args = _split_commas(expr[2:-1]) if len(expr) > 3 else []
            if up in ('COUNT', 'COUNT_BIG'):
                return X.function(up, args or [[]], of)
            return X.function(up, args, of)
        if len(expr) == 1:
            t = expr[0]
            if t.kind == 'var' and t.value.lower() in self.vars:
                return self.vars[t.value.lower()][0]
            if t.kind == 'var':
                return {'@@VERSION': T.SqlType('nvarchar', 300),
                        '@@SERVERNAME': T.SqlType('nvarchar', 128),
                        '@@LANGUAGE': T.SqlType('nvarchar', 128),
                        '@@SPID': T.SqlType('smallint'),
                        '@@IDENTITY': T.SqlType('numeric', precision=38, scale=0)}.get(
                    t.value.upper(), T.SqlType('int'))
            if t.kind == 'nstr':
                units = T.utf16_units(t.value)
                return T.make_type('nvarchar', [str(max(1, units)) if units <= 4000 else 'max'])
            if t.kind == 'str':
                size = len(t.value.encode('cp1252', 'replace'))
                return T.make_type('varchar', [str(max(1, size)) if size <= 8000 else 'max'])
            if t.kind == 'num':
                if re.fullmatch(r'\d+', t.value):
                    return T.SqlType('int') if int(t.value) < 2 ** 31 else \
                        T.SqlType('numeric', precision=len(t.value), scale=0)
                if re.fullmatch(r'\d*\.\d*', t.value):
                    whole, frac = t.value.split('.')
                    whole = whole.lstrip('0')
                    return T.SqlType('numeric', precision=max(1, len(whole) + len(frac)),
                                     scale=len(frac))
                return T.SqlType('float')
            if t.kind == 'hex':
                size = max(1, (len(t.value) - 1) // 2)
                return T.SqlType('varbinary', size if size <= 8000 else T.MAX)
            if t.is_kw('NULL'):
                return T.SqlType('null')
            if t.is_kw('CURRENT_TIMESTAMP'):
                return T.SqlType('datetime')
        if all(t.is_name or t.is_op('.') for t in expr) and expr[-1].is_name and \
                not expr[-1].is_kw(*_UNNAMED_WORDS):
            return columns(expr)
        return None

    # INSERT / UPDATE / DELETE
    def _plan_dml(self, toks):
        head = toks[0].up
        if head == 'INSERT' and len(toks) > 1 and toks[1].is_kw('BULK'):
            return self._plan_insert_bulk(toks)
        toks = list(toks)
        if head == 'INSERT' and not (len(toks) > 1 and toks[1].is_kw('INTO')):
            toks.insert(1, Tok('ident', 'INTO', 'INTO'))
        if head == 'DELETE' and not (len(toks) > 1 and toks[1].is_kw('FROM')):
            toks.insert(1, Tok('ident', 'FROM', 'FROM'))
        if head in ('UPDATE', 'DELETE') and len(toks) > 1 and toks[1].is_kw('TOP'):
            raise SqlError(102, "Incorrect syntax near 'TOP'.", cls=15)
        toks, output = _take_output(toks)
        table = None
        for k in range(1, len(toks)):
            if toks[k].is_name and not toks[k].is_kw('INTO', 'FROM'):
                table = self._table_name(toks, k)
                break
        if table and head in ('INSERT', 'UPDATE'):
            toks = self._variant_targets(head, toks, table)
        sql = self._emit(toks)
        listed = []
        if head == 'INSERT' and table:
            at = next((j for j in range(2, len(toks)) if toks[j].is_op('(')), None)
            if at is not None and not any(t.is_kw('VALUES', 'SELECT') for t in toks[2:at]):
                listed = [p[-1].value.lower() for p in _split_commas(
                    toks[at + 1:_match_paren(toks, at)])]

        where = None
        if output is not None and head == 'UPDATE':
            if first_top_level(toks, lambda k: toks[k].is_kw('FROM')) > 0 and \
                    any(t.is_kw('DELETED') for t in output):
                raise SqlError(102, "Incorrect syntax near 'DELETED'.", cls=15)
            at = first_top_level(toks, lambda k: toks[k].is_kw('WHERE'))
            where = self._emit(toks[at + 1:]) if at > 0 else None

        def run():
            ident = self._identity_of(table) if listed else None
            if ident and ident.lower() in listed and self.identity_insert != table.lower():
                raise SqlError(544, "Cannot insert explicit value for identity column in table "
                               "'%s' when IDENTITY_INSERT is set to OFF." % table)
            if output is not None:
                count = yield from self._run_with_output(head, table, sql, where, output)
            else:
                cur = self.execute(sql)
                count = cur.rowcount if cur.rowcount >= 0 else 0
            self.rowcount = count
            if head == 'INSERT' and table and count:
                ident = self._identity_of(table)
                if ident:
                    row = self.conn.execute('SELECT "%s" FROM "%s" WHERE rowid = last_insert_rowid()'
                                            % (ident, table)).fetchone()
                    if row:
                        self.last_identity = self.scope_identity = row[0]
            yield Done(CMD[head], count)
        return _runs(run, sql)

    _output_tables = itertools.count(1)

    def _run_with_output(self, head, table, sql, where, output):
        """A data change with an OUTPUT clause: the rows it wrote (INSERTED) and the rows
        as they were (DELETED) go into temporary tables of the table's columns, which the
        OUTPUT list is then selected from. Answers the count of rows changed."""
        info = self.conn.execute('PRAGMA %s.table_info("%s")' % (
            'temp' if table.startswith('#') else 'main', table.replace('"', '""'))).fetchall()
        if not info:
            raise SqlError(208, "Invalid object name '%s'." % self._written.get(
                table.lower(), table))
        columns = ', '.join('"%s" %s%s' % (r[1].replace('"', '""'), r[2],
                                          ' COLLATE lorq_variant' if r[2] == 'sql_variant'
                                          else '') for r in info)
        n = next(self._output_tables)
        inserted, deleted = '__lorq_inserted_%d' % n, '__lorq_deleted_%d' % n
        q = table.replace('"', '""')
        for name in (inserted, deleted):
            self.conn.execute('CREATE TEMP TABLE "%s" (%s)' % (name, columns))
        try:
            marks = ', '.join('?' * len(info))
            if head == 'DELETE':
                gone = self.execute(sql + ' RETURNING *').fetchall()
                for row in gone:
                    self.conn.execute('INSERT INTO temp."%s" VALUES (%s)' % (deleted, marks), row)
                count = len(gone)
                source = '"%s" AS DELETED' % deleted
            else:
                before = {}
                if head == 'UPDATE':
                    before = {r[0]: r[1:] for r in self.execute(
                        'SELECT rowid, * FROM "%s"%s' % (q, ' WHERE ' + where if where else ''))}
                rowids = [r[0] for r in self.execute(sql + ' RETURNING rowid').fetchall()]
                for rowid in rowids:
                    self.conn.execute('INSERT INTO temp."%s" SELECT * FROM "%s" WHERE rowid = ?'
                                      % (inserted, q), (rowid,))
                    if rowid in before:
                        self.conn.execute('INSERT INTO temp."%s" VALUES (%s)' % (deleted, marks),
                                          before[rowid])
                count = len(rowids)
                source = '"%s" AS INSERTED' % inserted
                if head == 'UPDATE':
                    source += ' JOIN "%s" AS DELETED ON INSERTED.rowid = DELETED.rowid' % deleted
            select = [Tok('ident', 'SELECT', 'SELECT')] + output + tokenize('FROM ' + source)
            for ev in self._plan_select(select)():
                if not isinstance(ev, Done):
                    yield ev
        finally:
            self._drop_tables((inserted, deleted))
        return count

    def _variant_targets(self, head, toks, table):
        """toks with each value bound for a sql_variant column converted to sql_variant
        with the type of its expression, which SQLite would not keep."""
        columns = self._table_columns(table) if self._table_exists(table) else None
        if not columns or not any(t.name == 'sql_variant' for _, t in columns):
            return toks
        types = {n.lower(): t for n, t in columns}

        def wrap(expr, resolve):
            source = self._expr_type_of(expr, resolve)
            saved, self._emit_columns = self._emit_columns, resolve
            try:
                text = 'lorq_variant(%s, %s)' % (self._emit(expr), _decl_sql(source))
            finally:
                self._emit_columns = saved
            return [Tok('sql', text, text, expr[0].line)]

        def is_variant(name):
            t = types.get(name.lower())
            return t is not None and t.name == 'sql_variant'

        if head == 'UPDATE':
            at = next((j for j, t in enumerate(toks) if t.is_kw('SET')), None)
            if at is None:
                return toks
            end = first_top_level(toks, lambda j: j > at and toks[j].is_kw('FROM', 'WHERE',
                                                                            'OPTION'))
            end = len(toks) if end < 0 else end
            own = lambda chain: types.get(chain[-1].value.lower())  # noqa: E731
            items = []
            for item in _split_commas(toks[at + 1:end]):
                eq = next((j for j, t in enumerate(item) if t.is_op('=')), None)
                if eq and eq + 1 < len(item) and item[eq - 1].is_name and \
                        is_variant(item[eq - 1].value):
                    item = item[:eq + 1] + wrap(item[eq + 1:], own)
                items.append(item)
            return toks[:at + 1] + _join_commas(items) + toks[end:]
        # INSERT [INTO] table [(columns)] VALUES (...), ... | SELECT ...
        k = 2
        while k + 2 < len(toks) and toks[k + 1].is_op('.') and toks[k + 2].is_name:
            k += 2
        k += 1
        names = [n for n, _ in columns]
        if k < len(toks) and toks[k].is_op('(') and not (k + 1 < len(toks) and
                                                          toks[k + 1].is_kw('SELECT')):
            j = _match_paren(toks, k)
            names = [p[-1].value for p in _split_commas(toks[k + 1:j]) if p]
            k = j + 1
        else:
            ident = self._identity_of(table)
            names = [n for n in names if n != ident] if ident else names
        if k >= len(toks):
            return toks
        targets = [is_variant(n) for n in names]
        if toks[k].is_kw('VALUES'):
            out = toks[:k + 1]
            for group in _split_commas(toks[k + 1:]):
                if not (group[0].is_op('(') and _match_paren(group, 0) == len(group) - 1):
                    return toks
                items = _split_commas(group[1:-1])
                if len(items) != len(targets):
                    return toks  # SQLite tells the count does not match
                items = [wrap(e, lambda chain: None) if v else e
                         for e, v in zip(items, targets)]
                out += [group[0]] + _join_commas(items) + [group[-1]]
                out.append(Tok('op', ',', ','))
            return out[:-1]
        if toks[k].is_kw('SELECT'):
            select = toks[k:]
            i = 1
            while i < len(select) and select[i].is_kw('DISTINCT', 'ALL', 'TOP'):
                i += 1
                if select[i - 1].is_kw('TOP') and i < len(select):
                    i = (_match_paren(select, i) if select[i].is_op('(') else i) + 1
            end = first_top_level(select, lambda j: j >= i and select[j].is_kw(
                'FROM', 'WHERE', 'GROUP', 'ORDER', 'HAVING', 'UNION', 'EXCEPT', 'INTERSECT'))
            end = len(select) if end < 0 else end
            items = _split_commas(select[i:end])
            if any(e[-1].is_op('*') for e in items):
                return self._variant_star(toks[:k], select, targets)
            if len(items) != len(targets):
                return toks  # SQLite tells the count does not match
            known = self._plan_time_columns(items, select[end:])
            resolve = lambda chain: known.get(_chain_key(chain))  # noqa: E731
            items = [wrap(_split_alias(e)[1], resolve) if v else e
                     for e, v in zip(items, targets)]
            return toks[:k] + select[:i] + _join_commas(items) + select[end:]
        return toks

    def _variant_star(self, head, select, targets):
        """INSERT ... SELECT * into a table with variant columns: the rows are read through
        a common table expression, so that each value bound for a variant takes the type of
        the source column."""
        sql = self._emit(select)
        decls = self._probe_types(sql)
        if len(decls) != len(targets):
            return head + select  # SQLite tells the count does not match
        names = ['c%d' % n for n in range(len(decls))]
        items = ['lorq_variant(%s, %s)' % (c, _decl_sql(T.type_from_storage_decl(d)))
                 if v else c for c, d, v in zip(names, decls, targets)]
        text = 'WITH __lorq_rows(%s) AS (%s) SELECT %s FROM __lorq_rows' % (
            ', '.join(names), sql, ', '.join(items))
        return head + [Tok('sql', text, text, select[0].line)]

    def _table_exists(self, table):
        schema = 'temp' if table.startswith('#') else 'main'
        return self.conn.execute('SELECT 1 FROM %s.sqlite_master WHERE type = \'table\' AND '
                                 'name = ? COLLATE NOCASE' % schema, (table,)).fetchone() \
            is not None

    def _table_name(self, toks, k):
        # The last part of a dotted name.
        while k + 2 < len(toks) and toks[k + 1].is_op('.') and toks[k + 2].is_name:
            k += 2
        return toks[k].value

    def _identity_of(self, table):
        for schema in ('temp', 'main'):
            row = self.conn.execute('SELECT col FROM %s.__lorq_identity WHERE tbl = ?' % schema,
                                    (table.lower(),)).fetchone()
            if row:
                return row[0]
        return None

    # CREATE TABLE
    def _param_type(self, toks):
        """A parameter's type: a table type by its name, or a type of the system."""
        names = [t for t in toks if t.is_name]
        if names and len(names) == len([t for t in toks if not t.is_op('.')]):
            with self.db.lock:
                table_type = self.db.table_types.get(names[-1].value.lower())
            if table_type is not None:
                return T.SqlType('table', table_type=table_type)
        return _parse_type_tokens(toks)

    def _plan_create_type(self, toks):
        """CREATE TYPE name AS TABLE (column definitions)."""
        k = 2
        while k + 2 < len(toks) and toks[k + 1].is_op('.'):
            k += 2
        if k + 3 >= len(toks) or not toks[k + 1].is_kw('AS') or not toks[k + 2].is_kw('TABLE') \
                or not toks[k + 3].is_op('('):
            raise _syntax(toks[min(k + 1, len(toks) - 1)])
        name = toks[k].value
        columns = []
        for el in _split_commas(toks[k + 4:_match_paren(toks, k + 3)]):
            if el[0].is_kw('PRIMARY', 'UNIQUE', 'CHECK', 'INDEX', 'CONSTRAINT'):
                continue
            _, _, col_type, _ = self._column_def(el)
            columns.append((el[0].value, col_type))

        def run():
            with self.db.lock:
                if name.lower() in self.db.table_types:
                    raise SqlError(219, "The type '%s' already exists, or you do not have "
                                   "permission to create it." % name)
                self.db.table_types[name.lower()] = (name, columns)
            yield Done(CMD['CREATE'])
        return run

    def _plan_create_view(self, toks):
        """CREATE VIEW name AS SELECT ...: a SQLite view of the query as written, whose
        plain column references keep their types."""
        k = 2
        while k + 2 < len(toks) and toks[k + 1].is_op('.'):
            k += 2
        if k + 2 >= len(toks) or not toks[k].is_name or not toks[k + 1].is_kw('AS') or \
                not toks[k + 2].is_kw('SELECT'):
            raise _syntax(toks[min(k + 1, len(toks) - 1)])
        name = toks[k].value
        sql = 'CREATE VIEW "%s" AS %s' % (name.replace('"', '""'), self._emit(toks[k + 2:]))

        def run():
            if self.conn.execute("SELECT 1 FROM main.sqlite_master WHERE type IN ('table', "
                                 "'view') AND name = ? COLLATE NOCASE", (name,)).fetchone():
                raise SqlError(2714, "There is already an object named '%s' in the database."
                               % name)
            self.conn.execute(sql)
            catalog.note_created(self.db, 'V', name)
            yield Done(CMD['CREATE'])
        return run

    def _bind_table(self, t, arg):
        """A table-valued argument as a temporary table for the call."""
        from . import rpc as R
        self._tvp_count += 1
        table = '__lorq_tvp_%d_%d' % (self.spid, self._tvp_count)
        type_name, columns = t.table_type
        self.conn.execute('CREATE TEMP TABLE "%s" (%s)' % (table, ', '.join(
            '"%s" %s%s' % (n.replace('"', '""'), T.storage_decl(ct),
                           ' COLLATE lorq_variant' if ct.name == 'sql_variant' else '')
            for n, ct in columns)))
        rows = arg.tvp[3] if arg is not None and arg.tvp is not None else []
        sent = [t for t, _ in arg.tvp[2]] if rows else []
        for row in rows:
            if len(row) != len(columns):
                raise SqlError(8052, "The incoming tabular data stream (TDS) remote procedure "
                               "call (RPC) protocol stream is incorrect. Table-valued "
                               "parameter %d, to a parameterized string has an unexpected "
                               "number of columns." % (arg.ordinal + 1))
            self.conn.execute('INSERT INTO temp."%s" VALUES (%s)' % (
                table, ', '.join('?' * len(row))),
                [_into_variant(st, R.to_storage(v)) if ct.name == 'sql_variant' else
                 coerce(ct, R.to_storage(v)) for (n, ct), st, v in zip(columns, sent, row)])
        return table

    def _drop_tables(self, names):
        for table in names:
            try:
                self.conn.execute('DROP TABLE IF EXISTS temp."%s"' % table)
            except sqlite3.Error:
                pass

    def _plan_create(self, toks):
        if len(toks) > 2 and toks[1].is_kw('TYPE'):
            return self._plan_create_type(toks)
        if len(toks) > 2 and toks[1].is_kw('VIEW'):
            return self._plan_create_view(toks)
        if len(toks) < 3 or not toks[1].is_kw('TABLE'):
            if len(toks) > 2 and toks[1].is_kw('INDEX', 'UNIQUE', 'CLUSTERED', 'NONCLUSTERED'):
                sql = self._emit([t for t in toks if not t.is_kw('CLUSTERED', 'NONCLUSTERED')])

                def run_index():
                    self.conn.execute(sql)
                    yield Done(CMD['CREATE'])
                return run_index
            raise SqlError(102, "Incorrect syntax near '%s'." % toks[1].text if len(toks) > 1
                           else "Incorrect syntax near 'CREATE'.", cls=15)
        k = 2
        name_end = k
        while name_end + 2 < len(toks) and toks[name_end + 1].is_op('.'):
            name_end += 2
        table = toks[name_end].value
        if not toks[name_end].is_name:
            raise SqlError(102, "Incorrect syntax near '%s'." % toks[name_end].text, cls=15)
        body_start = name_end + 1
        if body_start >= len(toks) or not toks[body_start].is_op('('):
            raise SqlError(102, "Incorrect syntax near '%s'." % table, cls=15)
        body_end = _match_paren(toks, body_start)
        elements = _split_commas(toks[body_start + 1:body_end])
        temp = table.startswith('#')
        defs = []
        identity = None
        columns = []  # (name, type) for the checks of inserted values
        keys = []  # (PK or UQ, constraint name or None, column names)
        for el in elements:
            if el[0].is_kw('CONSTRAINT', 'PRIMARY', 'UNIQUE', 'FOREIGN', 'CHECK', 'INDEX'):
                cname = None
                if el[0].is_kw('CONSTRAINT'):
                    cname = el[1].value if len(el) > 1 else None
                    el = el[2:]
                el = [t for t in el if not t.is_kw('CLUSTERED', 'NONCLUSTERED')]
                if el and el[0].is_kw('PRIMARY', 'UNIQUE'):
                    at = next((j for j, t in enumerate(el) if t.is_op('(')), None)
                    if at is not None:
                        cols = [p[0].value for p in _split_commas(el[at + 1:_match_paren(el, at)])]
                        keys.append(('PK' if el[0].is_kw('PRIMARY') else 'UQ', cname, cols))
                defs.append(self._emit(el))
                continue
            col_def, ident, col_type, col_keys = self._column_def(el)
            columns.append((el[0].value, col_type))
            keys += [(kind, cname, [el[0].value]) for kind, cname in col_keys]
            defs.append(col_def)
            if ident:
                if identity:
                    raise SqlError(2744, "Multiple identity columns specified for table '%s'. "
                                   "Only one identity column per table is allowed." % table)
                identity = ident
        sql = 'CREATE %sTABLE "%s" (%s)' % ('TEMP ' if temp else '', table.replace('"', '""'),
                                            ', '.join(defs))

        def run():
            schema = 'temp' if temp else 'main'
            exists = self.conn.execute(
                'SELECT 1 FROM %s.sqlite_master WHERE type = \'table\' AND name = ? COLLATE NOCASE'
                % schema, (table,)).fetchone()
            if exists:
                raise SqlError(2714, "There is already an object named '%s' in the database."
                               % table)
            self.conn.execute(sql)
            if not temp:
                catalog.note_created(self.db, 'U', table)
            if identity:
                col, seed, incr = identity
                self.conn.execute('INSERT OR REPLACE INTO %s.__lorq_identity VALUES '
                                  '(?, ?, ?, ?, NULL)' % schema, (table.lower(), col, seed, incr))
                q = table.replace('"', '""')
                c = col.replace('"', '""')
                key = _quote(table.lower())
                # The next value follows the one reached, and an explicit value beyond it
                # (IDENTITY_INSERT) moves it on.
                beyond = '(%s)' % ('NEW."%s" > cur' if incr > 0 else 'NEW."%s" < cur') % c
                self.conn.execute(
                    'CREATE TRIGGER %s"__lorq_ident_%s" AFTER INSERT ON "%s" BEGIN '
                    'UPDATE "%s" SET "%s" = (SELECT CASE WHEN cur IS NULL THEN seed ELSE '
                    'cur + incr END FROM __lorq_identity WHERE tbl = %s) '
                    'WHERE rowid = NEW.rowid AND NEW."%s" IS NULL; '
                    'UPDATE __lorq_identity SET cur = (SELECT "%s" FROM "%s" WHERE rowid = '
                    'NEW.rowid) WHERE tbl = %s AND (NEW."%s" IS NULL OR cur IS NULL OR %s); END'
                    % ('temp.' if temp else '', q, q, q, c, key, c, c, q, key, c, beyond))
            self._create_checks(table, temp, columns, keys)
            yield Done(CMD['CREATE'])
        return run

    def _create_checks(self, table, temp, columns, keys):
        """Triggers that refuse what SQL Server refuses before a row goes in: a value that
        does not convert to or fit its column, and a duplicate key (named as SQL Server
        names it)."""
        q = table.replace('"', '""')
        prefix = 'temp.' if temp else ''
        checks = ', '.join("lorq_check('%s', '%s', '%s', NEW.\"%s\")" % (
            table.replace("'", "''"), name.replace("'", "''"), T.storage_decl(t),
            name.replace('"', '""')) for name, t in columns)
        keys = [(kind, cname or '%s__%s__%s' % (kind, table.lstrip('#')[:8],
                                                uuid.uuid4().hex[:16].upper()), cols)
                for kind, cname, cols in keys]
        for event in ('INSERT', 'UPDATE'):
            if checks:
                self.conn.execute('CREATE TRIGGER %s"__lorq_check_%s_%s" BEFORE %s ON "%s" '
                                  'BEGIN SELECT %s; END' % (prefix, event, q, event, q, checks))
            for n, (kind, cname, cols) in enumerate(keys):
                same = ' AND '.join('"%s" IS NEW."%s"' % (c, c) for c in cols)
                if event == 'UPDATE':
                    same += ' AND rowid <> OLD.rowid'
                self.conn.execute(
                    'CREATE TRIGGER %s"__lorq_key%d_%s_%s" BEFORE %s ON "%s" BEGIN '
                    "SELECT lorq_dup('%s', '%s', '%s', %s) WHERE EXISTS "
                    '(SELECT 1 FROM "%s" WHERE %s); END' % (
                        prefix, n, event, q, event, q, kind, cname.replace("'", "''"),
                        table.replace("'", "''"), ', '.join('NEW."%s"' % c for c in cols),
                        q, same))

    def _column_def(self, el):
        if not el[0].is_name:
            raise SqlError(102, "Incorrect syntax near '%s'." % el[0].text, cls=15)
        name = el[0].value
        k = 1
        if k >= len(el) or not el[k].is_name:
            raise SqlError(173, "The definition for column '%s' must include a data type." % name,
                           cls=15)
        type_toks = [el[k]]
        k += 1
        while k < len(el) and el[k].kind == 'ident' and \
                ' '.join(t.value.lower() for t in type_toks + [el[k]]) in T._ALIASES:
            type_toks.append(el[k])
            k += 1
        if k < len(el) and el[k].is_op('('):
            j = _match_paren(el, k)
            type_toks += el[k:j + 1]
            k = j + 1
        collation = None
        identity = None
        not_null = False
        extra = []
        keys = []
        cname = None
        while k < len(el):
            t = el[k]
            if t.is_kw('COLLATE'):
                collation = el[k + 1].value if k + 1 < len(el) else ''
                k += 2
            elif t.is_kw('IDENTITY'):
                seed, incr = 1, 1
                k += 1
                if k < len(el) and el[k].is_op('('):
                    j = _match_paren(el, k)
                    args = [''.join(t.value for t in a) for a in _split_commas(el[k + 1:j])]
                    if len(args) != 2 or not all(re.fullmatch(r'[-+]?\d+', a) for a in args):
                        raise _syntax(el[k + 1] if k + 1 < j else el[k])
                    seed, incr = int(args[0]), int(args[1])
                    k = j + 1
                identity = (name, seed, incr)
            elif t.is_kw('NOT') and k + 1 < len(el) and el[k + 1].is_kw('NULL'):
                not_null = True
                k += 2
            elif t.is_kw('NULL'):
                k += 1
            elif t.is_kw('PRIMARY') and k + 1 < len(el) and el[k + 1].is_kw('KEY'):
                extra.append('PRIMARY KEY')
                keys.append(('PK', cname))
                not_null = True
                k += 2
            elif t.is_kw('CLUSTERED', 'NONCLUSTERED'):
                k += 1
            elif t.is_kw('UNIQUE'):
                extra.append('UNIQUE')
                keys.append(('UQ', cname))
                k += 1
            elif t.is_kw('CONSTRAINT'):
                cname = el[k + 1].value if k + 1 < len(el) else None
                k += 2
            elif t.is_kw('DEFAULT'):
                j = k + 1
                depth = 0
                while j < len(el):
                    if el[j].is_op('('):
                        depth += 1
                    elif el[j].is_op(')'):
                        depth -= 1
                    elif depth == 0 and el[j].is_kw('NOT', 'NULL', 'PRIMARY', 'UNIQUE',
                                                    'CONSTRAINT', 'CHECK', 'REFERENCES',
                                                    'COLLATE', 'IDENTITY'):
                        break
                    j += 1
                if type_toks[0].value.lower() == 'sql_variant':
                    # A default goes in as the variant of its expression's type.
                    extra.append('DEFAULT (%s)' % self._cast_sql(el[k + 1:j], T.SQL_VARIANT))
                else:
                    extra.append('DEFAULT (%s)' % self._emit(el[k + 1:j]))
                k = j
            elif t.is_kw('CHECK') and k + 1 < len(el) and el[k + 1].is_op('('):
                j = _match_paren(el, k + 1)
                extra.append('CHECK %s' % self._emit(el[k + 1:j + 1]))
                k = j + 1
            elif t.is_kw('AS'):
                raise SqlError(102, "Incorrect syntax near 'AS'.", cls=15)
            else:
                raise SqlError(102, "Incorrect syntax near '%s'." % t.text, cls=15)
        sqltype = _parse_type_tokens(type_toks, collation)
        sqltype = sqltype.with_flags(nullable=not (not_null or identity),
                                     identity=identity is not None)
        parts = ['"%s"' % name.replace('"', '""'), T.storage_decl(sqltype)]
        if sqltype.name == 'sql_variant':
            parts.append('COLLATE lorq_variant')  # compares and sorts as SQL Server does
        # The identity trigger fills the column after the row is in, so it must take NULL.
        if not_null and not identity:
            parts.append('NOT NULL')
        parts += extra
        return ' '.join(parts), identity, sqltype, keys

    # DROP TABLE
    def _plan_drop(self, toks):
        if len(toks) >= 3 and toks[1].is_kw('PROCEDURE', 'PROC'):
            k = 4 if len(toks) > 4 and toks[2].is_kw('IF') and toks[3].is_kw('EXISTS') else 2
            names = [p[-1].value for p in _split_commas(toks[k:])]

            def run_drop_proc():
                with self.db.lock:
                    for name in names:
                        if name.lower() not in self.db.procedures:
                            if k == 4:
                                continue
                            raise SqlError(3701, "Cannot drop the procedure '%s', because it "
                                           "does not exist or you do not have permission."
                                           % name, cls=11)
                        # A numbered procedure goes with its whole group (p;2, p;3...).
                        for key in [key for key in self.db.procedures
                                    if key.split(';')[0] == name.lower()]:
                            del self.db.procedures[key]
                yield Done(CMD['DROP'])
            return run_drop_proc
        if len(toks) < 3 or not toks[1].is_kw('TABLE'):
            raise SqlError(102, "Incorrect syntax near '%s'." % (toks[1].text if len(toks) > 1
                                                                 else 'DROP'), cls=15)
        k = 2
        if_exists = False
        if len(toks) > 3 and toks[2].is_kw('IF') and toks[3].is_kw('EXISTS'):
            if_exists = True
            k = 4
        names = [self._table_name(p, 0) for p in _split_commas(toks[k:])]

        def run():
            for table in names:
                schema = 'temp' if table.startswith('#') else 'main'
                exists = self.conn.execute(
                    'SELECT name FROM %s.sqlite_master WHERE type = \'table\' AND name = ? '
                    'COLLATE NOCASE' % schema, (table,)).fetchone()
                if not exists:
                    if if_exists:
                        continue
                    raise SqlError(3701, "Cannot drop the table '%s', because it does not exist "
                                   "or you do not have permission." % table, cls=11)
                self.conn.execute('DROP TABLE %s."%s"' % (schema, exists[0].replace('"', '""')))
                self.conn.execute('DELETE FROM %s.__lorq_identity WHERE tbl = ?' % schema,
                                  (table.lower(),))
            yield Done(CMD['DROP'])
        return run

    def _plan_truncate(self, toks):
        if len(toks) < 3 or not toks[1].is_kw('TABLE'):
            raise SqlError(102, "Incorrect syntax near 'TRUNCATE'.", cls=15)
        table = self._table_name(toks, 2)

        def run():
            self.conn.execute('DELETE FROM "%s"' % table.replace('"', '""'))
            # The identity starts again from its seed.
            self.conn.execute('UPDATE %s.__lorq_identity SET cur = NULL WHERE tbl = ?' % (
                'temp' if table.startswith('#') else 'main'), (table.lower(),))
            yield Done(CMD['DELETE'])
        return run

    # SET
    def _plan_set(self, toks):
        if len(toks) > 1 and toks[1].kind == 'var' and toks[1].value[1] != '@':
            if len(toks) < 4 or not toks[2].is_op('='):
                raise _syntax(toks[2] if len(toks) > 2 else toks[1])
            name = toks[1].value
            expr = self._emit(toks[3:])
            source = self._expr_type(toks[3:])

            def assign():
                row = self.execute('SELECT ' + expr).fetchone()
                self.assign(name, row[0] if row else None, source)
                return
                yield
            return _runs(assign, 'SELECT ' + expr)
        words = [t.value.upper() if t.kind == 'ident' else t.value for t in toks[1:]]

        def run():
            level = ' '.join(t.value.upper() for t in toks[4:])
            if [t.value.upper() for t in toks[1:4]] == ['TRANSACTION', 'ISOLATION', 'LEVEL'] \
                    and level in _ISOLATION_NUMBERS:
                self.isolation = _ISOLATION_NUMBERS[level]
            elif words[:1] == ['NOCOUNT'] and len(words) > 1:
                self.nocount = words[1] == 'ON'
            elif words[:1] == ['XACT_ABORT'] and len(words) > 1:
                self.xact_abort = words[1] == 'ON'
            elif words[:1] == ['IMPLICIT_TRANSACTIONS'] and len(words) > 1:
                self.implicit_transactions = words[1] == 'ON'
            elif words[:1] == ['LANGUAGE'] and len(toks) > 2:
                old, self.language = self.language, toks[2].value
                yield EnvChange(2, self.language, old)
                yield Message(5703, 'Changed language setting to %s.' % self.language)
            elif words[:1] == ['TEXTSIZE'] and len(toks) > 2 and toks[2].kind == 'num':
                self.textsize = int(toks[2].value)
            elif words[:1] == ['IDENTITY_INSERT'] and len(toks) > 3:
                table = self._table_name(toks, 2)
                if not self._identity_of(table):
                    raise SqlError(8106, "Table '%s' does not have the identity property. "
                                   "Cannot perform SET operation." % table)
                if toks[-1].is_kw('ON'):
                    if self.identity_insert not in (None, table.lower()):
                        raise SqlError(8107, "IDENTITY_INSERT is already ON for table "
                                       "'%s.dbo.%s'. Cannot perform SET operation for table "
                                       "'%s'." % (self.database, self.identity_insert, table))
                    self.identity_insert = table.lower()
                elif self.identity_insert == table.lower():
                    self.identity_insert = None
            elif words[:1] == ['FMTONLY'] and len(words) > 1:
                self.fmtonly = words[1] == 'ON'
            elif words[:1] == ['LOCK_TIMEOUT'] and len(toks) > 2:
                self.lock_timeout = int(''.join(t.value for t in toks[2:]))
            elif len(words) > 1 and words[0].startswith('@'):
                raise SqlError(137, 'Must declare the scalar variable "%s".' % toks[1].value,
                               cls=15)
            yield Done(CMD['SET'])
        return run

    # USE
    def _plan_use(self, toks):
        if len(toks) != 2 or not toks[1].is_name:
            raise SqlError(102, "Incorrect syntax near 'USE'.", cls=15)
        name = toks[1].value

        def run():
            known = {d.lower(): d for d in self.info.databases}
            if name.lower() not in known:
                raise SqlError(911, "Database '%s' does not exist. Make sure that the name is "
                               "entered correctly." % name, state=1)
            old, self.database = self.database, known[name.lower()]
            yield EnvChange(1, self.database, old)
            yield Message(5701, "Changed database context to '%s'." % self.database)
            yield Done(CMD['USE'])
        return run

    # Transactions
    def _tran_name(self, toks):
        k = 1
        if k < len(toks) and toks[k].is_kw('TRAN', 'TRANSACTION', 'WORK'):
            k += 1
        name = None
        if k < len(toks) and toks[k].is_name:
            name = toks[k].value
            k += 1
        if k != len(toks):
            raise SqlError(102, "Incorrect syntax near '%s'." % toks[k].text, cls=15)
        return name

    def _plan_begin(self, toks):
        if len(toks) < 2 or not toks[1].is_kw('TRAN', 'TRANSACTION'):
            raise SqlError(102, "Incorrect syntax near 'BEGIN'.", cls=15)
        self._tran_name(toks)

        def run():
            yield from self._tx_begin()
            yield Done(CMD['BEGIN'])
        return run

    def _plan_commit(self, toks):
        self._tran_name(toks)

        def run():
            yield from self._tx_commit()
            yield Done(CMD['COMMIT'])
        return run

    def _plan_rollback(self, toks):
        name = self._tran_name(toks)

        def run():
            yield from self._tx_rollback(name)
            yield Done(CMD['ROLLBACK'])
        return run

    def _plan_save(self, toks):
        name = self._tran_name(toks)
        if not name:
            raise SqlError(102, "Incorrect syntax near 'SAVE'.", cls=15)

        def run():
            self._tx_save(name)
            yield Done(CMD['SAVE'])
        return run

    # Transactions, from SQL text and from transaction-manager requests alike: the outermost
    # begin issues a descriptor (ENVCHANGE 8); its commit or rollback retires it (9, 10).
    def _tx_begin(self):
        if self.trancount == 0 and self.shared.dtc is None:
            self.execute('BEGIN')
            self.tran_descriptor = self._new_descriptor()
            self.trancount = 1
            self.shared.ended_descriptor = b''
            yield EnvChange(8, self.tran_descriptor, b'')
        else:
            # Inside a distributed transaction a BEGIN only nests: the coordinator owns it.
            self.trancount += 1

    def _new_descriptor(self):
        return struct.pack('<Q', next(_tran_ids) * 0x100 + self.spid)

    def _tx_commit(self):
        if self.trancount == 0:
            raise SqlError(3902, 'The COMMIT TRANSACTION request has no corresponding BEGIN '
                           'TRANSACTION.')
        if self.shared.doomed:
            raise SqlError(3930, 'The current transaction cannot be committed and cannot '
                           'support operations that write to the log file. Roll back the '
                           'transaction.')
        self.trancount -= 1
        if self.trancount == 0 and self.shared.dtc is None:
            self.execute('COMMIT')
            old, self.tran_descriptor = self.tran_descriptor, b''
            self.savepoints = []
            yield EnvChange(9, b'', old)

    def _tx_rollback(self, name=None):
        if self.trancount == 0 and self.shared.dtc is None:
            raise SqlError(3903, 'The ROLLBACK TRANSACTION request has no corresponding '
                           'BEGIN TRANSACTION.')
        if name and name.lower() in self.savepoints:
            self.execute('ROLLBACK TO %s' % _savepoint(name))
            return
        # A rollback inside a distributed transaction aborts all of it.
        self.execute('ROLLBACK')
        self.trancount = 0
        self.savepoints = []
        self.shared.doomed = False
        self.shared.dtc = None
        old, self.tran_descriptor = self.tran_descriptor, b''
        yield EnvChange(10, b'', old)

    def _tx_save(self, name):
        if self.trancount == 0:
            raise SqlError(628, 'Cannot issue SAVE TRANSACTION when there is no active '
                           'transaction.')
        self.execute('SAVEPOINT %s' % _savepoint(name))
        self.savepoints.append(name.lower())

    # Distributed transactions. No coordinator runs here: the enlist token is taken as it
    # comes, and a test stands in for the coordinator through settle_distributed.
    def _tx_enlist(self, token):
        sh = self.shared
        if not token:
            # Enlisting in the null transaction: the session leaves the one it is in, and
            # with no coordinator to hand its work to, that work is undone.
            if sh.dtc is not None:
                self.execute('ROLLBACK')
                old, self.tran_descriptor = self.tran_descriptor, b''
                sh.dtc, self.trancount, self.savepoints = None, 0, []
                yield EnvChange(17, b'', old)
            return
        if sh.dtc is not None or self.trancount:
            raise SqlError(8510, 'Enlist operation failed: the session is already in a '
                           'transaction. SQL Server could not register with Microsoft '
                           'Distributed Transaction Coordinator (MS DTC) as a resource manager '
                           'for this transaction.')
        self.execute('BEGIN')
        sh.dtc = bytes(token)
        sh.ended_descriptor = b''
        self.tran_descriptor = self._new_descriptor()
        yield EnvChange(11, self.tran_descriptor, b'')

    def settle_distributed(self):
        """Applies the coordinator's outcome, when one came, before the next request."""
        sh = self.shared
        if sh.dtc is None or sh.dtc_outcome is None:
            return
        self.conn.execute('COMMIT' if sh.dtc_outcome == 'commit' else 'ROLLBACK')
        sh.ended_descriptor, self.tran_descriptor = self.tran_descriptor, b''
        sh.dtc, sh.dtc_outcome, self.trancount, self.savepoints = None, None, 0, []

    def run_tm(self, req):
        """A transaction-manager request; ends with its DONE."""
        from . import rpc as R
        try:
            if req.kind == R.TM_BEGIN_XACT:
                if req.isolation:
                    self.isolation = req.isolation
                yield from self._tx_begin()
            elif req.kind in (R.TM_COMMIT_XACT, R.TM_ROLLBACK_XACT):
                if req.kind == R.TM_COMMIT_XACT:
                    yield from self._tx_commit()
                else:
                    yield from self._tx_rollback(req.name)
                if req.begin_after:
                    if req.new_isolation:
                        self.isolation = req.new_isolation
                    yield from self._tx_begin()
            elif req.kind == R.TM_SAVE_XACT:
                if not req.name:
                    raise SqlError(102, "Incorrect syntax near 'SAVE'.", cls=15)
                self._tx_save(req.name)
            elif req.kind == R.TM_PROPAGATE_XACT:
                yield from self._tx_enlist(req.descriptor)
            elif req.kind == R.TM_GET_DTC_ADDRESS:
                # The address a client exports its transaction for; nothing listens on it.
                yield EnvChange(16, ('lorq-dtc:%s' % self.info.server_name).encode()[:255], b'')
            else:
                # Distributed transactions need a coordinator that this server has not.
                raise SqlError(8501, "MSDTC on server '%s' is unavailable."
                               % self.info.server_name)
        except (SqlError, sqlite3.Error) as e:
            err = self._error_of(e)
            self.last_error = err.number
            yield Message(err.number, err.text, err.cls, err.state, 1)
        yield Done(0)

    # PRINT, RAISERROR, WAITFOR
    def _plan_print(self, toks):
        if len(toks) < 2:
            raise _syntax(toks[0])
        expr = self._emit(toks[1:])

        def run():
            value = self.execute('SELECT ' + expr).fetchone()[0]
            yield Message(0, '' if value is None else _text_of(value), line=toks[0].line,
                          proc=self.proc_name)
        return _runs(run, 'SELECT ' + expr)

    def _plan_raiserror(self, toks):
        if len(toks) < 3 or not toks[1].is_op('('):
            raise SqlError(102, "Incorrect syntax near 'RAISERROR'.", cls=15)
        close = _match_paren(toks, 1)
        args = _split_commas(toks[2:close])
        if len(args) < 3:
            raise SqlError(102, "Incorrect syntax near ')'.", cls=15, line=toks[close].line)
        exprs = [self._emit(a) for a in args]
        options = set()
        rest = toks[close + 1:]
        if rest:
            if not rest[0].is_kw('WITH') or len(rest) < 2:
                raise _syntax(rest[0])
            for part in _split_commas(rest[1:]):
                if len(part) != 1 or not part[0].is_kw('LOG', 'NOWAIT', 'SETERROR'):
                    raise _syntax(part[0])
                options.add(part[0].up)

        def run():
            values = self.execute('SELECT ' + ', '.join(exprs)).fetchone()
            text, severity, state = values[0], int(values[1]), int(values[2])
            severity = min(max(severity, 0), 25)
            if isinstance(text, int):
                raise SqlError(18054, 'Error %d, severity %d, state %d was raised, but no '
                               'message with that error number was found in sys.messages. '
                               'If error is larger than 50000, make sure the user-defined '
                               'message is added using sp_addmessage.' % (text, severity, state))
            if severity > 18 and 'LOG' not in options:
                raise SqlError(2754, 'Error severity levels greater than 18 can only be '
                               'specified by members of the sysadmin role, using the WITH LOG '
                               'option.')
            text = raiserror_format(str(text), values[3:])
            if 'SETERROR' in options:
                self._seterror = 50000
            if severity >= 20:
                # Fatal (every login here may use WITH LOG): the message goes out and the
                # connection ends.
                yield Message(50000, text, cls=severity, state=state, line=toks[0].line,
                              proc=self.proc_name)
                raise _Fatal()
            if severity > 10:
                err = SqlError(50000, text, cls=severity, state=state)
                err.raised = True
                raise err
            # Informational messages go out with class 0.
            yield Message(50000, text, cls=0, state=state, line=toks[0].line,
                          proc=self.proc_name)
            if 'NOWAIT' in options:
                yield Flush()
        return _runs(run, 'SELECT ' + ', '.join(exprs))

    def _plan_throw(self, toks):
        """THROW number, message, state; or THROW alone in CATCH, which raises the error
        caught again."""
        if len(toks) == 1:
            def rethrow():
                err = self._caught[-1]
                again = SqlError(err.number, err.text, err.cls, err.state, err.line,
                                 abort=True)
                raise again
                yield
            return rethrow
        args = _split_commas(toks[1:])
        if len(args) != 3:
            raise _syntax(toks[-1])
        exprs = [self._emit(a) for a in args]

        def run():
            number, text, state = self.execute('SELECT ' + ', '.join(exprs)).fetchone()
            number, state = int(number), int(state)
            if not 50000 <= number <= 2 ** 31 - 1:
                raise SqlError(35100, 'Error number %d in the THROW statement is outside the '
                               'valid range. Specify an error number in the valid range of '
                               '50000 to 2147483647.' % number, abort=True)
            if not 0 <= state <= 255:
                raise SqlError(35101, 'The state value %d in the THROW statement is outside the '
                               'valid range. Specify a state value in the valid range of 0 to '
                               '255.' % state, abort=True)
            raise SqlError(number, _text_of(text) if text is not None else '', 16, state,
                           abort=True)
            yield
        return _runs(run, 'SELECT ' + ', '.join(exprs))

    def _plan_waitfor(self, toks):
        if len(toks) != 3 or not toks[1].is_kw('DELAY') or toks[2].kind != 'str':
            raise SqlError(102, "Incorrect syntax near 'WAITFOR'.", cls=15)
        m = re.fullmatch(r'(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?', toks[2].value)
        if not m:
            raise SqlError(148, "Incorrect time syntax in time string '%s' used with WAITFOR."
                           % toks[2].value)
        seconds = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3) or 0) + \
            int((m.group(4) or '0').ljust(3, '0')) / 1000.0

        def run():
            yield Wait(seconds)
            yield Done(0)
        return run

    # --- emitting SQLite text ------------------------------------------------------------
    def _emit(self, toks):
        plus = _additive_split(toks)
        if plus is not None:
            # '+' adds numbers and joins strings: the types tell where both sides are
            # evidently text, the values otherwise.
            before, terms, after = plus
            acc = self._emit(terms[0][1])
            columns = self._emit_columns or (lambda chain: None)
            acc_type = self._expr_type_of(terms[0][1], columns)
            for op, term in terms[1:]:
                term_type = self._expr_type_of(term, columns)
                if op == '+' and X.is_text(acc_type) and X.is_text(term_type):
                    form = '(%s) || (%s)'
                else:
                    form = 'lorq_plus(%s, %s' + _type_args(acc_type, term_type) + ')' \
                        if op == '+' else '(%s) - (%s)'
                acc = form % (acc, self._emit(term))
                acc_type = X.binary(op, acc_type, term_type)
            return ' '.join(x for x in (self._emit(before) if before else '', acc,
                                        self._emit(after) if after else '') if x)
        out = []
        i = 0
        n = len(toks)
        known_dbs = {d.lower() for d in self.info.databases}
        while i < n:
            t = toks[i]
            nxt = toks[i + 1] if i + 1 < n else None
            # The empty prefix of the current database and default schema: FROM ..t
            if t.is_op('.') and nxt is not None and nxt.is_op('.') and i + 2 < n and \
                    toks[i + 2].is_name and _empty_prefix(toks, i):
                i += 2
                continue
            # Schema and database prefixes: dbo.t, master.dbo.t, db..t
            if t.is_name and nxt is not None and nxt.is_op('.') and \
                    (t.value.lower() == 'dbo' or t.value.lower() in known_dbs) and \
                    i + 2 < n and (toks[i + 2].is_name or toks[i + 2].is_op('.')):
                if not (i and toks[i - 1].is_op('.')):
                    self._note_written(toks, i)
                i += 2
                if i < n and toks[i].is_op('.'):
                    i += 1
                continue
            view = self._catalog_view(toks, i)
            if view is not None:
                out.append(view[0])
                i = view[1]
                continue
            if t.kind in ('str', 'nstr'):
                out.append("'" + t.value.replace("'", "''") + "'")
            elif t.kind in ('bracket', 'dquote'):
                out.append('"' + t.value.replace('"', '""') + '"')
            elif t.kind == 'hex' and ((i and toks[i - 1].is_op('&', '|', '^')) or
                                      (nxt is not None and nxt.is_op('&', '|', '^'))):
                # A bitwise operand: SQL Server takes the binary as the integer it spells.
                out.append(str(int(t.value[2:] or '0', 16)))
            elif t.kind == 'hex':
                digits = t.value[2:]
                if len(digits) % 2:
                    digits = '0' + digits
                out.append("X'%s'" % digits)
            elif t.kind == 'num':
                out.append(_number(t.value))
            elif t.is_op('-') and nxt is not None and nxt.kind == 'num' and \
                    _number(nxt.value).startswith("'") and _unary_at(toks, i):
                # A long literal stays text; its minus must go inside, or SQLite makes the
                # negation a double and loses the digits.
                out.append(_quote('-' + nxt.value))
                i += 2
                continue
            elif t.kind == 'var':
                out.append(self._variable(t.value))
            elif t.is_op('(') and not (i and (toks[i - 1].kind == 'ident' or
                                               toks[i - 1].kind in ('bracket', 'dquote'))):
                # A group: its inside is an expression of its own (for '+' below).
                j = _match_paren(toks, i)
                out.append('(%s)' % self._emit(toks[i + 1:j]))
                i = j + 1
                continue
            elif t.is_op('/', '%') and nxt is not None:
                # SQLite answers NULL for a division by zero; SQL Server fails.
                end = _operand_end(toks, i + 1)
                out.append('%s lorq_nz(%s)' % (t.value, self._emit(toks[i + 1:end])))
                i = end
                continue
            elif t.kind == 'ident':
                up = t.up
                if nxt is not None and nxt.is_op('('):
                    j = _match_paren(toks, i + 1)
                    args = toks[i + 2:j]
                    rendered = self._function(up, args)
                    if rendered is not None:
                        out.append(rendered)
                        i = j + 1
                        continue
                if up == 'CURRENT_TIMESTAMP':
                    out.append(_NOW_SQL)
                elif t.value.startswith('#'):
                    out.append('"%s"' % t.value)
                else:
                    out.append(t.value)
            else:
                out.append(t.value)
            i += 1
        return ' '.join(out)

    def _catalog_view(self, toks, i):
        """(table, next position) when a catalogue view is named at i: sys.x,
        INFORMATION_SCHEMA.x or sysobjects."""
        t = toks[i]
        if not t.is_name:
            return None
        if i and toks[i - 1].is_op('.') and not (i >= 2 and _empty_prefix(toks, i - 2)):
            # Only after the prefixes that fall away: master.sys.objects, db..sysobjects,
            # ..sysobjects.
            before = toks[i - 2] if i >= 2 and toks[i - 2].is_name else \
                toks[i - 3] if i >= 3 and toks[i - 2].is_op('.') else None
            if before is None or before.value.lower() not in \
                    {d.lower() for d in self.info.databases} | {'dbo'}:
                return None
        if t.value.lower() in ('sys', 'information_schema') and i + 2 < len(toks) and \
                toks[i + 1].is_op('.') and toks[i + 2].is_name:
            name, end = '%s.%s' % (t.value.lower(), toks[i + 2].value.lower()), i + 3
        elif t.value.lower() in ('sysobjects', 'sysindexes'):
            name, end = t.value.lower(), i + 1
        else:
            return None
        if end < len(toks) and toks[end].is_op('('):
            return None  # a function
        table = catalog.view_table(self, name)
        if table is None:
            if name == 'sysobjects':
                return None
            raise SqlError(208, "Invalid object name '%s.%s'." % (t.value, toks[i + 2].value))
        return table, end

    def _note_written(self, toks, i):
        """Keeps the name that starts at i as written (its prefixes go), for the errors
        that name the object."""
        j = i
        while j + 1 < len(toks) and (toks[j + 1].is_op('.') or toks[j].is_op('.')) and \
                (toks[j + 1].is_name or toks[j + 1].is_op('.')):
            j += 1
        if toks[j].is_name:
            self._written[toks[j].value.lower()] = ''.join(
                t.value if t.is_name else '.' for t in toks[i:j + 1])

    def _variable(self, name):
        up = name.upper()
        if up == '@@VERSION':
            return _quote(self.info.version_text)
        if up == '@@SPID':
            return str(self.spid)
        if up == '@@TRANCOUNT':
            return str(self.trancount)
        if up == '@@IDENTITY':
            return 'NULL' if self.last_identity is None else str(self.last_identity)
        if up == '@@ROWCOUNT':
            return str(self.rowcount)
        if up == '@@ERROR':
            return str(self.last_error)
        if up == '@@SERVERNAME':
            return _quote(self.info.server_name)
        if up == '@@LANGUAGE':
            return _quote(self.language)
        if up == '@@MAX_PRECISION':
            return '38'
        if up == '@@TEXTSIZE':
            return str(self.textsize if self.textsize is not None else 4096)
        if up == '@@LOCK_TIMEOUT':
            return str(self.lock_timeout)
        entry = self.vars.get(name.lower())
        if entry is not None and entry[0].name == 'table':
            return 'temp."%s"' % entry[1]
        if not up.startswith('@@') and (name.lower() in self.vars or
                                        name.lower() in self._declared):
            return ':' + _param_name(name.lower())
        raise SqlError(137, 'Must declare the scalar variable "%s".' % name, cls=15)

    def _function(self, up, args):
        if up == 'SERVERPROPERTY' and len(args) == 1 and args[0].kind in ('str', 'nstr'):
            config = getattr(self.info, 'config', None)
            prop = args[0].value.upper()
            if config is not None and prop == 'EDITION':
                return _quote(config.edition)
            if config is not None and prop == 'ENGINEEDITION':
                return str(config.engine_edition)
            if config is not None and prop == 'PRODUCTVERSION':
                return _quote(config.server_version)
            return 'NULL'
        if up == 'SCOPE_IDENTITY' and not args:
            return 'NULL' if self.scope_identity is None else str(self.scope_identity)
        if up == 'IDENT_CURRENT' and len(args) == 1 and args[0].kind in ('str', 'nstr'):
            return self._ident_current(args[0].value)
        if up == 'XACT_STATE' and not args:
            return '0' if not self.trancount else '-1' if self.shared.doomed else '1'
        if up.startswith('ERROR_') and up[6:] in _ERROR_FIELDS and not args:
            if not self._caught:
                return 'NULL'
            value = getattr(self._caught[-1], _ERROR_FIELDS[up[6:]])
            if up == 'ERROR_PROCEDURE' and not value:
                return 'NULL'
            return _quote(value) if isinstance(value, str) else str(value)
        if up in ('GETDATE', 'SYSDATETIME', 'CURRENT_TIMESTAMP') and not args:
            return _NOW_SQL
        if up == 'NEWID' and not args:
            return _quote(str(uuid.uuid4()).upper())
        if up == 'DB_NAME' and not args:
            return _quote(self.database)
        if up in ('SCHEMA_NAME', 'USER_NAME'):
            return "(CASE %s WHEN 1 THEN 'dbo' WHEN 2 THEN 'guest' WHEN 3 THEN " \
                "'INFORMATION_SCHEMA' WHEN 4 THEN 'sys' ELSE NULL END)" % (
                    self._emit(args) if args else '1')
        if up == 'SCHEMA_ID' and len(args) <= 1:
            return "(CASE lower(%s) WHEN 'dbo' THEN 1 WHEN 'guest' THEN 2 WHEN " \
                "'information_schema' THEN 3 WHEN 'sys' THEN 4 ELSE NULL END)" % (
                    self._emit(args) if args else "'dbo'")
        if up in ('OBJECT_ID', 'OBJECT_NAME') and args:
            table = catalog.view_table(self, 'sys.all_objects')
            first = self._emit(_split_commas(args)[0])
            if up == 'OBJECT_NAME':
                return '(SELECT name FROM %s WHERE object_id = %s)' % (table, first)
            return "(SELECT object_id FROM %s WHERE lower(name) = lower(lorq_object_part(%s)))" \
                % (table, first)
        if up == 'SUBSTRING' and len(_split_commas(args)) != 3:
            raise SqlError(174, 'The substring function requires 3 argument(s).', cls=15)
        if up in ('LEN', 'ISNULL', 'SUBSTRING', 'DATALENGTH'):
            fn = {'LEN': 'length', 'ISNULL': 'ifnull', 'SUBSTRING': 'substr',
                  'DATALENGTH': 'length'}[up]
            return '%s(%s)' % (fn, self._emit(args))
        if up == 'REPLICATE':
            return 'lorq_replicate(%s)' % self._emit(args)
        if up == 'SQL_VARIANT_PROPERTY':
            parts = _split_commas(args)
            if len(parts) != 2:
                raise SqlError(174, 'The sql_variant_property function requires 2 '
                               'argument(s).', cls=15)
            # Its argument converts to sql_variant first, with the type of its expression.
            return 'lorq_variant_property(%s, %s)' % (
                self._cast_sql(parts[0], T.SQL_VARIANT), self._emit(parts[1]))
        if up in ('LEFT', 'RIGHT'):
            parts = _split_commas(args)
            if len(parts) != 2:
                raise SqlError(174, 'The %s function requires 2 argument(s).' % up.lower(),
                               cls=15)
            return 'lorq_%s(%s, %s)' % (up.lower(), self._emit(parts[0]), self._emit(parts[1]))
        if up == 'CAST':
            idx = _last_top_level_kw(args, 'AS')
            if idx < 0:
                raise SqlError(102, "Incorrect syntax near 'CAST'.", cls=15)
            t = _parse_type_tokens(args[idx + 1:], conversion=True)
            return self._cast_sql(args[:idx], t)
        if up == 'CONVERT':
            parts = _split_commas(args)
            if len(parts) < 2:
                raise SqlError(102, "Incorrect syntax near 'CONVERT'.", cls=15)
            t = _parse_type_tokens(parts[0], conversion=True)
            return self._cast_sql(parts[1], t, _style_of(parts))
        return None

    def _ident_current(self, name):
        """IDENT_CURRENT('table'): the value the identity has reached, its seed before the
        first row; NULL for a table without one."""
        table = name.split('.')[-1].strip('[]"')
        for schema in ('temp', 'main'):
            row = self.conn.execute('SELECT cur, seed FROM %s.__lorq_identity WHERE tbl = ?'
                                    % schema, (table.lower(),)).fetchone()
            if row:
                return str(row[1] if row[0] is None else row[0])
        return 'NULL'

    def _cast_sql(self, operand, t, style=None):
        # Text converts by the rules for text ('1.5' is no int), whatever it looks like.
        if t.name == 'sql_variant':
            # The variant keeps the type of its operand, a column's included where known.
            source = self._expr_type_of(operand, self._emit_columns or (lambda chain: None))
            return 'lorq_variant(%s, %s)' % (self._emit(operand), _decl_sql(source))
        source = self._expr_type_of(operand, lambda chain: None)
        text = X.is_text(source)
        style = _date_style(style, source, t)
        from_text = _quote(source.name) if text else '0'
        extra = ''
        if style is not None:
            extra = ', %s, %d' % (from_text, style)
        elif text:
            extra = ', ' + from_text
        return "lorq_cast(%s, '%s'%s)" % (self._emit(operand), T.storage_decl(t), extra)


_NOW_SQL = "strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')"

# ERROR_xxx() inside CATCH: the field of the error caught that each gives.
_ERROR_FIELDS = {'NUMBER': 'number', 'MESSAGE': 'text', 'SEVERITY': 'cls', 'STATE': 'state',
                 'LINE': 'line', 'PROCEDURE': 'proc'}


# Statements that begin a transaction under IMPLICIT_TRANSACTIONS (a SELECT only when it
# reads a table).
_IMPLICIT_STARTS = {'INSERT', 'UPDATE', 'DELETE', 'CREATE', 'DROP', 'ALTER', 'TRUNCATE',
                    'MERGE', 'FETCH', 'OPEN', 'GRANT', 'REVOKE'}


def _opens_implicit(toks):
    head = toks[0].up
    if head == 'SELECT':
        return first_top_level(toks, lambda k: toks[k].is_kw('FROM')) > 0
    if head == 'BEGIN':
        return len(toks) > 1 and toks[1].is_kw('TRAN', 'TRANSACTION')
    return head in _IMPLICIT_STARTS


def _take_output(toks):
    """(the statement without its OUTPUT clause, the clause's select list or None)."""
    at = first_top_level(toks, lambda k: toks[k].is_kw('OUTPUT'))
    if at < 0:
        return toks, None
    end = first_top_level(toks, lambda k: k > at and toks[k].is_kw(
        'VALUES', 'SELECT', 'DEFAULT', 'FROM', 'WHERE', 'INTO'))
    end = len(toks) if end < 0 else end
    if end == at + 1 or (end < len(toks) and toks[end].is_kw('INTO')):
        # OUTPUT ... INTO a table is not read here.
        raise _syntax(toks[end] if end < len(toks) else toks[-1])
    return toks[:at] + toks[end:], toks[at + 1:end]


def _is_create_procedure(tokens):
    words = [t.up for t in tokens[:4] if t.kind == 'ident']
    return len(words) >= 2 and (words[0] in ('CREATE', 'ALTER') and words[1] in (
        'PROC', 'PROCEDURE') or words[:3] == ['CREATE', 'OR', 'ALTER'] and len(words) > 3 and
        words[3] in ('PROC', 'PROCEDURE'))


def _declared_in(nodes, declared):
    """declared with the variables the DECLAREs of a tree add."""
    for stmt in walk_statements(nodes):
        if stmt.toks[0].is_kw('DECLARE'):
            for part in _split_commas(stmt.toks[1:]):
                if part[0].kind == 'var':
                    declared.add(part[0].value.lower())
    return declared


def _runs(plan, *texts):
    """plan, with the SQLite texts it runs, which the batch has parsed first."""
    plan.texts = texts
    return plan


class _AnyValues(dict):
    """Parameters for parsing alone: every variable is there, as NULL."""

    def __missing__(self, key):
        return None


# What SQLite refuses as it prepares a statement that SQL Server refuses as it compiles the
# batch: syntax, and functions that are not there or take other arguments.
_COMPILE_ERRORS = re.compile(r'near ".*": syntax error|incomplete input|unrecognized token|'
                             r'(?:no such|unknown) function|wrong number of arguments|'
                             r'parser stack overflow|Expression tree is too large')


def _call_error(number, text, state, proc):
    """An error of a call's arguments, reported (as SQL Server shows these) from the
    procedure called, at line 0."""
    err = SqlError(number, text, state=state, line=0)
    err.proc = proc
    return err


def _arg_text(args, i):
    if i >= len(args) or args[i].default or args[i].value is None:
        return None
    return str(args[i].value)


def _builtin_executesql(session, args, rpc):
    text = _arg_text(args, 0)
    if text is None:
        raise SqlError(201, "Procedure or function 'sp_executesql' expects parameter "
                       "'@statement', which was not supplied.")
    decl_text = _arg_text(args, 1) or ''
    decls = session.parse_declarations(decl_text)
    outputs = yield from session.run_text_with_params(text, decls, args[2:],
                                                      '(%s)%s' % (decl_text, text))
    return 0, outputs


def _builtin_prepare(session, args, rpc, execute=False):
    if len(args) < 3:
        raise SqlError(201, "Procedure or function 'sp_prepare' expects parameter '@stmt', "
                       "which was not supplied.")
    decl_text = _arg_text(args, 1) or ''
    text = _arg_text(args, 2)
    if text is None:
        raise SqlError(201, "Procedure or function 'sp_prepare' expects parameter '@stmt', "
                       "which was not supplied.")
    decls = session.parse_declarations(decl_text)
    parse_batch(tokenize(text))  # a statement that cannot compile is refused now
    handle = session._next_handle
    session._next_handle += 1
    session.prepared[handle] = (decl_text, decls, text)
    args[0].value = handle
    outputs = []
    if execute:
        outputs = yield from session.run_text_with_params(text, decls, args[3:],
                                                          '(%s)%s' % (decl_text, text))
    elif _int_arg(args, 3) & 1:
        # RETURN_METADATA: the columns of the statement's results, without running it.
        yield from session.describe(text, decls)
    # The handle goes back as a plain int.
    handle_out = ReturnValue(args[0].ordinal, args[0].name, T.SqlType('int', nullable=False),
                             handle)
    return 0, [handle_out] + outputs


def _builtin_prepexec(session, args, rpc):
    return (yield from _builtin_prepare(session, args, rpc, execute=True))


def _handle_of(args, name):
    if not args or args[0].value is None:
        raise SqlError(201, "Procedure or function '%s' expects parameter '@handle', which "
                       "was not supplied." % name)
    return int(args[0].value)


def _builtin_execute(session, args, rpc):
    handle = _handle_of(args, 'sp_execute')
    entry = session.prepared.get(handle)
    if entry is None:
        raise SqlError(8179, 'Could not find prepared statement with handle %d.' % handle)
    decl_text, decls, text = entry
    outputs = yield from session.run_text_with_params(text, decls, args[1:],
                                                      '(%s)%s' % (decl_text, text))
    return 0, outputs


def _builtin_unprepare(session, args, rpc):
    handle = _handle_of(args, 'sp_unprepare')
    if session.prepared.pop(handle, None) is None:
        raise SqlError(8179, 'Could not find prepared statement with handle %d.' % handle)
    return 0, []
    yield


def _builtin_echo(session, args, rpc):
    """Each argument back as a column of one row, and each output argument as an output
    parameter of the type it came with."""
    sent = [a for a in args if a.type is not None and a.tvp is None]
    columns = [(a.name.lstrip('@'), a.type.with_flags()) for a in sent]
    values = tuple(a.python for a in sent)
    if columns:
        yield ResultSet(columns, iter([values]))
        yield Done(CMD['SELECT'], 1, 'inproc')
    outputs = [ReturnValue(a.ordinal, a.name, a.type.with_flags(), a.python)
               for a in sent if a.output]
    return 0, outputs


def _int_arg(args, i, default=0):
    if i >= len(args) or args[i].default or args[i].value is None:
        return default
    return int(args[i].value)


def _out(args, i, value):
    """The RETURNVALUE of argument i when the caller passed it by reference."""
    if i < len(args) and args[i].output:
        args[i].value = value
        return [ReturnValue(args[i].ordinal, args[i].name, T.SqlType('int'), value)]
    return []


def _cursors(session):
    if session.cursor_runner is None:
        from . import cursors
        session.cursor_runner = cursors.CursorRunner(session)
    return session.cursor_runner


def _cursor_result(session, runner, c, rows, no_metadata):
    result = ResultSet(runner.result_columns(c), iter(rows))
    result.hidden = {len(c.columns)}
    result.no_metadata = no_metadata
    yield result
    yield Done(CMD['SELECT'], len(rows), 'inproc')


def _open_and_answer(session, text, scroll, concurrency, decls, values, args, slots):
    """Opens a cursor; slots are the argument indexes of cursor, scroll and concurrency
    options and row count."""
    runner = _cursors(session)
    c, count = runner.open(text, scroll, concurrency, decls, values)
    yield from _cursor_result(session, runner, c, [], False)
    outs = []
    for i, value in zip(slots, (c.handle, c.kind, c.concurrency, count)):
        outs += _out(args, i, value)
    return outs


def _builtin_cursoropen(session, args, rpc):
    from . import cursors as C
    text = _arg_text(args, 1)
    if text is None:
        raise SqlError(16902, 'sp_cursoropen: The value of the parameter stmt is not valid.')
    scroll = _int_arg(args, 2, C.FORWARD_ONLY)
    decls = []
    values = []
    if scroll & C.PARAMETERIZED_STMT:
        decls = session.parse_declarations(_arg_text(args, 5) or '')
        values = args[6:]
    outs = yield from _open_and_answer(session, text, scroll, _int_arg(args, 3, C.READ_ONLY),
                                       decls, values, args, (0, 2, 3, 4))
    return 0, outs


def _cursor_of(session, args, proc):
    handle = _int_arg(args, 0, None)
    c = _cursors(session).cursors.get(handle)
    if c is None:
        raise SqlError(16945, 'The cursor was not declared.')
    return c


def _builtin_cursorfetch(session, args, rpc):
    from . import cursors as C
    c = _cursor_of(session, args, 'sp_cursorfetch')
    runner = _cursors(session)
    fetchtype = _int_arg(args, 1, C.NEXT)
    if fetchtype & C.INFO:
        position = c.position + 1 if c.position >= 0 else 0
        total = -1 if c.kind == C.DYNAMIC else len(c.rows)
        return 0, _out(args, 2, position) + _out(args, 3, total)
        yield
    rows = runner.fetch(c, fetchtype, _int_arg(args, 2, 0), _int_arg(args, 3, 1))
    yield from _cursor_result(session, runner, c, rows, bool(session.rpc_flags & 0x02))
    return 0, []


def _builtin_cursor(session, args, rpc):
    from . import cursors as C
    c = _cursor_of(session, args, 'sp_cursor')
    optype = _int_arg(args, 1, 0)
    values = [(a.name.lstrip('@') if a.name else None, a.value, a.type) for a in args[4:]]
    runner = _cursors(session)
    rownum = _int_arg(args, 2, 0)
    if optype & C.OP_REFRESH:
        # The rows of the buffer (or the one named) read again, as a fetch gives them.
        rows = runner.refresh(c, rownum)
        yield from _cursor_result(session, runner, c, rows, bool(session.rpc_flags & 0x02))
        return 0, []
    count = runner.change(c, optype, rownum, values)
    cmd = CMD['UPDATE'] if optype & C.OP_UPDATE else CMD['DELETE'] if optype & C.OP_DELETE \
        else CMD['INSERT'] if optype & C.OP_INSERT else 0
    if optype & (C.OP_UPDATE | C.OP_DELETE | C.OP_INSERT):
        yield Done(cmd, count, 'inproc')
    return 0, []


def _builtin_cursoroption(session, args, rpc):
    c = _cursor_of(session, args, 'sp_cursoroption')
    if _int_arg(args, 1) == 2:
        c.name = _arg_text(args, 2)
    return 0, []
    yield


def _builtin_cursorclose(session, args, rpc):
    _cursors(session).close(_int_arg(args, 0, None))
    return 0, []
    yield


def _builtin_cursorprepare(session, args, rpc, execute_from=None):
    from . import cursors as C
    runner = _cursors(session)
    decl_text = _arg_text(args, 1) or ''
    text = _arg_text(args, 2)
    if text is None:
        raise SqlError(16902, 'sp_cursorprepare: The value of the parameter stmt is not valid.')
    parse_batch(tokenize(text))
    runner._next += 1
    handle = runner._next
    runner.prepared[handle] = (session.parse_declarations(decl_text), text)
    outs = _out(args, 0, handle)
    scroll = _int_arg(args, 4, C.FORWARD_ONLY)
    conc = _int_arg(args, 5, C.READ_ONLY)
    outs += _out(args, 4, scroll & C.SCROLL_KINDS or C.FORWARD_ONLY)
    outs += _out(args, 5, conc & C.CONCURRENCY_KINDS or C.READ_ONLY)
    return 0, outs
    yield


def _builtin_cursorexecute(session, args, rpc):
    from . import cursors as C
    runner = _cursors(session)
    entry = runner.prepared.get(_int_arg(args, 0, None))
    if entry is None:
        raise SqlError(8179, 'Could not find prepared statement with handle %d.'
                       % _int_arg(args, 0, -1))
    decls, text = entry
    outs = yield from _open_and_answer(session, text, _int_arg(args, 2, C.FORWARD_ONLY),
                                       _int_arg(args, 3, C.READ_ONLY), decls, args[5:], args,
                                       (1, 2, 3, 4))
    return 0, outs


def _builtin_cursorunprepare(session, args, rpc):
    if _cursors(session).prepared.pop(_int_arg(args, 0, None), None) is None:
        raise SqlError(8179, 'Could not find prepared statement with handle %d.'
                       % _int_arg(args, 0, -1))
    return 0, []
    yield


_BUILTINS = {'sp_cursoropen': _builtin_cursoropen, 'sp_cursorfetch': _builtin_cursorfetch,
             'sp_cursor': _builtin_cursor, 'sp_cursoroption': _builtin_cursoroption,
             'sp_cursorclose': _builtin_cursorclose, 'sp_cursorprepare': _builtin_cursorprepare,
             'sp_cursorexecute': _builtin_cursorexecute,
             'sp_cursorunprepare': _builtin_cursorunprepare,
             'sp_executesql': _builtin_executesql, 'sp_prepare': _builtin_prepare,
             'sp_prepexec': _builtin_prepexec, 'sp_execute': _builtin_execute,
             'sp_unprepare': _builtin_unprepare, 'lorq_echo': _builtin_echo}


def _rpc_storage(v):
    from . import rpc
    return rpc.to_storage(v)


def _param_name(var):
    return 'v_' + var.encode('utf-8').hex()


@functools.lru_cache(maxsize=256)
def _decl_type(decl):
    return T.type_from_storage_decl(decl)


def _variant(base, value):
    """A value converted to sql_variant: it keeps the type of the expression it came from."""
    if value is None:
        return None
    if T.is_tagged(value) or base is None or base.name == 'sql_variant':
        return T.to_python(T.SQL_VARIANT, _into_variant(None, value))
    if not T.variant_base(base):
        return value
    return T.Variant(T.to_python(base, coerce(base, value)), base)


def _into_variant(source, value):
    """value (as SQLite keeps it) of an expression of type source, as a variant is kept."""
    try:
        return T.to_variant(source, value)
    except T.ValueFault as f:
        raise SqlError(f.number, f.text)


def _decl_sql(t):
    """A type as lorq_variant takes it: its storage declaration, NULL when not known."""
    if t is None or t.name in ('null', 'sql_variant'):
        return 'NULL'
    return "'%s'" % T.storage_decl(t.with_flags())


def coerce(t, value, silent_truncation=True, text_source=False):
    try:
        return T.coerce(t, value, silent_truncation, text_source)
    except T.Truncated:
        raise
    except T.ValueFault as f:
        if silent_truncation is False:
            raise
        raise SqlError(f.number, f.text)


def _cast_value(t, value, text, source):
    """A select-list conversion of value, of type source, to t."""
    try:
        return coerce(t, value, text_source=text)
    except SqlError as e:
        if e.number == 245 and text and source is not None:
            e.text = _name_source(e.text, source.name)
        raise


def _name_source(text, type_name):
    """A conversion error's text naming the text type it converted from (the unicode
    types as nvarchar, the others as varchar)."""
    if not isinstance(type_name, str):
        return text
    shown = 'nvarchar' if type_name.lower() in ('nchar', 'nvarchar', 'ntext') else 'varchar'
    return text.replace('the varchar value', 'the %s value' % shown, 1)


def _type_args(*types):
    """The type names of lorq_plus's operands, for its messages."""
    return ''.join(', ' + (_quote(t.name) if t is not None else 'NULL') for t in types)


def _text_of(value):
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, bytes):
        return '0x' + value.hex().upper()
    return str(value)


_FORMAT_RE = re.compile(r'%([-+ 0#]*)(\d+|\*)?(?:\.(\d+|\*))?(?:h|l|I64)?([disuoxX%])')


def raiserror_format(fmt, args):
    """RAISERROR's printf-style substitution."""
    args = list(args)

    def sub(m):
        flags, width, prec, kind = m.groups()
        if kind == '%':
            return '%'
        if width == '*':
            width = str(args.pop(0)) if args else ''
        if prec == '*':
            prec = str(args.pop(0)) if args else None
        if not args:
            return '(null)'
        v = args.pop(0)
        if v is None:
            return '(null)'
        form = '%' + (flags or '') + (width or '') + ('.' + prec if prec is not None else '')
        if kind in 'diu':
            return (form + 'd') % int(v)
        if kind in 'oxX':
            return (form + kind) % int(v)
        return (form + 's') % _text_of(v)
    return _FORMAT_RE.sub(sub, fmt)


# Where an additive expression ends: operators and words that bind more loosely than '+'.
_LOOSER_OPS = {'=', '<>', '!=', '<', '>', '<=', '>=', '!<', '!>', ',', ';'}


def _is_boundary(tok):
    return (tok.kind == 'op' and tok.value in _LOOSER_OPS) or (
        tok.kind == 'ident' and tok.up in _BOUNDARY_WORDS)


_BOUNDARY_WORDS = {'AND', 'OR', 'NOT', 'WHEN', 'THEN', 'ELSE', 'END', 'CASE', 'SELECT', 'FROM',
                   'WHERE', 'SET', 'VALUES', 'AS', 'BETWEEN', 'LIKE', 'IN', 'IS', 'ON', 'BY',
                   'ORDER', 'GROUP', 'HAVING', 'UNION', 'ALL', 'TOP', 'INTO', 'JOIN', 'EXISTS',
                   'ESCAPE', 'DISTINCT', 'RETURN', 'PRINT', 'INSERT', 'UPDATE', 'DELETE',
                   'OUTPUT', 'OUT', 'COLLATE', 'ASC', 'DESC', 'LEFT', 'RIGHT', 'INNER', 'OUTER',
                   'CROSS', 'FULL', 'WITH', 'IF', 'WHILE'}


def _run_edge(toks, i, step):
    """Walking from i by step (-1 or 1): where a run of terms ends, at a boundary word or
    at the bracket of a group around it."""
    opener, closer = ('(', ')') if step > 0 else (')', '(')
    depth = 0
    while 0 <= i < len(toks):
        t = toks[i]
        if t.is_op(opener):
            depth += 1
        elif t.is_op(closer):
            if depth == 0:
                break
            depth -= 1
        elif depth == 0 and _is_boundary(t):
            break
        i += step
    return i


def first_top_level(toks, test):
    """The index of the first token outside brackets for which test(index) holds; -1."""
    depth = 0
    for k, t in enumerate(toks):
        if t.is_op('('):
            depth += 1
        elif t.is_op(')'):
            depth -= 1
        elif depth == 0 and test(k):
            return k
    return -1


def _additive_split(toks):
    """(tokens before, [(op, term)], tokens after) of the first run of terms joined by a
    binary '+' at the top level; None when there is none."""
    depth = 0
    plus_at = None
    for i, t in enumerate(toks):
        if t.is_op('('):
            depth += 1
        elif t.is_op(')'):
            depth -= 1
        elif depth == 0 and t.is_op('+') and i and not _unary_at(toks, i):
            plus_at = i
            break
    if plus_at is None:
        return None
    start = _run_edge(toks, plus_at - 1, -1) + 1
    end = _run_edge(toks, plus_at, 1)
    run = toks[start:end]
    terms = []
    cur = []
    op = None
    depth = 0
    for i, t in enumerate(run):
        if t.is_op('('):
            depth += 1
        elif t.is_op(')'):
            depth -= 1
        if depth == 0 and t.is_op('+', '-') and cur and not _unary_at(run, i):
            terms.append((op, cur))
            op, cur = t.value, []
            continue
        cur.append(t)
    terms.append((op, cur))
    if any(not term for _, term in terms):
        return None
    return toks[:start], terms, toks[end:]


def _numeric_text(v):
    return isinstance(v, str) and re.fullmatch(r'\s*[+-]?(\d+\.?\d*|\.\d+)\s*', v)


def _left(text, count):
    if text is None or count is None:
        return None
    return str(text)[:max(0, int(count))]


def _right(text, count):
    if text is None or count is None:
        return None
    count = max(0, int(count))
    return str(text)[-count:] if count else ''


def _replicate(text, count):
    if text is None or count is None:
        return None
    return '' if count < 0 else str(text) * int(count)


def lorq_plus(a, b):
    """'+' as SQL Server reads it: strings join, numbers add. Decimal values are kept as
    text, so text that reads as a number adds when the other side is a number too."""
    if a is None or b is None:
        return None
    if isinstance(a, bytes) and isinstance(b, bytes):
        return a + b
    if isinstance(a, str) and isinstance(b, str) and not (_numeric_text(a) and
                                                          _numeric_text(b)):
        return a + b
    if isinstance(a, str) or isinstance(b, str):
        for v in (a, b):
            if isinstance(v, str) and not _numeric_text(v):
                other = 'int' if isinstance(b if v is a else a, int) else 'float'
                raise T.ValueFault(245, "Conversion failed when converting the varchar value "
                                        "'%s' to data type %s." % (v, other))
        if isinstance(a, float) or isinstance(b, float):
            return float(a) + float(b)
        return str(decimal.Decimal(str(a).strip()) + decimal.Decimal(str(b).strip()))
    return a + b


def _operand_end(toks, i):
    """Where the operand that starts at i ends (a name, literal, call or group)."""
    n = len(toks)
    while i < n and toks[i].is_op('-', '+', '~'):
        i += 1
    if i >= n:
        return n
    if toks[i].is_op('('):
        return _match_paren(toks, i) + 1
    if toks[i].kind == 'ident' and i + 1 < n and toks[i + 1].is_op('('):
        return _match_paren(toks, i + 1) + 1
    while i + 2 < n and toks[i].is_name and toks[i + 1].is_op('.') and toks[i + 2].is_name:
        i += 2
    return i + 1


def _order_by_items(toks):
    """The items of the statement's own ORDER BY (None when it has none)."""
    k = first_top_level(toks, lambda k: toks[k].is_kw('ORDER') and k + 1 < len(toks) and
                        toks[k + 1].is_kw('BY'))
    if k < 0:
        return None
    items = []
    for item in _split_commas(toks[k + 2:]):
        if item[-1].is_kw('ASC', 'DESC'):
            item = item[:-1]
        items.append(item)
    return items


def _order_ordinals(items, names):
    """The result columns an ORDER BY sorts on, when each is one of them."""
    if not items:
        return None
    out = []
    lowered = [n.lower() for n in names]
    for item in items:
        if len(item) == 1 and item[0].kind == 'num' and item[0].value.isdigit():
            out.append(int(item[0].value))
        elif item[-1].is_name and item[-1].value.lower() in lowered and \
                all(t.is_name or t.is_op('.') for t in item):
            out.append(lowered.index(item[-1].value.lower()) + 1)
        else:
            return None
    return out


def _number(text):
    # SQLite reads numbers into 64-bit integers and doubles; exact decimals longer than a
    # double holds stay text, which the decimal columns keep as they are.
    digits = sum(ch.isdigit() for ch in text)
    if 'e' in text.lower():
        return text
    if '.' in text and digits > 15:
        return _quote(text)
    if '.' not in text and int(text) >= 2 ** 63:
        return _quote(text)
    return text


def _unary_at(toks, i):
    """Whether the operator at i has no left operand."""
    if i == 0:
        return True
    prev = toks[i - 1]
    if prev.is_op(')'):
        return False
    return prev.kind == 'op' or (prev.kind == 'ident' and prev.up in (
        'SELECT', 'VALUES', 'WHERE', 'AND', 'OR', 'NOT', 'THEN', 'ELSE', 'WHEN', 'RETURN',
        'TOP', 'ON', 'SET', 'BY', 'DEFAULT', 'IN', 'CASE', 'LIKE', 'BETWEEN', 'IS'))


# The isolation levels as sys.dm_exec_sessions and the transaction-manager requests number them.
_ISOLATION_NUMBERS = {'READ UNCOMMITTED': 1, 'READ COMMITTED': 2, 'REPEATABLE READ': 3,
                      'SERIALIZABLE': 4, 'SNAPSHOT': 5}


def _quote(s):
    return "'" + s.replace("'", "''") + "'"


def _savepoint(name):
    """The SQLite savepoint of a transaction name, which may hold any character."""
    return '"sp_%s"' % name.lower().replace('"', '""')


def _match_paren(toks, i):
    depth = 0
    for j in range(i, len(toks)):
        if toks[j].is_op('('):
            depth += 1
        elif toks[j].is_op(')'):
            depth -= 1
            if depth == 0:
                return j
    raise SqlError(102, "Incorrect syntax near '('.", cls=15)


def _split_commas(toks):
    parts = []
    cur = []
    depth = 0
    for t in toks:
        if t.is_op('('):
            depth += 1
        elif t.is_op(')'):
            depth -= 1
        if t.is_op(',') and depth == 0:
            parts.append(cur)
            cur = []
            continue
        cur.append(t)
    if cur or parts:
        parts.append(cur)
    if any(not p for p in parts):
        raise SqlError(102, "Incorrect syntax near ','.", cls=15)
    return parts


def _last_top_level_kw(toks, word):
    depth = 0
    found = -1
    for j, t in enumerate(toks):
        if t.is_op('('):
            depth += 1
        elif t.is_op(')'):
            depth -= 1
        elif depth == 0 and t.is_kw(word):
            found = j
    return found


def _join_commas(items):
    out = []
    for item in items:
        if out:
            out.append(Tok('op', ',', ','))
        out += item
    return out


def _split_alias(item):
    """(alias or None, expression tokens) of a select-list item."""
    if len(item) >= 3 and item[1].is_op('=') and item[0].is_name:
        return item[0].value, item[2:]
    if len(item) >= 3 and item[-2].is_kw('AS') and (item[-1].is_name or
                                                    item[-1].kind in ('str', 'nstr')):
        return item[-1].value, item[:-2]
    if len(item) >= 2 and (item[-1].is_name or item[-1].kind == 'str') and \
            not item[-2].is_op('.') and not item[-1].is_kw('END') and \
            (item[-2].kind in ('str', 'nstr', 'num', 'hex', 'var', 'bracket', 'dquote', 'ident')
             or item[-2].is_op(')')):
        return item[-1].value, item[:-1]
    return None, item


def _parse_type_tokens(toks, collation=None, conversion=False):
    if not toks or not toks[0].is_name:
        raise SqlError(102, "Incorrect syntax near '%s'." % (toks[0].text if toks else ')'),
                       cls=15)
    words = []
    k = 0
    while k < len(toks) and toks[k].is_name:
        words.append(toks[k].value)
        k += 1
    args = []
    if k < len(toks) and toks[k].is_op('('):
        j = _match_paren(toks, k)
        args = [''.join(t.value for t in p) for p in _split_commas(toks[k + 1:j])]
        k = j + 1
    if k < len(toks) and toks[k].is_kw('COLLATE') and k + 1 < len(toks):
        collation = toks[k + 1].value
    name = ' '.join(words)
    if conversion and not args and name.lower() in ('char', 'varchar', 'nchar', 'nvarchar',
                                                    'binary', 'varbinary', 'character',
                                                    'national character varying'):
        args = ['30']  # CAST and CONVERT to a type without a length give it 30
    try:
        return T.make_type(name, args, collation)
    except T.TypeError_ as e:
        raise SqlError(2715 if 'Cannot find' in str(e) else 102, str(e), cls=16)
    except ValueError:
        raise SqlError(102, "Incorrect syntax near '%s'." % name, cls=15)


# Words that look like column names but name no column: such a column is unnamed.
_UNNAMED_WORDS = {'NULL', 'CURRENT_TIMESTAMP', 'CURRENT_USER', 'SESSION_USER', 'SYSTEM_USER',
                  'USER'}


def _style_of(parts):
    """The style argument of CONVERT's arguments (None without one)."""
    if len(parts) < 3:
        return None
    if len(parts) > 3 or not (len(parts[2]) == 1 and parts[2][0].kind == 'num' and
                              parts[2][0].value.isdigit()):
        raise SqlError(102, "Incorrect syntax near 'CONVERT'.", cls=15)
    return int(parts[2][0].value)


def _convert_style(expr):
    if expr and expr[0].is_kw('CONVERT') and len(expr) > 3:
        return _style_of(_split_commas(expr[2:-1]))
    return None


def _date_style(style, source, target):
    """The style a date or time converts to text in; None when no date goes to text.
    Without a style datetime and smalldatetime take style 0, the rest their ISO form."""
    if source is None or target is None or not X.is_text(target) or \
            source.name not in ('datetime', 'smalldatetime', 'date', 'datetime2',
                                'datetimeoffset', 'time'):
        return None
    if style is None:
        return 0 if source.name in ('datetime', 'smalldatetime') else None
    return style


def _chain_key(chain):
    return '.'.join(t.value.lower() for t in chain if t.is_name)


class _LateTypes(list):
    """Select-list metadata whose expression types wait for the types of the columns they
    use, which a probe of those columns gives when the statement runs."""

    def __init__(self, meta, retype, keys, probe):
        super().__init__(meta)
        self.retype = retype
        self.keys = keys
        self.probe = probe

    def resolve(self, session):
        decls = session._probe_types(self.probe)
        known = {k: T.type_from_storage_decl(d) for k, d in zip(self.keys, decls)}
        for i, expr in self.retype:
            t = session._expr_type(expr, lambda chain: known.get(_chain_key(chain)))
            alias, _, cast = self[i]
            self[i] = (alias, t, cast)


def _case_results(expr):
    """The result expressions of CASE ... END: after each THEN and after ELSE."""
    out = []
    depth = 0
    cur = None
    has_else = False
    for t in expr[1:-1]:
        if depth == 0 and t.is_kw('WHEN', 'THEN', 'ELSE'):
            has_else = has_else or t.is_kw('ELSE')
            if cur is not None:
                out.append(cur)
            cur = [] if t.is_kw('THEN', 'ELSE') else None
            continue
        if t.is_op('(') or t.is_kw('CASE'):
            depth += 1
        elif t.is_op(')') or t.is_kw('END'):
            depth -= 1
        if cur is not None:
            cur.append(t)
    if cur is not None:
        out.append(cur)
    if not has_else:
        out.append([Tok('ident', 'NULL', 'NULL')])  # no ELSE: NULL
    return out


def _set_operands(toks):
    """The queries that each UNION [ALL], EXCEPT or INTERSECT of a query adds to its first,
    without the ORDER BY that sorts the whole."""
    def at_operator(rest):
        return first_top_level(rest, lambda k: rest[k].is_kw('UNION', 'EXCEPT', 'INTERSECT'))
    order = first_top_level(toks, lambda k: toks[k].is_kw('ORDER'))
    rest = toks[:order] if order >= 0 else toks
    queries = []
    at = at_operator(rest)
    while at >= 0:
        rest = rest[at + 1:]
        if rest and rest[0].is_kw('ALL'):
            rest = rest[1:]
        at = at_operator(rest)
        query = rest[:at] if at >= 0 else rest
        if query and query[0].is_kw('SELECT'):
            queries.append(query)
    return queries


def _cast_operand(expr):
    """The operand of an expression that is one CAST or CONVERT (None otherwise)."""
    if len(expr) >= 4 and expr[0].is_kw('CAST', 'CONVERT') and expr[1].is_op('(') and \
            _match_paren(expr, 1) == len(expr) - 1:
        inner = expr[2:-1]
        if expr[0].is_kw('CAST'):
            idx = _last_top_level_kw(inner, 'AS')
            return inner[:idx] if idx > 0 else None
        parts = _split_commas(inner)
        return parts[1] if len(parts) >= 2 else None
    return None


def _is_literal(expr):
    """A constant, or CAST/CONVERT of one."""
    if len(expr) == 2 and expr[0].is_op('-', '+'):
        expr = expr[1:]
    if len(expr) == 1:
        return expr[0].kind in ('num', 'str', 'nstr', 'hex')
    if len(expr) >= 4 and expr[0].is_kw('CAST', 'CONVERT') and expr[1].is_op('(') and \
            _match_paren(expr, 1) == len(expr) - 1:
        inner = expr[2:-1]
        if expr[0].is_kw('CAST'):
            idx = _last_top_level_kw(inner, 'AS')
            return idx > 0 and _is_literal(inner[:idx])
        parts = _split_commas(inner)
        return len(parts) >= 2 and _is_literal(parts[1])
    return False


def _infer_type(values):
    """Type of an expression column that SQLite gives no declared type for."""
    present = [v for v in values if v is not None]
    if not present:
        return T.SqlType('int')
    if any(T.is_tagged(v) for v in present):
        return T.SqlType('sql_variant')
    if all(isinstance(v, int) for v in present):
        if all(-2 ** 31 <= v < 2 ** 31 for v in present):
            return T.SqlType('int')
        return T.SqlType('bigint')
    if all(isinstance(v, (int, float)) for v in present):
        return T.SqlType('float')
    if all(isinstance(v, bytes) for v in present):
        longest = max(len(v) for v in present)
        return T.SqlType('varbinary', longest if 0 < longest <= 8000 else T.MAX)
    longest = max(T.utf16_units(str(v)) for v in present)
    return T.make_type('nvarchar', [str(longest) if 0 < longest <= 4000 else 'max'])


def _to_python_checked(t, v):
    try:
        return T.to_python(t, v)
    except OverflowError:
        raise SqlError(242, 'The conversion of a varchar data type to a %s data type resulted '
                       'in an out-of-range value.' % t.name)
    except (ValueError, decimal.InvalidOperation, TypeError):
        raise SqlError(245, "Conversion failed when converting the value '%s' to data type %s."
                       % (v, t.name))


def translate_sqlite_error(e, written=None):
    """The SQL Server error for an error of SQLite, whose own text never goes out;
    written maps a table's name to the name as the statement wrote it."""
    text = str(e)
    m = re.match(r'no such table: (?:\w+\.)?(.*)', text)
    if m:
        name = m.group(1)
        return SqlError(208, "Invalid object name '%s'." % (written or {}).get(name.lower(),
                                                                             name))
    m = re.match(r'(?:no such|unknown) function: (\w+)', text)
    if m:
        return SqlError(195, "'%s' is not a recognized built-in function name." % m.group(1),
                        cls=15)
    m = re.match(r'wrong number of arguments to function (\w+)\(\)', text)
    if m:
        return _argument_count_error(m.group(1))
    m = re.match(r'ambiguous column name: (?:.*\.)?(.*)', text)
    if m:
        return SqlError(209, "Ambiguous column name '%s'." % m.group(1))
    if text.startswith('misuse of aggregate'):
        return SqlError(147, 'An aggregate may not appear in the WHERE clause unless it is in '
                        'a subquery contained in a HAVING clause or a select list, and the '
                        'column being aggregated is an outer reference.', cls=15)
    if text.startswith('misuse of window function'):
        return SqlError(4108, 'Windowed functions can only appear in the SELECT or ORDER BY '
                        'clauses.', cls=15)
    if re.match(r'SELECTs to the left and right of \w+ do not have the same number', text):
        return SqlError(205, 'All queries combined using a UNION, INTERSECT or EXCEPT operator '
                        'must have an equal number of expressions in their target lists.')
    if re.match(r'sub-select returns \d+ columns', text):
        return SqlError(116, 'Only one expression can be specified in the select list when '
                        'the subquery is not introduced with EXISTS.')
    m = re.match(r'(?:table|index|view|trigger) "?(.*?)"? already exists', text)
    if m:
        return SqlError(2714, "There is already an object named '%s' in the database."
                        % m.group(1))
    m = re.match(r'no such index: (.*)', text)
    if m:
        return SqlError(3701, "Cannot drop the index '%s', because it does not exist or you "
                        "do not have permission." % m.group(1), cls=11)
    m = re.match(r'unrecognized token: "(.*)"', text)
    if m:
        return SqlError(102, "Incorrect syntax near '%s'." % m.group(1), cls=15)
    m = re.match(r'no such savepoint: (.*)', text)
    if m:
        return SqlError(6401, 'Cannot roll back %s. No transaction or savepoint of that name '
                        'was found.' % m.group(1))
    if text.startswith('FOREIGN KEY constraint failed'):
        return SqlError(547, 'The statement conflicted with the FOREIGN KEY constraint.')
    if text == 'integer overflow':
        return SqlError(8115, 'Arithmetic overflow error converting expression to data type '
                        'bigint.')
    if 'parser stack overflow' in text or 'Expression tree is too large' in text:
        return SqlError(191, 'Some part of your SQL statement is nested too deeply. Rewrite '
                        'the query or break it up into smaller queries.', cls=15)
    m = re.match(r'no such column: (.*)', text)
    if m:
        return SqlError(207, "Invalid column name '%s'." % m.group(1).split('.')[-1])
    m = re.match(r'table (?:"?)(.*?)(?:"?) has \d+ columns but \d+ values were supplied', text)
    if m or 'values for' in text:
        return SqlError(213, 'Column name or number of supplied values does not match table '
                        'definition.')
    m = re.match(r'UNIQUE constraint failed: (.*)', text)
    if m:
        table = m.group(1).split('.')[0]
        return SqlError(2627, "Violation of PRIMARY KEY constraint. Cannot insert duplicate key "
                        "in object 'dbo.%s'." % table, cls=14)
    m = re.match(r'NOT NULL constraint failed: (\w+)\.(\w+)', text)
    if m:
        return SqlError(515, "Cannot insert the value NULL into column '%s', table '%s'; column "
                        "does not allow nulls. INSERT fails." % (m.group(2), m.group(1)))
    if text.startswith('CHECK constraint failed'):
        return SqlError(547, 'The INSERT statement conflicted with the CHECK constraint.')
    m = re.match(r'near "(.*)": syntax error', text)
    if m:
        return SqlError(102, "Incorrect syntax near '%s'." % m.group(1), cls=15)
    if 'incomplete input' in text:
        return SqlError(102, "Incorrect syntax near the end of the batch.", cls=15)
    if 'database table is locked' in text or 'database is locked' in text:
        return SqlError(1222, 'Lock request time out period exceeded.')
    # What SQLite refuses that has no counterpart here: the statement could not run.
    err = SqlError(8180, 'Statement(s) could not be prepared.')
    err.detail = text  # for a debugger, never for the client
    return err


# The names SQLite knows functions by, where T-SQL's differ.
_TSQL_FUNCTION_NAMES = {'substr': 'substring', 'length': 'len', 'ifnull': 'isnull',
                        'lorq_replicate': 'replicate'}


@functools.lru_cache(maxsize=64)
def _argument_count_error(name):
    """SQL Server's error for a built-in function called with the wrong number of
    arguments, with the counts SQLite's function takes."""
    shown = _TSQL_FUNCTION_NAMES.get(name.lower(), name.lower())
    with sqlite3.connect(':memory:') as probe:
        counts = sorted({r[0] for r in probe.execute(
            'SELECT narg FROM pragma_function_list WHERE name = ?', (name.lower(),))})
    if len(counts) == 1 and counts[0] >= 0:
        return SqlError(174, 'The %s function requires %d argument(s).' % (shown, counts[0]),
                        cls=15)
    if counts and counts[0] >= 0:
        return SqlError(189, 'The %s function requires %d to %d arguments.' % (
            shown, counts[0], counts[-1]), cls=15)
    return SqlError(8180, 'Statement(s) could not be prepared.')


def _object_name(name):
    """The procedure a call names, lower case: its last part without brackets, with a
    group number other than 1 kept (p;2)."""
    part = name.split('.')[-1].strip()
    if part.startswith('[') and part.endswith(']'):
        part = part[1:-1].replace(']]', ']')
    base, _, number = part.partition(';')
    if number.strip().isdigit() and int(number) != 1:
        return '%s;%d' % (base.lower(), int(number))
    return base.lower()


from . import catalog  # noqa: E402  (the catalogue reads this module's events)
from . import describe  # noqa: E402

_BUILTINS.update(catalog.PROCEDURES)
_BUILTINS.update(describe.PROCEDURES)
