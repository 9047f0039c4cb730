#!/usr/bin/env python3
"""Sorts each target's sources into compile batches whose files can share one translation unit.

Two files of one batch must not both define a name with internal linkage (an anonymous
namespace's helper, a static function, a namespace-scope constant, a file's macro), and one
must not look up by name what the other defines locally: the second definition would not
compile, or a call would quietly reach the other file's helper. The scan below is deliberately
generous: any name a file declares at namespace scope counts, so files that merely look alike
go to different batches, which costs a little speed and nothing else.

Input (argv[1]): lines "target<TAB>directory<TAB>source", one per source.
Output (argv[2]): CMake commands that give each batched source its UNITY_GROUP and put the
targets into GROUP mode. Sources left without a group compile alone.
"""

import re
import sys
from collections import defaultdict

# Twenty files a batch parse the shared headers half as often as ten: the sanitized test build
# measured 33 min of CPU against 38 on two cores.
BATCH_SIZE = 20

TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|\d[\w.']*|\S")
COMMENTS = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRINGS = re.compile(r'R"(\w*)\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'')
KEYWORDS = {
    "operator", "const", "constexpr", "static", "inline", "auto", "void", "return", "template",
    "typename", "class", "struct", "enum", "union", "using", "namespace", "extern", "noexcept",
    "override", "final", "public", "private", "protected", "virtual", "explicit", "friend",
    "decltype", "sizeof", "alignof", "if", "for", "while", "switch", "do", "else",
}


def is_macro(name):
    return name.isupper() or (name[:2] in ("Q_", "QT") and name[2:].replace("_", "").isupper())


def declared_names(text):
    """Names a file declares at namespace scope, unqualified, and the macros it defines."""
    names = set()
    lines = []
    for line in text.splitlines():
        stripped = line.lstrip()
        if stripped.startswith("#"):
            match = re.match(r"#\s*define\s+(\w+)", stripped)
            if match:
                names.add("#" + match.group(1))
            lines.append("")
        else:
            lines.append(line)
    body = STRINGS.sub('""', COMMENTS.sub(" ", "\n".join(lines)))
    tokens = TOKEN.findall(body)

    stack = []  # "ns" for a namespace's braces, "x" for any other
    statement = []
    named = False
    i = 0
    while i < len(tokens):
        token = tokens[i]
        at_namespace_scope = all(kind == "ns" for kind in stack)
        if token == "{":
            opens_namespace = at_namespace_scope and "namespace" in statement
            if at_namespace_scope and not named and not opens_namespace:
                take_name(statement, names, "{")
            stack.append("ns" if opens_namespace else "x")
            statement, named = [], False
        elif token == "}":
            if stack:
                stack.pop()
            if all(kind == "ns" for kind in stack):
                statement, named = [], False
        elif not at_namespace_scope:
            pass
        elif token == ";":
            if not named:
                take_name(statement, names, ";")
            statement, named = [], False
        elif token == "template" and tokens[i + 1:i + 2] == ["<"]:
            depth, i = 0, i + 1
            while i < len(tokens):
                depth += {"<": 1, ">": -1}.get(tokens[i], 0)
                if depth == 0:
                    break
                i += 1
        elif token in ("(", "=", "[", ":") and not named:
            if not statement and token == "(":
                pass
            elif statement and is_macro(statement[-1]) and token == "(":
                # A macro call such as TEST_F(...) or Q_DECLARE_METATYPE(...): skip its arguments.
                depth = 0
                while i < len(tokens):
                    depth += {"(": 1, ")": -1}.get(tokens[i], 0)
                    if depth == 0:
                        break
                    i += 1
                if tokens[i + 1:i + 2] != ["{"]:
                    statement, named = [], False
                i += 1
                continue
            else:
                named = take_name(statement, names, token)
            statement.append(token)
        else:
            statement.append(token)
        i += 1
    return names, unqualified_uses(tokens)


def unqualified_uses(tokens):
    """Names the file calls or constructs unqualified: one file's local helper would take part in
    the overloads another file's call sees, or hide the function it meant. A name used any other
    way (a local variable, a parameter) cannot quietly change meaning: a clash there fails to
    compile, so it does not keep two files apart."""
    uses = set()
    for index, token in enumerate(tokens):
        if (re.match(r"[A-Za-z_]\w*$", token)
                and (index == 0 or tokens[index - 1] not in (".", "->", "::"))
                and index + 1 < len(tokens) and tokens[index + 1] in ("(", "<", "{")):
            uses.add(token)
    return uses


def take_name(statement, names, _):
    """Records the name a declaration introduces: the identifier before its first (, =, [, :, {
    or ; (or after class/struct/enum/using). Qualified definitions (Type::member) are left out:
    they have one owner however many files there are."""
    for keyword in ("class", "struct", "union", "enum"):
        if keyword in statement:
            position = statement.index(keyword) + 1
            while position < len(statement) and statement[position] in ("class", "struct"):
                position += 1
            if position < len(statement) and re.match(r"[A-Za-z_]\w*$", statement[position]):
                names.add(statement[position])
                return True
    if not statement:
        return False
    if statement[0] == "using" and "namespace" in statement:
        return True
    if statement[0] == "using" and re.match(r"[A-Za-z_]\w*$", statement[-1]):
        names.add(statement[-1])  # a using-declaration brings its name in, qualified or not
        return True
    name = statement[-1]
    if not re.match(r"[A-Za-z_]\w*$", name) or name in KEYWORDS or is_macro(name):
        return False
    if len(statement) >= 2 and statement[-2] == "::":
        return True
    names.add(name)
    return True


def main():
    by_target = defaultdict(list)
    directories = {}
    owners = defaultdict(set)
    for line in open(sys.argv[1], encoding="utf-8"):
        target, directory, source = line.rstrip("\n").split("\t")
        by_target[target].append(source)
        directories[target] = directory
        owners[(directory, source)].add(target)

    out = []
    for target in sorted(by_target):
        directory = directories[target]
        groups = []  # [names, count]
        for source in by_target[target]:
            if len(owners[(directory, source)]) > 1:
                continue  # one property per file and folder: a shared file compiles alone
            try:
                names, uses = declared_names(open(source, encoding="utf-8").read())
            except (OSError, UnicodeDecodeError):
                continue
            for index, (defined, used, count) in enumerate(groups):
                if count < BATCH_SIZE and not (defined & names) and not (defined & uses) and not (used & names):
                    defined |= names
                    used |= uses
                    groups[index][2] += 1
                    break
            else:
                index = len(groups)
                groups.append([set(names), set(uses), 1])
            out.append(f'set_source_files_properties("{source}" DIRECTORY "{directory}" '
                       f'PROPERTIES UNITY_GROUP "{target}_{index}")')
        out.append(f'set_target_properties({target} PROPERTIES UNITY_BUILD_MODE GROUP)')
    with open(sys.argv[2], "w", encoding="utf-8") as output:
        output.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
