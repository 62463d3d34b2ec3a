#!/bin/bash
# libcorvina.a holds no writable global data (objects in .data, .bss, their
# thread-local forms, or common symbols; .data.rel.ro is read-only after
# relocation and not counted) but what the allow-list names: one
# "<member> <symbol>" a line, symbols mangled as the objects name them, '#'
# starts a comment. Entries leave the list as the state moves into the
# decoder handle; one that is no longer there is reported, so that the list
# only shrinks.
#   writable_globals.sh LIBRARY ALLOW-LIST
set -u
lib=$1 allowed=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# objdump -t: "<value> <flags> <section>\t<size> <name>", after a line
# "<member>:     file format ..." for each object of the archive.
objdump -t "$lib" | awk '
    / file format / { member = $1; sub(/:$/, "", member); next }
    {
        tab = index($0, "\t"); if (!tab) next
        head = substr($0, 1, tab - 1); n = split(head, f, " "); section = f[n]
        m = split(substr($0, tab + 1), rest, " "); name = rest[m]
        if (section ~ /^\.data\.rel\.ro/) next
        if (section !~ /^(\.data|\.bss|\.tdata|\.tbss|\*COM\*)/) next
        if (head !~ / O / && section != "*COM*") next
        print member, name
    }' | sort -u >"$tmp/found"
grep -v '^[[:space:]]*\(#\|$\)' "$allowed" | awk '{print $1, $2}' | sort -u >"$tmp/allowed"
fail=0
if ! [ -s "$tmp/found" ] && ! [ -s "$tmp/allowed" ]; then exit 0; fi
new=$(comm -23 "$tmp/found" "$tmp/allowed")
if [ -n "$new" ]; then
    echo "writable global data not in $(basename "$allowed"):"
    echo "$new" | while read -r member name; do echo "  $member $name ($(echo "$name" | c++filt))"; done
    fail=1
fi
gone=$(comm -13 "$tmp/found" "$tmp/allowed")
if [ -n "$gone" ]; then
    echo "gone from the library, take them off $(basename "$allowed"):"
    echo "$gone" | sed 's/^/  /'
    fail=1
fi
exit $fail
