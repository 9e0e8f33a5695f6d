"""Opening file keys through kept folder listings gives what the driver's resolution gives: the
same instance for every key, the same failure for a key that names nothing, and a file that
appears or goes after a listing is seen as it is now."""
import os
import shutil

import pytest

import vekorv
from archive_support import make_archive
from vekorv._opener import Opener


@pytest.fixture
def archive(tmp_path):
    return make_archive(tmp_path / "archive", 12)


def _failure(call):
    try:
        call()
    except vekorv.VekorvError as e:
        return type(e), e.code, str(e)
    return None


def test_every_key_opens_the_instance_the_driver_resolves(archive):
    cat = vekorv.catalog([archive])
    keys = list(dict.fromkeys(cat.file_key))
    with vekorv.open([archive]) as tree:
        opener = Opener(tree)
        try:
            for key in keys + keys:  # the second round from the kept listings
                got, want = opener.entry(key), tree.resolve(key)
                assert (got._ref.id, got._ref.entity, got.path) == (
                    want._ref.id, want._ref.entity, want.path)
            assert opener.held() > 0
        finally:
            opener.close()
        assert opener.held() == 0


def test_keys_that_name_nothing_fail_as_the_driver_fails(archive):
    cat = vekorv.catalog([archive])
    key = cat[cat.path == os.path.join("2026-11-02", "run_0001.dat")].file_key.iloc[0]
    folder = archive / "2026-11-02"
    past = os.stat(folder).st_mtime_ns - 60 * 10**9  # old enough for its listing to be kept
    os.utime(folder, ns=(past, past))
    with vekorv.open([archive]) as tree:
        opener = Opener(tree)
        try:
            opener.entry(key)  # lists the folder of the late file below
            bad = [key.replace("run_", "gone_"), key.replace("2026-11-", "2025-11-"),
                   key.replace("|", "/"), 'file 1 "/nowhere|a.dat"', "not a key"]
            for k in bad:
                assert _failure(lambda: opener.entry(k)) == _failure(lambda: tree.resolve(k))
                assert _failure(lambda: opener.entry(k)) is not None
            # A file added to a folder already listed, and one removed from it.
            shutil.copy2(folder / "run_0001.dat", folder / "late.dat")
            t = past + 10 * 10**9
            os.utime(folder, ns=(t, t))
            late = key.rsplit("|", 1)[0] + '|2026-11-02\\late.dat"'
            assert opener.entry(late)._ref.id == tree.resolve(late)._ref.id
            os.remove(folder / "late.dat")
            os.utime(folder, ns=(t + 10**9, t + 10**9))
            assert _failure(lambda: opener.entry(late)) == _failure(lambda: tree.resolve(late))
        finally:
            opener.close()
