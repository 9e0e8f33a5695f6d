"""Persistent keys: made from an instance, resolved in this process and in another one."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import vekorv


def test_keys_resolve_to_the_same_instances(types_tree, types_m):
    ch = types_m.channels["real32"]
    entry = types_m.file
    for obj in (ch, types_m, entry, entry.parent):
        back = types_tree.resolve(obj.key())
        assert type(back) is type(obj)
        assert back == obj
    assert types_tree.resolve(ch.key()).values().tolist() == ch.values().tolist()
    assert types_tree.resolve(types_m.key()).title == "Every type"
    assert types_m.key().endswith(" 1")


@pytest.mark.parametrize("key", ["", "ZELChannel", 'ZELChannel 5 "/no/such/root|x.dat" 1',
                                 'zelchannel 5 "%ROOT%|types.dat" 1',
                                 'localcolumn 5 "%ROOT%|types.dat"'])
def test_keys_that_find_nothing(types_tree, fixtures, key):
    key = key.replace("%ROOT%", str(fixtures / "types"))
    with pytest.raises(vekorv.VekorvError) as e:
        types_tree.resolve(key)
    assert e.value.code == 16


CHILD = r"""
import json, sys
import vekorv
root, key = sys.argv[1], sys.argv[2]
with vekorv.open([root]) as tree:
    ch = tree.resolve(key)
    print(json.dumps({"id": ch.id, "name": ch.name, "measurement": ch.measurement.name,
                      "values": ch.values().tolist(), "key": ch.key()}))
"""


def _child_env():
    package = os.path.dirname(os.path.dirname(os.path.abspath(vekorv.__file__)))
    path = os.environ.get("PYTHONPATH")
    return dict(os.environ, PYTHONPATH=package + (os.pathsep + path if path else ""))


def test_a_key_resolves_in_another_process(fixtures):
    root = str(fixtures)
    with vekorv.open([root]) as tree:
        # Ids of this process run far ahead of those of a fresh one.
        for m in tree.measurements(errors="ignore"):
            for ch in m.channels:
                ch.length
        ch = tree.measurement(fixtures / "types" / "types.dat").channels["word32"]
        key, values, own_id = ch.key(), ch.values().tolist(), ch.id
    out = subprocess.run([sys.executable, "-c", CHILD, root, key], check=True,
                         capture_output=True, text=True, env=_child_env()).stdout
    got = json.loads(out)
    assert (got["name"], got["measurement"], got["values"]) == ("word32", "types", values)
    assert got["id"] != own_id
    # The key names the instance by its path, so the other process's key differs by the id only.
    assert got["key"].split(" ", 2)[2] == key.split(" ", 2)[2]
