"""The patches dev/mutants applies still apply to the code as it is: a patch that no longer applies
shows nothing about the tests (dev/mutants runs them by hand, not in every test run)."""

import shutil

import pytest

from conftest import ROOT, run_child

# Of the development tools, not of the Windows deliverable.
pytestmark = pytest.mark.host

PATCHES = sorted((ROOT / "tests" / "mutants").glob("*.patch"))


@pytest.mark.skipif(shutil.which("git") is None or not (ROOT / ".git").exists(), reason="needs a git checkout")
@pytest.mark.parametrize("patch", PATCHES, ids=[p.stem for p in PATCHES])
def test_each_patch_applies_and_names_its_tests(patch):
    header = patch.read_text().split("\ndiff --git ", 1)[0]
    assert sum(line.startswith("tests:") for line in header.splitlines()) == 1
    proc = run_child("git", "apply", "--check", patch, cwd=ROOT, command=True, check=False, sanitizers=False)
    assert proc.returncode == 0, proc.stderr
