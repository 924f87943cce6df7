#!/usr/bin/env bash
# The layering test: every #include in the product's sources points down.
#
#   formats/    Qt-free parsers: includes nothing of ours outside formats/, and no Qt
#   platform/   the Linux layer: only platform/ and formats/
#   lib/        the scanning libraries: only lib/, platform/ and formats/
#   engines/, the QtCore parts of storage/ and partition/ (the volume and drive lists, the
#   partition search), cli/: no widgets (no QtGui or QtWidgets header), nothing of the
#   pages, the shell (app/), the skin, the recovery page (results/); engines and the
#   QtCore parts nothing of cli/ either
#
# Usage: check_layers.sh SOURCE_DIR PAGE_SOURCES_FILE QTGUI_INCLUDE_DIR QTWIDGETS_INCLUDE_DIR
#   PAGE_SOURCES_FILE lists (one a line, absolute) the files of the widget library, which
#   tells the pages of storage/ and partition/ from their QtCore parts.
# Prints every include that runs the wrong way and exits 1 when there is one.
set -uo pipefail
src="${1:?source dir}"
pages_file="${2:?page sources}"
qtgui="${3:?QtGui include dir}"
qtwidgets="${4:?QtWidgets include dir}"

for d in "$qtgui" "$qtwidgets"; do
  if [ ! -d "$d" ]; then
    echo "check_layers: no Qt header folder $d" >&2
    exit 2
  fi
done
[ -r "$pages_file" ] || { echo "check_layers: cannot read $pages_file" >&2; exit 2; }

declare -A widget_header page_file
for h in "$qtgui"/* "$qtwidgets"/*; do widget_header["${h##*/}"]=1; done
while IFS= read -r f; do
  [ -n "$f" ] && page_file["${f#"$src"/}"]=1
done < "$pages_file"

# The layer of a file of ours, by its path below the source dir.
layer_of() {
  local rel="$1"
  case "$rel" in
    formats/*) echo formats ;;
    platform/*) echo platform ;;
    lib/*) echo lib ;;
    engines/*) echo engines ;;
    cli/*) echo cli ;;
    storage/* | partition/*)
      if [ -n "${page_file[$rel]:-}" ]; then echo pages; else echo core; fi ;;
    app/* | skin/* | results/* | ui_*) echo pages ;;
    *) echo other ;;
  esac
}

status=0
fail() {
  echo "$1:$2: #include $3: $4"
  status=1
}

cd "$src" || exit 2
mapfile -t files < <(find formats platform lib engines storage partition cli \
  -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)
checked=0
for f in "${files[@]}"; do
  from=$(layer_of "$f")
  case "$from" in pages | other) continue ;; esac
  checked=$((checked + 1))
  while IFS=: read -r line text; do
    if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]]; then
      quote="${BASH_REMATCH[1]}"
      inc="${BASH_REMATCH[2]}"
    else
      continue
    fi
    # Qt headers: <QWidget>, <QtGui/QImage>, <QtWidgets>, ...
    base="${inc##*/}"
    if [ "$quote" = "<" ]; then
      if [[ "$inc" == QtGui* || "$inc" == QtWidgets* || -n "${widget_header[$base]:-}" ]]; then
        [ "$from" = pages ] || fail "$f" "$line" "<$inc>" "a widget or QtGui header in $from"
        continue
      fi
      if [ "$from" = formats ] && [[ "$inc" == Q* ]]; then
        fail "$f" "$line" "<$inc>" "Qt in formats (Qt-free parsers)"
      fi
      continue
    fi
    # Ours: "dir/file.h" from the source dir; generated form headers count as pages.
    if [[ "$base" == ui_*.h ]]; then
      to=pages
    elif [ -f "$inc" ]; then
      to=$(layer_of "$inc")
    else
      continue
    fi
    allowed=yes
    case "$from" in
      formats) [[ "$to" == formats ]] || allowed=no ;;
      platform) [[ "$to" == formats || "$to" == platform ]] || allowed=no ;;
      lib) [[ "$to" == formats || "$to" == platform || "$to" == lib ]] || allowed=no ;;
      engines | core) [[ "$to" == pages || "$to" == cli ]] && allowed=no ;;
      cli) [[ "$to" == pages ]] && allowed=no ;;
    esac
    [ "$allowed" = yes ] || fail "$f" "$line" "\"$inc\"" "$from may not include $to"
  done < <(grep -n '#[[:space:]]*include' "$f")
done
if [ "$checked" -eq 0 ]; then
  echo "check_layers: no sources found below $src" >&2
  exit 2
fi
[ "$status" -eq 0 ] && echo "check_layers: $checked files, every include points down"
exit "$status"
