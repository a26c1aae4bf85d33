"""The Windows build's artefacts, checked from this machine: every extension
module of the Linux build has its cp312-win_amd64 .pyd, which needs nothing
but the interpreter, KERNEL32 and the C runtime and exports nothing but its
PyInit_ entry point; the wheel holds exactly those modules."""

import base64
import hashlib
import re
import shutil
import sys
import sysconfig
import zipfile

import pytest

from conftest import ROOT, run_child

WINDOWS_BUILD = ROOT / "build-windows"
LINUX_BUILD = ROOT / "build"
SUFFIX = ".cp312-win_amd64.pyd"
OBJDUMP = shutil.which("x86_64-w64-mingw32-objdump")

pytestmark = [
    pytest.mark.skipif(sys.platform == "win32", reason="inspects the build from the Linux side"),
    pytest.mark.skipif(not (WINDOWS_BUILD / "build.ninja").is_file(), reason="no Windows build: run dev/build-windows"),
]


def extension_modules():
    """(folder relative to the build, module name) of every module the Linux build made."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    found = sorted((p.parent.relative_to(LINUX_BUILD), p.name[: -len(suffix)])
                   for p in LINUX_BUILD.rglob("*" + suffix))
    assert ("strategy", "Velmar_Trune") in [(str(f), n) for f, n in found]
    return found


@pytest.fixture(scope="module")
def pyd_files():
    files = {}
    for folder, name in extension_modules():
        pyd = WINDOWS_BUILD / folder / (name + SUFFIX)
        assert pyd.is_file(), f"{pyd} was not built"
        files[name] = pyd
    return files


def pe_header(pyd):
    return run_child(OBJDUMP, "-p", pyd, command=True, sanitizers=False).stdout


@pytest.mark.skipif(OBJDUMP is None and sys.platform != "win32", reason="needs MinGW-w64's objdump (dev/apt-packages-test.txt)")
def test_every_module_needs_only_the_interpreter_and_the_system(pyd_files):
    for name, pyd in pyd_files.items():
        header = pe_header(pyd)
        assert "file format pei-x86-64" in header, name
        dlls = sorted(re.findall(r"DLL Name: (\S+)", header), key=str.lower)
        assert dlls == ["KERNEL32.dll", "msvcrt.dll", "python312.dll"], name
        exported = re.findall(r"^\s*\[\s*\d+\] (\S+)$", header.split("[Ordinal/Name Pointer] Table", 1)[1],
                              re.MULTILINE)
        assert exported == ["PyInit_" + name], name


def test_wheel_holds_the_windows_modules_and_a_valid_record(pyd_files):
    version = re.search(r'^version = "(.+)"$', (ROOT / "pyproject.toml").read_text(), re.MULTILINE)[1]
    wheel = WINDOWS_BUILD / "dist" / f"velmar_trune-{version}-cp312-cp312-win_amd64.whl"
    info = f"velmar_trune-{version}.dist-info"
    with zipfile.ZipFile(wheel) as zf:
        names = zf.namelist()
        assert sorted(names) == sorted([pyd.name for pyd in pyd_files.values()]
                                       + [f"{info}/{n}" for n in ["METADATA", "WHEEL", "RECORD"]])
        for pyd in pyd_files.values():
            assert zf.getinfo(pyd.name).file_size > 0
        assert "Tag: cp312-cp312-win_amd64\n" in zf.read(f"{info}/WHEEL").decode()
        assert "Root-Is-Purelib: false\n" in zf.read(f"{info}/WHEEL").decode()
        assert f"Version: {version}\n" in zf.read(f"{info}/METADATA").decode()
        record = [line.split(",") for line in zf.read(f"{info}/RECORD").decode().splitlines()]
        assert sorted(r[0] for r in record) == sorted(names)
        for name, digest, size in record:
            if name == f"{info}/RECORD":
                assert digest == size == ""
                continue
            data = zf.read(name)
            assert digest == "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert int(size) == len(data)
