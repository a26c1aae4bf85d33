"""The installer: its three insertion operations and the import-time run."""

import json
import locale
import os
import shutil
import stat
import sys
import sysconfig
import types
from html.parser import HTMLParser
from pathlib import Path

import pytest

from conftest import (BUILD, CHILD_PROGRAMS, HOST_DIR, block_growth, execute_definition, finish_child, run_child, run_python,
                      start_child)

FRONTEND = HOST_DIR / "frontend"
MODULE = "Add_strategy_Velmar_Trune"
LINE, TWO, THREE = "add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"


def block(*lines):
    """A block as the installer writes it: a line end, then each (indent, text) line with its own."""
    return "\n" + "".join(" " * indent + text + "\n" for indent, text in lines)


CODE1 = block((44, '<option value="Velmar Trune">Velmar Trune</option>'))
CODE2 = block(
    (36, '<div id="Velmar_Trune_container" class="hidden">'),
    (40, '<select id="velmar_trun_option" name="velmar_trun_option" >'),
    (44, '<option value="" disabled selected>Select an option:</option>'),
    (44, '<option value="option 1">Straight Up</option>'),
    (44, '<option value="option 2">Splits</option>'),
    (40, "</select>"),
)
CODE3 = block((0, "toggleVelmarTruneOptions();"))
CODE4 = block(
    (0, "function toggleVelmarTruneOptions() {"),
    (4, "const strategyDropdown = document.getElementById('option_menu_strategy');"),
    (4, "const VelmarTruneContainer = document.getElementById('Velmar_Trune_container');"),
    (4, "const VelmarTruneOptions = document.getElementById('velmar_trun_option');"),
    (0, ""),
    (4, "strategyDropdown.addEventListener('change', function() {"),
    (8, "if (this.value === 'Velmar Trune') {"),
    (12, "VelmarTruneContainer.classList.remove('hidden');"),
    (12, "VelmarTruneOptions.setAttribute('required', 'required');"),
    (8, "} else {"),
    (12, "VelmarTruneContainer.classList.add('hidden');"),
    (12, "VelmarTruneOptions.removeAttribute('required');"),
)
A1 = '<option value="Zephrane">Zephrane</option> '
A2 = " " * 40 + ('<input type="number" id="chaseYourLuckyNumber_center_input" name="chaseYourLuckyNumber_center" '
                 'placeholder="Your lucky number" min="1" max="36">')
A3 = "toggleSquaresOptions();"
A4 = 'chaseLuckyNumberInput.value = "";'
# The host's lines after A2's and A4's: a closing tag; the ends of an else
# branch, a listener passed to a call, and a function.
A2_CLOSE = " " * 36 + "</div>\n"
A4_CLOSE = "        }\n    });\n}\n"

NOT_FOUND = "Target line '{}' not found in file. Code not added.\n"
ERROR = "An error occurred: {}\n"


def on_disk(text):
    """Bytes of `text` written in text mode: the platform's line ends."""
    return text.replace("\n", os.linesep).encode()


@pytest.fixture
def patch(inst, tmp_path, capsys):
    """Runs one operation on a file holding `content`; gives the file's bytes
    afterwards and what was printed."""
    def run(operation, content, target, code="\nX\n"):
        path = tmp_path / "page.txt"
        path.write_bytes(content)
        capsys.readouterr()
        assert getattr(inst, operation)(str(path), code, target) is None
        return path.read_bytes(), capsys.readouterr().out
    return run


# ---- the operations ----

# (operation, file bytes, anchor, block, text written or None for unchanged, printed)
OPERATION_CASES = {
    "K,L after line": (LINE, b"K\nL\n", "K", "\nX\n", "K\nX\nL\n", ""),
    "K,L,M after two lines": (TWO, b"K\nL\nM\n", "K", "\nX\n", "K\nL\n\nX\nL\nM\n", ""),
    "K..O after three lines": (THREE, b"K\nL\nM\nN\nO\n", "K", "\nX\n", "K\nL\nM\nN\n\nX\nL\nM\nN\nO\n", ""),
    "K,L,M after three lines": (THREE, b"K\nL\nM\n", "K", "\nX\n", None, ERROR.format("list index out of range")),
    "K,L after three lines": (THREE, b"K\nL\n", "K", "\nX\n", None, ERROR.format("list index out of range")),
    "three lines, anchor last": (THREE, b"A\nK\n", "K", "\nX\n", "A\nK\n\nX\n", ""),
    "two lines, anchor last without line end": (TWO, b"A\nK", "K", "\nX\n", "A\nK\nX\n", ""),
    "several anchor lines: the first only": (LINE, b"a K\nK b\nK\n", "K", "\nX\n", "a K\nX\nK b\nK\n", ""),
    "several anchor lines, two-line": (TWO, b"K\nK\nK\n", "K", "\nX\n", "K\nK\n\nX\nK\nK\n", ""),
    "substring with indent and trailing spaces": (LINE, b"  <K>  \nL\n", "<K> ", "\nX\n", "  <K>  \nX\nL\n", ""),
    "anchor's trailing space missing": (LINE, b"<K>\nL\n", "<K> ", "\nX\n", None, NOT_FOUND.format("<K> ")),
    "empty anchor: after the first line": (LINE, b"A\nB\n", "", "\nX\n", "A\nX\nB\n", ""),
    "empty anchor, empty file": (LINE, b"", "", "\nX\n", None, NOT_FOUND.format("")),
    "not found": (THREE, b"K\nL\n", "Z", "\nX\n", None, NOT_FOUND.format("Z")),
    "CR LF line ends": (LINE, b"K\r\nL\r\nM\r\n", "K", "\nX\n", "K\nX\nL\nM\n", ""),
    "lone CR line ends": (TWO, b"K\rL\r", "K", "\nX\n", "K\nL\n\nX\nL\n", ""),
    "last line without line end": (LINE, b"A\nK", "K", "\nX\n", "A\nK\nX\n", ""),
    "only the line end is dropped": (LINE, b"K \t\nL\n", "K", "Y", "K \tYL\n", ""),
    "block kept verbatim": (THREE, b"K\n1\n2\n3\n", "K", "Y", "K\n1\n2\n3\nY1\n2\n3\n", ""),
    "target not a string": (LINE, b"K\n", 5, "\nX\n", None,
                            ERROR.format("'in <string>' requires string as left operand, not int")),
    "target not a string, empty file": (LINE, b"", 5, "\nX\n", None, NOT_FOUND.format(5)),
}


@pytest.mark.parametrize("operation, content, target, code, written, printed",
                         OPERATION_CASES.values(), ids=OPERATION_CASES.keys())
def test_operation_writes_and_prints(patch, operation, content, target, code, written, printed):
    data, out = patch(operation, content, target, code)
    assert data == (content if written is None else on_disk(written))
    assert out == printed


def test_second_call_inserts_again_ahead_of_the_first_copy(inst, tmp_path, capsys):
    path = tmp_path / "page.txt"
    path.write_text("K\nL\n")
    inst.add_code_after_line(str(path), "\nX\n", "K")
    inst.add_code_after_line(str(path), "\nY\n", "K")
    assert path.read_bytes() == on_disk("K\nY\nX\nL\n")
    assert capsys.readouterr().out == ""


def test_missing_file_is_reported_and_not_created(inst, tmp_path, capsys):
    path = tmp_path / "missing.html"
    assert inst.add_code_after_two_lines(str(path), "\nX\n", "K") is None
    assert capsys.readouterr().out == ERROR.format(f"[Errno 2] No such file or directory: {str(path)!r}")
    assert list(tmp_path.iterdir()) == []


def test_undecodable_file_is_reported_and_unchanged(inst, tmp_path, capsys):
    path = tmp_path / "page.txt"
    content = b"K\n\xff\xfe\x80\x81 not text\n"  # neither UTF-8 nor Windows-1252
    path.write_bytes(content)
    try:
        with open(path) as f:
            f.readlines()
    except UnicodeDecodeError as e:
        expected = ERROR.format(e)
    else:
        pytest.fail("the default text encoding decodes the test bytes; pick others")
    inst.add_code_after_line(str(path), "\nX\n", "K")
    assert capsys.readouterr().out == expected
    assert path.read_bytes() == content


def test_failed_write_leaves_the_file_and_no_temporary(inst, tmp_path, capsys):
    # A block the default encoding cannot write fails halfway through the
    # write: the page must not be left truncated.
    path = tmp_path / "page.txt"
    path.write_bytes(b"K\nL\n")
    inst.add_code_after_line(str(path), "\nX\udc80\n", "K")
    with pytest.raises(UnicodeEncodeError) as default_encoding:
        "\udc80".encode(locale.getpreferredencoding(False))
    codec = default_encoding.value.encoding
    assert capsys.readouterr().out.startswith(f"An error occurred: '{codec}' codec can't encode character '\\udc80'")
    assert path.read_bytes() == b"K\nL\n"
    assert [p.name for p in tmp_path.iterdir()] == ["page.txt"]


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX permission bits and symbolic links")
def test_rewrite_keeps_permission_bits_and_follows_a_link(inst, tmp_path, capsys):
    real = tmp_path / "real.html"
    real.write_text("K\nL\n")
    real.chmod(0o640)
    link = tmp_path / "index.html"
    link.symlink_to(real)
    inst.add_code_after_line(str(link), "\nX\n", "K")
    assert capsys.readouterr().out == ""
    assert link.is_symlink() and real.read_bytes() == on_disk("K\nX\nL\n")
    assert stat.S_IMODE(real.stat().st_mode) == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index.html", "real.html"]


@pytest.mark.skipif(hasattr(os, "geteuid") and os.geteuid() == 0, reason="root may write a read-only file")
@pytest.mark.skipif(sys.platform == "win32", reason="POSIX permissions (Wine running as root ignores the read-only attribute)")
def test_read_only_file_is_reported_and_unchanged(inst, tmp_path, capsys):
    path = tmp_path / "page.txt"
    path.write_bytes(b"K\nL\n")
    path.chmod(0o444)
    inst.add_code_after_line(str(path), "\nX\n", "K")
    assert capsys.readouterr().out == ERROR.format(f"[Errno 13] Permission denied: '{path}'")
    assert path.read_bytes() == b"K\nL\n"


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "add_code_after_line() missing required argument 'file_path' (pos 1)"),
    (("f", "c"), {}, "add_code_after_line() missing required argument 'target_line' (pos 3)"),
    (("f", "c", "t", "x"), {}, "add_code_after_line() takes at most 3 arguments (4 given)"),
    (("f", "c"), {"target": "t"}, "add_code_after_line() missing required argument 'target_line' (pos 3)"),
    (("f", "c", "t"), {"target": "t"}, "add_code_after_line() takes at most 3 arguments (4 given)"),
    (("f", "c"), {"file_path": "f"}, "add_code_after_line() missing required argument 'target_line' (pos 3)"),
    ((), {"file_path": "f", "code_to_add": "c", "target": "t"},
     "add_code_after_line() missing required argument 'target_line' (pos 3)"),
])
def test_argument_errors_in_the_interpreters_words(inst, tmp_path, capsys, args, kwargs, message):
    with pytest.raises(TypeError) as excinfo:
        inst.add_code_after_line(*args, **kwargs)
    assert str(excinfo.value) == message
    assert capsys.readouterr().out == ""


def test_arguments_by_keyword(inst, tmp_path):
    path = tmp_path / "page.txt"
    path.write_text("K\nL\nM\n")
    inst.add_code_after_two_lines(target_line="K", code_to_add="\nX\n", file_path=str(path))
    assert path.read_bytes() == on_disk("K\nL\n\nX\nL\nM\n")


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_errors_outside_exception_reach_the_caller(inst, tmp_path, capsys, error):
    path = tmp_path / "page.txt"
    path.write_text("K\nL\n")

    def refusing_open(*args):
        raise error("stop")

    inst.open = refusing_open  # the module's namespace comes before the builtins
    try:
        with pytest.raises(error):
            inst.add_code_after_line(str(path), "\nX\n", "K")
    finally:
        del inst.open
    assert capsys.readouterr().out == ""
    assert path.read_bytes() == on_disk("K\nL\n")


def test_operations_use_the_interpreters_open_and_print(inst, tmp_path):
    # open, print and the file object's readlines/writelines are the
    # interpreter's: a host that replaces them sees every call.
    calls = []
    real_open = open

    def recording_open(*args):
        calls.append(("open", args))
        return real_open(*args)

    path = tmp_path / "page.txt"
    path.write_text("K\n")
    inst.open, inst.print = recording_open, lambda *a: calls.append(("print", a))
    try:
        inst.add_code_after_line(str(path), "\nX\n", "K")
        inst.add_code_after_line(str(path), "\nX\n", "absent")
    finally:
        del inst.open, inst.print
    assert calls[0] == ("open", (str(path), "r"))
    assert [args[1] for name, args in calls if name == "open"].count("w") == 1
    assert calls[-2:] == [("open", (str(path), "r")),
                          ("print", ("Target line 'absent' not found in file. Code not added.",))]
    assert path.read_bytes() == on_disk("K\nX\n")


def test_repeated_calls_do_not_leak(inst, tmp_path):
    page, short = tmp_path / "page.txt", tmp_path / "short.txt"
    short.write_text("K\nL\n")
    calls = [
        lambda: (page.write_text("K\nL\nM\nN\n"), inst.add_code_after_three_lines(str(page), "\nX\n", "K")),
        lambda: inst.add_code_after_line(str(short), "\nX\n", "absent"),
        lambda: inst.add_code_after_three_lines(str(short), "\nX\n", "K"),
        lambda: inst.add_code_after_two_lines(str(short), "\nX\n", 5),
        lambda: inst.add_code_after_line(str(tmp_path / "missing"), "\nX\n", "K"),
        lambda: inst.add_code_after_line(str(short), "\nX\udc80\n", "K"),
        lambda: inst.add_code_after_line(str(short), "\nX\n"),
    ]

    def round_of_calls():
        for fn in calls:
            try:
                fn()
            except TypeError:
                pass
        sys._clear_type_cache()

    inst.print = lambda *a: None  # captured output would grow on its own
    try:
        rounds = 500
        # a leak of one object per call would show as len(calls) * rounds
        assert block_growth(round_of_calls, rounds) < rounds // 2
    finally:
        del inst.print
    assert sorted(p.name for p in tmp_path.iterdir()) == ["page.txt", "short.txt"]


# ---- the module ----

def test_module_attributes_in_order(inst):
    names = [n for n in vars(inst) if not n.startswith("__")]
    assert names == ["os", "sys", LINE, TWO, THREE, "code1", "code2", "code3", "code4",
                     "base_path", "file_path_html", "file_path_js"]
    assert inst.os is os and inst.sys is sys and inst.__doc__ is None
    assert Path(inst.__file__).name == MODULE + sysconfig.get_config_var("EXT_SUFFIX")
    for name in (LINE, TWO, THREE):
        fn = getattr(inst, name)
        assert type(fn) is types.BuiltinFunctionType
        assert (fn.__name__, fn.__module__, fn.__doc__) == (name, MODULE, None)


def test_blocks_byte_for_byte(inst):
    assert (inst.code1, inst.code2, inst.code3, inst.code4) == (CODE1, CODE2, CODE3, CODE4)
    assert CODE4.count("\n") == 13 and CODE2.count("\n") == 7


def test_execution_against_another_module_object_is_refused(inst):
    assert execute_definition(inst, inst) == 0  # the same object: nothing to do
    with pytest.raises(RuntimeError) as excinfo:
        execute_definition(inst, types.ModuleType(MODULE))
    assert str(excinfo.value) == (f"Module '{MODULE}' has already been imported. "
                                  "Re-initialisation is not supported.")


# ---- the import-time run, in fresh processes ----

def expected_page(html):
    """The stand-in page as one run leaves it."""
    out = html.replace(A1 + "\n", A1 + CODE1, 1)
    out = out.replace(A2 + "\n" + A2_CLOSE, A2 + "\n" + A2_CLOSE + CODE2 + A2_CLOSE, 1)
    return out


def expected_script(js):
    """The stand-in script as one run leaves it."""
    out = js.replace(A3 + "\n", A3 + CODE3, 1)
    return out.replace(A4 + "\n" + A4_CLOSE, A4 + "\n" + A4_CLOSE + CODE4 + A4_CLOSE, 1)


def front_end(folder, html=True):
    folder.mkdir(parents=True, exist_ok=True)
    for name in ["index.html", "scripts.js", "styles.css"]:
        if name != "index.html" or html:
            shutil.copy(FRONTEND / name, folder / name)
    return folder


CHILD = CHILD_PROGRAMS / "installer_run.py"


def start_installer(app, *options, env=None):
    """Starts a process that imports the installer from the folder `app` and
    prints its paths (child_programs/installer_run.py; `options` as it takes them)."""
    return start_child(CHILD, app, *options, env=env)


def prepare(tmp_path, bundled, html=True):
    """A copy of the built installer in tmp_path/app, and a front end either in
    a bundle folder named by sys._MEIPASS (the app folder then holds one too,
    which must stay untouched) or beside the installer. Gives the folder to be
    patched and the options that tell the child where it is."""
    app = tmp_path / "app"
    app.mkdir()
    built = BUILD / "installer" / (MODULE + sysconfig.get_config_var("EXT_SUFFIX"))
    shutil.copy(built, app / built.name)
    if bundled:
        front_end(app)
        folder = front_end(tmp_path / "bundle", html)
        return folder, ["--meipass", str(folder)]
    return front_end(app, html), []


def run_installer(tmp_path, options):
    """Imports the copy made by prepare() in a new process."""
    return finish_child(start_installer(tmp_path / "app", *options))


def install(tmp_path, bundled, html=True):
    folder, options = prepare(tmp_path, bundled, html)
    return folder, run_installer(tmp_path, options)


@pytest.mark.parametrize("bundled", [True, False], ids=["with _MEIPASS", "module's own folder"])
def test_import_patches_the_front_end(tmp_path, bundled):
    folder, proc = install(tmp_path, bundled)
    html, js = (FRONTEND / "index.html").read_text(), (FRONTEND / "scripts.js").read_text()
    assert expected_page(html) != html and expected_script(js) != js, "the stand-in lost an anchor"
    assert (folder / "index.html").read_bytes() == on_disk(expected_page(html))
    assert (folder / "scripts.js").read_bytes() == on_disk(expected_script(js))
    assert json.loads(proc.stdout) == [str(folder), str(folder / "index.html"), str(folder / "scripts.js")]
    assert proc.stderr == ""
    if bundled:
        app = tmp_path / "app"
        assert (app / "index.html").read_text() == html and (app / "scripts.js").read_text() == js


def test_second_run_adds_no_second_copy(tmp_path):
    folder, options = prepare(tmp_path, bundled=True)
    run_installer(tmp_path, options)
    first = {name: (folder / name).read_bytes() for name in ["index.html", "scripts.js"]}
    proc = run_installer(tmp_path, options)
    assert proc.stdout.splitlines()[:-1] == []  # nothing printed but the report
    for name, data in first.items():
        assert (folder / name).read_bytes() == data
    page, script = first["index.html"].decode(), first["scripts.js"].decode()
    for code, text in [(CODE1, page), (CODE2, page), (CODE3, script), (CODE4, script)]:
        assert text.replace(os.linesep, "\n").count(code) == 1


def test_missing_page_is_reported_and_the_script_still_patched(tmp_path):
    folder, proc = install(tmp_path, bundled=True, html=False)
    missing = f"[Errno 2] No such file or directory: {str(folder / 'index.html')!r}"
    assert proc.stdout.splitlines()[:-1] == [ERROR.format(missing).rstrip("\n")] * 2
    assert not (folder / "index.html").exists()
    js = (FRONTEND / "scripts.js").read_text()
    assert (folder / "scripts.js").read_bytes() == on_disk(expected_script(js))


def test_page_without_the_trailing_space_gets_the_panel_only(tmp_path):
    folder = front_end(tmp_path / "bundle")
    html = (folder / "index.html").read_text().replace(A1, A1.rstrip())
    (folder / "index.html").write_text(html)
    proc = finish_child(start_installer(BUILD / "installer", "--meipass", str(folder)))
    assert proc.stdout.splitlines()[0] == NOT_FOUND.format(A1).rstrip("\n")
    patched = (folder / "index.html").read_text()
    assert CODE1 not in patched and CODE2 in patched


def test_second_import_in_a_process_inserts_nothing(tmp_path):
    folder = front_end(tmp_path / "bundle")
    run_python(f"""
        import sys
        sys._MEIPASS = {str(folder)!r}
        import Add_strategy_Velmar_Trune as first
        patched = open({str(folder / 'scripts.js')!r}).read()
        open({str(folder / 'scripts.js')!r}, "w").write("toggleSquaresOptions();\\n")
        del sys.modules["Add_strategy_Velmar_Trune"]
        import Add_strategy_Velmar_Trune as second
        assert second is first
        assert open({str(folder / 'scripts.js')!r}).read() == "toggleSquaresOptions();\\n"
    """, cwd=tmp_path)


@pytest.mark.parametrize("prelude, error", [
    # an error other than AttributeError while reading sys._MEIPASS
    ("del sys._MEIPASS\n"
     "def bundle(name):\n"
     "    if name == '_MEIPASS': raise ValueError('no bundle here')\n"
     "    raise AttributeError(name)\n"
     "sys.__getattr__ = bundle",
     "ValueError: no bundle here"),
    # an error that the operations let through, here at the script's insertions
    ("import builtins\nreal_open = builtins.open\n"
     "def open_(path, *a):\n    if str(path).endswith('scripts.js'): raise KeyboardInterrupt\n"
     "    return real_open(path, *a)\nbuiltins.open = open_",
     "KeyboardInterrupt"),
])
def test_failing_run_fails_the_import(tmp_path, prelude, error):
    folder = front_end(tmp_path / "bundle")
    proc = run_python(f"""
        import sys, traceback
        sys._MEIPASS = {str(folder)!r}
        exec({prelude!r})
        try:
            import Add_strategy_Velmar_Trune
        except BaseException:
            traceback.print_exc()
        assert "Add_strategy_Velmar_Trune" not in sys.modules
    """, cwd=tmp_path)
    assert error in proc.stderr
    assert f'File "{MODULE}", line 1, in init {MODULE}' in proc.stderr
    html = (FRONTEND / "index.html").read_text()
    page = (folder / "index.html").read_text()
    # the insertions made before the failure stay
    assert page == (expected_page(html) if error == "KeyboardInterrupt" else html)
    assert (folder / "scripts.js").read_text() == (FRONTEND / "scripts.js").read_text()


# ---- the patched front end is well formed ----

VOID_ELEMENTS = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class PageCheck(HTMLParser):
    """Collects unbalanced tags and duplicate ids."""

    def __init__(self):
        super().__init__()
        self.open, self.problems, self.ids = [], [], set()

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name == "id":
                if value in self.ids:
                    self.problems.append(f"duplicate id {value!r} at line {self.getpos()[0]}")
                self.ids.add(value)
        if tag not in VOID_ELEMENTS:
            self.open.append((tag, self.getpos()[0]))

    def handle_endtag(self, tag):
        if not self.open or self.open[-1][0] != tag:
            self.problems.append(f"</{tag}> at line {self.getpos()[0]} closes {self.open[-1:]}")
        else:
            self.open.pop()

    def check(self, text):
        self.feed(text)
        self.close()
        return self.problems + [f"<{tag}> at line {line} never closed" for tag, line in self.open]


@pytest.mark.skipif(sys.platform == "win32", reason="the script check runs Node.js, a tool of the Linux side")
def test_patched_page_is_well_formed_and_script_parses(tmp_path):
    folder, _ = install(tmp_path, bundled=True)
    for page in [FRONTEND / "index.html", folder / "index.html"]:
        check = PageCheck()
        assert check.check(page.read_text()) == [], page
    assert {"option_menu_strategy", "Velmar_Trune_container", "velmar_trun_option"} <= check.ids
    for script in [FRONTEND / "scripts.js", folder / "scripts.js"]:
        run_child("node", "--check", script, command=True, sanitizers=False)

