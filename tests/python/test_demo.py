"""The demonstration in its quick mode: every pipeline runs (or is skipped because
its modules are not built), writes its pictures and the page, and its results
hold: the reconstruction is close to the phantom, the coins are found."""
import json
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_quick_demo(tmp_path):
    # One row as make compare writes it: the page shows both of pixo's times.
    compared = tmp_path / "compare.json"
    compared.write_text(json.dumps({"rows": [{
        "op": "3x3 filter", "input": "256x256 uint8 replicate", "pixo_ms": 0.0421, "pixo_end_to_end_ms": 0.0537,
        "peers": {"opencv filter2D": {"ms": 0.0613}}, "fastest_peer": "opencv filter2D",
        "ratio_fastest_peer_to_pixo": 1.456, "ratio_fastest_peer_to_pixo_end_to_end": 1.142}]}))
    proc = subprocess.run([sys.executable, str(ROOT / "demo" / "demo.py"), "--quick", "--out", str(tmp_path),
                           "--compare", str(compared)], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    summary = json.loads((tmp_path / "summary.json").read_text())
    page = (tmp_path / "index.html").read_text()
    for picture in summary["pictures"]:
        assert (tmp_path / picture).stat().st_size > 0
        assert picture in page
    if "Computed tomography" not in summary["skipped"]:
        assert summary["reconstruction_rms"] < 0.12
    if "Counting objects" not in summary["skipped"]:
        # 24 coins, each one object: no coin merged with the background or
        # another coin (areas of single coins: about 1,100 to 3,150 pixels),
        # none split, no fragments
        assert summary["objects_found"] == 24
        assert summary["labels"] == 24
        assert all(900 <= area <= 3600 for area in summary["object_areas"]), summary["object_areas"]
    if "Distance transform and regional maxima" not in summary["skipped"]:
        assert summary["maxima"] >= summary.get("objects_found", 1)
    assert "pixo beside the peers" in page
    assert all(v in page for v in ("0.0421", "0.0537", "1.46", "1.14"))
