"""Simulated host: the checkout it runs from, its release and its built modules.

The modules are imported from the build folder: VELMAR_BUILD_DIR, else build/
of this checkout (dev/setup makes it).
"""

import importlib
import os
import sys
import tomllib
from pathlib import Path

from messages import Failure

ROOT = Path(__file__).resolve().parent.parent


def build_dir():
    return Path(os.environ.get("VELMAR_BUILD_DIR") or ROOT / "build")


def release():
    with open(ROOT / "pyproject.toml", "rb") as handle:
        return tomllib.load(handle)["project"]["version"]


def built_module(name):
    """One of the built modules, from the build folder."""
    for folder in ("installer", "strategy", "odds"):
        path = build_dir() / folder
        if str(path) not in sys.path:
            sys.path.insert(0, str(path))
    try:
        return importlib.import_module(name)
    except ImportError as exc:
        raise Failure(f"the module {name} is not built ({exc}); run dev/setup or set VELMAR_BUILD_DIR") from None


def strategy_module():
    return built_module("Velmar_Trune")


def odds_module():
    return built_module("Velmar_Trune_Odds")
