"""The type SQL Server gives an expression, worked out from its tokens: literals, variables,
columns (through a resolver), operators, CASE and the common functions. None means the type
is not evident here; the caller then falls back on the values."""

from . import types as T

# Highest first: the type of a mixed expression is the one of its operand that ranks higher.
_PRECEDENCE = ['datetimeoffset', 'datetime2', 'datetime', 'smalldatetime', 'date', 'time',
               'float', 'real', 'decimal', 'numeric', 'money', 'smallmoney', 'bigint', 'int',
               'smallint', 'tinyint', 'bit', 'ntext', 'text', 'image', 'uniqueidentifier',
               'nvarchar', 'nchar', 'varchar', 'char', 'varbinary', 'binary']
_RANK = {n: i for i, n in enumerate(_PRECEDENCE)}
_CHARS = ('char', 'varchar', 'nchar', 'nvarchar')
_INTS = {'bit': 1, 'tinyint': 3, 'smallint': 5, 'int': 10, 'bigint': 19}
_DATES = ('datetimeoffset', 'datetime2', 'datetime', 'smalldatetime', 'date', 'time')


def _is_char(t):
    return t is not None and t.name in _CHARS


def is_text(t):
    """Whether an expression of type t is character data."""
    return _is_char(t) or (t is not None and t.name in ('text', 'ntext'))


def chars(name, size):
    """A character type of size characters (max beyond what the type holds)."""
    limit = 4000 if name.startswith('n') else 8000
    if size == T.MAX or size > limit:
        return T.make_type(name if name.endswith('varchar') else 'n' * name.startswith('n') +
                           'varchar', ['max'])
    return T.make_type(name, [str(max(1, size))])


def _decimal(p, s):
    return T.SqlType('numeric', precision=p, scale=s)


def _as_decimal(t):
    """(precision, scale) of an exact number."""
    if t.name in ('decimal', 'numeric'):
        return t.precision, t.scale
    if t.name == 'money':
        return 19, 4
    if t.name == 'smallmoney':
        return 10, 4
    return _INTS[t.name], 0


def _bounded(p, s, keep=6):
    # Past 38 digits the integral part is kept and the scale gives way, down to `keep`.
    if p <= 38:
        return _decimal(p, s)
    whole = p - s
    return _decimal(38, max(min(s, keep), 38 - whole))


def decimal_result(op, a, b):
    p1, s1 = _as_decimal(a)
    p2, s2 = _as_decimal(b)
    if op in ('+', '-'):
        s = max(s1, s2)
        return _bounded(max(p1 - s1, p2 - s2) + s + 1, s)
    if op == '*':
        return _bounded(p1 + p2 + 1, s1 + s2)
    if op == '/':
        s = max(6, s1 + p2 + 1)
        return _bounded(p1 - s1 + s2 + s, s)
    s = max(s1, s2)  # %
    return _bounded(min(p1 - s1, p2 - s2) + s, s)


def binary(op, a, b):
    """The type of a op b."""
    if a is None or b is None:
        return None
    if a.name == 'null':
        return b if b.name != 'null' else T.SqlType('int')
    if b.name == 'null':
        return a
    if op == '+' and _is_char(a) and _is_char(b):
        name = 'nvarchar' if 'n' in (a.name[0], b.name[0]) else 'varchar'
        size = T.MAX if T.MAX in (a.size, b.size) else a.size + b.size
        return chars(name, size)
    top = a if _RANK.get(a.name, 99) <= _RANK.get(b.name, 99) else b
    if top.name not in _RANK or top.name in _CHARS or top.name in ('varbinary', 'binary'):
        return None
    if top.name in _DATES:
        return top.with_flags()
    if top.name in ('float', 'real'):
        return T.SqlType('float') if 'float' in (a.name, b.name) else T.SqlType('real')
    exact = [x for x in (a, b) if x.name in _INTS or x.name in
             ('decimal', 'numeric', 'money', 'smallmoney')]
    if len(exact) < 2:
        # A string or other operand converts to the other's type.
        return top.with_flags()
    if top.name in ('decimal', 'numeric'):
        return decimal_result(op, a, b)
    if top.name in ('money', 'smallmoney'):
        return T.SqlType('money') if op in ('*', '/') or 'money' in (a.name, b.name) \
            else T.SqlType('smallmoney')
    if top.name == 'bit':
        return T.SqlType('int')
    return T.SqlType(top.name)


def common(types):
    """The type of CASE, COALESCE and the like: the highest of the branches, wide enough
    for each; NULL branches do not count."""
    present = [t for t in types if t is not None and t.name != 'null']
    if len(present) < len([t for t in types if t is None or t.name != 'null']):
        return None  # a branch whose type is not evident
    if not present:
        return T.SqlType('int')
    top = min(present, key=lambda t: _RANK.get(t.name, 99))
    if top.name not in _RANK:
        return None
    if top.name in _CHARS:
        if not all(_is_char(t) for t in present):
            return None
        name = 'nvarchar' if any(t.name[0] == 'n' for t in present) else 'varchar'
        if all(t.name in ('char', 'nchar') for t in present):
            name = name[0] * (name[0] == 'n') + 'char'
        size = T.MAX if any(t.size == T.MAX for t in present) else max(t.size for t in present)
        return chars(name, size)
    if top.name in ('decimal', 'numeric'):
        exact = [_as_decimal(t) for t in present if t.name in _INTS or
                 t.name in ('decimal', 'numeric', 'money', 'smallmoney')]
        s = max(x[1] for x in exact)
        return _bounded(max(x[0] - x[1] for x in exact) + s, s)
    return top.with_flags()


def _sum(t):
    if t is None:
        return None
    if t.name in ('tinyint', 'smallint', 'int', 'bit'):
        return T.SqlType('int')
    if t.name in ('decimal', 'numeric'):
        return _decimal(38, t.scale)
    if t.name in ('real', 'float'):
        return T.SqlType('float')
    return t.with_flags()


def _avg(t):
    if t is None:
        return None
    if t.name in ('decimal', 'numeric'):
        return _decimal(38, max(t.scale, 6))
    return _sum(t)


def _same_chars(t):
    """A string function's result: the text type of its argument, of the same length."""
    if t is None:
        return None
    if t.name in ('char', 'varchar'):
        return chars('varchar', t.size)
    if t.name in ('nchar', 'nvarchar'):
        return chars('nvarchar', t.size)
    return None


def _cut(t, n):
    """LEFT, RIGHT and SUBSTRING: at most n characters of t."""
    t = _same_chars(t)
    if t is None or n is None:
        return t
    return chars(t.name, n if t.size == T.MAX else min(t.size, max(n, 1)))


def _int_literal(toks):
    if len(toks) == 1 and toks[0].kind == 'num' and toks[0].value.isdigit():
        return int(toks[0].value)
    return None


def function(up, args, of):
    """The type of function up applied to args (token lists); of types an argument."""
    n = len(args)
    if up in ('COUNT',):
        return T.SqlType('int')
    if up == 'COUNT_BIG':
        return T.SqlType('bigint')
    if up in ('LEN', 'CHARINDEX', 'DATALENGTH', 'ASCII', 'UNICODE', 'DATEDIFF', 'DATEPART',
              'YEAR', 'MONTH', 'DAY', 'PATINDEX', 'SIGN') and n:
        if up == 'SIGN':
            return of(args[0])
        return T.SqlType('int')
    if not n:
        return None
    first = of(args[0])
    if up in ('UPPER', 'LOWER', 'LTRIM', 'RTRIM', 'TRIM', 'REVERSE') and n == 1:
        return _same_chars(first)
    if up in ('LEFT', 'RIGHT') and n == 2:
        return _cut(first, _int_literal(args[1]))
    if up == 'SUBSTRING' and n == 3:
        return _cut(first, _int_literal(args[2]))
    if up in ('REPLACE', 'REPLICATE', 'STUFF') and first is not None:
        t = _same_chars(first)
        if t is None:
            return None
        return chars(t.name, T.MAX if t.size == T.MAX else 8000 if t.name == 'varchar' else 4000)
    if up == 'SPACE':
        return chars('varchar', 8000)
    if up == 'CHAR':
        return T.make_type('char', ['1'])
    if up == 'NCHAR':
        return T.make_type('nchar', ['1'])
    if up == 'CONCAT':
        parts = [of(a) for a in args]
        if any(p is None for p in parts):
            return None
        sizes = []
        for p in parts:
            if p.name == 'null':
                continue
            if _is_char(p):
                sizes.append(p.size)
            else:
                sizes.append(30)  # a number or date converts to at most this much text
        name = 'nvarchar' if any(p.name in ('nchar', 'nvarchar') for p in parts) else 'varchar'
        return chars(name, T.MAX if T.MAX in sizes else sum(sizes))
    if up in ('ISNULL', 'NULLIF') and n == 2:
        if first is not None and first.name == 'null':
            return of(args[1]) if up == 'ISNULL' else T.SqlType('int')
        return first.with_flags() if first is not None else None
    if up == 'COALESCE':
        return common([of(a) for a in args])
    if up == 'IIF' and n == 3:
        return common([of(args[1]), of(args[2])])
    if up in ('MIN', 'MAX') and n == 1:
        return _same_chars(first) if first is not None and first.name in ('char', 'nchar') \
            else first.with_flags() if first is not None else None
    if up == 'SUM' and n == 1:
        return _sum(first)
    if up == 'AVG' and n == 1:
        return _avg(first)
    if up in ('ABS', 'FLOOR', 'CEILING', 'ROUND') and first is not None:
        if up in ('FLOOR', 'CEILING') and first.name in ('decimal', 'numeric'):
            return _decimal(first.precision, 0)
        return first.with_flags()
    if up == 'DATEADD' and n == 3:
        t = of(args[2])
        return t.with_flags() if t is not None and t.name in _DATES else \
            T.SqlType('datetime') if _is_char(t) else None
    if up == 'DATENAME':
        return T.make_type('nvarchar', ['30'])
    if up == 'SQL_VARIANT_PROPERTY':
        return T.SqlType('sql_variant')
    return None
