# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completion of tovix, loaded into this shell and called as bash
# calls it on Tab: COMP_WORDS and COMP_CWORD in, COMPREPLY out. Run in a
# scratch folder holding folders (one with a newline in its name, one for a
# home) and a file.
# Usage: bash completion_check.sh app/tovix.bash-completion
set -u
source "$1" || exit 1
[[ $(complete -p tovix) == 'complete -F _tovix tovix' ]] || {
    echo "not registered: $(complete -p tovix 2>&1)"
    exit 1
}
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && mkdir -p 'my pics/old' snaps $'two\nlines' home/pics &&
    touch photo.jpg 'my pics/a.jpg' || exit 1

failures=0
# expect WANTED WORD...: the completions of the last word, sorted, joined by
# |, a newline in one shown as \n.
expect()
{
    local wanted=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tovix
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]//$'\n'/\\n}" | sort | paste -sd '|')
    if [[ $got != "$wanted" ]]; then
        echo "FAIL: tovix ${*:2} <Tab>: got '$got', wanted '$wanted'"
        failures=$((failures + 1))
    fi
}

# The commands and the folders, never plain files.
expect 'apply|help|home|my pics|restore|review|scan|snaps|two\nlines' tovix ''
expect 'scan|snaps' tovix 's'
expect 'restore|review' tovix 're'
expect '--help|--version' tovix '--'
expect 'my pics/old' tovix 'my pics/'
# Each command's own options.
expect '--dry-run|--exact|--formats|--help|--json|--keep|--no-cache|--plan|--quiet|--sort|--step|--threshold|--tolerance|--verbose' tovix scan '--'
expect '--threshold|--tolerance' tovix scan snaps '--t'
expect '--help|--html|--json|--quiet|--sort|--verbose' tovix review '--'
expect '--all|--dry-run|--help|--json|--quiet|--run|--verbose' tovix restore snaps '--'
expect '--dry-run' tovix restore snaps '--d'
expect '--dry-run|--help|--json|--quiet|--verbose' tovix apply '--'
# A plan is a file, to write or to apply; a rule and an order are words.
expect 'photo.jpg' tovix scan --plan 'ph'
expect 'bytes|pixels' tovix scan snaps --plan p.json --keep ''
expect 'agreement' tovix review snaps --sort ''
expect 'photo.jpg' tovix apply 'ph'
expect '' tovix apply photo.jpg ''
expect 'home|my pics|snaps|two\nlines' tovix scan --plan p.json --keep pixels ''
# help takes a command.
expect 'restore|review' tovix help 're'
expect '' tovix help scan ''
# A command's folder; no command word after a command.
expect 'home|my pics|snaps|two\nlines' tovix scan ''
expect 'snaps' tovix review 's'
expect 'home|my pics|snaps|two\nlines' tovix scan --exact --step 4 ''
# A name with a newline is one folder, not two; a home folder stays "~/".
expect 'two\nlines' tovix review 'tw'
HOME=$scratch/home expect '~/pics' tovix scan '~/p'
# Values are typed, not completed; a page for --html is any file.
expect '' tovix scan --tolerance ''
expect '' tovix restore snaps --run ''
expect 'photo.jpg' tovix review snaps --html 'ph'
# A list of formats, name by name after each comma; "all" only alone.
expect 'all' tovix scan --formats 'a'
expect 'png,bmp|png,gif|png,heic|png,jpeg|png,png|png,tiff|png,webp' tovix scan snaps --formats 'png,'
expect 'png,webp' tovix scan --formats 'png,w'
expect 'home|my pics|snaps|two\nlines' tovix scan --formats png,webp ''
# After the folder: scan and review take nothing more, restore's names are
# the journal's and are not guessed.
expect '' tovix scan snaps ''
expect '' tovix review --html page.html snaps ''
expect '' tovix restore snaps ''
expect '' tovix snaps ''

if ((failures)); then
    echo "$failures completion cases failed"
    exit 1
fi
echo "completion: all cases passed"
