# bash completion for picview. The commands, options and option values are
# read from the --help of the picview being completed, so they follow it.

# picview [COMMAND] --help
_picview_help() {
    "$1" ${2:+"$2"} --help 2>/dev/null
}

# The commands listed in the top-level help.
_picview_commands() {
    _picview_help "$1" | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p'
}

# "NAMES TAKES_VALUE {VALUES}" per option line of a help text: an option that
# takes a value has its type one space after its names, as in
# "  -f,--format TEXT:{svg,png,pdf}".
_picview_options() {
    sed -n 's/^  \(-[^ ]*\) \([A-Z][A-Z]*\)[^{]*\({[^}]*}\)\{0,1\}.*/\1 1 \3/p
            t
            s/^  \(-[^ ]*\)\( .*\)\{0,1\}$/\1 0/p'
}

_picview() {
    local cur prev words cword split
    if command -v _init_completion >/dev/null; then
        _init_completion -s || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        # --option=value, whether or not "=" breaks words.
        if [[ $cur == --*=* ]]; then
            prev=${cur%%=*}
            cur=${cur#*=}
        elif [[ $prev == = && $cword -ge 2 ]]; then
            prev=${COMP_WORDS[COMP_CWORD - 2]}
        elif [[ $cur == = ]]; then
            cur=
        fi
    fi
    # The picview being completed, as typed; a leading ~ is the home directory.
    local prog=${words[0]/#\~/$HOME} command= i
    local commands
    commands=" $(_picview_commands "$prog" | tr '\n' ' ') "
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --module) ((i++)) ;;
            -*) ;;
            *)
                if [[ $commands == *" ${words[i]} "* ]]; then
                    command=${words[i]}
                    break
                fi
                ;;
        esac
    done

    local help options
    help=$(_picview_help "$prog" "$command")
    options=$(_picview_options <<<"$help")

    # The value of the option before the cursor.
    local names takes values
    while read -r names takes values; do
        [[ $takes == 1 && ",$names," == *",$prev,"* ]] || continue
        if [[ -n $values ]]; then
            values=${values#\{}
            values=${values%\}}
            COMPREPLY=($(compgen -W "${values//,/ }" -- "$cur"))
        else
            case $names in
                *--dir) _picview_files -d ;;
                *--background) COMPREPLY=($(compgen -W "white transparent" -- "$cur")) ;;
                *--encoding) COMPREPLY=($(compgen -W "$(iconv -l 2>/dev/null | tr -d ',/')" -- "$cur")) ;;
                *--output | *--module | *-from | *--report) _picview_files ;;
                *) COMPREPLY=() ;;
            esac
        fi
        return
    done <<<"$options"

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(cut -d' ' -f1 <<<"$options" | tr ',' ' ')" -- "$cur"))
        [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    elif [[ $help == *$'\nPositionals:'* ]]; then
        _picview_files
    fi
}

# Files (or with -d directories), through bash-completion's _filedir when it
# is loaded.
_picview_files() {
    if command -v _filedir >/dev/null; then
        _filedir "$@"
    elif [[ $1 == -d ]]; then
        COMPREPLY=($(compgen -d -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -F _picview picview
