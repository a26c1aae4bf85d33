"""Randomized differential test of the installer's three insertion operations.

Each iteration makes a random text file (a small alphabet of anchor letters,
spaces, non-ASCII text and every kind of line end, now and then bytes that do
not decode), a random anchor (empty, a piece of a line, a line end, text that
is absent) and a random block, then runs one operation of the module and the
plain-Python procedure below on the same file, and compares the bytes left on
disk and what was printed.

The run is seeded (VELMAR_FUZZ_SEED, default below) and bounded by an
iteration count and a time budget; the count reached is printed."""

import os
import random
import time


SEED = int(os.environ.get("VELMAR_FUZZ_SEED", "20240105"))
ITERATIONS = 3000
BUDGET_SECONDS = 20.0
AT_LEAST = 300  # iterations that must run within the budget, even under sanitizers

OPERATIONS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]


def reference(operation, file_path, code_to_add, target_line, print):
    """The operations as plain Python. A failed write leaves the file as it
    was: the new text goes to a temporary file that then replaces it."""
    try:
        with open(file_path, "r") as f:
            lines = f.readlines()
        new_lines = []
        found = False
        for i, line in enumerate(lines):
            new_lines.append(line)
            if target_line in line and not found:
                if operation == "add_code_after_line":
                    if line.endswith("\n"):
                        new_lines[-1] = line.rstrip("\n")
                elif operation == "add_code_after_two_lines":
                    if i + 1 < len(lines):
                        new_lines.append(lines[i + 1])
                elif i + 1 < len(lines):
                    new_lines.append(lines[i + 1])
                    new_lines.append(lines[i + 2])
                    new_lines.append(lines[i + 3])
                new_lines.append(code_to_add)
                found = True
        if not found:
            print(f"Target line '{target_line}' not found in file. Code not added.")
            return None
        temporary = file_path + ".new"
        try:
            with open(temporary, "w") as f:
                f.writelines(new_lines)
        except BaseException:
            os.remove(temporary)
            raise
        os.replace(temporary, file_path)
    except Exception as e:
        print(f"An error occurred: {e}")
    return None


# ---- random inputs ----

WORDS = ["K", "L", "KL", "<K>", " ", "  ", "\t", "é", "日本", "€", "x", "K K"]
LINE_ENDS = ["\n", "\r\n", "\r"]


def random_text(rng, words=WORDS, ends=LINE_ENDS, longest=4):
    return "".join(rng.choice(words) for _ in range(rng.randint(0, longest))) + (
        rng.choice(ends) if rng.random() < 0.3 else "")


def random_file(rng):
    """Bytes of a file: lines with mixed line ends, the last one sometimes
    without; now and then a byte that UTF-8 cannot decode."""
    lines = [random_text(rng, ends=[""]) + rng.choice(LINE_ENDS) for _ in range(rng.choice([0, 1, 2, 3, 4, 5, 8]))]
    if lines and rng.random() < 0.3:
        lines[-1] = lines[-1].rstrip("\r\n")
    data = "".join(lines).encode()
    if rng.random() < 0.03:
        at = rng.randint(0, len(data))
        data = data[:at] + b"\xff" + data[at:]
    return data


def random_anchor(rng, data):
    """Empty, a piece of one of the lines (with or without its line end),
    a line end alone, or random text that may be absent."""
    kind = rng.random()
    if kind < 0.1:
        return ""
    if kind < 0.55:
        text = data.decode(errors="replace").replace("\r\n", "\n").replace("\r", "\n")
        lines = text.splitlines(keepends=True) or [""]
        line = rng.choice(lines)
        start = rng.randint(0, len(line))
        return line[start:rng.randint(start, len(line))]
    if kind < 0.6:
        return rng.choice(["\n", "\r", "\r\n"])
    return random_text(rng)


def random_block(rng):
    block = random_text(rng, longest=6)
    if rng.random() < 0.5:
        block = "\n" + block + "\n"
    if rng.random() < 0.02:
        block += "\udc80"  # cannot be written in the default encoding
    return block


# ---- the run ----

def outcome_kind(printed):
    if not printed:
        return "inserted"
    return "not found" if printed[0][0].startswith("Target line") else "error"


def test_operations_match_the_plain_procedure(inst, tmp_path, capsys):
    rng = random.Random(SEED)
    path = tmp_path / "page.txt"
    seen = set()
    started = time.monotonic()
    iterations = 0
    mine_printed = []
    inst.print = lambda *args: mine_printed.append(args)
    try:
        while iterations < ITERATIONS and (iterations < AT_LEAST or time.monotonic() - started < BUDGET_SECONDS):
            operation = rng.choice(OPERATIONS)
            data = random_file(rng)
            anchor = random_anchor(rng, data)
            block = random_block(rng)

            path.write_bytes(data)
            theirs_printed = []
            reference(operation, str(path), block, anchor, lambda *args: theirs_printed.append(args))
            theirs = path.read_bytes()

            path.write_bytes(data)
            mine_printed.clear()
            assert getattr(inst, operation)(str(path), block, anchor) is None
            mine = path.read_bytes()

            case = f"seed {SEED}, iteration {iterations}: {operation}({data!r}, {block!r}, {anchor!r})"
            assert (mine, mine_printed) == (theirs, theirs_printed), case
            assert [p.name for p in tmp_path.iterdir()] == ["page.txt"], case
            seen.add((operation, outcome_kind(theirs_printed)))
            iterations += 1
    finally:
        del inst.print
    with capsys.disabled():
        print(f"\ninstaller fuzz: {iterations} iterations, seed {SEED}, {time.monotonic() - started:.1f} s")
    # the generator reached every outcome of every operation
    assert seen == {(op, kind) for op in OPERATIONS for kind in ["inserted", "not found", "error"]}
