"""The Linux processes that Wine runs a Windows program of a prefix in."""

import os
import signal

from nimbal.polling import wait_for


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def wine_pids(program_name, prefix):
    """The processes of the prefix that run the program without arguments, as the control manager
    starts a service; not the `wine program -switch` runs beside it."""
    wanted = program_name.lower().encode()
    prefix = os.path.realpath(prefix)
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        # Wine pads the program's name with blanks.
        arguments = [a.rstrip(b" ") for a in _read(f"/proc/{entry}/cmdline").lower().split(b"\0") if a.strip()]
        if len(arguments) != 1 or os.path.basename(arguments[0].replace(b"\\", b"/")) != wanted:
            continue
        for variable in _read(f"/proc/{entry}/environ").split(b"\0"):
            if variable.startswith(b"WINEPREFIX=") and \
                    os.path.realpath(os.fsdecode(variable[len(b"WINEPREFIX="):])) == prefix:
                pids.append(int(entry))
                break
    return pids


def kill_hard(pid):
    """SIGKILL, and wait until the process is gone."""
    os.kill(pid, signal.SIGKILL)
    wait_for(lambda: not os.path.exists(f"/proc/{pid}"), f"process {pid} gone after SIGKILL")
