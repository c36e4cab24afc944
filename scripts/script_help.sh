# Command-line helpers that the scripts source: each script's help is the
# comment block at its top.

# print_help <script>: that comment block, without the comment signs.
print_help() {
  sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$1"
}

# refuse_argument <script> <argument>: the usage error, then exit 2.
refuse_argument() {
  echo "$(basename "$1"): unknown argument '$2' (see --help)" >&2
  exit 2
}
