#!/usr/bin/env python3
"""Fails when the engine or the common layer writes a sentence for a player.

What went wrong leaves the engine as a Failure (a kind and a code); the
interface's table (src/ui/failure_text.cpp) alone turns it into words, so a
translation touches one file and the engine's tests assert causes. A string
literal under src/update or src/common that holds Chinese is such a sentence.
Comments may quote what the player reads.

Usage: check-engine-words.py [SOURCE_ROOT]   (default: the src/ beside tools/)
"""
import os
import re
import sys

FOLDERS = ("update", "common")
# A C++ string or character literal, with any prefix; comments are removed first.
LITERAL = re.compile(r'(?:u8|[uUL])?"(?:\\.|[^"\\\n])*"')
WORDS = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")


def without_comments(text):
    # Literals first, so that "//" inside a string is not read as a comment.
    out, pos = [], 0
    token = re.compile(r'(?:u8|[uUL])?"(?:\\.|[^"\\\n])*"|//[^\n]*|/\*.*?\*/', re.S)
    for match in token.finditer(text):
        out.append(text[pos:match.start()])
        piece = match.group(0)
        out.append("\n" * piece.count("\n") if piece.startswith("/") else piece)
        pos = match.end()
    out.append(text[pos:])
    return "".join(out)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    problems = []
    checked = 0
    for top in FOLDERS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".h.in")):
                    continue
                path = os.path.join(folder, name)
                checked += 1
                with open(path, encoding="utf-8") as f:
                    code = without_comments(f.read())
                for match in LITERAL.finditer(code):
                    if WORDS.search(match.group(0)):
                        line = code.count("\n", 0, match.start()) + 1
                        source = os.path.relpath(path, root).replace(os.sep, "/")
                        problems.append("%s:%d: a sentence for the player: %s" % (source, line, match.group(0)))
    for problem in problems:
        print(problem)
    print("engine words: %d files checked, %d sentences" % (checked, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
