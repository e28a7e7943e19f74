#!/usr/bin/env python3
"""Mutation testing: do the tests notice when the code is wrong?

Samples small faults ("mutants") from the programs' sources -- a relational operator swapped, a
constant off by one, a condition negated, a statement deleted, && for || -- builds each in a
scratch copy of the tree and runs the test suite on it. A mutant the tests fail on is killed; one
they pass on survived. A mutant that doesn't compile is stillborn and not counted. A kill is
confirmed by the failing test failing again on its own; one that passes twice more was a busy
machine's doing, and the mutant counts as a survivor (reported as flaky).

    tools/mutate.py [--sample N] [--seed S] [--workers W] [--files GLOB...] [--out FILE]
    tools/mutate.py --rerun SURVIVORS.md     the mutants of a survivor table, tried again

Prints the kill rate per file and writes every survivor (file, line, the change) to --out, in a
table with a column for a reader's verdict: equivalent (no behaviour can tell it apart: the
mutant is no fault) or not (a test is missing). A source file this build doesn't compile (another
platform's) is never mutated: its mutants would survive unseen.

Each mutant's build is only of what the tests use, and only the tests that can see it are run: a
test whose executable, and every program, shim and board that it names (its compile definitions'
paths), came out of the mutant's build byte for byte as before runs the same code and is skipped.
Only the standard library of Python 3.
"""
import argparse
import fnmatch
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The programs' own code; the tests, test support and tools are what judge it.
DEFAULT_FILES = [
    "console/*.cpp", "console/*.h", "text/*.h", "records/*.cpp", "records/*.h", "screen/*.cpp",
    "stats/*.cpp", "export/*.cpp", "export/*.h", "watch/*.cpp", "cli/*.cpp",
]
# Never mutated: platform files another build compiles, and lines that only declare.
SKIP_FILES = re.compile(r"_win\.cpp$|host_files_memory\.cpp$")

RELATIONAL = [("<=", "<"), (">=", ">"), ("==", "!="), ("!=", "=="), ("<", "<="), (">", ">=")]


def code_part(line):
    """The line without its comment and string or character literals (replaced by blanks)."""
    out, i, n = [], 0, len(line)
    while i < n:
        c = line[i]
        if line.startswith("//", i):
            break
        if c in "\"'":
            q, j = c, i + 1
            while j < n and line[j] != q:
                j += 2 if line[j] == "\\" else 1
            out.append(" " * (j + 1 - i))
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out).ljust(len(line))


def mutants_of(path, lines):
    """Every mutant of a file: (line index, description, new line)."""
    found = []
    in_block_comment = False
    for k, line in enumerate(lines):
        stripped = line.strip()
        if in_block_comment:
            if "*/" in stripped:
                in_block_comment = False
            continue
        if stripped.startswith("/*"):
            in_block_comment = "*/" not in stripped
            continue
        if (not stripped or stripped.startswith(("#", "//", "static_assert", "template", "namespace",
                                                  "using ", "struct ", "enum ", "}", "{", "case "))
                or "constexpr char32_t" in line or "static_assert" in line):
            continue
        code = code_part(line)
        # Relational operators (not <<, >>, ->, <= inside templates is rare enough to accept).
        for m in re.finditer(r"(?<![<>=!&|-])(<=|>=|==|!=|<|>)(?![<>=])", code):
            op = m.group(1)
            if op in ("<", ">") and re.search(r"(template|static_cast|reinterpret_cast|std::\w+)\s*$",
                                              code[:m.start()]):
                continue
            if op == ">" and m.start() > 0 and code[m.start() - 1] == "-":
                continue
            for a, b in RELATIONAL:
                if op == a:
                    found.append((k, f"{a} -> {b}", line[:m.start()] + b + line[m.end():]))
                    break
        # Integer constants off by one (not inside identifiers or hex escapes).
        for m in re.finditer(r"(?<![\w.\\])(\d+)(?![\w.])", code):
            v = int(m.group(1))
            for w in (v + 1, v - 1):
                if w >= 0:
                    found.append((k, f"{v} -> {w}", line[:m.start()] + str(w) + line[m.end():]))
        # && and ||.
        for m in re.finditer(r"&&|\|\|", code):
            b = "||" if m.group(0) == "&&" else "&&"
            found.append((k, f"{m.group(0)} -> {b}", line[:m.start()] + b + line[m.end():]))
        # Negated conditions of if and while.
        m = re.match(r"(\s*(?:\}\s*else\s+)?(?:if|while)\s*)\((.*)\)(\s*\{?\s*(?://.*)?)$", line)
        if m and code.count("(") == code.count(")"):
            found.append((k, "condition negated", f"{m.group(1)}(!({m.group(2)})){m.group(3)}"))
        # Deleted statements: a whole line that is one statement.
        if (code.rstrip().endswith(";") and not re.match(r"\s*(return|break|continue|case|default)\b", code)
                and code.count("(") == code.count(")") and "=" not in code.split("(")[0].replace("==", "")
                or re.match(r"\s*[\w.\[\]>-]+\s*(\+=|-=|=|\+\+|--)", code) and code.rstrip().endswith(";")):
            if not re.match(r"\s*(const|constexpr|int|char|bool|auto|long|unsigned|std::|static|struct)\b",
                            code) and "{" not in code and "}" not in code:
                indent = line[:len(line) - len(line.lstrip())]
                found.append((k, "statement deleted", indent + "{}  // mutant: deleted\n"))
    return found


def run(cmd, cwd, timeout):
    try:
        return subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return "timeout"


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.digest()


class Worker:
    """A copy of the tree with its own build, for one mutant at a time."""

    def __init__(self, index, base, jobs, ctest_args, rev):
        self.tree = os.path.join(base, f"tree{index}")
        self.build = os.path.join(base, f"build{index}")
        self.jobs = jobs
        self.ctest_args = ctest_args
        subprocess.run(["git", "-C", ROOT, "worktree", "add", "--detach", "-f", self.tree, rev],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The working tree's own changes too, so the mutants are of what is being tested.
        diff = subprocess.run(["git", "-C", ROOT, "diff", "HEAD"], capture_output=True, check=True).stdout
        if diff and rev == "HEAD":
            subprocess.run(["git", "-C", self.tree, "apply"], input=diff, check=True)
        subprocess.run(["cmake", "-S", self.tree, "-B", self.build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
                       check=True, stdout=subprocess.DEVNULL)
        if run(["cmake", "--build", self.build, "-j", str(jobs)], self.tree, 1800) != 0:
            raise SystemExit(f"the unmutated tree does not build in {self.build}")
        self.read_tests()
        if run(["ctest", "--test-dir", self.build, "-j", str(jobs)] + ctest_args, self.tree, 1800) != 0:
            raise SystemExit("the tests fail on the unmutated tree")
        self.baseline = {p: self.digest(p) for p in self.artefacts}

    def read_tests(self):
        """The tests ctest would run, each with the files its outcome rests on."""
        shown = subprocess.run(["ctest", "--test-dir", self.build, "--show-only=json-v1"]
                               + self.ctest_args, capture_output=True, check=True, text=True).stdout
        tests = json.loads(shown)["tests"]
        with open(os.path.join(self.build, "compile_commands.json")) as f:
            commands = json.load(f)
        # An executable's compile definitions that name a path: the programs, shims and boards
        # its tests run or read. One that names the source tree sees every change: always run.
        names = {}
        for c in commands:
            m = re.search(r"CMakeFiles/([^/]+)\.dir/", c.get("output", "") or c["command"])
            if not m:
                continue
            for value in re.findall(r'-D\w+=\\?"([^"\\]+)\\?"', c["command"]):
                if value.startswith("/"):
                    names.setdefault(m.group(1), set()).add(value)
        self.tests = []
        self.artefacts = set()
        self.targets = set()
        for t in tests:
            exe = t["command"][0]
            target = os.path.basename(exe)
            self.targets.add(target)
            paths = {exe} | names.get(target, set())
            always = any(p == self.tree or p.startswith(self.tree + os.sep) for p in paths)
            watched = set()
            for p in paths if not always else ():
                if p.startswith(self.build + os.sep) and os.path.isdir(p):
                    watched |= {os.path.join(d, f) for d, _, fs in os.walk(p) for f in fs}
                elif p.startswith(self.build + os.sep) and os.path.exists(p):
                    watched.add(p)
            self.tests.append((t["name"], always, watched))
            self.artefacts |= watched

    def digest(self, path):
        try:
            return file_digest(path)
        except OSError:
            return None

    def try_mutant(self, path, index, new_line):
        """Answers the outcome and, for a mutant killed, what failed."""
        full = os.path.join(self.tree, path)
        with open(full) as f:
            lines = f.readlines()
        old = lines[index]
        lines[index] = new_line if new_line.endswith("\n") else new_line + "\n"
        with open(full, "w") as f:
            f.writelines(lines)
        try:
            build = ["cmake", "--build", self.build, "-j", str(self.jobs), "--target"] + sorted(self.targets)
            if run(build, self.tree, 600) != 0:
                return "stillborn", ""
            changed = {p for p in self.artefacts if self.digest(p) != self.baseline[p]}
            chosen = [name for name, always, watched in self.tests if always or watched & changed]
            if not chosen:
                return "survived", ""
            pattern = "^(" + "|".join(re.escape(n) for n in chosen) + ")$"
            try:
                done = subprocess.run(["ctest", "--test-dir", self.build, "-j", str(self.jobs),
                                       "--stop-on-failure", "--timeout", "60", "-R", pattern]
                                      + self.ctest_args, cwd=self.tree, capture_output=True,
                                      text=True, timeout=900)
            except subprocess.TimeoutExpired:
                return "killed", "(the suite timed out)"
            if done.returncode == 0:
                return "survived", ""
            failed = re.findall(r"^\s*\d+ - (\S+)", done.stdout, re.M)
            if not failed:
                return "killed", ""
            # A kill counts where the test that failed fails again, alone, in one of two more
            # runs: a test that only a busy machine made fail once kills nothing.
            again = run(["ctest", "--test-dir", self.build, "--timeout", "60", "--repeat",
                         "until-fail:2", "-R", "^" + re.escape(failed[0]) + "$"] + self.ctest_args,
                        self.tree, 600)
            return ("killed", failed[0]) if again != 0 else ("flaky", failed[0])
        finally:
            lines[index] = old
            with open(full, "w") as f:
                f.writelines(lines)

    def remove(self):
        subprocess.run(["git", "-C", ROOT, "worktree", "remove", "--force", self.tree],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def table_cells(line):
    """The cells of a table row, a '|' inside one written as \\|."""
    cells = re.split(r"(?<!\\)\|", line.strip().strip("|"))
    return [c.strip().replace("\\|", "|") for c in cells]


def read_table(path):
    """The rows of a survivor table: (file, 0-based line, change, code or None) -> verdict. Its
    columns: file:line, the change, the line's code (optional), the verdict."""
    rows = {}
    with open(path) as f:
        for line in f:
            if not line.startswith("|"):
                continue
            cells = table_cells(line)
            m = re.match(r"`?(\S+?):(\d+)`?$", cells[0]) if len(cells) >= 2 else None
            if not m:
                continue
            code = cells[2].strip("`") if len(cells) >= 4 else None
            verdict = cells[3] if len(cells) >= 4 else (cells[2] if len(cells) > 2 else "")
            rows[(m.group(1), int(m.group(2)) - 1, cells[1].strip("`"), code)] = verdict
    return rows


def find_rows(rows, mutants):
    """Each mutant a table row names, with the row's verdict: by its code where the table gives it
    (the line may have moved since), the nearest such line; else by its line number."""
    found = {}
    for (path, line, change, code), verdict in rows.items():
        same = [m for m in mutants if m[0] == path and m[2] == change and
                (m[4] == code if code is not None else m[1] == line)]
        if same:
            m = min(same, key=lambda m: abs(m[1] - line))
            found[m[:3]] = (m, verdict)
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sample", type=int, default=300, help="mutants to try in all")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--workers", type=int, default=max(1, (os.cpu_count() or 2) // 4))
    ap.add_argument("--files", nargs="*", default=DEFAULT_FILES)
    ap.add_argument("--rerun", help="a survivor table: try its mutants again, instead of a sample")
    ap.add_argument("--verdicts", help="a survivor table whose verdicts say which survivors are "
                    "equivalent: the kill rate is then of the mutants that change behaviour")
    ap.add_argument("--out", default=os.path.join(ROOT, "build-mutation", "survivors.md"))
    ap.add_argument("--ctest", default="-LE package", help="what ctest runs for each mutant")
    ap.add_argument("--rev", default="HEAD", help="the commit whose code and tests are tried "
                    "(HEAD with the working tree's changes, by default), say to compare with before")
    args = ap.parse_args()

    base = tempfile.mkdtemp(prefix="statscreen-mutation-")
    jobs = max(1, min(8, (os.cpu_count() or 2) // args.workers))
    ctest_args = args.ctest.split()
    workers = []
    results = []
    flaky_by = {}
    try:
        with ThreadPoolExecutor(args.workers) as pool:
            workers = list(pool.map(lambda i: Worker(i, base, jobs, ctest_args, args.rev), range(args.workers)))
        # Only what this build compiles: another platform's files would survive unseen.
        with open(os.path.join(workers[0].build, "compile_commands.json")) as f:
            compiled = {os.path.relpath(c["file"], workers[0].tree) for c in json.load(f)}
        files = sorted({p for g in args.files for p in
                        (os.path.relpath(os.path.join(dp, f), workers[0].tree)
                         for dp, _, fs in os.walk(workers[0].tree) for f in fs)
                        if fnmatch.fnmatch(p, g) and not SKIP_FILES.search(p)
                        and not p.startswith(("build", "tests/", "testing/"))
                        and (not p.endswith(".cpp") or p in compiled)})
        everything = []
        for path in files:
            with open(os.path.join(workers[0].tree, path)) as f:
                lines = f.readlines()
            everything += [(path, k, what, new, lines[k].strip()) for k, what, new in mutants_of(path, lines)]
        if args.rerun:
            wanted = find_rows(read_table(args.rerun), everything)
            sample = [m for m, _ in wanted.values()]
            print(f"{len(sample)} of the {len(read_table(args.rerun))} mutants of {args.rerun} found")
        else:
            random.Random(args.seed).shuffle(everything)
            sample = everything[:args.sample]
        print(f"{len(everything)} mutants in {len(files)} files; trying {len(sample)} "
              f"with {args.workers} workers", flush=True)

        free = list(workers)
        lock = threading.Lock()

        def attempt(m):
            with lock:
                w = free.pop()
            try:
                outcome, by = w.try_mutant(m[0], m[1], m[3])
            finally:
                with lock:
                    free.append(w)
            with lock:
                results.append((m, outcome))
                if outcome == "flaky":
                    flaky_by[m[:3]] = by
                done = len(results)
            print(f"[{done}/{len(sample)}] {outcome:9} {m[0]}:{m[1] + 1} {m[2]}  {by}", flush=True)

        with ThreadPoolExecutor(args.workers) as pool:
            list(pool.map(attempt, sample))
    finally:
        for w in workers:
            w.remove()
        shutil.rmtree(base, ignore_errors=True)

    tried = [m for m, _ in results]
    verdicts = {k: v for k, (_, v) in find_rows(read_table(args.rerun), tried).items()} if args.rerun else {}
    if args.verdicts:
        verdicts.update({k: v for k, (_, v) in find_rows(read_table(args.verdicts), tried).items()})

    def verdict(m):
        return verdicts.get(m[:3], "")

    def equivalent(m):
        return verdict(m).lower().startswith("equivalent")

    per_file = {}
    for m, outcome in results:
        c = per_file.setdefault(m[0], {"killed": 0, "survived": 0, "stillborn": 0, "equivalent": 0})
        c["survived" if outcome == "flaky" else outcome] += 1
        if outcome == "survived" and equivalent(m):
            c["equivalent"] += 1
    print("\nfile                               killed  survived  equivalent  stillborn  kill rate")
    for path in sorted(per_file):
        c = per_file[path]
        counted = c["killed"] + c["survived"] - c["equivalent"]
        rate = f"{100 * c['killed'] / counted:.0f} %" if counted else "-"
        print(f"{path:34} {c['killed']:6} {c['survived']:9} {c['equivalent']:11} {c['stillborn']:10}"
              f"  {rate:>9}")
    killed = sum(c["killed"] for c in per_file.values())
    counted = killed + sum(c["survived"] - c["equivalent"] for c in per_file.values())
    if counted:
        print(f"{'all':34} {killed:6} {counted - killed:9}  {'':21} {100 * killed / counted:.0f} %")
    if verdicts:
        print("(survived counts every survivor; the kill rate leaves out those judged equivalent)")

    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w") as f:
        f.write("| file:line | change | code | verdict |\n|---|---|---|---|\n")
        for m, outcome in sorted(results, key=lambda r: (r[0][0], r[0][1])):
            if outcome in ("survived", "flaky"):
                code = m[4].replace("|", "\\|")
                said = verdict(m) or (f"(its kill by {flaky_by[m[:3]]} not confirmed)" if m[:3] in flaky_by else "")
                f.write(f"| {m[0]}:{m[1] + 1} | {m[2].replace('|', chr(92) + '|')} | `{code}` | {said} |\n")
    print(f"survivors: {args.out}")


if __name__ == "__main__":
    sys.exit(main())
