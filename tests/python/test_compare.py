"""The comparison tool runs every case at small sizes: each case gives pixo's
result and every peer's, or is skipped because its module is not built."""
import json
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_quick_comparison_runs_every_case(tmp_path):
    out = tmp_path / "compare.json"
    proc = subprocess.run([sys.executable, str(ROOT / "bench" / "compare" / "compare.py"), "--quick",
                           "--json", str(out)], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    rows = json.loads(out.read_text())["rows"]
    assert rows
    for row in rows:
        assert "error" not in row, row
        for name, peer in row.get("peers", {}).items():
            assert "error" not in peer, (row["op"], row["input"], name, peer)
