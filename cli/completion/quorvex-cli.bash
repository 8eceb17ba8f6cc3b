# bash completion for quorvex-cli
_quorvex_cli() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    --ext-file|--report)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --min-size|--since|--read-ahead-workers|--workers|--url|--host|--type)
      COMPREPLY=()
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--ext-file --no-content-check --min-size --since --raw-entries
      --read-ahead-workers --workers --list --report --url --host --type --json --drop --help --version -h -V --' -- "$cur"))
    return
  fi
  # SOURCE, DEST and the dropped ITEMs: folders, and files after --drop.
  local w
  for w in "${COMP_WORDS[@]}"; do
    if [[ $w == --drop ]]; then
      COMPREPLY=($(compgen -f -- "$cur"))
      return
    fi
  done
  COMPREPLY=($(compgen -d -- "$cur"))
}
complete -o filenames -F _quorvex_cli quorvex-cli
