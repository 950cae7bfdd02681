"""The demonstration's output: PNG pictures and one index.html page."""
from __future__ import annotations

import html
import pathlib

import numpy as np


class Page:
    def __init__(self, folder: pathlib.Path, title: str):
        self.folder = folder
        self.title = title
        self.sections: list[str] = []
        self.pictures: list[pathlib.Path] = []
        folder.mkdir(parents=True, exist_ok=True)

    # ---- pictures ----
    def gray(self, name: str, image, lo=None, hi=None) -> str:
        """Writes a 2-D array as an 8-bit grey picture, scaled from lo..hi (default: its range)."""
        from PIL import Image
        a = np.asarray(image, dtype=np.float64)
        lo = np.nanmin(a) if lo is None else lo
        hi = np.nanmax(a) if hi is None else hi
        scaled = np.clip((a - lo) / max(hi - lo, 1e-300), 0, 1) * 255
        path = self.folder / f"{name}.png"
        Image.fromarray(np.nan_to_num(scaled).round().astype(np.uint8)).save(path)
        self.pictures.append(path)
        return path.name

    def rgb(self, name: str, image) -> str:
        from PIL import Image
        path = self.folder / f"{name}.png"
        Image.fromarray(np.asarray(image, dtype=np.uint8)).save(path)
        self.pictures.append(path)
        return path.name

    def figure(self, name: str, fig) -> str:
        import matplotlib.pyplot as plt
        path = self.folder / f"{name}.png"
        fig.savefig(path, dpi=100, bbox_inches="tight")
        plt.close(fig)
        self.pictures.append(path)
        return path.name

    # ---- page ----
    def section(self, heading: str, text: str, pictures=(), steps=(), table=None, skipped: str = ""):
        parts = [f"<h2>{html.escape(heading)}</h2>"]
        if skipped:
            parts.append(f"<p class='skip'>Skipped: {html.escape(skipped)}</p>")
            self.sections.append("\n".join(parts))
            return
        parts.append(f"<p>{html.escape(text)}</p>")
        if pictures:
            parts.append("<div class='row'>" + "".join(
                f"<figure><img src='{html.escape(p)}'><figcaption>{html.escape(c)}</figcaption></figure>"
                for p, c in pictures) + "</div>")
        if steps:
            parts.append(steps_table(steps))
        if table is not None:
            head, rows = table
            parts.append("<table><tr>" + "".join(f"<th>{html.escape(h)}</th>" for h in head) + "</tr>" + "".join(
                "<tr>" + "".join(f"<td>{html.escape(str(v))}</td>" for v in r) + "</tr>" for r in rows) + "</table>")
        self.sections.append("\n".join(parts))

    def write(self) -> pathlib.Path:
        path = self.folder / "index.html"
        style = ("body{font-family:sans-serif;max-width:1100px;margin:2em auto;color:#222}"
                 "figure{display:inline-block;margin:0 1em 1em 0}img{max-width:320px;image-rendering:pixelated}"
                 "table{border-collapse:collapse;margin:0.5em 0}td,th{border:1px solid #bbb;padding:2px 8px;"
                 "text-align:right}.skip{color:#a50}")
        path.write_text(f"<!doctype html><html><head><meta charset='utf-8'><title>{html.escape(self.title)}</title>"
                        f"<style>{style}</style></head><body><h1>{html.escape(self.title)}</h1>\n"
                        + "\n".join(self.sections) + "\n</body></html>\n")
        return path


def steps_table(steps) -> str:
    """Each step: (name, pixo seconds, peer name or None, peer seconds or None)."""
    rows = []
    for name, t_pixo, peer, t_peer in steps:
        ratio = f"{t_peer / t_pixo:.2f}" if peer and t_pixo > 0 else "-"
        rows.append(f"<tr><td style='text-align:left'>{html.escape(name)}</td><td>{t_pixo * 1e3:.3g}</td>"
                    f"<td style='text-align:left'>{html.escape(peer or '-')}</td>"
                    f"<td>{'' if t_peer is None else f'{t_peer * 1e3:.3g}'}</td><td>{ratio}</td></tr>")
    return ("<table><tr><th>step</th><th>pixo ms</th><th>fastest peer</th><th>peer ms</th>"
            "<th>peer/pixo</th></tr>" + "".join(rows) + "</table>")
