#!/usr/bin/env python3
"""Builds the two variants of the user manual from one source text.

    make_manual.py SOURCE FULL.html PUBLIC.html

The source is plain UTF-8 text:
  "% title"                      the page title (first line)
  "== id | Heading"              a chapter with its anchor
  "== id | Heading | full"       a chapter that only the full manual carries
  "=== Heading"                  a sub-heading inside a chapter
  "- item"                       a list item (consecutive items form one list)
  "! text"                       a tip box
  anything else                  paragraph text; blank lines end a paragraph
Inline: **bold**, `code`, [[id|text]] a link to a chapter (plain text when
that chapter is not in the variant).
"""
import html
import re
import sys

STYLE = """
body{margin:0;background:#15110e;color:#eee6dc;font:15px/1.55 "Roboto Condensed","Segoe UI",Arial,sans-serif}
main{max-width:860px;margin:0 auto;padding:24px 28px 80px}
h1{font-size:30px;letter-spacing:.04em;margin:10px 0 4px}
h1 span{color:#ff9f1c}
.sub{color:#b39a86;margin:0 0 22px}
nav{background:#221812;border:1px solid #6b4a33;border-radius:8px;padding:10px 18px;margin-bottom:26px}
nav ol{columns:2;margin:6px 0;padding-left:22px}
nav a{color:#ffb36b;text-decoration:none}
nav a:hover{text-decoration:underline}
section{border-top:1px solid #3a2a1f;padding-top:8px;margin-top:26px}
h2{font-size:21px;color:#ff9f1c;margin:12px 0 8px}
h3{font-size:16px;color:#ffc04d;margin:16px 0 6px}
code{background:#2a1d14;border-radius:3px;padding:0 4px;color:#ffd9b0}
ul{padding-left:22px}
li{margin:2px 0}
.tip{background:#2a1d14;border-left:4px solid #ff9f1c;padding:8px 12px;border-radius:4px;margin:10px 0}
a{color:#ffb36b}
"""


def parse(lines):
    title = "Handleiding"
    chapters = []
    current = None
    for raw in lines:
        line = raw.rstrip("\n")
        if line.startswith("% "):
            title = line[2:].strip()
        elif line.startswith("== "):
            parts = [p.strip() for p in line[3:].split("|")]
            current = {"id": parts[0], "title": parts[1], "full": len(parts) > 2 and parts[2] == "full", "lines": []}
            chapters.append(current)
        elif current is not None:
            current["lines"].append(line)
    return title, chapters


def inline(text, ids):
    out = html.escape(text, quote=False)
    out = re.sub(r"\*\*(.+?)\*\*", r"<b>\1</b>", out)
    out = re.sub(r"`(.+?)`", r"<code>\1</code>", out)

    def link(m):
        target, label = m.group(1), m.group(2)
        return '<a href="#%s">%s</a>' % (target, label) if target in ids else label

    return re.sub(r"\[\[([a-z0-9-]+)\|(.+?)\]\]", link, out)


def body(lines, ids):
    out, para, items = [], [], []

    def flush():
        if para:
            out.append("<p>%s</p>" % inline(" ".join(para), ids))
            para.clear()
        if items:
            out.append("<ul>%s</ul>" % "".join("<li>%s</li>" % inline(i, ids) for i in items))
            items.clear()

    for line in lines:
        s = line.strip()
        if not s:
            flush()
        elif s.startswith("=== "):
            flush()
            out.append("<h3>%s</h3>" % inline(s[4:], ids))
        elif s.startswith("- "):
            if para:
                flush()
            items.append(s[2:])
        elif s.startswith("! "):
            flush()
            out.append('<p class="tip">%s</p>' % inline(s[2:], ids))
        else:
            if items:
                flush()
            para.append(s)
    flush()
    return "\n".join(out)


def render(title, chapters, full):
    chosen = [c for c in chapters if full or not c["full"]]
    ids = {c["id"] for c in chosen}
    head, _, rest = title.partition(" ")
    parts = [
        "<!DOCTYPE html>",
        '<html lang="nl">',
        "<head>",
        '<meta charset="utf-8">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        "<title>%s</title>" % html.escape(title),
        "<style>%s</style>" % STYLE.strip(),
        "</head>",
        "<body>",
        "<main>",
        '<h1 id="top"><span>%s</span> %s</h1>' % (html.escape(head), html.escape(rest)),
        '<p class="sub">Alle functies, pagina voor pagina. Onderaan staat wat er per versie veranderd is.</p>',
        "<nav><b>Inhoud</b><ol>%s</ol></nav>" % "".join(
            '<li><a href="#%s">%s</a></li>' % (c["id"], html.escape(c["title"])) for c in chosen),
    ]
    for c in chosen:
        parts.append('<section>\n<h2 id="%s">%s</h2>\n%s\n</section>' % (c["id"], html.escape(c["title"]), body(c["lines"], ids)))
    parts += ["</main>", "</body>", "</html>", ""]
    return "\n".join(parts)


def main():
    source, full_out, public_out = sys.argv[1:4]
    with open(source, encoding="utf-8") as f:
        title, chapters = parse(f.readlines())
    seen = set()
    for c in chapters:
        if c["id"] in seen:
            sys.exit("make_manual: chapter id %s used twice" % c["id"])
        seen.add(c["id"])
    if "wijzigingen" not in seen:
        sys.exit("make_manual: the change list (wijzigingen) is missing")
    for path, full in ((full_out, True), (public_out, False)):
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(render(title, chapters, full))


if __name__ == "__main__":
    main()
