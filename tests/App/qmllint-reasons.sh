#!/bin/sh
# Plants QML files into a copy of the QML folder and expects the reasons check
# to fail on exactly those that disable a qmllint warning without saying why
# above their root object; the unplanted copy passes.
# Usage: qmllint-reasons.sh <python> <check-qmllint-reasons> <qml folder>
set -u
python=$1
check=$2
qml=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/paxellon-qmllint-reasons-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
cp -R "$qml" "$scratch/qml" || exit 1

"$python" "$check" "$scratch/qml" > "$scratch/clean.txt" 2>&1 \
    || { echo "the unplanted copy failed:"; cat "$scratch/clean.txt"; exit 1; }

mkdir -p "$scratch/qml/Planted"
# No reason at all.
cat > "$scratch/qml/Planted/Bare.qml" <<'QML'
import QtQuick
Item {
    id: bare
    Loader { sourceComponent: Item { width: bare.width } } // qmllint disable unqualified
}
QML
# A reason, but below the root object's start.
cat > "$scratch/qml/Planted/Late.qml" <<'QML'
import QtQuick
Item {
    id: late
    // Ids of this file are in reach in its components; this qmllint does not follow them.
    Loader { sourceComponent: Item { width: late.width } } // qmllint disable unqualified
}
QML
# A block disable whose only mention of qmllint is the directive itself.
cat > "$scratch/qml/Planted/Block.qml" <<'QML'
import QtQuick
// qmllint disable unqualified
Item {
    id: block
    Loader { sourceComponent: Item { width: block.width } }
}
QML
# A reason above the root object: passes.
cat > "$scratch/qml/Planted/Said.qml" <<'QML'
import QtQuick
// Ids of this file are in reach in its components; this qmllint does not follow them.
Item {
    id: said
    Loader { sourceComponent: Item { width: said.width } } // qmllint disable unqualified
}
QML
if "$python" "$check" "$scratch/qml" > "$scratch/planted.txt" 2>&1; then
    echo "disables without a reason passed the check"; exit 1
fi
for file in Bare Late Block; do
    grep -q "^Planted/$file.qml: 1 qmllint disable," "$scratch/planted.txt" \
        || { echo "the failure did not name Planted/$file.qml:"; cat "$scratch/planted.txt"; exit 1; }
done
if grep -q "Planted/Said.qml" "$scratch/planted.txt"; then
    echo "a file that says why was refused:"; cat "$scratch/planted.txt"; exit 1
fi
if [ "$(wc -l < "$scratch/planted.txt")" -ne 3 ]; then
    echo "the check refused more than the planted files:"; cat "$scratch/planted.txt"; exit 1
fi
echo "disables without a reason refused"
