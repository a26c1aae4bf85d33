"""The modules on Windows: the configuration they were compiled with, and the
installer's behaviour where Windows differs from Linux (line ends, paths,
files held open by another process).

These run under the Windows interpreter (dev/test-windows runs them under
Wine on the .pyd files of dev/build-windows) and skip elsewhere."""

import ctypes
import json
import os
import re
import struct
import subprocess
import sys
import types

import pytest

from conftest import BUILD, HOST_DIR, ROOT, run_python, run_child, start_child

pytestmark = pytest.mark.skipif(sys.platform != "win32", reason="Windows only: dev/test-windows runs it under Wine")

PYCONFIG = ROOT / "cmake" / "windows-pyconfig" / "pyconfig.h"
STRUCT_SIZES = BUILD / "tests" / "windows" / "struct_sizes.exe"
ERROR = "An error occurred: "


# ---- the configuration the modules were compiled with ----

def pyconfig():
    """The #define NAME VALUE lines of the hand-kept pyconfig.h whose value is a number."""
    defines = re.findall(r"^#define\s+(\w+)\s+(\d+)\s*$", PYCONFIG.read_text(), re.MULTILINE)
    return {name: int(value) for name, value in defines}


# SIZEOF_<name> in pyconfig.h and the struct code of that C type.
STRUCT_CODES = {"SHORT": "h", "INT": "i", "LONG": "l", "LONG_LONG": "q", "VOID_P": "P", "SIZE_T": "N",
                "FLOAT": "f", "DOUBLE": "d", "_BOOL": "?"}


def test_type_sizes_are_the_interpreters():
    config = pyconfig()
    for name, code in STRUCT_CODES.items():
        assert config["SIZEOF_" + name] == struct.calcsize(code), name
    assert config["SIZEOF_WCHAR_T"] == ctypes.sizeof(ctypes.c_wchar)
    assert config["SIZEOF_TIME_T"] == 8  # the C runtime of MSVC builds has a 64-bit time_t
    assert config["SIZEOF_LONG"] == 4 and config["SIZEOF_WCHAR_T"] == 2


def test_integers_are_the_interpreters():
    config = pyconfig()
    assert sys.maxsize == 2 ** (8 * config["SIZEOF_SIZE_T"] - 1) - 1
    assert sys.int_info.bits_per_digit == config["PYLONG_BITS_IN_DIGIT"]
    assert sys.int_info.sizeof_digit == 4


def built_in_type(name):
    if name == "_random.Random":
        import _random
        return _random.Random
    return {"object": object, "type": type, "float": float, "tuple": tuple, "list": list,
            "method": types.MethodType, "function": types.FunctionType,
            "builtin_function_or_method": types.BuiltinFunctionType,
            "method_descriptor": types.MethodDescriptorType}[name]


def test_structures_the_modules_read_have_the_interpreters_layout():
    # struct_sizes.exe is compiled with the modules' compiler, headers and
    # pyconfig.h; each size must be what the running interpreter allocates.
    assert STRUCT_SIZES.is_file(), "dev/build-windows builds it"
    proc = run_child(STRUCT_SIZES, command=True, timeout=60)
    sizes = dict(line.split() for line in proc.stdout.splitlines())
    assert "_random.Random" in sizes and "function" in sizes
    compiled = {name: int(size) for name, size in sizes.items()}
    running = {name: built_in_type(name).__basicsize__ for name in compiled}
    assert compiled == running


def test_interpreter_is_the_msc_build_the_modules_target():
    import Velmar_Trune

    assert sys.version_info[:2] == (3, 12) and "MSC" in sys.version and struct.calcsize("P") == 8
    assert os.path.basename(Velmar_Trune.__file__) == "Velmar_Trune.cp312-win_amd64.pyd"


# ---- the installer on Windows ----

@pytest.mark.parametrize("content", [b"K\r\nL\r\n", b"K\nL\n"], ids=["CRLF page", "LF page"])
def test_rewrite_writes_crlf_as_the_interpreters_text_mode(inst, tmp_path, capsys, content):
    page = tmp_path / "page.txt"
    page.write_bytes(content)
    inst.add_code_after_line(str(page), "\nX\n", "K")
    assert capsys.readouterr().out == ""
    reference = tmp_path / "reference.txt"
    with open(reference, "w") as f:
        f.writelines(["K", "\nX\n", "L\n"])  # the anchor line loses its line end to the block's
    assert page.read_bytes() == reference.read_bytes() == b"K\r\nX\r\nL\r\n"


def test_messages_carry_windows_paths(inst, tmp_path, capsys):
    missing = tmp_path / "missing.html"
    inst.add_code_after_line(str(missing), "\nX\n", "K")
    out = capsys.readouterr().out
    with pytest.raises(FileNotFoundError) as interpreters_own:
        open(str(missing))
    assert out == f"{ERROR}{interpreters_own.value}\n"
    assert re.search(r"'[A-Za-z]:\\\\[^'/]*\\\\missing\.html'$", out.rstrip("\n")), out


def front_end(folder):
    folder.mkdir()
    for name in ["index.html", "scripts.js"]:
        (folder / name).write_bytes((HOST_DIR / "frontend" / name).read_bytes())
    return folder


IMPORT_AND_REPORT = """
    import json, sys
    sys._MEIPASS = {folder!r}
    import Add_strategy_Velmar_Trune as m
    print(json.dumps([m.base_path, m.file_path_html, m.file_path_js]))
"""


def test_paths_of_the_run_are_windows_paths(tmp_path):
    folder = front_end(tmp_path / "bundle")
    proc = run_python(IMPORT_AND_REPORT.format(folder=str(folder)), cwd=tmp_path)
    *printed, report = proc.stdout.splitlines()
    assert printed == []
    assert json.loads(report) == [str(folder), str(folder) + "\\index.html", str(folder) + "\\scripts.js"]
    assert re.match(r"[A-Za-z]:\\", str(folder))


HOLDER = """
    import sys
    f = open(sys.argv[1], "rb")  # the interpreter's open shares the file for reading and writing, not for deletion
    print("holding", flush=True)
    sys.stdin.readline()
"""


def test_page_held_open_by_another_process_is_reported_and_kept(tmp_path):
    # Windows refuses to replace a file that another process holds open: the
    # rewrite must report that and leave the page whole, with no temporary
    # file beside it, and the script (not held) is still patched.
    folder = front_end(tmp_path / "bundle")
    page = folder / "index.html"
    before = {p.name: p.read_bytes() for p in folder.iterdir()}
    holder = start_child("-c", HOLDER.replace("\n    ", "\n"), page, stdin=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == "holding\n"
        proc = run_python(IMPORT_AND_REPORT.format(folder=str(folder)), cwd=tmp_path)
    finally:
        holder.communicate("\n", timeout=60)
    printed = proc.stdout.splitlines()[:-1]
    assert len(printed) == 2 and all(line.startswith(ERROR + "[WinError 5] ") for line in printed), printed
    assert all(line.endswith(repr(str(page))) for line in printed), printed
    assert page.read_bytes() == before["index.html"]
    assert (folder / "scripts.js").read_bytes() != before["scripts.js"]
    # no temporary file left; the pages' lock files stay by design
    assert sorted(p.name for p in folder.iterdir()) == [".index.html.lock", ".scripts.js.lock", "index.html",
                                                        "scripts.js"]
