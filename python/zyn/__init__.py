"""zyn: scoring transaction baskets against association and sequence rules, from pandas.

    zyn.score(transactions, rules, id=..., item=...)       the OUT= rows as a DataFrame
    zyn.recommend(transactions, rules, id=..., item=...)   items to recommend per customer
    zyn.run(program, libraries=..., settings=...)          a program in the statement language
    zyn.dask.score / zyn.dask.recommend                    the same on a dask.dataframe
    zyn.Rules(rules)                                       rules loaded once: .score,
                                                           .recommend, .recommend_basket

Every step's WARNING messages become ZynWarning warnings, NOTE and ERROR messages go to
the logger "zyn" (printed only where logging is configured), and a step that ends with
code 1008 or above raises CartrecError. Ctrl-C stops a running step at once; it commits
nothing. zyn.__version__ is the version of the host, as `zyn --version` gives it.
Scoring releases the GIL. zyn.score and zyn.recommend run a step each, one at a time in
a process (THREADS=1); a zyn.Rules reads and indexes its rules once and scores on every
core, from any number of Python threads at once.
"""

from ._log import CartrecError, ZynWarning
from ._zyn import __version__
from ._run import RunResult, run
from ._ruleset import Rules
from ._score import recommend, score

__all__ = ["CartrecError", "ZynWarning", "Rules", "RunResult", "__version__", "recommend", "run", "score"]
