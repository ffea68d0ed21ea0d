#!/usr/bin/env python3
"""Checks that what README.md and docs/*.md name in the repository exists.

Strict for the repository: a relative link (and its #anchor in a Markdown file), and a path in
backticks or in a code block whose first folder is one of the repository's top-level entries,
must name something in the tree; a command such as `scripts/x` must also be executable.
Tolerant of what is clearly no repository path: web addresses, options, setting keys, environment
variables, paths under the home or another prefix, and build outputs (build/, build-*/).

    check_docs.py ROOT [FILE...]     (default files: README.md and docs/*.md under ROOT)

Prints one line per fault, `file:line: message`, and exits 1 when there is any.
"""

import glob
import os
import re
import shlex
import sys

GENERATED = re.compile(r"^build(-[^/]*)?$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
FENCE = re.compile(r"^\s*(```|~~~)")
INDENTED = re.compile(r"^(    |\t)")
LIST_ITEM = re.compile(r"^\s{0,3}([-*+]|\d+[.)])\s")
INLINE_CODE = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s.*)?$")
HTML_ATTRIBUTE = re.compile(r"<[a-zA-Z][^>]*?\s(?:src|href)=\"([^\"]+)\"")
SEPARATORS = {"&&", "||", ";", "|", "(", ")", "&"}
TRAILING = ".,;:!?)'\""
LEADING = "('\""


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"`|\*|_(?=\W)|(?<=\W)_|\[|\]\([^)]*\)", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found, seen, fenced = set(), {}, False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if FENCE.match(line):
                fenced = not fenced
                continue
            m = None if fenced else re.match(r"^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$", line)
            if m:
                base = slug(m.group(1))
                n = seen.get(base, 0)
                seen[base] = n + 1
                found.add(base if n == 0 else f"{base}-{n}")
    return found


class Checker:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.top = {e for e in os.listdir(self.root) if not GENERATED.match(e) and e != ".git"}
        self.faults = []

    def fault(self, where, message):
        self.faults.append(f"{where}: {message}")

    def inside(self, path):
        real = os.path.realpath(path)
        return real == self.root or real.startswith(self.root + os.sep)

    # ---- paths named in code ----

    def repository_path(self, token, doc_dir, folder=False):
        """The path a token names in the repository, or None when it names no repository path.
        With `folder`, a word without a slash names a folder under the root as well."""
        token = token.strip()
        while token and token[0] in LEADING:
            token = token[1:]
        while token and token[-1] in TRAILING:
            token = token[:-1]
        for ellipsis in ("…", "..."):
            if token.endswith(ellipsis):
                token = token[: -len(ellipsis)]
        if not token or SCHEME.match(token) or token[0] in "-$~%@=" or "=" in token.split("/")[0]:
            return None
        if folder and not token.startswith("/"):
            if GENERATED.match(token.split("/")[0]):
                return None
            return os.path.normpath(os.path.join(self.root, token))
        if "/" not in token:
            return None
        if token.startswith("../") or token.startswith("./"):
            path = os.path.normpath(os.path.join(doc_dir, token))
            first = os.path.relpath(path, self.root).split(os.sep)[0]
            return None if GENERATED.match(first) else path
        first = token.split("/")[0]
        if first not in self.top:
            return None
        return os.path.join(self.root, token)

    def exists(self, path):
        """Whether a path, which may hold {a,b}, *, ? or a <placeholder> component, names something."""
        brace = re.search(r"\{([^{}]*,[^{}]*)\}", path)
        if brace:
            return all(self.exists(path[: brace.start()] + alt + path[brace.end():]) for alt in brace.group(1).split(","))
        parts = path.split(os.sep)
        for i, part in enumerate(parts):
            if "<" in part and ">" in part:
                path = os.sep.join(parts[:i]) or os.sep
                break
        if any(c in path for c in "*?["):
            return bool(glob.glob(path))
        return os.path.lexists(path)

    def check_path(self, token, where, doc_dir, command=False, folder=False):
        path = self.repository_path(token, doc_dir, folder)
        if path is None:
            return
        shown = os.path.relpath(path, self.root)
        if not self.inside(path):
            self.fault(where, f"`{token}` lies outside the repository")
        elif not self.exists(path):
            self.fault(where, f"`{token}` names nothing in the tree ({shown})")
        elif os.path.isfile(path) and (command or shown.startswith("scripts" + os.sep)):
            if not os.access(path, os.X_OK):
                self.fault(where, f"`{token}` is not executable")

    def check_command_line(self, text, where, doc_dir):
        text = re.sub(r"^\s*[$#]\s+", "", text)
        try:
            words = shlex.split(text, comments=True)
        except ValueError:
            words = text.split()
        command_next, after_cd = True, False
        for word in words:
            if word in SEPARATORS:
                command_next = True
                continue
            if command_next and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", word):
                continue  # an environment assignment before the command
            # `cd web`: commands run from the repository's root, so its argument is a folder there.
            self.check_path(word, where, doc_dir, command=command_next, folder=after_cd)
            after_cd = command_next and word == "cd"
            command_next = False

    # ---- links ----

    def check_link(self, target, where, doc_path):
        if SCHEME.match(target) or target.startswith("//"):
            return
        path_part, _, anchor = target.partition("#")
        doc_dir = os.path.dirname(doc_path)
        path = os.path.normpath(os.path.join(doc_dir, path_part)) if path_part else doc_path
        if not self.inside(path):
            self.fault(where, f"link {target} leads outside the repository")
            return
        if not os.path.lexists(path):
            self.fault(where, f"link {target} names nothing in the tree ({os.path.relpath(path, self.root)})")
            return
        if anchor and path.endswith(".md") and anchor.lower() not in anchors(path):
            self.fault(where, f"link {target}: no heading #{anchor} in {os.path.relpath(path, self.root)}")

    # ---- one document ----

    def check_document(self, doc_path):
        name = os.path.relpath(doc_path, self.root)
        doc_dir = os.path.dirname(doc_path)
        fenced = indented = in_list = False
        previous_blank = True
        with open(doc_path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        for number, line in enumerate(lines, 1):
            where = f"{name}:{number}"
            if FENCE.match(line):
                fenced = not fenced
                continue
            blank = not line.strip()
            # An indented code block starts after a blank line, outside a list (where indenting
            # continues the item).
            indented = not blank and INDENTED.match(line) is not None and (indented or (previous_blank and not in_list))
            if not blank and not indented and not line[:1].isspace():
                in_list = LIST_ITEM.match(line) is not None
            previous_blank = blank
            if fenced or indented:
                self.check_command_line(line, where, doc_dir)
                continue
            for m in INLINE_CODE.finditer(line):
                code = m.group(2).strip()
                if re.search(r"\s", code):
                    self.check_command_line(code, where, doc_dir)
                else:
                    self.check_path(code, where, doc_dir)
            prose = INLINE_CODE.sub("", line)
            for pattern in (LINK, HTML_ATTRIBUTE):
                for m in pattern.finditer(prose):
                    self.check_link(m.group(1), where, doc_path)
            m = REFERENCE.match(prose)
            if m:
                self.check_link(m.group(1), where, doc_path)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    checker = Checker(argv[1])
    files = argv[2:] or [os.path.join(checker.root, "README.md")] + sorted(glob.glob(os.path.join(checker.root, "docs", "*.md")))
    for doc in files:
        checker.check_document(os.path.realpath(doc))
    for fault in checker.faults:
        print(fault)
    if not checker.faults:
        print(f"checked {len(files)} document(s): every repository path, command and link names something")
    return 1 if checker.faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
