"""sp_describe_first_result_set and sp_describe_undeclared_parameters: the columns of a
batch's first result, and the types of the parameters a batch uses without declaring them,
found without running the batch."""

from . import catalog as C
from . import sql as S
from . import types as T

_N = 'nvarchar(128)'
_FIRST_RESULT_COLUMNS = [
    ('is_hidden', 'bit', False), ('column_ordinal', 'int', False), ('name', _N, True),
    ('is_nullable', 'bit', False), ('system_type_id', 'int', False),
    ('system_type_name', 'nvarchar(256)', True), ('max_length', 'smallint', False),
    ('precision', 'tinyint', False), ('scale', 'tinyint', False),
    ('collation_name', _N, True), ('user_type_id', 'int', True),
    ('user_type_database', _N, True), ('user_type_schema', _N, True),
    ('user_type_name', _N, True), ('assembly_qualified_type_name', 'nvarchar(4000)', True),
    ('xml_collection_id', 'int', True), ('xml_collection_database', _N, True),
    ('xml_collection_schema', _N, True), ('xml_collection_name', _N, True),
    ('is_xml_document', 'bit', False), ('is_case_sensitive', 'bit', False),
    ('is_fixed_length_clr_type', 'bit', False), ('source_server', _N, True),
    ('source_database', _N, True), ('source_schema', _N, True), ('source_table', _N, True),
    ('source_column', _N, True), ('is_identity_column', 'bit', True),
    ('is_part_of_unique_key', 'bit', True), ('is_updateable', 'bit', True),
    ('is_computed_column', 'bit', True), ('is_sparse_column_set', 'bit', True),
    ('ordinal_in_order_by_list', 'smallint', True), ('order_by_list_length', 'smallint', True),
    ('order_by_is_descending', 'smallint', True), ('tds_type_id', 'int', False),
    ('tds_length', 'int', False), ('tds_collation_id', 'int', True),
    ('tds_collation_sort_id', 'tinyint', True)]

_UNDECLARED_COLUMNS = [
    ('parameter_ordinal', 'int', False), ('name', _N, False),
    ('suggested_system_type_id', 'int', False),
    ('suggested_system_type_name', 'nvarchar(256)', True),
    ('suggested_max_length', 'smallint', False), ('suggested_precision', 'tinyint', False),
    ('suggested_scale', 'tinyint', False), ('suggested_user_type_id', 'int', True),
    ('suggested_user_type_database', _N, True), ('suggested_user_type_schema', _N, True),
    ('suggested_user_type_name', _N, True),
    ('suggested_assembly_qualified_type_name', 'nvarchar(4000)', True),
    ('suggested_xml_collection_id', 'int', True),
    ('suggested_xml_collection_database', _N, True),
    ('suggested_xml_collection_schema', _N, True), ('suggested_xml_collection_name', _N, True),
    ('suggested_is_xml_document', 'bit', False), ('suggested_is_case_sensitive', 'bit', False),
    ('suggested_is_fixed_length_clr_type', 'bit', False),
    ('suggested_is_input', 'bit', False), ('suggested_is_output', 'bit', False),
    ('formal_parameter_name', _N, True), ('suggested_tds_type_id', 'int', False),
    ('suggested_tds_length', 'int', False)]


def _layout(columns):
    return [(name, C._t(decl, nullable)) for name, decl, nullable in columns]


def _answer(layout, rows):
    yield S.ResultSet(layout, iter(rows))
    yield S.Done(S.CMD['SELECT'], len(rows), 'inproc')


def tds_facts(t, tds):
    """(TDS type id, TDS length) of a value of type t in a column that may be NULL: the
    type byte and length of its TYPE_INFO (0xFFFF for the (max) types)."""
    col = T.Column('x', t, tds)
    if t.is_max or t.name == 'xml':
        return col.type_byte, 0xFFFF
    return col.type_byte, C.max_length(t)


def _collation_facts(t):
    if t.collation is None:
        return None, None, None
    raw = t.collation.pack()
    return (T.collation_name(t.collation), int.from_bytes(raw[:4], 'little'), raw[4])


def _statement(session, args, proc, names):
    p = C._Params(proc, names, args)
    text = C._text(p, 'tsql')
    if text is None:
        raise S.SqlError(201, "Procedure or function '%s' expects parameter '@tsql', which "
                         "was not supplied." % proc)
    return text, session.parse_declarations(C._text(p, 'params') or ''), p


def describe_first_result_set(session, args, rpc):
    text, decls, p = _statement(session, args, 'sp_describe_first_result_set',
                                ['tsql', 'params', 'browse_information_mode'])
    browse = C._int(p, 'browse_information_mode') or 0
    first = None
    for ev in session.describe(text, decls):
        if isinstance(ev, S.Message) and ev.is_error:
            raise S.SqlError(ev.number, ev.text, ev.cls, ev.state)
        if isinstance(ev, S.ResultSet) and first is None:
            first = ev
    columns = [(name, t, False) for name, t in (first.columns if first is not None else [])]
    sources = [None] * len(columns)
    if browse and first is not None:
        sources, hidden = _browse_sources(session, text, [c[0] for c in columns])
        # The keys a client needs to find each row again, when the query leaves them out.
        for source in hidden:
            columns.append((source[2], source[3].type.with_flags(source[3].nullable), True))
            sources.append(source)
    rows = []
    tds = T._login.TDS74
    for n, ((name, t, is_hidden), source) in enumerate(zip(columns, sources)):
        tds_type, tds_length = tds_facts(t, tds)
        coll, coll_id, sort_id = _collation_facts(t)
        nullable = t.nullable is not False
        identity = bool(t.identity) if source is None else source[3].identity
        where = (None,) * 5
        key = updateable = computed = None
        if source is not None:
            table, key_columns, cname, col = source
            where = (None, session.database, 'dbo', table, cname)
            key = cname.lower() in key_columns
            updateable, computed = not col.identity, False
        rows.append((is_hidden, n + 1, name or None, nullable, C.system_type_id(t),
                     t.decl(), C.max_length(t), C.precision(t), C.scale(t), coll,
                     C.system_type_id(t), None, None, None, None, None, None, None, None,
                     False, coll is not None and '_cs_' in coll.lower(), False) + where +
                    (identity, key, updateable, computed, False, None, None, None, tds_type,
                     tds_length, coll_id, sort_id))
    yield from _answer(_layout(_FIRST_RESULT_COLUMNS), rows)
    return 0, []


def _browse_sources(session, text, names):
    """For each result column that is a plain column of a table the first SELECT reads:
    (table, its key columns (lower case), column name, catalogue Col), else None; and the
    same for the key columns of those tables that the select list leaves out."""
    select = next((st.toks for st in S.walk_statements(S.parse_batch(S.tokenize(text)))
                   if st.toks[0].is_kw('SELECT')), None)
    if select is None:
        return [None] * len(names), []
    snapshot = C.Snapshot(session)
    tables = {}  # alias or name (lower case) -> (table, {column: Col}, key columns)
    for i, tok in enumerate(select[:-1]):
        if not tok.is_kw('FROM', 'JOIN'):
            continue
        j = i + 1
        while j + 2 < len(select) and select[j + 1].is_op('.'):
            j += 2
        obj = next((o for o in snapshot.objects if o.type == 'U' and select[j].is_name and
                    o.name.lower() == select[j].value.lower()), None)
        if obj is None:
            continue
        keys = next((cols for k, table, cols in snapshot.keys
                     if table is obj and k.type == 'PK'), [])
        entry = (obj.name, {c.name.lower(): c for c in snapshot.columns[obj.object_id]},
                 [c.lower() for c, _ in keys])
        tables[obj.name.lower()] = entry
        alias = select[j + 1] if j + 1 < len(select) else None
        if alias is not None and alias.is_kw('AS') and j + 2 < len(select):
            alias = select[j + 2]
        if alias is not None and alias.kind == 'ident' and not alias.is_kw(
                'WHERE', 'JOIN', 'INNER', 'LEFT', 'RIGHT', 'FULL', 'CROSS', 'ON', 'ORDER',
                'GROUP', 'HAVING', 'UNION'):
            tables[alias.value.lower()] = entry
    end = next((i for i, t in enumerate(select) if t.is_kw('FROM')), len(select))
    items = S._split_commas(select[1:end])
    distinct = list({e[0]: e for e in tables.values()}.values())
    if len(items) == 1 and len(items[0]) == 1 and items[0][0].is_op('*') and \
            len(distinct) == 1:
        # SELECT * FROM one table: its columns, in their order.
        entry = distinct[0]
        sources = [(entry[0], entry[2], entry[1][n.lower()].name, entry[1][n.lower()])
                   if n and n.lower() in entry[1] else None for n in names]
    elif any(t.is_op('*') and (len(item) == 1 or item[-2].is_op('.'))
             for item in items for t in item[-1:]):
        return [None] * len(names), []  # which table a starred column is from is not known
    else:
        sources = [_plain_source(item, tables) for item in items[:len(names)]]
        sources += [None] * (len(names) - len(sources))
    hidden = []
    seen = {(s[0], s[2].lower()) for s in sources if s is not None}
    for name, columns, keys in distinct:
        for k in keys:
            if (name, k) not in seen:
                hidden.append((name, keys, columns[k].name, columns[k]))
    return sources, hidden


def _plain_source(item, tables):
    if len(item) >= 3 and item[-2].is_kw('AS'):
        item = item[:-2]
    elif len(item) in (2, 4) and item[-1].is_name and item[-2].is_name:
        item = item[:-1]  # a column alias without AS
    if len(item) == 1 and item[0].is_name:
        owners = [e for e in {e[0]: e for e in tables.values()}.values()
                  if item[0].value.lower() in e[1]]
        entry = owners[0] if len(owners) == 1 else None
    elif len(item) == 3 and item[0].is_name and item[1].is_op('.') and item[2].is_name:
        entry = tables.get(item[0].value.lower())
    else:
        return None
    col = entry and entry[1].get(item[-1].value.lower())
    if col is None:
        return None
    return entry[0], entry[2], col.name, col


def describe_undeclared_parameters(session, args, rpc):
    text, decls, _ = _statement(session, args, 'sp_describe_undeclared_parameters',
                                ['tsql', 'params'])
    declared = {d[0].lower() for d in decls}
    toks = S.tokenize(text)
    found = []  # (name, SqlType) in the order of first use
    for stmt in S.walk_statements(S.parse_batch(toks)):
        for name, t in _deduce(session, stmt.toks):
            if name.lower() in declared or name.lower() in {f[0].lower() for f in found}:
                continue
            found.append((name, t))
    rows = []
    tds = getattr(session, 'tds_version', None) or T._login.TDS74
    for n, (name, t) in enumerate(found):
        tds_type, tds_length = tds_facts(t, tds)
        rows.append((n + 1, name, C.system_type_id(t), t.decl(), C.max_length(t),
                     C.precision(t), C.scale(t), None, None, None, None, None, None, None,
                     None, None, False, False, False, True, False, None, tds_type, tds_length))
    yield from _answer(_layout(_UNDECLARED_COLUMNS), rows)
    return 0, []


_COMPARE = ('=', '<', '>', '<=', '>=', '<>', '!=')


def _deduce(session, toks):
    """(name, type) of each variable a statement uses: the type of the column it is compared
    with, assigned to or inserted into. Where nothing tells, nvarchar(4000): SQL Server's
    deduction rules for that case are more involved than this server follows."""
    tables = _tables_of(session, toks)

    def column_type(tok):
        if not tok.is_name:
            return None
        for cols in tables.values():
            for cname, t in cols:
                if cname.lower() == tok.value.lower():
                    return t
        return None

    out = []
    inserted = _insert_targets(session, toks)
    for i, tok in enumerate(toks):
        if tok.kind != 'var' or tok.value.startswith('@@'):
            continue
        t = inserted.get(i)
        if t is None and i >= 2 and toks[i - 1].is_op(*_COMPARE):
            t = column_type(toks[i - 2])
        if t is None and i + 2 < len(toks) and toks[i + 1].is_op(*_COMPARE):
            t = column_type(toks[i + 2])
        out.append((tok.value, (t or T.SqlType('nvarchar', 4000)).with_flags()))
    return out


def _tables_of(session, toks):
    """Columns of each table the statement names after FROM, JOIN, UPDATE or INTO."""
    out = {}
    for i, tok in enumerate(toks[:-1]):
        if tok.is_kw('FROM', 'JOIN', 'UPDATE', 'INTO'):
            j = i + 1
            while j + 2 < len(toks) and toks[j + 1].is_op('.'):
                j += 2
            if toks[j].is_name:
                cols = session._table_columns(toks[j].value)
                if cols:
                    out[toks[j].value.lower()] = cols
    return out


def _insert_targets(session, toks):
    """INSERT INTO t (a, b) VALUES (@x, @y): the position of each variable -> its column's
    type."""
    if not toks or not toks[0].is_kw('INSERT'):
        return {}
    k = 1 + (1 if len(toks) > 1 and toks[1].is_kw('INTO') else 0)
    while k + 2 < len(toks) and toks[k + 1].is_op('.'):
        k += 2
    cols = session._table_columns(toks[k].value) if k < len(toks) else None
    if not cols:
        return {}
    by_name = {c.lower(): t for c, t in cols}
    k += 1
    names = [c for c, _ in cols]
    if k < len(toks) and toks[k].is_op('('):
        end = S._match_paren(toks, k)
        names = [part[0].value for part in S._split_commas(toks[k + 1:end])]
        k = end + 1
    if k >= len(toks) or not toks[k].is_kw('VALUES'):
        return {}
    out = {}
    k += 1
    while k < len(toks) and toks[k].is_op('('):
        end = S._match_paren(toks, k)
        pos = k + 1
        for n, part in enumerate(S._split_commas(toks[k + 1:end])):
            if len(part) == 1 and part[0].kind == 'var' and n < len(names):
                at = next(j for j in range(pos, end) if toks[j] is part[0])
                out[at] = by_name.get(names[n].lower())
        k = end + 1
        if k < len(toks) and toks[k].is_op(','):
            k += 1
    return out


PROCEDURES = {'sp_describe_first_result_set': describe_first_result_set,
              'sp_describe_undeclared_parameters': describe_undeclared_parameters}
