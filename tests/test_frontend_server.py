"""The front end's settings server at its edges: only the page it serves may
save, and no request can keep it waiting, crash a handler or leave files
behind."""

import errno
import http.client
import json
import os
import re
import shutil
import socket
import threading

import pytest

import front_end
from conftest import HOST_DIR

# A test of this machine's stand-ins for the host, not of the Windows deliverable.
pytestmark = pytest.mark.host

FORM = {"strategy": "Velmar Trune", "velmar_trun_option": "option 2", "wait": "7"}


@pytest.fixture
def server(tmp_path):
    folder = tmp_path / "frontend"
    shutil.copytree(HOST_DIR / "frontend", folder)
    server = front_end.SettingsServer(0, folder, tmp_path / "settings" / "form_data.txt")
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


def ask(server, method, path, body=None, headers=None, host=None):
    """(status, reason, headers, body) of one request; `host` replaces the Host header."""
    connection = http.client.HTTPConnection("127.0.0.1", server.server_port, timeout=30)
    try:
        connection.putrequest(method, path, skip_host=host is not None)
        if host is not None:
            connection.putheader("Host", host)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        if body is not None:
            connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        return response.status, response.reason, response.headers, response.read()
    finally:
        connection.close()


def page_token(server):
    status, _, headers, body = ask(server, "GET", "/index.html")
    assert (status, headers["Cache-Control"]) == (200, "no-store")
    return re.search(rb'<meta name="save-token" content="([^"]+)">', body).group(1).decode()


def save(server, body, token, host=None, **changes):
    """POST /save as the served page does; a header of `changes` (Content_Type=...) replaces or, as None, drops one."""
    headers = {"Content-Type": "application/json", "X-Save-Token": token}
    headers.update({k.replace("_", "-"): v for k, v in changes.items()})
    return ask(server, "POST", "/save", body, {k: v for k, v in headers.items() if v is not None}, host)


def test_the_served_page_saves_with_its_token(server):
    token = page_token(server)
    status, _, headers, body = save(server, json.dumps(FORM).encode(), token,
                                    Origin=f"http://127.0.0.1:{server.server_port}")
    assert (status, headers["Content-Type"]) == (200, "application/json")
    assert json.loads(body) == {"accepted": True, "option": 2, "wait": 7, "message": "Velmar Trune, option 2 "
                                "(Splits), waiting for 7 spins: the session starts now"}
    assert server.forms == [FORM] and json.loads(server.settings_path.read_text()) == FORM
    assert server.choice == ("option 2", 7) and server.saved.is_set()


def status_of(server):
    status, _, _, body = ask(server, "GET", "/status")
    assert status == 200
    return json.loads(body)


# Each save in turn, with the host's verdict: a refusal names what was saved and leaves the page served.
SAVES = [
    ({"strategy": "Squares", "squares_option": "4 squares", "velmar_trun_option": "", "wait": "0"}, 422,
     "the page saved strategy 'Squares', not Velmar Trune"),
    ({"strategy": "Velmar Trune", "velmar_trun_option": "", "wait": "2"}, 422,
     "the page saved no option for Velmar Trune ('')"),
    ({**FORM, "wait": "abc"}, 422, "the page saved a wait that cannot be played: not a whole number of spins: 'abc'"),
    (FORM, 200, None),
    ({**FORM, "wait": "3"}, 409, "a session is under way: this save is not played"),
]


def test_each_save_gets_the_hosts_verdict_and_the_page_stays_served(server):
    token = page_token(server)
    assert status_of(server)["state"] == "waiting"
    for form, status, reason in SAVES:
        answer = save(server, json.dumps(form).encode(), token)
        assert answer[0] == status, form
        verdict = json.loads(answer[3])
        assert verdict["accepted"] == (reason is None) and verdict.get("reason") == reason
        # only the accepted form reaches the strategy
        assert json.loads(server.settings_path.read_text()) == FORM if status != 422 else \
            not server.settings_path.exists()
    assert server.choice == ("option 2", 7) and server.forms == [form for form, *_ in SAVES]
    assert status_of(server)["state"] == "playing"
    server.end("the session ended: Won (goal reached)")
    assert status_of(server) == {"state": "ended", "facts": {}, "ended": "the session ended: Won (goal reached)"}
    assert server.ending_seen.is_set()
    assert json.loads(save(server, json.dumps(FORM).encode(), token)[3])["reason"] == \
        "a session is over: this save is not played"


@pytest.mark.parametrize("change, status", [
    ({"Origin": "http://attacker.example"}, 403),
    ({"Origin": "null"}, 403),
    ({"Content_Type": "text/plain"}, 415),
    ({"Content_Type": None}, 415),
    ({"X_Save_Token": None}, 403),
    ({"X_Save_Token": "wrong"}, 403),
    ({"host": "attacker.example:{port}"}, 403),
    ({"host": "127.0.0.1:1{port}"}, 403),
], ids=["another origin", "opaque origin", "as text/plain", "no Content-Type", "no token", "wrong token",
        "another host name", "another port"])
def test_saves_not_from_the_served_page_are_refused(server, change, status):
    token = page_token(server)
    change = {k: (v.format(port=server.server_port) if v else v) for k, v in change.items()}
    args = {"X_Save_Token": token, **change}
    answer = save(server, json.dumps(FORM).encode(), args.pop("X_Save_Token"), **args)
    assert answer[0] == status
    assert token.encode() not in answer[3]
    assert server.forms == [] and not server.settings_path.exists()


def test_a_page_asked_for_under_another_host_name_is_refused(server):
    # A site whose name is made to point at 127.0.0.1 would get the token.
    status, _, _, body = ask(server, "GET", "/index.html", host=f"attacker.example:{server.server_port}")
    assert status == 403 and b"save-token" not in body


@pytest.mark.parametrize("body, reason", [
    (b'{"strategy": ' + b"[" * 30000 + b"]" * 30000 + b"}", "nested too deep"),
    (json.dumps({**FORM, "wait": [[["7"]]]}).encode(), "nested too deep"),
    (b"x" * (64 * 1024 + 1), "bytes long"),
    (b'{"strategy": ', "not JSON"),
    (b"\xff\xfe{}", "not JSON"),
    (b'["Velmar Trune"]', "not an object"),
], ids=["30000 deep", "nested field", "too large", "cut short", "not UTF-8", "a list"])
def test_a_bad_body_gets_400_with_its_reason(server, body, reason):
    status, why, _, _ = save(server, body, page_token(server))
    assert status == 400 and reason in why
    assert server.forms == []


def test_a_stalled_connection_is_closed(server):
    server.connection_timeout = 0.2
    with socket.create_connection(("127.0.0.1", server.server_port), timeout=60) as stalled:
        stalled.sendall(b"POST /save HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # and nothing more
        assert stalled.recv(1024) == b""  # the server hung up: no thread left waiting
    assert save(server, json.dumps(FORM).encode(), page_token(server))[0] == 200


def test_a_failed_write_gets_500_and_leaves_no_file(server, monkeypatch):
    def full_disk(*args):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(os, "replace", full_disk)
    status, *_ = save(server, json.dumps(FORM).encode(), page_token(server))
    assert status == 500
    assert list(server.settings_path.parent.iterdir()) == []
