#!/usr/bin/env python3
"""The browser watching a real VPN come and go: the main job's environment (the service with the
launcher beside it, the mock API, a real OpenVPN peer) in a Wine prefix of the test's own; the
VPN is connected and disconnected through the service's HTTP control server while a real headless
Chromium asks NimbalMsgHost.exe, through NimbalCmdApi.dll and the pipe, for the state. While the
VPN is up, a web page on another loopback port tries to turn it off from the same browser.

    test_browser_vpn.py --build-dir DIR --prefix P --host EXE --library DLL
"""

import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # runs from the source tree, which stays clean

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "python"))

from nimbal.browser.hostile_page import HostilePage  # noqa: E402
from nimbal.browser.road import BrowserRoad, end_on_sigterm  # noqa: E402
from nimbal.main_job import MainJob  # noqa: E402
from nimbal.settings_folder import SettingsFolder  # noqa: E402

CONNECTED_WITHIN_S = 90
DISCONNECTED_WITHIN_S = 60
# The page's two requests reach the control server within this.
PAGE_REQUESTS_WITHIN_S = 60
DISCONNECT_HANDLED = "LocalHttpServer: VPN disconnect from server requested"
# What the browser may see while the daemon comes up or goes down.
BETWEEN = {"CONNECTING", "DISCONNECTED"}


def expect(road, question, wanted):
    reply = road.ask(question)
    print(f"  {question} -> {reply}", flush=True)
    if reply != wanted:
        raise AssertionError(f"{question}: the browser got {reply!r}, not {wanted!r}")


def expect_eventually(road, wanted, start, within):
    seen = road.wait_for("getVpnState", wanted, within)
    print(f"  getVpnState -> {' then '.join(seen)}", flush=True)
    if not set(seen[:-1]) <= {start} | BETWEEN:
        raise AssertionError(f"getVpnState: replies seen {seen}")


def scenario(road, job):
    print("service installed, VPN not wanted", flush=True)
    expect(road, "isInstalled", "installed")
    expect(road, "isRunning", "running")
    expect(road, "getVpnState", "NOTCONNECTED")

    print("connect through the control server", flush=True)
    job.connect()
    expect_eventually(road, "CONNECTED", "NOTCONNECTED", CONNECTED_WITHIN_S)
    expect(road, "isRunning", "running")

    print("a web page on another loopback port posts vpn/disconnect", flush=True)
    web_page_cannot_disconnect(road, job)
    expect(road, "getVpnState", "CONNECTED")

    print("disconnect through the control server", flush=True)
    reply = job.control.post("/vpn/disconnect")
    if (reply.status, reply.reason, reply.text()) != (200, "OK", "Disconnecting"):
        raise AssertionError(f"vpn/disconnect answered {reply}")
    expect_eventually(road, "NOTCONNECTED", "CONNECTED", DISCONNECTED_WITHIN_S)


def web_page_cannot_disconnect(road, job):
    """The page's fetch and form post each reach the control server and are refused there."""
    log = SettingsFolder(job.prefix)
    mark = log.log_mark()
    with HostilePage(job.control.port) as page:
        road.open_page(page.url)
        refused = f" with origin {page.origin}"
        deadline = time.monotonic() + PAGE_REQUESTS_WITHIN_S
        while True:
            since = log.log_since(mark)
            if since.count(refused) >= 2 or DISCONNECT_HANDLED in since or time.monotonic() > deadline:
                break
            time.sleep(0.5)
    print(f"  refused requests from {page.origin}: {since.count(refused)}", flush=True)
    if DISCONNECT_HANDLED in since:
        raise AssertionError(f"the page at {page.url} had the service disconnect the VPN")
    if since.count(refused) < 2:
        raise AssertionError(f"the page's two requests were not seen refused within {PAGE_REQUESTS_WITHIN_S} s; "
                             f"the log since the page opened:\n{since[-4000:]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--host", required=True, help="NimbalMsgHost.exe")
    parser.add_argument("--library", required=True, help="NimbalCmdApi.dll")
    args = parser.parse_args()
    end_on_sigterm()

    job = MainJob(os.path.abspath(args.build_dir), os.path.abspath(args.prefix))
    try:
        job.set_up()
        job.install()
        with BrowserRoad(args.host, args.library, job.prefix) as road:
            try:
                scenario(road, job)
            except Exception as failure:  # a wrong reply, a time-out, a browser that went away
                print(f"FAILED: {failure}\n{road.diagnostics()}", file=sys.stderr)
                return 1
    finally:
        torn_down = job.tear_down()
    if not torn_down:
        print("FAILED: the tear-down failed", file=sys.stderr)
        return 1
    print("the browser saw the VPN connect and disconnect")
    return 0


if __name__ == "__main__":
    sys.exit(main())
