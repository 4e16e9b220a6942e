import QtQuick
import Tarvi

// The line that stands in the empty source list: still looking, or nothing found.
Text {
    property bool looking: false

    objectName: "source_status"
    text: looking ? "Looking what there is\u2026" : "There's nothing to share."
    color: Look.secondary
    font.pixelSize: Look.font_size

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
