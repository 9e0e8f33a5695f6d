"""Measurements as xarray Datasets, laid out as `vekorv export` lays them out in a netCDF file,
so that xarray.open_dataset of an export equals Measurement.to_xarray() of the same data.

The layout (the tool's tools/vekorv/export/export_layout.cpp holds the same rules):
- a float64 variable per channel, NaN where a value is undefined, with the attributes long_name
  (the description, else the name), units and units_text (when the header gives a unit; see
  vekorv._units), channel_number (1 for the first), stored_type ("INT16", ..., "implicit"),
  actual_range (the header's minimum and maximum, where it sets both), stored_factor,
  stored_offset and novalue (a stored channel's scaling and NoValue) and valid_count (where the
  data file holds fewer values than the header claims);
- an implicit channel, and a time channel the header marks monotone, is a coordinate when its
  values are strictly monotone and all defined: a variable along a dimension of its own name;
  every other channel lies along the coordinate of its length (the first time channel among
  them, else the first one), or along "length_<N>" when no coordinate has its length; an
  implicit or time channel that is no coordinate is an auxiliary coordinate of the other
  channels of its length ("coordinates");
- a coordinate in a time unit of a dated measurement counts "<unit> since <start>" and is
  decoded to datetime64, as xarray decodes the file;
- variable names: "/" and control characters become "_", so does a blank at the end; a name
  that does not begin with a letter, digit, "_" or a non-ASCII character gets "_" in front; an
  empty one is "channel_<number>"; a name is cut to 255 bytes of UTF-8 (whole characters; the
  netCDF library hands a name of 256 bytes back without its end); a name already taken gets
  "_<number>" appended, the name cut so that the whole stays within 255 bytes;
- the dataset's attributes: Conventions "CF-1.8", and title, author, date ("YYYY-MM-DD
  hh:mm:ss", or the header's texts when they are read as no date) and comment (the comment
  lines, one per line) when the header has them.
"""
import itertools
import os
import unicodedata
import warnings

import numpy as np

from . import _units
from ._native import VekorvError

# Values per netCDF chunk, as the tool writes them.
CHUNK = 1 << 16
CONVENTIONS = "CF-1.8"
# The driver's undefined value, which a header's minimum or maximum holds when it sets none.
UNDEFINED = 1.1111111e300
# The longest netCDF name, in bytes of UTF-8.
NAME_BYTES = 255


def netcdf_name(name, number):
    """A channel name as a netCDF name (see the module's text)."""
    if not name:
        return "channel_%d" % number
    # The netCDF library keeps names in Unicode normal form C.
    name = unicodedata.normalize("NFC", name)
    out = ["_" if c == "/" or ord(c) < 0x20 or ord(c) == 0x7F else c for c in name]
    i = len(out)
    while i > 0 and out[i - 1] == " ":
        out[i - 1] = "_"
        i -= 1
    first = out[0]
    if not ((first.isascii() and first.isalnum()) or first == "_" or ord(first) >= 0x80):
        out.insert(0, "_")
    return _cut("".join(out), NAME_BYTES)


def _cut(text, size):
    """text cut to at most size bytes of UTF-8, on a character boundary."""
    data = text.encode("utf-8", "surrogatepass")
    if len(data) <= size:
        return text
    return data[:size].decode("utf-8", "ignore")


def unique_netcdf_name(name, suffix, taken):
    """name when it is not in taken, else name with suffix appended (again and again, then
    suffix + "_<k>"), cut so that the whole stays within NAME_BYTES, as the tool does."""
    v, tail, k = name, "", 2
    while v in taken:
        size = len(suffix.encode("utf-8"))
        tail = tail + suffix if len(tail.encode("utf-8")) + size <= NAME_BYTES // 2 \
            else "%s_%d" % (suffix, k)
        v = _cut(name, NAME_BYTES - len(tail.encode("utf-8"))) + tail
        k += 1
    return v


def lay_out(shapes):
    """shapes: (name, implicit, time, monotone, length[, strict]) per channel; strict (True when
    left out) is False for a channel whose values are not strictly monotone and all defined,
    which is never a coordinate. Returns the places (variable, dimension, coordinate, auxiliary
    coordinates) per channel and the dimensions [(name, length)] in the order they are defined.
    An implicit or time channel that is no coordinate is an auxiliary coordinate of the other
    channels of its length that are neither."""
    shapes = [tuple(s) + (True,) * (6 - len(s)) for s in shapes]
    candidate = [(implicit or (time and monotone)) and strict
                 for _, implicit, time, monotone, _, strict in shapes]
    chosen = {}
    for i, (_, _, time, _, length, _) in enumerate(shapes):
        if not candidate[i]:
            continue
        if length not in chosen:
            chosen[length] = i
        elif time and not shapes[chosen[length]][2]:
            chosen[length] = i
    names = []
    anonymous = {}
    for i, shape in enumerate(shapes):
        length = shape[4]
        if candidate[i] or length in chosen or length in anonymous:
            continue
        anonymous[length] = "length_%d" % length
        names.append(anonymous[length])
    variables = []
    for i, shape in enumerate(shapes):
        v = unique_netcdf_name(netcdf_name(shape[0], i + 1), "_%d" % (i + 1), names)
        names.append(v)
        variables.append(v)
    linking = [not candidate[i] and (s[1] or s[2]) for i, s in enumerate(shapes)]
    places, dims, defined = [], [], set()
    for i, shape in enumerate(shapes):
        length = shape[4]
        if candidate[i]:
            dim = variables[i]
        elif length in chosen:
            dim = variables[chosen[length]]
        else:
            dim = anonymous[length]
        aux = [] if candidate[i] or linking[i] else [
            variables[k] for k in range(len(shapes)) if linking[k] and shapes[k][4] == length]
        places.append((variables[i], dim, candidate[i], aux))
        if dim not in defined:
            defined.add(dim)
            dims.append((dim, length))
    return places, dims


def attributes(measurement, date=None):
    """The dataset attributes of a measurement; date: the date attribute (see
    _units.measurement_start)."""
    attrs = {"Conventions": CONVENTIONS}
    for key, value in (("title", measurement.title), ("author", measurement.author),
                       ("date", date)):
        if value:
            attrs[key] = value
    comments = measurement.comments
    if comments:
        text = "\n".join(c.text or "" for c in comments)
        if text:
            attrs["comment"] = text
    return attrs


def dataset(measurement):
    """The xarray.Dataset of a measurement (see the module's text), decoded as xarray decodes
    the export (a dated time coordinate as datetime64, auxiliary coordinates as coordinates).
    The values of its data variables are read when indexed or computed; a channel that may be a
    coordinate is read now, to see that its values are strictly monotone and all defined."""
    import xarray as xr

    from . import _backend

    channels = list(measurement.channels)
    start, date = _units.measurement_start(measurement)
    shapes = []
    for ch in channels:
        shapes.append((ch.name, ch.implicit, ch.get("display") == "time",
                       ch.get("monotone") in ("increasing", "decreasing"), ch.length, True))
    places, _ = lay_out(shapes)
    # A coordinate only of strictly monotone values that are all defined.
    candidates = {i: _padded(ch) for i, (ch, p) in enumerate(zip(channels, places)) if p[2]}
    shapes = [s[:5] + (i not in candidates or _units.strictly_monotone(candidates[i]),)
              for i, s in enumerate(shapes)]
    places, _ = lay_out(shapes)
    coords, data_vars = {}, {}
    for i, (ch, (variable, dim, coordinate, aux)) in enumerate(zip(channels, places)):
        length = max(ch.length, 0)
        # Read through the driver when indexed or computed; NaN after what a short data file
        # holds.
        a = candidates[i] if i in candidates else _backend.lazy_values(ch, length)
        held = _held(ch, length)
        attrs = {"long_name": ch.description or ch.name}
        attrs.update(_units.units_attributes(ch.unit, start if coordinate else None))
        attrs["channel_number"] = np.int32(ch.number + 1)
        attrs["stored_type"] = "implicit" if ch.implicit else (ch.get("chndatatype") or "")
        lo, hi = ch.get("minimum"), ch.get("maximum")
        if lo is not None and hi is not None and UNDEFINED not in (lo, hi):
            attrs["actual_range"] = np.array([lo, hi], dtype=np.float64)
        if not ch.implicit:
            attrs.update(_units.stored_attributes(ch))
        if aux:
            attrs["coordinates"] = " ".join(aux)
        if held < length:
            attrs["valid_count"] = np.int64(held)
        (coords if coordinate else data_vars)[variable] = xr.Variable((dim,), a, attrs)
    ds = xr.Dataset(data_vars, coords=coords, attrs=attributes(measurement, date))
    return xr.decode_cf(ds, mask_and_scale=False)


def _padded(ch):
    """All values of a channel, NaN where undefined and after what a short data file holds."""
    length = max(ch.length, 0)
    a = np.asarray(ch.values(undefined=float("nan")), dtype=np.float64)
    if len(a) < length:
        a = np.concatenate([a, np.full(length - len(a), np.nan)])
    return a


class _NoReadError:
    code, message = None, ""


def _held(ch, length):
    """How many values the channel's data file holds (its size says so); length when that is
    all of them, or for an implicit channel."""
    if ch.implicit:
        return length
    short = ch._cache.get("short") or ch._short_file(length, _NoReadError)
    return length if short is None else min(short.held, length)


def encoding(ds, compress=0):
    """The netCDF encoding the tool uses: chunks of CHUNK values, _FillValue NaN, deflate."""
    enc = {}
    for name, var in ds.variables.items():
        chunk = max(1, min(var.shape[0] if var.shape else 1, CHUNK))
        e = {"_FillValue": np.nan, "chunksizes": (chunk,), "dtype": "float64"}
        # A decoded time keeps the units it was decoded from.
        e.update({k: var.encoding[k] for k in ("units", "calendar") if k in var.encoding})
        if compress:
            e.update(zlib=True, complevel=int(compress), shuffle=True)
        enc[name] = e
    return enc


def _dat_files(entry, pieces):
    """(pieces, entry) of every DAT file below a directory entry, files before folders."""
    for f in entry.files():
        if f.name.lower().endswith(".dat"):
            yield pieces + [f.name], f
    for d in entry.children():
        yield from _dat_files(d, pieces + [d.name])


def _temporary_beside(path):
    """A new empty file in path's folder, named after it, for the file to be written and
    renamed over path when complete; a file already at path keeps its permissions."""
    folder, name = os.path.split(os.path.abspath(path))
    try:
        mode = os.stat(path).st_mode & 0o7777
    except OSError:
        mode = None
    for n in itertools.count(1):
        temporary = os.path.join(folder, ".%s.vekorv-%d-%d.tmp" % (name[:200], os.getpid(), n))
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        except FileExistsError:
            continue
        os.close(fd)
        if mode is not None:
            os.chmod(temporary, mode)
        return temporary


def tree_to_netcdf(tree, path, compress=0, errors="warn"):
    """Writes every measurement below the tree's roots into one netCDF-4 file, a group per
    measurement named by its path below its root (the root's name in front when the tree has
    more than one root), as `vekorv export FOLDER -o FILE.nc` does. A measurement that cannot
    be read is reported by a warning (errors="warn"), raises ("raise") or is passed over
    ("ignore"). Groups that would take one name (folders whose names differ only in what a
    netCDF name cannot hold, or in their Unicode form) get "_2", "_3", ... as the tool's
    export gives them. The file is written beside path and takes its name only when it is
    complete: on any failure (KeyboardInterrupt too) what was at path stays as it was. Returns
    the group paths written."""
    if errors not in ("warn", "raise", "ignore"):
        raise ValueError("errors must be 'warn', 'raise' or 'ignore'")
    path = os.fspath(path)
    temporary = _temporary_beside(path)
    try:
        written = _write_tree(tree, temporary, compress, errors)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    return written


class _GroupNames:
    """The group path of each folder or file below the roots: one group per source, a name
    that another source already took (netCDF compares names in NFC) made unique."""

    def __init__(self):
        self._of_source = {}   # tuple of source pieces: group name
        self._taken = {}       # group path of a parent: the names taken in it

    def path(self, pieces):
        names = []
        for k in range(len(pieces)):
            source = tuple(pieces[:k + 1])
            name = self._of_source.get(source)
            if name is None:
                taken = self._taken.setdefault("/".join(names), set())
                wanted = netcdf_name(pieces[k], 0)
                name, n = wanted, 2
                while name in taken:
                    name = unique_netcdf_name(wanted, "_%d" % n, {wanted})
                    n += 1
                taken.add(name)
                self._of_source[source] = name
            names.append(name)
        return "/".join(names)


def _write_tree(tree, path, compress, errors):
    from ._stream import GroupWriter

    roots = tree.roots
    written = []
    names = _GroupNames()
    # One file open for every group, long channels written in ranges.
    with GroupWriter(path, {"Conventions": CONVENTIONS}) as out:
        for root in roots:
            lead = [root.name] if len(roots) > 1 else []
            # a root file's group is its file name (the driver names a root file by its path)
            found = _dat_files(root, lead) if root.is_dir else \
                iter([(lead + [os.path.basename(root.name)], root)])
            for pieces, entry in found:
                try:
                    ds = dataset(entry.measurement())
                except VekorvError as e:
                    if errors == "raise":
                        raise
                    if errors == "warn":
                        warnings.warn(str(e), RuntimeWarning, stacklevel=3)
                    continue
                group = names.path(pieces)
                out.write(ds, group, encoding(ds, compress))
                written.append(group)
    return written
