"""kinetrace-view: summaries, pictures and pages of Kinetrace input logs.

log.py       reading a log strictly and fast; exact time arithmetic
model.py     panels, labels, colours and a recording's shape, shared by pictures and page
summary.py   the summary table (one recording, or two side by side)
decimate.py  thinning rows to what a pixel column can show
picture.py   PNG and SVG pictures (matplotlib)
page.py      the self-contained interactive HTML page (page.js, dygraphs)
cli.py       the command line
"""
