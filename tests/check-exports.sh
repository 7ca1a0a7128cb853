#!/usr/bin/env bash
# Checks what the module shows the host: the descriptor and the two entry
# points under plain names, the plugin base class's members and virtual table,
# and nothing else (Dear ImGui above all, which must stay private to it).
set -euo pipefail
module=$1
symbols=$(nm -D --defined-only "$module" | awk '{print $3}')
status=0
for name in exports getPlugin deleteMe \
            _ZTVN7Zandrel6Plugin13ZandrelPluginE _ZTIN7Zandrel6Plugin13ZandrelPluginE \
            _ZN7Zandrel6Plugin13ZandrelPlugin6onLoadEv _ZN7Zandrel6Plugin13ZandrelPlugin8onUnloadEv \
            _ZN7Zandrel6Plugin13ZandrelPluginC1Ev _ZN7Zandrel6Plugin13ZandrelPluginC1ERKS1_ \
            _ZN7Zandrel6Plugin13ZandrelPluginC1EOS1_ _ZN7Zandrel6Plugin13ZandrelPluginD1Ev \
            _ZN7Zandrel6Plugin13ZandrelPluginaSERKS1_ _ZN7Zandrel6Plugin13ZandrelPluginaSEOS1_; do
  grep -qx "$name" <<<"$symbols" || { echo "missing export: $name"; status=1; }
done
others=$(grep -v -x -e exports -e getPlugin -e deleteMe -e '_Z.*N7Zandrel6Plugin13ZandrelPlugin.*' <<<"$symbols" || true)
if [[ -n "$others" ]]; then
  echo "unexpected exports:"; echo "$others"; status=1
fi
if grep -qi imgui <<<"$symbols"; then echo "Dear ImGui is exported"; status=1; fi
nm -D --defined-only "$module" | awk '$3 == "exports" && $2 != "D" && $2 != "R" {print "exports is not data: " $0; exit 1}' || status=1
[[ $status -eq 0 ]] && echo "exports of $module: ok"
exit $status
