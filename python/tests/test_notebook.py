"""How the objects show themselves in a notebook (their HTML and plain text) and the plots of
Measurement.plot and Channel.plot, drawn with matplotlib's Agg backend."""
import html.parser
import os
import shutil

import matplotlib
import numpy as np
import pytest

matplotlib.use("Agg")

import vekorv  # noqa: E402
from vekorv import _plot  # noqa: E402

HOSTILE_TITLE = "<script>alert('x')</script> & \"Co\""
HOSTILE_UNIT = "N<b>m</b>"


@pytest.fixture
def hostile(tmp_path, samples):
    """engine_run.dat with a title and the torque's unit that hold markup."""
    folder = tmp_path / "hostile"
    folder.mkdir()
    for name in os.listdir(samples):
        if name.startswith("engine_run"):
            shutil.copy(os.path.join(samples, name), folder / name)
    header = folder / "engine_run.dat"
    text = header.read_bytes().replace(b"101,Engine run 7", b"101," + HOSTILE_TITLE.encode())
    text = text.replace(b"202,Nm", b"202," + HOSTILE_UNIT.encode())
    header.write_bytes(text)
    with vekorv.open([folder]) as tree:
        yield tree, tree.measurement(header)


class _Cells(html.parser.HTMLParser):
    """The tags and the text of a piece of HTML, as a browser would see them."""

    def __init__(self, markup):
        super().__init__(convert_charrefs=True)
        self.tags, self.text = [], []
        self.feed(markup)

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)

    def handle_data(self, data):
        self.text.append(data)


def test_html_escapes_every_text_of_a_header(hostile):
    tree, m = hostile
    torque = m.channels["Torque"]
    for markup in (m._repr_html_(), torque._repr_html_(), tree._repr_html_()):
        seen = _Cells(markup)
        assert "script" not in seen.tags
        assert seen.tags.count("b") == 1  # the object's own name, nothing from the header
    shown = "".join(_Cells(m._repr_html_()).text)
    assert HOSTILE_TITLE in shown and HOSTILE_UNIT in shown
    assert HOSTILE_UNIT in "".join(_Cells(torque._repr_html_()).text)


def test_measurement_html_has_a_row_per_channel(samples):
    with vekorv.open([samples]) as tree:
        m = tree.measurement(os.path.join(samples, "engine_run.dat"))
        seen = _Cells(m._repr_html_())
        shown = "|".join(t.strip() for t in seen.text if t.strip())
        assert seen.tags.count("tr") == 1 + 3
        assert "0|Time|s|implicit|200" in shown
        assert "1|Speed|1/min|REAL32|200" in shown
        assert "2|Torque|Nm|INT16|200" in shown
        assert "Engine run 7" in shown and "22.12.2026 09:30:00" in shown

        ch = m.channels["Speed"]
        shown = "|".join(t.strip() for t in _Cells(ch._repr_html_()).text if t.strip())
        assert "Crankshaft speed" in shown  # the attributes, by name
        for name, value in ch.attributes.items():
            assert name in shown
        assert repr(ch) == "<vekorv.Channel 1 'Speed' [1/min] REAL32, 200 values>"
    # after the tree is closed the notebook still shows something, and says why
    assert m._repr_html_() == "<b>vekorv.Measurement</b> (its tree is closed)"
    assert ch._repr_html_() == "<b>vekorv.Channel</b> (its tree is closed)"


def test_tree_shows_its_roots_and_measurement_count(samples):
    with vekorv.open([samples]) as tree:
        dats = len([n for n in os.listdir(samples) if n.endswith(".dat")])
        assert repr(tree) == "<vekorv.Tree %s: %d measurements>" % (
            os.path.abspath(samples), dats)
        assert "%d measurements below 1 root" % dats in "".join(_Cells(tree._repr_html_()).text)
    assert repr(tree) == "<vekorv.Tree closed>"


def _lines(ax):
    return {line.get_label(): line for line in ax.get_lines()}


def test_measurement_plot_one_panel_per_unit_on_the_time_axis(samples):
    with vekorv.open([samples]) as tree:
        m = tree.measurement(os.path.join(samples, "engine_run.dat"))
        torque = m.channels["Torque"].values()
        fig = m.plot()
        axes = fig.get_axes()
        assert [ax.get_ylabel() for ax in axes] == ["1/min", "Nm"]
        assert axes[-1].get_xlabel() == "Time [s]"
        assert axes[0].get_shared_x_axes().joined(axes[0], axes[1])
        line = _lines(axes[1])["Torque [Nm]"]
        x, y = line.get_xdata(), line.get_ydata()
        np.testing.assert_allclose(x, np.arange(200) * 0.01)
        # the undefined value is a gap in the line, not a point
        assert np.isnan(y).sum() == np.isnan(torque).sum() == 1
        np.testing.assert_array_equal(y, torque)
        fig.canvas.draw()

        fig = m.plot(["Torque", 1])
        assert [ax.get_ylabel() for ax in fig.get_axes()] == ["Nm", "1/min"]
        fig = m.channels["Speed"].plot()
        (ax,) = fig.get_axes()
        assert list(_lines(ax)) == ["Speed [1/min]"]
        assert fig._suptitle.get_text() == "Engine run 7"
        fig.canvas.draw()
        import matplotlib.pyplot as plt

        plt.close("all")


def test_plot_of_channels_without_a_time_uses_the_value_number(hostile):
    _, m = hostile
    fig = m.plot(["Time"])  # an implicit channel has no time channel of its own
    line = fig.get_axes()[0].get_lines()[0]
    assert fig.get_axes()[0].get_xlabel() == "value number"
    assert line.get_xdata()[0] == 1
    np.testing.assert_allclose(line.get_ydata(), np.arange(200) * 0.01)
    with pytest.raises(vekorv.NoChannelError):
        m.plot(["Nothing"])
    fig.canvas.draw()
    import matplotlib.pyplot as plt

    plt.close("all")


@pytest.mark.parametrize("values,columns,drawn", [
    # short enough: every value as it is, gaps included
    ([1.0, np.nan, 3.0], 2, [(0, 1.0), (1, np.nan), (2, 3.0)]),
    # per column its smallest and largest value in the order they occur
    ([5, 1, 9, 2, 0, 0, 0, 0, 7, 3, 8, 4], 3,
     [(1, 1.0), (2, 9.0), (4, 0.0), (9, 3.0), (10, 8.0)]),
    # a column with an undefined value keeps a gap; one with nothing defined is a gap
    ([1, np.nan, 2, 0, np.nan, np.nan, np.nan, np.nan, 4, 4, 4, 4], 3,
     [(1, np.nan), (2, 2.0), (3, 0.0), (4, np.nan), (8, 4.0)]),
])
def test_envelope_keeps_peaks_and_gaps(values, columns, drawn):
    x, y = _plot.envelope(np.asarray(values, dtype=np.float64), columns=columns)
    assert list(x) == [d[0] for d in drawn]
    np.testing.assert_array_equal(y, [d[1] for d in drawn])
