"""The crash records of a test prefix: the prefix's AeDebug debugger (tests/tools/crashrecorder,
put in place by scripts/wine-prefix.sh start when NIMBAL_CRASH_RECORDER names it) adds a line
"PID IMAGE" to C:\\crash-records.txt for each program of the prefix that crashed. A crash of the
service is reported to the control manager's process, not to the test, so the tests read it here."""

import ntpath
import os

RECORDER_VARIABLE = "NIMBAL_CRASH_RECORDER"
# As tests/support/CrashRecords.h names it, under the prefix's drive C.
RECORDS_NAME = "crash-records.txt"
# Beside the service: its VPN daemon and the browser's host.
ALSO_WATCHED = ("openvelorn.exe", "nimbalmsghost.exe")


class CrashRecords:
    """The records that come after the moment this was made."""

    def __init__(self, prefix):
        self.path = os.path.join(prefix, "drive_c", RECORDS_NAME)
        self.recorded = bool(os.environ.get(RECORDER_VARIABLE))
        self.mark = self._size()

    def _size(self):
        try:
            return os.path.getsize(self.path)
        except FileNotFoundError:
            return 0

    def since_mark(self):
        """(pid, image) of each crash recorded since the mark."""
        try:
            with open(self.path, "rb") as f:
                f.seek(self.mark)
                text = f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return []
        records = []
        # A line still being written has no line end yet.
        for line in text.split("\n")[:-1]:
            pid, _, image = line.rstrip("\r").partition(" ")
            records.append((pid, image))
        return records

    def expect_none_of(self, service_exe):
        """Fails when a crash of `service_exe`'s program, the daemon or the host was recorded."""
        if not self.recorded:
            return
        watched = {ntpath.basename(service_exe).lower(), *ALSO_WATCHED}
        crashes = [f"{pid} {image}" for pid, image in self.since_mark()
                   if ntpath.basename(image).lower() in watched]
        if crashes:
            raise AssertionError("crashes recorded in the prefix: " + "; ".join(crashes))
