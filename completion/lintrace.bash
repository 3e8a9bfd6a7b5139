# bash completion for lintrace and lintrace-graph                -*- shell-script -*-
#
# Completes the command words, the second words (run actions, dataset and job
# actions, list resources), each command's options and the values of
# -format. Only -file of "event send" takes a file name.

# The options of the command whose words are given ("run", "dataset
# register", "lineage", ...), one per line; nothing for an unknown command.
_lintrace_options() {
  case "$1" in
    run) printf '%s\n' -event-time -inputs -job -marquez -namespace -outputs -producer -run-id ;;
    "dataset register") printf '%s\n' -job -marquez -name -namespace -run-id ;;
    "dataset get" | "job get" | list) printf '%s\n' -marquez -namespace ;;
    "job register") printf '%s\n' -marquez -name -namespace -run-id ;;
    "job runs") printf '%s\n' -marquez -name -namespace ;;
    lineage) printf '%s\n' -depth -format -marquez -name -namespace ;;
    "event send") printf '%s\n' -file -marquez ;;
    "outbox flush") printf '%s\n' -marquez ;;
    lintrace-graph) printf '%s\n' -focus -format ;;
  esac
}

# Sets COMPREPLY to the words of $2 (one per line) that begin with $1.
_lintrace_reply() {
  local cur=$1 word
  COMPREPLY=()
  while IFS= read -r word; do
    [[ -n "$word" && "$word" == "$cur"* ]] && COMPREPLY+=("$word")
  done <<<"$2"
}

# The option name of an option word: "-name" and "--name" give "name".
_lintrace_option_name() {
  local name=${1#-}
  printf '%s' "${name#-}"
}

# Completes the options and option values of command $1, whose options
# begin at word $2 of the line.
_lintrace_complete_options() {
  local command=$1 first=$2 cur=${COMP_WORDS[COMP_CWORD]}
  local options i word value_of=
  options=$(_lintrace_options "$command")
  [[ -n "$options" ]] || return 0
  # Walk the words before the cursor as the tool's option parser does: an
  # option takes the next word as its value, and the first word that is no
  # option ends the options. "-opt=value" has its value already, also when
  # the shell splits it into three words, "-opt", "=" and "value".
  for ((i = first; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n "$value_of" ]]; then
      value_of=
    elif [[ "$word" == "=" || "${COMP_WORDS[i - 1]}" == "=" ]]; then
      :
    elif [[ "$word" == "--" || "$word" != -?* ]]; then
      return 0
    elif [[ "$word" != -?*=* && "${COMP_WORDS[i + 1]}" != "=" ]]; then
      value_of=$(_lintrace_option_name "$word")
    fi
  done
  # The value after "-opt=": right after the "=", or its first letters.
  if [[ "$cur" == "=" ]] && ((COMP_CWORD > first)); then
    value_of=$(_lintrace_option_name "${COMP_WORDS[COMP_CWORD - 1]}")
    cur=
  elif ((COMP_CWORD > first + 1)) && [[ "${COMP_WORDS[COMP_CWORD - 1]}" == "=" ]]; then
    value_of=$(_lintrace_option_name "${COMP_WORDS[COMP_CWORD - 2]}")
  fi
  if [[ -n "$value_of" ]]; then
    case "$command:$value_of" in
      lineage:format) _lintrace_reply "$cur" $'text\njson' ;;
      "event send:file") mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
      lintrace-graph:format) _lintrace_reply "$cur" $'dot\nmermaid' ;;
    esac
    return 0
  fi
  if [[ "$cur" == --* ]]; then
    _lintrace_reply "$cur" "$(sed 's/^/-/' <<<"$options")"
  elif [[ -z "$cur" || "$cur" == -* ]]; then
    _lintrace_reply "$cur" "$options"
  fi
}

_lintrace() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    _lintrace_reply "$cur" $'run\ndataset\njob\nevent\noutbox\nlineage\nlist\nversion\nhelp'
    return 0
  fi
  local command=${COMP_WORDS[1]}
  case "$command" in
    lineage)
      _lintrace_complete_options lineage 2
      return 0
      ;;
    run | dataset | job | list | event | outbox) ;;
    *) return 0 ;; # version and help take nothing
  esac
  if ((COMP_CWORD == 2)); then
    case "$command" in
      run) _lintrace_reply "$cur" $'start\ncomplete\nfail\nrunning' ;;
      dataset) _lintrace_reply "$cur" $'register\nget' ;;
      job) _lintrace_reply "$cur" $'register\nget\nruns' ;;
      list) _lintrace_reply "$cur" $'namespaces\njobs\ndatasets' ;;
      event) _lintrace_reply "$cur" send ;;
      outbox) _lintrace_reply "$cur" $'list\nflush' ;;
    esac
    return 0
  fi
  local second=${COMP_WORDS[2]}
  case "$command" in
    run | list) _lintrace_complete_options "$command" 3 ;; # any action word; options alike
    *) _lintrace_complete_options "$command $second" 3 ;;
  esac
  return 0
}

_lintrace_graph() {
  COMPREPLY=()
  _lintrace_complete_options lintrace-graph 1
  return 0
}

complete -F _lintrace lintrace
complete -F _lintrace_graph lintrace-graph
