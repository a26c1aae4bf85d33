"""The host's records: the session database, the report's message, settings from the environment."""

import email
import email.policy
import sqlite3

import pytest

import records


@pytest.fixture
def store(tmp_path):
    return records.Records(records.Config(data_dir=tmp_path / "data"))


REPORT_ARGS = ("Demo", "Table 1", "player@example.com", "Won", "USD", 1, 100, 128, 20, "0:05:07", "Velmar Trune")


@pytest.mark.parametrize("seconds, text", [(0, "0:00:00"), (59, "0:00:59"), (61, "0:01:01"), (3600, "1:00:00"),
                                           (3599, "0:59:59"), (90061, "25:01:01"), (7.9, "0:00:07")])
def test_format_time_is_hours_minutes_seconds(seconds, text):
    assert records.format_time(seconds) == text


def test_session_row_keeps_the_curve_and_the_values_as_given(store):
    store.save_balance([0, 1, 2])
    store.save_balance([100, 92.5, 128])
    session_id = store.save_data(["05/01/2024", "O'Brien's; DROP TABLE sessions;--", "Velmar Trune", 1, 100.0, 20,
                                  128, "Won", "0:00:42"])
    store.save_balance([0])
    store.save_balance([50])
    store.save_data(["06/01/2024", "Demo", "Velmar Trune", 0.5, 50, 10, 50, "Tied", "0:00:00"])
    first, second = store.sessions()
    assert first["id"] == session_id
    assert first["casino"] == "O'Brien's; DROP TABLE sessions;--"   # stored as text, never run
    assert (first["curve_spins"], first["curve_balances"]) == ([0, 1, 2], [100, 92.5, 128])
    values = [first[k] for k in ("base_unit", "initial_balance", "goal", "final_balance")]
    assert values == [1, 100.0, 20, 128]
    assert [type(v) for v in values] == [int, float, int, int]
    assert (first["session_date"], first["outcome"], first["duration"]) == ("05/01/2024", "Won", "0:00:42")
    assert (second["curve_spins"], second["curve_balances"], second["outcome"]) == ([0], [50], "Tied")
    with sqlite3.connect(store.config.database) as db:
        assert db.execute("SELECT count(*) FROM sessions").fetchone() == (2,)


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
    body = message.get_content()
    for line in ["Outcome:          Won", "Final balance:    128 USD", "Profit:           +28 USD",
                 "Duration:         0:05:07", "Casino / table:   Demo / Table 1"]:
        assert line in body
    assert store.send_email(*REPORT_ARGS).where != delivery.where     # a second report gets its own file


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
    ({"APPDATA": "/x/appdata", "VELMAR_DATA_DIR": "/y"}, dict(data_dir=records.Path("/y"))),
])
def test_settings_from_the_environment(env, expected):
    config = records.Config.from_env(env)
    assert {k: getattr(config, k) for k in expected} == expected


@pytest.mark.parametrize("env", [{"VELMAR_SMTP_SECURITY": "tls13"}, {"VELMAR_SMTP_PORT": "mail"},
                                 {"VELMAR_SMTP_PORT": "70000"}, {"VELMAR_SMTP_TIMEOUT": "soon"}])
def test_bad_settings_are_refused(env):
    with pytest.raises(records.ConfigError):
        records.Config.from_env(env)


def test_the_password_is_never_shown():
    config = records.Config.from_env({"VELMAR_SMTP_USER": "me", "VELMAR_SMTP_PASSWORD": "hunter2-secret"})
    assert config.smtp_password == "hunter2-secret"
    assert "hunter2-secret" not in repr(config) and "hunter2-secret" not in str(config)
