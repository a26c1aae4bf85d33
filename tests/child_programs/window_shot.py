"""Child program of the window test: `dev/run` with its statistics window on a
virtual screen, screenshotted mid-session and once the outcome is on it.

    window_shot.py SHOTS_JSON ARGUMENTS...

SHOTS_JSON names the files: {"mid": [paths], "end": [paths]} (ImageMagick
picks the format from each name). The host runs with ARGUMENTS; what the
window showed is printed as one JSON line at the end.
"""

import json
import os
import subprocess
import sys

import Live_Graph
import velmar_host

SANITIZER_VARS = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")
shots = json.loads(sys.argv[1])
tools_env = {k: v for k, v in os.environ.items() if k not in SANITIZER_VARS}
seen = {}


def shoot(paths):
    for path in paths:
        subprocess.run(["import", "-window", "root", "-depth", "8", path], check=True, env=tools_env)


class Shot(Live_Graph.LiveGraph):
    drawings = 0

    def keep_alive(self):
        super().keep_alive()
        Shot.drawings += 1
        if Shot.drawings == 9:          # mid-session: a curve and a stake on screen
            shoot(shots["mid"])
            canvas = self.canvas
            seen.update(mode=self.mode, title=self.root.title(),
                        canvas=canvas.coords(canvas.find_withtag("balance")[0]),
                        curve=[v for p in self.drawing()["curve"] for v in p],
                        stake=canvas.coords(canvas.find_withtag("stake")[0]),
                        bar=list(self.drawing()["stake_bar"]),
                        levels=[canvas.itemcget(i, "text") for i in canvas.find_withtag("level")
                                if canvas.type(i) == "text"],
                        axes=[canvas.itemcget(canvas.find_withtag(t)[0], "text") for t in ("x-title", "y-title")])

    def run(self):
        if self.root is not None:
            self.root.update()
            shoot(shots["end"])
            seen["outcome"] = self.canvas.itemcget(self.canvas.find_withtag("outcome")[0], "text")
        super().run()


Live_Graph.LiveGraph = Shot
status = velmar_host.main(sys.argv[2:])
print(json.dumps(seen))
sys.exit(status)
