"""The host's records of finished sessions: an SQLite database, the mailed report.

Settings come from the environment (see `Config.from_env`):

    VELMAR_DATA_DIR        folder of the database, the outbox and the charts
                           (default: %APPDATA%/Quorvane_Roulette, else
                           $XDG_DATA_HOME or ~/.local/share, /Quorvane_Roulette)
    VELMAR_SMTP_HOST       mail server; without it reports go to the outbox as .eml files
    VELMAR_SMTP_PORT       default 25, 465 with ssl
    VELMAR_SMTP_SECURITY   none (default), starttls or ssl
    VELMAR_SMTP_USER       login, when the server wants one
    VELMAR_SMTP_PASSWORD   its password; never printed, logged or stored
    VELMAR_SMTP_TIMEOUT    seconds, default 10
    VELMAR_MAIL_FROM       sender when the caller names none

A report that cannot be delivered by SMTP is kept in the outbox all the same,
and the delivery says why.
"""

import json
import os
import smtplib
import sqlite3
import ssl
from dataclasses import dataclass, field
from datetime import datetime, timezone
from email.message import EmailMessage
from email.utils import formatdate, make_msgid
from pathlib import Path

DATA_FOLDER_NAME = "Quorvane_Roulette"
DATABASE_NAME = "sessions.sqlite3"
SECURITY_MODES = ("none", "starttls", "ssl")

SCHEMA = """
CREATE TABLE IF NOT EXISTS sessions (
    id              INTEGER PRIMARY KEY,
    saved_at        TEXT NOT NULL,
    session_date    TEXT,
    casino          TEXT,
    strategy        TEXT,
    base_unit,
    initial_balance,
    goal,
    final_balance,
    outcome         TEXT,
    duration        TEXT,
    curve_spins     TEXT,
    curve_balances  TEXT
)
"""
# The amount columns carry no declared type, so SQLite keeps each value as
# it came: an integer stays an integer and a float a float.

SESSION_FIELDS = ("session_date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                  "final_balance", "outcome", "duration")


def format_time(seconds):
    """Whole seconds as H:MM:SS."""
    seconds = int(seconds)
    sign = "-" if seconds < 0 else ""
    hours, rest = divmod(abs(seconds), 3600)
    return f"{sign}{hours}:{rest // 60:02d}:{rest % 60:02d}"


def default_data_dir(environ=None):
    environ = os.environ if environ is None else environ
    if environ.get("APPDATA"):
        return Path(environ["APPDATA"]) / DATA_FOLDER_NAME
    base = environ.get("XDG_DATA_HOME") or Path.home() / ".local" / "share"
    return Path(base) / DATA_FOLDER_NAME


class ConfigError(ValueError):
    pass


@dataclass(frozen=True)
class Config:
    data_dir: Path
    smtp_host: str = ""
    smtp_port: int = 25
    smtp_security: str = "none"
    smtp_user: str = ""
    smtp_password: str = field(default="", repr=False)
    smtp_timeout: float = 10.0
    mail_from: str = "reports@velmar-trune.invalid"

    def __post_init__(self):
        object.__setattr__(self, "data_dir", Path(self.data_dir))

    @classmethod
    def from_env(cls, environ=None):
        environ = os.environ if environ is None else environ
        security = environ.get("VELMAR_SMTP_SECURITY", "none").strip().lower() or "none"
        if security not in SECURITY_MODES:
            raise ConfigError(f"VELMAR_SMTP_SECURITY must be one of {', '.join(SECURITY_MODES)}")
        port_text = environ.get("VELMAR_SMTP_PORT", "").strip()
        try:
            port = int(port_text) if port_text else (465 if security == "ssl" else 25)
            timeout = float(environ.get("VELMAR_SMTP_TIMEOUT", "10") or "10")
        except ValueError:
            raise ConfigError("VELMAR_SMTP_PORT and VELMAR_SMTP_TIMEOUT must be numbers") from None
        if not 0 < port < 65536:
            raise ConfigError("VELMAR_SMTP_PORT must be a port number")
        data_dir = environ.get("VELMAR_DATA_DIR")
        return cls(
            data_dir=Path(data_dir) if data_dir else default_data_dir(environ),
            smtp_host=environ.get("VELMAR_SMTP_HOST", "").strip(),
            smtp_port=port,
            smtp_security=security,
            smtp_user=environ.get("VELMAR_SMTP_USER", ""),
            smtp_password=environ.get("VELMAR_SMTP_PASSWORD", ""),
            smtp_timeout=timeout,
            mail_from=environ.get("VELMAR_MAIL_FROM", "") or cls.mail_from,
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


class Records:
    """Stores the host's records of sessions and sends their reports."""

    def __init__(self, config):
        self.config = config
        self._curves = []           # lists handed to save_balance since the last save_data
        self.deliveries = []
        self.last_session_id = None

    @classmethod
    def from_env(cls, environ=None):
        return cls(Config.from_env(environ))

    # ---- database

    def _connect(self):
        self.config.data_dir.mkdir(parents=True, exist_ok=True)
        connection = sqlite3.connect(self.config.database)
        connection.row_factory = sqlite3.Row
        connection.execute(SCHEMA)
        return connection

    def save_balance(self, values):
        """Keeps one list of the session's curve: its x values first, then its y values."""
        self._curves.append([_storable(v) for v in values])

    def save_data(self, record):
        """Stores the nine-item session record with the curve handed to save_balance before it."""
        record = list(record)
        if len(record) != len(SESSION_FIELDS):
            raise ValueError(f"a session record has {len(SESSION_FIELDS)} items, not {len(record)}")
        spins, balances = (self._curves[-2], self._curves[-1]) if len(self._curves) >= 2 else ([], [])
        self._curves = []
        row = [_storable(v) for v in record]
        connection = self._connect()
        try:
            with connection:
                cursor = connection.execute(
                    "INSERT INTO sessions (saved_at, session_date, casino, strategy, base_unit, "
                    "initial_balance, goal, final_balance, outcome, duration, curve_spins, curve_balances) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    [datetime.now(timezone.utc).isoformat(timespec="seconds"), *row,
                     json.dumps(spins), json.dumps(balances)])
            self.last_session_id = cursor.lastrowid
        finally:
            connection.close()
        return self.last_session_id

    def sessions(self):
        """Every stored session, oldest first, as dictionaries with the curve decoded."""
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
            item["curve_spins"] = json.loads(item["curve_spins"] or "[]")
            item["curve_balances"] = json.loads(item["curve_balances"] or "[]")
            result.append(item)
        return result

    # ---- the report

    def build_report(self, casino, table, to_addr, result, currency, base_unit, initial_balance, balance,
                     goal, total_time, strategy_name, from_addr=None):
        message = EmailMessage()
        message["Subject"] = f"{strategy_name} session report: {result}"
        message["From"] = from_addr or self.config.mail_from
        message["To"] = to_addr or ""
        message["Date"] = formatdate(localtime=True)
        message["Message-ID"] = make_msgid(domain="velmar-trune.invalid")
        try:
            profit = round(balance - initial_balance, 2)
            profit_text = f"{'+' if profit > 0 else ''}{profit}"
        except TypeError:
            profit_text = "-"
        lines = [
            f"{strategy_name} session report",
            "",
            f"Outcome:          {result}",
            f"Casino / table:   {casino} / {table}",
            f"Base unit:        {base_unit} {currency}",
            f"Starting balance: {initial_balance} {currency}",
            f"Goal:             {goal} {currency}",
            f"Final balance:    {balance} {currency}",
            f"Profit:           {profit_text} {currency}",
            f"Duration:         {total_time}",
        ]
        message.set_content("\n".join(lines) + "\n")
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
