import QtQuick

// Two nested rounded rings drawn over a focused element; the host sets its size and radius and
// shows it while the element has focus. Its colours follow the stock controls' palette.
Item {
    id: root

    property real radius: 3

    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: 2
        border.color: root.palette.highlight
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: Math.max(0, root.radius - 2)
        color: "transparent"
        border.width: 1
        border.color: root.palette.base
    }
}
