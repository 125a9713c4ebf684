"""Keyword checks of the public functions: an unknown keyword raises Python's own
TypeError, naming the keyword and the nearest one the function takes."""

from __future__ import annotations

import difflib
import functools
import inspect
from collections.abc import Callable, Mapping
from typing import Any, TypeVar

F = TypeVar("F", bound=Callable[..., Any])


def checked_keywords(refused: Mapping[str, str] | None = None) -> Callable[[F], F]:
    """Wraps a function so that an unknown keyword names the nearest known one;
    `refused` maps keywords the function does not take on purpose to the reason."""

    def wrap(fn: F) -> F:
        known = [name for name, p in inspect.signature(fn).parameters.items()
                 if p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY)]
        allowed = frozenset(known)

        @functools.wraps(fn)
        def checked(*args, **kwargs):
            if not allowed.issuperset(kwargs):
                for name in kwargs:
                    if name not in allowed:
                        raise TypeError(_unknown(fn.__name__, name, known, refused or {}))
            return fn(*args, **kwargs)

        return checked  # type: ignore[return-value]

    return wrap


def _unknown(function: str, name: str, known: list[str], refused: Mapping[str, str]) -> str:
    text = f"{function}() got an unexpected keyword argument {name!r}"
    if name in refused:
        return f"{text}: {refused[name]}"
    near = difflib.get_close_matches(name, known, n=1, cutoff=0.6)
    if not near:
        near = difflib.get_close_matches(name.lower(), known, n=1, cutoff=0.6)
    return f"{text}; did you mean {near[0]!r}?" if near else text
