#!/usr/bin/env bash
# Checks that each folder includes only headers of the layers it may depend on, and fails listing
# every file:line that breaks a rule. The layers, bottom up: common (and VelorCommonUtils), then
# model and port, then the link and the settings files, with search, web and diagnostics beside
# them, then the panel and the application on top; the command-line tool (ctl) stands on the link,
# the settings and the search. Nothing below the panel, and nothing of the tool, may use a widget,
# the GUI module or a window. It also refuses a second list of line speeds beside the model's table.
set -euo pipefail
cd "$(dirname "$0")/.."

# ---- the rules -------------------------------------------------------------------------------
# Each rule: the folders it holds for | what their files may not include.
# An entry on the right is a glob on the included name, or a group named below.
rules=(
  "common VelorCommonUtils model port link settings search web ctl | @qt-gui @window"
  "common model port link settings search web ctl                  | panel/* app/*"
  "model port                                                      | link/* settings/* search/* web/* diagnostics/* ctl/*"
  "link settings                                                   | search/* web/* diagnostics/* ctl/*"
  "search web                                                      | link/* settings/* diagnostics/* ctl/*"
  "ctl                                                             | web/* diagnostics/*"
  "journal                                                         | @qt-gui @window panel/* app/* search/* web/* diagnostics/* ctl/*"
)
# The headers of the windows: the panel, the application and the diagnostic windows.
window_headers=("panel/*" "app/*" "diagnostics/u*Observer.h" "diagnostics/uTempLog.h" "diagnostics/uVerInfo.h")
# @qt-gui: <QtWidgets/...>, <QtGui/...>, the two module headers, and every class header of the
# two modules (<QWidget>, <QColor>, ...), read from the installed Qt so the list is complete.
qt_gui_modules=(QtWidgets QtGui)
# -----------------------------------------------------------------------------------------------

# The C++ files of a folder: those git knows (tracked or new), or all of them in a copy without git.
source_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- "$1"
  else
    find "$1" -type f
  fi | grep -E '\.(cpp|h|hpp|cc)$' | sort -u
}

qt_headers_dir() {
  if [ -n "${QT_INCLUDE_DIR:-}" ]; then
    echo "$QT_INCLUDE_DIR"
  elif command -v qmake6 >/dev/null 2>&1; then
    qmake6 -query QT_INSTALL_HEADERS
  else
    echo /usr/include/x86_64-linux-gnu/qt6
  fi
}

declare -A qt_gui_class=()
qt_dir=$(qt_headers_dir)
for module in "${qt_gui_modules[@]}"; do
  if [ ! -d "$qt_dir/$module" ]; then
    echo "check-layers.sh: Qt headers not found in $qt_dir/$module (set QT_INCLUDE_DIR)" >&2
    exit 2
  fi
  # Class headers have no extension (QWidget, QColor); the others are the lower-case .h files.
  while IFS= read -r name; do
    qt_gui_class[$name]=1
  done < <(find "$qt_dir/$module" -maxdepth 1 -type f ! -name '*.*' -printf '%f\n')
done

is_qt_gui() {
  local name=$1 module
  for module in "${qt_gui_modules[@]}"; do
    [[ $name == "$module" || $name == "$module"/* ]] && return 0
  done
  [[ -n ${qt_gui_class[$name]:-} ]]
}

is_window() {
  local name=$1 glob
  for glob in "${window_headers[@]}"; do
    # shellcheck disable=SC2053 # the right side is a glob on purpose
    [[ $name == $glob ]] && return 0
  done
  return 1
}

# Sets "why" to what the include breaks, or to nothing.
broken_rule() {
  local include=$1 kind=$2 entry
  shift 2
  why=
  for entry in "$@"; do
    case $entry in
      @qt-gui) [ "$kind" = angle ] && is_qt_gui "$include" && why="a widget or GUI header" ;;
      @window) [ "$kind" = quote ] && is_window "$include" && why="a window's header" ;;
      # shellcheck disable=SC2053 # the entry is a glob on purpose
      *) [ "$kind" = quote ] && [[ $include == $entry ]] && why="a header of $entry" ;;
    esac
    [ -n "$why" ] && return 0
  done
  return 0
}

# #include <name> gives the name in match 2, #include "name" in match 3.
include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*(<([^>]+)>|"([^"]+)")'
declare -A reported=() # file:line, so a line that breaks two rules is listed once
violations=0
includes=0
for rule in "${rules[@]}"; do
  read -r -a folders <<<"${rule%%|*}"
  read -r -a forbidden <<<"${rule#*|}"
  for folder in "${folders[@]}"; do
    [ -d "$folder" ] || continue # a layer that does not exist yet
    while IFS= read -r file; do
      while IFS=: read -r line text; do
        [[ $text =~ $include_pattern ]] || continue
        includes=$((includes + 1))
        if [ -n "${BASH_REMATCH[2]}" ]; then
          broken_rule "${BASH_REMATCH[2]}" angle "${forbidden[@]}"
        else
          broken_rule "${BASH_REMATCH[3]}" quote "${forbidden[@]}"
        fi
        if [ -n "$why" ] && [ -z "${reported[$file:$line]:-}" ]; then
          reported[$file:$line]=1
          echo "$file:$line: $folder/ may not include ${BASH_REMATCH[1]}: $why"
          violations=$((violations + 1))
        fi
      done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
    done < <(source_files "$folder")
  done
done

# ---- the engine's settings and its inside ------------------------------------------------------
# Each engine takes its settings as a record when it starts. The converter values the options file
# and the connection page keep are the panel's: only the panel and the settings files (and their
# tests) name them; everyone else passes a record. Member fields of the same name (stored.EthernetHost)
# are not these values.
converter_globals='EthernetHost|EthernetPort|EthernetWaitTime|EthernetTries|EthernetFindTries|DefaultAnswerEnd'
converter_globals_allowed='^(panel|settings|tests/panel|tests/settings)/'
# The worker, its queue and its lock are the engine's: outside port/ (and its own tests and
# benchmarks) nothing includes the private header or names them, and no test or benchmark
# reaches through the engine to its worker (->Port).
engine_inside='uFreePort_p\.h|\bTzFreePortThread\b|\bTzFreePortAccess\b|\bRequestList\b'
engine_inside_allowed='^(port|tests/port|benchmarks/port)/'
engine_reach='->\s*Port\b(?!\s*\()'
engine_reach_scope='^(tests|benchmarks|fuzz)/'

# One pass over every source file: each line without its comments and string literals (an
# include keeps its name), against the three rules. Prints file:line: why, and the count last.
code_report=$(source_files . | perl -e '
  my ($globals, $globalsAllowed, $inside, $insideAllowed, $reach, $reachScope) = @ARGV;
  @ARGV = ();
  my ($files, $broken) = (0, 0);
  while (my $file = <STDIN>) {
    chomp $file;
    open(my $in, "<", $file) or next;
    $files++;
    my $block = 0;
    while (my $text = <$in>) {
      if ($block) { next unless $text =~ s{^.*?\*/}{}; $block = 0; }
      $text =~ s/"(?:[^"\\]|\\.)*"/""/g unless $text =~ /^\s*#\s*include/;
      $text =~ s{/\*.*?\*/}{}g;
      $text =~ s{//.*$}{};
      $block = 1 if $text =~ s{/\*.*$}{};
      my @why;
      push @why, "only the panel and the settings name the converter settings of the options file; pass the engine a record"
        if $file !~ /$globalsAllowed/ && $text =~ /(?<![\w.])(?<!->)\b(?:$globals)\b/;
      push @why, "the engine\x27s worker, queue and lock are its own: use TzFreePort\x27s functions"
        if $file !~ /$insideAllowed/ && $text =~ /$inside/;
      push @why, "a test above the port reaches into the engine: use its functions, the link\x27s observers or the frame log"
        if $file =~ /$reachScope/ && $file !~ /$insideAllowed/ && $text =~ /$reach/;
      for my $why (@why) { print "$file:$.: $why\n"; $broken++; }
    }
    close $in;
  }
  print "$files $broken\n";
' "$converter_globals" "$converter_globals_allowed" "$engine_inside" "$engine_inside_allowed" "$engine_reach" \
  "$engine_reach_scope")
read -r code_files code_broken <<<"$(tail -n 1 <<<"$code_report")"
head -n -1 <<<"$code_report"
violations=$((violations + code_broken))
if [ "$code_files" -eq 0 ]; then
  echo "check-layers.sh: no source file found: the check itself is broken" >&2
  exit 2
fi

if [ "$includes" -eq 0 ]; then
  echo "check-layers.sh: no #include found: the check itself is broken" >&2
  exit 2
fi

# ---- one table of line speeds ------------------------------------------------------------------
# The line speeds live in one table (speed_table). A second list of them (a list, a switch, a help
# text) would drift from it, so a speed that only such a list names is refused in every other C++
# file, comments aside. Allowed besides the table: the tests; the simulator, which stands in for
# the module and keeps its own codes so that a table that drifted shows in the tests; and the
# serial layer's maps of the system's speed constants, below the model, which hold speeds of
# their own.
speed_table=model/uLineTable.h
speed_allowed=("$speed_table" "tests/*" "sim/*" "port/uLineSpeed_*.cpp")
speed_pattern='(^|[^0-9])(14400|28800|57600)([^0-9]|$)'

speed_allowed_file() {
  local file=$1 glob
  for glob in "${speed_allowed[@]}"; do
    # shellcheck disable=SC2053 # the entry is a glob on purpose
    [[ $file == $glob ]] && return 0
  done
  return 1
}

# The code of a line without its comment: a line comment, or a line inside a block comment.
code_of_line() {
  local text=$1
  [[ $text =~ ^[[:space:]]*(//|/\*|\*) ]] && return 0
  echo "${text%%[[:space:]]//*}"
}

if ! grep -qE "$speed_pattern" "$speed_table" 2>/dev/null; then
  echo "check-layers.sh: no line speed found in $speed_table: the check itself is broken" >&2
  exit 2
fi
speed_lists=0
while IFS= read -r file; do
  file=${file#./} # a copy without git lists its files from ./
  speed_allowed_file "$file" && continue
  while IFS=: read -r line text; do
    if [[ $(code_of_line "$text") =~ $speed_pattern ]]; then
      echo "$file:$line: a list of line speeds beside $speed_table: take them from its table"
      speed_lists=$((speed_lists + 1))
    fi
  done < <(grep -nE "$speed_pattern" "$file" || true)
done < <(source_files .)

if [ "$violations" -gt 0 ] || [ "$speed_lists" -gt 0 ]; then
  [ "$violations" -gt 0 ] && echo "Layer check: $violations line(s) break the layering" >&2
  [ "$speed_lists" -gt 0 ] && echo "Layer check: $speed_lists line(s) list line speeds beside $speed_table" >&2
  exit 1
fi
echo "Layer check: $includes include(s) checked, none breaks the layering; line speeds only in $speed_table"
