"""The service "Nimbal" in a Wine prefix, driven by the service program's own switches. For the
tests (NIMBAL_SERVICE_EXIT names tests/tools/serviceexit's program), every stop checks that the
service's process ended with exit code 0, and the removal that no crash of the service, its daemon
or the browser's host was recorded since the install."""

import os
import re
import subprocess
from contextlib import contextmanager

from nimbal.crash_records import CrashRecords

# Install, start and stop each wait for the service to settle; Wine takes a few seconds at most.
SWITCH_WITHIN_S = 120
# After the stop, the service's process ends at once; the bound is for a loaded machine.
EXIT_WATCH_VARIABLE = "NIMBAL_SERVICE_EXIT"
ENDED_WITHIN_S = 30

STARTED = re.compile(r"Starting Nimbal\.*\nNimbal is started\.\n")
INSTALLED = re.compile(r"Nimbal is installed\.\n(.*\n)*Nimbal is started\.\n")
STOPPED = re.compile(r"Stopping Nimbal\.*\nNimbal is stopped\.\n")
REMOVED = re.compile(r"(.*\n)*Nimbal is removed\.\n")


class WineService:
    def __init__(self, service_exe, wine_prefix):
        self._exe = service_exe
        self._prefix = wine_prefix
        self._env = dict(os.environ, WINEPREFIX=wine_prefix, WINEDEBUG="-all")
        self._exit_watch = os.environ.get(EXIT_WATCH_VARIABLE)
        self._crashes = None

    def run(self, switch):
        """The console text of `NimbalService.exe switch`, with line ends as LF."""
        done = subprocess.run(["wine", self._exe, switch], env=self._env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=SWITCH_WITHIN_S)
        text = done.stdout.decode("latin-1").replace("\r\n", "\n")
        if done.returncode != 0:
            raise AssertionError(f"NimbalService.exe {switch} ended with code {done.returncode}:\n{text}")
        return text

    def install(self):
        """Installs the service, which also starts it."""
        self._crashes = CrashRecords(self._prefix)
        self._expect("-install", INSTALLED)

    def start(self):
        self._expect("-start", STARTED)

    def stop(self):
        with self._ends_cleanly():
            self._expect("-stop", STOPPED)

    def remove(self):
        with self._ends_cleanly():
            self._expect("-remove", REMOVED)
        if self._crashes is not None:
            self._crashes.expect_none_of(self._exe)

    @contextmanager
    def _ends_cleanly(self):
        """The service's process, if one runs, opened before the stop and its exit code read after."""
        if not self._exit_watch:
            yield
            return
        bound_ms = (SWITCH_WITHIN_S + ENDED_WITHIN_S) * 1000
        watch = subprocess.Popen(["wine", self._exit_watch, str(bound_ms)], env=self._env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            first = watch.stdout.readline().strip()
            if first != "not running" and not first.startswith("watching "):
                raise AssertionError(f"the service's process could not be opened: {first!r}")
            yield
            said = (first + "\n" + watch.communicate(timeout=SWITCH_WITHIN_S + ENDED_WITHIN_S + 30)[0]).split()
        finally:
            if watch.poll() is None:
                watch.kill()
                watch.wait()
        if said[0] == "watching" and said[2:] != ["ended", said[1], "0"]:
            raise AssertionError(f"the service's process {said[1]} did not end with exit code 0: {' '.join(said[2:])}")

    def remove_quietly(self):
        """Cleanup on every way out: removes the service whatever state it is in, if it is there."""
        try:
            self.run("-remove")
        except (AssertionError, subprocess.TimeoutExpired):
            pass

    def _expect(self, switch, pattern):
        text = self.run(switch)
        if not pattern.fullmatch(text):
            raise AssertionError(f"NimbalService.exe {switch} printed:\n{text}")
