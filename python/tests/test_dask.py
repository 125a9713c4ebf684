"""zyn.dask: the same rows as one process with 1, 3 and 7 partitions, grouped or
shuffled, on the threaded scheduler and on a LocalCluster of worker processes; the
rules in the graph once; a failing partition fails the computation."""

import pandas as pd
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")

import zyn
import zyn.dask


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as c:
        yield c


def rows(df):
    return sorted(map(tuple, df.astype(str).values.tolist()))


def by_customer(trans, n):
    """Partitions that hold whole customers: the customer as a sorted index."""
    return dd.from_pandas(trans.set_index("cust"), npartitions=n, sort=True)


@pytest.mark.parametrize("n", [1, 3, 7])
def test_threaded_equals_one_process(retail, n):
    trans, rules = retail["trans"], retail["assoc"]
    want = zyn.score(trans, rules, id="cust", item="product", no_rhs=True)
    shuffled = dd.from_pandas(trans, npartitions=n, sort=False)
    got = zyn.dask.score(shuffled, rules, id="cust", item="product", no_rhs=True).compute(scheduler="threads")
    assert rows(got) == rows(want)
    grouped = zyn.dask.score(by_customer(trans, n), rules, id="cust", item="product", no_rhs=True)
    pd.testing.assert_frame_equal(grouped.compute(scheduler="threads").reset_index(drop=True), want)


def test_the_rules_are_one_key_of_the_graph(retail):
    rules = retail["assoc"]
    result = zyn.dask.score(by_customer(retail["trans"], 7), rules, id="cust", item="product")
    graph = dict(result.__dask_graph__())
    assert sum(1 for v in graph.values() if v is rules) == 1


def test_local_cluster_equals_one_process(retail, client):
    trans = retail["trans"]
    seq = dict(id="cust", item="product", time="day", window=90, no_rhs=True)
    want = zyn.score(trans, retail["seqrules"], include_all=True, **seq)
    got = zyn.dask.score(dd.from_pandas(trans, npartitions=3, sort=False), retail["seqrules"],
                         include_all=True, **seq).compute()
    assert rows(got) == rows(want)
    want = zyn.recommend(trans, retail["assoc"], id="cust", item="product", top=3)
    got = zyn.dask.recommend(by_customer(trans, 3), retail["assoc"], id="cust", item="product", top=3).compute()
    pd.testing.assert_frame_equal(got.reset_index(drop=True), want)


@pytest.mark.parametrize("rows,message", [
    (lambda t: t.sample(frac=1, random_state=1), "not adjacent"),   # mixed inside a partition
    (lambda t: t, "split between two partitions"),                   # cut inside a customer
])
def test_a_failing_partition_fails_the_computation(retail, client, rows, message):
    """Input promised grouped that is not: the worker's ValueError comes out of
    compute(), on both schedulers, and nothing else."""
    trans = rows(retail["trans"])
    assert trans["cust"].iloc[len(trans) // 2 - 1] == trans["cust"].iloc[len(trans) // 2] or message != "split between two partitions"
    ddf = dd.from_pandas(trans, npartitions=2, sort=False)
    result = zyn.dask.score(ddf, retail["assoc"], id="cust", item="product", grouped=True)
    with pytest.raises(ValueError, match=message):
        result.compute()
    with pytest.raises(ValueError, match=message), dask.config.set(scheduler="threads"):
        result.compute()


@pytest.mark.parametrize("grouped", [False, True])
def test_a_categorical_id_with_unobserved_categories(retail, client, grouped):
    """Categories no row has are no customers (they made every partition look split);
    a row with a missing ID is left out, as zyn.score leaves it out."""
    trans = retail["trans"].assign(cust=pd.Categorical(retail["trans"]["cust"],
                                                       categories=["never", *sorted(set(retail["trans"]["cust"]))]))
    trans.loc[3, "cust"] = None
    want = zyn.score(trans, retail["assoc"], id="cust", item="product", include_all=True)
    ddf = dd.from_pandas(trans, npartitions=3, sort=False)
    if grouped:
        ddf = dd.from_pandas(trans, npartitions=1, sort=False)
    got = zyn.dask.score(ddf, retail["assoc"], id="cust", item="product", include_all=True, grouped=grouped).compute()
    assert got["RULEID"].dtype == "Int64" and len(got) == len(want)
    assert rows(got) == rows(want)


def test_bad_options_are_refused_when_the_graph_is_made(retail):
    ddf = dd.from_pandas(retail["trans"].rename(columns={"cust": "RuleID"}), npartitions=2)
    with pytest.raises(ValueError, match="has the name of the RULEID variable"):
        zyn.dask.score(ddf, retail["assoc"], id="RuleID", item="product")
    with pytest.raises(ValueError, match="top: a whole number of at least 1"):
        zyn.dask.recommend(ddf, retail["assoc"], id="RuleID", item="product", top=0)
    with pytest.raises(TypeError, match="'grouppd'; did you mean 'grouped'"):
        zyn.dask.score(ddf, retail["assoc"], id="RuleID", item="product", grouppd=True)


def test_a_loaded_rule_set_is_built_once_per_worker_process(retail, client):
    trans, rules = retail["trans"], retail["assoc"]
    loaded = zyn.Rules(rules)
    want = zyn.score(trans, rules, id="cust", item="product", no_rhs=True)
    client.run(lambda: zyn._ruleset._by_content.clear())
    before = client.run(lambda: zyn._ruleset.index_builds())
    got = zyn.dask.score(by_customer(trans, 7), loaded, id="cust", item="product", no_rhs=True).compute()
    pd.testing.assert_frame_equal(got.reset_index(drop=True), want)
    built = {w: n - before[w] for w, n in client.run(lambda: zyn._ruleset.index_builds()).items()}
    # the plain set and the NO_RHS variant, once in each worker that scored
    assert set(built.values()) <= {0, 2} and sum(built.values()) >= 2
    recs = zyn.dask.recommend(by_customer(trans, 3), loaded, id="cust", item="product", top=2).compute()
    pd.testing.assert_frame_equal(recs.reset_index(drop=True),
                                  zyn.recommend(trans, rules, id="cust", item="product", top=2))
