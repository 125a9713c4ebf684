"""The public API as a user meets it: the version, keyword-only options with their real
signatures and documentation, and a typo that names the keyword meant."""

import inspect
import pathlib
import subprocess

import pandas as pd
import pytest

import zyn
import zyn.dask
from conftest import _zyn_program

# (function, its data arguments)
PUBLIC = [(zyn.score, 2), (zyn.recommend, 2), (zyn.run, 1), (zyn.dask.score, 2), (zyn.dask.recommend, 2),
          (zyn.Rules.score, 2), (zyn.Rules.recommend, 2), (zyn.Rules.recommend_basket, 2)]


def test_version_is_the_command_lines():
    shown = subprocess.run([str(_zyn_program()), "--version"], capture_output=True, text=True, check=True).stdout
    assert shown.split() == ["zyn", zyn.__version__]


@pytest.mark.parametrize("fn,data", PUBLIC, ids=lambda v: getattr(v, "__qualname__", str(v)))
def test_options_are_keyword_only_typed_and_documented(fn, data):
    params = list(inspect.signature(fn).parameters.values())
    assert all(p.kind == p.POSITIONAL_OR_KEYWORD for p in params[:data])
    assert all(p.kind == p.KEYWORD_ONLY for p in params[data:]), "no **options, nothing positional"
    assert all(p.annotation is not p.empty for p in params if p.name != "self")
    assert inspect.signature(fn).return_annotation is not inspect.Signature.empty
    for section in ("Parameters\n", "Returns\n", "Raises\n"):
        assert section in fn.__doc__
    assert (pathlib.Path(zyn.__file__).parent / "py.typed").exists()


@pytest.mark.parametrize("call,text", [
    (lambda t, r: zyn.score(t, r, id="c", item="item", no_rsh=True), "'no_rsh'; did you mean 'no_rhs'?"),
    (lambda t, r: zyn.recommend(t, r, id="c", item="item", Top=3), "'Top'; did you mean 'top'?"),
    (lambda t, r: zyn.run("", libaries={}), "'libaries'; did you mean 'libraries'?"),
    (lambda t, r: zyn.score(t, r, id="c", item="item", zzz=1), "'zzz'$"),
])
def test_a_typo_names_the_nearest_keyword(call, text):
    trans = pd.DataFrame({"c": [1], "item": ["a"]})
    with pytest.raises(TypeError, match=r"got an unexpected keyword argument " + text):
        call(trans, trans)
