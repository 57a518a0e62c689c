#!/usr/bin/env bash
# The bash completion of lumet-convert, run in bash with bash-completion:
# options, the values of --to, picture files only, folders only after -o.
#   completion-test.sh COMPLETION_FILE
set -uo pipefail
completion=$1
source /usr/share/bash-completion/bash_completion || { echo "bash-completion is not installed"; exit 1; }
source "$completion"
dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
cd "$dir" && mkdir sub && touch a.png B.BMP c.txt d.gif sub/e.png

status=0
# Completes the words given (the last one is the word being typed).
expect() {
    local want=$1; shift
    COMP_WORDS=(lumet-convert "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _lumet_convert lumet-convert "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    if [ "$got" != "$want" ]; then
        echo "lumet-convert $*: got '$got', expected '$want'"
        status=1
    fi
}
expect "bmp png " --to ''
expect "--recursive " --recu
expect "--strip " --str
expect "B.BMP a.png sub " ''
expect "sub " -o ''
expect "1 24 32 4 8 " --bits ''
exit $status
