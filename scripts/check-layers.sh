#!/usr/bin/env bash
# The include graph's layers: model/ at the bottom and common/ beside it, each including only
# itself and the standard library; win32/ above them; persist/, tracking/, view/, api/ and
# host/ never include plugin/, which stands on top; persist/ includes nothing of view/; and
# in every folder a file that includes Windows code says so by the _win32 in its name.
# Prints every include that breaks a rule and fails when there is one.
set -euo pipefail
top="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$top"
broken=0

# folder includes: "path:line:folder-of-the-included-file" for each quoted include
includes() {
  grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$1" --include='*.h' --include='*.cpp' |
    sed -E 's/^([^:]*:[0-9]+):.*"([^"]*)".*/\1:\2/' |
    awk -F: '{ n = split($3, part, "/"); print $1 ":" $2 ":" (n > 1 ? part[1] : "") }'
}

# only FOLDER ALLOWED...: every include of FOLDER's files is from one of the allowed folders
only() {
  local folder=$1 line file at from ok allowed
  shift
  while IFS= read -r line; do
    IFS=: read -r file at from <<<"$line"
    ok=0
    for allowed in "$@"; do [[ $from == "$allowed" ]] && ok=1; done
    if ((!ok)); then
      echo "$file:$at: $folder/ includes from ${from:-a path without a folder}; it may include only from: $*"
      broken=1
    fi
  done < <(includes "$folder")
}

# never FOLDER FORBIDDEN: no include of FOLDER's files is from FORBIDDEN
never() {
  local folder=$1 forbidden=$2 line file at from
  while IFS= read -r line; do
    IFS=: read -r file at from <<<"$line"
    if [[ $from == "$forbidden" ]]; then
      echo "$file:$at: $folder/ includes from $forbidden/"
      broken=1
    fi
  done < <(includes "$folder")
}

# standard FOLDER: FOLDER's system includes are the standard library's (names without ".h")
standard() {
  local folder=$1 line
  while IFS= read -r line; do
    echo "$line: $folder/ includes a header outside the standard library"
    broken=1
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*\.[^>]*>' "$folder" --include='*.h' --include='*.cpp' |
           cut -d: -f1,2)
}

# portable FOLDER: a file of FOLDER whose name does not end in _win32 is core: it includes no
# Windows header, nothing of win32/ and no other _win32 header
portable() {
  local folder=$1 line
  while IFS= read -r line; do
    echo "$line: a core file of $folder/ includes Windows code; its name would end in _win32"
    broken=1
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*(<(windows|windowsx|commctrl|commdlg|shellapi|shlobj|oleacc|ole2|objbase)\.h>|"(win32/[^"]*|[^"]*_win32\.h)")' \
             "$folder" --include='*.h' --include='*.cpp' | grep -vE '^[^:]*_win32\.(h|cpp):' | cut -d: -f1,2)
}

only model model
standard model
if [[ -d common ]]; then
  only common common
  standard common
fi
only win32 win32 model common
for folder in persist tracking view api host; do never "$folder" plugin; done
never persist view
for folder in model common persist tracking view api host; do [[ -d $folder ]] && portable "$folder"; done

if ((broken)); then exit 1; fi
echo "include layers hold"
