"""The host's records: the session database, the report's message, settings from the environment."""

import email
import email.policy
import re
import sqlite3

import pytest

import formats
import records
import storage

# A test of this machine's stand-ins for the host, not of the Windows deliverable.
pytestmark = pytest.mark.host


@pytest.fixture
def store(tmp_path):
    return records.Records(records.Config(data_dir=tmp_path / "data"))


REPORT_ARGS = ("Demo", "Table 1", "player@example.com", "Won", "USD", 1, 100, 128, 20, "0:05:07", "Velmar Trune")


@pytest.mark.parametrize("seconds, text", [(0, "0:00:00"), (59, "0:00:59"), (61, "0:01:01"), (3600, "1:00:00"),
                                           (3599, "0:59:59"), (90061, "25:01:01"), (7.9, "0:00:07")])
def test_format_time_is_hours_minutes_seconds(seconds, text):
    assert formats.format_time(seconds) == text


def test_session_row_keeps_the_record_as_given_and_typed_columns(tmp_path):
    details = dict(table_name="Table 1", currency="EUR", option="option 2", wait=3, seed=42, max_loss=50,
                   stop_reason="goal reached", rounds=2, spins=5)
    store = records.Records(records.Config(data_dir=tmp_path / "data"), details=lambda *session: details)
    store.save_balance([0, 1, 2])
    store.save_balance([100, 92.5, 128])
    given = ["05/01/2024", "O'Brien's; DROP TABLE sessions;--", "Velmar Trune", 1, 100.0, 20, 128, "Won", "0:00:42"]
    session_id = store.save_data(given)
    store.save_balance([0])
    store.save_balance([50])
    store.save_data(["not a date", "Demo", "Velmar Trune", 0.5, 50, 10, 50, "Tied", "0:00:00"])
    first, second = store.sessions()
    assert first["id"] == session_id
    assert first["record"] == given and [type(v) for v in first["record"][3:7]] == [int, float, int, int]
    assert first["casino"] == "O'Brien's; DROP TABLE sessions;--"   # stored as text, never run
    assert (first["curve_rounds"], first["curve_balances"]) == ([0, 1, 2], [100, 92.5, 128])
    assert {k: first[k] for k in details} == details | dict(option=2)        # the option by its number
    # without the host's own measure, the table time is the record's duration
    assert (first["session_date"], first["outcome"], first["table_seconds"]) == ("2024-01-05", "Won", 42)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00", first["saved_at"])
    assert (second["session_date"], second["record"][0]) == (None, "not a date")
    with sqlite3.connect(store.config.database) as db:
        assert db.execute("SELECT count(*) FROM sessions").fetchone() == (2,)
        assert db.execute("PRAGMA user_version").fetchone() == (storage.SCHEMA_VERSION,)
        types = dict(db.execute("SELECT name, type FROM pragma_table_info('sessions')").fetchall())
        assert {types[k] for k in ("base_unit", "initial_balance", "goal", "max_loss", "final_balance")} == {"REAL"}
        assert {types[k] for k in ("option", "wait", "seed", "rounds", "spins")} == {"INTEGER"}
        assert {types[k] for k in ("max_bet", "table_seconds", "wall_seconds")} == {"REAL"}


FIRST_LAYOUT = """
CREATE TABLE sessions (id INTEGER PRIMARY KEY, saved_at TEXT NOT NULL, session_date TEXT, casino TEXT,
    strategy TEXT, base_unit, initial_balance, goal, final_balance, outcome TEXT, duration TEXT,
    curve_spins TEXT, curve_balances TEXT)
"""


def test_a_database_of_the_first_layout_is_brought_up_to_date(store):
    store.config.data_dir.mkdir(parents=True)
    with sqlite3.connect(store.config.database) as db:
        db.execute(FIRST_LAYOUT)
        db.execute("INSERT INTO sessions VALUES (7, '2024-01-05T10:00:00+00:00', '05/01/2024', 'Demo', "
                   "'Velmar Trune', 1, 100.5, 20, 128, 'Won', '0:00:42', '[0, 1]', '[100.5, 128]')")
    db.close()
    old, = store.sessions()
    assert (old["id"], old["session_date"], old["saved_at"]) == (7, "2024-01-05", "2024-01-05T10:00:00+00:00")
    assert old["record"] == ["05/01/2024", "Demo", "Velmar Trune", 1, 100.5, 20, 128, "Won", "0:00:42"]
    assert (old["curve_balances"], old["table_name"], old["table_seconds"]) == ([100.5, 128], None, 42)
    store.save_balance([0])
    store.save_balance([50])
    store.save_data(["06/01/2024", "Demo", "Velmar Trune", 0.5, 50, 10, 50, "Tied", "0:00:00"])
    assert [s["id"] for s in store.sessions()] == [7, 8]


def test_a_database_of_a_newer_host_is_left_alone(store):
    store.config.data_dir.mkdir(parents=True)
    with sqlite3.connect(store.config.database) as db:
        db.execute("CREATE TABLE sessions (id INTEGER PRIMARY KEY)")
        db.execute(f"PRAGMA user_version = {storage.SCHEMA_VERSION + 1}")
    db.close()
    with pytest.raises(storage.StorageError, match="written by a newer host"):
        store.sessions()


def test_a_record_of_the_wrong_length_is_refused(store):
    with pytest.raises(ValueError):
        store.save_data(["05/01/2024", "Demo"])
    assert store.sessions() == []


def test_without_a_server_the_report_goes_to_the_outbox(store):
    delivery = store.send_email(*REPORT_ARGS, from_addr="support@example.org")
    assert (delivery.via, delivery.to_addr, delivery.error) == ("outbox", "player@example.com", "")
    with open(delivery.where, "rb") as handle:
        message = email.message_from_binary_file(handle, policy=email.policy.default)
    assert message["Subject"] == "Velmar Trune session report: Won"
    assert (message["From"], message["To"]) == ("support@example.org", "player@example.com")
    body = message.get_body(("plain",)).get_content()
    for line in ["Outcome:          Won", "Final balance:    128.00 USD", "Profit:           +28.00 USD",
                 "Duration:         0:05:07", "Casino / table:   Demo / Table 1", "Starting balance: 100.00 USD"]:
        assert line in body
    assert "Loss limit" not in body                                  # nothing the host did not tell
    assert store.send_email(*REPORT_ARGS).where != delivery.where     # a second report gets its own file


def test_the_report_carries_the_hosts_details_and_the_chart(tmp_path):
    details = dict(option="option 1", wait=2, max_loss=1500, rounds=0, spins=3, seed=9,
                   stop_reason="stake larger than the balance")
    # the chart as the host rendered it: no file is read back (a link there could name any file)
    store = records.Records(records.Config(data_dir=tmp_path / "data"), details=lambda *session: details,
                            chart=lambda: ("chart.svg", "<svg/>"))
    delivery = store.send_email("Demo", "Table 1", "p@example.com", "Tied", "USD", 200, 1000, 1000, 100, "0:01:30",
                                "Velmar Trune", from_addr="s@example.org")
    with open(delivery.where, "rb") as handle:
        message = email.message_from_binary_file(handle, policy=email.policy.default)
    body = message.get_body(("plain",)).get_content()
    for line in ["Outcome:          Tied (stake larger than the balance)", "Option:           option 1",
                 "Wait:             2 spins", "Loss limit:       1,500.00 USD", "Base unit:        200.00 USD",
                 "Rounds played:    0", "Spins seen:       3", "Wheel seed:       9", "Profit:           0.00 USD"]:
        assert line in body
    attachment, = message.iter_attachments()
    assert (attachment.get_content_type(), attachment.get_filename()) == ("image/svg+xml", "chart.svg")
    assert attachment.get_content() == b"<svg/>"


@pytest.mark.parametrize("value, currency, sign, text", [
    (1100.8, "USD", False, "1,100.80 USD"), (5, None, False, "5.00"), (-0.005, "EUR", True, "0.00 EUR"),
    (28, "USD", True, "+28.00 USD"), (-1234567.891, "USD", True, "-1,234,567.89 USD"), ("n/a", "USD", False, "n/a USD"),
])
def test_one_money_format(value, currency, sign, text):
    assert formats.money(value, currency, sign=sign) == text


def test_header_injection_through_the_recipient_is_refused(store):
    with pytest.raises(ValueError):
        store.send_email("Demo", "T", "a@example.com\nBcc: b@example.com", *REPORT_ARGS[3:])


@pytest.mark.parametrize("env, expected", [
    ({}, dict(smtp_host="", smtp_port=25, smtp_security="none")),
    ({"VELMAR_SMTP_HOST": "mail.example", "VELMAR_SMTP_SECURITY": "ssl"},
     dict(smtp_host="mail.example", smtp_port=465, smtp_security="ssl")),
    ({"VELMAR_SMTP_HOST": "mail.example", "VELMAR_SMTP_PORT": "2525", "VELMAR_SMTP_SECURITY": "STARTTLS"},
     dict(smtp_port=2525, smtp_security="starttls")),
    ({"APPDATA": "/x/appdata"}, dict(data_dir=records.Path("/x/appdata/Quorvane_Roulette"))),
    ({"XDG_DATA_HOME": "/x/share"}, dict(data_dir=records.Path("/x/share/Quorvane_Roulette"))),
])
def test_settings_from_the_environment(env, expected):
    config = records.Config.from_env(env)
    assert {k: getattr(config, k) for k in expected} == expected


@pytest.mark.parametrize("env, message", [
    ({"VELMAR_SMTP_SECURITY": "tls13"}, "VELMAR_SMTP_SECURITY must be one of none, starttls, ssl"),
    ({"VELMAR_SMTP_PORT": "mail"}, "VELMAR_SMTP_PORT must be a port number from 1 to 65535, not 'mail'"),
    ({"VELMAR_SMTP_PORT": "70000"}, "VELMAR_SMTP_PORT must be a port number from 1 to 65535, not '70000'"),
    ({"VELMAR_SMTP_TIMEOUT": "soon"}, "VELMAR_SMTP_TIMEOUT must be a number of seconds above 0, not 'soon'"),
    ({"VELMAR_SMTP_TIMEOUT": "nan"}, "VELMAR_SMTP_TIMEOUT must be a number of seconds above 0, not 'nan'"),
])
def test_bad_settings_are_refused_naming_the_setting(env, message):
    with pytest.raises(records.ConfigError) as caught:
        records.Config.from_env(env)
    assert str(caught.value) == message


def test_the_password_is_never_shown():
    config = records.Config.from_env({"VELMAR_SMTP_USER": "me", "VELMAR_SMTP_PASSWORD": "hunter2-secret"})
    assert config.smtp_password == "hunter2-secret"
    assert "hunter2-secret" not in repr(config) and "hunter2-secret" not in str(config)
