"""Opening the file of a persistent key by walking its path one folder at a time through
listings kept from earlier walks.

The driver resolves a file key by listing every folder on its path, which in a folder of a few
hundred files costs milliseconds; a worker that opens thousands of measurements of the same
folders lists the same folders again and again. Here each folder's listing is kept (its
entries by name) with the folder's modification time before it was listed, and used again
while that time is the same and was already a second old when the folder was listed (a change
within the file system's time resolution would not show). A key this walk does not find, and
any key that names no file below a root folder, goes to the driver's resolution, so that the
failures are the driver's own.

The kept listings hold the driver's references of the folders' entries: close() gives them
back (vekorv.dask.close_trees does, with the tree).
"""
import os
import time

from ._catalog import _raw

QUIET_NS = 1_000_000_000


def _stat_time(path):
    try:
        return os.stat(path).st_mtime_ns
    except OSError:
        return None


def split_file_key(key):
    """(root path, names below it) of a key of a file below a root folder
    ('file ID "ROOT|A\\B\\NAME"'), as bytes; None for any other key."""
    raw = _raw(key)
    if not raw.startswith(b"file "):
        return None
    quote = raw.find(b'"')
    if quote < 0 or not raw.endswith(b'"') or len(raw) < quote + 2:
        return None
    body = raw[quote + 1:-1]
    root, bar, rest = body.partition(b"|")
    if not bar or not rest:
        return None
    names = tuple(rest.split(b"\\"))
    return (root, names) if all(names) else None


class Opener:
    """Opens the entries of file keys in one tree."""

    def __init__(self, tree):
        self.tree = tree
        self._roots = None
        # folder path (bytes) -> (its time, when listed, {name: child Entry}, {name: file Entry})
        self._listings = {}

    def _root(self, path):
        if self._roots is None:
            self._roots = {}
            for r in self.tree.roots:
                if r.is_dir and r.path:
                    self._roots.setdefault(_raw(r.path), r)
        return self._roots.get(path)

    def _listing(self, entry, path):
        now_time = _stat_time(path)
        kept = self._listings.get(path)
        if kept is not None and now_time is not None and kept[0] == now_time and \
                kept[1] - now_time >= QUIET_NS:
            return kept
        if kept is not None:
            self._free(kept)
        listed = time.time_ns()
        listing = (now_time, listed, {e._ref.name: e for e in entry.children()},
                   {e._ref.name: e for e in entry.files()})
        self._listings[path] = listing
        return listing

    def entry(self, key):
        """The Entry of a file key, as tree.resolve gives it."""
        parts = split_file_key(key)
        if parts is not None:
            root_path, names = parts
            entry = self._root(root_path)
            path = root_path
            for i, name in enumerate(names):
                if entry is None:
                    break
                listing = self._listing(entry, path)
                entry = (listing[3] if i == len(names) - 1 else listing[2]).get(name)
                path = os.path.join(path, name)
            if entry is not None:
                return entry
        return self.tree.resolve(key)

    def held(self):
        """The number of the driver's references the opener holds: the roots' and those of the
        kept listings."""
        return len(self._roots or ()) + sum(len(k[2]) + len(k[3])
                                            for k in self._listings.values())

    @staticmethod
    def _free(listing):
        for entries in listing[2:]:
            for e in entries.values():
                e._ref.free()

    def close(self):
        for listing in self._listings.values():
            self._free(listing)
        self._listings = {}
        for r in (self._roots or {}).values():
            r._ref.free()
        self._roots = None
