"""kinetrace-view: summaries, pictures, pages and videos of Kinetrace input logs.

log.py         reading a log strictly and fast (the format's reading rules); a damaged
               log's rows before its first bad line are kept on the error
rules.py       what the rows mean: placement on the time axis (times in any order), gaps,
               the row in force, the end time from a name, the figures by time
model.py       panels, labels, colours and a recording's shape on the placed axis, shared
               by pictures, page and video
summary.py     the summary table (one recording, or two side by side); names as shown
decimate.py    thinning rows to what a pixel column can show; flags' share of each column
picture.py     PNG and SVG pictures (matplotlib)
controller.py  the controller drawing as data (SHAPES), shared by the page and the video
video.py       the controller video (PIL frames, ffmpeg, read back with ffprobe)
page.py        the self-contained interactive HTML page (dygraphs inlined)
output.py      writing an output whole or not at all
cli.py         the command line
__main__.py    python3 -m kinetrace_view

The page's own scripts, inlined by page.py: reader.js (the page's reader and
rules), controller.js (controller.py's drawing on a canvas), page.js (the page),
and around it face.js (the first screen, where opened files go), folder.js (a
folder as a table), clip.js (a video with the controller over it), align.js
(the second recording shifted in time) and share.js (saving a page to share).
"""
