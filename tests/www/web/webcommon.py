"""What the gateway's web tests share: the built programs and a standard installation."""

import os

import kelharness

FERROGATE = os.environ.get("KEL_FERROGATE", "")
ESCPAGE = os.environ.get("KEL_ESCPAGE", "")

# A no-html frame of its own, so a reply shows that this kelwww.ini (beside the program) was read.
INI = "[no html]\nBegin={\nEnd=}\n[security]\nMaxBodySize=4096\n[configuration]\nCodepage=1208\n"

TEMPLATES = {"t/searchcrit.html": "<html><body>\n<!-- Hux# Marker -->\n</body></html>\n"}


def install(ini=INI):
    return kelharness.Installation(FERROGATE, ini=ini, programs=[ESCPAGE], templates=TEMPLATES)


def header(headers, name):
    for n, v in headers:
        if n.lower() == name.lower():
            return v
    return None


def start_browser(cls, base):
    """Sets the test class cls up as base does, then starts Chromium for it; when Chromium cannot
    start, base's set-up is undone again."""
    base.setUpClass.__func__(cls)
    try:
        cls.browser = kelharness.Chromium()
    except Exception:
        base.tearDownClass.__func__(cls)
        raise


def stop_browser(cls, base):
    """Undoes start_browser."""
    cls.browser.close()
    base.tearDownClass.__func__(cls)
