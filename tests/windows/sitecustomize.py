"""Start-up of every Windows interpreter of the test run under Wine.

Debian's Wine lacks two things the standard library reaches for:
- the WMI query behind platform.system() and friends (_wmi ends in an
  unimplemented propsys function that kills the process), so _wmi is
  blocked and platform takes its fallback through sys.getwindowsversion();
- CopyFile2 in KERNEL32: a call through _winapi.CopyFile2 kills the
  process, so the attribute is removed and a library that looks for it
  copies the bytes itself (the interpreter's own shutil does not use it in
  3.12.9).
Nothing here touches the modules under test.
"""

import sys

if sys.platform == "win32":
    sys.modules["_wmi"] = None  # import _wmi raises ImportError

    import _winapi

    if hasattr(_winapi, "CopyFile2"):
        del _winapi.CopyFile2
