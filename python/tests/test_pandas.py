"""A measurement as a pandas DataFrame."""
import numpy as np
import pytest

from conftest import UNDEFINED, expected

pd = pytest.importorskip("pandas")


def test_one_column_per_channel_implicit_generated(types_m, fixtures):
    df = types_m.to_pandas()
    assert list(df.columns) == types_m.channels.names()
    assert df.shape == (37, 15)
    for name in df.columns:
        want = expected(fixtures / "types", "types", name)
        np.testing.assert_array_equal(df[name].to_numpy(), np.where(want == UNDEFINED, np.nan,
                                                                    want))
    # Missing values are NaN unless asked otherwise.
    assert df["novalue"].isna().sum() == 3
    assert (types_m.to_pandas(undefined=None)["novalue"] == UNDEFINED).sum() == 3


def test_channels_of_different_lengths_are_padded(samples):
    import os

    import vekorv

    with vekorv.open([samples]) as tree:
        df = tree.measurement(os.path.join(samples, "engine_run.dat")).to_pandas()
        assert list(df.columns) == ["Time", "Speed", "Torque"]
        assert len(df) == 200 and df["Torque"].isna().sum() == 1
