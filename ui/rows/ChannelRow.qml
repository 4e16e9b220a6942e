import QtQuick
import Tarvi

// One text channel of the channel list: a grey "#" and the channel's name, the selected one on
// a dark fill, unread ones bright and bold with a blue dot. Its data are the roles of a
// `channels` row. A click or the accessible default action raises `activate`; the host then
// opens the channel, shows the chat and gives the focus to the message input. The row itself
// takes no keyboard focus.
Rectangle {
    id: row

    required property string name
    required property bool unread
    required property int index
    // The host's open channel.
    property int selected_channel: -1
    readonly property bool selected: index === selected_channel

    signal activate

    implicitHeight: 34
    height: 34
    radius: 7
    color: selected ? Look.chosen : area.containsMouse ? Look.hovered_row : "transparent"

    Behavior on color {
        ColorAnimation {
            duration: Look.hover_ms
            easing.type: Easing.Linear
        }
    }

    Accessible.role: Accessible.PageTab
    Accessible.name: name
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: row.activate()

    MouseArea {
        id: area

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.activate()
    }

    Text {
        id: hash

        x: 10
        height: 34
        text: "#"
        font.pixelSize: 16
        color: Look.secondary
        verticalAlignment: Text.AlignVCenter

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    TextMetrics {
        id: ellipsis

        font: label.font
        text: "\u2026"
    }

    Text {
        id: label

        objectName: "name"
        // The name takes what the "#", the dot and the gaps leave; when that is too little it
        // shrinks no further than "…" and the row overflows instead.
        readonly property real room: row.width - x - 10 - (dot.active ? 16 : 0)
        x: hash.x + hash.width + 8
        width: Math.max(Math.min(implicitWidth, ellipsis.advanceWidth), room)
        height: 34
        text: row.name
        elide: Text.ElideRight
        font.pixelSize: Look.font_size
        font.weight: row.unread ? 600 : 400
        color: row.selected || row.unread ? Look.bright : Look.normal
        verticalAlignment: Text.AlignVCenter

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Loader {
        id: dot

        objectName: "unread_dot"
        active: row.unread
        x: label.x + label.width + 8
        width: 8
        height: 34

        sourceComponent: Item {
            Accessible.ignored: true

            Rectangle {
                y: 13
                width: 8
                height: 8
                radius: 4
                color: Look.accent
            }
        }
    }
}
