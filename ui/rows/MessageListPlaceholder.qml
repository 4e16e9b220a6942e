import QtQuick
import Tarvi

// The grey line in the middle of an empty message list: "Loading…" until the open channel's
// history has arrived once, then the invitation to write. The host binds `loaded` and the size
// of the area it is centred in.
Text {
    id: root

    property bool loaded: false
    property real area_width: 0
    property real area_height: 0

    x: (area_width - width) * 0.5
    y: (area_height - height) * 0.5
    text: loaded ? "Nothing here yet. Say hello!" : "Loading\u2026"
    font.pixelSize: 15
    color: Look.secondary

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
