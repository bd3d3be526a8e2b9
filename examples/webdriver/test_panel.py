#!/usr/bin/python3
"""An end-to-end test of a panel page through WebDriver, as a page writer
would write one: WebKit's WebDriver (WebKitWebDriver, Debian package
webkit2gtk-driver) starts `framewick panel --automation` with the sample
project, the test moves the simulated Final Cut's playhead with a host line
on the panel's host socket, runs `timeline` from the console and reads the
answer from the page.

Debian 12's WebKitGTK 6.0 library is built without WebDriver's input
interactions (the driver comes from the GTK 3 build), so element clicks,
typed keys and pointer actions answer "unsupported operation". Everything
else works: finding elements, reading text and attributes, running scripts
in the page, screenshots. The console is therefore operated the way a
script in the page would: choosing the call and pressing Run through the
elements' own DOM methods.

    test_panel.py FRAMEWICK SAMPLE.fcpxml [WEB_FOLDER]

Needs a display (under CI: xvfb-run -a) and python3-selenium. Exits 0 when
every check holds.
"""
import json
import os
import socket
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options


def host_line(path, line):
    """One host line sent on the panel's socket, and its reply."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        s.sendall((json.dumps(line) + "\n").encode())
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    return json.loads(reply)


def main():
    framewick, sample = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as home:
        sock = os.path.join(home, "host.sock")
        options = Options()
        options.binary_location = framewick
        options.set_capability("browserName", "framewick")
        for arg in ["panel", "--automation", "--host", sample, "--host-socket", sock] + (
                ["--web", sys.argv[3]] if len(sys.argv) > 3 else []):
            options.add_argument(arg)
        os.environ["HOME"] = home  # the panel's files and settings, kept out of the user's
        driver = webdriver.WebKitGTK(options=options)
        try:
            assert driver.current_url == "framewick://web/panel/index.html", driver.current_url
            # The simulated editor: stop the sample playing, then put the playhead at 5 s.
            assert host_line(sock, {"id": 1, "host": "pause"})["value"]["playing"] is False
            state = host_line(sock, {"id": 2, "host": "seek", "sec": 5})["value"]
            assert abs(state["playhead"]["sec"] - 5) < 0.05, state

            # The console: choose the call, run it, read the newest answer.
            wait = WebDriverWait(driver, 20)
            wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#con-fn option[value='timeline']"))
            driver.execute_script(
                "const call = document.getElementById('con-fn');"
                "call.value = 'timeline'; call.dispatchEvent(new Event('change'));"
                "document.getElementById('con-run').click();")
            # The console's own answer (the page's own calls show there too, marked with where they came from).
            answer = wait.until(lambda d: d.execute_script(
                "return [...document.querySelectorAll('#con-out > li')].find(li => !li.querySelector('.from')"
                " && li.querySelector('.fn').textContent === 'timeline' && ['ok', 'err'].includes(li.className))"
                " || null;"))
            assert answer.get_attribute("class") == "ok", answer.text
            # The same call straight through the bridge, for the exact value.
            timeline = driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "window.webkit.messageHandlers.fw.postMessage({fn: 'timeline'}).then(done, e => done(String(e)));")
            assert abs(timeline["playhead"]["rel"] - 5) < 0.05, timeline
            shown = " ".join(answer.text.split())
            assert '"rel": 5' in shown, shown
            print("timeline from the console:", shown[:160])
        finally:
            # Closing the panel's window ends the program; then the driver.
            try:
                driver.close()
            finally:
                driver.service.stop()
    print("ok")


if __name__ == "__main__":
    main()
