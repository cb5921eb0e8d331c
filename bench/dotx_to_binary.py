#!/usr/bin/env python3
"""Rewrites a text .x file in the binary encoding ("xof 0303bin 0032", 32-bit floats).

Templates are left out; runs of integers (written without a point) become integer lists and
runs of other numbers float lists, with their separators left out as binary exporters write them;
names, quoted strings, braces and the other separators become their token words.
Usage: dotx_to_binary.py INPUT.x OUTPUT.x
"""
import re
import struct
import sys

LEXEME = re.compile(
    rb'\s+|//[^\n]*|#[^\n]*|<[^>]*>|"[^"]*"|[{};,]|'
    rb'[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|[A-Za-z_][-A-Za-z0-9_.]*|\[[^\]]*\]|.')


def lexemes(body):
    for m in LEXEME.finditer(body):
        t = m.group(0)
        if t[:1].isspace() or t.startswith((b"//", b"#", b"<", b"[")):
            continue
        yield t


def is_number(t):
    return re.fullmatch(rb'[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?', t) is not None


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = open(src, "rb").read()
    if not data.startswith(b"xof ") or data[8:12] != b"txt ":
        sys.exit("not a text .x file: " + src)
    tokens = list(lexemes(data[16:]))
    out = bytearray(b"xof 0303bin 0032")
    word = lambda w: out.extend(struct.pack("<H", w))
    k = 0
    while k < len(tokens):
        t = tokens[k]
        if t == b"template":  # name, braces and all
            depth = 0
            while k < len(tokens):
                depth += tokens[k] == b"{"
                depth -= tokens[k] == b"}"
                k += 1
                if depth == 0 and tokens[k - 1] == b"}":
                    break
            continue
        if is_number(t):
            # One list per run of integers (counts, indices) or of other numbers.
            integral = re.fullmatch(rb'[-+]?\d+', t) is not None
            run = []
            while k < len(tokens) and (is_number(tokens[k]) or tokens[k] in (b",", b";")):
                if is_number(tokens[k]):
                    if (re.fullmatch(rb'[-+]?\d+', tokens[k]) is not None) != integral:
                        break
                    run.append(tokens[k])
                k += 1
            if integral:
                word(6)
                out.extend(struct.pack("<I", len(run)))
                out.extend(struct.pack("<%dI" % len(run), *[int(n) & 0xFFFFFFFF for n in run]))
            else:
                word(7)
                out.extend(struct.pack("<I", len(run)))
                out.extend(struct.pack("<%df" % len(run), *[float(n) for n in run]))
            continue
        if t == b"{":
            word(0x0A)
        elif t == b"}":
            word(0x0B)
        elif t == b",":
            word(0x13)
        elif t == b";":
            word(0x14)
        elif t.startswith(b'"'):
            word(2)
            out.extend(struct.pack("<I", len(t) - 2))
            out.extend(t[1:-1])
        else:
            word(1)
            out.extend(struct.pack("<I", len(t)))
            out.extend(t)
        k += 1
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
