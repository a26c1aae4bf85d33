"""The wheel that a host's bundle receives, built by pip through CMake. Its CMake build folder,
build-wheel/, is kept from run to run, so a run rebuilds only what changed since the last."""

import os
import sys
import sysconfig
import zipfile

import pytest

from conftest import ROOT, run_child

MODULES = ["Velmar_Trune", "Add_strategy_Velmar_Trune", "Velmar_Trune_Odds"]

pytestmark = [
    pytest.mark.skipif(sys.platform == "win32", reason="builds through pip and CMake, which the embeddable "
                       "interpreter lacks; the Windows wheel is checked in test_windows_build.py"),
    pytest.mark.skipif(bool(os.environ.get("VELMAR_SANITIZED")), reason="packs the modules built from the "
                       "sources; the sanitizer pass is for the modules' code"),
]


def test_wheel_holds_the_three_modules_at_top_level(tmp_path):
    run_child("-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-q", "-w", tmp_path,
              "--config-settings", f"build-dir={ROOT / 'build-wheel'}", ROOT, cwd=tmp_path)
    [wheel] = tmp_path.glob("velmar_trune-*.whl")
    names = set(zipfile.ZipFile(wheel).namelist())
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    assert {n for n in names if ".dist-info/" not in n} == {module + suffix for module in MODULES}
