#!/usr/bin/env bash
# Writes the assembly of the program's entry points into the TLS library
# (cmake/tls-library.cmake): one for every OpenSSL function that the bundled
# libcurl calls, and one for each name given after --also.
#
#   scripts/tls-entries.sh NM OUT.S OUT.map OUT.ld LIBCURL LIBSSL LIBCRYPTO [--also NAME...]
#
# Each entry jumps through its slot in a table. A slot first holds a step
# that loads the library (lintrace_tls_load, src/http/tls_library.cc), which
# fills every slot with the library's function of that name, and then goes
# on to it with the caller's arguments untouched: the argument registers are
# kept across the load, so variadic functions pass too. OUT.map is the
# library's version script: it exports those functions and nothing else;
# OUT.ld, a linker script that names them as undefined, makes the library's
# link take the archive members that define them.
#
# Only functions can be reached this way; a name of OpenSSL's data that
# libcurl uses ends the script with an error.
set -euo pipefail
[ $# -ge 7 ] || { echo "usage: $0 NM OUT.S OUT.map OUT.ld LIBCURL LIBSSL LIBCRYPTO [--also NAME...]" >&2; exit 1; }
nm=$1 out=$2 map=$3 ld=$4 curl=$5 ssl=$6 crypto=$7
shift 7
also=()
if [ $# -gt 0 ] && [ "$1" = --also ]; then
  shift
  also=("$@")
fi

# What OpenSSL defines, with the kind of each name (T: a function).
defined=$("$nm" -g --defined-only "$ssl" "$crypto" 2>/dev/null | awk 'NF == 3 { print $3, $2 }' | sort -u -k1,1)
wanted=$( { "$nm" -u "$curl" 2>/dev/null | awk '$1 == "U" { print $2 }'; printf '%s\n' "${also[@]}"; } | sort -u)
pairs=$(join <(printf '%s\n' "$wanted") <(printf '%s\n' "$defined"))
data=$(awk '$2 != "T" { print $1 }' <<<"$pairs")
if [ -n "$data" ]; then
  echo "tls-entries: libcurl uses OpenSSL data, which an entry cannot forward: $data" >&2
  exit 1
fi
names=$(awk '{ print $1 }' <<<"$pairs")
[ -n "$names" ] || { echo "tls-entries: libcurl calls no OpenSSL function" >&2; exit 1; }

{
  echo "# Made by scripts/tls-entries.sh; not edited by hand."
  echo '  .section .note.GNU-stack,"",@progbits'
  echo '  .section .data.lintrace_tls_slots,"aw",@progbits'
  echo '  .balign 8'
  echo '  .globl lintrace_tls_slots'
  echo '  .hidden lintrace_tls_slots'
  echo 'lintrace_tls_slots:'
  i=0
  for n in $names; do echo "  .quad .Lload_$i"; i=$((i + 1)); done
  echo '  .section .rodata.lintrace_tls_names,"a",@progbits'
  echo '  .globl lintrace_tls_names'
  echo '  .hidden lintrace_tls_names'
  echo '# The names in slot order, each ended by a NUL, the list by an empty one.'
  echo 'lintrace_tls_names:'
  for n in $names; do echo "  .asciz \"$n\""; done
  echo '  .byte 0'
  echo '  .text'
  i=0
  for n in $names; do
    echo "  .globl $n"
    echo "  .hidden $n"
    echo "  .type $n, @function"
    echo "$n:"
    echo "  jmp *lintrace_tls_slots+$((8 * i))(%rip)"
    echo "  .size $n, .-$n"
    echo ".Lload_$i:"
    echo "  movl \$$i, %r11d"
    echo "  jmp .Lload"
    i=$((i + 1))
  done
  # The load keeps the registers that carry arguments (and %al, the count
  # of vector registers a variadic call passes); the stack is 16-byte
  # aligned at the call: 8 at entry, after nine pushes 0.
  cat <<'ASM'
.Lload:
  push %rbp
  mov %rsp, %rbp
  push %r11
  push %rdi
  push %rsi
  push %rdx
  push %rcx
  push %r8
  push %r9
  push %rax
  sub $128, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  call lintrace_tls_load
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  add $128, %rsp
  pop %rax
  pop %r9
  pop %r8
  pop %rcx
  pop %rdx
  pop %rsi
  pop %rdi
  pop %r11
  pop %rbp
  lea lintrace_tls_slots(%rip), %r10
  jmp *(%r10,%r11,8)

# What every slot holds when the library could not be loaded: a call that
# returns 0, which OpenSSL's functions return for a failure or for nothing.
  .globl lintrace_tls_absent
  .hidden lintrace_tls_absent
  .type lintrace_tls_absent, @function
lintrace_tls_absent:
  xor %eax, %eax
  xor %edx, %edx
  ret
  .size lintrace_tls_absent, .-lintrace_tls_absent
ASM
} > "$out.tmp"
{
  echo "{"
  echo "  global:"
  for n in $names; do echo "    $n;"; done
  echo "  local: *;"
  echo "};"
} > "$map.tmp"
{
  echo "EXTERN("
  for n in $names; do echo "  $n"; done
  echo ")"
} > "$ld.tmp"
mv "$out.tmp" "$out"
mv "$map.tmp" "$map"
mv "$ld.tmp" "$ld"
