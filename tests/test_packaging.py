"""The wheel that a host's bundle receives."""

import sys
import sysconfig
import zipfile

import pytest

from conftest import ROOT, run_child


@pytest.mark.skipif(sys.platform == "win32", reason="builds through pip and CMake, which the embeddable "
                    "interpreter lacks; the Windows wheel is checked in test_windows_build.py")
def test_wheel_holds_both_modules_at_top_level(tmp_path):
    run_child("-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-q", "-w", tmp_path, ROOT, cwd=tmp_path)
    [wheel] = tmp_path.glob("velmar_trune-*.whl")
    names = set(zipfile.ZipFile(wheel).namelist())
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    assert {"Velmar_Trune" + suffix, "Add_strategy_Velmar_Trune" + suffix} <= names
    assert not [n for n in names if n.endswith(".py")], "the wheel carries no Python sources"
