#!/usr/bin/env python3
"""Reads SQL texts (each ended by a NUL) from a file and prints, for each, the clauses that
python3-sqlparse finds at the statement's own level: one line "NAME<TAB>text" per clause (text
with its blanks folded), then "end". What sits inside brackets (subqueries, CTE bodies, OPTION
hints) stays inside its clause."""
import re
import sys

import sqlparse
from sqlparse import sql as S, tokens as T

CLAUSES = {"SELECT", "FROM", "WHERE", "GROUP BY", "HAVING", "ORDER BY", "UNION", "UNION ALL",
           "EXCEPT", "INTERSECT", "OPTION", "WITH"}


def norm(text):
    return re.sub(r"\s+", " ", text).strip()


def walk(tokens, clauses):
    for t in tokens:
        if isinstance(t, S.Where):
            # sqlparse lets a WHERE group run on over clauses it does not know (OPTION)
            clauses.append(["WHERE", ""])
            walk(t.tokens[1:], clauses)
        elif t.ttype in T.Keyword and norm(t.value).upper() in CLAUSES:
            clauses.append([norm(t.value).upper(), ""])
        elif clauses:
            clauses[-1][1] += t.value
        elif not t.is_whitespace:
            clauses.append(["", t.value])


def main():
    for text in open(sys.argv[1], encoding="utf-8").read().split("\0")[:-1]:
        clauses = []
        walk(sqlparse.parse(text)[0].tokens, clauses)
        for name, body in clauses:
            print("%s\t%s" % (name, norm(body)))
        print("end")


if __name__ == "__main__":
    main()
