"""Simulated host: its records of finished sessions (an SQLite database) and the mailed report.

This file belongs to the stand-in host that drives Velmar Trune in development
and tests; a real roulette-automation host brings its own.

Where the records go is decided here, in `data_folder`, for every caller:
<data root>/Quorvane_Roulette, the data root being the one given (the command
line's --data-dir), else $APPDATA, else $XDG_DATA_HOME or ~/.local/share. The
strategy reads its saved settings from the same folder.

Mail settings come from the environment (`Config.from_env`) and are checked
when the configuration is made, before a session plays:

    VELMAR_SMTP_HOST       mail server; without it reports go to the outbox as .eml files
    VELMAR_SMTP_PORT       1 to 65535; default 25, 465 with ssl
    VELMAR_SMTP_SECURITY   none (default), starttls or ssl
    VELMAR_SMTP_USER       login, when the server wants one
    VELMAR_SMTP_PASSWORD   its password; never printed, logged or stored
    VELMAR_SMTP_TIMEOUT    seconds above 0, default 10

The report's sender is the `from_addr` the strategy passes to `send_email`.
A report that cannot be delivered by SMTP is kept in the outbox all the same,
and the delivery says why.
"""

import json
import os
import re
import smtplib
import sqlite3
import ssl
import tempfile
from dataclasses import dataclass, field
from datetime import datetime, timezone
from decimal import ROUND_HALF_EVEN, Decimal
from email.message import EmailMessage
from email.utils import formatdate, make_msgid
from pathlib import Path

DATA_FOLDER_NAME = "Quorvane_Roulette"
DATABASE_NAME = "sessions.sqlite3"
SECURITY_MODES = ("none", "starttls", "ssl")
FALLBACK_SENDER = "reports@velmar-trune.invalid"   # only when a caller passes no from_addr
ADDRESS = re.compile(r"[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+")

# user_version of the database file. 0 is the first layout (no version set):
# the strategy's nine items in their own untyped columns and no host details;
# 1 keeps the record as given beside the host's details; 2 adds the table's
# own final balance and whether the strategy's count agreed with it; 3 names
# the curve's x values for what they are (round numbers), keeps the option as
# its number, durations in seconds (table time and wall clock) and the table
# limit. A new file is made in layout 1 and brought up like any other.
SCHEMA_VERSION = 3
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
# Layout 2: table_balance, the table's final balance by its own ledger; ledger_agrees, 1 when the
# strategy's count (final balance and curve) is the table's to the cent, else 0.
LEDGER_COLUMNS = ("ALTER TABLE sessions ADD COLUMN table_balance REAL",
                  "ALTER TABLE sessions ADD COLUMN ledger_agrees INTEGER")
RECORD_FIELDS = ("session_date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                 "final_balance", "outcome", "duration")
# What the host adds from its own configuration (see `Records.details`).
# "option" may be given by name ("option 1") or number; it is stored as its number.
DETAIL_FIELDS = ("table_name", "currency", "option", "wait", "seed", "max_loss", "max_bet", "stop_reason", "rounds",
                 "spins", "table_seconds", "wall_seconds", "table_balance", "ledger_agrees")
LOCK_TIMEOUT = 5.0      # seconds to wait for another writer of the database


def format_time(seconds):
    """Whole seconds as H:MM:SS."""
    seconds = int(seconds)
    sign = "-" if seconds < 0 else ""
    hours, rest = divmod(abs(seconds), 3600)
    return f"{sign}{hours}:{rest // 60:02d}:{rest % 60:02d}"


def to_cents(value):
    """`value` (int, float, text or Decimal) as an exact Decimal of whole cents."""
    if isinstance(value, bool):
        raise TypeError(f"not an amount: {value!r}")
    if isinstance(value, float):
        value = repr(value)
    result = Decimal(value)
    if not result.is_finite():
        raise ValueError(f"not an amount: {value!r}")
    return result.quantize(Decimal("0.01"), rounding=ROUND_HALF_EVEN)


def money(value, currency=None, sign=False):
    """The one money format of the host: 1,100.80 USD (with `sign`: +100.80 USD)."""
    try:
        value = to_cents(value)
        text = f"{'+' if sign and value > 0 else ''}{value + 0 if value else abs(value):,.2f}"
    except (TypeError, ValueError, ArithmeticError):
        text = str(value)
    return f"{text} {currency}" if currency else text


def check_address(text):
    """The address itself, or ValueError when it is not one plain address (no name, no list, no header)."""
    if not isinstance(text, str) or not ADDRESS.fullmatch(text):
        raise ValueError(f"not an e-mail address: {text!r}")
    return text


def data_folder(data_root=None, environ=None):
    """The host's data folder: <data root>/Quorvane_Roulette (see the module's notes)."""
    environ = os.environ if environ is None else environ
    if data_root is None:
        data_root = environ.get("APPDATA") or environ.get("XDG_DATA_HOME") or Path.home() / ".local" / "share"
    return Path(data_root) / DATA_FOLDER_NAME


def check_writable(folder):
    """Makes `folder` and proves a file can be written in it; OSError naming the folder otherwise."""
    folder = Path(folder)
    try:
        folder.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryFile(dir=folder):
            pass
    except OSError as exc:
        raise OSError(f"the data folder {folder} cannot be used: {exc.strerror or exc}") from None
    return folder


class ConfigError(ValueError):
    pass


def _port(text, security):
    if not text:
        return 465 if security == "ssl" else 25
    try:
        port = int(text)
    except ValueError:
        port = 0
    if not 0 < port < 65536:
        raise ConfigError(f"VELMAR_SMTP_PORT must be a port number from 1 to 65535, not {text!r}")
    return port


def _timeout(text):
    if not text:
        return 10.0
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not 0 < value < float("inf"):
        raise ConfigError(f"VELMAR_SMTP_TIMEOUT must be a number of seconds above 0, not {text!r}")
    return value


@dataclass(frozen=True)
class Config:
    data_dir: Path
    smtp_host: str = ""
    smtp_port: int = 25
    smtp_security: str = "none"
    smtp_user: str = ""
    smtp_password: str = field(default="", repr=False)
    smtp_timeout: float = 10.0

    def __post_init__(self):
        object.__setattr__(self, "data_dir", Path(self.data_dir))

    @classmethod
    def from_env(cls, environ=None, data_root=None):
        environ = os.environ if environ is None else environ
        security = environ.get("VELMAR_SMTP_SECURITY", "none").strip().lower() or "none"
        if security not in SECURITY_MODES:
            raise ConfigError(f"VELMAR_SMTP_SECURITY must be one of {', '.join(SECURITY_MODES)}")
        return cls(
            data_dir=data_folder(data_root, environ),
            smtp_host=environ.get("VELMAR_SMTP_HOST", "").strip(),
            smtp_port=_port(environ.get("VELMAR_SMTP_PORT", "").strip(), security),
            smtp_security=security,
            smtp_user=environ.get("VELMAR_SMTP_USER", ""),
            smtp_password=environ.get("VELMAR_SMTP_PASSWORD", ""),
            smtp_timeout=_timeout(environ.get("VELMAR_SMTP_TIMEOUT", "").strip()),
        )

    @property
    def database(self):
        return self.data_dir / DATABASE_NAME

    @property
    def outbox(self):
        return self.data_dir / "outbox"

    @property
    def charts(self):
        return self.data_dir / "charts"


@dataclass(frozen=True)
class Delivery:
    via: str            # "smtp" or "outbox"
    where: str          # "host:port" or the .eml file
    to_addr: str
    error: str = ""     # why SMTP was not used, when it was configured


def _storable(value):
    if value is None or isinstance(value, (int, float, str)):
        return value
    return str(value)


def _iso_date(text):
    try:
        return datetime.strptime(str(text), "%d/%m/%Y").date().isoformat()
    except ValueError:
        return None


def _migrate_from_0(connection):
    """The first layout kept the nine items in their own columns and nothing of the host's."""
    connection.execute("ALTER TABLE sessions RENAME TO sessions_v0")
    connection.execute(SCHEMA_V1)
    for row in connection.execute("SELECT * FROM sessions_v0 ORDER BY id").fetchall():
        record = [row[name] for name in RECORD_FIELDS]
        connection.execute(
            "INSERT INTO sessions (id, saved_at, session_date, record, casino, strategy, base_unit, "
            "initial_balance, goal, final_balance, outcome, duration, curve_spins, curve_balances) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            [row["id"], row["saved_at"], _iso_date(row["session_date"]), json.dumps(record), *record[1:],
             row["curve_spins"], row["curve_balances"]])
    connection.execute("DROP TABLE sessions_v0")


def _migrate_from_1(connection):
    for statement in LEDGER_COLUMNS:
        connection.execute(statement)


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
    max_bet         REAL,               -- the table limit on one position; NULL: none known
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


def option_number(text):
    """The option as its number, from its name ("option 2") or number; None when it is neither."""
    match = re.fullmatch(r"(?:option )?([12])", str(text).strip()) if text is not None else None
    return int(match[1]) if match else None


def parse_time(text):
    """H:MM:SS (as `format_time` writes it) in seconds; None when the text is not one."""
    match = re.fullmatch(r"(-?)(\d+):([0-5]\d):([0-5]\d)", str(text).strip()) if text is not None else None
    if not match:
        return None
    seconds = int(match[2]) * 3600 + int(match[3]) * 60 + int(match[4])
    return -seconds if match[1] else seconds


def _migrate_from_2(connection):
    """Layout 3 changes column types (SQLite alters no type in place): the table is copied over."""
    connection.execute("ALTER TABLE sessions RENAME TO sessions_v2")
    connection.execute(SCHEMA_V3)
    names = [*KEPT_FROM_2, "option", "table_seconds", "curve_rounds"]
    insert = f"INSERT INTO sessions ({', '.join(names)}) VALUES ({', '.join('?' for _ in names)})"
    for row in connection.execute("SELECT * FROM sessions_v2 ORDER BY id").fetchall():
        connection.execute(insert, [*(row[name] for name in KEPT_FROM_2), option_number(row["option"]),
                                    parse_time(row["duration"]), row["curve_spins"]])
    connection.execute("DROP TABLE sessions_v2")


MIGRATIONS = {0: _migrate_from_0, 1: _migrate_from_1, 2: _migrate_from_2}     # from user_version N to N + 1


class StorageError(OSError):
    """The session database cannot be used; the message names the file."""


def open_database(path, timeout=None):
    """Connects to the session database at `path`, making it or bringing it to SCHEMA_VERSION.

    The whole upgrade is one transaction, its table changes included: a run
    stopped at any point leaves the file as it was, and the next open upgrades
    it. Whatever keeps the file from being used is a StorageError naming it.
    """
    try:
        connection = sqlite3.connect(path, timeout=LOCK_TIMEOUT if timeout is None else timeout,
                                     isolation_level=None)
    except sqlite3.Error as exc:
        raise StorageError(f"the records database {path} cannot be used: {exc}") from None
    connection.row_factory = sqlite3.Row
    try:
        connection.execute("BEGIN IMMEDIATE")
        try:
            version = connection.execute("PRAGMA user_version").fetchone()[0]
            exists = connection.execute(
                "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sessions'").fetchone()
            if not exists:
                connection.execute(SCHEMA_V1)
                version = 1
            elif version > SCHEMA_VERSION:
                raise sqlite3.DatabaseError(f"it was written by a newer host (layout {version})")
            for step in range(version, SCHEMA_VERSION):
                MIGRATIONS[step](connection)
            if not exists or version != SCHEMA_VERSION:
                connection.execute(f"PRAGMA user_version = {SCHEMA_VERSION:d}")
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


def ledger_agrees(balance, balances, table_balance, table_balances):
    """Whether the strategy's count (its final balance and its curve) is the table's ledger, to the cent."""
    try:
        return (to_cents(balance) == to_cents(table_balance)
                and [to_cents(v) for v in balances] == [to_cents(v) for v in table_balances])
    except (TypeError, ValueError, ArithmeticError):
        return False


@dataclass(frozen=True)
class Kept:
    """A record the database could not take, kept as JSON in the outbox instead."""
    path: Path
    reason: str


class Records:
    """Stores the host's records of sessions and sends their reports.

    `details`, when given, is called with the outcome text, the strategy's
    final balance and its list of balances (the last list handed to
    save_balance) when a session is stored and when its report is made; it
    returns the host's own facts of the session: the DETAIL_FIELDS, and
    "chart", the path of a chart file to attach.

    A record the database cannot take (a full disk, a lock held too long) is
    kept as JSON in the outbox: `kept` says where and why, and `last_row` holds
    the row as it was meant to be stored either way.
    """

    def __init__(self, config, details=None):
        self.config = config
        self.details = details or (lambda *session: {})
        self._curves = []           # lists handed to save_balance since the last save_data
        self._balances = []         # the session's balances, as last handed to save_balance
        self.deliveries = []
        self.last_session_id = None
        self.last_row = None
        self.kept = None

    @classmethod
    def from_env(cls, environ=None):
        return cls(Config.from_env(environ))

    # ---- database

    def _connect(self):
        try:
            self.config.data_dir.mkdir(parents=True, exist_ok=True)
        except OSError as exc:
            raise StorageError(f"the data folder {self.config.data_dir} cannot be used: "
                               f"{exc.strerror or exc}") from None
        return open_database(self.config.database)

    def check(self):
        """Proves the database can be opened and brought to the current layout; StorageError if not."""
        self._connect().close()

    def save_balance(self, values):
        """Keeps one list of the session's curve: its x values first, then its y values."""
        self._curves.append([_storable(v) for v in values])
        self._balances = self._curves[-1]

    def save_data(self, record):
        """Stores the nine-item session record with the curve handed to save_balance before it.

        Where the database cannot take it, the record goes to the outbox as JSON
        (see `kept`) and the call returns all the same.
        """
        record = [_storable(v) for v in record]
        if len(record) != len(RECORD_FIELDS):
            raise ValueError(f"a session record has {len(RECORD_FIELDS)} items, not {len(record)}")
        rounds, balances = (self._curves[-2], self._curves[-1]) if len(self._curves) >= 2 else ([], [])
        self._curves = []
        details = self.details(record[7], record[6], balances)
        columns = {name: value for name, value in zip(RECORD_FIELDS, record) if name != "duration"}
        columns.update(session_date=_iso_date(record[0]), record=json.dumps(record),
                       saved_at=datetime.now(timezone.utc).isoformat(timespec="seconds"),
                       curve_rounds=json.dumps(rounds), curve_balances=json.dumps(balances))
        columns.update({name: _storable(details.get(name)) for name in DETAIL_FIELDS})
        columns["option"] = option_number(columns["option"])
        if columns["table_seconds"] is None:        # the record's own duration, table time
            columns["table_seconds"] = parse_time(record[8])
        names = list(columns)       # fixed names from this module; only the values come from outside
        self.last_session_id, self.kept = None, None
        try:
            connection = self._connect()
            try:
                cursor = connection.execute(
                    f"INSERT INTO sessions ({', '.join(names)}) VALUES ({', '.join('?' for _ in names)})",
                    [columns[name] for name in names])
                self.last_session_id = cursor.lastrowid
            finally:
                connection.close()
        except (sqlite3.Error, OSError) as exc:
            reason = " ".join(str(exc).split()) or "no reason given"
            if not isinstance(exc, StorageError):
                reason = f"the records database {self.config.database} cannot be used: {reason}"
            path = self._outbox_file("record", ".json", json.dumps(columns, indent=1).encode("utf-8"))
            self.kept = Kept(path, reason)
        self.last_row = dict(columns, id=self.last_session_id, record=record, curve_rounds=rounds,
                             curve_balances=balances)
        return self.last_session_id

    def sessions(self):
        """Every stored session, oldest first, as dictionaries with the record and curve decoded."""
        if not self.config.database.exists():
            return []
        connection = self._connect()
        try:
            rows = connection.execute("SELECT * FROM sessions ORDER BY id").fetchall()
        finally:
            connection.close()
        result = []
        for row in rows:
            item = dict(row)
            for name in ("record", "curve_rounds", "curve_balances"):
                item[name] = json.loads(item[name] or "[]")
            result.append(item)
        return result

    # ---- the report

    def build_report(self, casino, table, to_addr, result, currency, base_unit, initial_balance, balance,
                     goal, total_time, strategy_name, from_addr=None):
        details = self.details(result, balance, self._balances)
        strategy_count = None
        if details.get("ledger_agrees") == 0 and details.get("table_balance") is not None:
            # the table's account is the truth: its balance and profit are the report's
            strategy_count, balance = balance, details["table_balance"]
        message = EmailMessage()
        message["Subject"] = f"{strategy_name} session report: {result}"
        message["From"] = from_addr or FALLBACK_SENDER
        message["To"] = to_addr or ""
        message["Date"] = formatdate(localtime=True)
        message["Message-ID"] = make_msgid(domain="velmar-trune.invalid")
        try:
            profit = money(balance - initial_balance, currency, sign=True)
        except TypeError:
            profit = "-"
        outcome = f"{result} ({details['stop_reason']})" if details.get("stop_reason") else result
        if strategy_count is not None:
            outcome += " by the strategy's count, which the table's ledger does not have"
        kept = None if self.kept is None else f"kept in {self.kept.path} ({self.kept.reason})"
        lines = [
            f"{strategy_name} session report",
            "",
            ("Outcome", outcome),
            ("Casino / table", f"{casino} / {table}"),
            ("Option", details.get("option")),
            ("Wait", None if details.get("wait") is None else f"{details['wait']} spins"),
            ("Base unit", money(base_unit, currency)),
            ("Starting balance", money(initial_balance, currency)),
            ("Goal", money(goal, currency)),
            ("Loss limit", None if details.get("max_loss") is None else money(details["max_loss"], currency)),
            ("Final balance", money(balance, currency)),
            ("Strategy's count", None if strategy_count is None else money(strategy_count, currency)),
            ("Profit", profit),
            ("Rounds played", details.get("rounds")),
            ("Spins seen", details.get("spins")),
            ("Wheel seed", details.get("seed")),
            ("Duration", total_time),
            ("Record", kept),
        ]
        text = [line if isinstance(line, str) else f"{line[0] + ':':<18}{line[1]}"
                for line in lines if isinstance(line, str) or line[1] is not None]
        message.set_content("\n".join(text) + "\n")
        chart = details.get("chart")
        if chart:
            chart = Path(chart)
            subtype = "svg+xml" if chart.suffix == ".svg" else chart.suffix.lstrip(".")
            message.add_attachment(chart.read_bytes(), maintype="image", subtype=subtype, filename=chart.name)
        return message

    def send_email(self, casino, table, to_addr, result, currency, base_unit, initial_balance, balance,
                   goal, total_time, strategy_name, from_addr=None, smtp=True):
        """Sends the report by SMTP when a server is set (and `smtp`), else keeps it in the outbox."""
        message = self.build_report(casino, table, to_addr, result, currency, base_unit, initial_balance,
                                    balance, goal, total_time, strategy_name, from_addr=from_addr)
        error = ""
        if self.config.smtp_host and to_addr and smtp:
            try:
                self._send_smtp(message)
                delivery = Delivery("smtp", f"{self.config.smtp_host}:{self.config.smtp_port}", to_addr)
                self.deliveries.append(delivery)
                return delivery
            except (OSError, smtplib.SMTPException) as exc:
                error = " ".join(str(exc).split()) or "the server gave no reason"
        elif self.config.smtp_host and smtp:
            error = "no recipient"
        path = self._write_outbox(message)
        delivery = Delivery("outbox", str(path), to_addr or "", error)
        self.deliveries.append(delivery)
        return delivery

    def _send_smtp(self, message):
        config = self.config
        if config.smtp_security == "ssl":
            client = smtplib.SMTP_SSL(config.smtp_host, config.smtp_port, timeout=config.smtp_timeout,
                                      context=ssl.create_default_context())
        else:
            client = smtplib.SMTP(config.smtp_host, config.smtp_port, timeout=config.smtp_timeout)
        with client:
            if config.smtp_security == "starttls":
                client.starttls(context=ssl.create_default_context())
            if config.smtp_user:
                client.login(config.smtp_user, config.smtp_password)
            client.send_message(message)

    def _write_outbox(self, message):
        return self._outbox_file("report", ".eml", message.as_bytes())

    def _outbox_file(self, prefix, suffix, data):
        """Writes `data` to a new file <prefix>-<time>-<n><suffix> in the outbox; its path."""
        outbox = self.config.outbox
        outbox.mkdir(parents=True, exist_ok=True)
        stamp = datetime.now().strftime("%Y%m%d-%H%M%S")
        for n in range(1, 10000):
            path = outbox / f"{prefix}-{stamp}-{n}{suffix}"
            try:
                with open(path, "xb") as handle:
                    handle.write(data)
                return path
            except FileExistsError:
                continue
        raise OSError(f"the outbox {outbox} is full")
