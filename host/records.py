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
# the strategy's nine items in their own untyped columns and no host details.
SCHEMA_VERSION = 1
SCHEMA = """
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
RECORD_FIELDS = ("session_date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                 "final_balance", "outcome", "duration")
# What the host adds from its own configuration (see `Records.details`).
DETAIL_FIELDS = ("table_name", "currency", "option", "wait", "seed", "max_loss", "stop_reason", "rounds", "spins")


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
    connection.execute(SCHEMA)
    for row in connection.execute("SELECT * FROM sessions_v0 ORDER BY id").fetchall():
        record = [row[name] for name in RECORD_FIELDS]
        connection.execute(
            "INSERT INTO sessions (id, saved_at, session_date, record, casino, strategy, base_unit, "
            "initial_balance, goal, final_balance, outcome, duration, curve_spins, curve_balances) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            [row["id"], row["saved_at"], _iso_date(row["session_date"]), json.dumps(record), *record[1:],
             row["curve_spins"], row["curve_balances"]])
    connection.execute("DROP TABLE sessions_v0")


MIGRATIONS = {0: _migrate_from_0}     # from user_version N to N + 1


def open_database(path):
    """Connects to the session database at `path`, making it or bringing it to SCHEMA_VERSION."""
    connection = sqlite3.connect(path)
    connection.row_factory = sqlite3.Row
    try:
        with connection:
            version = connection.execute("PRAGMA user_version").fetchone()[0]
            exists = connection.execute(
                "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sessions'").fetchone()
            if not exists:
                connection.execute(SCHEMA)
            elif version > SCHEMA_VERSION:
                raise sqlite3.DatabaseError(f"{path} was written by a newer host (layout {version})")
            else:
                for step in range(version, SCHEMA_VERSION):
                    MIGRATIONS[step](connection)
            connection.execute(f"PRAGMA user_version = {SCHEMA_VERSION:d}")
    except BaseException:
        connection.close()
        raise
    return connection


class Records:
    """Stores the host's records of sessions and sends their reports.

    `details`, when given, is called with the outcome text when a session is
    stored and when its report is made; it returns the host's own facts of the
    session: the DETAIL_FIELDS, and "chart", the path of a chart file to attach.
    """

    def __init__(self, config, details=None):
        self.config = config
        self.details = details or (lambda outcome: {})
        self._curves = []           # lists handed to save_balance since the last save_data
        self.deliveries = []
        self.last_session_id = None

    @classmethod
    def from_env(cls, environ=None):
        return cls(Config.from_env(environ))

    # ---- database

    def _connect(self):
        self.config.data_dir.mkdir(parents=True, exist_ok=True)
        return open_database(self.config.database)

    def save_balance(self, values):
        """Keeps one list of the session's curve: its x values first, then its y values."""
        self._curves.append([_storable(v) for v in values])

    def save_data(self, record):
        """Stores the nine-item session record with the curve handed to save_balance before it."""
        record = [_storable(v) for v in record]
        if len(record) != len(RECORD_FIELDS):
            raise ValueError(f"a session record has {len(RECORD_FIELDS)} items, not {len(record)}")
        spins, balances = (self._curves[-2], self._curves[-1]) if len(self._curves) >= 2 else ([], [])
        self._curves = []
        details = self.details(record[7])
        columns = {name: value for name, value in zip(RECORD_FIELDS, record)}
        columns.update(session_date=_iso_date(record[0]), record=json.dumps(record),
                       saved_at=datetime.now(timezone.utc).isoformat(timespec="seconds"),
                       curve_spins=json.dumps(spins), curve_balances=json.dumps(balances))
        columns.update({name: _storable(details.get(name)) for name in DETAIL_FIELDS})
        names = list(columns)       # fixed names from this module; only the values come from outside
        connection = self._connect()
        try:
            with connection:
                cursor = connection.execute(
                    f"INSERT INTO sessions ({', '.join(names)}) VALUES ({', '.join('?' for _ in names)})",
                    [columns[name] for name in names])
            self.last_session_id = cursor.lastrowid
        finally:
            connection.close()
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
            for name in ("record", "curve_spins", "curve_balances"):
                item[name] = json.loads(item[name] or "[]")
            result.append(item)
        return result

    # ---- the report

    def build_report(self, casino, table, to_addr, result, currency, base_unit, initial_balance, balance,
                     goal, total_time, strategy_name, from_addr=None):
        details = self.details(result)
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
            ("Profit", profit),
            ("Rounds played", details.get("rounds")),
            ("Spins seen", details.get("spins")),
            ("Wheel seed", details.get("seed")),
            ("Duration", total_time),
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
                   goal, total_time, strategy_name, from_addr=None):
        message = self.build_report(casino, table, to_addr, result, currency, base_unit, initial_balance,
                                    balance, goal, total_time, strategy_name, from_addr=from_addr)
        error = ""
        if self.config.smtp_host and to_addr:
            try:
                self._send_smtp(message)
                delivery = Delivery("smtp", f"{self.config.smtp_host}:{self.config.smtp_port}", to_addr)
                self.deliveries.append(delivery)
                return delivery
            except (OSError, smtplib.SMTPException) as exc:
                error = f"{type(exc).__name__}: {exc}"
        elif self.config.smtp_host:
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
        outbox = self.config.outbox
        outbox.mkdir(parents=True, exist_ok=True)
        stamp = datetime.now().strftime("%Y%m%d-%H%M%S")
        for n in range(1, 10000):
            path = outbox / f"report-{stamp}-{n}.eml"
            try:
                with open(path, "xb") as handle:
                    handle.write(message.as_bytes())
                return path
            except FileExistsError:
                continue
        raise OSError(f"the outbox {outbox} is full")
