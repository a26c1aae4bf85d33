"""Upgrades the records database PATH, killing itself with SIGKILL at the
statement numbered KILL_AT (0: never); prints how many statements ran.

    python upgrade_killed.py PATH KILL_AT
"""

import os
import signal
import sqlite3
import sys

import storage

path, kill_at = sys.argv[1], int(sys.argv[2])
ran = []
connect = sqlite3.connect


def traced(*args, **kwargs):
    connection = connect(*args, **kwargs)

    def statement(sql):
        ran.append(sql)
        if len(ran) == kill_at:
            os.kill(os.getpid(), signal.SIGKILL)
    connection.set_trace_callback(statement)
    return connection


sqlite3.connect = traced
storage.open_database(path).close()
print(len(ran))
