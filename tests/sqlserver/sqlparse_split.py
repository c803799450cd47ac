#!/usr/bin/env python3
"""Reads SQL texts (each ended by a NUL) from a file and prints, for each, the statements that
python3-sqlparse splits it into: one line per statement (its type, a tab, the number of '?'
placeholders it holds), then "end". Empty statements (a lone ';') are left out."""
import sys

import sqlparse
from sqlparse import tokens as T


def placeholders(stmt):
    return sum(1 for t in stmt.flatten() if t.ttype in T.Name.Placeholder and t.value == "?")


def main():
    data = open(sys.argv[1], "rb").read().decode("utf-8")
    for text in data.split("\0")[:-1]:
        for stmt in sqlparse.parse(text):
            if not stmt.value.strip().strip(";").strip():
                continue
            print("%s\t%d" % (stmt.get_type(), placeholders(stmt)))
        print("end")


main()
