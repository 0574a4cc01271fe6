# SPDX-License-Identifier: BSD-3-Clause
"""The package documents itself: runnable examples, numpydoc sections,
type stubs matching the functions, and a namespace of its own names."""

import ast
import doctest
import inspect
import os

import pytest

import kalvo

PUBLIC = [getattr(kalvo, name) for name in kalvo.__all__]
DOCUMENTED = [o for o in PUBLIC if callable(o) and o is not kalvo.read_wav
              and o is not kalvo.report]   # an alias; report.py's own


def test_examples_run(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    result = doctest.testmod(kalvo, optionflags=doctest.ELLIPSIS
                             | doctest.NORMALIZE_WHITESPACE)
    assert result.attempted > 100 and result.failed == 0
    pytest.importorskip("matplotlib")
    result = doctest.testmod(kalvo.plot)
    assert result.attempted > 3 and result.failed == 0


@pytest.mark.parametrize("obj", DOCUMENTED, ids=lambda o: o.__name__)
def test_numpydoc_sections(obj):
    doc = inspect.getdoc(obj) or ""
    lines = doc.splitlines()
    headed = {lines[i] for i in range(len(lines) - 1)
              if lines[i + 1] and set(lines[i + 1]) == {"-"}}
    needed = {"Examples"}
    if isinstance(obj, type):
        needed |= {"Attributes"} if issubclass(obj, tuple) else {"Parameters"}
    else:
        needed |= {"Returns"}
        if inspect.signature(obj).parameters:
            needed |= {"Parameters", "Raises"}
    assert needed <= headed, (obj.__name__, needed - headed)
    # Every parameter is described (a record's fields are its attributes).
    for name in inspect.signature(obj).parameters:
        assert name in doc, (obj.__name__, name)


def _stub_functions():
    path = os.path.join(os.path.dirname(kalvo.__file__), "__init__.pyi")
    tree = ast.parse(open(path).read())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            a = node.args
            names[node.name] = [x.arg for x in a.posonlyargs + a.args
                                + a.kwonlyargs]
        elif isinstance(node, ast.ClassDef):
            names[node.name] = None
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = None
    return names


def test_stubs_match_the_functions():
    stubs = _stub_functions()
    assert set(kalvo.__all__) <= set(stubs)
    for name in kalvo.__all__:
        obj = getattr(kalvo, name)
        if inspect.isfunction(obj):
            parameters = [p for p in inspect.signature(obj).parameters
                          if p != "options"]
            assert stubs[name] == parameters, name
    assert os.path.exists(os.path.join(os.path.dirname(kalvo.__file__),
                                       "py.typed"))


def test_the_namespace_holds_the_package_s_own_names():
    # (kalvo.plot and kalvo.corpus appear once loaded.)
    public = {n for n in dir(kalvo) if not n.startswith("_")}
    assert public - {"plot", "corpus"} == set(kalvo.__all__)
    assert kalvo.default_options()["harvest"] == {
        "f0_floor": 71.0, "f0_ceil": 800.0, "frame_period": 5.0}
    assert "kalvo/voicing.h" not in kalvo.refine_voicing.__doc__
