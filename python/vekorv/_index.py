"""The archive index: the catalogue kept in an SQLite file (the schema is index.sql beside this
module, the same text `vekorv index` builds into the program).

An update walks the roots' folders through the driver and reads again only the headers whose
file, or any of whose data files, changed in size or modification time since the last update
(for a measurement that could not be read: also its folder, where a missing data file may have
appeared); it adds new measurements and drops removed ones, all in one transaction, so that a
reader sees the index before or after it and an update that is killed leaves the one before.
"""
import collections
import datetime
import json
import os
import sqlite3
import time

from . import _catalog
from ._catalog import ROW

__all__ = ["update", "query", "schema", "Update"]

SCHEMA_VERSION = "1"
# A folder is trusted to hold the names it held when its time had not changed for this long
# before it was listed: a change within the file system's time resolution does not show.
QUIET_NS = 1_000_000_000


def schema():
    """The schema's text (index.sql)."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "index.sql"),
              encoding="utf-8") as f:
        return f.read()


class Update(collections.namedtuple("Update", "catalog read added dropped kept")):
    """What update did: the catalogue of the roots as the index now holds it, the number of
    headers it read, how many measurements are new, how many it dropped, and how many it kept
    without reading them."""

    __slots__ = ()


def _new_or_database(path):
    """Whether path is missing, empty, or begins as every SQLite database does."""
    try:
        with open(path, "rb") as f:
            head = f.read(16)
    except FileNotFoundError:
        return True
    except OSError:
        return True  # one that cannot be read fails in the connection
    return head == b"" or head == b"SQLite format 3\0"


def connect(index, write=False):
    """A connection to an index file; write makes the file and its schema when missing."""
    path = os.fspath(index)
    if not write and not os.path.exists(path):
        raise FileNotFoundError("%s: no such index" % os.fsdecode(path))
    # An update writes its schema only into a new or empty file or an index already: another
    # file, or another program's database, is left as it is.
    if write and not _new_or_database(path):
        raise ValueError("%s: not an index of vekorv (file is not a database)" %
                         os.fsdecode(path))
    db = sqlite3.connect(path, timeout=60, isolation_level=None)
    try:
        if write:  # before the journal mode is set
            tables = {name for (name,) in db.execute(
                "SELECT name FROM sqlite_master WHERE type = 'table'")}
            if tables and "vekorv_index" not in tables:
                db.close()
                raise ValueError("%s: not an index of vekorv (a database of other tables)" %
                                 os.fsdecode(path))
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("PRAGMA synchronous=NORMAL")
        if write:
            db.executescript(schema())
        version = db.execute("SELECT value FROM vekorv_index WHERE name = 'schema'").fetchone()
    except sqlite3.DatabaseError as e:
        db.close()
        raise ValueError("%s: not an index of vekorv (%s)" % (os.fsdecode(path), e)) from None
    if version is None or version[0] != SCHEMA_VERSION:
        db.close()
        raise ValueError("%s: an index of schema %s, this package reads schema %s" % (
            os.fsdecode(path), version[0] if version else "?", SCHEMA_VERSION))
    return db


def date_text(value):
    """A date as the index holds it: 'YYYY-MM-DD hh:mm:ss.ffffff'."""
    if value is None:
        return None
    return "%04d-%02d-%02d %02d:%02d:%02d.%06d" % (value.year, value.month, value.day,
                                                   value.hour, value.minute, value.second,
                                                   value.microsecond)


def _now_text():
    return date_text(datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None))


def _sort_key(names):
    """Orders files as the catalogue walks them: in a folder, files by name, then the
    subfolders by name, each subfolder's rows before the next one's."""
    return b"".join(b"\x02" + n + b"\x01" for n in names[:-1]) + b"\x01" + names[-1] \
        if names else b""


def _blob(key):
    return None if key is None else _catalog._raw(key)


def _options_text(options):
    return json.dumps({k: (list(v) if isinstance(v, (list, tuple)) else v)
                       for k, v in sorted(options.items())}, sort_keys=True)


def _stored(db, root):
    """{(folder, name): (id, header size, header time, folder time, error, {data file: (size,
    time)})} of the measurements the index holds for a root."""
    out = {}
    for mid, folder, name, size, modified, folder_modified, error in db.execute(
            "SELECT id, folder, name, header_size, header_modified, folder_modified, error "
            "FROM measurements WHERE root = ?", (root,)):
        out[(bytes(folder), bytes(name))] = [mid, size, modified, folder_modified, error, {}]
    by_id = {v[0]: v for v in out.values()}
    for mid, data, size, modified in db.execute(
            "SELECT c.measurement, c.data_file, c.data_size, c.data_modified FROM channels AS c "
            "JOIN measurements AS m ON m.id = c.measurement "
            "WHERE m.root = ? AND c.data_file IS NOT NULL", (root,)):
        by_id[mid][5][data] = (size, modified)
    return out


def _unchanged(stored, header, folder_time):
    """Whether a stored measurement's files are as they were when it was read."""
    _, size, modified, folder_modified, error, data = stored
    if _catalog._stat(header) != (size, modified):
        return False
    if error is not None and folder_time != folder_modified:
        return False
    return all(_catalog._stat(os.fsencode(f)) == s for f, s in data.items())


def _write(db, root, folder, name, names, rows, folder_time, now):
    """Inserts the measurement of catalogue rows and its channels; returns its id."""
    first = rows[0]
    c = {n: i for i, n in enumerate(ROW)}
    error = first[c["error"]]
    cur = db.execute(
        "INSERT INTO measurements (root, path, folder, name, sort_key, title, date, date_text, "
        "date_source, file_key, error, header_size, header_modified, folder_modified, updated) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (root, first[c["path"]], folder, name, _sort_key(names), first[c["title"]],
         date_text(first[c["date"]]), first[c["date_text"]], first[c["date_source"]],
         _blob(first[c["file_key"]]), error, first[c["header_size"]],
         first[c["header_modified"]], folder_time if error is not None else None, now))
    mid = cur.lastrowid
    db.executemany(
        "INSERT INTO channels (measurement, number, channel, unit, type, layout, length, "
        "minimum, maximum, key, data_file, data_size, data_modified) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        [(mid, r[c["number"]], r[c["channel"]], r[c["unit"]], r[c["type"]], r[c["layout"]],
          r[c["length"]], r[c["minimum"]], r[c["maximum"]], _blob(r[c["key"]]),
          r[c["data_file"]], r[c["data_size"]], r[c["data_modified"]])
         for r in rows if r[c["channel"]] is not None])
    return mid


def _drop(db, mid):
    db.execute("DELETE FROM channels WHERE measurement = ?", (mid,))
    db.execute("DELETE FROM measurements WHERE id = ?", (mid,))


# Headers read through one driver at most, whatever the open files would allow.
BATCH = 1000
_Walker = _catalog._Walker


def update(index, roots, novalue=None, file_wildcards=None, dir_wildcards=None,
           library_dir=None, progress=None, batch=BATCH):
    """Brings the index file (made when missing) up to date for the roots (as for
    vekorv.catalog) and returns an Update. Rows of other roots in the index stay as they are.
    progress, when given, is called with the path of each header just read. batch: the headers
    read through one driver before the next one is opened."""
    _catalog._check_roots(roots)
    options = {"novalue": novalue, "file_wildcards": file_wildcards,
               "dir_wildcards": dir_wildcards}
    db = connect(index, write=True)
    counts = collections.Counter()
    order = []
    try:
        with _catalog._native._lock:
            db.execute("BEGIN IMMEDIATE")
            try:
                now = _now_text()
                walker = _Walker((roots, novalue, file_wildcards, dir_wildcards, library_dir),
                                 batch)
                try:
                    for i in range(len(walker.roots)):
                        order.append(walker.roots[i][0])
                        _update_root(db, walker, i, options, now, counts, progress)
                finally:
                    walker.close()
                db.execute("COMMIT")
            except BaseException:
                db.execute("ROLLBACK")
                raise
        df = _frame(db, "WHERE m.root = ?", order, options)
    finally:
        db.close()
    return Update(df, counts["read"], counts["added"], counts["dropped"], counts["kept"])


def _update_root(db, w, index, options, now, counts, progress):
    root_path, kind, root, root_raw = w.roots[index]
    options_text = _options_text(options)
    known = db.execute("SELECT options FROM roots WHERE root = ?", (root_path,)).fetchone()
    if known is not None and known[0] != options_text:
        # Read with other options: every row of the root is read anew.
        for (mid,) in db.execute("SELECT id FROM measurements WHERE root = ?",
                                 (root_path,)).fetchall():
            _drop(db, mid)
    db.execute("INSERT INTO roots (root, options, updated) VALUES (?, ?, ?) "
               "ON CONFLICT (root) DO UPDATE SET options = excluded.options, "
               "updated = excluded.updated", (root_path, options_text, now))
    stored = _stored(db, root_path)
    seen = set()

    def visit(folder, names, header, ptr, file_key, folder_time):
        name = names[-1] if names else os.path.basename(root_raw)
        seen.add((folder, name))
        old = stored.get((folder, name))
        if old is not None and _unchanged(old, header, folder_time):
            counts["kept"] += 1
            return
        rows = w.made.file(root_path, root_raw, names, ptr, file_key)
        counts["read"] += 1
        w.count(rows)
        if old is not None:
            _drop(db, old[0])
        else:
            counts["added"] += 1
        _write(db, root_path, folder, name, names, rows, folder_time, now)
        if progress is not None:
            progress(os.path.join(root_path, rows[0][1]) if names else root_path)

    listed = []
    if kind == "rootfile":
        key = _catalog._key_text(b'rootfile %d "%s"' % (
            _catalog.c_int32(root.id).value, root_raw)) if root_raw else None
        parent = os.path.dirname(root_raw)
        visit(b"", (), root_raw, root.ptr, key, _catalog._stat(parent)[1])
    else:
        for names, d in w.folders(index):
            path = os.path.join(root_raw, *names)
            folder = b"/".join(names)
            # The time before the listing: a change during it shows at the next update.
            folder_time = _catalog._stat(path)[1]
            listed.append((folder, folder_time, time.time_ns()))
            for name, ptr, key in w.files(index, names, d):
                visit(folder, names + (name,), os.path.join(path, name), ptr, key, folder_time)
    for key, old in stored.items():
        if key not in seen:
            _drop(db, old[0])
            counts["dropped"] += 1
    db.execute("DELETE FROM folders WHERE root = ?", (root_path,))
    db.executemany("INSERT INTO folders (root, names, modified, listed) VALUES (?, ?, ?, ?)",
                   [(root_path, f, m, t) for f, m, t in listed])


_SELECT = ("SELECT m.root, m.path, m.title, m.date, m.date_text, m.date_source, c.channel, "
           "c.number, c.unit, c.type, c.layout, c.length, c.minimum, c.maximum, c.key, "
           "m.file_key, m.error, m.header_size, m.header_modified, c.data_file, c.data_size, "
           "c.data_modified, m.updated FROM measurements AS m "
           "LEFT JOIN channels AS c ON c.measurement = m.id ")
_ORDER = " ORDER BY m.root, m.sort_key, c.number"


def _records(cursor):
    key = ROW.index("key")
    file_key = ROW.index("file_key")
    for row in cursor:
        row = list(row)
        for i in (key, file_key):
            if row[i] is not None:
                row[i] = _catalog._key_text(bytes(row[i]))
        yield row


def _frame(db, where, roots, options):
    """The catalogue of each root in turn, in the catalogue's order."""
    records = []
    for root in roots:
        records.extend(_records(db.execute(_SELECT + where + _ORDER, (root,))))
    df = _catalog.frame(records, options, extra=("updated",))
    df["updated"] = df["updated"].astype("datetime64[ns]")
    return df


def _bound(value):
    import pandas as pd

    return date_text(pd.Timestamp(value).to_pydatetime())


def _names(value):
    return [value] if isinstance(value, str) else list(value)


def query(index, channel=None, date_from=None, date_to=None, title=None, unit=None, text=None,
          root=None):
    """Rows of an index (as vekorv.catalog gives them, with "updated"), chosen in the index
    without touching the measurements; each filter that is given must hold:

      channel   the channel's name (a text, or a list of names)
      unit      the channel's unit (a text, or a list)
      date_from, date_to   the header's date: from date_from on, and before date_to (texts,
                datetimes or pandas Timestamps; a measurement without a date is left out)
      title     a text the title contains (as written, case and all)
      text      a text the path, the title or the channel's name contains, ASCII letters in
                either case
      root      the root (a text, or a list)

    The result feeds vekorv.dask.read and map_measurements as a catalogue does.
    """
    where, args = [], []
    # With a date bound the date's index chooses the few measurements of a span of days; the
    # names and units, a handful of values over the whole archive, are tested on those.
    dated = date_from is not None or date_to is not None
    for column, value in (("+c.channel" if dated else "c.channel", channel),
                          ("+c.unit" if dated else "c.unit", unit), ("m.root", root)):
        if value is not None:
            names = _names(value)
            where.append("%s IN (%s)" % (column, ", ".join("?" * len(names))))
            args.extend(names)
    if date_from is not None:
        where.append("m.date >= ?")
        args.append(_bound(date_from))
    if date_to is not None:
        where.append("m.date < ?")
        args.append(_bound(date_to))
    if title is not None:
        where.append("instr(m.title, ?) > 0")
        args.append(title)
    if text is not None:
        like = "%" + text.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_") + "%"
        where.append("(m.path LIKE ? ESCAPE '\\' OR m.title LIKE ? ESCAPE '\\' "
                     "OR c.channel LIKE ? ESCAPE '\\')")
        args.extend([like] * 3)
    db = connect(index)
    try:
        db.execute("BEGIN")  # one snapshot, whatever an update does meanwhile
        sql = _SELECT + ("WHERE " + " AND ".join(where) if where else "") + _ORDER
        records = list(_records(db.execute(sql, args)))
        # The options the rows were read with, when they share them (the workers open their
        # roots with them).
        roots = sorted({r[0] for r in records})
        texts = {t for (t,) in db.execute(
            "SELECT options FROM roots WHERE root IN (%s)" % ", ".join("?" * len(roots)),
            roots)} if roots else set()
        options = json.loads(texts.pop()) if len(texts) == 1 else {}
        db.execute("COMMIT")
    finally:
        db.close()
    df = _catalog.frame(records, options, extra=("updated",))
    df["updated"] = df["updated"].astype("datetime64[ns]")
    return df
