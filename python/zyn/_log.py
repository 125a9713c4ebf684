"""The log of a run, brought to Python.

Each step's messages end with "NOTE: CARTREC ended with code N.". WARNING messages
become Python warnings (ZynWarning), NOTE messages go to the logger "zyn" at INFO,
ERROR messages at ERROR; a step that ended with code 1008 or above raises CartrecError.
The logger has a NullHandler of its own, so nothing is printed unless the program
configures logging (logging.basicConfig, or a handler on "zyn"); its level chooses what
is kept.
"""

from __future__ import annotations

import logging
import os
import re
import sys
import warnings
from collections.abc import Iterable, Sequence
from typing import Any

from ._zyn import end_codes

logger = logging.getLogger("zyn")
logger.addHandler(logging.NullHandler())

_LEVELS = (("ERROR: ", "ERROR"), ("WARNING: ", "WARNING"), ("NOTE: ", "NOTE"))
_END = re.compile(r"^NOTE: (\S+) ended with code (\d+)\.$")

# The first end code of a failed step.
FAILING_CODE: int = end_codes["END_DATA_MISFIT"]


class ZynWarning(UserWarning):
    """A WARNING message of a step."""


class CartrecError(Exception):
    """A step ended with code 1008 or above (or the program had errors).

    Attributes
    ----------
    code : int
        The worst end code of the run's steps (0 when no step ran).
    log : list of str
        Every line of the run's log.
    messages : list of str
        The ERROR messages, each a text of one or more lines.
    result : RunResult or None
        From ``zyn.run``: the data sets that the steps before the failing one wrote to
        memory libraries, with their end codes (a failed step keeps none of its own).
        None elsewhere, and after pickling.

    The text is the failing step's messages: its errors, warnings and the notes that
    say how to mend them.
    """

    def __init__(self, message: str, code: int, log: Iterable[str], messages: Iterable[str] = (),
                 result: Any = None) -> None:
        super().__init__(message)
        self.code = code
        self.log = list(log)
        self.messages = list(messages)
        self.result = result

    def __reduce__(self):
        return (CartrecError, (str(self), self.code, self.log, self.messages))


def caller_level() -> int:
    """The stacklevel of warnings.warn, called by the caller of this, that names the
    first frame outside the package: the user's call, however deep the package went."""
    package = os.path.dirname(os.path.abspath(__file__))
    frame, level = sys._getframe(1), 1
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == package:
        frame, level = frame.f_back, level + 1
    return level


def messages(lines: Sequence[str]) -> list[tuple[str | None, str]]:
    """(level, text) for every message: a head line with its indented continuations."""
    out: list[tuple[str | None, str]] = []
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


def report(log_text: str, codes: Sequence[int], program_errors: bool) -> tuple[list[str], CartrecError | None]:
    """Hands the log to warnings and logging; returns its lines and, for a failed run,
    the CartrecError to raise, its text the failing step's messages but its end note."""
    lines = log_text.splitlines()
    step: list[str] = []
    failing: list[str] | None = None
    errors: list[str] = []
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
        else:
            step.append(text)
    worst = max(codes, default=0)
    if worst < FAILING_CODE and not program_errors and codes:
        return lines, None
    if not codes:
        head = "the program has no step"
    elif worst >= FAILING_CODE:
        head = f"CARTREC ended with code {worst}"
    else:
        head = "the program has errors"
    detail = "\n".join(failing if failing is not None else errors)
    return lines, CartrecError(f"{head}:\n{detail}" if detail else head, worst, lines, errors)
