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


def test_units_go_into_the_attrs(samples):
    import os

    import vekorv

    with vekorv.open([samples]) as tree:
        df = tree.measurement(os.path.join(samples, "engine_run.dat")).to_pandas()
        assert df.attrs["units"] == {"Time": "s", "Speed": "1/min", "Torque": "Nm"}


def test_the_time_channel_as_index(samples, types_m, fixtures):
    import os

    import vekorv

    with vekorv.open([samples]) as tree:
        m = tree.measurement(os.path.join(samples, "engine_run.dat"))
        df = m.to_pandas(index="time")  # the implicit channel
        assert list(df.columns) == ["Speed", "Torque"] and df.index.name == "Time"
        np.testing.assert_array_equal(df.index.to_numpy(), np.arange(200) * 0.01)
        assert df["Torque"].iloc[0] == m.channels["Torque"].values()[0]
        assert df.attrs["units"]["Time"] == "s"
        # By name or number, any channel.
        by_name = m.to_pandas(index="Speed")
        assert by_name.index.name == "Speed" and list(by_name.columns) == ["Time", "Torque"]
        assert m.to_pandas(index=2).index.name == "Torque"
        with pytest.raises(vekorv.VekorvError) as e:
            m.to_pandas(index="Pressure")
        assert str(e.value) == ("%s:Pressure: no such channel (the measurement has 3: Time, "
                                "Speed, Torque)" % os.path.join(samples, "engine_run.dat"))
        with pytest.raises(vekorv.VekorvError) as e:
            m.to_pandas(index=3)
        assert str(e.value).endswith(":3: no such channel (the measurement has 3: Time, "
                                     "Speed, Torque)")
    # The channel the header marks "TIME" comes before an implicit one.
    assert types_m.to_pandas(index="time").index.name == "scaled"
    with vekorv.open([fixtures / "block"]) as tree:
        block = tree.measurement(fixtures / "block" / "block.dat")
        with pytest.raises(vekorv.VekorvError) as e:
            block.to_pandas(index="time")
        assert "no time channel" in str(e.value)


def test_masked_and_raw_frames(types_m):
    assert types_m.to_pandas(undefined="mask")["novalue"].isna().sum() == 3
    assert (types_m.to_pandas(undefined="raw")["novalue"] == UNDEFINED).sum() == 3
