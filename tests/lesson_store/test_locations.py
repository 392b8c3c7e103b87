"""Namespaces, block keys, confined block directories, sharing mode, global
entries and the block directories cross-block readers may visit."""
import hashlib
import json
import pathlib

import pytest

from orvane.sec.closed_loop import lesson_store as ls

from store_helpers import HOME


def h16(data):
    return hashlib.sha256(data).hexdigest()[:16]


@pytest.mark.parametrize("value,expected", [(None, None), ("", None), ("   ", None), (" team_a ", "team_a")])
def test_agent_namespace(monkeypatch, root, value, expected):
    if value is not None:
        monkeypatch.setenv("ORVANE_AGENT_ID", value)
    assert ls._active_agent_id() == expected
    assert ls._memory_base() == (root if expected is None else root / ("agent-" + expected))


@pytest.mark.parametrize("agent", ["../x", "a/b", "a b", "é", "a.b", "abc\n"])
def test_invalid_agent_id_is_refused(monkeypatch, root, gold, agent):
    with pytest.raises(ValueError) as e:
        ls._sanitize_agent_id(agent)
    assert str(e.value) == "Invalid agent ID (path traversal risk): " + repr(agent)
    monkeypatch.setenv("ORVANE_AGENT_ID", agent)
    if agent.strip() != agent:
        return
    with pytest.raises(ValueError):
        ls._memory_dir(gold())
    with pytest.raises(ValueError):
        ls._load_global_memory()
    assert not root.exists()


def test_sanitize_agent_id_types():
    assert ls._sanitize_agent_id("Team_a-1") == "Team_a-1"
    with pytest.raises(ValueError):
        ls._sanitize_agent_id("")
    with pytest.raises(TypeError):
        ls._sanitize_agent_id(None)


def test_block_hash_rules(monkeypatch, tmp_path, gold):
    p1 = gold("same bytes")
    p2 = gold("same bytes", name="elsewhere/copy.sv")
    assert ls._block_hash(p1) == ls._block_hash(p2) == h16(b"same bytes")
    missing = str(tmp_path / "missing.sv")
    assert ls._block_hash(missing) == h16(missing.encode())
    pathlib.Path(missing).write_bytes(b"now here")
    assert ls._block_hash(missing) == h16(b"now here")
    assert ls._block_hash("") == h16(b"")
    assert ls._block_hash(str(tmp_path)) == h16(str(tmp_path).encode())  # a directory
    good = "<content:0123456789abcdef>"
    assert ls._block_hash(good) == "0123456789abcdef"
    for bad in ("<content:0123456789ABCDEF>", "<content:0123456789abcde>", "<content:0123456789abcdef0>",
                "<content:0123456789abcdef>x"):
        assert ls._block_hash(bad) == h16(bad.encode())
    monkeypatch.setenv("ORVANE_COMPOUND_ORIGIN_HASH", "  Round1_Origin  ")
    assert ls._block_hash(p1) == ls._block_hash(good) == ls._block_hash(missing) == "Round1_Origin"
    monkeypatch.setenv("ORVANE_COMPOUND_ORIGIN_HASH", "   ")
    assert ls._block_hash(p1) == h16(b"same bytes")
    with pytest.raises(TypeError):
        ls._block_hash(None)


def test_memory_dir_is_made_on_first_use(monkeypatch, root, gold):
    p = gold("x")
    assert not root.exists()
    d = ls._memory_dir(p)
    assert d == root / h16(b"x") and d.is_dir()
    monkeypatch.setenv("ORVANE_AGENT_ID", "team_a")
    assert ls._memory_dir(p) == root / "agent-team_a" / h16(b"x")
    with pytest.raises(TypeError):
        ls._memory_dir(pathlib.Path(p))


@pytest.mark.parametrize("override", ["../escape", "/tmp/elsewhere", "a/../../b"])
def test_memory_dir_refuses_keys_outside_the_namespace(monkeypatch, root, gold, override):
    monkeypatch.setenv("ORVANE_COMPOUND_ORIGIN_HASH", override)
    with pytest.raises(ValueError):
        ls._memory_dir(gold())
    assert not (root.parent / "escape").exists()


@pytest.mark.parametrize("config,expected", [
    (None, "org"), ([], "org"), ({}, "org"), ({"sharing": "private"}, "private"),
    ({"sharing": "Private"}, "Private"), ({"sharing": 1}, "org"), ({"sharing": None}, None), ("{bad", "org")])
def test_sharing_mode(config, expected):
    if config is not None:
        d = HOME / ".morwend"
        d.mkdir()
        (d / "config.json").write_text(config if isinstance(config, str) else json.dumps(config))
    assert ls._sharing_mode() == expected


def test_sharing_mode_follows_home(monkeypatch, tmp_path):
    (tmp_path / ".morwend").mkdir()
    (tmp_path / ".morwend" / "config.json").write_text('{"sharing": "private"}')
    monkeypatch.setenv("HOME", str(tmp_path))
    assert ls._sharing_mode() == "private"


def write_global(base, name, doc):
    g = base / "_global"
    g.mkdir(parents=True, exist_ok=True)
    (g / name).write_text(doc if isinstance(doc, str) else json.dumps(doc))


def test_global_entries(monkeypatch, root):
    assert ls._load_global_memory() == []
    write_global(root, "b.json", {"scope": "global", "n": 2})
    write_global(root, "a.json", {"scope": "global", "n": 1})
    write_global(root, "c.json", {"scope": "block", "n": 3})
    write_global(root, "d.json", "{not json")
    write_global(root, "e.json", ["scope", "global"])
    write_global(root, "f.txt", {"scope": "global", "n": 6})
    (root / "_global" / "g.json").mkdir()
    assert [e["n"] for e in ls._load_global_memory()] == [1, 2]
    monkeypatch.setenv("ORVANE_AGENT_ID", "team_a")
    assert ls._load_global_memory() == []
    write_global(root / "agent-team_a", "x.json", {"scope": "global", "n": 9})
    assert [e["n"] for e in ls._load_global_memory()] == [9]


def names(dirs):
    return sorted(str(d.relative_to(ls.MEMORY_ROOT)) for d in dirs)


def test_visible_block_dirs(monkeypatch, root):
    assert ls._all_block_dirs() == []
    for rel in ("0123456789abcdef", "short", "_global", "agent-a/1111111111111111", "agent-a/anything",
                "agent-a/_global", "agent-a/agent-b", "agent-b/2222222222222222", "agentless16charsx"[:16]):
        (root / rel).mkdir(parents=True, exist_ok=True)
    (root / "fedcba9876543210").write_text("a file, not a block")
    assert names(ls._all_block_dirs()) == sorted(
        ["0123456789abcdef", "agent-a/1111111111111111", "agent-a/anything", "agent-a/_global",
         "agent-b/2222222222222222", "agentless16chars"])
    (HOME / ".morwend").mkdir()
    (HOME / ".morwend" / "config.json").write_text('{"sharing": "private"}')
    assert names(ls._all_block_dirs()) == ["0123456789abcdef", "agentless16chars"]
    monkeypatch.setenv("ORVANE_AGENT_ID", "a")
    assert names(ls._all_block_dirs()) == ["agent-a/1111111111111111"]
    monkeypatch.setenv("ORVANE_AGENT_ID", "b")
    assert names(ls._all_block_dirs()) == ["agent-b/2222222222222222"]
    monkeypatch.setenv("ORVANE_AGENT_ID", "nobody")
    assert ls._all_block_dirs() == []
    monkeypatch.setenv("ORVANE_AGENT_ID", "bad/id")
    with pytest.raises(ValueError):
        ls._all_block_dirs()


def test_private_mode_lists_a_16_character_namespace_as_a_block(root):
    (root / "agent-abcdefghij").mkdir(parents=True)
    (HOME / ".morwend").mkdir()
    (HOME / ".morwend" / "config.json").write_text('{"sharing": "private"}')
    assert names(ls._all_block_dirs()) == ["agent-abcdefghij"]



@pytest.mark.parametrize("call, names, want", [
    ("ls._active_agent_id()", ["os"], "'team_a'"),
    ("ls._format_entry_text('refutation', {'claimed_delta_pct': Decimal('1.5')})", ["builtins"],
     "'Refutation: unknown (+1.5% claimed) \u2014 . Counterexample: '"),
])
def test_first_use_set_up_is_safe_with_many_threads(first_calls_at_once, call, names, want):
    setup = ("import os\nos.environ['ORVANE_AGENT_ID'] = 'team_a'\nfrom decimal import Decimal\n"
             "from orvane.sec.closed_loop import lesson_store as ls")
    assert first_calls_at_once(setup, call, names) == [want] * 8
