import json

import numpy as np
import pandas as pd
import pytest

from LumardTrees import FrameEncoding


@pytest.fixture
def frame():
    return pd.DataFrame({
        "size": pd.Categorical(["M", "S", None, "L"], categories=["S", "M", "L", "XL"]),
        "height": [1.5, np.nan, 2.0, 1.0],
        "city": pd.Series(["Rome", "Oslo", "Rome", np.nan], dtype=object),
        "grade": [3, 10, 2, 10],
        "word": pd.Series(["b", "a", None, "a"], dtype="string"),
    })


def test_categorical_columns_become_indicator_blocks_in_place(frame):
    encoding = FrameEncoding.fit(frame, categorical_features=["grade"])
    # a category column keeps its declared order (unused ones dropped), codes sort by value, text by itself
    assert encoding.categorical_columns == {"size": ["S", "M", "L"], "city": ["Oslo", "Rome"],
                                            "grade": ["2", "3", "10"], "word": ["a", "b"]}
    X = encoding.encode(frame)
    assert X.dtype == np.float32 and X.flags.c_contiguous
    np.testing.assert_array_equal(X, np.array([
        # S  M  L  height  Oslo Rome  2  3  10   a  b
        [0, 1, 0, 1.5, 0, 1, 0, 1, 0, 0, 1],
        [1, 0, 0, np.nan, 1, 0, 0, 0, 1, 1, 0],
        [0, 0, 0, 2.0, 0, 1, 1, 0, 0, 0, 0],
        [0, 0, 1, 1.0, 0, 0, 0, 0, 1, 1, 0],
    ], dtype=np.float32))
    assert encoding.tree_groups() == [[0, 1, 2], [4, 5], [6, 7, 8], [9, 10]]
    assert encoding.feature_names()[:4] == ["size=S", "size=M", "size=L", "height"]
    assert encoding.one_hot()[5] == ("city", "Rome")
    np.testing.assert_array_equal(encoding.input_of(), [0, 0, 0, 1, 2, 2, 3, 3, 3, 4, 4])


def test_new_frames_are_read_by_column_name_and_unknown_values_encode_as_no_category(frame):
    encoding = FrameEncoding.fit(frame)
    shuffled = pd.DataFrame({"extra": [0, 0], "city": ["Lima", "Oslo"], "word": ["a", "z"], "grade": [1, 2],
                             "height": [0.5, 0.25], "size": ["XL", "S"]})
    np.testing.assert_array_equal(encoding.encode(shuffled), [[0, 0, 0, 0.5, 0, 0, 1, 1, 0],
                                                             [1, 0, 0, 0.25, 1, 0, 2, 0, 0]])
    with pytest.raises(ValueError, match=r"X lacks the columns \['height', 'word'\]"):
        encoding.encode(shuffled.drop(columns=["height", "word"]))
    with pytest.raises(ValueError, match="column 'height' holds values that are not numbers"):
        encoding.encode(shuffled.assign(height=["tall", "short"]))


def test_the_encoding_survives_json(frame):
    encoding = FrameEncoding.fit(frame, categorical_features=["grade"])
    again = FrameEncoding.from_dict(json.loads(json.dumps(encoding.to_dict())))
    assert again == encoding
    np.testing.assert_array_equal(again.encode(frame), encoding.encode(frame))


def test_arrays_without_categorical_columns_pass_through():
    X = np.arange(6.0).reshape(3, 2)
    encoding = FrameEncoding.fit(X, categorical_features=[[0, 1]])
    assert encoding.identity and encoding.encode(X) is X
    assert encoding.tree_groups() == [[0, 1]] and encoding.input_names == ["x[0]", "x[1]"]


@pytest.mark.parametrize("categorical_features, message", [
    (["nope"], "categorical_features: 'nope' is not a column name of X"),
    ([7], r"categorical_features: 7 is not a column of X \(a name, or an index below 5\)"),
    (["grade", 3], "categorical_features: column 3 is named more than once"),
    ([[]], "categorical_features: every group must hold at least one column"),
    ([["height", "city"]], "categorical_features: column 'city' holds categories, not indicator values"),
])
def test_wrong_categorical_features_are_refused(frame, categorical_features, message):
    with pytest.raises(ValueError, match=message):
        FrameEncoding.fit(frame, categorical_features=categorical_features)


def test_columns_of_too_many_or_no_categories_are_refused(frame):
    with pytest.raises(ValueError, match="categorical column 'city' has 2 distinct values, more than max_categories=1"):
        FrameEncoding.fit(frame[["height", "city"]], max_categories=1)
    with pytest.raises(ValueError, match="categorical column 'word' holds no values, only missing ones"):
        FrameEncoding.fit(frame.assign(word=pd.Series([None] * 4, dtype="string")))


@pytest.mark.parametrize("column", [pd.date_range("2020-01-01", periods=4), pd.to_timedelta([1, 2, 3, 4], "D"),
                                    pd.date_range("2020-01-01", periods=4, tz="Europe/Paris")])
def test_dates_and_durations_are_refused_with_what_to_do(column):
    frame = pd.DataFrame({"when": column, "x": [1.0, 2.0, 3.0, 4.0]})
    with pytest.raises(ValueError, match=r"column 'when' holds dates or durations.*days since a date"):
        FrameEncoding.fit(frame)
    fitted = FrameEncoding.fit(frame.assign(when=[1.0, 2.0, 3.0, 4.0]))
    with pytest.raises(ValueError, match="column 'when' holds dates"):
        fitted.encode(frame)
