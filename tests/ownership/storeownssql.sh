#!/usr/bin/env bash
# Fails when a file under src/ outside src/store speaks to the engine itself: it includes
# sqlite3.h, names the engine's types or calls (sqlite3_*), or holds a statement text (a string
# literal, raw ones too, that opens with an SQL keyword in capitals); and when any file under src/,
# src/store too, uses Qt SQL (its headers, classes or CMake target). Every statement lives in
# src/store, through its engine layer (store/engine.h), on the engine's C API alone. tests/ and
# bench/ keep SQL of their own: they make odd stores, look past the code under test and measure
# the engine's floor.
#
#   storeownssql.sh ROOT            checks the source tree at ROOT
#   storeownssql.sh --selftest DIR  the check on files made to break it, in the scratch folder DIR
set -euo pipefail

keywords='SELECT|INSERT|UPDATE|DELETE|REPLACE|CREATE|DROP|ALTER|PRAGMA|BEGIN|COMMIT|ROLLBACK|SAVEPOINT|RELEASE|ATTACH|DETACH|VACUUM|WITH|EXPLAIN|ANALYZE|REINDEX'
rules=(
    "includes sqlite3.h	#[[:space:]]*include[[:space:]]*[<\"]sqlite3\\.h[>\"]"
    "uses the engine's API	sqlite3_[a-z0-9_]+|(^|[^A-Za-z0-9_])sqlite3[[:space:]]*[*;&>]"
    "holds a statement text	\"[[:space:]]*($keywords)([[:space:](\"]|$)|R\"[^(\" ]*\\([[:space:]]*($keywords)([[:space:](]|$)"
)

# Qt SQL, anywhere under src/: the program opens and checks its store through the engine alone.
qtsql='#[[:space:]]*include[[:space:]]*[<"](QtSql|QSql)|QSql(Database|Query|Driver|Error|Record|Field|Result)|Qt6?::Sql([^A-Za-z0-9_]|$)'

# Prints each offending line under root/src; fails when there is one.
check_tree() {
    local root=$1 found=0 rule what pattern
    local files all
    all=$(cd "$root" && find src -type f \( -name '*.h' -o -name '*.cpp' -o -name CMakeLists.txt \) -print | sort)
    if [ -n "$all" ] && (cd "$root" && echo "$all" | xargs grep -nHE -- "$qtsql") | sed "s/^/uses Qt SQL: /"; then
        found=1
    fi
    files=$(cd "$root" && find src -path src/store -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print | sort)
    [ -n "$files" ] || return $found
    for rule in "${rules[@]}"; do
        what=${rule%%	*}
        pattern=${rule#*	}
        if (cd "$root" && echo "$files" | xargs grep -nHE -- "$pattern") | sed "s/^/$what: /"; then
            found=1
        fi
    done
    return $found
}

if [ "${1:-}" = --selftest ]; then
    scratch=$2
    # Each case: whether the check must flag it, the file (under src/), its one line.
    cases=(
        "1	ui/include.cpp	#include <sqlite3.h>"
        "1	ui/quoted.h	#include \"sqlite3.h\""
        "1	ui/call.cpp	    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);"
        "1	ui/handle.h	struct sqlite3;"
        "1	ui/pointer.h	    sqlite3 *m_db = nullptr;"
        "1	ui/qtsql.cpp	#include <QSqlQuery>"
        "1	ui/qtsqlclass.cpp	    QSqlDatabase db = QSqlDatabase::database(name);"
        "1	store/qtsql.cpp	#include <QSqlQuery>"
        "1	store/qtsqlclass.cpp	    QSqlDatabase::removeDatabase(name);"
        "1	store/CMakeLists.txt	target_link_libraries(tavrin_store PRIVATE Qt6::Sql SQLite::SQLite3)"
        "1	ui/select.cpp	const char Sql[] = \"SELECT f_more FROM allfiles WHERE rowid = ?\";"
        "1	ui/literal.cpp	    q.exec(QStringLiteral(\"DELETE FROM allfiles\"));"
        "1	ui/pragma.cpp	    run(u\"PRAGMA data_version\");"
        "1	ui/split.cpp	    = \"UPDATE allfiles SET f_title = ? \""
        "1	ui/raw.cpp	constexpr auto Schema = uR\"(CREATE TABLE t (x));"
        "1	ui/rawdelim.cpp	constexpr auto Schema = R\"sql(PRAGMA encoding;"
        "1	find/begin.cpp	    exec(\"BEGIN IMMEDIATE\");"
        "0	ui/message.cpp	    \"用 sqlite3 命令行工具执行：sqlite3 \\\"%1\\\" .recover | sqlite3 恢复.mdb\""
        "0	ui/words.cpp	    return tr(\"Update the list\"); // SELECT is a comment here"
        "0	store/inside.cpp	const char Sql[] = \"SELECT 1\"; sqlite3_exec(db, Sql, 0, 0, 0);"
        "0	store/CMakeLists.txt	target_link_libraries(tavrin_store PRIVATE Qt6::Core SQLite::SQLite3)"
    )
    wrong=0
    for case in "${cases[@]}"; do
        IFS='	' read -r flagged file line <<<"$case"
        tree=$scratch/$(echo "$file" | tr '/.' '__')
        rm -rf "$tree"
        mkdir -p "$tree/src/$(dirname "$file")"
        printf '%s\n' "$line" >"$tree/src/$file"
        if check_tree "$tree" >/dev/null; then got=0; else got=1; fi
        if [ "$got" != "$flagged" ]; then
            echo "wrong for $file: flagged $got, expected $flagged: $line"
            wrong=1
        fi
    done
    exit $wrong
fi

root=${1:?usage: storeownssql.sh ROOT | --selftest DIR}
if ! check_tree "$root"; then
    echo "a file speaks to the engine past store/engine.h: move the statement into src/store," \
        "through store/engine.h, and leave Qt SQL to the tests" >&2
    exit 1
fi
