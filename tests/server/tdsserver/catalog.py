"""The server's catalogue: the sys and INFORMATION_SCHEMA views and the catalogue procedures
that clients call to list tables, columns, procedures, parameters, indexes and constraints.

Everything is read from what the server really holds: SQLite's own schema (tables, views,
indexes), the key constraints that CREATE TABLE recorded, and the procedures and table types
kept in memory. A view that a statement names is written into a temporary table of the
session just before the statement runs, so SQL over it (joins, filters, functions) runs on
SQLite as any other query. Restrictions passed to the procedures are compared in Python:
they are data, never SQL.

Layouts: the *_rowset procedures answer the OLE DB schema rowsets (TABLES, COLUMNS,
PROCEDURES, PROCEDURE_PARAMETERS, INDEXES, TABLE_CONSTRAINTS) with their columns in the
rowsets' order and the DBTYPEs as SQL Server types; SQL Server documents neither these
procedures nor the columns of its own that it adds after the rowset's, which are left out.
sp_procedure_params_managed answers the PROCEDURE_PARAMETERS layout too (SQL Server's own
layout for it is not documented). sp_databases, sp_tables, sp_columns, sp_stored_procedures,
sp_sproc_columns, sp_statistics, sp_pkeys follow SQL Server's documentation of their result
sets.
"""

import datetime
import itertools
import re

from . import sql as S
from . import types as T

SYSNAME = T.SqlType('nvarchar', 128)
_SCHEMAS = (('dbo', 1), ('guest', 2), ('INFORMATION_SCHEMA', 3), ('sys', 4))
_SCHEMA_IDS = {name.lower(): sid for name, sid in _SCHEMAS}


def _t(decl, nullable=True):
    """A SqlType from a declaration such as 'nvarchar(128)'."""
    m = re.match(r'(\w+)(?:\((\w+)(?:,(\d+))?\))?$', decl)
    args = [a for a in m.groups()[1:] if a is not None]
    t = T.make_type(m.group(1), args)
    t.nullable = nullable
    return t


# --- facts of each type ------------------------------------------------------------------

# name -> (system_type_id, OLE DB type, ODBC type (3.x), fixed max_length, precision, scale)
_TYPES = {
    'image': (34, 128, -4, 16, 0, 0), 'text': (35, 129, -1, 16, 0, 0),
    'uniqueidentifier': (36, 72, -11, 16, 0, 0), 'date': (40, 133, 91, 3, 10, 0),
    'time': (41, 145, -154, 5, 16, 7), 'datetime2': (42, 135, 93, 8, 27, 7),
    'datetimeoffset': (43, 146, -155, 10, 34, 7), 'tinyint': (48, 17, -6, 1, 3, 0),
    'smallint': (52, 2, 5, 2, 5, 0), 'int': (56, 3, 4, 4, 10, 0),
    'smalldatetime': (58, 135, 93, 4, 16, 0), 'real': (59, 4, 7, 4, 24, 0),
    'money': (60, 6, 3, 8, 19, 4), 'datetime': (61, 135, 93, 8, 23, 3),
    'float': (62, 5, 6, 8, 53, 0), 'sql_variant': (98, 12, -150, 8016, 0, 0),
    'ntext': (99, 130, -10, 16, 0, 0), 'bit': (104, 11, -7, 1, 1, 0),
    'decimal': (106, 131, 3, None, None, None), 'numeric': (108, 131, 2, None, None, None),
    'smallmoney': (122, 6, 3, 4, 10, 4), 'bigint': (127, 20, -5, 8, 19, 0),
    'varbinary': (165, 128, -3, None, 0, 0), 'varchar': (167, 129, 12, None, 0, 0),
    'binary': (173, 128, -2, None, 0, 0), 'char': (175, 129, 1, None, 0, 0),
    'nvarchar': (231, 130, -9, None, 0, 0), 'nchar': (239, 130, -8, None, 0, 0),
    'xml': (241, 141, -152, -1, 0, 0),
}
# The built-in types as sys.types lists them (sysname is the one alias).
_BUILTIN_TYPES = sorted(_TYPES, key=lambda n: _TYPES[n][0])


def system_type_id(t):
    return 243 if t.name == 'table' else _TYPES[t.name][0]


def max_length(t):
    """Bytes, as sys.columns counts them: -1 for the (max) types."""
    if t.name == 'table':
        return -1
    fixed = _TYPES[t.name][3]
    if fixed is not None:
        if t.name in ('time', 'datetime2', 'datetimeoffset'):
            return {'time': 3, 'datetime2': 6, 'datetimeoffset': 8}[t.name] + \
                (0 if t.scale <= 2 else 1 if t.scale <= 4 else 2)
        return fixed
    if t.name in ('decimal', 'numeric'):
        return 5 if t.precision <= 9 else 9 if t.precision <= 19 else \
            13 if t.precision <= 28 else 17
    if t.size == T.MAX:
        return -1
    return t.size * (2 if t.name in ('nchar', 'nvarchar') else 1)


def precision(t):
    if t.name in ('decimal', 'numeric'):
        return t.precision
    if t.name == 'table':
        return 0
    p = _TYPES[t.name][4]
    if t.name in ('time', 'datetime2', 'datetimeoffset'):
        return p - 7 + t.scale - (1 if t.scale == 0 else 0)
    return p


def scale(t):
    if t.name in ('decimal', 'numeric', 'time', 'datetime2', 'datetimeoffset'):
        return t.scale
    return 0 if t.name == 'table' else _TYPES[t.name][5]


def oledb_type(t):
    return 143 if t.name == 'table' else _TYPES[t.name][1]


def char_lengths(t):
    """(characters, bytes) of a character or binary type; (None, None) for the rest."""
    if t.name in ('char', 'varchar', 'nchar', 'nvarchar', 'binary', 'varbinary'):
        if t.size == T.MAX:
            return 2147483647 if t.name != 'nvarchar' else 1073741823, 2147483647
        wide = t.name in ('nchar', 'nvarchar')
        return t.size, t.size * (2 if wide else 1)
    if t.name in ('text', 'image'):
        return 2147483647, 2147483647
    if t.name in ('ntext', 'xml'):
        return 1073741823, 2147483647
    return None, None


def numeric_facts(t):
    """(precision, scale) as the schema rowsets give them: NULL for non-numeric types."""
    if t.name in ('tinyint', 'smallint', 'int', 'bigint', 'real', 'float', 'money',
                  'smallmoney', 'decimal', 'numeric'):
        return precision(t), (scale(t) if t.name in ('decimal', 'numeric') else None)
    return None, None


# --- the snapshot ------------------------------------------------------------------------

class _Ids:
    """Object ids and creation times that stay the same for one object while the database
    lives."""

    def __init__(self):
        self.ids = {}
        self.created = {}
        self._next = itertools.count(245575913, 16000057)
        self._system = itertools.count(-1000, -1)
        self._types = itertools.count(257)
        self.type_ids = {}

    def type_id(self, name):
        """user_type_id of a user-defined type: the built-in ones end below 257."""
        return self.type_ids.setdefault(name.lower(), next(self._types))

    def of(self, kind, name, system=False):
        key = (kind, name.lower())
        if key not in self.ids:
            self.ids[key] = next(self._system if system else self._next)
            self.created[key] = datetime.datetime.now().replace(microsecond=0)
        return self.ids[key]

    def when(self, kind, name):
        return self.created.get((kind, name.lower()))


def ids_of(db):
    with db.lock:
        if not hasattr(db, 'catalog_ids'):
            db.catalog_ids = _Ids()
        return db.catalog_ids


def note_created(db, kind, name):
    """Called where an object is made, so that its creation time is its own."""
    ids = ids_of(db)
    ids.ids.pop((kind, name.lower()), None)
    ids.of(kind, name)


class Obj:
    def __init__(self, name, kind, object_id, created, parent=0, system=False):
        self.name = name
        self.type = kind  # sys.objects type: U, V, P, PK, UQ, TT
        self.object_id = object_id
        self.created = created
        self.parent = parent
        self.schema = 'sys' if system else 'dbo'
        self.system = system


_TYPE_DESC = {'U': 'USER_TABLE', 'V': 'VIEW', 'P': 'SQL_STORED_PROCEDURE',
              'PK': 'PRIMARY_KEY_CONSTRAINT', 'UQ': 'UNIQUE_CONSTRAINT', 'TT': 'TYPE_TABLE'}
_KEY_TRIGGER = re.compile(r"lorq_dup\('(PK|UQ)', '((?:[^']|'')*)', '(?:[^']|'')*', (.*)\) WHERE")


class Snapshot:
    """The catalogue as it is now: objects, columns, keys and indexes, procedures."""

    def __init__(self, session):
        self.session = session
        db = session.db
        ids = ids_of(db)
        run = self._run
        self.database = session.database
        self.objects = []
        self.columns = {}  # object id -> [Col]
        self.keys = []  # (Obj of the key, table Obj, [(column, descending)])
        self.indexes = []  # Index
        self.procedures = []  # (Obj, number, Procedure)
        self.table_types = []  # (Obj of the type table, user_type_id, name, columns)
        self.by_id = {}
        master = run(
            "SELECT type, name, tbl_name, sql FROM main.sqlite_master ORDER BY rowid").fetchall()
        identity = {r[0]: r[1] for r in run(
            'SELECT tbl, col FROM main.__lorq_identity').fetchall()}
        tables = [(kind, name) for kind, name, _, _ in master
                  if kind in ('table', 'view') and not name.startswith(('__lorq', 'sqlite_'))
                  and name.lower() != 'sysobjects']
        for kind, name in tables:
            code = 'U' if kind == 'table' else 'V'
            o = Obj(name, code, ids.of(code, name), ids.when(code, name))
            self._add(o)
            self.columns[o.object_id] = self._table_columns(name, identity.get(name.lower()))
        keys_sql = {}
        for kind, name, tbl, text in master:
            if kind == 'trigger' and name.startswith('__lorq_key') and '_INSERT_' in name:
                m = _KEY_TRIGGER.search(text or '')
                if m:
                    cols = re.findall(r'NEW\."((?:[^"]|"")*)"', m.group(3))
                    keys_sql.setdefault(tbl.lower(), []).append(
                        (m.group(1), m.group(2).replace("''", "'"),
                         [c.replace('""', '"') for c in cols]))
        for o in [o for o in self.objects if o.type == 'U']:
            self._indexes_of(o, keys_sql.get(o.name.lower(), []), ids)
        with db.lock:
            procs = sorted(db.procedures.values(), key=lambda p: p.name.lower())
            types = sorted(db.table_types.values(), key=lambda v: v[0].lower())
        for p in procs:
            base, number = split_number(p.name)
            o = Obj(base, 'P', ids.of('P', base), ids.when('P', base))
            if o.object_id not in self.by_id:
                self._add(o)
            self.procedures.append((self.by_id[o.object_id], number, p))
        for name in sorted(PROCEDURES):
            o = Obj(name, 'P', ids.of('P', name, system=True), None, system=True)
            self._add(o)
        for name, columns in types:
            o = Obj('TT_%s_%08X' % (name, ids.of('TT', name) & 0xFFFFFFFF), 'TT',
                    ids.of('TT', name), ids.when('TT', name))
            self._add(o)
            self.columns[o.object_id] = [Col(c, t, i + 1) for i, (c, t) in enumerate(columns)]
            self.table_types.append((o, ids.type_id(name), name, columns))

    def _run(self, sql):
        # Through the session, which waits for a lock another session holds.
        return self.session.execute(sql, ())

    def _add(self, o):
        self.objects.append(o)
        self.by_id[o.object_id] = o

    def _table_columns(self, name, identity_col):
        rows = self._run(
            'PRAGMA main.table_info("%s")' % name.replace('"', '""')).fetchall()
        out = []
        for cid, cname, decl, notnull, dflt, pk in rows:
            t = T.type_from_storage_decl(decl) or T.SqlType('sql_variant')
            c = Col(cname, t, cid + 1)
            c.nullable = not notnull and not pk and not (t.nullable is False)
            c.default = dflt
            c.identity = identity_col is not None and identity_col.lower() == cname.lower()
            if c.identity:
                c.nullable = False
            out.append(c)
        return out

    def _indexes_of(self, table, keys, ids):
        q = table.name.replace('"', '""')
        listed = self._run('PRAGMA main.index_list("%s")' % q).fetchall()
        sqlite_indexes = []
        for _, iname, unique, origin, _ in reversed(listed):
            info = self._run('PRAGMA main.index_xinfo("%s")' % iname.replace('"', '""'))
            cols = [(r[2], bool(r[3])) for r in info.fetchall() if r[5] and r[2] is not None]
            sqlite_indexes.append((iname, bool(unique), origin, cols))
        has_pk = any(kind == 'PK' for kind, _, _ in keys)
        next_id = itertools.count(2)
        if not has_pk:
            self.indexes.append(Index(table, None, 0, False, None, []))
        for kind, cname, cols in keys:
            # SQLite's own index for the key has the same columns; it tells the order.
            match = next((ix for ix in sqlite_indexes if ix[2] in ('pk', 'u') and
                          [c.lower() for c, _ in ix[3]] == [c.lower() for c in cols]), None)
            if match is not None:
                sqlite_indexes.remove(match)
                ordered = match[3]
            else:
                ordered = [(c, False) for c in cols]
            o = Obj(cname, kind, ids.of(kind, cname), ids.when(kind, cname), table.object_id)
            self._add(o)
            self.keys.append((o, table, ordered))
            index_id = 1 if kind == 'PK' else next(next_id)
            self.indexes.append(Index(table, cname, index_id, True, kind, ordered))
        for iname, unique, origin, cols in sqlite_indexes:
            if origin == 'c':
                self.indexes.append(Index(table, iname, next(next_id), unique, None, cols))

    # --- lookups used by the procedures ----------------------------------------------
    def user_tables(self):
        return [o for o in self.objects if o.type in ('U', 'V')]

    def column_of(self, object_id, name):
        return next((c for c in self.columns.get(object_id, ()) if c.name.lower() == name.lower()),
                    None)


class Col:
    def __init__(self, name, sqltype, ordinal):
        self.name = name
        self.type = sqltype
        self.ordinal = ordinal
        self.nullable = sqltype.nullable
        self.default = None
        self.identity = False


class Index:
    def __init__(self, table, name, index_id, unique, key, columns):
        self.table = table
        self.name = name
        self.index_id = index_id
        self.unique = unique
        self.key = key  # 'PK', 'UQ' or None
        self.columns = columns  # [(column name, descending)]

    @property
    def type_code(self):
        return 0 if self.index_id == 0 else 1 if self.index_id == 1 else 2


def object_part(name):
    """OBJECT_ID's argument: the object's own name, without schema, database or brackets."""
    if name is None:
        return None
    part = str(name).split('.')[-1].strip()
    if part.startswith('[') and part.endswith(']'):
        part = part[1:-1].replace(']]', ']')
    return part


def split_number(name):
    """'p;2' -> ('p', 2); 'p' -> ('p', 1)."""
    base, _, number = name.partition(';')
    return base, int(number) if number.strip().isdigit() else 1


# --- views -------------------------------------------------------------------------------

def _object_row(o):
    return (o.name, o.object_id, None, _SCHEMA_IDS[o.schema.lower()], o.parent, o.type,
            _TYPE_DESC[o.type], o.created, o.created, o.system, False, False)


_OBJECT_COLUMNS = [('name', 'nvarchar(128)'), ('object_id', 'int'), ('principal_id', 'int'),
                   ('schema_id', 'int'), ('parent_object_id', 'int'), ('type', 'char(2)'),
                   ('type_desc', 'nvarchar(60)'), ('create_date', 'datetime'),
                   ('modify_date', 'datetime'), ('is_ms_shipped', 'bit'),
                   ('is_published', 'bit'), ('is_schema_published', 'bit')]


def _objects(s, kinds=None, system=True):
    return [_object_row(o) for o in s.objects
            if (kinds is None or o.type in kinds) and (system or not o.system)]


def _columns_view(s):
    rows = []
    for o in s.objects:
        for c in s.columns.get(o.object_id, ()):
            t = c.type
            coll = T.collation_name(t.collation) if t.collation is not None else None
            rows.append((o.object_id, c.name, c.ordinal, system_type_id(t), system_type_id(t),
                         max_length(t), precision(t), scale(t), coll, c.nullable, True, False,
                         c.identity, False))
    return rows


def _indexes_view(s):
    return [(ix.table.object_id, ix.name, ix.index_id, ix.type_code,
             ('HEAP', 'CLUSTERED', 'NONCLUSTERED')[ix.type_code], ix.unique, 1, False,
             ix.key == 'PK', ix.key == 'UQ', 0, False, False, False, True, True, False, None)
            for ix in s.indexes]


def _index_columns_view(s):
    rows = []
    for ix in s.indexes:
        for n, (cname, desc) in enumerate(ix.columns):
            col = s.column_of(ix.table.object_id, cname)
            rows.append((ix.table.object_id, ix.index_id, n + 1,
                         col.ordinal if col else None, n + 1, 0, desc, False))
    return rows


def _key_constraints_view(s):
    rows = []
    for o, table, _ in s.keys:
        ix = next(i for i in s.indexes if i.table is table and i.name == o.name)
        rows.append(_object_row(o) + (ix.index_id, False))
    return rows


def _types_row(name, t, user_type_id, schema_id, user_defined, table_type):
    coll = T.collation_name(t.collation) if t.collation is not None else None
    return (name, system_type_id(t), user_type_id, schema_id, None, max_length(t),
            precision(t), scale(t), coll, True, user_defined, False, 0, 0, table_type)


def _builtin_types(s):
    rows = []
    for name in _BUILTIN_TYPES:
        t = T.make_type(name, ['30'] if name in ('char', 'varchar', 'binary', 'varbinary',
                                                 'nchar', 'nvarchar') else [])
        row = list(_types_row(name, t, _TYPES[name][0], 4, False, False))
        if name in ('char', 'varchar', 'binary', 'varbinary'):
            row[5] = 8000
        elif name in ('nchar', 'nvarchar'):
            row[5] = 8000
        rows.append(tuple(row))
    rows.append(_types_row('sysname', SYSNAME, 256, 4, False, False))
    return rows


def _user_types(s):
    return [_types_row(name, T.SqlType('table'), uid, 1, True, True)
            for o, uid, name, _ in s.table_types]


def _table_types_view(s):
    return [row + (o.object_id, False) for row, (o, _, _, _) in zip(_user_types(s),
                                                                   s.table_types)]


def _parameters_view(s):
    rows = []
    for o, number, p in s.procedures:
        if number != 1:
            continue
        for n, (pname, t, default, output) in enumerate(p.params):
            rows.append((o.object_id, pname, n + 1, system_type_id(t), system_type_id(t),
                         max_length(t), precision(t), scale(t), output, False,
                         False, False, None, 0, t.name == 'table', True))
    return rows


def _numbered_view(s):
    # The numbered procedures from 2 on: the base one (1) is the object itself.
    return [(o.object_id, number, None) for o, number, _ in s.procedures if number != 1]


# sysindexes' status bits (SQL Server 2000): unique, clustered, the index of a primary key, of a
# unique constraint.
_IX_UNIQUE, _IX_CLUSTERED, _IX_PRIMARY_KEY, _IX_UNIQUE_KEY = 0x2, 0x10, 0x800, 0x1000


def _sysindexes_view(s):
    rows = []
    for ix in s.indexes:
        status = (_IX_UNIQUE if ix.unique else 0) | (_IX_CLUSTERED if ix.index_id == 1 else 0) | \
            (_IX_PRIMARY_KEY if ix.key == 'PK' else 0) | (_IX_UNIQUE_KEY if ix.key == 'UQ' else 0)
        rows.append((ix.table.object_id, status, ix.index_id, len(ix.columns), ix.name))
    return rows


def _sysobjects_view(s):
    # (char(2) pads the one-letter types when they go out.)
    return [(o.name, o.object_id, o.type, _SCHEMA_IDS[o.schema.lower()], o.parent,
             o.created, o.type) for o in s.objects if not o.system]


def _is_tables(s):
    return [(s.database, 'dbo', o.name, 'BASE TABLE' if o.type == 'U' else 'VIEW')
            for o in s.user_tables()]


def _is_columns(s):
    rows = []
    for o in s.user_tables():
        for c in s.columns[o.object_id]:
            chars, octets = char_lengths(c.type)
            if c.type.size == T.MAX:
                chars = octets = -1
            p, sc = numeric_facts(c.type)
            coll = T.collation_name(c.type.collation) if c.type.collation is not None else None
            rows.append((s.database, 'dbo', o.name, c.name, c.ordinal, c.default,
                         'YES' if c.nullable else 'NO', c.type.name, chars, octets, p,
                         10 if p is not None and c.type.name not in ('real', 'float') else
                         2 if p is not None else None, sc, coll))
    return rows


def _is_table_constraints(s):
    return [(s.database, 'dbo', o.name, s.database, 'dbo', table.name,
             'PRIMARY KEY' if o.type == 'PK' else 'UNIQUE', 'NO', 'NO')
            for o, table, _ in s.keys]


def _is_key_column_usage(s):
    return [(s.database, 'dbo', o.name, s.database, 'dbo', table.name, c, n + 1)
            for o, table, cols in s.keys for n, (c, _) in enumerate(cols)]


_N = 'nvarchar(128)'
VIEWS = {
    'sys.schemas': ([('name', _N), ('schema_id', 'int'), ('principal_id', 'int')],
                    lambda s: [(n, i, 1) for n, i in _SCHEMAS]),
    'sys.objects': (_OBJECT_COLUMNS, lambda s: _objects(s, system=False)),
    'sys.all_objects': (_OBJECT_COLUMNS, _objects),
    'sys.tables': (_OBJECT_COLUMNS, lambda s: _objects(s, ('U',))),
    'sys.views': (_OBJECT_COLUMNS, lambda s: _objects(s, ('V',))),
    'sys.procedures': (_OBJECT_COLUMNS, lambda s: _objects(s, ('P',), system=False)),
    'sys.key_constraints': (_OBJECT_COLUMNS + [('unique_index_id', 'int'),
                                               ('is_system_named', 'bit')],
                            _key_constraints_view),
    'sys.columns': ([('object_id', 'int'), ('name', _N), ('column_id', 'int'),
                     ('system_type_id', 'tinyint'), ('user_type_id', 'int'),
                     ('max_length', 'smallint'), ('precision', 'tinyint'), ('scale', 'tinyint'),
                     ('collation_name', _N), ('is_nullable', 'bit'), ('is_ansi_padded', 'bit'),
                     ('is_rowguidcol', 'bit'), ('is_identity', 'bit'), ('is_computed', 'bit')],
                    _columns_view),
    'sys.indexes': ([('object_id', 'int'), ('name', _N), ('index_id', 'int'),
                     ('type', 'tinyint'), ('type_desc', 'nvarchar(60)'), ('is_unique', 'bit'),
                     ('data_space_id', 'int'), ('ignore_dup_key', 'bit'),
                     ('is_primary_key', 'bit'), ('is_unique_constraint', 'bit'),
                     ('fill_factor', 'tinyint'), ('is_padded', 'bit'), ('is_disabled', 'bit'),
                     ('is_hypothetical', 'bit'), ('allow_row_locks', 'bit'),
                     ('allow_page_locks', 'bit'), ('has_filter', 'bit'),
                     ('filter_definition', 'nvarchar(max)')], _indexes_view),
    'sys.index_columns': ([('object_id', 'int'), ('index_id', 'int'),
                           ('index_column_id', 'int'), ('column_id', 'int'),
                           ('key_ordinal', 'tinyint'), ('partition_ordinal', 'tinyint'),
                           ('is_descending_key', 'bit'), ('is_included_column', 'bit')],
                          _index_columns_view),
    'sys.types': ([('name', _N), ('system_type_id', 'tinyint'), ('user_type_id', 'int'),
                   ('schema_id', 'int'), ('principal_id', 'int'), ('max_length', 'smallint'),
                   ('precision', 'tinyint'), ('scale', 'tinyint'), ('collation_name', _N),
                   ('is_nullable', 'bit'), ('is_user_defined', 'bit'),
                   ('is_assembly_type', 'bit'), ('default_object_id', 'int'),
                   ('rule_object_id', 'int'), ('is_table_type', 'bit')],
                  lambda s: _builtin_types(s) + _user_types(s)),
    'sys.parameters': ([('object_id', 'int'), ('name', _N), ('parameter_id', 'int'),
                        ('system_type_id', 'tinyint'), ('user_type_id', 'int'),
                        ('max_length', 'smallint'), ('precision', 'tinyint'),
                        ('scale', 'tinyint'), ('is_output', 'bit'), ('is_cursor_ref', 'bit'),
                        ('has_default_value', 'bit'), ('is_xml_document', 'bit'),
                        ('default_value', 'sql_variant'), ('xml_collection_id', 'int'),
                        ('is_readonly', 'bit'), ('is_nullable', 'bit')], _parameters_view),
    'sys.numbered_procedures': ([('object_id', 'int'), ('procedure_number', 'smallint'),
                                 ('definition', 'nvarchar(max)')], _numbered_view),
    # This session only: enough for WHERE session_id = @@SPID.
    'sys.dm_exec_sessions': ([('session_id', 'smallint'),
                              ('transaction_isolation_level', 'smallint')],
                             lambda s: [(s.session.spid, s.session.isolation)]),
    'sys.databases': ([('name', _N), ('database_id', 'int')],
                      lambda s: [(n, i + 1) for i, n in enumerate(s.session.info.databases)]),
    # The heap of a table has no name, as in sys.indexes.
    'sysindexes': ([('id', 'int'), ('status', 'int'), ('indid', 'smallint'),
                    ('keycnt', 'smallint'), ('name', _N)], _sysindexes_view),
    'sysobjects': ([('name', _N), ('id', 'int'), ('xtype', 'char(2)'), ('uid', 'smallint'),
                    ('parent_obj', 'int'), ('crdate', 'datetime'), ('type', 'char(2)')],
                   _sysobjects_view),
    'information_schema.tables': ([('TABLE_CATALOG', _N), ('TABLE_SCHEMA', _N),
                                   ('TABLE_NAME', _N), ('TABLE_TYPE', 'varchar(10)')], _is_tables),
    'information_schema.columns': ([('TABLE_CATALOG', _N), ('TABLE_SCHEMA', _N),
                                    ('TABLE_NAME', _N), ('COLUMN_NAME', _N),
                                    ('ORDINAL_POSITION', 'int'),
                                    ('COLUMN_DEFAULT', 'nvarchar(4000)'),
                                    ('IS_NULLABLE', 'varchar(3)'), ('DATA_TYPE', _N),
                                    ('CHARACTER_MAXIMUM_LENGTH', 'int'),
                                    ('CHARACTER_OCTET_LENGTH', 'int'),
                                    ('NUMERIC_PRECISION', 'tinyint'),
                                    ('NUMERIC_PRECISION_RADIX', 'smallint'),
                                    ('NUMERIC_SCALE', 'int'), ('COLLATION_NAME', _N)],
                                   _is_columns),
    'information_schema.table_constraints': (
        [('CONSTRAINT_CATALOG', _N), ('CONSTRAINT_SCHEMA', _N), ('CONSTRAINT_NAME', _N),
         ('TABLE_CATALOG', _N), ('TABLE_SCHEMA', _N), ('TABLE_NAME', _N),
         ('CONSTRAINT_TYPE', 'varchar(11)'), ('IS_DEFERRABLE', 'varchar(2)'),
         ('INITIALLY_DEFERRED', 'varchar(2)')], _is_table_constraints),
    'information_schema.key_column_usage': (
        [('CONSTRAINT_CATALOG', _N), ('CONSTRAINT_SCHEMA', _N), ('CONSTRAINT_NAME', _N),
         ('TABLE_CATALOG', _N), ('TABLE_SCHEMA', _N), ('TABLE_NAME', _N), ('COLUMN_NAME', _N),
         ('ORDINAL_POSITION', 'int')], _is_key_column_usage),
}
VIEWS['sys.table_types'] = (VIEWS['sys.types'][0] + [('type_table_object_id', 'int'),
                                                     ('is_memory_optimized', 'bit')],
                            _table_types_view)


def view_table(session, name):
    """The temporary table that holds view `name` (lower case, 'sys.objects'), written now
    from the catalogue; None when there is no such view."""
    view = VIEWS.get(name)
    if view is None:
        return None
    columns, rows_of = view
    table = '__lorq_view_' + name.replace('.', '_')
    decls = [(c, _t(d)) for c, d in columns]
    rows = rows_of(Snapshot(session))
    session.execute('DROP TABLE IF EXISTS temp."%s"' % table, ())
    # Names compare and sort as the server's case-insensitive collation has them.
    session.execute('CREATE TEMP TABLE "%s" (%s)' % (table, ', '.join(
        '"%s" %s%s' % (c, T.storage_decl(t), ' COLLATE NOCASE' if t.name in (
            'nvarchar', 'varchar', 'nchar', 'char') else '') for c, t in decls)), ())
    for row in [tuple(_stored(t, v) for (_, t), v in zip(decls, r)) for r in rows]:
        session.execute('INSERT INTO temp."%s" VALUES (%s)' % (table, ', '.join(
            '?' * len(decls))), row)
    return 'temp."%s"' % table


def _stored(t, v):
    if v is None:
        return None
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, datetime.datetime):
        return v.strftime('%Y-%m-%d %H:%M:%S.000')
    return v


# --- procedures --------------------------------------------------------------------------

class _Params:
    """A catalogue procedure's arguments, by position or by name, with the procedure's own
    parameter names."""

    def __init__(self, proc, names, args):
        self.values = {}
        positional = [a for a in args if not a.name]
        if len(positional) > len(names):
            raise S.SqlError(8144, 'Procedure or function %s has too many arguments '
                             'specified.' % proc)
        for n, a in zip(names, positional):
            self.values[n] = a
        for a in args:
            if a.name:
                key = a.name.lstrip('@').lower()
                if key not in names:
                    raise S.SqlError(8145, '%s is not a parameter for procedure %s.'
                                     % (a.name, proc))
                self.values[key] = a

    def get(self, name, default=None):
        a = self.values.get(name)
        if a is None or a.default or a.value is None:
            return default
        return a.python if getattr(a, 'rpc', False) else a.value


def _text(p, name):
    v = p.get(name)
    return None if v is None else str(v)


def _eq(restriction, value):
    """A restriction that is NULL matches everything; otherwise the names compare as the
    server's case-insensitive collation compares them."""
    return restriction is None or (value is not None and restriction.lower() == value.lower())


def _like(pattern, value):
    """The LIKE patterns of the SQL Server 2000 catalogue procedures (%, _, [..])."""
    if pattern is None:
        return True
    if value is None:
        return False
    rx = ''
    i = 0
    while i < len(pattern):
        ch = pattern[i]
        if ch == '%':
            rx += '.*'
        elif ch == '_':
            rx += '.'
        elif ch == '[':
            j = pattern.find(']', i + 1)
            if j < 0:
                rx += re.escape(ch)
            else:
                rx += '[' + re.escape(pattern[i + 1:j]).replace('\\-', '-') + ']'
                i = j
        else:
            rx += re.escape(ch)
        i += 1
    return re.fullmatch(rx, value, re.IGNORECASE | re.DOTALL) is not None


def _result(columns, rows):
    """The events of one result set of a catalogue procedure."""
    cols = [(name, _t(decl)) for name, decl in columns]
    rows = [tuple(T.to_python(t, _stored(t, v)) if v is not None else None
                  for (_, t), v in zip(cols, r)) for r in rows]
    yield S.ResultSet(cols, iter(rows))
    yield S.Done(S.CMD['SELECT'], len(rows), 'inproc')


_TABLES_ROWSET = [('TABLE_CATALOG', _N), ('TABLE_SCHEMA', _N), ('TABLE_NAME', _N),
                  ('TABLE_TYPE', 'varchar(32)'), ('TABLE_GUID', 'uniqueidentifier'),
                  ('DESCRIPTION', 'nvarchar(1)'), ('TABLE_PROPID', 'int'),
                  ('DATE_CREATED', 'datetime'), ('DATE_MODIFIED', 'datetime')]


def _table_type(o):
    if o.type == 'V':
        return 'SYSTEM VIEW' if o.system else 'VIEW'
    return 'SYSTEM TABLE' if o.system else 'TABLE'


def _tables_rowset(s, name, schema, kind):
    rows = []
    for o in s.user_tables():
        if _eq(name, o.name) and _eq(schema, o.schema) and _eq(kind, _table_type(o)):
            rows.append((s.database, o.schema, o.name, _table_type(o), None, None, None,
                         o.created, o.created))
    rows.sort(key=lambda r: (r[3], r[1].lower(), r[2].lower()))
    return rows


def sp_tables_rowset(session, args, rpc):
    p = _Params('sp_tables_rowset', ['table_name', 'table_schema', 'table_type'], args)
    yield from _result(_TABLES_ROWSET, _tables_rowset(
        Snapshot(session), _text(p, 'table_name'), _text(p, 'table_schema'),
        _text(p, 'table_type')))
    return 0, []


def sp_tables_rowset2(session, args, rpc):
    p = _Params('sp_tables_rowset2', ['table_schema', 'table_type'], args)
    yield from _result(_TABLES_ROWSET, _tables_rowset(
        Snapshot(session), None, _text(p, 'table_schema'), _text(p, 'table_type')))
    return 0, []


_COLUMNS_ROWSET = [
    ('TABLE_CATALOG', _N), ('TABLE_SCHEMA', _N), ('TABLE_NAME', _N), ('COLUMN_NAME', _N),
    ('COLUMN_GUID', 'uniqueidentifier'), ('COLUMN_PROPID', 'int'),
    ('ORDINAL_POSITION', 'int'), ('COLUMN_HASDEFAULT', 'bit'),
    ('COLUMN_DEFAULT', 'nvarchar(4000)'), ('COLUMN_FLAGS', 'int'), ('IS_NULLABLE', 'bit'),
    ('DATA_TYPE', 'smallint'), ('TYPE_GUID', 'uniqueidentifier'),
    ('CHARACTER_MAXIMUM_LENGTH', 'int'), ('CHARACTER_OCTET_LENGTH', 'int'),
    ('NUMERIC_PRECISION', 'smallint'), ('NUMERIC_SCALE', 'smallint'),
    ('DATETIME_PRECISION', 'int'), ('CHARACTER_SET_CATALOG', _N),
    ('CHARACTER_SET_SCHEMA', _N), ('CHARACTER_SET_NAME', _N), ('COLLATION_CATALOG', _N),
    ('COLLATION_SCHEMA', _N), ('COLLATION_NAME', _N), ('DOMAIN_CATALOG', _N),
    ('DOMAIN_SCHEMA', _N), ('DOMAIN_NAME', _N), ('DESCRIPTION', 'nvarchar(1)')]

# COLUMN_FLAGS bits of the COLUMNS rowset.
_FLAG_MAYBENULL, _FLAG_ISNULLABLE, _FLAG_WRITE, _FLAG_ISFIXEDLENGTH, _FLAG_ISLONG = \
    0x40, 0x20, 0x04, 0x10, 0x80


def _column_flags(c):
    flags = 0 if c.identity else _FLAG_WRITE
    if c.nullable:
        flags |= _FLAG_ISNULLABLE | _FLAG_MAYBENULL
    t = c.type
    if t.size == T.MAX or t.name in ('text', 'ntext', 'image', 'xml'):
        flags |= _FLAG_ISLONG
    elif t.name not in ('varchar', 'nvarchar', 'varbinary', 'sql_variant'):
        flags |= _FLAG_ISFIXEDLENGTH
    return flags


def _datetime_precision(t):
    if t.name in ('datetime', 'smalldatetime', 'date', 'time', 'datetime2', 'datetimeoffset'):
        return {'datetime': 3, 'smalldatetime': 0, 'date': 0}.get(t.name, t.scale)
    return None


def sp_columns_rowset(session, args, rpc):
    p = _Params('sp_columns_rowset', ['table_name', 'table_schema', 'column_name'], args)
    name, schema, column = (_text(p, n) for n in ('table_name', 'table_schema', 'column_name'))
    s = Snapshot(session)
    rows = []
    for o in s.user_tables():
        if not (_eq(name, o.name) and _eq(schema, o.schema)):
            continue
        for c in s.columns[o.object_id]:
            if not _eq(column, c.name):
                continue
            t = c.type
            chars, octets = char_lengths(t)
            prec, sc = numeric_facts(t)
            coll = T.collation_name(t.collation) if t.collation is not None else None
            rows.append((s.database, o.schema, o.name, c.name, None, None, c.ordinal,
                         c.default is not None, c.default, _column_flags(c),
                         c.nullable, oledb_type(t), None, chars, octets, prec, sc,
                         _datetime_precision(t), None, None, None, None, None, coll, None,
                         None, None, None))
    rows.sort(key=lambda r: (r[1].lower(), r[2].lower(), r[6]))
    yield from _result(_COLUMNS_ROWSET, rows)
    return 0, []


_PROCEDURES_ROWSET = [('PROCEDURE_CATALOG', _N), ('PROCEDURE_SCHEMA', _N),
                      ('PROCEDURE_NAME', 'nvarchar(134)'), ('PROCEDURE_TYPE', 'smallint'),
                      ('PROCEDURE_DEFINITION', 'nvarchar(1)'), ('DESCRIPTION', 'nvarchar(1)'),
                      ('DATE_CREATED', 'datetime'), ('DATE_MODIFIED', 'datetime')]
_PT_PROCEDURE = 2  # DB_PT_PROCEDURE


def _procedure_rows(s, name, number, schema):
    out = []
    for o, n, proc in s.procedures:
        if _eq(name, o.name) and (number is None or number == n) and _eq(schema, o.schema):
            out.append((o, n, proc))
    for o in s.objects:
        if o.system and o.type == 'P' and _eq(name, o.name) and \
                number in (None, 1) and _eq(schema, o.schema):
            out.append((o, 1, None))
    out.sort(key=lambda x: (x[0].schema.lower(), x[0].name.lower(), x[1]))
    return out


def _procedures_rowset(session, name, number, schema):
    s = Snapshot(session)
    rows = [(s.database, o.schema, '%s;%d' % (o.name, n), _PT_PROCEDURE, None, None,
             o.created, o.created) for o, n, _ in _procedure_rows(s, name, number, schema)]
    yield from _result(_PROCEDURES_ROWSET, rows)


def sp_procedures_rowset(session, args, rpc):
    p = _Params('sp_procedures_rowset', ['procedure_name', 'group_number', 'procedure_schema'],
                args)
    yield from _procedures_rowset(session, _text(p, 'procedure_name'),
                                  _int(p, 'group_number'), _text(p, 'procedure_schema'))
    return 0, []


def sp_procedures_rowset2(session, args, rpc):
    p = _Params('sp_procedures_rowset2', ['procedure_schema', 'procedure_name'], args)
    yield from _procedures_rowset(session, _text(p, 'procedure_name'), None,
                                  _text(p, 'procedure_schema'))
    return 0, []


def _int(p, name):
    v = p.get(name)
    return None if v is None else int(v)


_PARAMS_ROWSET = [('PROCEDURE_CATALOG', _N), ('PROCEDURE_SCHEMA', _N),
                  ('PROCEDURE_NAME', 'nvarchar(134)'), ('PARAMETER_NAME', _N),
                  ('ORDINAL_POSITION', 'smallint'), ('PARAMETER_TYPE', 'smallint'),
                  ('PARAMETER_HASDEFAULT', 'bit'), ('PARAMETER_DEFAULT', 'nvarchar(255)'),
                  ('IS_NULLABLE', 'bit'), ('DATA_TYPE', 'smallint'),
                  ('CHARACTER_MAXIMUM_LENGTH', 'int'), ('CHARACTER_OCTET_LENGTH', 'int'),
                  ('NUMERIC_PRECISION', 'smallint'), ('NUMERIC_SCALE', 'smallint'),
                  ('DESCRIPTION', 'nvarchar(1)'), ('TYPE_NAME', _N),
                  ('LOCAL_TYPE_NAME', _N)]
# PARAMETER_TYPE: DBPARAMTYPE_INPUT, _INPUTOUTPUT, _RETURNVALUE. SQL Server cannot tell an
# OUTPUT parameter from an input-output one, and reports both as input-output.
_PT_INPUT, _PT_INPUTOUTPUT, _PT_RETURN = 1, 2, 4


def parameter_rows(s, name, number, schema, parameter):
    """(procedure Obj, number, parameter name, ordinal, direction, SqlType, has default) of
    each parameter, the return value first as ordinal 0."""
    out = []
    for o, n, proc in _procedure_rows(s, name, number, schema):
        if proc is None:
            continue
        rows = [('@RETURN_VALUE', 0, _PT_RETURN, T.SqlType('int'), False)]
        for k, (pname, t, default, output) in enumerate(proc.params):
            rows.append((pname, k + 1, _PT_INPUTOUTPUT if output else _PT_INPUT, t,
                         default is not S._NO_DEFAULT))
        for pname, k, direction, t, has_default in rows:
            if _eq(parameter, pname):
                out.append((o, n, pname, k, direction, t, has_default))
    return out


def _params_rowset(session, name, number, schema, parameter):
    s = Snapshot(session)
    rows = []
    for o, n, pname, k, direction, t, has_default in parameter_rows(s, name, number, schema,
                                                                    parameter):
        chars, octets = char_lengths(t)
        prec, sc = numeric_facts(t)
        tname = t.table_type[0] if t.name == 'table' and t.table_type else t.name
        rows.append((s.database, o.schema, '%s;%d' % (o.name, n), pname, k, direction,
                     has_default, None, True, oledb_type(t), chars, octets, prec, sc, None,
                     tname, tname))
    yield from _result(_PARAMS_ROWSET, rows)


def _params_by_name(proc):
    def run(session, args, rpc):
        p = _Params(proc, ['procedure_name', 'group_number', 'procedure_schema',
                           'parameter_name'], args)
        yield from _params_rowset(session, _text(p, 'procedure_name'),
                                  _int(p, 'group_number'), _text(p, 'procedure_schema'),
                                  _text(p, 'parameter_name'))
        return 0, []
    return run


def sp_procedure_params_rowset2(session, args, rpc):
    p = _Params('sp_procedure_params_rowset2', ['procedure_schema', 'parameter_name'], args)
    yield from _params_rowset(session, None, None, _text(p, 'procedure_schema'),
                              _text(p, 'parameter_name'))
    return 0, []


def _row_count(session, table):
    return session.execute('SELECT COUNT(*) FROM main."%s"' % table.replace('"', '""'),
                           ()).fetchone()[0]


_INDEXES_ROWSET = [
    ('TABLE_CATALOG', _N), ('TABLE_SCHEMA', _N), ('TABLE_NAME', _N), ('INDEX_CATALOG', _N),
    ('INDEX_SCHEMA', _N), ('INDEX_NAME', _N), ('PRIMARY_KEY', 'bit'), ('UNIQUE', 'bit'),
    ('CLUSTERED', 'bit'), ('TYPE', 'smallint'), ('FILL_FACTOR', 'int'),
    ('INITIAL_SIZE', 'int'), ('NULLS', 'int'), ('SORT_BOOKMARKS', 'bit'),
    ('AUTO_UPDATE', 'bit'), ('NULL_COLLATION', 'int'), ('ORDINAL_POSITION', 'int'),
    ('COLUMN_NAME', _N), ('COLUMN_GUID', 'uniqueidentifier'), ('COLUMN_PROPID', 'int'),
    ('COLLATION', 'smallint'), ('CARDINALITY', 'int'), ('PAGES', 'int'),
    ('FILTER_CONDITION', 'nvarchar(1)'), ('INTEGRATED', 'bit')]
_DBPROPVAL_IT_BTREE = 1
_DB_COLLATION_ASC, _DB_COLLATION_DESC = 1, 2
_DBPROPVAL_IN_ALLOWNULL = 0
_DBPROPVAL_NC_LOW = 4


def sp_indexes_rowset(session, args, rpc):
    p = _Params('sp_indexes_rowset', ['table_name', 'index_name', 'table_schema'], args)
    name, index, schema = (_text(p, n) for n in ('table_name', 'index_name', 'table_schema'))
    s = Snapshot(session)
    rows = []
    for ix in s.indexes:
        if ix.index_id == 0 or not (_eq(name, ix.table.name) and _eq(index, ix.name) and
                                    _eq(schema, ix.table.schema)):
            continue
        count = _row_count(session, ix.table.name)
        for n, (cname, desc) in enumerate(ix.columns):
            rows.append((s.database, 'dbo', ix.table.name, s.database, 'dbo', ix.name,
                         ix.key == 'PK', ix.unique, ix.index_id == 1, _DBPROPVAL_IT_BTREE,
                         0, None, _DBPROPVAL_IN_ALLOWNULL, False, True, _DBPROPVAL_NC_LOW,
                         n + 1, cname, None, None,
                         _DB_COLLATION_DESC if desc else _DB_COLLATION_ASC, count, None, None,
                         ix.index_id == 1))
    rows.sort(key=lambda r: (r[2].lower(), r[5].lower(), r[16]))
    yield from _result(_INDEXES_ROWSET, rows)
    return 0, []


_CONSTRAINTS_ROWSET = [
    ('CONSTRAINT_CATALOG', _N), ('CONSTRAINT_SCHEMA', _N), ('CONSTRAINT_NAME', _N),
    ('TABLE_CATALOG', _N), ('TABLE_SCHEMA', _N), ('TABLE_NAME', _N),
    ('CONSTRAINT_TYPE', 'nvarchar(11)'), ('IS_DEFERRABLE', 'bit'),
    ('INITIALLY_DEFERRED', 'bit'), ('DESCRIPTION', 'nvarchar(1)')]


def sp_table_constraints_rowset(session, args, rpc):
    p = _Params('sp_table_constraints_rowset', [
        'table_name', 'table_schema', 'table_catalog', 'constraint_name',
        'constraint_schema', 'constraint_catalog', 'constraint_type'], args)
    r = {n: _text(p, n) for n in ('table_name', 'table_schema', 'table_catalog',
                                  'constraint_name', 'constraint_schema',
                                  'constraint_catalog', 'constraint_type')}
    s = Snapshot(session)
    rows = []
    for o, table, _ in s.keys:
        kind = 'PRIMARY KEY' if o.type == 'PK' else 'UNIQUE'
        if _eq(r['table_name'], table.name) and _eq(r['table_schema'], table.schema) and \
                _eq(r['table_catalog'], s.database) and _eq(r['constraint_name'], o.name) and \
                _eq(r['constraint_schema'], o.schema) and \
                _eq(r['constraint_catalog'], s.database) and _eq(r['constraint_type'], kind):
            rows.append((s.database, o.schema, o.name, s.database, table.schema, table.name,
                         kind, False, False, None))
    rows.sort(key=lambda x: (x[4].lower(), x[5].lower(), x[2].lower()))
    yield from _result(_CONSTRAINTS_ROWSET, rows)
    return 0, []


def sp_databases(session, args, rpc):
    _Params('sp_databases', [], args)
    rows = [(name, 0, None) for name in sorted(session.info.databases, key=str.lower)]
    yield from _result([('DATABASE_NAME', _N), ('DATABASE_SIZE', 'int'),
                        ('REMARKS', 'varchar(254)')], rows)
    return 0, []


def _type_list(text):
    """sp_tables' @table_type: "'TABLE','VIEW'", each in single quotes."""
    if text is None:
        return None
    return [x.strip().strip("'").upper() for x in text.split(',') if x.strip()]


def sp_tables(session, args, rpc):
    p = _Params('sp_tables', ['table_name', 'table_owner', 'table_qualifier', 'table_type',
                              'fusepattern'], args)
    name, owner, qualifier = (_text(p, n) for n in ('table_name', 'table_owner',
                                                    'table_qualifier'))
    types = _type_list(_text(p, 'table_type'))
    use_pattern = _int(p, 'fusepattern') != 0
    match = _like if use_pattern else _eq
    s = Snapshot(session)
    _check_qualifier(s, qualifier)
    rows = []
    for o in s.user_tables():
        kind = _table_type(o)
        if match(name, o.name) and match(owner, o.schema) and \
                (types is None or kind in types):
            rows.append((s.database, o.schema, o.name, kind, None))
    rows.sort(key=lambda r: (r[3], r[0].lower(), r[1].lower(), r[2].lower()))
    yield from _result([('TABLE_QUALIFIER', _N), ('TABLE_OWNER', _N), ('TABLE_NAME', _N),
                        ('TABLE_TYPE', 'varchar(32)'), ('REMARKS', 'varchar(254)')], rows)
    return 0, []


def sp_stored_procedures(session, args, rpc):
    p = _Params('sp_stored_procedures', ['sp_name', 'sp_owner', 'sp_qualifier', 'fusepattern'],
                args)
    name, owner, qualifier = (_text(p, n) for n in ('sp_name', 'sp_owner', 'sp_qualifier'))
    match = _like if _int(p, 'fusepattern') != 0 else _eq
    s = Snapshot(session)
    _check_qualifier(s, qualifier)
    rows = []
    for o, n, proc in _procedure_rows(s, None, None, None):
        if not (match(name, o.name) and match(owner, o.schema)):
            continue
        rows.append((s.database, o.schema, '%s;%d' % (o.name, n), -1, -1, -1, None, 2))
    rows.sort(key=lambda r: (r[0].lower(), r[1].lower(), r[2].lower()))
    yield from _result([('PROCEDURE_QUALIFIER', _N), ('PROCEDURE_OWNER', _N),
                        ('PROCEDURE_NAME', 'nvarchar(134)'), ('NUM_INPUT_PARAMS', 'int'),
                        ('NUM_OUTPUT_PARAMS', 'int'), ('NUM_RESULT_SETS', 'int'),
                        ('REMARKS', 'varchar(254)'), ('PROCEDURE_TYPE', 'smallint')], rows)
    return 0, []


# ODBC 2 numbers of the date and time types (ODBC 3 in _TYPES).
_ODBC2 = {91: 9, 92: 10, 93: 11}
# sp_sproc_columns' COLUMN_TYPE: SQL_PARAM_INPUT, SQL_PARAM_INPUT_OUTPUT, SQL_RETURN_VALUE.
_SPROC_COLUMN_TYPE = {_PT_INPUT: 1, _PT_INPUTOUTPUT: 2, _PT_RETURN: 5}


def _odbc_facts(t, odbc3):
    """(DATA_TYPE, PRECISION, LENGTH, SCALE, RADIX, SQL_DATA_TYPE, SQL_DATETIME_SUB,
    CHAR_OCTET_LENGTH) of one parameter, as the ODBC catalogue functions count them."""
    data_type = -153 if t.name == 'table' else _TYPES[t.name][2]
    if not odbc3:
        data_type = _ODBC2.get(data_type, data_type)
    chars, octets = char_lengths(t)
    if chars is not None:
        prec, length, sc, radix = chars, octets, None, None
    elif t.name in ('decimal', 'numeric'):
        prec, length, sc, radix = t.precision, t.precision + 2, t.scale, 10
    elif t.name == 'table':
        prec, length, sc, radix = 0, 0, None, None
    else:
        prec, length = precision(t), max_length(t)
        sc = scale(t) if t.name in ('datetime', 'datetime2', 'time', 'datetimeoffset',
                                    'money', 'smallmoney', 'tinyint', 'smallint', 'int',
                                    'bigint', 'bit', 'smalldatetime') else None
        radix = 10 if t.name in ('tinyint', 'smallint', 'int', 'bigint', 'money',
                                 'smallmoney') else 2 if t.name in ('real', 'float') else None
        if t.name == 'datetime':
            length = 16
    sql_data_type, sub = data_type, None
    if data_type in (91, 92, 93, 9, 10, 11):
        sql_data_type, sub = 9, {91: 1, 9: 1, 92: 2, 10: 2, 93: 3, 11: 3}[data_type]
    return data_type, prec, length, sc, radix, sql_data_type, sub, octets


def _ss_type(t):
    """SS_DATA_TYPE: the TDS type a value of the type goes out as."""
    return 0 if t.name == 'table' else T.Column('x', t, T._login.TDS74).type_byte


def sp_sproc_columns(session, args, rpc):
    p = _Params('sp_sproc_columns', ['procedure_name', 'procedure_owner',
                                     'procedure_qualifier', 'column_name', 'odbcver',
                                     'fusepattern'], args)
    name, owner, qualifier, column = (_text(p, n) for n in (
        'procedure_name', 'procedure_owner', 'procedure_qualifier', 'column_name'))
    odbc3 = (_int(p, 'odbcver') or 2) >= 3
    match = _like if _int(p, 'fusepattern') != 0 else _eq
    s = Snapshot(session)
    _check_qualifier(s, qualifier)
    number = None
    if name is not None and ';' in name:
        name, number = split_number(name)
    rows = []
    for o, n, pname, k, direction, t, has_default in parameter_rows(s, None, number, None,
                                                                    None):
        if not (match(name, o.name) and match(owner, o.schema) and match(column, pname)):
            continue
        dt, prec, length, sc, radix, sdt, sub, octets = _odbc_facts(t, odbc3)
        tname = t.table_type[0] if t.name == 'table' and t.table_type else t.name
        rows.append((s.database, o.schema, '%s;%d' % (o.name, n), pname,
                     _SPROC_COLUMN_TYPE[direction], dt, tname, prec, length, sc, radix,
                     1 if direction != _PT_RETURN else 0, None, None, sdt, sub, octets, k,
                     'YES' if direction != _PT_RETURN else 'NO', _ss_type(t)))
    rows.sort(key=lambda r: (r[0].lower(), r[1].lower(), r[2].lower(), r[17]))
    yield from _result([('PROCEDURE_QUALIFIER', _N), ('PROCEDURE_OWNER', _N),
                        ('PROCEDURE_NAME', 'nvarchar(134)'), ('COLUMN_NAME', _N),
                        ('COLUMN_TYPE', 'smallint'), ('DATA_TYPE', 'smallint'),
                        ('TYPE_NAME', _N), ('PRECISION', 'int'), ('LENGTH', 'int'),
                        ('SCALE', 'smallint'), ('RADIX', 'smallint'), ('NULLABLE', 'smallint'),
                        ('REMARKS', 'varchar(254)'), ('COLUMN_DEF', 'nvarchar(4000)'),
                        ('SQL_DATA_TYPE', 'smallint'), ('SQL_DATETIME_SUB', 'smallint'),
                        ('CHAR_OCTET_LENGTH', 'int'), ('ORDINAL_POSITION', 'int'),
                        ('IS_NULLABLE', 'varchar(254)'), ('SS_DATA_TYPE', 'tinyint')], rows)
    return 0, []


_ODBC_COLUMNS = [('TABLE_QUALIFIER', _N), ('TABLE_OWNER', _N), ('TABLE_NAME', _N),
                 ('COLUMN_NAME', _N), ('DATA_TYPE', 'smallint'), ('TYPE_NAME', _N),
                 ('PRECISION', 'int'), ('LENGTH', 'int'), ('SCALE', 'smallint'),
                 ('RADIX', 'smallint'), ('NULLABLE', 'smallint'), ('REMARKS', 'varchar(254)'),
                 ('COLUMN_DEF', 'nvarchar(4000)'), ('SQL_DATA_TYPE', 'smallint'),
                 ('SQL_DATETIME_SUB', 'smallint'), ('CHAR_OCTET_LENGTH', 'int'),
                 ('ORDINAL_POSITION', 'int'), ('IS_NULLABLE', 'varchar(254)'),
                 ('SS_DATA_TYPE', 'tinyint')]


def _odbc_column_rows(s, p, tables):
    """sp_columns' rows for [(schema, table name, [Col])], the restrictions in p."""
    column = _text(p, 'column_name')
    odbc3 = (_int(p, 'odbcver') or 2) >= 3
    rows = []
    for schema, tname, cols in tables:
        for c in cols:
            if not _like(column, c.name):
                continue
            t = c.type
            dt, prec, length, sc, radix, sdt, sub, octets = _odbc_facts(t, odbc3)
            rows.append((s.database, schema, tname, c.name, dt,
                         t.name + (' identity' if c.identity else ''), prec, length, sc,
                         radix, 1 if c.nullable else 0, None,
                         None if c.default is None else '(%s)' % c.default, sdt, sub, octets,
                         c.ordinal, 'YES' if c.nullable else 'NO', _ss_type(t)))
    rows.sort(key=lambda r: (r[0].lower(), r[1].lower(), r[2].lower(), r[16]))
    return rows


_ODBC_TABLE_PARAMS = ['table_name', 'table_owner', 'table_qualifier', 'column_name', 'odbcver']


def _check_qualifier(s, qualifier):
    if qualifier is not None and qualifier.lower() != s.database.lower():
        raise S.SqlError(15250, 'The database name component of the object qualifier must '
                         'be the name of the current database.')


def sp_columns(session, args, rpc):
    p = _Params('sp_columns', _ODBC_TABLE_PARAMS, args)
    s = Snapshot(session)
    _check_qualifier(s, _text(p, 'table_qualifier'))
    name, owner = _text(p, 'table_name'), _text(p, 'table_owner')
    tables = [(o.schema, o.name, s.columns[o.object_id]) for o in s.user_tables()
              if _like(name, o.name) and _like(owner, o.schema)]
    yield from _result(_ODBC_COLUMNS, _odbc_column_rows(s, p, tables))
    return 0, []


def sp_table_type_columns_100(session, args, rpc):
    p = _Params('sp_table_type_columns_100', _ODBC_TABLE_PARAMS + ['fusepattern'], args)
    s = Snapshot(session)
    match = _like if _int(p, 'fusepattern') != 0 else _eq
    name, owner = _text(p, 'table_name'), _text(p, 'table_owner')
    tables = [('dbo', tname, s.columns[o.object_id]) for o, _, tname, _ in s.table_types
              if match(name, tname) and match(owner, 'dbo')]
    yield from _result(_ODBC_COLUMNS + [('SS_IS_COMPUTED', 'smallint')],
                       [r + (0,) for r in _odbc_column_rows(s, p, tables)])
    return 0, []


def _table_of(session, proc, args, names):
    p = _Params(proc, names, args)
    s = Snapshot(session)
    _check_qualifier(s, _text(p, 'table_qualifier'))
    name, owner = _text(p, 'table_name'), _text(p, 'table_owner')
    if name is None:
        raise S.SqlError(201, "Procedure or function '%s' expects parameter '@table_name', "
                         "which was not supplied." % proc)
    tables = [o for o in s.objects if o.type == 'U' and _eq(name, o.name) and
              _eq(owner, o.schema)]
    return p, s, tables


def sp_pkeys(session, args, rpc):
    _, s, tables = _table_of(session, 'sp_pkeys', args,
                             ['table_name', 'table_owner', 'table_qualifier'])
    rows = [(s.database, table.schema, table.name, cname, n + 1, o.name)
            for o, table, cols in s.keys if o.type == 'PK' and table in tables
            for n, (cname, _) in enumerate(cols)]
    yield from _result([('TABLE_QUALIFIER', _N), ('TABLE_OWNER', _N), ('TABLE_NAME', _N),
                        ('COLUMN_NAME', _N), ('KEY_SEQ', 'smallint'), ('PK_NAME', _N)], rows)
    return 0, []


# sp_statistics' TYPE: SQL_TABLE_STAT, SQL_INDEX_CLUSTERED, SQL_INDEX_OTHER.
_STAT_TABLE, _STAT_CLUSTERED, _STAT_OTHER = 0, 1, 3


def sp_statistics(session, args, rpc):
    p, s, tables = _table_of(session, 'sp_statistics', args, [
        'table_name', 'table_owner', 'table_qualifier', 'index_name', 'is_unique',
        'accuracy'])
    index = _text(p, 'index_name')
    unique_only = (_text(p, 'is_unique') or 'N').upper() == 'Y'
    rows = []
    for table in tables:
        count = _row_count(session, table.name)
        rows.append((s.database, table.schema, table.name, None, None, None, _STAT_TABLE,
                     None, None, None, count, None, None))
        for ix in s.indexes:
            if ix.table is not table or ix.index_id == 0 or not _like(index, ix.name) or \
                    (unique_only and not ix.unique):
                continue
            for n, (cname, desc) in enumerate(ix.columns):
                rows.append((s.database, table.schema, table.name, 0 if ix.unique else 1,
                             table.name, ix.name,
                             _STAT_CLUSTERED if ix.index_id == 1 else _STAT_OTHER, n + 1,
                             cname, 'D' if desc else 'A', count, None, None))
    rows.sort(key=lambda r: (r[3] is not None, r[3] or 0, r[6], (r[5] or '').lower(),
                             r[7] or 0))
    yield from _result([('TABLE_QUALIFIER', _N), ('TABLE_OWNER', _N), ('TABLE_NAME', _N),
                        ('NON_UNIQUE', 'smallint'), ('INDEX_QUALIFIER', _N),
                        ('INDEX_NAME', _N), ('TYPE', 'smallint'), ('SEQ_IN_INDEX', 'smallint'),
                        ('COLUMN_NAME', _N), ('COLLATION', 'char(1)'), ('CARDINALITY', 'int'),
                        ('PAGES', 'int'), ('FILTER_CONDITION', 'varchar(128)')], rows)
    return 0, []


PROCEDURES = {
    'sp_tables_rowset': sp_tables_rowset, 'sp_tables_rowset2': sp_tables_rowset2,
    'sp_columns_rowset': sp_columns_rowset, 'sp_procedures_rowset': sp_procedures_rowset,
    'sp_procedures_rowset2': sp_procedures_rowset2,
    'sp_procedure_params_rowset': _params_by_name('sp_procedure_params_rowset'),
    'sp_procedure_params_100_rowset': _params_by_name('sp_procedure_params_100_rowset'),
    'sp_procedure_params_managed': _params_by_name('sp_procedure_params_managed'),
    'sp_procedure_params_rowset2': sp_procedure_params_rowset2,
    'sp_procedure_params_100_rowset2': sp_procedure_params_rowset2,
    'sp_indexes_rowset': sp_indexes_rowset,
    'sp_table_constraints_rowset': sp_table_constraints_rowset,
    'sp_databases': sp_databases, 'sp_tables': sp_tables,
    'sp_stored_procedures': sp_stored_procedures, 'sp_sproc_columns': sp_sproc_columns,
    'sp_table_type_columns_100': sp_table_type_columns_100, 'sp_columns': sp_columns,
    'sp_pkeys': sp_pkeys, 'sp_statistics': sp_statistics,
}
