# bash completion for lintrace and lintrace-graph                -*- shell-script -*-
#
# Completes the command words, the second words (run actions, dataset and job
# actions, list resources), each command's options and the values of the
# options that take one of a few words, and the command that exec runs.
# The words come from the program itself: "lintrace __words" prints its
# commands and every option set (lintrace(1)), so a new command or option is
# completed as soon as the program has it. Only file-valued options (-file
# of "event send") complete file names.

# The word list of the program on the command line (its path as typed, a
# leading "~/" meaning the home folder); nothing when it cannot be run.
_lintrace_words() {
  local program=$1
  [[ "$program" == "~/"* ]] && program=$HOME/${program#"~/"}
  "$program" __words 2>/dev/null
}

# Sets COMPREPLY to the words of $2 (one per line) that begin with $1.
_lintrace_reply() {
  local cur=$1 word
  COMPREPLY=()
  while IFS= read -r word; do
    [[ -n "$word" && "$word" == "$cur"* ]] && COMPREPLY+=("$word")
  done <<<"$2"
}

# The third field of the records of kind $2 whose second field is $3, one
# per line, from the word list $1; with $4, only of the records whose third
# field is $4, and their fourth field.
_lintrace_records() {
  local kind words name rest
  while IFS=$'\t' read -r kind words name rest; do
    [[ "$kind" == "$2" && "$words" == "$3" ]] || continue
    if [[ -z "${4:-}" ]]; then
      printf '%s\n' "$name"
    elif [[ "$name" == "$4" ]]; then
      printf '%s\n' "${rest%%$'\t'*}"
    fi
  done <<<"$1"
}

# The options of set $2 in word list $1 that are switches, one per line.
_lintrace_switches() {
  local kind words name rest
  while IFS=$'\t' read -r kind words name rest; do
    [[ "$kind" == option && "$words" == "$2" && "$rest" == switch$'\t'* ]] && printf '%s\n' "$name"
  done <<<"$1"
}

# The command words of word list $1 (with $2, the second words of command
# $2), one per line.
_lintrace_commands() {
  local kind words rest
  while IFS=$'\t' read -r kind words rest; do
    [[ "$kind" == command ]] || continue
    if [[ -z "${2:-}" && "$words" != *" "* ]]; then
      printf '%s\n' "$words"
    elif [[ -n "${2:-}" && "$words" == "$2 "* ]]; then
      printf '%s\n' "${words#* }"
    fi
  done <<<"$1"
}

# The option name of an option word: "-name" and "--name" give "-name".
_lintrace_option_name() {
  local name=${1#-}
  printf -- '-%s' "${name#-}"
}

# Completes the options and option values of the option set $2 of word list
# $1, whose options begin at word $3 of the line. For exec, the words after
# "--" are the command: its name from PATH, then file names.
_lintrace_complete_options() {
  local list=$1 set=$2 first=$3 cur=${COMP_WORDS[COMP_CWORD]}
  local options switches i word value_of=
  options=$(_lintrace_records "$list" option "$set")
  [[ -n "$options" ]] || return 0
  switches=$'\n'$(_lintrace_switches "$list" "$set")$'\n'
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
    elif [[ "$word" == "--" && "$set" == exec ]]; then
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
      [[ "$switches" == *$'\n'"$value_of"$'\n'* ]] && value_of=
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
    if [[ "$(_lintrace_records "$list" option "$set" "$value_of")" == file ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    else
      _lintrace_reply "$cur" "$(_lintrace_records "$list" value "$set" "$value_of")"
    fi
    return 0
  fi
  if [[ "$cur" == --* ]]; then
    _lintrace_reply "$cur" "$(sed 's/^/-/' <<<"$options")"
  elif [[ -z "$cur" || "$cur" == -* ]]; then
    _lintrace_reply "$cur" "$options"
  fi
}

_lintrace() {
  local cur=${COMP_WORDS[COMP_CWORD]} list command seconds second
  COMPREPLY=()
  list=$(_lintrace_words "${COMP_WORDS[0]}") || return 0
  # The command words, and the second words of the command on the line.
  if ((COMP_CWORD == 1)); then
    _lintrace_reply "$cur" "$(_lintrace_commands "$list")"
    return 0
  fi
  command=${COMP_WORDS[1]}
  [[ "$command" != *[[:space:]]* ]] || return 0
  seconds=$(_lintrace_commands "$list" "$command")
  if [[ -z "$seconds" ]]; then
    _lintrace_complete_options "$list" "$command" 2
    return 0
  fi
  if ((COMP_CWORD == 2)); then
    _lintrace_reply "$cur" "$seconds"
    return 0
  fi
  # A second word with an option set of its own ("run get"), else the
  # command's set for any second word it reads ("run start", "list jobs").
  second=${COMP_WORDS[2]}
  if [[ -n "$(_lintrace_records "$list" options "$command $second")" ]]; then
    _lintrace_complete_options "$list" "$command $second" 3
  else
    _lintrace_complete_options "$list" "$command" 3
  fi
  return 0
}

_lintrace_graph() {
  COMPREPLY=()
  local list
  list=$(_lintrace_words "${COMP_WORDS[0]}") || return 0
  _lintrace_complete_options "$list" lintrace-graph 1
  return 0
}

complete -F _lintrace lintrace
complete -F _lintrace_graph lintrace-graph
