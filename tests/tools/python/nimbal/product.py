"""What the build says about the product, read from the header that the programs are built with."""

import os
import re

from nimbal.paths import ROOT

VERSION_HEADER = os.path.join(ROOT, "src", "controlService", "ProductVersion.h")


def _version():
    with open(VERSION_HEADER, encoding="ascii") as header:
        match = re.search(r'^#define NIMBAL_VERSION "([^"]+)"$', header.read(), re.MULTILINE)
    if match is None:
        raise RuntimeError(VERSION_HEADER + " defines no NIMBAL_VERSION")
    return match.group(1)


# The version this build's service checks in with and stores.
VERSION = _version()
