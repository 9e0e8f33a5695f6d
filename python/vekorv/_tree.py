"""The objects a person works with: the tree of roots, its directories and files, the
measurements in DAT files, their channels and values. Every object holds the instance reference
the driver gave for it and asks the driver for its attributes when they are first wanted."""
from __future__ import annotations

import datetime
import os
import warnings
import weakref
import xml.etree.ElementTree as ElementTree
from typing import TYPE_CHECKING, Any, Iterator, Optional, Union

import numpy as np

from . import _native
from ._channel import Channel, ChannelList
from ._instance import (_ENTRY_ATTRIBUTES, UNDEFINED, Errors, PathText, Roots, Wildcards,
                        _Instance, _fs, _lock, _undefined_mode, date_of)
from ._measurement import Comment, Measurement
from ._native import (DT_REFERENCE, ClosedError, DriverText, NoAccessError, NotFoundError,
                      VekorvError, VekorvWarning, text, to_driver)

if TYPE_CHECKING:
    import numpy

# The names the package takes from here: the objects of a tree, and the helpers its other
# modules share.
__all__ = ["UNDEFINED", "Channel", "ChannelList", "Comment", "Entry", "Measurement", "Tree",
           "date_of", "open", "resolve", "roots_text"]



class Entry(_Instance):
    """A root directory, root file, directory or file of the tree."""

    _entity_attributes = _ENTRY_ATTRIBUTES

    def _default_label(self):
        return self._cache.get("fullpath") or text(self._ref.name)

    @property
    def name(self) -> str:
        return DriverText(self._ref.name)

    @property
    def path(self) -> Optional[str]:
        return self.get("fullpath")

    @property
    def is_dir(self) -> bool:
        return self.entity in ("rootdir", "dir")

    @property
    def size(self) -> Optional[int]:
        return self.get("size")

    @property
    def modified(self) -> Optional[datetime.datetime]:
        return self.get("modified")

    def children(self) -> list[Entry]:
        """The subdirectories, by name."""
        return self._entries("children")

    def files(self) -> list[Entry]:
        """The files the file wildcards show, by name."""
        return self._entries("files")

    def _entries(self, attribute):
        entries = [Entry(self._tree, r) for r in self._related(attribute)]
        return sorted(entries, key=lambda e: e._ref.name)

    @property
    def parent(self) -> Optional[Entry]:
        ref = self._one("parent")
        return Entry(self._tree, ref) if ref else None

    def measurement(self) -> Measurement:
        """The measurement of this DAT file. A header the DAT reader cannot read raises
        VekorvError with the driver's code and message and the reader's cause, e.g.
        'run.dat: cannot read "measurements" (code 62: ...): run.dat: line 4: ...'."""
        with _lock:
            d = self._live()
            label = self._label_text or self.path or self.name
            try:
                v = d.get_values(self._ref, "measurements", 1, 1, label)
            except VekorvError as e:
                if e.code != 62:
                    raise
                raise VekorvError(e.code, e.message, label, doing=e.doing,
                                  cause=self._read_cause(d)) from None
            refs = [r for r in v.items if r is not None] if v.type == DT_REFERENCE else []
            if not refs:
                raise VekorvError(None, "", label, doing="the file has no measurement")
            return Measurement(self._tree, refs[0], label)

    def _read_cause(self, d):
        try:
            return d.read_cause(d.key(self._ref, self._label))
        except VekorvError:
            return ""

    def __repr__(self):
        kind = {"rootdir": "root directory", "rootfile": "root file"}.get(self.entity,
                                                                          self.entity)
        return "<vekorv.Entry %s %r>" % (kind, self._cache.get("fullpath") or self.name)


def _escape(value):
    return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _checked_root(path):
    """A root path made absolute against the working folder; raises NotFoundError or
    NoAccessError (both VekorvError) when it does not exist or cannot be read."""
    given = os.fsdecode(path)
    absolute = os.path.abspath(given)
    if not os.path.exists(absolute):
        raise NotFoundError(given)
    folder = os.path.isdir(absolute)
    if not os.access(absolute, os.R_OK | (os.X_OK if folder else 0)):
        raise NoAccessError(given)
    return absolute, folder


def _plain_roots(text_):
    """A roots text in the plain form with every path checked and made absolute."""
    entries = []
    for entry in text_.split("|"):
        entry = entry.strip()
        if not entry or entry.lower().startswith(("filewldcrd<", "dirwldcrd<")):
            entries.append(entry)
            continue
        alias = ""
        if entry.endswith(">") and "<" in entry:
            at = entry.index("<")
            entry, alias = entry[:at].strip(), entry[at:]
        entries.append(_checked_root(entry)[0] + alias)
    return "|".join(entries)


def _xml_roots(text_):
    """A roots text in the XML form with every root path checked and made absolute."""
    try:
        top = ElementTree.fromstring("<roots>%s</roots>" % text_)
    except ElementTree.ParseError as e:
        raise VekorvError(None, "", "roots", doing="the roots text does not parse: %s" % e) \
            from None
    parts = []
    for element in top:
        if element.tag in ("rootdir", "rootfile"):
            element.text = _checked_root((element.text or "").strip())[0]
        element.tail = None
        parts.append(ElementTree.tostring(element, encoding="unicode"))
    return "".join(parts)


def roots_text(roots: Roots, file_wildcards: Wildcards = None,
               dir_wildcards: Wildcards = None) -> bytes:
    """The parameter text for roots: a list of paths, or (path, alias) pairs (a directory
    becomes a root directory, a file a root file); or one str, a path or a roots text of the
    driver's own (plain form "PATH<ALIAS>|PATH|FileWldCrd<*.dat>" or XML form). Relative paths
    are made absolute against the working folder; a root that does not exist or cannot be read
    raises NotFoundError or NoAccessError (both VekorvError)."""
    if isinstance(roots, (str, bytes)):
        given = os.fsdecode(roots)
        if given.lstrip().startswith("<"):
            text_ = os.fsencode(_xml_roots(given))
        elif "|" in given or "<" in given:
            text_ = os.fsencode(_plain_roots(given))
        else:
            roots = [given]
    if not isinstance(roots, (str, bytes)):
        if isinstance(roots, os.PathLike):
            roots = [roots]
        parts = []
        for root in roots:
            alias = None
            if isinstance(root, tuple):
                root, alias = root
            path, folder = _checked_root(root)
            kind = "rootdir" if folder else "rootfile"
            attr = ' alias="%s"' % _escape(alias).replace('"', "&quot;") \
                if alias is not None else ""
            parts.append("<%s%s>%s</%s>" % (kind, attr, _escape(path), kind))
        text_ = os.fsencode("".join(parts))
    if file_wildcards is not None:
        text_ += os.fsencode("<FileWldCrd>%s</FileWldCrd>" % _escape(_wildcards(file_wildcards)))
    if dir_wildcards is not None:
        text_ += os.fsencode("<DirWldCrd>%s</DirWldCrd>" % _escape(_wildcards(dir_wildcards)))
    return text_


def _wildcards(w):
    return w if isinstance(w, str) else ";".join(w)


def _key_root(key):
    """The root path of a persistent key: its text between the first two double quotes, up to
    the "|"."""
    key = text(to_driver(key))
    first = key.find('"')
    if first < 0:
        return ""
    last = key.find('"', first + 1)
    path = key[first + 1:last if last > first else len(key)]
    return path.split("|", 1)[0]


class Tree:
    """The roots given to one driver object, and everything found below them. Use it as a
    context manager, or call close(): that gives back every reference the driver handed over
    and deletes the driver object. Value arrays already returned stay valid. A Tree may be used
    from several threads; an object of a closed tree raises VekorvError."""

    def __init__(self, roots: Roots, novalue: Optional[float] = None,
                 file_wildcards: Wildcards = None, dir_wildcards: Wildcards = None,
                 library_dir: Optional[PathText] = None) -> None:
        self._driver = None
        self._generation = 0
        parameter = roots_text(roots, file_wildcards, dir_wildcards)
        lib = _native.library(library_dir)
        self._refs = weakref.WeakSet()
        with _lock:
            driver = _native.Driver(lib)
            try:
                if novalue is not None:
                    driver.set_default_double(b"NOVALUE", float(novalue))
                driver.set_parameter(parameter)
                driver.initialize()
            except BaseException:
                driver.delete()
                raise
            self._driver = driver
        self.undefined = UNDEFINED if novalue is None else float(novalue)

    def _hold(self, ref):
        with _lock:  # close() lists the set under the lock
            if self._driver is None:
                ref.free()  # made by an operation that ended as the tree closed
            self._refs.add(ref)

    def _live_driver(self):
        if self._driver is None:
            raise ClosedError()
        return self._driver

    def close(self) -> None:
        with _lock:
            if self._driver is None:
                return
            for ref in list(self._refs):
                ref.free()
            self._refs = weakref.WeakSet()
            self._driver.delete()
            self._driver = None

    @property
    def closed(self) -> bool:
        return self._driver is None

    def __enter__(self) -> Tree:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    @property
    def roots(self) -> list[Entry]:
        """The root directories, then the root files, in the order given."""
        with _lock:
            d = self._live_driver()
            roots = [Entry(self, r) for kind in ("rootdir", "rootfile")
                     for r in d.instances(kind)]
            for r in roots:
                r.path  # so that errors can name it after a close
            return roots

    def files(self, errors: Errors = "warn") -> Iterator[Entry]:
        """Every file below the roots that the file wildcards show (root files included),
        directory by directory, by name. A folder that cannot be read is reported as
        measurements() reports a file."""
        errors = _errors_mode(errors)
        seen = set()

        def walk(entry):
            if not entry.is_dir:
                yield entry
                return
            path = _fs(entry.path or "")
            real = os.path.realpath(path)
            if real in seen:  # a link back up the tree
                return
            seen.add(real)
            if path and not os.access(path, os.R_OK | os.X_OK):
                _report(NoAccessError(path), errors)
                return
            yield from entry.files()
            for child in entry.children():
                yield from walk(child)

        for root in self.roots:
            yield from walk(root)

    def measurements(self, errors: Errors = "warn") -> Iterator[Measurement]:
        """The measurement of every DAT file below the roots. A file (or folder) that cannot be
        read is reported by a VekorvWarning (errors="warn"), raises its VekorvError ("raise")
        or is passed over ("ignore")."""
        errors = _errors_mode(errors)
        for f in self.files(errors):
            try:
                m = f.measurement()
            except ClosedError:
                raise
            except VekorvError as e:
                _report(e, errors)
                continue
            yield m

    def entry(self, path: PathText) -> Entry:
        """The entry of a path below the roots (or of a root)."""
        given = os.fsdecode(path)
        target = os.path.normpath(os.path.abspath(given))
        if not os.path.exists(target):
            raise NotFoundError(given)
        with _lock:
            for root in self.roots:
                rp = root.path
                if not rp:  # a root that does not exist has no path
                    continue
                rp = os.path.normpath(_fs(rp))
                if target == rp:
                    root._label_text = given
                    return root
                if not root.is_dir or not target.startswith(rp.rstrip(os.sep) + os.sep):
                    continue
                entry = root
                names = os.path.relpath(target, rp).split(os.sep)
                for i, name in enumerate(names):
                    want = os.fsencode(name)
                    found = [e for e in entry.children() if e._ref.name == want]
                    if not found and i == len(names) - 1:
                        found = [e for e in entry.files() if e._ref.name == want]
                    if not found:
                        raise VekorvError(None, "", given, doing=(
                            "not listed below the root %s (check the file wildcards)"
                            % root.path))
                    entry = found[0]
                entry._label_text = given
                return entry
        raise VekorvError(None, "", given, doing="not below any of the roots")

    def measurement(self, path: PathText) -> Measurement:
        """The measurement of the DAT file at a path below the roots."""
        return self.entry(path).measurement()

    def resolve(self, key: Union[str, bytes]
                ) -> Union[Entry, Measurement, Channel, Comment]:
        """The instance of a persistent key within this tree's roots: an Entry, Measurement,
        Channel or Comment."""
        with _lock:
            ref = self._live_driver().resolve(to_driver(key))
            kind = ref.entity
            if kind in ("rootdir", "rootfile", "dir", "file"):
                e = Entry(self, ref)
                e.path
                return e
            if kind == "ZELMatrix":
                m = Measurement(self, ref)
                m.path
                return m
            if kind == "ZELChannel":
                ch = Channel(self, ref)
                ch.measurement
                return ch
            if kind == "DataSetComment":
                return Comment(self, ref)
            return _Instance(self, ref)

    def refresh(self) -> None:
        """Reads the headers of the measurements opened so far again. What the objects of this
        tree knew of them is read anew; a channel beyond a header's new count raises
        VekorvError."""
        with _lock:
            self._live_driver().refresh()
            self._generation += 1

    def to_netcdf(self, path: PathText, compress: int = 0, errors: Errors = "warn"
                  ) -> list[str]:
        """Writes every measurement below the roots into one netCDF-4 file, a group each, as
        `vekorv export FOLDER -o FILE.nc` does: see vekorv._xarray.tree_to_netcdf."""
        from . import _xarray

        return _xarray.tree_to_netcdf(self, path, compress, errors)

    def _apply_undefined(self, a, mode):
        if mode == "raw":
            return a
        u = self.undefined
        mask = np.isnan(a) if u != u else (a == u)
        if mode == "mask":
            return np.ma.MaskedArray(a, mask=mask)
        np.putmask(a, mask, np.nan if mode == "nan" else mode)
        return a

    # Kept for code that called it: undefined as for Channel.values, the array changed in place.
    def _replace_undefined(self, a, undefined):
        mode = _undefined_mode(undefined)
        if mode not in ("raw", "mask"):
            self._apply_undefined(a, mode)

    def __repr__(self):
        from . import _repr

        return _repr.tree_text(self)

    def _repr_html_(self) -> str:
        from . import _repr

        return _repr.tree_html(self)


def _errors_mode(errors):
    if errors not in ("warn", "raise", "ignore"):
        raise ValueError("errors must be 'warn', 'raise' or 'ignore'")
    return errors


def _report(error, errors):
    if errors == "raise":
        raise error
    if errors == "warn":
        warnings.warn(VekorvWarning(str(error), error.code), stacklevel=3)


def open(roots: Roots, novalue: Optional[float] = None, file_wildcards: Wildcards = None,
         dir_wildcards: Wildcards = None, library_dir: Optional[PathText] = None) -> Tree:
    """A Tree over roots: a list of paths (folders and DAT files), or (path, alias) pairs; or a
    roots text in the driver's plain or XML form. Relative paths are taken from the working
    folder; a root that does not exist raises FileNotFoundError, one that cannot be read
    PermissionError, both also VekorvError.

    novalue: the value that stands for a missing value (default 1.1111111e+300).
    file_wildcards, dir_wildcards: which files and subdirectories are shown ("*.dat" and "*.*"
    unless given), a list or a ";"-separated text.
    library_dir: the folder of libVekORV.so and libVekHost.so (default: $VEKORV_LIBRARY_DIR,
    the install's library folder, then the build tree's).
    """
    return Tree(roots, novalue, file_wildcards, dir_wildcards, library_dir)


def resolve(key: Union[str, bytes], novalue: Optional[float] = None,
            library_dir: Optional[PathText] = None
            ) -> Union[Entry, Measurement, Channel, Comment]:
    """The instance of a persistent key, found under the key's own root (as the command-line
    host finds it): a new Tree over that root is opened, and lives as long as what it gives."""
    root = _key_root(key)
    if not root:
        raise VekorvError(None, "", "key " + text(to_driver(key)), doing="the key names no root")
    tree = Tree([root], novalue, library_dir=library_dir)
    try:
        return tree.resolve(key)
    except BaseException:
        tree.close()
        raise
