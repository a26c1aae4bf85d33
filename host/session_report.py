"""Simulated host: the end-of-session report, its message and its way to the player.

This file belongs to the stand-in host that drives Velmar Trune in development
and tests; a real roulette-automation host brings its own.

The report's sender is the `from_addr` the strategy passes to `send_email`.
It is mailed by SMTP when a server is set (records.Config); a report that
cannot be delivered by SMTP is kept in the outbox all the same, and the
delivery says why.
"""

import re
import smtplib
import ssl
from dataclasses import dataclass
from email.message import EmailMessage
from email.utils import formatdate, make_msgid

from formats import money
from storage import outbox_file

FALLBACK_SENDER = "reports@velmar-trune.invalid"   # only when a caller passes no from_addr
ADDRESS = re.compile(r"[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+")


def check_address(text):
    """The address itself, or ValueError when it is not one plain address (no name, no list, no header)."""
    if not isinstance(text, str) or not ADDRESS.fullmatch(text):
        raise ValueError(f"not an e-mail address: {text!r}")
    return text


def report_message(details, kept, casino, table, to_addr, result, currency, base_unit, initial_balance, balance,
                   goal, total_time, strategy_name, from_addr=None, chart=None):
    """The report of one session as a message: the strategy's figures, the host's `details` (see
    records.Records), where the record went when not to the database (`kept`, a records.Kept) and the
    chart the host drew, attached as it was rendered (`chart`: file name and SVG text)."""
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
    if kept is not None:
        kept = f"kept in {kept.path} ({kept.reason})" if kept.path else f"not stored ({kept.reason})"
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
    if chart is not None:
        name, text = chart
        message.add_attachment(text.encode("utf-8"), maintype="image", subtype="svg+xml", filename=name)
    return message


@dataclass(frozen=True)
class Delivery:
    via: str            # "smtp", "outbox", or "none": the report could not be kept
    where: str          # "host:port", the .eml file, or "" (none)
    to_addr: str
    error: str = ""     # why SMTP was not used, when it was configured; why nothing was kept


def send_smtp(config, message):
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


def deliver(config, message, to_addr, smtp=True):
    """Sends `message` by SMTP when `config` names a server (and `smtp`), else keeps it in the outbox;
    the Delivery, which says why where neither could be done."""
    error = ""
    if config.smtp_host and to_addr and smtp:
        try:
            send_smtp(config, message)
            return Delivery("smtp", f"{config.smtp_host}:{config.smtp_port}", to_addr)
        except (OSError, smtplib.SMTPException) as exc:
            error = " ".join(str(exc).split()) or "the server gave no reason"
    elif config.smtp_host and smtp:
        error = "no recipient"
    try:
        path = outbox_file(config.outbox, "report", ".eml", message.as_bytes())
    except OSError as exc:
        why = f"the outbox {config.outbox} cannot be used: {exc.strerror or exc}"
        return Delivery("none", "", to_addr or "", f"{error}; {why}" if error else why)
    return Delivery("outbox", str(path), to_addr or "", error)
