"""Simulated host: the front end, where the player picks the strategy and its options, then plays them.

`frontend` copies the host's page (host/frontend) into the data folder, runs
the installer on it (the strategy's entry and option panel), serves it on
loopback (`SettingsServer`, the three files as they were once installed, and
nothing else) with the amounts the session will play, and writes the first
save it accepts to the settings file the strategy reads. Only whoever started
it can save: the address it prints carries the key.
The session then plays as `play` does, its options read from that file, and
the page is told how it ended. One `frontend` holds a data folder at a time
(`frontend_lock`).
"""

import contextlib
import hmac
import io
import json
import os
import secrets
import shutil
import stat
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import file_writes
import inputs
import records
import storage
from built_modules import build_dir, strategy_module
from formats import money
from live_play import losing_run, play_session
from messages import PROG, Failure, log
from preflight import check_table, prove_storage, records_config
from strategy_terms import LIMIT_COMPARED, OPTION_NUMBERS, STRATEGY_NAME

HOST_DIR = Path(__file__).resolve().parent
SETTINGS_FILE = "form_data.txt"
LOCK_FILE = "frontend.lock"
OPTION_LABELS = {"option 1": "Straight Up", "option 2": "Splits"}   # as the page's option panel names them
ENDING_SHOWN_WAIT = 15.0     # seconds the page that watches the session gets to ask how it ended


# ------------------------------------------------------------ the page's saves

def read_form(form):
    """The option and wait of a saved form; Failure when it chose another strategy, Refused when its
    values break the host's input rules."""
    strategy = form.get("strategy")
    if strategy != STRATEGY_NAME:
        raise Failure(f"the page saved strategy {strategy!r}, not {STRATEGY_NAME}")
    option = form.get("velmar_trun_option")
    if option not in OPTION_NUMBERS:
        raise Failure(f"the page saved no option for {STRATEGY_NAME} ({option!r})")
    try:
        return option, inputs.saved_wait(form.get("wait"))
    except inputs.Refused as exc:
        raise inputs.Refused(f"the page saved a wait that cannot be played: {exc}") from None


class _Refused(Exception):
    """A request the server does not serve: its status and the reason it gives."""

    def __init__(self, status, reason):
        super().__init__(reason)
        self.status, self.reason = status, reason


# What the server serves from the front end's folder: these three files, by these addresses, and nothing else.
PAGE_FILES = {"/index.html": ("index.html", "text/html; charset=utf-8"),
              "/scripts.js": ("scripts.js", "text/javascript; charset=utf-8"),
              "/styles.css": ("styles.css", "text/css; charset=utf-8")}
MAX_PAGE = 1024 * 1024


def read_pages(folder):
    """The front end's files (PAGE_FILES), read once: {address: bytes}. The folder and each file are opened
    without following a link (each file relative to the folder's descriptor where the system allows), and
    must be a folder of this user and regular files of at most MAX_PAGE bytes; Failure otherwise."""
    folder = Path(folder)
    by_descriptor = os.open in os.supports_dir_fd
    folder_fd = None
    try:
        if by_descriptor:
            folder_fd = file_writes.open_no_follow(folder, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
            found = os.fstat(folder_fd)
            if not stat.S_ISDIR(found.st_mode) or found.st_uid != os.geteuid():
                raise Failure(f"the front end's folder {folder} is not a folder of this user")
        pages = {}
        for address, (name, _) in PAGE_FILES.items():
            fd = file_writes.open_no_follow(name if by_descriptor else folder / name,
                                            os.O_RDONLY | getattr(os, "O_NONBLOCK", 0), dir_fd=folder_fd)
            with open(fd, "rb") as handle:
                found = os.fstat(handle.fileno())
                if not stat.S_ISREG(found.st_mode) or found.st_size > MAX_PAGE:
                    raise Failure(f"the front end's {folder / name} is not a regular file of at most {MAX_PAGE} "
                                  f"bytes")
                pages[address] = handle.read(MAX_PAGE + 1)
        return pages
    except OSError as exc:
        raise Failure(f"the front end's folder {folder} cannot be read: {exc.strerror or exc}") from None
    finally:
        if folder_fd is not None:
            os.close(folder_fd)


class _RequestDeadline(io.RawIOBase):
    """The connection's bytes for one request: the first within the connection's own timeout, the whole
    request within `seconds` of the first byte, however the rest trickles in (a client that sends a byte
    now and then holds no connection for long). `done()` ends the deadline."""

    def __init__(self, connection, seconds):
        self.connection, self.seconds = connection, seconds
        self.deadline = None
        self.running = True

    def readable(self):
        return True

    def readinto(self, buffer):
        if self.running and self.deadline is not None:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("the request was not sent in time")
            self.connection.settimeout(left)
        read = self.connection.recv_into(buffer)
        if self.running and self.deadline is None:
            self.deadline = time.monotonic() + self.seconds
        return read

    def done(self, timeout):
        self.running = False
        self.connection.settimeout(timeout)


class _FrontEndHandler(BaseHTTPRequestHandler):
    TOKEN_HEADER = "X-Save-Token"

    def setup(self):
        self.timeout = self.server.connection_timeout
        super().setup()
        self.rfile = io.BufferedReader(_RequestDeadline(self.connection, self.server.request_timeout))

    def send_response(self, *args, **kwargs):
        self.rfile.raw.done(self.server.connection_timeout)     # the request is in: the answer has its own time
        super().send_response(*args, **kwargs)

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def check_host(self):
        if self.headers.get("Host", "") not in self.server.own_hosts():
            raise _Refused(403, "unknown Host")

    def do_GET(self, body=True):
        try:
            self.check_host()
            path = self.path.split("?", 1)[0].split("#", 1)[0]
            if path == "/status":
                return self.send_body(200, "application/json", json.dumps(self.server.status()).encode(), body)
            path = "/index.html" if path == "/" else path
            if path not in PAGE_FILES:
                raise _Refused(404, "no such page")
        except _Refused as refused:
            self.send_error(refused.status, refused.reason)
            return
        self.send_body(200, PAGE_FILES[path][1], self.server.pages[path], body)

    def do_HEAD(self):
        self.do_GET(body=False)

    def send_body(self, status, content_type, data, body=True):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if body:
            self.wfile.write(data)

    def send_json(self, status, answer):
        self.send_body(status, "application/json", json.dumps(answer).encode("utf-8"))

    def do_POST(self):
        try:
            form = self.read_save()
        except _Refused as refused:
            self.send_error(refused.status, refused.reason)
            return
        try:
            status, verdict = self.server.keep(form)
        except OSError as exc:
            self.send_error(500, "the settings could not be written", exc.strerror or type(exc).__name__)
            return
        self.send_json(status, verdict)

    def read_save(self):
        """The form of a save that the server's own page sent, or _Refused saying why not."""
        if self.path != "/save":
            raise _Refused(404, "no such page")
        self.check_host()
        origin = self.headers.get("Origin")
        if origin is not None and origin not in {f"http://{host}" for host in self.server.own_hosts()}:
            raise _Refused(403, "saves come from this server's own page only")
        content_type = self.headers.get("Content-Type", "").split(";", 1)[0].strip().lower()
        if content_type != "application/json":
            raise _Refused(415, "a save is sent as application/json")
        token = self.headers.get(self.TOKEN_HEADER, "").encode("utf-8", "replace")
        if not hmac.compare_digest(token, self.server.token.encode("ascii")):
            raise _Refused(403, "a save carries the key of the address the host printed")
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            raise _Refused(400, "a save states its length") from None
        if not 0 < length <= self.server.MAX_FORM:
            raise _Refused(400, f"a form is 1 to {self.server.MAX_FORM} bytes long")
        body = self.rfile.read(length)
        try:
            form = json.loads(body.decode("utf-8"))
        except RecursionError:
            raise _Refused(400, "the form is nested too deep") from None
        except (UnicodeDecodeError, ValueError):
            raise _Refused(400, "the form is not JSON") from None
        if not isinstance(form, dict):
            raise _Refused(400, "the form is not an object of fields")
        if not all(isinstance(value, (str, int, float, bool, type(None))) for value in form.values()):
            raise _Refused(400, "the form is nested too deep: a field holds more than one value")
        return form

    def log_message(self, format, *args):
        pass


class SettingsServer(ThreadingHTTPServer):
    """Serves the host's front end on loopback and saves its form as the host does.

    It serves the three files of the front end's folder (PAGE_FILES), read
    once when the server is made, and the session's status; no request path
    is ever looked up as a file.

    Only whoever started the server can save: a save must present in
    `X-Save-Token` the random key, fresh for every server, that the address
    the host prints carries after its '#' (`page_address`), which a browser
    never sends; the page keeps it in its own memory. The page itself carries
    no key: any local user may fetch it, none may save with it. A request must
    also name the server by its loopback address or as localhost (no other
    site reached through a DNS name that points here), and a save must come
    with no Origin or the server's own, as application/json (which a browser
    sends from another site only after a preflight, which this server does
    not grant). A connection that sends nothing is closed after
    `connection_timeout` seconds; a request must be whole within
    `request_timeout` seconds of its first byte, however its bytes trickle in.

    Every form posted to /save is kept in `forms` and judged by the host's
    rules at once: the answer is the verdict, as JSON ({"accepted": true,
    "message": ...} or {"accepted": false, "reason": ...}), and the page
    stays served after a refusal. The first form accepted is written to the
    settings file the strategy reads and ends the wait (`saved`, `choice`);
    later saves are refused while its session plays. GET /status tells the
    page the session's `state` ("waiting", "playing", "ended"), the `facts`
    it will play with, and once it has ended how (`ended`).
    """

    daemon_threads = True
    request_timeout = 5.0           # seconds from a request's first byte to its end
    connection_timeout = 10.0       # seconds a connection may wait for its first byte, or an answer to go out
    MAX_FORM = 64 * 1024

    def __init__(self, port, folder, settings_path, facts=None):
        self.pages = read_pages(folder)
        self.settings_path = Path(settings_path)
        self.facts = facts or {}
        self.forms = []
        self.choice = None              # (option, wait) of the accepted form
        self.state, self.ended = "waiting", None
        self.saved = threading.Event()
        self.watched = threading.Event()        # the page has asked how the session stands
        self.ending_seen = threading.Event()    # and has been told how it ended
        self.lock = threading.Lock()
        self.token = secrets.token_urlsafe(32)
        super().__init__(("127.0.0.1", port), _FrontEndHandler)

    def own_hosts(self):
        port = self.server_address[1]
        return {f"127.0.0.1:{port}", f"localhost:{port}"}

    def page_address(self):
        """The address of the page with the key to save, for whoever started the server only."""
        return f"http://127.0.0.1:{self.server_address[1]}/index.html#key={self.token}"

    def keep(self, form):
        """Keeps and judges the form: its verdict as (HTTP status, JSON answer). An accepted form is
        written for the strategy; OSError when it cannot be (the file is then as it was)."""
        with self.lock:
            self.forms.append(form)
            if self.state != "waiting":
                return 409, {"accepted": False, "reason": f"a session is {'under way' if self.state == 'playing'
                                                                          else 'over'}: this save is not played"}
            try:
                option, wait = read_form(form)
            except (Failure, inputs.Refused) as exc:
                return 422, {"accepted": False, "reason": str(exc)}
            path = self.settings_path
            file_writes.make_folder(path.parent)
            file_writes.replace_file(path, json.dumps(form))  # the strategy never sees half a file
            self.choice, self.state = (option, wait), "playing"
            self.saved.set()
        label = OPTION_LABELS[option]
        return 200, {"accepted": True, "option": OPTION_NUMBERS[option], "wait": wait,
                     "message": f"{STRATEGY_NAME}, {option} ({label}), waiting for {wait} spins: the session "
                                f"starts now"}

    def status(self):
        """How the session stands, for the page."""
        with self.lock:
            answer = {"state": self.state, "facts": self.facts, "ended": self.ended}
        self.watched.set()
        if answer["ended"] is not None:
            self.ending_seen.set()
        return answer

    def end(self, text):
        """The session is over: the page is told `text` and takes no more saves."""
        with self.lock:
            self.state, self.ended = "ended", text


# ---------------------------------------------------------- the data folder

def install_front_end(target):
    """Makes the folder `target` afresh, the player's alone, with the host's page, script and style sheet, and
    runs the installer on them in a fresh interpreter."""
    if target.is_dir() and not target.is_symlink():
        shutil.rmtree(target)
    elif os.path.lexists(target):
        target.unlink()
    target.mkdir(mode=file_writes.PRIVATE_FOLDER)
    for name, _ in PAGE_FILES.values():
        file_writes.new_file(target / name, (HOST_DIR / "frontend" / name).read_bytes())
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(build_dir() / "installer"), env.get("PYTHONPATH", "")])
    code = f"import sys; sys._MEIPASS = {str(target)!r}; import Add_strategy_Velmar_Trune"
    proc = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    for line in proc.stdout.splitlines():
        log.info(f"installer: {line}")
    if proc.returncode != 0:
        last = (proc.stderr.strip().splitlines() or ["failed"])[-1]
        raise Failure(f"the installer failed: {last}")


@contextlib.contextmanager
def frontend_lock(data_folder):
    """Holds the data folder for one front-end run; a second run on it is refused at once."""
    path = data_folder / LOCK_FILE
    try:
        fd = file_writes.open_no_follow(path, os.O_RDWR | os.O_CREAT | getattr(os, "O_NONBLOCK", 0))
    except OSError as exc:
        raise Failure(f"the lock file {path} cannot be opened: {exc.strerror}") from None
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise Failure(f"the lock file {path} is not a regular file")
    handle = os.fdopen(fd, "r+b")
    try:
        try:
            if os.name == "nt":
                import msvcrt
                handle.seek(0)
                msvcrt.locking(handle.fileno(), msvcrt.LK_NBLCK, 1)
            else:
                import fcntl
                fcntl.flock(handle.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            raise Failure(f"the data folder {data_folder} is in use by another '{PROG} frontend'") from None
        yield
    finally:
        handle.close()              # closing the file lets the lock go


# ------------------------------------------------------- what the page shows

def session_facts(args):
    """What the front end's session will play with, as the page shows it."""
    cur = args.currency
    limit = ("none: the table takes any stake" if args.max_bet is None
             else f"{money(args.max_bet, cur)}, compared with {LIMIT_COMPARED}")
    facts = {"place": f"{args.casino} / {args.table} ({cur})", "base unit": money(args.base_unit, cur),
             "balance": money(args.balance, cur), "goal": f"{money(args.goal, cur)} (stops at a balance of "
                                                          f"{money(args.balance + args.goal, cur)})",
             "loss limit": f"{money(args.max_loss, cur)} (no stake may take the balance below "
                           f"{money(args.balance - args.max_loss, cur)})",
             "table limit": limit,
             "wheel seed": "fresh for the session" if args.seed is None else str(args.seed)}
    options = {}
    for option in OPTION_NUMBERS:
        stakes = losing_run(args, option)
        options[option] = (f"First round {money(stakes[0], cur)}; after {len(stakes)} losses in a row the run "
                           f"has cost {money(sum(stakes), cur)}")
    return {"amounts": facts, "options": options}


def ending_text(config, stored_before, status, error):
    """How the front end's session ended, for its page: its stored outcome, or the error that ended it."""
    if error is not None:
        return f"the session could not be played: {' '.join(str(error).split()) or type(error).__name__}"
    try:
        stored = records.Records(config).sessions()[stored_before:]
    except storage.StorageError as exc:
        return f"the session ended (exit status {status}); its record cannot be read: {exc}"
    if not stored:
        return f"the session ended without a record (exit status {status})"
    last = stored[-1]
    cur = last["currency"]
    reason = f" ({last['stop_reason']})" if last["stop_reason"] else ""
    return (f"the session ended: {last['outcome']}{reason}, final balance {money(last['table_balance'], cur)} "
            f"by the table's ledger, {last['rounds']} rounds, {last['spins']} spins; exit status {status}")


# ----------------------------------------------------------------- the command

def run_frontend(args, out):
    strategy_module()
    check_table(args)
    config = records_config(args)
    prove_storage(records.Records(config))      # before the page is served: no choice made in vain
    data_folder = config.data_dir
    settings_path = data_folder / SETTINGS_FILE
    with frontend_lock(data_folder):
        install_front_end(data_folder / "frontend")
        server = SettingsServer(args.port, data_folder / "frontend", settings_path, session_facts(args))
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            log.info(f"front end: {server.page_address()} -- pick {STRATEGY_NAME} and an option, then Save "
                     f"(the address carries the key to save: open the page from it)")
            if not server.saved.wait(args.timeout or None):
                raise Failure(f"nothing was saved in the front end within {args.timeout:g} seconds")
            option, wait = server.choice
            log.info(f"front end: saved {settings_path}")
            os.environ["APPDATA"] = str(data_folder.parent)   # where the strategy reads the saved settings
            status, stored_before = None, len(records.Records(config).sessions())
            try:
                status = play_session(args, out, 0, option, wait, config)
            finally:
                server.end(ending_text(config, stored_before, status, sys.exc_info()[1]))
                if server.watched.is_set():
                    log.info(f"front end: the page is told how the session ended (waiting up to "
                             f"{ENDING_SHOWN_WAIT:g} s for it to ask)")
                    server.ending_seen.wait(ENDING_SHOWN_WAIT)
        finally:
            server.shutdown()
            server.server_close()
        try:        # looked at, not read: whatever may have been put at that name meanwhile
            found = os.lstat(settings_path)
            emptied = stat.S_ISREG(found.st_mode) and found.st_size == 0
        except OSError:
            emptied = False
        log.info(f"settings: {settings_path} {'emptied' if emptied else 'still holds settings'}")
    return status
