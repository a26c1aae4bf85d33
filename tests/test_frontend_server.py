"""The front end's settings server at its edges: only the page it serves may
save, and no request can keep it waiting, crash a handler or leave files
behind."""

import errno
import http.client
import json
import os
import re
import select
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
    """The key to save, from the address the host prints for whoever started it."""
    return re.fullmatch(r"http://127\.0\.0\.1:\d+/index\.html#key=([\w-]+)", server.page_address()).group(1)


@pytest.mark.parametrize("path", ["/", "/index.html", "/scripts.js", "/styles.css", "/status"])
def test_nothing_any_local_user_can_fetch_carries_the_key(server, path):
    status, _, headers, body = ask(server, "GET", path)
    assert (status, headers["Cache-Control"]) == (200, "no-store")
    assert server.token.encode() not in body


PAGE_TYPES = {"/": "text/html", "/index.html": "text/html", "/scripts.js": "text/javascript",
              "/styles.css": "text/css"}


def test_the_three_files_are_served_as_read_and_no_path_is_a_file(server, tmp_path):
    served = {path: ask(server, "GET", path) for path in PAGE_TYPES}
    for path, (status, _, headers, body) in served.items():
        assert (status, headers["Content-Type"].split(";")[0]) == (200, PAGE_TYPES[path])
        assert body == (HOST_DIR / "frontend" / (path.strip("/") or "index.html")).read_bytes()
    # whoever can write the data folder puts a link to another folder where the served one was
    secret = tmp_path / "root-only"
    secret.mkdir(mode=0o700)
    (secret / "shadow").write_text("root:secret")
    (tmp_path / "frontend").rename(tmp_path / "moved")
    (tmp_path / "frontend").symlink_to(secret)
    for path in ["/shadow", "/frontend/shadow", "/../root-only/shadow", "/%2e%2e/root-only/shadow", "/moved/",
                 "//etc/passwd", "/index.html/", "/"]:
        status, _, _, body = ask(server, "GET", path)
        assert b"root:secret" not in body and (status == 404 or path == "/"), path
    assert {path: ask(server, "GET", path)[3] for path in PAGE_TYPES} == {p: v[3] for p, v in served.items()}


def test_a_folder_that_is_a_link_is_not_served(tmp_path):
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / "frontend").symlink_to(tmp_path / "elsewhere")
    with pytest.raises(front_end.Failure, match="cannot be read"):
        front_end.SettingsServer(0, tmp_path / "frontend", tmp_path / "form_data.txt")


def save(server, body, token, host=None, **changes):
    """POST /save as the served page does; a header of `changes` (Content_Type=...) replaces or, as None, drops one."""
    headers = {"Content-Type": "application/json", "X-Save-Token": token}
    headers.update({k.replace("_", "-"): v for k, v in changes.items()})
    return ask(server, "POST", "/save", body, {k: v for k, v in headers.items() if v is not None}, host)


def test_a_save_with_the_key_of_the_printed_address_is_accepted(server):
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
    # A site whose name is made to point at 127.0.0.1 could read what the server answers.
    status, _, _, body = ask(server, "GET", "/status", host=f"attacker.example:{server.server_port}")
    assert status == 403 and b"state" not in body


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
    server.request_timeout = 0.2
    with socket.create_connection(("127.0.0.1", server.server_port), timeout=60) as stalled:
        stalled.sendall(b"POST /save HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # and nothing more
        assert stalled.recv(1024) == b""  # the server hung up: no thread left waiting
    assert save(server, json.dumps(FORM).encode(), page_token(server))[0] == 200


def test_a_request_dripped_a_byte_at_a_time_is_closed(server):
    server.request_timeout = 0.5
    dripped = b"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"x" * 600
    with socket.create_connection(("127.0.0.1", server.server_port), timeout=60) as slow:
        for byte in dripped:        # a byte every 0.1 s: every read is quick, the request never ends
            if select.select([slow], [], [], 0.1)[0]:
                break               # the server hung up
            slow.sendall(bytes([byte]))
        else:
            pytest.fail("a request dripped for a minute kept its connection")
        try:
            assert slow.recv(1024) == b""
        except ConnectionResetError:
            pass


def test_a_failed_write_gets_500_and_leaves_no_file(server, monkeypatch):
    def full_disk(*args):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(os, "replace", full_disk)
    status, *_ = save(server, json.dumps(FORM).encode(), page_token(server))
    assert status == 500
    assert list(server.settings_path.parent.iterdir()) == []
