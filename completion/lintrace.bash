# bash completion for lintrace and lintrace-graph                -*- shell-script -*-
#
# Completes the command words, the second words (run actions, dataset and job
# actions, list resources), each command's options and the values of
# -format, and the command that exec runs. Only -file of "event send" takes a
# file name (and a JSON option's "@FILE", not completed).

# The options of the command whose words are given ("run", "dataset
# register", "lineage", ...), one per line; nothing for an unknown command.
_lintrace_options() {
  case "$1" in
    run) printf '%s\n' -assert -bytes -column-lineage -dataset-facets -description -dry-run \
      -error-message -event-time -format -input-namespace -inputs -job -job-facets -job-type \
      -junit -junit-dataset -marquez -namespace -nominal-end -nominal-start -output-namespace \
      -outputs -owner -parent -parent-job -parent-namespace -parent-run-id -producer -root \
      -root-job -root-namespace -root-run-id -rows -run-facets -run-id -schema -source-url -sql \
      -tag ;;
    exec) printf '%s\n' -assert -bytes -column-lineage -dataset-facets -description -dry-run \
      -error-message -format -input-namespace -inputs -job -job-facets -job-type -junit \
      -junit-dataset -marquez -namespace -nominal-end -nominal-start -output-namespace -outputs \
      -owner -parent -parent-job -parent-namespace -parent-run-id -producer -quiet -root -root-job \
      -root-namespace -root-run-id -rows -run-facets -run-id -schema -source-url -sql -stderr-tail \
      -strict -tag ;;
    "dataset register") printf '%s\n' -dataset-facets -description -dry-run -format -job -marquez \
      -name -namespace -owner -run-id -schema -static -tag ;;
    "dataset get" | "job get" | list) printf '%s\n' -format -marquez -namespace ;;
    "job register") printf '%s\n' -description -dry-run -format -inputs -job-facets -job-type \
      -marquez -name -namespace -outputs -owner -run-id -source-url -sql -static -tag ;;
    "job runs") printf '%s\n' -format -marquez -name -namespace ;;
    lineage) printf '%s\n' -column -depth -downstream -field -format -job -marquez -name -namespace ;;
    "run get") printf '%s\n' -format -marquez -run-id ;;
    search) printf '%s\n' -format -limit -marquez -namespace -type ;;
    events) printf '%s\n' -after -before -format -limit -marquez ;;
    "event send") printf '%s\n' -file -marquez ;;
    "outbox flush") printf '%s\n' -marquez ;;
    lintrace-graph) printf '%s\n' -downstream -focus -format -upstream ;;
  esac
}

# Whether option $1 (without dashes) is a switch, which takes no value.
_lintrace_switch() {
  case "$1" in
    column | downstream | dry-run | quiet | static | strict | upstream) return 0 ;;
  esac
  return 1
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
# begin at word $2 of the line. For exec, the words after "--" are the
# command: its name from PATH, then file names.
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
    elif [[ "$word" == "--" && "$command" == exec ]]; then
      if ((i + 1 == COMP_CWORD)); then
        mapfile -t COMPREPLY < <(compgen -c -- "$cur" | sort -u)
      else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      return 0
    elif [[ "$word" == "--" || "$word" != -?* ]]; then
      return 0
    elif [[ "$word" != -?*=* && "${COMP_WORDS[i + 1]}" != "=" ]]; then
      value_of=$(_lintrace_option_name "$word")
      _lintrace_switch "$value_of" && value_of=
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
      lineage:format | run:format | exec:format | "dataset register:format" | "job register:format" | \
        "dataset get:format" | "job get:format" | "job runs:format" | list:format | \
        "run get:format" | search:format | events:format)
        _lintrace_reply "$cur" $'text\njson' ;;
      search:type) _lintrace_reply "$cur" $'dataset\njob' ;;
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
    _lintrace_reply "$cur" $'run\ndataset\njob\nevent\noutbox\nlineage\nlist\nsearch\nevents\nexec\nversion\nhelp'
    return 0
  fi
  local command=${COMP_WORDS[1]}
  case "$command" in
    lineage | search | events | exec)
      _lintrace_complete_options "$command" 2
      return 0
      ;;
    run | dataset | job | list | event | outbox) ;;
    *) return 0 ;; # version and help take nothing
  esac
  if ((COMP_CWORD == 2)); then
    case "$command" in
      run) _lintrace_reply "$cur" $'start\ncomplete\nfail\nrunning\nget' ;;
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
    run) [[ "$second" == get ]] && command="run get"
      _lintrace_complete_options "$command" 3 ;; # any action word; options alike
    list) _lintrace_complete_options "$command" 3 ;;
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
