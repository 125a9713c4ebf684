"""zyn.run: programs with DataFrames as data sets, against the command line on the same
files; the log mapping; memory and folder libraries side by side."""

import logging
import pickle
import subprocess
import sys
import warnings

import pandas as pd
import pytest

import zyn
from conftest import RETAIL, as_text


@pytest.mark.parametrize("program,member", [
    ("basket.zyn", "recs"), ("category.zyn", "catrecs"), ("sequence.zyn", "nextbuy")])
def test_examples_equal_the_command_line(retail, cli, program, member):
    text = (RETAIL / program).read_text()
    got = zyn.run(text, libraries=dict(retail))[member]
    want = cli(text, member)
    pd.testing.assert_frame_equal(as_text(got), want)


def test_notes_go_to_logging_and_warnings_to_python(retail, caplog):
    program = """proc cartrec data=trans out=none minsz=1000 maxsz=2000;
                   id cust; target product; rules data=assoc; run;"""
    with caplog.at_level(logging.INFO, logger="zyn"), pytest.warns(zyn.ZynWarning) as got:
        result = zyn.run(program, libraries={"trans": retail["trans"], "assoc": retail["assoc"]})
    assert result.codes == [4]
    assert any("ended with code 4" in r.getMessage() for r in caplog.records)
    assert got[0].message.args[0].startswith("WARNING: ")


@pytest.mark.parametrize("program,code,names", [
    # rules in no known layout: the text keeps the note that says how to mend it
    ("proc cartrec data=trans out=o; id cust; target product; rules data=trans; run;",
     1012, ["RULES data set format is not recognized", "NOTE: What each RULES layout needs",
            "zyn rules import --help"]),
    # a variable that is not there: the message names it
    ("proc cartrec data=trans out=o; id nosuch; target product; rules data=assoc; run;",
     3000, ["NOSUCH"]),
    # a data set that is not there
    ("proc cartrec data=absent out=o; id cust; target product; rules data=assoc; run;",
     3000, ["ABSENT"]),
    # an ID variable named RULEID, refused as zyn.score refuses it
    ("proc cartrec data=renamed out=o; id ruleid; target product; rules data=assoc; run;",
     3000, ["has the name of the RULEID variable"]),
])
def test_failed_steps_raise_with_code_and_log(retail, program, code, names):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", zyn.ZynWarning)
        with pytest.raises(zyn.CartrecError) as err:
            zyn.run(program, libraries={"trans": retail["trans"], "assoc": retail["assoc"],
                                        "renamed": retail["trans"].rename(columns={"cust": "RuleId"})})
    assert err.value.code == code
    for name in names:
        assert name.upper() in str(err.value).upper()
    assert not any("ended with code" in line for line in str(err.value).splitlines()[1:])
    assert any(f"ended with code {code}" in line for line in err.value.log)


def test_a_failed_step_keeps_what_earlier_steps_wrote(retail):
    program = """proc cartrec data=trans out=recs no_rhs; id cust; target product; rules data=assoc; run;
                 proc cartrec data=trans out=mine.more; id cust; target product; rules data=absent; run;"""
    libraries = {"trans": retail["trans"], "assoc": retail["assoc"], "mine": {}}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", zyn.ZynWarning)
        with pytest.raises(zyn.CartrecError) as err:
            zyn.run(program, libraries=libraries)
        want = zyn.run(program.split("run;")[0] + "run;", libraries=libraries)
    result = err.value.result
    assert result.codes == [0, 3000] and list(result) == ["recs"]
    pd.testing.assert_frame_equal(result["recs"], want["recs"])


def test_result_keys_are_the_names_the_program_gives(retail):
    program = """proc cartrec data=trans out=Recs; id cust; target product; rules data=assoc; run;
                 proc cartrec data=trans out=mine.More; id cust; target product; rules data=assoc; run;"""
    result = zyn.run(program, libraries={"trans": retail["trans"], "assoc": retail["assoc"], "mine": {}})
    assert sorted(result) == ["mine.more", "recs"]
    for name in ("recs", "RECS", "work.recs", "WORK.Recs"):
        assert result[name] is result["recs"]
    assert result["MINE.MORE"] is result["mine.more"] and "more" not in result
    assert pickle.loads(pickle.dumps(result))["recs"].equals(result["recs"])


def test_errors_are_not_printed_unless_logging_is_configured(retail):
    """The CartrecError is the report; the log records go to logging's handlers only."""
    script = ("import warnings, pandas as pd, zyn\n"
              "warnings.simplefilter('ignore')\n"
              "t = pd.DataFrame({'c': [1], 'i': ['a']})\n"
              "try:\n"
              "    zyn.run('proc cartrec data=t out=o; id nosuch; target i; rules data=t; run;', libraries={'t': t})\n"
              "except zyn.CartrecError as e:\n"
              "    print(e.code)\n")
    quiet = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert quiet.stdout == "3000\n" and quiet.stderr == ""
    logged = subprocess.run([sys.executable, "-c", "import logging; logging.basicConfig()\n" + script],
                            capture_output=True, text=True, check=True)
    assert "ERROR:zyn:" in logged.stderr


def test_folder_and_memory_libraries_together(retail, tmp_path):
    """Rules from a folder library, transactions and OUT= in memory; a failed step
    leaves nothing behind and the next call runs as if it had been the first."""
    for f in ("assoc.csv", "assoc.schema.json"):
        (tmp_path / f).write_bytes((RETAIL / f).read_bytes())
    program = """proc cartrec data=trans out=recs no_rhs; id cust day; target product;
                 rules data=mine.assoc; run;"""
    with pytest.raises(zyn.CartrecError):
        zyn.run(program.replace("mine.assoc", "mine.absent"),
                libraries={"trans": retail["trans"], "mine": tmp_path})
    got = zyn.run(program, libraries={"trans": retail["trans"], "mine": tmp_path})["recs"]
    want = zyn.run(program.replace("mine.assoc", "assoc"), libraries=dict(retail))["RECS"]
    pd.testing.assert_frame_equal(got, want)
    assert len(got) > 0 and sorted(p.name for p in tmp_path.iterdir()) == ["assoc.csv", "assoc.schema.json"]


def test_whole_numbers_beyond_2_53_are_refused_not_rounded():
    # two customers a double cannot tell apart: rounded, they became one basket
    trans = pd.DataFrame({"cust": [2 ** 53 + 1, 2 ** 53], "item": ["a", "b"]})
    rules = pd.DataFrame({"RULEID": [1], "LHS": [1], "RHS": [1], "COUNT": [1], "CONF": [50.0], "LIFT": [1.0],
                          "SUPPORT": [1.0], "ITEM1": ["a"], "ITEM2": ["b"]})
    program = "proc cartrec data=t out=o; id cust; target item; rules data=r; run;"
    with pytest.raises(ValueError, match="'cust' holds whole numbers beyond 2\\*\\*53"):
        zyn.run(program, libraries={"t": trans, "r": rules})
    got = zyn.run(program, libraries={"t": trans.astype({"cust": str}), "r": rules})["o"]
    assert len(got) == 0


@pytest.mark.parametrize("settings,message", [
    # a misspelt name is not set for nothing: the host names the one meant
    ({"partbyte": 4096}, "setting PARTBYTE is not known; did you mean PARTBYTES?"),
    ({"PARTBYTES": 0}, "setting PARTBYTES must be a whole number of bytes from 1 to 2^40, not '0'"),
    ({"lockwait": "soon"}, "setting LOCKWAIT must be a number of seconds from 0 to 86400, not 'soon'"),
])
def test_settings_the_host_refuses_raise_value_error(retail, settings, message):
    program = "proc cartrec data=trans out=o; id cust; target product; rules data=assoc; run;"
    with pytest.raises(ValueError) as err:
        zyn.run(program, libraries=dict(retail), settings=settings)
    assert str(err.value) == message
    # a good setting beside them still runs
    assert len(zyn.run(program, libraries=dict(retail), settings={"PARTBYTES": 4096})["o"]) > 0
