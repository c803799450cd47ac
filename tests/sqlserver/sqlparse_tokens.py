#!/usr/bin/env python3
"""Prints python3-sqlparse's tokens of a file, one per line: kind, start and length in UTF-16
code units, so that the C++ test can lay them beside its own lexemes."""
import sys

from sqlparse import lexer, tokens as T


def kind(ttype, value):
    if ttype in T.Comment:
        return "comment"
    if ttype in T.Text.Whitespace or ttype in T.Newline:
        return "blank"
    if ttype in T.Literal.String.Symbol or (ttype in T.Name and value.startswith("[")):
        return "qname"
    if ttype in T.Literal.String:
        return "string"
    if ttype in T.Literal.Number:
        return "number"
    if ttype in T.Keyword or (ttype in T.Name and ttype is not T.Name.Placeholder):
        return "word"
    if value.replace(" ", "").isalpha():  # IN, NOT IN, LIKE: operators that are words
        return "word"
    return "symbol"


def emit(kind_, pos, units):
    print("%s\t%d\t%d" % (kind_, pos, units))


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    pos = 0
    for ttype, value in lexer.tokenize(text):
        units = len(value.encode("utf-16-le")) // 2
        if ttype is T.Name.Placeholder and len(value) > 1:
            # ":name", "$0": a sign, then a name or a number
            rest = value[1:]
            emit("symbol", pos, 1)
            emit("number" if rest.isdigit() else "word", pos + 1, units - 1)
        else:
            emit(kind(ttype, value), pos, units)
        pos += units


if __name__ == "__main__":
    main()
