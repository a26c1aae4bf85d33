"""The settings readers with values of the wrong kind."""

from wrong_kinds import BadGet  # first: it puts the tests' folder on the path

import Velmar_Trune as vt

for value in [None, 5, "text", b"bytes", [1], {"velmar_trun_option": 1}, BadGet()]:
    try:
        print(repr(vt.process_data(value)))
    except Exception as e:
        print(type(e).__name__, e)
for value in [None, 5.5, b"\0", ["a"], "", "\0"]:
    try:
        print(repr(vt.read_data_from_file(value)))
    except Exception as e:
        print(type(e).__name__)
