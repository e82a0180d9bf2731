"""The HTML view, in headless Chromium (Debian's chromium and chromium-driver, which ``bash
tools/install-system-deps test`` installs) driven by Selenium, and as a page."""

import json
import re
import shutil

import numpy as np
import pandas as pd
import pytest
from sklearn import config_context

import Pombrel
from LumardTrees import (
    ClassificationLumardTree,
    RegressionLumardTree,
    TAOClassifier,
    TAORegressor,
    export_html,
    export_text,
    rules,
)
from LumardTrees._html_export import _script_json
from LumardTrees._validation_curve import last_round

_DATA = re.compile(r'<script type="application/json" id="tree-data">(.*?)</script>', re.S)
_WINDOW = (1400, 1000)
_HOSTILE_COLUMN = '<img src=x onerror="document.title=\'pwned\'">'
_HOSTILE_CATEGORY = "<script>document.title='pwned'</script>"
_HOSTILE_LABEL = "</script><b>yes</b>"


def _data(page):
    return json.loads(_DATA.search(page).group(1))


@pytest.fixture(scope="module")
def browser():
    webdriver = pytest.importorskip("selenium.webdriver")
    from selenium.webdriver.chrome.service import Service

    driver = shutil.which("chromedriver")
    if driver is None:
        pytest.skip("needs Debian's chromium and chromium-driver: bash tools/install-system-deps test")
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", f"--window-size={_WINDOW[0]},{_WINDOW[1]}"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    chrome = webdriver.Chrome(service=Service(driver), options=options)
    yield chrome
    chrome.quit()


def _wait_until_ready(browser):
    from selenium.webdriver.support.ui import WebDriverWait

    WebDriverWait(browser, 20).until(lambda b: b.find_element("tag name", "body").get_attribute("data-ready"))
    return float(browser.find_element("tag name", "body").get_attribute("data-ready"))


def _open(browser, path):
    """Load the page at `path`; the milliseconds from navigation until its script had built the view."""
    browser.get_log("browser")  # what earlier pages logged
    browser.get(path.as_uri())
    return _wait_until_ready(browser)


def _errors(browser):
    return [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]


def _count(browser, selector):
    return len(browser.find_elements("css selector", selector))


def _visible(browser, selector):
    return [e for e in browser.find_elements("css selector", selector) if e.is_displayed()]


def _survey(rng, n=800):
    """Numbers and a category a TAO classifier routes on, with oblique routers."""
    frame = pd.DataFrame({"age": rng.normal(45, 15, n), "income": rng.lognormal(10, 0.5, n),
                          "tenure": rng.normal(size=n),
                          "city": pd.Categorical(rng.choice(["Paris", "Lyon", "Nice"], n))})
    signal = (frame["age"] / 15 + frame["tenure"] > 3.5) | (frame["city"] == "Paris") & (frame["income"] > 2.2e4)
    return frame, np.where(signal, "leaves", "stays")


@pytest.fixture(scope="module")
def big_tree():
    """A regression tree of 1,000 leaves on named columns."""
    rng = np.random.default_rng(7)
    n = 20_000
    X = pd.DataFrame({"income": rng.lognormal(10, 1, n), "age": rng.integers(18, 90, n).astype(float),
                      "score": rng.normal(size=n), "noise": rng.normal(size=n)})
    y = np.log(X["income"]) + 0.02 * X["age"] + np.sin(3 * X["score"]) + rng.normal(scale=0.3, size=n)
    tree = RegressionLumardTree(max_leaf_nodes=1000, min_samples_leaf=2).fit(X, y)
    assert tree.get_n_leaves() == 1000
    return tree


@pytest.fixture(scope="module")
def big_page(browser, big_tree, tmp_path_factory):
    """The view of the big tree, loaded; its load time is measured, not asserted on."""
    path = tmp_path_factory.mktemp("view") / "big.html"
    export_html(big_tree, path)
    milliseconds = _open(browser, path)
    print(f"\nthe view of a tree of {big_tree.get_n_leaves()} leaves built itself {milliseconds:.0f} ms "
          "after navigation")
    assert _errors(browser) == []
    return _data(path.read_text(encoding="utf-8"))


def test_the_view_shows_the_tree_and_opens_a_node_when_clicked(browser, big_page, tmp_path):
    from selenium.webdriver.common.by import By

    screenshot = tmp_path / "view.png"
    assert browser.save_screenshot(str(screenshot)) and screenshot.stat().st_size > 10_000
    tree = browser.find_element(By.ID, "tree")
    assert tree.size["height"] > 200 and "mean " in tree.text and "node 0" in tree.text
    closed = browser.find_elements(By.CSS_SELECTOR, '.box:has(.toggle[aria-expanded="false"])')[0]
    item = closed.find_element(By.XPATH, "..")
    closed.click()
    assert closed.find_element(By.CSS_SELECTOR, ".toggle").get_attribute("aria-expanded") == "true"
    children = item.find_elements(By.CSS_SELECTOR, ":scope > ul > li > .box")
    assert len(children) == 2 and all(child.is_displayed() for child in children)
    closed.click()
    assert not any(child.is_displayed() for child in children)
    assert _errors(browser) == []


def test_a_thousand_leaf_tree_builds_the_boxes_of_a_node_when_it_opens(browser, big_page):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    nodes = big_page["nodes"]
    assert len(nodes) == 1999
    browser.find_element(By.ID, "close-all").click()
    assert len(_visible(browser, ".box")) == 3  # the root, open, and its children
    assert _count(browser, ".box") < 50  # built at load, and by the test before
    browser.find_element(By.ID, "open-all").click()
    assert _count(browser, ".box") == len(nodes) and len(_visible(browser, ".box")) == len(nodes)
    browser.find_element(By.ID, "close-all").click()
    search = browser.find_element(By.ID, "search")
    search.send_keys("AGE")
    routing = [node for node in nodes if "age" in node["columns"]]
    assert f"{len(routing)} nodes route on a column matching" in browser.find_element(By.ID, "search-status").text
    badge = browser.find_elements(By.CSS_SELECTOR, ".inside")
    assert any(e.is_displayed() and e.text.endswith(" below") for e in badge)
    search.send_keys(Keys.ENTER)
    marked = _visible(browser, ".box.match")
    assert sorted(int(e.get_attribute("data-node")) for e in marked) == sorted(node["id"] for node in routing)
    search.clear()
    search.send_keys(" ")
    assert _count(browser, ".box.match") == 0
    assert _errors(browser) == []


def test_the_view_draws_weighted_sums_the_curve_and_the_importances(browser, rng, tmp_path):
    from selenium.webdriver.common.by import By

    X, y = _survey(rng)
    model = TAOClassifier(random_state=0, oblique=True, max_oblique_features=3).fit(X, y)
    path = tmp_path / "survey.html"
    export_html(model, path)
    data = _data(path.read_text(encoding="utf-8"))
    _open(browser, path)
    browser.find_element(By.ID, "open-all").click()
    sums = [node for node in data["nodes"] if node.get("kind") == "oblique"]
    assert sums, "the model routes on no weighted sum"
    assert _count(browser, ".terms .bar") == sum(len(node["terms"]) for node in sums)
    for node in sums:
        sizes = [abs(term["size"]) for term in node["terms"]]
        assert sizes == sorted(sizes, reverse=True) and min(sizes) > 0
    assert _count(browser, "#curve svg circle.chosen") == 1
    assert [p for p in data["curve"]["points"] if p["chosen"]][0]["penalty"] == f"{model.split_penalty_:.3g}"
    shown = browser.find_element(By.ID, "importances").text
    assert all(name in shown for name, value in zip(X.columns, model.feature_importances_) if value > 0)
    browser.save_screenshot(str(tmp_path / "survey.png"))
    assert _errors(browser) == []


def test_the_curve_draws_one_line_per_start_and_kind_of_leaves(browser, tmp_path):
    from selenium.webdriver.common.by import By

    rng = np.random.default_rng(2)
    X = rng.normal(size=(400, 3))  # a weak signal, which constant and linear leaves fit about as well
    y = 0.3 * (X[:, 0] > 0) + 0.2 * X[:, 1] + rng.normal(size=400)
    model = TAORegressor(random_state=0, oblique=False).fit(X, y)
    curve = model.validation_curve_
    kept = last_round(curve)
    starts = set(zip(curve["depths"][kept].tolist(), curve["linear"][kept].tolist()))
    assert {(2, False), (2, True)} <= starts, "the search's last round holds no depth with both kinds of leaves"
    path = tmp_path / "curve.html"
    export_html(model, path)
    _open(browser, path)
    assert _count(browser, "#curve svg polyline") == len(starts)
    legend = browser.find_element(By.ID, "curve-legend").text.splitlines()
    assert {"depth 2", "depth 2 linear"} <= set(legend)
    browser.find_element(By.ID, "curve-panel").screenshot(str(tmp_path / "curve.png"))
    assert _errors(browser) == []


def _one_leaf(rng):
    return ClassificationLumardTree(max_depth=2).fit(rng.normal(size=(50, 2)), np.zeros(50, dtype=int))


def _median_regression(rng):
    X = rng.normal(size=(300, 2))
    return RegressionLumardTree("absolute_error", max_depth=3).fit(X, X[:, 0] + rng.normal(size=300))


def _two_outputs(rng):
    X = rng.normal(size=(300, 2))
    return ClassificationLumardTree(max_depth=3).fit(X, np.column_stack([X[:, 0] > 0, np.digitize(X[:, 1], [0])]))


def _pair_and_categories(rng):
    """Pair routers and a categorical router, on columns named input=category."""
    category = rng.integers(0, 4, size=600)
    X = np.column_stack([rng.normal(size=(600, 2)), np.eye(4)[category]])
    y = ((X[:, 0] > 0) ^ (X[:, 1] > 0)) | (category == 2)
    tree = ClassificationLumardTree(max_depth=3, router_max_leaves=4, pair_candidates=2,
                                    categorical_features=[[2, 3, 4, 5]])
    tree.fit(pd.DataFrame(X, columns=["a", "b", *(f"colour={c}" for c in ("red", "green", "blue", "grey"))]), y)
    Pombrel.Pombrel(tree, X.astype(np.float32), y)
    kinds = set(tree.compacted().structure.kind_names())
    assert {"pair", "categorical"} <= kinds, kinds
    return tree


def _linear_leaves(rng):
    """Linear leaves of two outputs on named columns, one of them missing in training."""
    X = pd.DataFrame(rng.normal(size=(600, 3)), columns=["area", "age", "rooms"]).astype(np.float32)
    X.loc[::7, "age"] = np.nan
    Z = X.fillna(0).to_numpy()
    y = np.column_stack([np.where(Z[:, 0] > 0, 2 * Z[:, 1], 1 - Z[:, 2]), Z[:, 0] + Z[:, 2]]).astype(np.float32)
    tree = RegressionLumardTree(max_depth=2).fit(X, y)
    Pombrel.Pombrel(tree, X.to_numpy(), y, lambda_=1e-3, leaf_model="linear")
    assert tree.structure.has_linear_leaves
    return tree


@pytest.mark.parametrize("make", [_one_leaf, _median_regression, _two_outputs, _pair_and_categories, _linear_leaves])
def test_trees_of_every_kind_are_shown_whole(browser, rng, tmp_path, make):
    from selenium.webdriver.common.by import By

    tree = make(rng)
    path = tmp_path / "tree.html"
    export_html(tree, path)
    _open(browser, path)
    browser.find_element(By.ID, "open-all").click()
    assert len(_visible(browser, ".box")) == tree.compacted().n_nodes
    assert browser.find_element(By.ID, "tree").text.count("node ") == tree.compacted().n_nodes
    # A bar per term of every linear leaf's model, the model as the rule table writes it.
    models = [model for node in _data(path.read_text(encoding="utf-8"))["nodes"] for model in node.get("models", [])]
    assert _count(browser, ".terms .bar") == sum(len(model["terms"]) for model in models)
    predictions = set(rules(tree).filter(like="prediction").to_numpy().ravel().tolist())
    assert {model["formula"] for model in models} <= predictions
    browser.save_screenshot(str(tmp_path / "tree.png"))
    assert _errors(browser) == []


def _hostile_model(rng, n=600):
    X = pd.DataFrame({_HOSTILE_COLUMN: rng.normal(size=n), "b\u2028</script>": rng.normal(size=n),
                      "city": pd.Categorical(rng.choice([_HOSTILE_CATEGORY, "O'Brien & Co", "Paris"], n))})
    y = np.where((X[_HOSTILE_COLUMN] > 0) ^ (X["city"] == "Paris"), _HOSTILE_LABEL, "no & <i>never</i>")
    return TAOClassifier(random_state=0, oblique=False).fit(X, y)


def test_names_and_labels_from_the_data_are_shown_as_text(browser, rng, tmp_path):
    from selenium.webdriver.common.by import By

    page = export_html(_hostile_model(rng), title="<b>title</b>")
    assert page.count("</script") == page.count("<script")  # the data closes no script element
    path = tmp_path / "hostile.html"
    path.write_text(page, encoding="utf-8")
    _open(browser, path)
    browser.find_element(By.ID, "open-all").click()
    assert browser.title == "<b>title</b>"  # no script of the data set it
    assert _count(browser, "img") == _count(browser, "main b:not(.split b)") == _count(browser, "main i") == 0
    text = browser.find_element(By.TAG_NAME, "body").text
    for shown in (_HOSTILE_COLUMN, _HOSTILE_CATEGORY, _HOSTILE_LABEL, "O'Brien & Co", "no & <i>never</i>"):
        assert shown in text
    assert _errors(browser) == []


def test_the_view_words_its_nodes_as_the_rule_table_and_the_text_do(rng):
    X, y = _survey(rng, n=500)
    X.loc[::10, "age"] = np.nan  # training meets missing values in age alone
    model = TAOClassifier(random_state=0, oblique=True, max_oblique_features=3, max_depth=3).fit(X, y)
    nodes = _data(export_html(model))["nodes"]
    table, text = rules(model), export_text(model)
    parent = {child: k for k, node in enumerate(nodes) for child in node["children"]}
    for k, node in enumerate(nodes):
        if node["children"]:
            continue
        path = []
        while k in parent:
            path.append(nodes[k]["rule"])
            k = parent[k]
        rule, at = table.loc[node["id"], "rule"], 0
        for condition in reversed(path):  # in order, in the rule table's words
            at = rule.index(condition, at) + len(condition)
    conditions = [node["rule"] for node in nodes if node["rule"] is not None]
    assert any("missing" in c for c in conditions) and all("age" in c for c in conditions if "missing" in c)
    sums = [node for node in nodes if "terms" in node]
    assert sums, "the model routes on no weighted sum"
    for node in sums:  # the terms in the text's order and sizes, which the sum's spread shares out
        assert f"if {node['subject']} " in text
        names = [term["name"] for term in node["terms"]]
        assert [node["subject"].index(name) for name in names] == sorted(node["subject"].index(n) for n in names)
        assert all(f"{term['text'].lstrip('-')}*{term['name']}/" in node["subject"] for term in node["terms"])
        assert sum(term["share"] for term in node["terms"]) == pytest.approx(1)


def test_page_data_cannot_end_its_script_element():
    data = {"name": "</script><!-- <script> & \u2028\u2029 \"quoted\"", "values": [1.5, None]}
    text = _script_json(data)
    assert not set(text) & set("<>&\u2028\u2029") and json.loads(text) == data


def test_the_page_loads_nothing_and_is_written_where_asked(rng, tmp_path):
    X, y = _survey(rng, n=300)
    model = TAOClassifier(random_state=0, oblique=False, max_depth=2, split_penalty=0.01).fit(X, y)
    page = export_html(model)
    assert "Content-Security-Policy" in page and "default-src 'none'" in page
    assert not re.search(r"\b(src|href)=|@import|url\(", page)
    assert export_html(model, tmp_path / "model.html") is None
    assert (tmp_path / "model.html").read_text(encoding="utf-8") == page
    assert _data(page)["curve"] is None  # nothing was chosen by validation


def test_the_notebook_view_sits_below_scikit_learns_diagram(browser, rng, tmp_path):
    from selenium.webdriver.common.by import By

    X, y = _survey(rng, n=300)
    model = TAOClassifier(random_state=0, oblique=False, max_depth=2, split_penalty=0.01)
    unfitted = model._repr_html_()
    assert "sk-top-container" in unfitted and "<iframe" not in unfitted
    shown = model.fit(X, y)._repr_html_()
    diagram, frame = shown.split("<iframe", 1)
    assert "sk-top-container" in diagram and "split_penalty" in diagram and 'sandbox="allow-scripts"' in frame
    with config_context(display="text"):
        assert not hasattr(model, "_repr_html_")
        assert "text/html" not in model._repr_mimebundle_()
    path = tmp_path / "notebook.html"
    path.write_text(f"<!DOCTYPE html><html><body>{shown}</body></html>", encoding="utf-8")
    browser.get_log("browser")
    browser.get(path.as_uri())
    browser.switch_to.frame(browser.find_element(By.TAG_NAME, "iframe"))
    try:
        _wait_until_ready(browser)
        assert _count(browser, ".box") == model.tree_.n_nodes
    finally:
        browser.switch_to.default_content()
    browser.save_screenshot(str(tmp_path / "notebook.png"))
    assert _errors(browser) == []
