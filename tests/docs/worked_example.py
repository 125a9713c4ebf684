"""The worked example of docs/cartrec.md runs as written and prints what the reference
shows: the zyn run on the retail example, the sqlite3 join and the pandas join, each
taken from the reference's own code blocks and run in a copy of examples/retail.

Usage: /usr/bin/python3 worked_example.py ZYN SOURCE_DIR
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile


def code_blocks(markdown):
    """The indented code blocks of the section, each a list of lines without indent."""
    blocks, block = [], None
    lines = markdown.split("\n")
    for i, line in enumerate(lines):
        if line.startswith("    "):
            block = block if block is not None else []
            block.append(line[4:])
        elif line.strip() == "" and block is not None and i + 1 < len(lines) and lines[i + 1].startswith("    "):
            block.append("")
        elif block is not None:
            blocks.append(block)
            block = None
    if block is not None:
        blocks.append(block)
    return blocks


def same(shown, printed, what):
    want = [l.rstrip() for l in shown if l.strip()]
    got = [l.rstrip() for l in printed.split("\n") if l.strip()]
    if want != got:
        sys.exit(f"docs/cartrec.md: {what} prints\n" + "\n".join(got) + "\nbut the reference shows\n" + "\n".join(want))


def main():
    zyn, src = os.path.abspath(sys.argv[1]), sys.argv[2]
    text = open(os.path.join(src, "docs", "cartrec.md"), encoding="utf-8").read()
    section = text[text.index("## Worked example"):]
    blocks = code_blocks(section)
    work = tempfile.mkdtemp()
    try:
        for f in glob.glob(os.path.join(src, "examples", "retail", "*")):
            if f.endswith((".csv", ".json", ".zyn")):
                shutil.copy(f, work)
        for block in blocks:
            if block[0].startswith("$ zyn "):
                # "$ command" lines and the lines each prints.
                i = 0
                while i < len(block):
                    cmd = block[i][2:]
                    j = i + 1
                    while j < len(block) and not block[j].startswith("$ "):
                        j += 1
                    argv = cmd.split()
                    if argv[0] == "zyn":
                        argv[0] = zyn
                    run = subprocess.run(argv, cwd=work, capture_output=True, text=True)
                    same(block[i + 1:j], run.stdout + run.stderr, cmd)
                    i = j
            elif block[0].startswith("$ sqlite3"):
                end = next(k for k, l in enumerate(block) if l.rstrip().endswith(';"'))
                cmd = "\n".join(block[: end + 1])[2:]
                if shutil.which("sqlite3") is None:
                    print("sqlite3 is not installed: its join is not checked")
                    continue
                run = subprocess.run(["bash", "-c", cmd], cwd=work, capture_output=True, text=True)
                same(block[end + 1:], run.stdout + run.stderr, "the sqlite3 join")
            elif block[0].startswith("import pandas"):
                end = next(k for k, l in enumerate(block) if l.startswith("print("))
                run = subprocess.run([sys.executable, "-c", "\n".join(block[: end + 1])], cwd=work,
                                     capture_output=True, text=True)
                same(block[end + 1:], run.stdout + run.stderr, "the pandas join")
    finally:
        shutil.rmtree(work)
    print("the worked example prints what the reference shows")


main()
