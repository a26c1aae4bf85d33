"""Simulated host: its records of finished sessions, where the strategy's storage and mail calls go.

This file belongs to the stand-in host that drives Velmar Trune in development
and tests; a real roulette-automation host brings its own.

A `Records` takes the strategy's `save_balance`, `save_data` and `send_email`
for one host: the session goes into the database (storage.py), its report to
the player (session_report.py). Where the records go and how reports travel
is its `Config`, read from the environment (`Config.from_env`) and checked
when it is made, before a session plays:

    VELMAR_SMTP_HOST       mail server; without it reports go to the outbox as .eml files
    VELMAR_SMTP_PORT       1 to 65535; default 25, 465 with ssl
    VELMAR_SMTP_SECURITY   none (default), starttls or ssl
    VELMAR_SMTP_USER       login, when the server wants one
    VELMAR_SMTP_PASSWORD   its password; never printed, logged or stored
    VELMAR_SMTP_TIMEOUT    seconds above 0, default 10
"""

import json
import os
import sqlite3
from dataclasses import dataclass, field
from pathlib import Path

import interruptions
import session_report
import storage
from file_writes import make_folder
from messages import log

SECURITY_MODES = ("none", "starttls", "ssl")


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
            data_dir=storage.data_folder(data_root, environ),
            smtp_host=environ.get("VELMAR_SMTP_HOST", "").strip(),
            smtp_port=_port(environ.get("VELMAR_SMTP_PORT", "").strip(), security),
            smtp_security=security,
            smtp_user=environ.get("VELMAR_SMTP_USER", ""),
            smtp_password=environ.get("VELMAR_SMTP_PASSWORD", ""),
            smtp_timeout=_timeout(environ.get("VELMAR_SMTP_TIMEOUT", "").strip()),
        )

    @property
    def database(self):
        return self.data_dir / storage.DATABASE_NAME

    @property
    def outbox(self):
        return self.data_dir / "outbox"

    @property
    def charts(self):
        return self.data_dir / "charts"


@dataclass(frozen=True)
class Kept:
    """A record the database could not take: kept as JSON in the outbox at `path`, or, where the outbox
    could not take it either (`path` None), written on standard error only."""
    path: Path
    reason: str


class Records:
    """Stores the host's records of sessions and sends their reports.

    `details`, when given, is called with the outcome text, the strategy's
    final balance and its list of balances (the last list handed to
    save_balance) when a session is stored and when its report is made; it
    returns the host's own facts of the session: the storage.DETAIL_FIELDS.
    `chart`, when given, is called when the report is made and returns the
    chart to attach, as (file name, SVG text), or None.

    The record is stored first and on its own: the store is one whole step
    (interruptions.py), so an interruption during it is raised once the
    record is stored and `last_row` says so. A record the database cannot take
    (a full disk, a lock held too long) is kept as JSON in the outbox, or
    where that fails too, written on standard error: `kept` says where and
    why, and `last_row` holds the row as it was meant to be stored either
    way. A report that can be neither mailed nor written is a Delivery with
    `via` "none" and the reason; neither costs the session its end.
    """

    def __init__(self, config, details=None, chart=None):
        self.config = config
        self.details = details or (lambda *session: {})
        self.chart = chart or (lambda: None)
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
            make_folder(self.config.data_dir)
        except OSError as exc:
            raise storage.StorageError(f"the data folder {self.config.data_dir} cannot be used: "
                                       f"{exc.strerror or exc}") from None
        return storage.open_database(self.config.database)

    def check(self):
        """Proves the database can be opened and brought to the current layout; StorageError if not."""
        self._connect().close()

    def save_balance(self, values):
        """Keeps one list of the session's curve: its x values first, then its y values."""
        self._curves.append([storage.storable(v) for v in values])
        self._balances = self._curves[-1]

    def save_data(self, record):
        """Stores the nine-item session record with the curve handed to save_balance before it.

        Where the database cannot take it, the record goes to the outbox as JSON
        (see `kept`) and the call returns all the same.
        """
        record = [storage.storable(v) for v in record]
        if len(record) != len(storage.RECORD_FIELDS):
            raise ValueError(f"a session record has {len(storage.RECORD_FIELDS)} items, not {len(record)}")
        rounds, balances = (self._curves[-2], self._curves[-1]) if len(self._curves) >= 2 else ([], [])
        self._curves = []
        columns = storage.session_row(record, rounds, balances, self.details(record[7], record[6], balances))
        with interruptions.whole():
            self.last_session_id, self.kept = None, None
            try:
                connection = self._connect()
                try:
                    self.last_session_id = storage.insert_session(connection, columns)
                finally:
                    connection.close()
            except (sqlite3.Error, OSError) as exc:
                reason = " ".join(str(exc).split()) or "no reason given"
                if not isinstance(exc, storage.StorageError):
                    reason = f"the records database {self.config.database} cannot be used: {reason}"
                self.kept = self._keep_elsewhere(columns, reason)
            self.last_row = dict(columns, id=self.last_session_id, record=record, curve_rounds=rounds,
                                 curve_balances=balances)
        return self.last_session_id

    def _keep_elsewhere(self, columns, reason):
        """The record the database could not take, kept in the outbox; where that fails too, on standard
        error, whole, so that the player still has it."""
        text = json.dumps(columns, indent=1)
        try:
            return Kept(storage.outbox_file(self.config.outbox, "record", ".json", text.encode("utf-8")), reason)
        except OSError as exc:
            reason = f"{reason}; the outbox {self.config.outbox} cannot be used either: {exc.strerror or exc}"
            log.error(f"records: the session could not be stored ({reason}); its record: "
                      f"{json.dumps(columns)}")
            return Kept(None, reason)

    def sessions(self):
        """Every stored session, oldest first, as dictionaries with the record and curve decoded."""
        if not self.config.database.exists():
            return []
        connection = self._connect()
        try:
            return storage.read_sessions(connection)
        finally:
            connection.close()

    # ---- the report

    def send_email(self, casino, table, to_addr, result, currency, base_unit, initial_balance, balance,
                   goal, total_time, strategy_name, from_addr=None, smtp=True):
        """Sends the report by SMTP when a server is set (and `smtp`), else keeps it in the outbox; where it
        can be neither, the Delivery says why."""
        message = session_report.report_message(
            self.details(result, balance, self._balances), self.kept, casino, table, to_addr, result, currency,
            base_unit, initial_balance, balance, goal, total_time, strategy_name, from_addr=from_addr,
            chart=self.chart())
        delivery = session_report.deliver(self.config, message, to_addr, smtp)
        self.deliveries.append(delivery)
        return delivery
