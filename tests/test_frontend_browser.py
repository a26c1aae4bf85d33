"""The front end as the installer leaves it, in a real browser: Debian's
headless Chromium driven by Selenium, the page served from localhost."""

import functools
import http.server
import json
import shutil
import threading
import types

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

import front_end
from conftest import HOST_DIR, child_env, run_python

# A test of this machine's stand-ins for the host, not of the Windows deliverable.
pytestmark = pytest.mark.host

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    """The stand-in front end, patched by importing the installer with
    sys._MEIPASS naming its folder, served by the simulated host's own server
    on a free local port. The forms posted to /save are in `saved`."""
    folder = tmp_path_factory.mktemp("frontend")
    for name in ["index.html", "scripts.js", "styles.css"]:
        shutil.copy(HOST_DIR / "frontend" / name, folder / name)
    proc = run_python(f"import sys; sys._MEIPASS = {str(folder)!r}; import Add_strategy_Velmar_Trune")
    assert proc.stdout == "", proc.stdout
    server = front_end.SettingsServer(0, folder, folder.parent / "settings" / "form_data.txt")
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield types.SimpleNamespace(url=server.page_address(), saved=server.forms, settings=server.settings_path,
                                server=server)
    server.shutdown()
    server.server_close()


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu"]:
        options.add_argument(argument)
    # The browser is no part of the code under test: no sanitizer runtime in it.
    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER, env=child_env(sanitizers=False)),
                              options=options)
    yield driver
    driver.quit()


@pytest.fixture
def page(browser, site):
    site.saved.clear()
    site.server.state, site.server.choice = "waiting", None       # no session was started by the last save
    if site.settings.exists():
        site.settings.unlink()
    browser.get("about:blank")          # the same address again would only move to its '#'
    browser.get(site.url)               # the address the host prints, with the key to save
    return browser


def dropdown(page, element_id):
    return Select(page.find_element(By.ID, element_id))


def required(page, element):
    """The element's `required` attribute as the page holds it (None when absent)."""
    return page.execute_script("return arguments[0].getAttribute('required');", element)


def save(page):
    page.find_element(By.ID, "save_button").click()


def verdict(page):
    return page.find_element(By.ID, "saved_json").text


def test_dropdown_offers_velmar_trune_below_zephrane(page):
    options = [(o.get_attribute("value"), o.text) for o in dropdown(page, "option_menu_strategy").options]
    at = options.index(("Zephrane", "Zephrane"))
    assert options[at + 1] == ("Velmar Trune", "Velmar Trune")
    assert options.count(("Velmar Trune", "Velmar Trune")) == 1


def test_panel_follows_the_chosen_strategy(page):
    panel = page.find_element(By.ID, "Velmar_Trune_container")
    option = page.find_element(By.ID, "velmar_trun_option")
    assert not panel.is_displayed() and required(page, option) is None

    dropdown(page, "option_menu_strategy").select_by_visible_text("Velmar Trune")
    assert panel.is_displayed() and required(page, option) == "required"
    assert [o.text for o in dropdown(page, "velmar_trun_option").options] == [
        "Select an option:", "Straight Up", "Splits"]
    dropdown(page, "velmar_trun_option").select_by_visible_text("Splits")

    dropdown(page, "option_menu_strategy").select_by_visible_text("Zephrane")
    assert not panel.is_displayed() and required(page, option) is None
    assert "hidden" in panel.get_dom_attribute("class").split()
    # the choice itself is left as it was
    assert option.get_property("value") == "option 2"
    dropdown(page, "option_menu_strategy").select_by_visible_text("Velmar Trune")
    assert panel.is_displayed() and option.get_property("value") == "option 2"


def wait_for_verdict(page, expected):
    WebDriverWait(page, 10).until(lambda d: d.find_element(By.ID, "save_status").text)
    assert page.find_element(By.ID, "save_status").text == expected


@pytest.mark.parametrize("label, value", [("Straight Up", "option 1"), ("Splits", "option 2")])
def test_saved_form_carries_the_chosen_option(page, site, label, value):
    dropdown(page, "option_menu_strategy").select_by_visible_text("Velmar Trune")
    save(page)
    assert verdict(page) == "", "saved although the required option was not chosen"

    dropdown(page, "velmar_trun_option").select_by_visible_text(label)
    save(page)
    wait_for_verdict(page, "Accepted")
    expected = {"strategy": "Velmar Trune", "squares_option": "", "chaseYourLuckyNumber_center": "",
                "velmar_trun_option": value, "wait": "2"}          # the page's wait is the command line's
    assert site.saved == [expected]
    assert verdict(page) == f"Accepted: Velmar Trune, {value} ({label}), waiting for 2 spins: the session starts now"
    assert "{" not in page.find_element(By.TAG_NAME, "main").text     # no raw dump of the form
    assert json.loads(site.settings.read_text()) == expected         # what the strategy will read


def test_another_strategy_is_refused_by_name_and_the_page_saves_again(page, site):
    dropdown(page, "option_menu_strategy").select_by_visible_text("Velmar Trune")
    dropdown(page, "option_menu_strategy").select_by_visible_text("Zephrane")
    save(page)
    wait_for_verdict(page, "Refused")
    assert verdict(page) == "Refused: the page saved strategy 'Zephrane', not Velmar Trune"
    assert [(s["strategy"], s["velmar_trun_option"]) for s in site.saved] == [("Zephrane", "")]
    assert not site.settings.exists()
    dropdown(page, "option_menu_strategy").select_by_visible_text("Velmar Trune")
    dropdown(page, "velmar_trun_option").select_by_visible_text("Splits")
    save(page)
    WebDriverWait(page, 10).until(lambda d: d.find_element(By.ID, "save_status").text == "Accepted")
    assert json.loads(site.settings.read_text())["velmar_trun_option"] == "option 2"


def test_a_page_opened_without_the_key_cannot_save(page, site):
    page.get(site.url.split("#")[0])    # what any local user can open
    dropdown(page, "option_menu_strategy").select_by_visible_text("Velmar Trune")
    dropdown(page, "velmar_trun_option").select_by_visible_text("Splits")
    save(page)
    wait_for_verdict(page, "Refused")
    assert verdict(page) == ("Not saved: open the page from the address the host printed (it carries the key to "
                             "save).")
    assert site.saved == [] and not site.settings.exists()


ATTACK = """<!DOCTYPE html><title>loading</title><script>
const form = JSON.stringify({strategy: 'Velmar Trune', velmar_trun_option: 'option 2', wait: '7'});
const tries = [
    fetch('SAVE', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'}, body: form}),
    fetch('SAVE', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: form}),
];
Promise.allSettled(tries).then(function() { document.title = 'done'; });
</script>"""


def test_a_page_of_another_site_cannot_save(browser, site, tmp_path):
    # Another site's page, served from another port, posts to the settings
    # server as it can: a simple no-cors request, and one that needs a preflight.
    (tmp_path / "attack.html").write_text(ATTACK.replace("SAVE", f"http://127.0.0.1:{site.server.server_port}/save"))
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=str(tmp_path)))
    threading.Thread(target=other.serve_forever, daemon=True).start()
    try:
        site.saved.clear()
        browser.get(f"http://127.0.0.1:{other.server_port}/attack.html")
        WebDriverWait(browser, 20).until(lambda b: b.title == "done")
    finally:
        other.shutdown()
        other.server_close()
    assert site.saved == []
