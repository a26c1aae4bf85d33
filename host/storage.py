"""Simulated host: where its records live and the session database's layout, brought up step by step.

This file belongs to the stand-in host that drives Velmar Trune in development
and tests; a real roulette-automation host brings its own.

Where the records go is decided here, in `data_folder`, for every caller:
<data root>/Quorvane_Roulette, the data root being the one given (the command
line's --data-dir), else $APPDATA, else $XDG_DATA_HOME or ~/.local/share. The
strategy reads its saved settings from the same folder.

The database keeps one row per session (`session_row`). Its layout version is
`PRAGMA user_version`; MIGRATIONS holds the steps from each layout to the next,
in order, and `open_database` runs the ones a file still lacks.
"""

import json
import os
import re
import sqlite3
import tempfile
from datetime import datetime, timezone
from pathlib import Path

from file_writes import make_folder, new_file, open_no_follow
from formats import parse_time

DATA_FOLDER_NAME = "Quorvane_Roulette"
DATABASE_NAME = "sessions.sqlite3"
LOCK_TIMEOUT = 5.0      # seconds to wait for another writer of the database


class StorageError(OSError):
    """The session database cannot be used; the message names the file."""


def data_folder(data_root=None, environ=None):
    """The host's data folder: <data root>/Quorvane_Roulette (see the module's notes)."""
    environ = os.environ if environ is None else environ
    if data_root is None:
        data_root = environ.get("APPDATA") or environ.get("XDG_DATA_HOME") or Path.home() / ".local" / "share"
    return Path(data_root) / DATA_FOLDER_NAME


def check_writable(folder):
    """Makes `folder` (the player's alone) and proves a file can be written in it; OSError naming the
    folder otherwise."""
    folder = Path(folder)
    try:
        make_folder(folder)
        with tempfile.TemporaryFile(dir=folder):
            pass
    except OSError as exc:
        raise OSError(f"the data folder {folder} cannot be used: {exc.strerror or exc}") from None
    return folder


# ------------------------------------------------------------ the row

# The strategy's nine-item record, item by item.
RECORD_FIELDS = ("session_date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                 "final_balance", "outcome", "duration")
# What the host adds from its own configuration (see `records.Records.details`).
# "option" may be given by name ("option 1") or number; it is stored as its number.
DETAIL_FIELDS = ("table_name", "currency", "option", "wait", "seed", "max_loss", "max_bet", "stop_reason", "rounds",
                 "spins", "table_seconds", "wall_seconds", "table_balance", "ledger_agrees")


def storable(value):
    if value is None or isinstance(value, (int, float, str)):
        return value
    return str(value)


def iso_date(text):
    try:
        return datetime.strptime(str(text), "%d/%m/%Y").date().isoformat()
    except ValueError:
        return None


def option_number(text):
    """The option as its number, from its name ("option 2") or number; None when it is neither."""
    match = re.fullmatch(r"(?:option )?([12])", str(text).strip()) if text is not None else None
    return int(match[1]) if match else None


def session_row(record, rounds, balances, details):
    """The columns of one session's row: the nine-item `record` as given and its items, the curve
    (`rounds`, `balances`) and the host's `details` (DETAIL_FIELDS)."""
    columns = {name: value for name, value in zip(RECORD_FIELDS, record) if name != "duration"}
    columns.update(session_date=iso_date(record[0]), record=json.dumps(record),
                   saved_at=datetime.now(timezone.utc).isoformat(timespec="seconds"),
                   curve_rounds=json.dumps(rounds), curve_balances=json.dumps(balances))
    columns.update({name: storable(details.get(name)) for name in DETAIL_FIELDS})
    columns["option"] = option_number(columns["option"])
    if columns["table_seconds"] is None:        # the record's own duration, table time
        columns["table_seconds"] = parse_time(record[8])
    return columns


# ------------------------------------------------ the layouts, in order

# 0 is the first layout (no version set): the strategy's nine items in their
# own untyped columns and no host details. A new file is made in layout 1 and
# brought up like any other.
SCHEMA_V1 = """
CREATE TABLE sessions (
    id              INTEGER PRIMARY KEY,
    saved_at        TEXT NOT NULL,      -- ISO-8601, UTC: when the host stored the session
    session_date    TEXT,               -- ISO-8601 date read from the record's own date text
    record          TEXT NOT NULL,      -- the strategy's nine-item record, as given, in JSON
    casino          TEXT,
    table_name      TEXT,
    currency        TEXT,
    strategy        TEXT,
    option          TEXT,
    wait            INTEGER,
    seed            INTEGER,
    base_unit       REAL,
    initial_balance REAL,
    goal            REAL,
    max_loss        REAL,
    final_balance   REAL,
    outcome         TEXT,
    stop_reason     TEXT,
    rounds          INTEGER,
    spins           INTEGER,
    duration        TEXT,
    curve_spins     TEXT,
    curve_balances  TEXT
)
"""
SCHEMA_V3 = """
CREATE TABLE sessions (
    id              INTEGER PRIMARY KEY,
    saved_at        TEXT NOT NULL,      -- ISO-8601, UTC: when the host stored the session
    session_date    TEXT,               -- ISO-8601 date read from the record's own date text
    record          TEXT NOT NULL,      -- the strategy's nine-item record, as given, in JSON
    casino          TEXT,
    table_name      TEXT,
    currency        TEXT,
    strategy        TEXT,
    option          INTEGER,            -- 1: eight straight-up numbers, 2: four splits
    wait            INTEGER,
    seed            INTEGER,
    base_unit       REAL,
    initial_balance REAL,
    goal            REAL,
    max_loss        REAL,
    max_bet         REAL,               -- the table limit on one position; NULL: no limit, or none known
    final_balance   REAL,
    outcome         TEXT,
    stop_reason     TEXT,
    rounds          INTEGER,            -- spins the strategy staked on
    spins           INTEGER,            -- every spin of the session, waits included
    table_seconds   REAL,               -- the session's length by the table's clock
    wall_seconds    REAL,               -- and by the wall clock; NULL where not measured
    curve_rounds    TEXT,               -- the curve's x values: round numbers, 0 the start
    curve_balances  TEXT,
    table_balance   REAL,
    ledger_agrees   INTEGER
)
"""
# What layout 3 takes over from layout 2 as it stands.
KEPT_FROM_2 = ("id", "saved_at", "session_date", "record", "casino", "table_name", "currency", "strategy", "wait",
               "seed", "base_unit", "initial_balance", "goal", "max_loss", "final_balance", "outcome", "stop_reason",
               "rounds", "spins", "curve_balances", "table_balance", "ledger_agrees")

MIGRATIONS = []         # MIGRATIONS[n] brings a file from layout n to layout n + 1


def migration(step):
    """Adds `step` as the next layout's migration."""
    MIGRATIONS.append(step)
    return step


@migration
def record_as_given(connection):
    """Layout 1 keeps the record as given beside the host's details; the first layout kept the nine
    items in their own columns and nothing of the host's."""
    connection.execute("ALTER TABLE sessions RENAME TO sessions_v0")
    connection.execute(SCHEMA_V1)
    for row in connection.execute("SELECT * FROM sessions_v0 ORDER BY id").fetchall():
        record = [row[name] for name in RECORD_FIELDS]
        connection.execute(
            "INSERT INTO sessions (id, saved_at, session_date, record, casino, strategy, base_unit, "
            "initial_balance, goal, final_balance, outcome, duration, curve_spins, curve_balances) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            [row["id"], row["saved_at"], iso_date(row["session_date"]), json.dumps(record), *record[1:],
             row["curve_spins"], row["curve_balances"]])
    connection.execute("DROP TABLE sessions_v0")


@migration
def table_ledger(connection):
    """Layout 2: table_balance, the table's final balance by its own ledger; ledger_agrees, 1 when the
    strategy's count (final balance and curve) is the table's to the cent, else 0."""
    connection.execute("ALTER TABLE sessions ADD COLUMN table_balance REAL")
    connection.execute("ALTER TABLE sessions ADD COLUMN ledger_agrees INTEGER")


@migration
def rounds_seconds_and_limit(connection):
    """Layout 3 names the curve's x values for what they are (round numbers), keeps the option as its
    number, durations in seconds (table time and wall clock) and the table limit. It changes column
    types, which SQLite alters nowhere in place: the table is copied over."""
    connection.execute("ALTER TABLE sessions RENAME TO sessions_v2")
    connection.execute(SCHEMA_V3)
    names = [*KEPT_FROM_2, "option", "table_seconds", "curve_rounds"]
    insert = f"INSERT INTO sessions ({', '.join(names)}) VALUES ({', '.join('?' for _ in names)})"
    for row in connection.execute("SELECT * FROM sessions_v2 ORDER BY id").fetchall():
        connection.execute(insert, [*(row[name] for name in KEPT_FROM_2), option_number(row["option"]),
                                    parse_time(row["duration"]), row["curve_spins"]])
    connection.execute("DROP TABLE sessions_v2")


SCHEMA_VERSION = len(MIGRATIONS)        # user_version of a file in the current layout


# ------------------------------------------------------- the database

def open_database(path, timeout=None):
    """Connects to the session database at `path`, making it (the player's alone) or bringing it to
    SCHEMA_VERSION.

    A file in the current layout is only read here: no write lock is taken,
    so a reader holding the file open keeps nobody from starting. An upgrade
    is one transaction, its table changes included: a run stopped at any
    point leaves the file as it was, and the next open upgrades it. Whatever
    keeps the file from being used is a StorageError naming it.
    """
    try:
        os.close(open_no_follow(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL))
    except FileExistsError:
        pass                    # a file that exists keeps its mode
    except OSError as exc:
        raise StorageError(f"the records database {path} cannot be used: {exc.strerror or exc}") from None
    try:
        connection = sqlite3.connect(path, timeout=LOCK_TIMEOUT if timeout is None else timeout,
                                     isolation_level=None)
    except sqlite3.Error as exc:
        raise StorageError(f"the records database {path} cannot be used: {exc}") from None
    connection.row_factory = sqlite3.Row
    try:
        if _layout(connection) != (True, SCHEMA_VERSION):
            connection.execute("BEGIN IMMEDIATE")
            try:
                _upgrade(connection)
                connection.execute("COMMIT")
            except BaseException:
                if connection.in_transaction:
                    connection.execute("ROLLBACK")
                raise
    except sqlite3.Error as exc:
        connection.close()
        raise StorageError(f"the records database {path} cannot be used: {exc}") from None
    except BaseException:
        connection.close()
        raise
    return connection


def _layout(connection):
    """(whether the file has its table of sessions, its layout version)."""
    exists = connection.execute(
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sessions'").fetchone() is not None
    return exists, connection.execute("PRAGMA user_version").fetchone()[0]


def _upgrade(connection):
    """Makes the table or brings it to SCHEMA_VERSION, inside the caller's write transaction (the layout
    is read again under the lock: another opener may have upgraded the file meanwhile)."""
    exists, version = _layout(connection)
    if not exists:
        connection.execute(SCHEMA_V1)
        version = 1
    elif version > SCHEMA_VERSION:
        raise sqlite3.DatabaseError(f"it was written by a newer host (layout {version})")
    for step in MIGRATIONS[version:]:
        step(connection)
    if not exists or version != SCHEMA_VERSION:
        connection.execute(f"PRAGMA user_version = {SCHEMA_VERSION:d}")


def insert_session(connection, columns):
    """Stores the row `columns` (from `session_row`); its id."""
    names = list(columns)       # fixed names from this module; only the values come from outside
    cursor = connection.execute(
        f"INSERT INTO sessions ({', '.join(names)}) VALUES ({', '.join('?' for _ in names)})",
        [columns[name] for name in names])
    return cursor.lastrowid


def read_sessions(connection):
    """Every stored session, oldest first, as dictionaries with the record and curve decoded."""
    result = []
    for row in connection.execute("SELECT * FROM sessions ORDER BY id").fetchall():
        item = dict(row)
        for name in ("record", "curve_rounds", "curve_balances"):
            item[name] = json.loads(item[name] or "[]")
        result.append(item)
    return result


# ---------------------------------------------------------- the outbox

def outbox_file(outbox, prefix, suffix, data):
    """Writes `data` to a new file <prefix>-<time>-<n><suffix> in the folder `outbox` (made where it is
    missing), whole or not at all; its path."""
    make_folder(outbox)
    stamp = datetime.now().strftime("%Y%m%d-%H%M%S")
    for n in range(1, 10000):
        path = outbox / f"{prefix}-{stamp}-{n}{suffix}"
        try:
            new_file(path, data)
            return path
        except FileExistsError:
            continue
    raise OSError(f"the outbox {outbox} is full")
