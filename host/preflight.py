"""Simulated host: what is checked before a command plays or answers, so that a bad setting costs nothing.

The table's currency and chips and a table limit in whole cents (what only a
table imposes), the records' configuration and data folder, and before play
the records database and the report's sender: each refused in one line
(messages.UsageError or Failure) before the first spin.
"""

import os

import inputs
import records
import Rotamat
import storage
from messages import Failure, UsageError
from session_report import check_address

SENDER_SETTING = "VELMAR_TRUNE_FROM_ADDR"     # the strategy's own setting: the report's sender
STRATEGY_SENDER = "support@velmartrune.com"   # the strategy's sender where the setting is unset or empty


def report_sender():
    """The report's sender as the strategy sends it: its setting, else its support mailbox. The host's own
    reports (of an interrupted session) come from the same address."""
    return os.environ.get(SENDER_SETTING) or STRATEGY_SENDER


def check_currency(args):
    chips = Rotamat.CASINOS[args.casino].chips
    if args.currency not in chips:
        raise UsageError(f"argument --currency: {args.currency!r} is not played at {args.casino} "
                         f"(there: {', '.join(chips)})")
    return chips[args.currency]


def checked(option, rule, *values):
    """`rule(*values)`; its refusal as a usage error of `option`."""
    try:
        return rule(*values)
    except inputs.Refused as exc:
        raise UsageError(f"argument {option}: {exc}") from None


def check_table(args):
    """What only the table imposes: its currencies, its chips (whole cents) and a limit in whole cents."""
    chips = check_currency(args)
    checked("--base-unit", inputs.table_unit, args.base_unit, chips, f"{args.currency} at {args.casino}")
    checked("--max-bet", inputs.table_limit, args.max_bet)


def records_config(args):
    """The records' configuration: the mail settings checked and the data folder proved writable."""
    try:
        config = records.Config.from_env(os.environ, args.data_dir)
        storage.check_writable(config.data_dir)
    except records.ConfigError as exc:
        raise Failure(str(exc)) from None
    except OSError as exc:
        raise Failure(str(exc)) from None
    return config


def prove_storage(store):
    """Before play: the database opens at the current layout and the report's sender can be used."""
    sender = os.environ.get(SENDER_SETTING)
    if sender:                  # unset or empty: the strategy sends from its support mailbox
        try:
            check_address(sender)
        except ValueError:
            raise Failure(f"{SENDER_SETTING} is not one plain e-mail address: {sender!r}") from None
    try:
        store.check()
    except storage.StorageError as exc:
        raise Failure(str(exc)) from None
