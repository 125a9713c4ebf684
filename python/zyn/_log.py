"""The log of a run, brought to Python.

Each step's messages end with "NOTE: CARTREC ended with code N.". WARNING messages
become Python warnings (ZynWarning), NOTE messages go to the logger "zyn" at INFO,
ERROR messages at ERROR; a step that ended with code 1008 or above raises CartrecError.
"""

import logging
import os
import re
import sys
import warnings

logger = logging.getLogger("zyn")

_LEVELS = (("ERROR: ", "ERROR"), ("WARNING: ", "WARNING"), ("NOTE: ", "NOTE"))
_END = re.compile(r"^NOTE: (\S+) ended with code (\d+)\.$")

FAILING_CODE = 1008


class ZynWarning(UserWarning):
    """A WARNING message of a step."""


class CartrecError(Exception):
    """A step ended with code 1008 or above (or the program had errors).

    `code` is the worst end code, `log` all lines of the run's log, `messages` the
    ERROR messages (each a text of one or more lines)."""

    def __init__(self, message, code, log, messages=()):
        super().__init__(message)
        self.code = code
        self.log = list(log)
        self.messages = list(messages)

    def __reduce__(self):
        return (CartrecError, (str(self), self.code, self.log, self.messages))


def caller_level():
    """The stacklevel of warnings.warn, called by the caller of this, that names the
    first frame outside the package: the user's call, however deep the package went."""
    package = os.path.dirname(os.path.abspath(__file__))
    frame, level = sys._getframe(1), 1
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == package:
        frame, level = frame.f_back, level + 1
    return level


def messages(lines):
    """(level, text) for every message: a head line with its indented continuations."""
    out = []
    for line in lines:
        if line.startswith(" ") and out:
            level, text = out[-1]
            out[-1] = (level, text + "\n" + line)
            continue
        level = None
        for prefix, name in _LEVELS:
            if line.startswith(prefix):
                level = name
        out.append((level, line))
    return out


def report(log_text, codes, program_errors):
    """Hands the log to warnings and logging; raises CartrecError for a failed run,
    its text the failing step's messages other than notes."""
    lines = log_text.splitlines()
    step, failing, errors = [], None, []
    for level, text in messages(lines):
        if level == "WARNING":
            warnings.warn(text, ZynWarning, stacklevel=caller_level())
        elif level == "ERROR":
            errors.append(text)
            logger.error(text)
        else:
            logger.info(text)
        end = _END.match(text)
        if end:
            if int(end.group(2)) >= FAILING_CODE and failing is None:
                failing = step
            step = []
        elif level != "NOTE":
            step.append(text)
    worst = max(codes, default=0)
    if worst >= FAILING_CODE or program_errors or not codes:
        if not codes:
            head = "the program has no step"
        elif worst >= FAILING_CODE:
            head = f"CARTREC ended with code {worst}"
        else:
            head = "the program has errors"
        detail = "\n".join(failing if failing is not None else errors)
        raise CartrecError(f"{head}:\n{detail}" if detail else head, worst, lines, errors)
    return lines
