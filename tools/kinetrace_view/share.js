// "Save a page to share": the page writes itself out as one .html file with
// the recordings on show inside (each file's bytes deflated and base64, as
// `kinetrace-view LOG -o page.html` writes them) and the view, the cursor, the
// clip's offset and the second recording's shift in its settings, so that it
// opens on any machine at the same moment.
//
// This script runs right after the page's markup and before anything changes
// it: what the page is made of up to here is taken now, untouched; the scripts
// after it are taken as they are when the page is saved.
"use strict";

(function () {
  const me = document.currentScript;
  const whole = document.documentElement.outerHTML;
  const mine = me.outerHTML;
  const before = whole.slice(0, whole.lastIndexOf(mine) + mine.length);
  const $ = (id) => document.getElementById(id);

  // Inside a script element, an end tag or a comment's start in a name would change
  // how the rest is read, so no "<", ">" or "&" is left as such (as page.py does).
  const forScript = (value) => JSON.stringify(value).replace(/</g, "\\u003c").replace(/>/g, "\\u003e")
    .replace(/&/g, "\\u0026");
  const escapeHtml = (text) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

  async function deflatedBase64(blob) {
    const stream = blob.stream().pipeThrough(new CompressionStream("deflate"));
    const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  // The page's text with the recordings on show (sources as page.js opened them) inside.
  async function pageText() {
    const view = window.kinetraceView;
    const sources = view.sources();
    const data = [];
    // Per recording its deflated text, or for a large log its parts (page.py's PARTS_FROM).
    for (const source of sources) {
      data.push(!source.id ? [await deflatedBase64(source.file)]
        : source.parts ? Array.from({ length: source.parts }, (_, p) => $(`${source.id}-${p}`).textContent.trim())
          : [$(source.id).textContent.trim()]);
    }
    const settings = JSON.parse($("settings").textContent);
    settings.recordings = sources.map((source, k) => Object.assign({ name: source.name, id: `log-${k}` },
      data[k].length > 1 ? { parts: data[k].length } : {}));
    settings.window = view.view();
    settings.address = view.addressText();
    const head = before.replace(/<title>[\s\S]*?<\/title>/, `<title>${escapeHtml(document.title)}</title>`);
    const parts = ["<!DOCTYPE html>\n", head, "\n"];
    for (let node = me.nextElementSibling; node; node = node.nextElementSibling) {
      if (node.tagName !== "SCRIPT" || /^log-\d+(-\d+)?$/.test(node.id)) continue;
      if (node.id === "settings") {
        parts.push(`<script type="application/json" id="settings">${forScript(settings)}</` + "script>\n");
        data.forEach((texts, k) => texts.forEach((text, p) => parts.push(
          `<script type="text/plain" id="log-${k}${texts.length > 1 ? "-" + p : ""}">${text}</` + "script>\n")));
      } else {
        parts.push(node.outerHTML, "\n");
      }
    }
    parts.push("</body>\n</html>\n");
    return parts.join("");
  }

  function fileName() {
    const stems = window.kinetraceView.sources().map((s) => s.name.replace(/\.csv$/i, ""));
    return (stems.join(" vs ") || "kinetrace").replace(/[\\/:*?"<>|\x00-\x1f]/g, "_") + ".html";
  }

  async function save() {
    const button = $("share");
    button.disabled = true;
    try {
      const text = await pageText();
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob([text], { type: "text/html" }));
      link.download = fileName();
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
      document.body.dataset.shared = link.download;
    } catch (error) {
      $("error").textContent = `cannot save the page: ${error.message || error}`;
    } finally {
      enable();
    }
  }

  function enable() {
    $("share").disabled = !(window.kinetraceView && window.kinetraceView.sources().length
      && document.body.dataset.state === "ready");
  }

  document.addEventListener("DOMContentLoaded", function () {
    $("share").addEventListener("click", save);
    new MutationObserver(enable).observe(document.body, { attributes: true, attributeFilter: ["data-state"] });
    enable();
    window.kinetraceFeatures = window.kinetraceFeatures || {};
    window.kinetraceFeatures.share = { pageText, save };
  });
})();
